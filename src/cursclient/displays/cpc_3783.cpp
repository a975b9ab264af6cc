// The 3783 particle counter, in two columns.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

#define AT(f) offsetof(CPC3783_prv_data, instant.f)
// Counts from the instant record, which is why the two last-average values in the table are
// written out in full.
#define V(row, col, fmt, f) {row, col, fmt, CPC_DBL, AT(f), 0}
// Labels go in as CPC_TEXT and are copied unformatted; "P Nozzle (%):" depends on this, since its
// percent sign would otherwise start a conversion.
#define L(row, col, text) {row, col, text, CPC_TEXT, 0, 0}
// Labels and values are separate entries so that the values line up at columns 20 and 50, with the
// second label at 30.
const CPC_row rows[] = {
    L(1, 20, "  Value"),
    L(1, 30, " StdDev"),
    L(2, 1, "Last Average:"),
    {2, 20, "*~5.1f", CPC_DBL, offsetof(CPC3783_prv_data, avg.concentration), 0},
    {2, 30, "*~5.1f", CPC_DBL, offsetof(CPC3783_prv_data, avg.stddev_concentration), 0},
    L(3, 1, "Running Avg:"),
    V(3, 20, "*~5.1f", running.concentration),
    V(3, 30, "*~5.1f", running.stddev_concentration),
    L(4, 1, "Last reading:"),
    V(4, 20, "*~5.1f", concentration),
    L(4, 30, "Display:"),
    V(4, 50, "*~5.1f", display_concentration),
    L(5, 1, "T Inlet (C):"),
    V(5, 20, "*~5.1f", T_inlet),
    L(5, 30, "Q inlet (lpm):"),
    V(5, 50, "*~5.1f", Q_inlet),
    L(6, 1, "T Growth (C):"),
    V(6, 20, "*~5.1f", T_growth),
    L(6, 30, "P Nozzle (%):"),
    V(6, 50, "*~5.0f", P_nozzle),
    L(7, 1, "T Condenser (C):"),
    V(7, 20, "*~5.1f", T_condenser),
    L(7, 30, "P Vacuum (hPa):"),
    V(7, 50, "*~5.0f", P_vacuum),
    L(8, 1, "T Optics (C):"),
    V(8, 20, "*~5.1f", T_optics),
    L(8, 30, "P Absolute (hPa):"),
    V(8, 50, "*~5.0f", P_absolute),
    L(9, 1, "T Water (C):"),
    V(9, 20, "*~5.1f", T_water),
    L(9, 30, "Liquid:"),
    {9, 50, "%5d", CPC_INT, AT(liquid), 0},
    L(10, 1, "T Cabinet (C):"),
    V(10, 20, "*~5.1f", T_cabinet),
    L(10, 30, "V Pulse (mV):"),
    V(10, 50, "*~5.0f", V_pulse),
    L(11, 1, "V Photo (mV):"),
    V(11, 20, "*~5.0f", V_photo),
    L(11, 30, "I Laser (mA):"),
    V(11, 50, "*~5.0f", I_laser),
};
#undef L
#undef V
#undef AT

// Flags and low water can show together, and the three marks then use up CPC_MAX_MARKS. Flags
// 0x0012 give "Flags:" at column 1, 0012 in the value column and "Water low" at 30; with flags 0
// the water text moves to column 1.
int status(const void *prv, CPC_mark *out)
{
    const NET_CPC_3783_Status &s = ((const CPC3783_prv_data *)prv)->status;
    if (!s.have_comms)
        return CPC_status_nocomms_flags(FALSE, NULL, 12, out);
    int n = 0;
    if (s.flags) {
        out[n++] = {12, 1, "Flags:", CPC_LOOK_RED, false, 0};
        out[n++] = {12, 20, " %04X", CPC_LOOK_RED, true, s.flags};
    }
    if (!s.full)
        out[n++] = {12, s.flags ? 30 : 1, "Water low", CPC_LOOK_RED, false, 0};
    return n;
}

} // namespace

// The two assignments passed to CPC_INITIAL become one comma expression that runs after the
// records are cleared and filled. full starts as TRUE because status reads a zero there as low
// water.
const CPC_kind CPC3783_kind = {61, 14,
                               CPC_KIND_RECORDS(CPC3783_prv_data, NET_CPC_3783_Avg, NET_CPC_3783_Instant,
                                                NET_CPC_3783_Status, MSG_CPC_3783),
                               CPC_INITIAL(CPC3783_prv_data, d->instant.liquid = 0, d->status.full = TRUE), rows,
                               sizeof rows / sizeof rows[0], status, NULL, 0, NULL};

CPC_DISPLAY(CPC3783_, CPC3783_prv_data, CPC3783_kind, DDCL_cpc_3783)
