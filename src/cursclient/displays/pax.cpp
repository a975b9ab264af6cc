// The PAX display: one reading set at a time (D key or menu), the last zero
// beside it, and the instrument's mode with the time it ends.
#include <cmath>
#include <cstring>
#include <ctime>

#include "absorb_kinds.h"
#include "generated/msg_list.h"

// Draws the PAX readings from a table of rows whose offsets are resolved against a base chosen at
// run time, and adds a status line built as a list of marks. The shared CPC code gets it all
// through PAX_kind: the start values, the rows, the choice of reading set, the marks and the menu
// button. The zero values sit in the same private record but do not follow the chosen set. The
// marks function takes plain values instead of the record, writes up to three entries to out and
// returns how many it wrote.
int PAX_status_marks(BOOL have_comms, int mode, FTIME next_mode, CPC_mark *out)
{
    static const char *const names[] = {"     Measure", "        Zero", "       Flush", "Acoustic Cal"};
    if (!have_comms) {
        out[0] = {13, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    // A mode outside 0 to 3, such as the -1 set by initial, has no name to index, so the status
    // line stays empty.
    if (mode < 0 || mode > 3)
        return 0;
    out[0] = {13, 1, "Mode:", CPC_LOOK_NORMAL, false, 0};
    out[1] = {13, 16, names[mode], CPC_LOOK_NORMAL, false, 0};
    // -1 stands for no known end time, so the mode is shown without one.
    if (next_mode == -1)
        return 2;
    // Rounds to the nearest second before splitting into fields, so the carry reaches the minutes
    // and hours: 3599.6 becomes 3600 and prints 01:00:00. The time is in UTC.
    time_t t = (time_t)floor(next_mode + 0.5);
    struct tm tm;
    gmtime_r(&t, &tm);
    out[2] = {13, 32, "NEXT AT %02d:%02d:%02d", CPC_LOOK_NORMAL, true, (unsigned)tm.tm_hour, (unsigned)tm.tm_min,
              (unsigned)tm.tm_sec};
    return 3;
}

namespace {

#define AT(f) offsetof(NET_PAX_Reading, f)
#define ZERO(f) offsetof(PAX_prv_data, zero.f)
#define L(row, col, text) {row, col, text, CPC_TEXT, 0, 0}
#define V(row, col, fmt, f) {row, col, fmt, CPC_DBL, AT(f), 0}
// The offset counts from the start of the private record, while V counts from the start of a
// reading; the trailing true marks that difference.
#define Z(row, f) {row, 52, "*~4.2f", CPC_DBL, ZERO(f), 0, true}
#define LR(row, l1, f1, l2, f2) L(row, 1, l1), V(row, 19, "  *~4.2f", f1), L(row, 32, l2), V(row, 52, "*~4.2f", f2)
const CPC_row rows[] = {
    L(1, 1, "Scattering (Mm-1):"), V(1, 19, "  *~4.2f", bs),       L(1, 32, "Scat Zero (Mm-1):"), Z(1, bs),
    L(2, 1, "   Raw Signal:"),     V(2, 19, "     *~1.2.1E", iScat), L(2, 32, "   Shift (Mm-1):"), Z(2, bsShift),
    L(3, 1, "Absorption (Mm-1):"), V(3, 19, "  *~4.2f", ba),       L(3, 32, "Abs Zero (Mm-1):"),  Z(3, ba),
    L(4, 1, "   Phase (deg):"),    V(4, 19, "  *~4.2f", baPhase),  L(4, 32, "   Shift (Mm-1):"),  Z(4, baShift),
    L(5, 1, "   Raw Signal:"),     V(5, 19, "     *~1.2.1E", iMic), L(5, 32, "   Phase (deg):"),  Z(5, baPhase),
    LR(7, "T Sample (C):", tSample, "T Laser (C):", tLaser),
    LR(8, "RH Sample (%):", rh, "Laser Phase (deg):", laserPhase),
    LR(9, "P Sample (hPa):", p, "Laser Pwr (watts):", pLaser),
    LR(10, "P Inlet (hPa):", pInlet, "Laser Current (A):", aLaser),
    LR(11, "P Vacuum (hPa):", pVacuum, "PD Current (A):", aPhotoDiode),
    L(12, 1, "Frequency (Hz):"),   V(12, 19, "*~6.0f", frequency), L(12, 32, "Q Factor:"),        V(12, 52, "*~4.2f", qFactor),
};
#undef LR
#undef Z
#undef V
#undef L
#undef ZERO
#undef AT

// Gives the base address for the V rows: 1 selects the running average, 2 the last average, and 0
// or an unexpected value the instant reading.
const void *reading(const void *prv)
{
    const PAX_prv_data *d = (const PAX_prv_data *)prv;
    switch (d->display_mode) {
    case 1:
        return &d->instant.ra;
    case 2:
        return &d->avg;
    default:
        return &d->instant.in;
    }
}

// The flags keep the zero from memset because the missing range stops just before them. The time
// is set last, since the range starts with it.
void missing_reading(NET_PAX_Reading *r)
{
    memset(r, 0, sizeof *r);
    CPC_set_missing(&r->start_time, &r->flags);
    r->start_time = -1;
}

void initial(void *p)
{
    PAX_prv_data *d = (PAX_prv_data *)p;
    missing_reading(&d->avg);
    memset(&d->instant, 0, sizeof d->instant);
    missing_reading(&d->instant.in);
    missing_reading(&d->instant.ra);
    d->instant.start_time = -1;
    d->instant.mode = -1;
    d->instant.next_mode = -1;
    memset(&d->status, 0, sizeof d->status);
    CPC_set_missing(&d->zero, &d->zero + 1);
    d->zero.start_time = -1;
    d->display_mode = 0;
}

int status(const void *prv, CPC_mark *out)
{
    const PAX_prv_data *d = (const PAX_prv_data *)prv;
    return PAX_status_marks(d->status.have_comms, d->instant.mode, d->instant.next_mode, out);
}

void menu(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    CPC_mode_button(dlg, prv, uid, row, offsetof(PAX_prv_data, display_mode));
}

} // namespace

const CPC_kind PAX_kind = {60, 15,
                           CPC_KIND_RECORDS(PAX_prv_data, NET_PAX_Reading, NET_PAX_Instant, NET_PAX_Status, MSG_PAX),
                           initial, rows, sizeof rows / sizeof rows[0], status, reading,
                           offsetof(PAX_prv_data, display_mode), menu,
                           {{MSG_PAX_ZERO, offsetof(PAX_prv_data, zero), sizeof(NET_PAX_Zero)}}, 6};

CPC_DISPLAY(PAX_, PAX_prv_data, PAX_kind, DDCL_pax)
