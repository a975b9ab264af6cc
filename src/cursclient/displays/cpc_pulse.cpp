// The pulse particle counter: the shortest of the counter displays.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

const CPC_row rows[] = {
    CPC_ROWS_HEAD(CPCPULSE_prv_data),
};

int status(const void *prv, CPC_mark *out)
{
    return CPC_status_nocomms_flags(((const CPCPULSE_prv_data *)prv)->status.have_comms, NULL, 5, out);
}

} // namespace

const CPC_kind CPCPULSE_kind = {31, 7,
                               CPC_KIND_RECORDS(CPCPULSE_prv_data, NET_CPC_Pulse_Avg, NET_CPC_Pulse_Instant, NET_CPC_Pulse_Status, MSG_CPC_PULSE),
                               CPC_INITIAL(CPCPULSE_prv_data), rows, sizeof rows / sizeof rows[0], status, NULL, 0,
                               NULL};

CPC_DISPLAY(CPCPULSE_, CPCPULSE_prv_data, CPCPULSE_kind, DDCL_cpc_pulse)
