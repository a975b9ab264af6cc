// The template from which new builtins are written: every operation, none
// doing anything; its think is never scheduled.
#include "builtins.h"

namespace {

BOOL SKEL_init(void *, BUILTIN_common_params *, CONF_node *, CONF_node *, BUILTIN_running *)
{
    return TRUE;
}

void SKEL_post_init(void *, BUILTIN_common_params *, BUILTIN_running *) {}

void SKEL_cleanup(void *, BUILTIN_running *) {}

FTIME SKEL_think(void *, BUILTIN_common_params *, BUILTIN_running *)
{
    return -1;
}

void SKEL_msg_proc(void *, BUILTIN_common_params *, BUILTIN_msg_params *, BUILTIN_running *) {}

} // namespace

const BUILTIN_DECL BDCL_CONTROL_SKEL = {0, SKEL_init, SKEL_post_init, SKEL_cleanup, SKEL_think, SKEL_msg_proc};
