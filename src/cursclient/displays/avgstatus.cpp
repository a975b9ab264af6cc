// The bypass status: whether the analysers are bypassed, contaminated or
// flushing, and the operator's bypass and contamination requests behind the
// password, with or without overriding the other holders' locks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cursdialog.h"
#include "diag.h"
#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "net_ds/log.h"
#include "passwd.h"

namespace {

// Follows the logger's bypass, contamination and flush messages in one window and sends the
// operator's requests back as broadcasts. AVGSTATUS_match creates the single instance on the first
// such message, AVGSTATUS_msg_proc stores the records, and AVGSTATUS_update redraws them against
// the current time, so countdowns move without new messages. A request runs from open_menu through
// request_button and the password check to request_granted, whose buttons end in send_of. Dialogs
// carry the display's uid instead of its pointer, and the steps that need the instance look it up
// again, because it may be gone by then.
struct AVGSTATUS_prv_data {
    WINS_window *win;
    MAINMENU_entry *mme;
    SFMT_buffer sbfr;
    NET_LOG_AVG_Contamination contam;
    NET_LOG_AVG_Bypass bypass;
    // Arrives in a message of its own, apart from contam; while it is zero, no cause is shown
    // after "Contaminated".
    NET_LOG_AVG_ContamFlags contam_flags;
    NET_LOG_AVG_Flush flush;
    // Belongs to the open request dialog but lives here, where both the switch and the send
    // buttons can reach it by uid.
    BOOL override_locks;
};

using Prv = AVGSTATUS_prv_data;

// Allows one instance at a time; cleanup clears it, so a later message can open the window again.
bool g_logstatus_active = false;

// Bit masks for contam_flags.flags: a value of 6 has both set and prints "Contaminated - Wind
// CNC".
constexpr WORD k_flag_cnc = 2;
constexpr WORD k_flag_wind = 4;

bool is_msg(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm && pm->msg && pm->msg->msg == t;
}

// The request has no payload; the message type alone says what is wanted.
void broadcast(NETMSG_type type)
{
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, MSGFLAG_BROADCAST, NULL, NULL, 0, NULL);
}

Prv *create()
{
    Prv *pd = (Prv *)malloc(sizeof(Prv));
    if (pd == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(pd=(AVGSTATUS_prv_data *)malloc(sizeof(AVGSTATUS_prv_data))) != NULL");
        return NULL;
    }
    memset(pd, 0, sizeof *pd);
    // Here -1 means that no flush is known. It also lets the first real end time win the
    // comparison in AVGSTATUS_msg_proc.
    pd->contam.flush_until = pd->bypass.flush_until = pd->flush.flush_until = -1;
    SFMT_init_buffer(&pd->sbfr);
    pd->win = WINS_create(NULL, 61, 5);
    if (pd->win != NULL)
        pd->mme = MAINMENU_addentry(1, "Bypass Status", MAINMENU_default_focus_window, pd->win);
    // Undoes the steps already taken. The menu entry is the last thing acquired, so it never needs
    // removing here.
    if (pd->win == NULL || pd->mme == NULL) {
        if (pd->win != NULL)
            WINS_delete(pd->win);
        SFMT_destroy_buffer(&pd->sbfr);
        free(pd);
        return NULL;
    }
    return pd;
}

// An existing instance is kept whatever the message. Contamination flags alone do not open the
// window, as they only add detail to a contamination record.
void *AVGSTATUS_match(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    if (prv != NULL)
        return prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (g_logstatus_active ||
        !(is_msg(pm, MSG_LOG_AVG_BYPASS) || is_msg(pm, MSG_LOG_AVG_CONTAMINATION) || is_msg(pm, MSG_LOG_AVG_FLUSH)))
        return NULL;
    Prv *pd = create();
    if (pd != NULL)
        g_logstatus_active = true;
    return pd;
}

void AVGSTATUS_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    const VAKMSG_proc_msg *pm = mp->pm;
    // A message without a payload has nothing to copy and leaves the last known state in place.
    if (pm == NULL || pm->msg == NULL || pm->pds == NULL)
        return;
    switch (pm->msg->msg) {
    case MSG_LOG_AVG_BYPASS:
        memcpy(&pd->bypass, pm->pds, sizeof pd->bypass);
        break;
    case MSG_LOG_AVG_CONTAMINATION:
        memcpy(&pd->contam, pm->pds, sizeof pd->contam);
        break;
    case MSG_LOG_AVG_CONTAM_FLAGS:
        memcpy(&pd->contam_flags, pm->pds, sizeof pd->contam_flags);
        break;
    case MSG_LOG_AVG_FLUSH: {
        // A flush that ends earlier does not shorten the one shown.
        const NET_LOG_AVG_Flush *f = (const NET_LOG_AVG_Flush *)pm->pds;
        // With 1000 stored, an end time of 900 is ignored and 1100 replaces the whole record.
        if (f->flush_until > pd->flush.flush_until)
            pd->flush = *f;
        break;
    }
    default:
        break;
    }
}

// "<text>*~3.1f seconds (hh:mm:ss)" for a flush still running, else false.
bool flushing(Prv *pd, const char *text, FTIME until, FTIME now, std::string *out)
{
    // The comparison makes a flush count as over at the very second it ends, and out stays
    // untouched.
    if (until == -1 || until <= now)
        return false;
    SFMT_altprintf(&pd->sbfr, "*~3.1f", until - now);
    // The clock time drops the fraction and is in UTC, while the remaining time keeps it: until
    // 3661.7 at now 3650.0 gives 11.7 seconds and 01:01:01.
    time_t s = (time_t)until;
    struct tm tm;
    // Starts empty, so a failed conversion leaves empty brackets instead of stray characters.
    char t[16] = "";
    if (gmtime_r(&s, &tm) != NULL)
        snprintf(t, sizeof t, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    *out = std::string(text) + SFMT_get_buffer(&pd->sbfr) + " seconds (" + t + ")";
    return true;
}

void AVGSTATUS_update(void *prv, DISPLAY_common_params *cps, void *)
{
    Prv *pd = (Prv *)prv;
    WINDOW *w = pd->win->win;
    FTIME now = cps->curtime;
    int normal = FRAME_attr_normal();
    GENERAL_frame(pd->win, "Bypass Status");
    int red = (int)COLOR_PAIR(CP_RED_BLUE);
    std::string s;
    // The first condition that holds wins: an active bypass hides its flush countdown, and the
    // plain text appears only when neither applies.
    if (pd->bypass.bypassed) {
        wattrset(w, red);
        mvwaddstr(w, 1, 1, "Bypassed");
    } else if (flushing(pd, "Bypass released - flushing for ", pd->bypass.flush_until, now, &s)) {
        // The window is 61 wide, so 59 characters fill the line without touching the border.
        mvwaddnstr(w, 1, 1, s.c_str(), 59);
    } else {
        mvwaddstr(w, 1, 1, "Not bypassed");
    }
    // Resets the colour before the next line, which would otherwise inherit the red.
    wattrset(w, normal);
    if (pd->contam.contaminated) {
        wattrset(w, red);
        s = "Contaminated";
        WORD f = pd->contam_flags.flags;
        // The dash is added only when a bit with a name here is set; other bits leave the bare
        // "Contaminated".
        if (f & (k_flag_wind | k_flag_cnc)) {
            s += " -";
            if (f & k_flag_wind)
                s += " Wind";
            if (f & k_flag_cnc)
                s += " CNC";
        }
        mvwaddnstr(w, 2, 1, s.c_str(), 59);
    } else if (flushing(pd, "Contamination clear - flushing for ", pd->contam.flush_until, now, &s)) {
        mvwaddnstr(w, 2, 1, s.c_str(), 59);
    } else {
        mvwaddstr(w, 2, 1, "Not contaminated");
    }
    wattrset(w, normal);
    // Unlike the two lines above, this one has no text for the idle state.
    if (flushing(pd, "System flushing for ", pd->flush.flush_until, now, &s))
        mvwaddnstr(w, 3, 1, s.c_str(), 59);
    wattrset(w, normal);
}

// Turns a dialog's data, which is just the uid, back into the instance, or NULL when that display
// no longer exists.
Prv *live(const void *uid_p)
{
    return (Prv *)DISPLAY_privatedata_by_uid(*(const DWORD *)uid_p);
}

// The request dialogs: which pair of messages, and the valve step.
struct Request {
    const char *title;
    const char *set_label, *clear_label;
    // Each action has two message types; send_of takes the override one while override_locks is
    // on.
    NETMSG_type set, set_override, clear, clear_override;
    bool valve; // the clear button first asks for the manual ball valve
};

// The requests are constants with static lifetime, so dialogs and the password step can keep plain
// pointers to them.
const Request k_bypass = {"Set bypass",
                          "Bypass",
                          "Unbypass",
                          MSG_CONTAMINATION_BYPASS,
                          MSG_CONTAMINATION_BYPASSOVERRIDE,
                          MSG_CONTAMINATION_UNBYPASS,
                          MSG_CONTAMINATION_UNBYPASSOVERRIDE,
                          true};
const Request k_contam = {"Set contamination",
                          "Contaminate",
                          "Uncontaminate",
                          MSG_CONTAMINATION_CONTAMINATE,
                          MSG_CONTAMINATION_CONTAMINATEOVERRIDE,
                          MSG_CONTAMINATION_UNCONTAMINATE,
                          MSG_CONTAMINATION_UNCONTAMINATEOVERRIDE,
                          false};

// Plain data that can outlive the dialog it came from: it names the display by uid and points to a
// constant request.
struct RequestRef {
    DWORD uid;
    const Request *req;
};

// Reads override_locks at the moment of sending, so the last position of the switch counts.
// Nothing is sent if the display has gone.
void send_of(const RequestRef *ref, bool set)
{
    Prv *pd = (Prv *)DISPLAY_privatedata_by_uid(ref->uid);
    if (pd == NULL)
        return;
    const Request *r = ref->req;
    broadcast(set ? (pd->override_locks ? r->set_override : r->set) : (pd->override_locks ? r->clear_override : r->clear));
}

// Leaves close_dialog alone, so the dialog stays open and the new label shows the state that the
// next button will use.
void override_switch(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    Prv *pd = live(dlg_data);
    if (pd == NULL)
        return;
    pd->override_locks = !pd->override_locks;
    CURSDIALOG_setlabel(w, pd->override_locks ? "[*] Override locks" : "[ ] Override locks");
}

// Setting never asks about the valve, not even for the bypass; only clearing can have that extra
// step.
void set_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    send_of((const RequestRef *)w_data, true);
}

// The second step of clearing a bypass: the message goes out only after the operator has confirmed
// the valve.
void valve_open(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    send_of((const RequestRef *)w_data, false);
}

void clear_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const RequestRef *ref = (const RequestRef *)w_data;
    // A request without the valve step is cleared at once; the contamination request takes this
    // path.
    if (!ref->req->valve) {
        send_of(ref, false);
        return;
    }
    if (DISPLAY_privatedata_by_uid(ref->uid) == NULL)
        return;
    // From here the clear message depends on the confirming button. Cancelling, or failing to
    // create this dialog, sends nothing.
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Open the manual ball valve now",
                                             0, &ref->uid, sizeof ref->uid, NULL, NULL);
    if (dlg == NULL)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Manual ball valve is open", valve_open, ref,
                          sizeof *ref, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // The focus starts on "Cancel", so confirming without moving first does not send the request.
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void request_granted(BOOL ok, void *param)
{
    // This function owns param. Copying it and freeing it before any test means that a refused
    // password and a vanished display release it too.
    RequestRef ref = *(RequestRef *)param;
    free(param);
    Prv *pd = ok ? (Prv *)DISPLAY_privatedata_by_uid(ref.uid) : NULL;
    if (pd == NULL)
        return;
    // An override chosen in an earlier dialog must not carry over, and the switch below starts
    // with the label for "off".
    pd->override_locks = FALSE;
    const Request *r = ref.req;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), r->title, 0, &ref.uid,
                                             sizeof ref.uid, NULL, NULL);
    if (dlg == NULL)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "[ ] Override locks", override_switch, NULL, 0,
                          NULL);
    // The two buttons are 18 wide and start at columns 1 and 19, so they sit side by side on one
    // line.
    CURSDIALOG_add_button(dlg, 1, 2, 18, CURSDIALOG_BUTTON_SIDE, 0, r->set_label, set_button, &ref, sizeof ref, NULL);
    CURSDIALOG_add_button(dlg, 19, 2, 18, CURSDIALOG_BUTTON_SIDE, 0, r->clear_label, clear_button, &ref, sizeof ref,
                          NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 1, 3, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void request_button(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *w_data,
                    CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // The answer to the password comes through a callback, when this function's locals may be
    // gone, so the reference is put on the heap.
    RequestRef *ref = (RequestRef *)malloc(sizeof(RequestRef));
    if (ref == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(pd = malloc(sizeof(DWORD))) != NULL");
        return;
    }
    ref->uid = *(const DWORD *)dlg_data;
    // The button's data is itself a pointer to the request, as open_menu passes the address of
    // one, hence the double indirection.
    ref->req = *(const Request *const *)w_data;
    // Hands ref over to request_granted, which frees it; it must not be used here afterwards.
    PASSWD_checkpass(request_granted, ref);
}

void open_menu(Prv *pd, DWORD uid)
{
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Bypass Status", 0, &uid, sizeof uid, NULL, NULL);
    if (dlg == NULL)
        return;
    WINS_UID ident;
    memset(ident, 0, sizeof ident);
    WINS_uid_of_window(pd->win, &ident);
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, '1', "1 Hide window",
                          DIALOG_DEFAULT_button_hide_window_close, ident, sizeof ident, NULL);
    // These locals exist so that the pointer, not the request it points to, becomes the button's
    // data.
    const Request *b = &k_bypass, *c = &k_contam;
    CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_LINE, '2', "2 Set bypass", request_button, &b, sizeof b, NULL);
    CURSDIALOG_add_button(dlg, 1, 3, 0, CURSDIALOG_BUTTON_LINE, '3', "3 Set contamination", request_button, &c,
                          sizeof c, NULL);
}

BOOL AVGSTATUS_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    Prv *pd = (Prv *)prv;
    // Without the focus no key is taken. With it, the window's standard keys come before the menu
    // key.
    if (!pd->win->focused)
        return FALSE;
    if (WINS_default_keyhandler(pd->win, kp->key))
        return TRUE;
    if (kp->key == 'M' || kp->key == 'm') {
        open_menu(pd, cps->uid);
        return TRUE;
    }
    return FALSE;
}

// Removes the menu entry before the window it refers to, and clears the flag last so that a new
// instance can be created.
void AVGSTATUS_cleanup(void *prv)
{
    Prv *pd = (Prv *)prv;
    SFMT_destroy_buffer(&pd->sbfr);
    if (pd->mme)
        MAINMENU_deleteentry(pd->mme);
    if (pd->win)
        WINS_delete(pd->win);
    g_logstatus_active = false;
}

} // namespace

const DISPLAY_DECL DDCL_AVGSTATUS = {sizeof(AVGSTATUS_prv_data), NULL, AVGSTATUS_cleanup, AVGSTATUS_update,
                                     AVGSTATUS_msg_proc, AVGSTATUS_keypress, AVGSTATUS_match};
