// The 3703 particle counter: the shortest of the counter displays.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

const CPC_row rows[] = {
    CPC_ROWS_HEAD(CPC3703_prv_data),
};

// There is no flags word to pass, so the only possible mark is NO COMMS, on the row just below the
// four shared ones.
int status(const void *prv, CPC_mark *out)
{
    return CPC_status_nocomms_flags(((const CPC3703_prv_data *)prv)->status.have_comms, NULL, 5, out);
}

} // namespace

// Seven rows hold the four readings and the status line, with rows 0 and 6 left over.
const CPC_kind CPC3703_kind = {31, 7,
                               CPC_KIND_RECORDS(CPC3703_prv_data, NET_CPC_3703_Avg, NET_CPC_3703_Instant, NET_CPC_3703_Status, MSG_CPC_3703),
                               CPC_INITIAL(CPC3703_prv_data), rows, sizeof rows / sizeof rows[0], status, NULL, 0,
                               NULL};

CPC_DISPLAY(CPC3703_, CPC3703_prv_data, CPC3703_kind, DDCL_cpc_3703)
