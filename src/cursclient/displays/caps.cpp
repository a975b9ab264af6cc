// The CAPS extinction display: instant and running average side by side,
// the last zero, the next scheduled zero and the zero command.
#include <cmath>
#include <cstring>
#include <ctime>

#include "absorb_kinds.h"
#include "generated/msg_list.h"

// Describes the display as data for the shared CPC code: a table of rows, a function for the
// starting values, a status line and a menu, all gathered in CAPS_kind. CAPS_status_marks works
// out that status line. It writes at most one mark to out[0] and returns how many it wrote: lost
// communication hides the schedule, and a time of -1 gives no mark.
int CAPS_status_marks(BOOL have_comms, FTIME time_next, CPC_mark *out)
{
    if (!have_comms) {
        out[0] = {11, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    if (time_next == -1)
        return 0;
    // Drops the fraction before the conversion to UTC, so 3661.9 is shown as 01:01:01.
    time_t t = (time_t)floor(time_next);
    struct tm tm;
    gmtime_r(&t, &tm);
    out[0] = {11, 1, "Next zero:                 %02d:%02d:%02d", CPC_LOOK_NORMAL, true, (unsigned)tm.tm_hour,
              (unsigned)tm.tm_min, (unsigned)tm.tm_sec};
    return 1;
}

namespace {

// Offsets instead of pointers let one constant table serve every instance of the display.
#define IN(f) offsetof(CAPS_prv_data, instant.in.f)
#define RA(f) offsetof(CAPS_prv_data, instant.ra.f)
const CPC_row rows[] = {
    {1, 1, "                   Instant  Average", CPC_TEXT, 0, 0},
    {2, 1, "Extinction (1/Mm): *~4.2f  *~4.2f", CPC_DBL2, IN(ext), RA(ext)},
    {3, 1, "Loss (1/Mm):       *~4.2f  *~4.2f", CPC_DBL2, IN(loss), RA(loss)},
    {4, 1, "Temperature (C):   *~4.2f  *~4.2f", CPC_DBL2, IN(temp), RA(temp)},
    {5, 1, "Pressure (hPa):    *~4.2f  *~4.2f", CPC_DBL2, IN(press), RA(press)},
    {6, 1, "Signal (mV):      *~5.2f *~5.2f", CPC_DBL2, IN(signal), RA(signal)},
    {8, 1, "Baseline (1/Mm):            *~4.2f", CPC_DBL, offsetof(CAPS_prv_data, zero.baseline), 0},
    {9, 1, "Baseline Shift (1/Mm):      *~4.2f", CPC_DBL, offsetof(CAPS_prv_data, zero.shift), 0},
    {10, 1, "Flags:                      %04X", CPC_WORD, IN(flags), 0},
};
#undef IN
#undef RA

void missing_reading(NET_CAPS_Reading *r)
{
    memset(r, 0, sizeof *r);
    // The range runs from start_time up to flags, so it relies on the order of the fields. It
    // covers start_time too, which is why that is set to -1 only afterwards.
    CPC_set_missing(&r->start_time, &r->flags);
    r->start_time = -1;
}

void initial(void *p)
{
    CAPS_prv_data *d = (CAPS_prv_data *)p;
    missing_reading(&d->avg);
    missing_reading(&d->instant.in);
    missing_reading(&d->instant.ra);
    d->instant.start_time = -1;
    memset(&d->status, 0, sizeof d->status);
    CPC_set_missing(&d->zero, &d->zero + 1);
    d->zero.start_time = -1;
    // With -1 no zero is scheduled, and the status line stays empty.
    d->zero_schedule.time_next = -1;
}

int status(const void *prv, CPC_mark *out)
{
    const CAPS_prv_data *d = (const CAPS_prv_data *)prv;
    return CAPS_status_marks(d->status.have_comms, d->zero_schedule.time_next, out);
}

void zero_now(void *prv, DWORD, const void *)
{
    // The cast relies on the head being the first member of the display's data.
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    DISPLAY_inst_send(h, MSG_CAPS_ISSUE_ZERO, NULL, 0);
}

void menu(CURSDIALOG_type *dlg, void *, DWORD uid, int row)
{
    DISPLAY_inst_add_gated_button(dlg, row, '2', "2 Start zero now", uid, zero_now);
}

} // namespace

// Besides the usual records, this display keeps the zero result and the zero schedule, each stored
// by message type, offset and size.
const CPC_kind CAPS_kind = {37, 13,
                            CPC_KIND_RECORDS(CAPS_prv_data, NET_CAPS_Reading, NET_CAPS_Instant, NET_CAPS_Status,
                                             MSG_CAPS),
                            initial, rows, sizeof rows / sizeof rows[0], status, NULL, 0, menu,
                            {{MSG_CAPS_ZERO, offsetof(CAPS_prv_data, zero), sizeof(NET_CAPS_Zero)},
                             {MSG_CAPS_ZEROSCHEDULE, offsetof(CAPS_prv_data, zero_schedule),
                              sizeof(NET_CAPS_ZeroSchedule)}},
                            7};

CPC_DISPLAY(CAPS_, CAPS_prv_data, CAPS_kind, DDCL_caps)
