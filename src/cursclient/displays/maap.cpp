// The MAAP display: the report as sent, the error words, the tape advance.
#include <cstring>

#include "absorb_kinds.h"
#include "generated/msg_list.h"

// Turns the MAAP's records into screen rows and status marks for the shared CPC display code.
// MAAP_kind ties the three message types to their places in MAAP_prv_data, lists the rows to print
// and supplies the callbacks for start values, status and menu. The status mark is chosen in order
// of weight: lost comms hides everything else, then errors in red, then a plain status word, and
// with no bits set there is no mark. Global bits above the low eight count as errors, so 000100
// gives an Error line while 000002 alone gives a Status line.
int MAAP_status_marks(const NET_MAAP_Status &s, CPC_mark *out)
{
    if (!s.have_comms) {
        out[0] = {16, -1, "NO COMMS", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    if (s.detailed_errors1 || s.detailed_errors2 || (s.global_errors & ~0xFFu)) {
        // The second detailed word is printed first, as the high half: words 2 and 1 holding 1 and
        // 20 hex read 0000000100000020.
        out[0] = {16, 1, "Error: %06X %08X%08X", CPC_LOOK_RED, true, s.global_errors, s.detailed_errors2,
                  s.detailed_errors1};
        return 1;
    }
    if (s.global_errors) {
        out[0] = {16, 1, "Status: %06X", CPC_LOOK_NORMAL, true, s.global_errors};
        return 1;
    }
    return 0;
}

namespace {

#define AT(f) offsetof(MAAP_prv_data, report.f)
// Window row, column, format, value type and up to two offsets; the CPC_DBL2 rows print a pair
// from the report, the others leave the second offset at 0.
const CPC_row rows[] = {
    {1, 1, "Bap (1/Mm):      *~4.2f", CPC_DBL, AT(abs), 0},
    {2, 1, "Tr:                *~1.7f", CPC_DBL, AT(tr), 0},
    {3, 1, "BC conc (ug/m3): *~4.3f", CPC_DBL, AT(C), 0},
    {4, 1, "SSA:                *~1.5f", CPC_DBL, AT(ssa), 0},
    {5, 1, "Flow (slpm):      *~3.3f", CPC_DBL, AT(Q), 0},
    {6, 1, "P Orifice (hPa): *~4.2f", CPC_DBL, AT(P_orifice), 0},
    {7, 1, "P Pump (hPa):    *~4.2f", CPC_DBL, AT(P_pump), 0},
    {8, 1, "P Ambient (hPa): *~4.2f", CPC_DBL, AT(P_amb), 0},
    {9, 1, "T Ambient (C):    *~3.2f", CPC_DBL, AT(T_amb), 0},
    {10, 1, "T Measure (C):    *~3.2f", CPC_DBL, AT(T_measure), 0},
    {11, 1, "T System (C):     *~3.2f", CPC_DBL, AT(T_system), 0},
    {12, 1, "SRef/SZRef:      *~4.2f/*~4.2f", CPC_DBL2, AT(Sref), AT(Szref)},
    {13, 1, "S0/SZ0:          *~4.2f/*~4.2f", CPC_DBL2, AT(S0), AT(Sz0)},
    {14, 1, "S135/SZ135:      *~4.2f/*~4.2f", CPC_DBL2, AT(S135), AT(Sz135)},
    {15, 1, "S165/SZ165:      *~4.2f/*~4.2f", CPC_DBL2, AT(S165), AT(Sz165)},
};
#undef AT

void initial(void *p)
{
    MAAP_prv_data *d = (MAAP_prv_data *)p;
    // A zeroed status has have_comms false, so the display shows NO COMMS until a status record
    // arrives.
    memset(&d->status, 0, sizeof d->status);
    CPC_set_missing(&d->report, &d->report + 1);
    // Set after the fill, whose range spans the whole report, start time included.
    d->report.start_time = -1;
    CPC_set_missing(&d->filter, &d->filter + 1);
    d->filter.filter_time = -1;
}

int status(const void *prv, CPC_mark *out)
{
    return MAAP_status_marks(((const MAAP_prv_data *)prv)->status, out);
}

void advance(void *prv, DWORD, const void *)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    DISPLAY_inst_send(h, MSG_MAAP_ADVANCE, NULL, 0);
}

void menu(CURSDIALOG_type *dlg, void *, DWORD uid, int row)
{
    DISPLAY_inst_add_gated_button(dlg, row, '2', "Advance filter tape", uid, advance);
}

} // namespace

// The offset and size pairs follow the same order as the message types: filter, report, status.
// Keep them in step when changing either.
const CPC_kind MAAP_kind = {34, 18,
                            MSG_MAAP_FILTER, MSG_MAAP_REPORT, MSG_MAAP_STATUS, offsetof(MAAP_prv_data, filter),
                            sizeof(NET_MAAP_Filter), offsetof(MAAP_prv_data, report), sizeof(NET_MAAP_Report),
                            offsetof(MAAP_prv_data, status), sizeof(NET_MAAP_Status), initial, rows,
                            sizeof rows / sizeof rows[0], status, NULL, 0, menu};

CPC_DISPLAY(MAAP_, MAAP_prv_data, MAAP_kind, DDCL_maap)
