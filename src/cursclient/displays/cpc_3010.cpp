// The 3010 particle counter (also the passive 3010 client).
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

// The first four rows come from CPC_ROWS_HEAD. Delta T is not a stored reading but worked out at
// each frame: 35.0 and 18.0 show 17.0. Rows 9 and 10 are left free for status.
const CPC_row rows[] = {
    CPC_ROWS_HEAD(CPC3010_prv_data),
    {5, 1, "Display Conc: *~5.1f", CPC_DBL, offsetof(CPC3010_prv_data, instant.display_concentration), 0},
    {6, 1, "T Saturator:    *~3.1f", CPC_DBL, offsetof(CPC3010_prv_data, instant.T_saturator), 0},
    {7, 1, "T Condenser:    *~3.1f", CPC_DBL, offsetof(CPC3010_prv_data, instant.T_condenser), 0},
    {8, 1, "Delta T:        *~3.1f", CPC_DIFF, offsetof(CPC3010_prv_data, instant.T_saturator),
     offsetof(CPC3010_prv_data, instant.T_condenser)},
};

// A DIP switch error outranks lost comms, and either one hides the flag texts. With all three bits
// set this fills out exactly to CPC_MAX_MARKS, so another text needs a larger limit. Flags 0x0005
// put LASER/TEMP and VACUUM side by side on row 9.
int status(const void *prv, CPC_mark *out)
{
    const NET_CPC_3010_Status &s = ((const CPC3010_prv_data *)prv)->status;
    if (s.dip_error) {
        out[0] = {10, -1, "INVALID DIP SWITCH", CPC_LOOK_BLINK, false, 0};
        return 1;
    }
    if (!s.have_comms)
        return CPC_status_nocomms_flags(FALSE, NULL, 10, out);
    int n = 0;
    if (s.flags & 0x0001)
        out[n++] = {9, 1, "LASER/TEMP", CPC_LOOK_RED, false, 0};
    if (s.flags & 0x0004)
        out[n++] = {9, 24, "VACUUM", CPC_LOOK_RED, false, 0};
    if (s.flags & 0x0002)
        out[n++] = {10, 1, "LOW BUTANOL", CPC_LOOK_NORMAL, false, 0};
    return n;
}

} // namespace

// The NULL base makes row offsets count from the private data, and mode offset 0 means there is no
// mode key.
const CPC_kind CPC3010_kind = {31, 12,
                               CPC_KIND_RECORDS(CPC3010_prv_data, NET_CPC_3010_Avg, NET_CPC_3010_Instant,
                                                NET_CPC_3010_Status, MSG_CPC_3010),
                               CPC_INITIAL(CPC3010_prv_data), rows, sizeof rows / sizeof rows[0], status, NULL, 0,
                               NULL};

CPC_DISPLAY(CPC3010_, CPC3010_prv_data, CPC3010_kind, DDCL_cpc_3010)
