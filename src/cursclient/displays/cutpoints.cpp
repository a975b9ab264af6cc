// The cut-point control: a root-menu entry whose menu switches the control
// daemon's cut-point scanning and changes the impactor cut point at once,
// behind the password.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cursdialog.h"
#include "diag.h"
#include "displays.h"
#include "frame.h"
#include "net_ds/cutpoints.h"
#include "passwd.h"
#include "netpack.h"
#include "util.h"

namespace {

struct CUTPOINTS_prv_data {
    MAINMENU_entry *mme;
    char name[32];
    DWORD uid;
    NET_CUTPOINTS_Scanning scanning;
    NET_CUTPOINTS_Status status;
};

using Prv = CUTPOINTS_prv_data;

bool g_cutpoints_active = false;

bool is_msg(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm && pm->msg && pm->msg->msg == t;
}

bool from(const VAKMSG_proc_msg *pm, const char *name)
{
    return pm->src_name && strcmp(pm->src_name, name) == 0;
}

enum Action { TOGGLE_SCANNING, CHANGE_CUTPOINT };

struct ActionRef {
    DWORD uid;
    Action what;
};

void granted(BOOL ok, void *param)
{
    ActionRef ref = *(ActionRef *)param;
    free(param);
    Prv *pd = ok ? (Prv *)DISPLAY_privatedata_by_uid(ref.uid) : NULL;
    if (pd == NULL || pd->name[0] == '\0')
        return;
    if (ref.what == TOGGLE_SCANNING) {
        NET_CUTPOINTS_Scanning s{(BOOL)(pd->scanning.enable ? FALSE : TRUE)};
        VAKMSG_queue_message(&g_lnk.msg_lnk, MSG_CUTPOINTS_SET_SCANNING, 0, pd->name, &s, sizeof s,
                             NETPACK_find_msg_by_type(MSG_CUTPOINTS_SET_SCANNING)->ds_tie);
    } else {
        NET_CUTPOINTS_Cutpoint c{pd->status.cp_cur.val == 0 ? 1 : 0};
        VAKMSG_queue_message(&g_lnk.msg_lnk, MSG_CUTPOINTS_CHANGE_CUTPOINT, 0, pd->name, &c, sizeof c,
                             NETPACK_find_msg_by_type(MSG_CUTPOINTS_CHANGE_CUTPOINT)->ds_tie);
    }
}

void action_button(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    ActionRef *ref = (ActionRef *)malloc(sizeof(ActionRef));
    if (ref == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(pd = malloc(sizeof(DWORD))) != NULL");
        return;
    }
    ref->uid = *(const DWORD *)dlg_data;
    ref->what = *(const Action *)w_data;
    PASSWD_checkpass(granted, ref);
}

void open_menu(void *p)
{
    Prv *pd = (Prv *)p;
    if (pd->uid == 0)
        return;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Cutpoint control", 0,
                                             &pd->uid, sizeof pd->uid, NULL, NULL);
    if (dlg == NULL)
        return;
    Action a = TOGGLE_SCANNING, b = CHANGE_CUTPOINT;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, '1',
                          pd->scanning.enable ? "1 Disable cutpoint scanning" : "1 Enable cutpoint scaninng",
                          action_button, &a, sizeof a, NULL);
    CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_LINE, '2',
                          pd->status.cp_cur.val != 0 ? "2 Set coarse (10 um) cut" : "2 Set fine (1 um) cut",
                          action_button, &b, sizeof b, NULL);
    CURSDIALOG_add_button(dlg, 1, 3, 0, CURSDIALOG_BUTTON_LINE, '3', "3 Cancel", CURSDIALOG_DEFAULT_button_close,
                          NULL, 0, NULL);
}

void *CUTPOINTS_match(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (pd != NULL) {
        if (is_msg(pm, MSG_NOTIFY_CLIENT_TERMINATE) && from(pm, pd->name)) {
            g_cutpoints_active = false;
            return NULL;
        }
        return pd;
    }
    if (g_cutpoints_active || !(is_msg(pm, MSG_CUTPOINTS_STATUS) || is_msg(pm, MSG_CUTPOINTS_SCANNING)))
        return NULL;
    pd = (Prv *)malloc(sizeof(Prv));
    if (pd == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(pd=(CUTPOINTS_prv_data *)malloc(sizeof(CUTPOINTS_prv_data))) != NULL");
        return NULL;
    }
    memset(pd, 0, sizeof *pd);
    UTIL_strncpynt(pd->name, pm->src_name ? pm->src_name : "", sizeof pd->name);
    pd->mme = MAINMENU_addentry(1, "Cutpoint control", open_menu, pd);
    if (pd->mme == NULL) {
        free(pd);
        return NULL;
    }
    g_cutpoints_active = true;
    return pd;
}

void CUTPOINTS_msg_proc(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (pm == NULL || pm->pds == NULL || !from(pm, pd->name))
        return;
    if (is_msg(pm, MSG_CUTPOINTS_SCANNING)) {
        memcpy(&pd->scanning, pm->pds, sizeof pd->scanning);
        pd->uid = cps->uid;
    } else if (is_msg(pm, MSG_CUTPOINTS_STATUS)) {
        memcpy(&pd->status, pm->pds, sizeof pd->status);
        pd->uid = cps->uid;
    }
}

void CUTPOINTS_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    if (pd->mme)
        MAINMENU_deleteentry(pd->mme);
    pd->mme = NULL;
}

} // namespace

const DISPLAY_DECL DDCL_CUTPOINTS = {sizeof(CUTPOINTS_prv_data), NULL, CUTPOINTS_cleanup, NULL, CUTPOINTS_msg_proc,
                                     NULL, CUTPOINTS_match};
