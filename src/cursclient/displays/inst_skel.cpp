// The instrument-display skeleton: the smallest complete instrument
// display, made only of the frame's shared pieces.
#include "displays.h"

namespace {

typedef struct {
    DISPLAY_inst_head h;
} SKEL_prv_data;

BOOL SKEL_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    return DISPLAY_inst_init(&((SKEL_prv_data *)prv)->h, mps, 30, 6);
}

void SKEL_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((SKEL_prv_data *)prv)->h);
}

void SKEL_update(void *prv, DISPLAY_common_params *, void *)
{
    DISPLAY_inst_frame(&((SKEL_prv_data *)prv)->h);
}

void SKEL_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    DISPLAY_inst_own_message(&((SKEL_prv_data *)prv)->h, mp);
}

BOOL SKEL_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((SKEL_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0);
}

} // namespace

const DISPLAY_DECL DDCL_inst_skel = {sizeof(SKEL_prv_data), SKEL_init, SKEL_cleanup, SKEL_update,
                                     SKEL_msg_proc, SKEL_keypress, NULL};
