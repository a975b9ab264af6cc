// The 3781 particle counter.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

#define AT(f) offsetof(CPC3781_prv_data, instant.f)
// Rows 5 to 9 read the instant record, so they change with each instant message, while row 2 waits
// for an average. Row 10 stays free for the status mark.
const CPC_row rows[] = {
    CPC_ROWS_HEAD(CPC3781_prv_data),
    {5, 1, "T Saturator:    *~3.1f", CPC_DBL, AT(T_saturator), 0},
    {6, 1, "T Growth:       *~3.1f", CPC_DBL, AT(T_growth), 0},
    {7, 1, "T Optics:       *~3.1f", CPC_DBL, AT(T_optics), 0},
    {8, 1, "Q (lpm):        *~3.2f", CPC_DBL, AT(Q), 0},
    {9, 1, "P (hPa):       *~4.0f", CPC_DBL, AT(P), 0},
};
#undef AT

// The address of the flags word is passed, not its value, because the helper uses NULL to mean
// that a kind has none.
int status(const void *prv, CPC_mark *out)
{
    const NET_CPC_3781_Status &s = ((const CPC3781_prv_data *)prv)->status;
    return CPC_status_nocomms_flags(s.have_comms, &s.flags, 10, out);
}

} // namespace

// No extra initial values are needed, as the rows shown are all doubles and the missing fill
// covers them.
const CPC_kind CPC3781_kind = {31, 12,
                               CPC_KIND_RECORDS(CPC3781_prv_data, NET_CPC_3781_Avg, NET_CPC_3781_Instant,
                                                NET_CPC_3781_Status, MSG_CPC_3781),
                               CPC_INITIAL(CPC3781_prv_data), rows, sizeof rows / sizeof rows[0], status, NULL, 0,
                               NULL};

CPC_DISPLAY(CPC3781_, CPC3781_prv_data, CPC3781_kind, DDCL_cpc_3781)
