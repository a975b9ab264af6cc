// The PILS sampler's display: its last status report, and the queue and
// shutdown commands.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "displays.h"
#include "general_util.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/pils.h"

namespace {

// Shows the sampler's last report and sends it queue and shutdown commands. Incoming messages
// replace the instant or status record whole, and PILS_update draws from those two. Commands start
// in the key menu, pass the password step and then either send at once or open the queue dialog.
// That dialog refers to its display by uid and looks it up again when applied, because the display
// may have gone in the meantime.
typedef struct {
    DISPLAY_inst_head h;
    NET_PILS_Instant instant;
    NET_PILS_Status status;
} PILS_prv_data;

// The widget pointers are filled in after the dialog is created, since the record has to exist
// first to be handed to it. Apply reads the choices back through them.
typedef struct {
    DWORD uid;
    CURSDIALOG_widget *type;
    CURSDIALOG_widget *number;
} PILS_queue_dialog_param;

// These texts are both the button labels and the values compared when the dialog is applied, so
// the order matters: entry 0 queues a sample, entry 1 a filter, and what is left a shutdown.
const char *const kTypes[] = {"Acquire Sample", "Acquire Filter", "Shutdown"};

// Returns null when the uid yields no record or the record's name is empty, so callers must test
// the result before sending.
PILS_prv_data *live(DWORD uid)
{
    PILS_prv_data *pd = (PILS_prv_data *)DISPLAY_privatedata_by_uid(uid);
    return pd && pd->h.name[0] ? pd : NULL;
}

BOOL PILS_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    PILS_prv_data *pd = (PILS_prv_data *)prv;
    memset(&pd->instant, 0, sizeof pd->instant);
    pd->instant.T_tip = pd->instant.T_heater = pd->instant.Q = MVC;
    // Fills the two-digit and three-digit fields with nines until the first report arrives; these
    // integers are printed with plain %d formats, not the ones used for the MVC values.
    pd->instant.tip_pos = pd->instant.vials_left = 99;
    pd->instant.sec_rem = 999;
    pd->status.have_comms = FALSE;
    return DISPLAY_inst_init(&pd->h, mps, 50, 10);
}

void PILS_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((PILS_prv_data *)prv)->h);
}

void PILS_update(void *prv, DISPLAY_common_params *, void *)
{
    PILS_prv_data *pd = (PILS_prv_data *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    SFMT_buffer *b = &pd->h.sbfr;
    const NET_PILS_Instant &in = pd->instant;
    // The mode line holds the instrument's own texts.
    auto row = [&](int r) { GENERAL_put_text(w, r, 1, SFMT_get_buffer(b)); };
    SFMT_altprintf(b, "Tip (C):           *~3.0f", in.T_tip);
    row(1);
    SFMT_altprintf(b, "Heater (C):        *~3.0f", in.T_heater);
    row(2);
    SFMT_altprintf(b, "Flow (lpm):         *~2.1f", in.Q);
    row(3);
    SFMT_altprintf(b, "Carousel position:  %2d", in.tip_pos);
    row(4);
    SFMT_altprintf(b, "Vials remaining:    %2d", in.vials_left);
    row(5);
    SFMT_altprintf(b, "Valve position:     %s", in.sample ? "SAMPLE" : "FILTER");
    row(6);
    SFMT_altprintf(b, "Seconds remaining: %3d", in.sec_rem);
    row(7);
    // Rows 1 to 7 are drawn before this test, so the last reported values stay on screen while row
    // 8 carries the notice.
    if (!pd->status.have_comms) {
        DISPLAY_inst_nocomms(&pd->h, 8);
        return;
    }
    SFMT_altprintf(b, "%s: %s", in.mode, in.submode);
    // The error is appended to the text already in the buffer, so this has to follow the mode line
    // and come before row(8) prints it.
    if (in.error[0])
        SFMT_altprintfcat(b, " - Error: %s", in.error);
    row(8);
}

void PILS_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    PILS_prv_data *pd = (PILS_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    // Both the header and the payload are dereferenced below, so a message lacking either is
    // dropped and the old records stay.
    if (!pm->msg || !pm->pds)
        return;
    if (pm->msg->msg == MSG_PILS_INSTANT)
        pd->instant = *(const NET_PILS_Instant *)pm->pds;
    else if (pm->msg->msg == MSG_PILS_STATUS)
        pd->status = *(const NET_PILS_Status *)pm->pds;
}

// Steps the button to the next type by its current label: "Acquire Sample", "Acquire Filter",
// "Shutdown" and back to the first through the modulo, as (2 + 1) % 3 is 0. A label that matches
// none of them starts again at the first.
void PILS_button_queue_settype(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    const char *now = CURSDIALOG_getvalue(w, NULL, 0);
    int next = 0;
    for (int i = 0; i < 3; i++)
        if (now && strcmp(now, kTypes[i]) == 0)
            next = (i + 1) % 3;
    CURSDIALOG_setlabel(w, kTypes[next]);
}

void PILS_button_applyqueue_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                  CURSDIALOG_button_action *act)
{
    // Set before the lookup, so the dialog closes even when its display is gone and nothing can be
    // sent.
    act->close_dialog = TRUE;
    const PILS_queue_dialog_param *qdp = (const PILS_queue_dialog_param *)dlg_data;
    PILS_prv_data *pd = live(qdp->uid);
    if (!pd)
        return;
    char type[64], number[64];
    CURSDIALOG_getvalue(qdp->type, type, sizeof type);
    CURSDIALOG_getvalue(qdp->number, number, sizeof number);
    // The number goes out with the two acquire commands; a queued shutdown has no payload and
    // ignores it.
    NET_PILS_Acquire a{atoi(number)};
    if (strcmp(type, kTypes[0]) == 0)
        DISPLAY_inst_send(&pd->h, MSG_PILS_QUEUE_SAMPLE, &a, sizeof a);
    else if (strcmp(type, kTypes[1]) == 0)
        DISPLAY_inst_send(&pd->h, MSG_PILS_QUEUE_FILTER, &a, sizeof a);
    else
        DISPLAY_inst_send(&pd->h, MSG_PILS_QUEUE_SHUTDOWN, NULL, 0);
}

void PILS_queue_cleanup(void *data)
{
    free(data);
}

void PILS_button_queue_passwd(void *, DWORD uid, const void *)
{
    PILS_queue_dialog_param *qdp;
    if ((qdp = (PILS_queue_dialog_param *)malloc(sizeof(PILS_queue_dialog_param))) == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(qdp=(PILS_queue_dialog_param *)malloc(sizeof(PILS_queue_dialog_param))) != NULL");
        return;
    }
    qdp->uid = uid;
    // Size 0: the dialog keeps the record itself and its cleanup frees it.
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Queue action", 0, qdp, 0,
                                             NULL, PILS_queue_cleanup);
    if (!dlg) {
        // Without a dialog nothing has taken over the record, so it is freed here.
        free(qdp);
        return;
    }
    qdp->type = CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, kTypes[0], PILS_button_queue_settype,
                                      NULL, 0, NULL);
    // The field is 8 wide, after its label.
    const char *label = "Number to acquire:";
    // The label has 18 characters, which makes the widget 18 + 8 = 26 wide.
    qdp->number =
        CURSDIALOG_add_numeric_entry(dlg, 1, 2, (int)strlen(label) + 8, label, "1", 2, 1, 99, "%.0f", NULL);
    CURSDIALOG_add_button(dlg, 1, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Apply", PILS_button_applyqueue_close, NULL, 0,
                          NULL);
    // Starts at column 19, directly after Apply, which begins at 1 and is 18 wide. It gets the
    // focus, so Apply has to be chosen deliberately.
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 19, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void PILS_button_clearqueue_passwd(void *prv, DWORD, const void *)
{
    DISPLAY_inst_send(&((PILS_prv_data *)prv)->h, MSG_PILS_QUEUE_CLEAR, NULL, 0);
}

// Sends the immediate shutdown, a different message from the shutdown queued through the dialog.
void PILS_button_shutdown_passwd(void *prv, DWORD, const void *)
{
    DISPLAY_inst_send(&((PILS_prv_data *)prv)->h, MSG_PILS_SHUTDOWN, NULL, 0);
}

// Called through PILS_keypress to add its buttons from the given row down. The digit passed as the
// key must match the one at the start of the label.
void menu_extra(CURSDIALOG_type *dlg, void *, DWORD uid, int row)
{
    DISPLAY_inst_add_gated_button(dlg, row, '2', "2 Queue action", uid, PILS_button_queue_passwd);
    DISPLAY_inst_add_gated_button(dlg, row + 1, '3', "3 Clear action queue", uid, PILS_button_clearqueue_passwd);
    DISPLAY_inst_add_gated_button(dlg, row + 2, '4', "4 Shutdown now", uid, PILS_button_shutdown_passwd);
}

BOOL PILS_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((PILS_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0, menu_extra);
}

} // namespace

const DISPLAY_DECL DDCL_pils = {sizeof(PILS_prv_data), PILS_init,     PILS_cleanup, PILS_update,
                                PILS_msg_proc,         PILS_keypress, NULL};
