// The 3775 particle counter.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

// Shortens the offsets of fields in the instant record; the averages in CPC_ROWS_HEAD spell out
// their own.
#define AT(f) offsetof(CPC3775_prv_data, instant.f)
const CPC_row rows[] = {
    CPC_ROWS_HEAD(CPC3775_prv_data),
    {5, 1, "T Condenser:    *~3.1f", CPC_DBL, AT(T_condenser), 0},
    {6, 1, "T Saturator:    *~3.1f", CPC_DBL, AT(T_saturator), 0},
    {7, 1, "T Optics:       *~3.1f", CPC_DBL, AT(T_optics), 0},
    {8, 1, "T Cabinet:      *~3.1f", CPC_DBL, AT(T_cabinet), 0},
    {9, 1, "Q inlet (lpm):  *~3.3f", CPC_DBL, AT(Q_inlet), 0},
    {10, 1, "Q (lpm):        *~3.3f", CPC_DBL, AT(Q), 0},
    {11, 1, "P ambient (hPa):*~4.0f", CPC_DBL, AT(P_ambient), 0},
    {12, 1, "P orifice (hPa):*~4.0f", CPC_DBL, AT(P_orifice), 0},
    {13, 1, "P nozzle (hPa): *~4.1f", CPC_DBL, AT(P_nozzle), 0},
    {14, 1, "I laser (mA):  *~5.0f", CPC_DBL, AT(I_laser), 0},
    {15, 1, "Liquid:        %5d", CPC_INT, AT(liquid), 0},
};
#undef AT

// Any nonzero flags word is shown in hexadecimal without being decoded: 0x0012 appears as 0012 in
// red on row 16, the first row below the table.
int status(const void *prv, CPC_mark *out)
{
    const NET_CPC_3775_Status &s = ((const CPC3775_prv_data *)prv)->status;
    return CPC_status_nocomms_flags(s.have_comms, &s.flags, 16, out);
}

} // namespace

// The extra argument of CPC_INITIAL runs after the missing values are filled in. That order
// matters for liquid, an int: the fill writes doubles without regard to field types, and CPC_INT
// rows have no check for a missing value.
const CPC_kind CPC3775_kind = {31, 18,
                               CPC_KIND_RECORDS(CPC3775_prv_data, NET_CPC_3775_Avg, NET_CPC_3775_Instant,
                                                NET_CPC_3775_Status, MSG_CPC_3775),
                               CPC_INITIAL(CPC3775_prv_data, d->instant.liquid = 0), rows,
                               sizeof rows / sizeof rows[0], status, NULL, 0, NULL};

CPC_DISPLAY(CPC3775_, CPC3775_prv_data, CPC3775_kind, DDCL_cpc_3775)
