// The 3022 particle counter.
#include <cstring>

#include "cpc.h"
#include "cpc_kinds.h"
#include "generated/msg_list.h"

namespace {

// Optics temperature and flow take rows 9 and 10, so the status texts sit on 11 and 12; a row
// added here has to move them and enlarge the window height in CPC3022_kind.
const CPC_row rows[] = {
    CPC_ROWS_HEAD(CPC3022_prv_data),
    {5, 1, "Display Conc: *~5.1f", CPC_DBL, offsetof(CPC3022_prv_data, instant.display_concentration), 0},
    {6, 1, "T Saturator:    *~3.1f", CPC_DBL, offsetof(CPC3022_prv_data, instant.T_saturator), 0},
    {7, 1, "T Condenser:    *~3.1f", CPC_DBL, offsetof(CPC3022_prv_data, instant.T_condenser), 0},
    {8, 1, "Delta T:        *~3.1f", CPC_DIFF, offsetof(CPC3022_prv_data, instant.T_saturator),
     offsetof(CPC3022_prv_data, instant.T_condenser)},
    {9, 1, "T Optics:       *~3.1f", CPC_DBL, offsetof(CPC3022_prv_data, instant.T_optics), 0},
    {10, 1, "Q (lpm):        *~3.3f", CPC_DBL, offsetof(CPC3022_prv_data, instant.Q), 0},
};

int status(const void *prv, CPC_mark *out)
{
    const NET_CPC_3022_Status &s = ((const CPC3022_prv_data *)prv)->status;
    // With FALSE the helper always writes one mark, and the flags from the last status record are
    // not shown.
    if (!s.have_comms)
        return CPC_status_nocomms_flags(FALSE, NULL, 12, out);
    // Flags 0x0003 give both texts, on separate rows; a word with neither bit set, such as 0x0004,
    // shows nothing.
    int n = 0;
    if (s.flags & 0x0001)
        out[n++] = {11, 1, "LASER/TEMP", CPC_LOOK_RED, false, 0};
    if (s.flags & 0x0002)
        out[n++] = {12, 1, "LOW BUTANOL", CPC_LOOK_NORMAL, false, 0};
    return n;
}

} // namespace

// The initialisers are positional: 31 columns by 14 rows, then the message types and record places
// that CPC_KIND_RECORDS expands to, in the order CPC_kind declares them.
const CPC_kind CPC3022_kind = {31, 14,
                               CPC_KIND_RECORDS(CPC3022_prv_data, NET_CPC_3022_Avg, NET_CPC_3022_Instant,
                                                NET_CPC_3022_Status, MSG_CPC_3022),
                               CPC_INITIAL(CPC3022_prv_data), rows, sizeof rows / sizeof rows[0], status, NULL, 0,
                               NULL};

CPC_DISPLAY(CPC3022_, CPC3022_prv_data, CPC3022_kind, DDCL_cpc_3022)
