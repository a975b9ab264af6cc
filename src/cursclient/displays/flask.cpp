// The flask sampler's display: the twelve flasks with fill time, flow and
// pressure, what the package is doing, and its plan and sample commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "displays.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/flask.h"

namespace {

// Keeps the last info and status messages of the flask sampler and draws them as a table with one
// status line. FLASK_init fills the record with "no data" values, FLASK_msg_proc overwrites info
// and status as messages arrive, and FLASK_update draws from them without asking for anything.
// Commands go the other way: the menu opens a dialog, and the dialog's button finds this record
// again by the display's uid and sends the message. take_flask carries the chosen flask, counted
// from 0, from the entry field to the Apply button.
typedef struct {
    DISPLAY_inst_head h;
    NET_FLASK_Info info;
    NET_FLASK_Status status;
    int take_flask;
} FLASK_prv_data;

// Dialogs hold the display's uid instead of a pointer to its record, because the display can go
// away while a dialog is open. The lookup is repeated at each use, and a record with an empty name
// counts as gone, so callers must be ready for NULL.
FLASK_prv_data *live(const void *dlg_data)
{
    FLASK_prv_data *pd = (FLASK_prv_data *)DISPLAY_privatedata_by_uid(*(const DWORD *)dlg_data);
    return pd && pd->h.name[0] ? pd : NULL;
}

BOOL FLASK_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    FLASK_prv_data *pd = (FLASK_prv_data *)prv;
    // -1 means no flask is active. Flask numbers are 0 to 11 in the data and 1 to 12 on the
    // screen.
    pd->info.active_flask = -1;
    pd->info.active_state = FLASK_IDLE;
    for (int i = 0; i < 12; i++) {
        pd->info.fill_times[i] = -1;
        pd->info.flows[i] = MVC;
        pd->info.pressures[i] = MVC;
    }
    // Until a status message says otherwise, the status line shows the lack of communication
    // instead of "Idle".
    pd->status.have_comms = FALSE;
    pd->take_flask = 0;
    return DISPLAY_inst_init(&pd->h, mps, 55, 15);
}

void FLASK_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((FLASK_prv_data *)prv)->h);
}

// Formats into the display's shared buffer sbfr and draws it at once, since the next SFMT call on
// that buffer replaces the text.
void put(FLASK_prv_data *pd, int row, int col, const char *fmt, double v)
{
    SFMT_altprintf(&pd->h.sbfr, fmt, v);
    mvwaddstr(pd->h.win->win, row, col, SFMT_get_buffer(&pd->h.sbfr));
}

void FLASK_update(void *prv, DISPLAY_common_params *, void *)
{
    FLASK_prv_data *pd = (FLASK_prv_data *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    mvwaddstr(w, 1, 1, "Flask");
    mvwaddstr(w, 1, 9, "Time");
    mvwaddstr(w, 1, 20, "Flow");
    mvwaddstr(w, 1, 28, "Pressure");
    const NET_FLASK_Info &in = pd->info;
    // Flask i sits on row 2 + i, so the twelve flasks take rows 2 to 13 and leave row 14 for the
    // status line. The small buffer t serves first for the flask number and then for the fill
    // time, each drawn before it is reused.
    for (int i = 0; i < 12; i++) {
        char t[16];
        snprintf(t, sizeof t, "%2d", i + 1);
        mvwaddstr(w, 2 + i, 1, t);
        DISPLAY_utc_time(in.fill_times[i], t, sizeof t);
        mvwaddstr(w, 2 + i, 9, t);
        put(pd, 2 + i, 20, "*~2.1f", in.flows[i]);
        put(pd, 2 + i, 28, "*~2.1f", in.pressures[i]);
    }
    // Without communication the table above still shows the last values received; just the status
    // line is replaced.
    if (!pd->status.have_comms) {
        DISPLAY_inst_nocomms(&pd->h, 14);
        return;
    }
    int a = in.active_flask;
    // This range check must come before the switch, because a indexes flows and pressures there.
    if (a < 0 || a > 11) {
        mvwaddstr(w, 14, 1, "Idle");
        return;
    }
    switch (in.active_state) {
    case FLASK_FLUSH_MANIFOLD:
        SFMT_altprintf(&pd->h.sbfr, "Flask %d, flushing manifold @ *2.1f lpm", a + 1, in.flows[a]);
        break;
    case FLASK_FLUSH_FLASK:
        SFMT_altprintf(&pd->h.sbfr, "Flask %d, flushing flask @ *2.1f lpm", a + 1, in.flows[a]);
        break;
    case FLASK_PRESSURIZE_FLASK:
        SFMT_altprintf(&pd->h.sbfr, "Flask %d, pressurizing flask @ *2.1f psia", a + 1, in.pressures[a]);
        break;
    // A valid flask number with a state other than the three above means the package has stopped.
    // With active_flask 4 the line reads "Idle, last flask was 5".
    default:
        SFMT_altprintf(&pd->h.sbfr, "Idle, last flask was %d", a + 1);
        break;
    }
    mvwaddstr(w, 14, 1, SFMT_get_buffer(&pd->h.sbfr));
}

void FLASK_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    FLASK_prv_data *pd = (FLASK_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    // A message without a payload is dropped here, as both branches below read the whole structure
    // through pds.
    if (!pm->msg || !pm->pds)
        return;
    if (pm->msg->msg == MSG_FLASK_INFO)
        pd->info = *(const NET_FLASK_Info *)pm->pds;
    else if (pm->msg->msg == MSG_FLASK_STATUS)
        pd->status = *(const NET_FLASK_Status *)pm->pds;
}

void PSAP3_button_doreset_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                CURSDIALOG_button_action *act)
{
    // Set before the lookup, so the dialog closes even when the display is gone and nothing is
    // sent.
    act->close_dialog = TRUE;
    if (FLASK_prv_data *pd = live(dlg_data))
        DISPLAY_inst_send(&pd->h, MSG_FLASK_RESET_PLAN, NULL, 0);
}

void FLASK_button_reset_passwd(void *, DWORD uid, const void *)
{
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "CONFIRM: Reset sample plan",
                                             0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Reset sample plan and erase saved data",
                          PSAP3_button_doreset_close, NULL, 0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_CLOSING, 0,
                                                      "Cancel, do not reset sample plan",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // Cancel gets the initial focus, so that an Enter pressed too early does not erase the plan.
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void FLASK_button_takeflask_set(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, char *text,
                                CURSDIALOG_entry_action *)
{
    // The field shows 1 to 12 and take_flask counts from 0, so "12" is stored as 11.
    if (FLASK_prv_data *pd = live(dlg_data))
        pd->take_flask = atoi(text) - 1;
}

void FLASK_button_applytakeflask_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                       CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    if (FLASK_prv_data *pd = live(dlg_data)) {
        // The flask number was kept in the display's record by the entry callback, or by the
        // dialog's opening if the field was not touched.
        NET_FLASK_StartSample s{pd->take_flask};
        DISPLAY_inst_send(&pd->h, MSG_FLASK_START_SAMPLE, &s, sizeof s);
    }
}

void FLASK_button_takeflask_passwd(void *prv, DWORD uid, const void *)
{
    FLASK_prv_data *pd = (FLASK_prv_data *)prv;
    // Proposes the flask to take. Active flask 4 gives 5, shown as "6"; active flask 11, the last
    // one, wraps to 0, shown as "1", and so does -1, no active flask. Storing the proposal in
    // take_flask before the dialog opens lets Apply work without an edit.
    int a = pd->info.active_flask;
    // The flask after the active one.
    pd->take_flask = a != -1 && a + 1 <= 11 ? a + 1 : 0;
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Take flask", 0, &uid, sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    char text[16];
    snprintf(text, sizeof text, "%d", pd->take_flask + 1);
    // The field is 10 wide, after its label.
    const char *label = "Flask: ";
    CURSDIALOG_add_numeric_entry(dlg, 1, 1, (int)strlen(label) + 10, label, text, 2, 1, 12, "%.0f",
                                 FLASK_button_takeflask_set);
    CURSDIALOG_add_button(dlg, 1, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Apply", FLASK_button_applytakeflask_close, NULL,
                          0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 19, 3, 18, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

// Adds two entries from row on. Both go through the gate before their dialog opens, so the reset
// is confirmed after the gate.
void menu_extra(CURSDIALOG_type *dlg, void *, DWORD uid, int row)
{
    DISPLAY_inst_add_gated_button(dlg, row, '2', "2 Reset sample plan", uid, FLASK_button_reset_passwd);
    DISPLAY_inst_add_gated_button(dlg, row + 1, '3', "3 Start sample", uid, FLASK_button_takeflask_passwd);
}

BOOL FLASK_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((FLASK_prv_data *)prv)->h, cps->uid, kp->key, NULL, 0, menu_extra);
}

} // namespace

// The initialisers go by position. The size must stay that of FLASK_prv_data, since each callback
// casts its private pointer to that type.
const DISPLAY_DECL DDCL_flask = {sizeof(FLASK_prv_data), FLASK_init,    FLASK_cleanup, FLASK_update,
                                 FLASK_msg_proc,         FLASK_keypress, NULL};
