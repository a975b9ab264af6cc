/*
 * Runs the console's displays from a table that ties match types to callbacks, and supplies the
 * parts instrument displays have in common. Live displays sit in one list; DISPLAY_handle_message
 * adds and removes entries as messages arrive, while updates and keys walk the same list in order.
 * The second half builds an instrument's window, status and menu entries and sends its commands
 * once the operator password is accepted. Whatever has to wait for a dialog or password carries a
 * display's uid instead of a pointer and looks the display up again afterwards. DISPLAY_set_table
 * has to come before DISPLAY_init.
 */
#include "display.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cursdialog.h"
#include "diag.h"
#include "displays/general_util.h"
#include "frame.h"
#include "generated/msg_list.h"
#include "net_ds/log.h"
#include "netpack.h"
#include "passwd.h"
#include "util.h"

namespace {

const DISPLAY_DEFN *g_table = NULL;
int g_n_table = 0;
LL_TYPE g_displays;
// Starts at 1, so the uid 0 that common() fills in by default belongs to no display.
DWORD g_display_uid_next = 1;

// Counts as empty until a table is set, so the loops over it simply do nothing.
int table_size()
{
    return g_table ? g_n_table : 0;
}

DISPLAY_type *entry(LL_NODE *n)
{
    return (DISPLAY_type *)n->data;
}

// The time is taken once per call, so displays served in one pass see the same curtime; the loops
// only change uid from one display to the next.
DISPLAY_common_params common(DWORD uid = 0)
{
    DISPLAY_common_params cps;
    cps.link = &g_lnk.msg_lnk;
    cps.curtime = UTIL_ftime();
    cps.uid = uid;
    return cps;
}

// NULL alone does not mean failure, since a kind with sz_private 0 has no private data; failed
// tells the two apart. The memory comes zeroed, which cb_init may build on.
void *alloc_private(const DISPLAY_DECL *dcl, bool *failed)
{
    *failed = false;
    if (dcl->sz_private == 0)
        return NULL;
    void *p = calloc(dcl->sz_private, 1);
    if (!p) {
        fprintf(stderr, "(new.prv_data = calloc( g_display_decls[i].dcl->sz_private, 1)) == NULL: %s\n",
                strerror(errno));
        *failed = true;
    }
    return p;
}

DISPLAY_type make_entry(const DISPLAY_DECL *dcl, void *prv, BOOL wasmatched, const char *name, DWORD uid)
{
    DISPLAY_type d;
    memset(&d, 0, sizeof d);
    d.cb_update = dcl->cb_update;
    d.cb_msg_proc = dcl->cb_msg_proc;
    d.cb_keypress = dcl->cb_keypress;
    d.cb_cleanup = dcl->cb_cleanup;
    d.cb_match = dcl->cb_match;
    d.prv_data = prv;
    d.wasmatched = wasmatched;
    UTIL_strncpynt(d.match_name, name ? name : "", sizeof d.match_name);
    d.uid = uid;
    return d;
}

// Creates one persistent or instrument display; the entry goes on the list
// first so that init gets the framework's own record of it.
void create(const DISPLAY_DECL *dcl, const DISPLAY_match_params *mps, BOOL wasmatched, const char *name)
{
    bool failed;
    void *prv = alloc_private(dcl, &failed);
    if (failed)
        return;
    DWORD uid = g_display_uid_next++;
    DISPLAY_type d = make_entry(dcl, prv, wasmatched, name, uid);
    LL_NODE *n = LL_insert_tail(&g_displays, &d, sizeof d);
    if (!n) {
        free(prv);
        return;
    }
    if (dcl->cb_init) {
        DISPLAY_common_params cps = common(uid);
        // A cb_init that returns FALSE must have released what it made itself: cb_cleanup is not
        // called here, only the entry and the private block go.
        if (!dcl->cb_init(prv, &cps, (DISPLAY_match_params *)mps, entry(n))) {
            LL_delete_specfic(&g_displays, n);
            free(prv);
        }
    }
}

// cb_cleanup runs while the private data and the list entry still exist. The node is gone
// afterwards, so a caller walking the list must have read next before.
void destroy(LL_NODE *n)
{
    DISPLAY_type *d = entry(n);
    if (d->cb_cleanup)
        d->cb_cleanup(d->prv_data);
    free(d->prv_data);
    LL_delete_specfic(&g_displays, n);
}

// Touches only displays made for a registered instrument. Persistent ones and those made by
// cb_match have wasmatched FALSE and stay.
void handle_disconnect(const char *name)
{
    for (LL_NODE *n = g_displays.head; n;) {
        LL_NODE *next = n->next;
        if (entry(n)->wasmatched && strcmp(entry(n)->match_name, name) == 0)
            destroy(n);
        n = next;
    }
}

void instrument_register(const char *src_name, const NET_SERVER_InstrumentInfo *ii)
{
    // An instrument that announces itself again keeps its display and gets no second one.
    if (DISPLAY_by_name(src_name))
        return;
    // One byte longer than the message fields, so that a field filled to its last byte still gets
    // a terminator.
    char type[sizeof ii->type + 1], dname[sizeof ii->display_name + 1];
    UTIL_strncpynt(type, ii->type, sizeof type);
    UTIL_strncpynt(dname, ii->display_name, sizeof dname);
    DISPLAY_match_params mps = {src_name, type, dname, ii->id_ch};
    // No stop at the first hit: a type listed in several rows gets a display from each of them.
    for (int i = 0; i < table_size(); i++)
        if (strcmp(g_table[i].match_type, type) == 0)
            create(g_table[i].dcl, &mps, TRUE, src_name);
}

// Asks the kinds that have a cb_match whether this message calls for a new display. Live displays
// are not consulted, so a kind that wants only one at a time has to return NULL itself.
void create_new_match(DISPLAY_common_params *cps, DISPLAY_msg_params *mp)
{
    for (int i = 0; i < table_size(); i++) {
        const DISPLAY_DECL *dcl = g_table[i].dcl;
        if (!dcl->cb_match)
            continue;
        // A null prv marks the question as one about a new display. The answer becomes its private
        // data and is later released with free(), so it must come from malloc or calloc; cb_init
        // is not called for it.
        void *prv = dcl->cb_match(NULL, cps, mp, NULL);
        if (!prv)
            continue;
        DISPLAY_type d = make_entry(dcl, prv, FALSE, "", g_display_uid_next++);
        if (!LL_insert_tail(&g_displays, &d, sizeof d)) {
            if (dcl->cb_cleanup)
                dcl->cb_cleanup(prv);
            free(prv);
        }
    }
}

bool is_type(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm && pm->msg && pm->msg->msg == t;
}

} // namespace

// Keeps the pointer, not a copy, so the table must outlive its use here.
void DISPLAY_set_table(const DISPLAY_DEFN *decls, int n)
{
    g_table = decls;
    g_n_table = n;
}

BOOL DISPLAY_init(void)
{
    LL_init(&g_displays);
    g_display_uid_next = 1;
    // The 11 characters of "PERSISTENT_" are compared, so whatever follows them is free. These
    // displays carry the match type as their name, but DISPLAY_by_name does not find them because
    // wasmatched is FALSE.
    for (int i = 0; i < table_size(); i++)
        if (strncmp(g_table[i].match_type, "PERSISTENT_", 11) == 0)
            create(g_table[i].dcl, NULL, FALSE, g_table[i].match_type);
    return TRUE;
}

// The order matters: a terminated source loses its displays first, then new ones are made, then
// the message is delivered. A display therefore also receives the very message that created it.
// The result is FALSE in every case, so the message is never claimed.
BOOL DISPLAY_handle_message(VAKMSG_proc_msg *pm)
{
    if (!pm)
        return FALSE;
    const char *src = pm->src_name ? pm->src_name : "";
    if (is_type(pm, MSG_NOTIFY_CLIENT_TERMINATE) && *src)
        handle_disconnect(src);
    if (is_type(pm, MSG_SERVER_INSTRUMENTINFO) && pm->pds && *src)
        instrument_register(src, (const NET_SERVER_InstrumentInfo *)pm->pds);
    DISPLAY_common_params cps = common();
    DISPLAY_msg_params mp = {pm};
    create_new_match(&cps, &mp);
    // next is read after the callback, so a cb_msg_proc must not remove its own display.
    for (LL_NODE *n = g_displays.head; n; n = n->next) {
        DISPLAY_type *d = entry(n);
        if (!d->cb_msg_proc)
            continue;
        cps.uid = d->uid;
        d->cb_msg_proc(d->prv_data, &cps, &mp, d);
    }
    // Displays with a cb_match are asked again after they have handled the message; NULL ends
    // them. next is saved first because destroy frees the node.
    for (LL_NODE *n = g_displays.head; n;) {
        LL_NODE *next = n->next;
        DISPLAY_type *d = entry(n);
        if (d->cb_match) {
            cps.uid = d->uid;
            if (!d->cb_match(d->prv_data, &cps, &mp, d))
                destroy(n);
        }
        n = next;
    }
    return FALSE;
}

void DISPLAY_update(void)
{
    DISPLAY_common_params cps = common();
    for (LL_NODE *n = g_displays.head; n; n = n->next) {
        DISPLAY_type *d = entry(n);
        if (!d->cb_update)
            continue;
        cps.uid = d->uid;
        d->cb_update(d->prv_data, &cps, d);
    }
}

// The first display to return TRUE takes the key and later ones do not see it, so older displays
// come first.
BOOL DISPLAY_distribute_keypress(int key)
{
    DISPLAY_common_params cps = common();
    DISPLAY_keypress kp = {key};
    for (LL_NODE *n = g_displays.head; n; n = n->next) {
        DISPLAY_type *d = entry(n);
        if (!d->cb_keypress)
            continue;
        cps.uid = d->uid;
        if (d->cb_keypress(d->prv_data, &cps, &kp, d))
            return TRUE;
    }
    return FALSE;
}

void DISPLAY_cleanup(void)
{
    while (g_displays.head)
        destroy(g_displays.head);
    LL_init(&g_displays);
}

// NULL means either that no such display is left or that it has no private data.
void *DISPLAY_privatedata_by_uid(DWORD uid)
{
    for (LL_NODE *n = g_displays.head; n; n = n->next)
        if (entry(n)->uid == uid)
            return entry(n)->prv_data;
    return NULL;
}

// Finds instrument displays only; with several for one source, the one created first.
DISPLAY_type *DISPLAY_by_name(const char *name)
{
    if (!name)
        return NULL;
    for (LL_NODE *n = g_displays.head; n; n = n->next)
        if (entry(n)->wasmatched && strcmp(entry(n)->match_name, name) == 0)
            return entry(n);
    return NULL;
}

int DISPLAY_count(void)
{
    return g_displays.count;
}

const DISPLAY_type *DISPLAY_at(int i)
{
    LL_NODE *n = g_displays.head;
    while (n && i-- > 0)
        n = n->next;
    return n ? entry(n) : NULL;
}

// ---------------------------------------------------- instrument displays

BOOL DISPLAY_inst_init(DISPLAY_inst_head *h, const DISPLAY_match_params *mps, int cols, int rows)
{
    // Cleared before anything can fail, so that DISPLAY_inst_cleanup can tell what was really
    // made.
    h->win = NULL;
    h->mme = NULL;
    h->se = NULL;
    // Assumed on until the first MSG_LOG_INFO from the instrument says otherwise.
    h->is_logging = TRUE;
    UTIL_strncpynt(h->name, mps && mps->src_name ? mps->src_name : "", sizeof h->name);
    UTIL_strncpynt(h->display_name, mps && mps->display_name ? mps->display_name : "", sizeof h->display_name);
    h->id_ch = mps ? mps->id_ch : 0;
    SFMT_init_buffer(&h->sbfr);
    char ident[64];
    snprintf(ident, sizeof ident, "%s:%s", mps && mps->type ? mps->type : "", h->name);
    h->win = WINS_create(ident, cols, rows);
    bool ok = h->win != NULL;
    if (ok && h->id_ch != 0) {
        h->se = STATUS_addentry(h->id_ch, TRUE);
        ok = h->se != NULL;
    }
    if (ok) {
        h->mme = MAINMENU_addentry(h->id_ch, h->display_name, MAINMENU_default_focus_window, h->win);
        ok = h->mme != NULL;
    }
    if (!ok)
        DISPLAY_inst_cleanup(h);
    return ok;
}

void DISPLAY_inst_cleanup(DISPLAY_inst_head *h)
{
    SFMT_destroy_buffer(&h->sbfr);
    // The menu entry was given the window as its parameter, so it goes before the window does.
    if (h->mme)
        MAINMENU_deleteentry(h->mme);
    if (h->se)
        STATUS_deleteentry(h->se);
    if (h->win)
        WINS_delete(h->win);
    h->mme = NULL;
    h->se = NULL;
    h->win = NULL;
}

namespace {

// Reads h->win unchecked; callers test it first. An open dialog takes the focused look away from
// the window.
int border_attr(const DISPLAY_inst_head *h)
{
    return h->win->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : FRAME_attr_normal();
}

} // namespace

void DISPLAY_inst_frame(DISPLAY_inst_head *h)
{
    if (!h->win)
        return;
    int normal = FRAME_attr_normal();
    int border = border_attr(h);
    wattrset(h->win->win, normal);
    WINS_blank_window(h->win);
    WINS_window_border(h->win, border);
    wattrset(h->win->win, border);
    GENERAL_center_text(h->win->win, 0, h->display_name);
    wattrset(h->win->win, normal);
}

void DISPLAY_inst_rule(DISPLAY_inst_head *h, int row)
{
    if (!h->win || !h->win->win)
        return;
    WINDOW *w = h->win->win;
    int cols = getmaxx(w);
    wattrset(w, border_attr(h));
    mvwaddch(w, row, 0, ACS_LTEE);
    mvwhline(w, row, 1, ACS_HLINE, cols - 2);
    mvwaddch(w, row, cols - 1, ACS_RTEE);
    wattrset(w, FRAME_attr_normal());
}

void DISPLAY_inst_blink(DISPLAY_inst_head *h, const char *text, int row, int col)
{
    if (!h->win)
        return;
    // Ticks 0 and 1 of four are bold, 2 and 3 are not. At 0.2 s a tick that makes about 0.4 s of
    // each.
    int attr = (int)COLOR_PAIR(CP_RED_BLUE) | ((g_tick & 3) < 2 ? A_BOLD : 0);
    wattrset(h->win->win, attr);
    // Warnings carry texts from the instrument.
    if (col < 0)
        GENERAL_center_text(h->win->win, row, text);
    else
        GENERAL_put_text(h->win->win, row, col, text);
    wattrset(h->win->win, FRAME_attr_normal());
}

void DISPLAY_inst_nocomms(DISPLAY_inst_head *h, int row)
{
    DISPLAY_inst_blink(h, "NO COMMS", row);
}

// TRUE for whatever comes from the own source, log information included, so the caller can go on
// and evaluate the message itself.
BOOL DISPLAY_inst_own_message(DISPLAY_inst_head *h, const DISPLAY_msg_params *mp)
{
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (!pm || !pm->src_name || strcmp(pm->src_name, h->name) != 0)
        return FALSE;
    if (is_type(pm, MSG_LOG_INFO) && pm->pds && h->se) {
        h->is_logging = ((const NET_LOG_Info *)pm->pds)->enabled ? TRUE : FALSE;
        STATUS_setlogging(h->se, h->is_logging);
    }
    return TRUE;
}

BOOL DISPLAY_inst_keypress_at(DISPLAY_site at, DISPLAY_inst_head *h, DWORD uid, int key,
                              const DISPLAY_command *cmds, int n_cmds, DISPLAY_menu_extra extra)
{
    if (!h->win || !h->win->focused)
        return FALSE;
    // The window's own keys come first; "M" opens the menu only if the window handler did not take
    // it.
    if (WINS_default_keyhandler(h->win, key))
        return TRUE;
    if (key == 'M' || key == 'm') {
        DISPLAY_inst_open_menu_at(at, h, uid, cmds, n_cmds, extra);
        return TRUE;
    }
    return FALSE;
}

namespace {

// What has to survive until the password is answered, in one block with the caller's data at its
// end.
struct Gate {
    DWORD uid;
    DISPLAY_gated_cb then;
    size_t sz;
    BYTE data[];
};

// Called with the password's outcome. The display is looked up by uid only now, as it may have
// gone while the operator was typing. The block is freed whether or not the action ran, so it
// serves for one call only.
void gate_done(BOOL ok, void *param)
{
    Gate *g = (Gate *)param;
    DISPLAY_inst_head *h = ok ? (DISPLAY_inst_head *)DISPLAY_privatedata_by_uid(g->uid) : NULL;
    if (h && h->name[0])
        g->then(h, g->uid, g->data);
    free(g);
}

// The payload is built here, after the password, and so reflects the private data at the time of
// sending, not when the menu was opened.
void send_command(void *prv, DWORD, const void *data)
{
    // data holds a pointer to the command, not the command itself, because command_button passes
    // the address of its cmd member.
    const DISPLAY_command *cmd = *(const DISPLAY_command *const *)data;
    // Large enough for any payload of the catalogue.
    static BYTE buf[0x10000];
    size_t sz = cmd->payload ? cmd->payload(prv, buf, sizeof buf) : 0;
    DISPLAY_inst_send((DISPLAY_inst_head *)prv, cmd->type, buf, sz);
}

struct CommandRef {
    DWORD uid;
    const DISPLAY_command *cmd;
    DISPLAY_site at;
};

void command_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const CommandRef *ref = (const CommandRef *)w_data;
    // The gate copies the pointer right away, so nothing in w_data is needed once the menu has
    // closed.
    DISPLAY_inst_gate_at(ref->at, ref->uid, send_command, &ref->cmd, sizeof ref->cmd);
}

struct GatedRef {
    DWORD uid;
    DISPLAY_gated_cb then;
    DISPLAY_site at;
};

void gated_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const GatedRef *ref = (const GatedRef *)w_data;
    DISPLAY_inst_gate_at(ref->at, ref->uid, ref->then, NULL, 0);
}

} // namespace

void DISPLAY_inst_command_button_at(DISPLAY_site at, CURSDIALOG_type *dlg, DWORD uid, int row,
                                    const DISPLAY_command *cmd)
{
    char label[80];
    snprintf(label, sizeof label, "%d %s", row, cmd->label);
    CommandRef ref = {uid, cmd, at};
    // '0' + row yields one digit only for rows 1 to 9: row 3 gets the hot key '3' and a label
    // starting with "3 ".
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, '0' + row, label, command_button, &ref, sizeof ref,
                          NULL);
}

void DISPLAY_inst_open_menu_at(DISPLAY_site at, DISPLAY_inst_head *h, DWORD uid, const DISPLAY_command *cmds,
                               int n_cmds, DISPLAY_menu_extra extra)
{
    if (!h->win)
        return;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), h->display_name, 0, &uid,
                                             sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    WINS_UID ident;
    // The whole array is handed to the button, so it is cleared before the window's identity is
    // filled in.
    memset(ident, 0, sizeof ident);
    WINS_uid_of_window(h->win, &ident);
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, '1', "1 Hide window", DIALOG_DEFAULT_button_hide_window_close, ident,
                          sizeof ident, NULL);
    // Eight commands at most: the last one lands on row 9, the last with a one-digit hot key.
    for (int i = 0; i < n_cmds && i < 8; i++)
        DISPLAY_inst_command_button_at(at, dlg, uid, 2 + i, &cmds[i]);
    // The first free row: 5 after three commands on rows 2 to 4, and 10 after eight.
    if (extra)
        extra(dlg, h, uid, 2 + (n_cmds < 8 ? n_cmds : 8));
}

// Returns without waiting for the outcome to be acted on here; gate_done carries on from the
// block, whose ownership passes with PASSWD_checkpass. If the allocation fails, then is not run.
void DISPLAY_inst_gate_at(DISPLAY_site at, DWORD uid, DISPLAY_gated_cb then, const void *data, size_t sz_data)
{
    Gate *g = (Gate *)malloc(sizeof(Gate) + sz_data);
    if (!g) {
        DIAG_assert(at.file, at.line, "(pd = malloc(sizeof(DWORD))) != NULL", errno);
        return;
    }
    g->uid = uid;
    g->then = then;
    // Without data the pointer may be null, as gated_button passes it, so the copy is skipped.
    g->sz = sz_data;
    if (sz_data)
        memcpy(g->data, data, sz_data);
    PASSWD_checkpass(gate_done, g);
}

void DISPLAY_inst_add_gated_button_at(DISPLAY_site at, CURSDIALOG_type *dlg, int row, int hot_key,
                                      const char *label, DWORD uid, DISPLAY_gated_cb then)
{
    GatedRef ref = {uid, then, at};
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, hot_key, label, gated_button, &ref, sizeof ref,
                          NULL);
}

DISPLAY_inst_head *DISPLAY_inst_by_uid(DWORD uid)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)DISPLAY_privatedata_by_uid(uid);
    // An empty name means there is no source a command could be addressed to.
    return h && h->name[0] ? h : NULL;
}

void DISPLAY_inst_send(const DISPLAY_inst_head *h, NETMSG_type type, const void *payload, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    // With sz 0 neither payload nor data description is passed on, whatever the caller gave; a
    // type not found in the catalogue goes out without a description.
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, 0, h->name, sz ? payload : NULL, sz, sz && e ? e->ds_tie : NULL);
}

// The first slot of the message's type wins, so listing a type twice has no further effect.
BOOL DISPLAY_inst_copy_payload(void *prv, const VAKMSG_proc_msg *pm, const DISPLAY_payload_slot *slots, size_t n)
{
    if (!pm || !pm->msg || !pm->pds)
        return FALSE;
    for (size_t i = 0; i < n; i++)
        if (slots[i].type == pm->msg->msg) {
            // Copies the slot's size, not one taken from the message, so the member must have the
            // very type the message carries.
            memcpy((char *)prv + slots[i].off, pm->pds, slots[i].sz);
            return TRUE;
        }
    return FALSE;
}

void DISPLAY_utc_time(FTIME t, char *out, size_t sz)
{
    // Infinities and NaN are caught before the conversion to time_t, which is undefined for them.
    // The eight blanks are as wide as a time, so they overwrite an old one completely.
    if (t == -1 || IS_MVC(t) || !std::isfinite(t)) {
        snprintf(out, sz, "        ");
        return;
    }
    // The fraction is dropped, not rounded: 3661.9 gives "01:01:01".
    time_t s = (time_t)t;
    struct tm tm;
    gmtime_r(&s, &tm);
    snprintf(out, sz, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}
