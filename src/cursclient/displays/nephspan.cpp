// The span check from the console, the same on every nephelometer make:
// begin and abort behind the password, the selection of nephelometers, the
// span-check window, the status line, the menu and the keys.
#include "nephspan.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diag.h"
#include "frame.h"
#include "general_util.h"
#include "generated/msg_list.h"
#include "net_ds/log.h"
#include "util.h"

// Starts, aborts and shows span checks for nephelometer displays, and builds the rows of the
// combined results window. NEPH_common_init enters a display's uid in g_running_nephs;
// NEPH_common_keypress_at turns keys into the menu, whose password-gated entries open the begin
// dialog or queue messages. What the instruments send back goes through NEPH_common_msg into
// NEPH_common, and the status line and span-check window are drawn from there. Dialogs hold uids
// and look the display up again when a button is pressed, because it may have closed meanwhile.
// The SCRESULTS functions work on a separate list that the caller passes in.
LL_TYPE g_running_nephs = {NULL, NULL, 0};
// Starting values in seconds, offered by the begin dialog. Its Begin button broadcasts the edited
// durations but does not write them here.
NET_COMMON_Neph_SpancheckDuration g_spancheck_duration = {180, 600, 600, 300};

namespace {

// Indexed by the phase number, 0 to 5. kShortNames must keep the same order and length, since
// NEPH_phase_name uses one index for both.
const char *const kPhaseNames[] = {"NONE",       "FLUSH AIR (INIT)",   "FLUSH CO2",
                                   "SAMPLE CO2", "FLUSH AIR (SAMPLE)", "SAMPLE AIR"};
const char *const kShortNames[] = {"NONE", "F. AIR (INIT)", "F. CO2", "S. CO2", "F. AIR (SMPL)", "S. AIR"};

// Stands above the rows of NEPH_result_rows and NEPH_cal_row. Their labels are all nine characters
// wide, which keeps the six columns in line; a longer label would shift its row.
const char *const kHeading = "            TS_blue   TS_green     TS_red    BS_blue   BS_green     BS_red";

// Gives NULL both for a uid with no display and for a display whose name is still empty, so
// callers need one test before they use the name or address a message to it.
NEPH_common *live(DWORD uid)
{
    NEPH_common *c = (NEPH_common *)DISPLAY_privatedata_by_uid(uid);
    return c && c->h.name[0] ? c : NULL;
}

bool is_type(const VAKMSG_proc_msg *pm, NETMSG_type t)
{
    return pm && pm->msg && pm->msg->msg == t;
}

std::string hms(FTIME t)
{
    char s[16];
    DISPLAY_utc_time(t, s, sizeof s);
    return s;
}

bool all_missing(const double v[3])
{
    return IS_MVC(v[0]) && IS_MVC(v[1]) && IS_MVC(v[2]);
}

// A size of 0 means a message without payload: the data pointer and the structure description are
// then both passed as NULL, whatever pds holds. A type that is not found also goes out with a NULL
// description.
void queue(NETMSG_type type, DWORD flags, const char *dest, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, flags, dest, sz ? pds : NULL, sz, sz && e ? e->ds_tie : NULL);
}

// ---- Begin dialog and selection.

typedef struct {
    CURSDIALOG_widget *wd_air_flush_time;
    CURSDIALOG_widget *wd_air_measure_time;
    CURSDIALOG_widget *wd_co2_flush_time;
    CURSDIALOG_widget *wd_co2_measure_time;
    // NULL while no selection dialog is open; this is what keeps a second one from being opened.
    CURSDIALOG_type *dlg_neph_select;
    // Uids (DWORD) ticked in the selection dialog. Empty means that nothing was picked, and the
    // check is then broadcast.
    LL_TYPE nephs_for;
    // The display whose menu opened the dialog, kept as a uid because that display can close while
    // the dialog is up.
    DWORD uid;
} NEPH_spancheck_begin_dlg_param;

// Data of one tick button: the begin dialog's state, which holds the list to change, and the uid
// this button stands for.
typedef struct {
    NEPH_spancheck_begin_dlg_param *bp;
    DWORD uid;
} NEPH_select_button;

// TRUE on a match, the sense LL_selective_delete needs. The walk in selected() needs the opposite
// and uses the inverse below.
BOOL NEPH_sc_find_neph_trv(void *data, void *param)
{
    return *(const DWORD *)data == *(const DWORD *)param;
}

// The list's walk goes on while this holds.
BOOL NEPH_sc_find_neph_inv_trv(void *data, void *param)
{
    return !NEPH_sc_find_neph_trv(data, param);
}

// The walk stops at the first node whose uid matches and returns that node; reaching the end gives
// NULL, so an empty list reads as not selected.
bool selected(LL_TYPE *l, DWORD uid)
{
    return LL_transverse_until_forwards(l, NEPH_sc_find_neph_inv_trv, &uid) != NULL;
}

std::string select_label(bool sel, const char *display_name)
{
    char label[64];
    snprintf(label, sizeof label, "%s %s", sel ? "[*]" : "[ ]", display_name);
    return label;
}

// Flips one uid in or out of the list and rewrites the button's own label to match. A display that
// has closed since the dialog was built is left as it was.
void NEPH_sc_button_toggleneph(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *w_data,
                               CURSDIALOG_button_action *)
{
    const NEPH_select_button *sb = (const NEPH_select_button *)w_data;
    NEPH_common *c = live(sb->uid);
    if (!c)
        return;
    DWORD uid = sb->uid;
    // Worked out before the list is changed, because the label below must show the new state, not
    // the old one.
    bool now_selected = !selected(&sb->bp->nephs_for, uid);
    if (now_selected)
        LL_insert_tail(&sb->bp->nephs_for, &uid, sizeof uid);
    else
        LL_selective_delete(&sb->bp->nephs_for, NEPH_sc_find_neph_trv, &uid);
    CURSDIALOG_setlabel(w, select_label(now_selected, c->h.display_name).c_str());
}

// Clears the pointer so that the button can open the dialog again and NEPH_sc_begin_close does not
// close one that is already gone.
void NEPH_sc_begin_setnephs_close(CURSDIALOG_type *, void *dlg_data)
{
    ((NEPH_spancheck_begin_dlg_param *)dlg_data)->dlg_neph_select = NULL;
}

void NEPH_sc_button_setnephs(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                             CURSDIALOG_button_action *)
{
    NEPH_spancheck_begin_dlg_param *bp = (NEPH_spancheck_begin_dlg_param *)dlg_data;
    // One selection dialog at a time, and none when fewer than two displays are open, since there
    // is then nothing to choose between.
    if (bp->dlg_neph_select || g_running_nephs.count < 2)
        return;
    // Shares bp with the begin dialog and passes no cleanup callback: bp belongs to the begin
    // dialog, and freeing it here as well would free it twice.
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Select nephelometers", 0,
                                             bp, 0, NEPH_sc_begin_setnephs_close, NULL);
    if (!dlg)
        return;
    bp->dlg_neph_select = dlg;
    // Read once before the loop, because the first insertion makes the count nonzero. With uids 3
    // and 7 open and an empty list, both are added and both show [*]; testing the count inside the
    // loop would add only 3.
    bool first = bp->nephs_for.count == 0;
    int cy = 1;
    for (LL_NODE *n = g_running_nephs.head; n; n = n->next) {
        DWORD uid = *(const DWORD *)n->data;
        NEPH_common *c = live(uid);
        if (!c)
            continue;
        if (first)
            LL_insert_tail(&bp->nephs_for, &uid, sizeof uid);
        // The row counter moves on only for displays that are live, so a skipped one leaves no
        // gap.
        NEPH_select_button sb = {bp, uid};
        CURSDIALOG_add_button(dlg, 1, cy++, 0, CURSDIALOG_BUTTON_LINE, 0,
                              select_label(selected(&bp->nephs_for, uid), c->h.display_name).c_str(),
                              NEPH_sc_button_toggleneph, &sb, sizeof sb, NULL);
    }
    CURSDIALOG_widget *close = CURSDIALOG_add_button(dlg, 0, cy, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Close",
                                                     CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (close)
        CURSDIALOG_force_widget_focus(dlg, close);
}

// Reads at most 63 characters. Text that does not start with a number gives 0, as atof does.
double entry_value(CURSDIALOG_widget *w)
{
    char text[64];
    CURSDIALOG_getvalue(w, text, sizeof text);
    return atof(text);
}

// Reads the four entries, turns them into end times and queues the order to begin, then the
// durations. Both messages are built from the same d, so they agree with each other.
void NEPH_sc_button_begin_startnow_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                         CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    NEPH_spancheck_begin_dlg_param *bp = (NEPH_spancheck_begin_dlg_param *)dlg_data;
    NET_COMMON_Neph_SpancheckDuration d;
    d.air_flush = entry_value(bp->wd_air_flush_time);
    d.air_sample = entry_value(bp->wd_air_measure_time);
    d.co2_flush = entry_value(bp->wd_co2_flush_time);
    d.co2_sample = entry_value(bp->wd_co2_measure_time);
    FTIME now = UTIL_ftime();
    // Computed once, before any message is queued, so that every selected nephelometer gets the
    // same end times, however many there are.
    NET_COMMON_Neph_SpancheckIssue iss = NEPH_end_times(d, now);
    NEPH_common *from = live(bp->uid);
    // Written in the order the phases run: air flush, CO2 flush, CO2 sample, air sample. The
    // dialog's rows are in a different order.
    if (from && from->make->kind == NEPH_KIND_M903)
        fprintf(stderr, "%.1f %f %f %f %f\n", now, d.air_flush, d.co2_flush, d.co2_sample, d.air_sample);
    // An empty list is sent as one broadcast with no destination. Otherwise each uid is looked up
    // again and gets its own message, and displays closed in the meantime are skipped.
    if (bp->nephs_for.count == 0) {
        queue(MSG_COMMON_NEPH_SPANCHECK_ISSUE, MSGFLAG_BROADCAST, NULL, &iss, sizeof iss);
    } else {
        for (LL_NODE *n = bp->nephs_for.head; n; n = n->next) {
            NEPH_common *c = live(*(const DWORD *)n->data);
            if (c)
                queue(MSG_COMMON_NEPH_SPANCHECK_ISSUE, 0, c->h.name, &iss, sizeof iss);
        }
    }
    // Broadcast whichever branch ran, even if only some nephelometers were chosen: the durations
    // are shared settings, not an order to one instrument.
    queue(MSG_COMMON_NEPH_SPANCHECK_DURATION, MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST, NULL, &d, sizeof d);
    if (from && from->scwin)
        WINS_focus_window(from->scwin);
}

// The selection dialog works directly on this dialog's data, so it has to go when this one closes;
// left open, its buttons would change a list that has been freed.
void NEPH_sc_begin_close(CURSDIALOG_type *, void *dlg_data)
{
    NEPH_spancheck_begin_dlg_param *bp = (NEPH_spancheck_begin_dlg_param *)dlg_data;
    if (bp->dlg_neph_select)
        CURSDIALOG_close(bp->dlg_neph_select);
}

// The list lives inside the structure, so its nodes must be released before the structure itself.
void NEPH_sc_begin_cleanup(void *data)
{
    NEPH_spancheck_begin_dlg_param *bp = (NEPH_spancheck_begin_dlg_param *)data;
    LL_clear(&bp->nephs_for);
    free(bp);
}

// Makes one row for a whole number of seconds with limits of 1 and 9999. The width is the label
// plus 10: "Air flush time (sec):" has 21 characters and gives 31.
CURSDIALOG_widget *duration_entry(CURSDIALOG_type *dlg, int row, const char *label, double v)
{
    CURSDIALOG_DEFAULT_entry_numeric_param np;
    memset(&np, 0, sizeof np);
    np.min = 1;
    np.max = 9999;
    // The doubled percent sign leaves "%.0f" in np.fmt, the same format that writes the starting
    // text below.
    snprintf(np.fmt, sizeof np.fmt, "%%.0f");
    char text[32];
    snprintf(text, sizeof text, "%.0f", v);
    return CURSDIALOG_add_entry(dlg, 1, row, (int)strlen(label) + 10, CURSDIALOG_BUTTON_LINE, 0, label, text, 8,
                                CURSDIALOG_DEFAULT_entry_numeric, &np, sizeof np, NULL);
}

// Runs once the password step is passed. A bypassed or contaminated station gets an error dialog
// instead of the form, so no check can be begun from here in that state.
void NEPH_sc_button_begin_passwd(void *prv, DWORD uid, const void *)
{
    NEPH_common *c = (NEPH_common *)prv;
    // Combined from two station messages by NEPH_common_msg, and tested when the form opens, not
    // again when Begin is pressed.
    if (c->is_bypassed) {
        CURSDIALOG_type *dlg =
            CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Spancheck Error", 0, NULL, 0, NULL, NULL);
        if (!dlg)
            return;
        CURSDIALOG_add_label(dlg, 1, 1, 0, 0, "Can't initiate a spancheck while bypassed/contaminated.");
        CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Cancel",
                                                          CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
        if (cancel)
            CURSDIALOG_force_widget_focus(dlg, cancel);
        return;
    }
    NEPH_spancheck_begin_dlg_param *bp;
    // The zeroed memory matters: dlg_neph_select must start as NULL, or the selection button would
    // take a dialog to be open already.
    if ((bp = (NEPH_spancheck_begin_dlg_param *)calloc(1, sizeof(NEPH_spancheck_begin_dlg_param))) == NULL) {
        DIAG_assert(c->make->source_file, __LINE__, "(bp = malloc(sizeof(NEPH_spancheck_begin_dlg_param))) != NULL",
                    errno);
        return;
    }
    LL_init(&bp->nephs_for);
    bp->uid = uid;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Configure spancheck", 0, bp,
                                             0, NEPH_sc_begin_close, NEPH_sc_begin_cleanup);
    // Without a dialog there is nothing to call NEPH_sc_begin_cleanup, so bp is freed here. Its
    // list is still empty and needs no clearing.
    if (!dlg) {
        free(bp);
        return;
    }
    const NET_COMMON_Neph_SpancheckDuration &d = g_spancheck_duration;
    bp->wd_air_flush_time = duration_entry(dlg, 1, "Air flush time (sec):", d.air_flush);
    bp->wd_air_measure_time = duration_entry(dlg, 2, "Air measure time (sec):", d.air_sample);
    bp->wd_co2_flush_time = duration_entry(dlg, 3, "CO2 flush time (sec):", d.co2_flush);
    bp->wd_co2_measure_time = duration_entry(dlg, 4, "CO2 measure time (sec):", d.co2_sample);
    // The selection button takes row 5 only when more than one display is open; Begin and Cancel
    // then move to row 6, otherwise they stand on row 5.
    int row = 5;
    if (g_running_nephs.count > 1)
        CURSDIALOG_add_button(dlg, 1, row++, 0, CURSDIALOG_BUTTON_LINE, 0, "Select nephelometers to spancheck...",
                              NEPH_sc_button_setnephs, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, row, 20, CURSDIALOG_BUTTON_SIDE, 0, "Begin", NEPH_sc_button_begin_startnow_close,
                          NULL, 0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 21, row, 20, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    // Focus starts on Cancel, so beginning a check takes a deliberate move to another button.
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

// Takes no account of the display it was chosen from or of any earlier selection: the abort is
// broadcast, so it is not limited to one nephelometer.
void NEPH_sc_button_abort_passwd(void *, DWORD, const void *)
{
    queue(MSG_COMMON_NEPH_SPANCHECK_ABORT, MSGFLAG_BROADCAST, NULL, NULL, 0);
}

void NEPH_zero_passwd(void *prv, DWORD, const void *)
{
    NEPH_common *c = (NEPH_common *)prv;
    if (c->make->zero_msg)
        DISPLAY_inst_send(&c->h, c->make->zero_msg, NULL, 0);
}

// ---- Menu.

void NEPH_button_show_sc_win_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                   CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    NEPH_common *c = (NEPH_common *)DISPLAY_privatedata_by_uid(*(const DWORD *)dlg_data);
    if (c && c->scwin)
        WINS_focus_window(c->scwin);
}

void button_mode_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    NEPH_common *c = (NEPH_common *)DISPLAY_privatedata_by_uid(*(const DWORD *)dlg_data);
    // Steps 0, 1, 2 and back to 0. It relies on a value that is not negative, which open_menu sees
    // to.
    if (c)
        c->display_mode = (c->display_mode + 1) % 3;
}

void button_counts_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                         CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    NEPH_common *c = (NEPH_common *)DISPLAY_privatedata_by_uid(*(const DWORD *)dlg_data);
    if (c)
        c->display_counts = !c->display_counts;
}

void open_menu(DISPLAY_site at, NEPH_common *c, DWORD uid)
{
    if (!c->h.win)
        return;
    // The stored mode itself is brought into range, not just a copy, because button_mode_close
    // counts on from it: a stored -5 would become (-5 + 1) % 3 = -1 and index before the label
    // table.
    if (c->display_mode < 0)
        c->display_mode = 0;
    if (c->display_mode > 2)
        c->display_mode = 2;
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), c->h.display_name, 0, &uid,
                                             sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    // The menu is fixed at this moment: a phase change while it is open does not alter its
    // entries.
    std::vector<NEPH_menu_item> items = NEPH_menu_items(c->make->kind, c->display_mode, c->display_counts,
                                                        c->sc_phase.phase, c->sc_last_time != -1);
    int row = 1;
    for (const NEPH_menu_item &it : items) {
        const char *label = it.label.c_str();
        switch (it.action) {
        case NEPH_MENU_HIDE: {
            WINS_UID ident;
            // Cleared and filled before the button is added, as the hide callback finds the window
            // by this identifier and not by a pointer.
            memset(ident, 0, sizeof ident);
            WINS_uid_of_window(c->h.win, &ident);
            CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, it.key, label,
                                  DIALOG_DEFAULT_button_hide_window_close, ident, sizeof ident, NULL);
            break;
        }
        case NEPH_MENU_MODE:
            CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, it.key, label, button_mode_close, NULL, 0,
                                  NULL);
            break;
        case NEPH_MENU_COUNTS:
            CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, it.key, label, button_counts_close, NULL, 0,
                                  NULL);
            break;
        case NEPH_MENU_SHOW:
            CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, it.key, label,
                                  NEPH_button_show_sc_win_close, NULL, 0, NULL);
            break;
        case NEPH_MENU_ZERO:
            // This entry and the three below it go through the password step first and run their
            // callback after it; the entries above act at once.
            DISPLAY_inst_add_gated_button_at(at, dlg, row, it.key, label, uid, NEPH_zero_passwd);
            break;
        case NEPH_MENU_PARAMS:
            DISPLAY_inst_add_gated_button_at(at, dlg, row, it.key, label, uid, NEPH_button_config_passwd);
            break;
        case NEPH_MENU_BEGIN:
            DISPLAY_inst_add_gated_button_at(at, dlg, row, it.key, label, uid, NEPH_sc_button_begin_passwd);
            break;
        case NEPH_MENU_ABORT:
            DISPLAY_inst_add_gated_button_at(at, dlg, row, it.key, label, uid, NEPH_sc_button_abort_passwd);
            break;
        }
        // Stands outside the switch so that each item takes one row, in the order NEPH_menu_items
        // returned them.
        row++;
    }
}

bool is_enter(int key)
{
    // Enter can arrive as line feed, as carriage return or as the keypad code, depending on the
    // terminal and its mode.
    return key == 10 || key == 13 || key == KEY_ENTER;
}

} // namespace

// Formats into the display's one shared buffer, which the next call overwrites, so the text is put
// in the window at once.
void NEPH_put(NEPH_common *c, int row, int col, const char *fmt, double v)
{
    SFMT_altprintf(&c->h.sbfr, fmt, v);
    mvwaddstr(c->h.win->win, row, col, SFMT_get_buffer(&c->h.sbfr));
}

void NEPH_put3(NEPH_common *c, int row, const char *label, const char *fmt, const double *v, int n, double scale)
{
    static const int cols[] = {18, 30, 44};
    mvwaddstr(c->h.win->win, row, 1, label);
    // A missing value is passed on unscaled: multiplied, it would no longer be recognised as
    // missing and would print as a number. With scale 10, a value of 2.5 is shown as 25. Values
    // past the third have no column and are dropped.
    for (int i = 0; i < n && i < 3; i++)
        NEPH_put(c, row, cols[i], fmt, IS_MVC(v[i]) ? v[i] : v[i] * scale);
}

void NEPH_colour_heading(NEPH_common *c)
{
    // Columns 18, 30 and 44 must stay the same as those in NEPH_put3, or the colours would stand
    // over the wrong values.
    WINDOW *w = c->h.win->win;
    mvwaddstr(w, 1, 18, "   BLUE");
    mvwaddstr(w, 1, 30, "  GREEN");
    mvwaddstr(w, 1, 44, "    RED");
}

void NEPH_separator(NEPH_common *c)
{
    WINDOW *w = c->h.win->win;
    // The line is drawn like the frame it joins: highlighted when the window has focus, but not
    // while a dialog is open and holds the keys.
    int border = c->h.win->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : FRAME_attr_normal();
    wattrset(w, border);
    mvwaddch(w, 8, 0, ACS_LTEE);
    mvwaddch(w, 8, 54, ACS_RTEE);
    // Fills columns 1 to 53 between the two joints at 0 and 54, which fits a window 55 columns
    // wide.
    mvwhline(w, 8, 1, ACS_HLINE, 53);
    // Puts the normal attribute back, so that text written later does not take on the border's
    // look.
    wattrset(w, FRAME_attr_normal());
}

void NEPH_set_missing(double *v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        v[i] = MVC;
}

const char *NEPH_phase_name(unsigned phase, BOOL short_name)
{
    // One test is enough because phase is unsigned. It keeps a number received from the network
    // inside tables of six names.
    if (phase > 5)
        phase = 5;
    return short_name ? kShortNames[phase] : kPhaseNames[phase];
}

// Each end time is the one before plus that phase's length, so they never go backwards for
// positive durations. Air flush counts twice, before the CO2 and after its sample. With air flush
// 60, CO2 flush 120, CO2 sample 300, air sample 240 and now 1000, the ends are 1060, 1180, 1480,
// 1540 and 1780.
NET_COMMON_Neph_SpancheckIssue NEPH_end_times(const NET_COMMON_Neph_SpancheckDuration &d, FTIME now)
{
    NET_COMMON_Neph_SpancheckIssue iss;
    iss.end_init_air_flush = now + d.air_flush;
    iss.end_init_co2_flush = iss.end_init_air_flush + d.co2_flush;
    iss.end_co2_sample = iss.end_init_co2_flush + d.co2_sample;
    iss.end_sample_air_flush = iss.end_co2_sample + d.air_flush;
    iss.end_air_sample = iss.end_sample_air_flush + d.air_sample;
    return iss;
}

// Depends on its arguments alone, with no display or window, so it can be called without a
// terminal. An item's place in the vector decides its row; its key is independent of that.
std::vector<NEPH_menu_item> NEPH_menu_items(NEPH_kind kind, int display_mode, BOOL counts, unsigned phase,
                                            BOOL have_results)
{
    static const char *const kModes[] = {"2 Displaying instantanous data", "2 Displaying running average",
                                         "2 Displaying last average"};
    // Clamps its own copy before it indexes kModes; the stored mode is corrected separately in
    // open_menu.
    if (display_mode < 0)
        display_mode = 0;
    if (display_mode > 2)
        display_mode = 2;
    bool running = phase != 0;
    std::vector<NEPH_menu_item> m;
    m.push_back({'1', "1 Hide window", NEPH_MENU_HIDE});
    // This label names what the key will switch to, while the mode labels name what is shown now.
    // With counts on, it therefore reads "S Display scattering".
    NEPH_menu_item counts_item = {'S', counts ? "S Display scattering" : "S Display counts", NEPH_MENU_COUNTS};
    switch (kind) {
    case NEPH_KIND_PASSIVE:
        m.push_back({'2', kModes[display_mode], NEPH_MENU_MODE});
        m.push_back(counts_item);
        break;
    case NEPH_KIND_TSI:
        m.push_back({'2', kModes[display_mode], NEPH_MENU_MODE});
        m.push_back({'3', "3 Start zero now", NEPH_MENU_ZERO});
        m.push_back({'4', "4 Change parameters", NEPH_MENU_PARAMS});
        // Begin and Abort share a key and exclude each other, so the menu offers the one that fits
        // the current phase.
        if (running)
            m.push_back({'5', "5 Abort spancheck", NEPH_MENU_ABORT});
        else
            m.push_back({'5', "5 Begin spancheck", NEPH_MENU_BEGIN});
        if (running || have_results)
            m.push_back({'6', "6 Show spancheck window", NEPH_MENU_SHOW});
        m.push_back(counts_item);
        break;
    case NEPH_KIND_AURORA:
        m.push_back({'2', kModes[display_mode], NEPH_MENU_MODE});
        m.push_back({'3', "3 Start zero now", NEPH_MENU_ZERO});
        if (running) {
            m.push_back({'4', "4 Abort spancheck", NEPH_MENU_ABORT});
            m.push_back({'6', "6 Show spancheck window", NEPH_MENU_SHOW});
        } else {
            m.push_back({'4', "4 Begin spancheck", NEPH_MENU_BEGIN});
            if (have_results)
                m.push_back({'5', "5 Show spancheck window", NEPH_MENU_SHOW});
        }
        m.push_back(counts_item);
        break;
    // Has neither the mode nor the counts entry; NEPH_common_keypress_at likewise ignores 'S' for
    // this kind.
    case NEPH_KIND_M903:
        if (running)
            m.push_back({'2', "2 Abort spancheck", NEPH_MENU_ABORT});
        else
            m.push_back({'2', "2 Begin spancheck", NEPH_MENU_BEGIN});
        if (running || have_results)
            m.push_back({'3', "3 Show spancheck window", NEPH_MENU_SHOW});
        break;
    }
    return m;
}

// Adds two rows, the three TS values before the three BS values as in kHeading. The buffer is
// reused between them, which works because push_back copies the text into a string first.
void NEPH_result_rows(SFMT_buffer *b, const NET_COMMON_Neph_SpancheckResults &r, std::vector<std::string> &out)
{
    SFMT_altprintf(b,
                   "  BsgCO2:*~+01.03.02e *~+01.03.02e *~+01.03.02e *~+01.03.02e *~+01.03.02e *~+01.03.02e",
                   r.bsgCO2[0], r.bsgCO2[1], r.bsgCO2[2], r.bbsgCO2[0], r.bbsgCO2[1], r.bbsgCO2[2]);
    out.push_back(SFMT_get_buffer(b));
    SFMT_altprintf(b,
                   "PctError:*~+01.03.02e *~+01.03.02e *~+01.03.02e *~+01.03.02e *~+01.03.02e *~+01.03.02e",
                   r.pcterrTS[0], r.pcterrTS[1], r.pcterrTS[2], r.pcterrBS[0], r.pcterrBS[1], r.pcterrBS[2]);
    out.push_back(SFMT_get_buffer(b));
}

std::string NEPH_cal_row(SFMT_buffer *b, const char *label, const double v[3])
{
    SFMT_altprintf(b, "%s*~+01.03.02e *~+01.03.02e *~+01.03.02e", label, v[0], v[1], v[2]);
    return SFMT_get_buffer(b);
}

// Chooses the text by phase. Phase 0 covers two cases, told apart by sc_last_time: -1 means
// nothing to report, anything else means results are stored.
std::vector<std::string> NEPH_spancheck_lines(const NEPH_common *c)
{
    static const char *const kCo2Flowing[] = {
        "CO2 is now flowing through the nephelometer.  Please set the regulator",
        "output to 25 psi, and verify the flow is 4-5 lpm (8-10 lpm for two neph",
        "systems).  Please make a log entry with the CO2 flowrate and pressure."};
    static const char *const kCo2Done[] = {
        "The CO2 span check is finished.  Please turn off the main valve on the CO2",
        "tank.  The nephelometer is now flushing with filtered air."};
    std::vector<std::string> l;
    std::string until = hms(c->sc_phase.next_time);
    switch (c->sc_phase.phase) {
    case 0:
        if (c->sc_last_time == -1) {
            l.push_back("No spancheck done or in progress.");
            break;
        }
        {
            l.push_back("The air check finished at " + hms(c->sc_last_time) +
                        ".  The nephelometer will return to normal");
            l.push_back("sampling after a zero check.");
            l.push_back("");
            l.push_back("Results:");
            l.push_back(kHeading);
            SFMT_buffer b;
            SFMT_init_buffer(&b);
            NEPH_result_rows(&b, c->sc_results, l);
            // Printed for makes with calibration even while the values are still missing.
            // SCRESULTS_lines differs: it leaves such rows out.
            if (c->make->has_cal) {
                l.push_back(NEPH_cal_row(&b, "      K2:", c->sc_cal.k2));
                l.push_back(NEPH_cal_row(&b, "      K4:", c->sc_cal.k4));
            }
            SFMT_altprintf(&b, "Average error: *~2.2f", c->sc_results.avgErr);
            l.push_back(SFMT_get_buffer(&b));
            // The rows above are copies in l, so the buffer can go; destroying it before the last
            // SFMT_get_buffer would lose that text.
            SFMT_destroy_buffer(&b);
            l.push_back("Press enter to close this window.");
        }
        break;
    case 1:
        l.push_back("The nephelometer is now being flushed with filtered air.  If you haven't");
        l.push_back("already opened the CO2 tank valve, please do so NOW. Please make a log");
        l.push_back("entry with the tank pressure.");
        l.push_back("");
        l.push_back("The CO2 span check will begin at " + until);
        break;
    case 2:
    case 3:
        // The 3 here and the 2 for kCo2Done are the array lengths and must change along with the
        // texts.
        l.insert(l.end(), kCo2Flowing, kCo2Flowing + 3);
        l.push_back("");
        if (c->sc_phase.phase == 2) {
            l.push_back("CO2 will be flushed until " + until);
        } else {
            l.push_back("CO2 flush finished");
            l.push_back("CO2 will be sampled until " + until);
        }
        break;
    case 4:
    case 5:
        l.insert(l.end(), kCo2Done, kCo2Done + 2);
        l.push_back("");
        if (c->sc_phase.phase == 4) {
            l.push_back("Air will be flushed until " + until);
        } else {
            l.push_back("Air flush finished.");
            l.push_back("Air will be sampled until " + until);
        }
        break;
    // A phase above 5 gives no rows, so the window shows just its frame, although NEPH_phase_name
    // still names such a phase as the last one.
    default:
        break;
    }
    return l;
}

// Sets the state first, then makes the main window, the span-check window and the list entry in
// that order. Results are not set here: NEPH_spancheck_lines reads them only once sc_last_time is
// no longer -1.
BOOL NEPH_common_init(NEPH_common *c, const NEPH_make *make, const DISPLAY_common_params *cps,
                      const DISPLAY_match_params *mps, int cols, int rows)
{
    c->make = make;
    // Both pointers must be NULL before anything can fail, since NEPH_common_cleanup uses them to
    // tell what was made.
    c->scwin = NULL;
    c->list_node = NULL;
    c->have_comms = FALSE;
    c->sc_phase.phase = NET_COMMON_NEPH_SC_NONE;
    c->sc_phase.next_time = -1;
    for (int i = 0; i < 3; i++)
        c->sc_cal.k2[i] = c->sc_cal.k4[i] = MVC;
    c->sc_last_time = -1;
    c->display_mode = 0;
    c->display_counts = FALSE;
    c->bypassed = c->contaminated = c->is_bypassed = FALSE;
    if (!DISPLAY_inst_init(&c->h, mps, cols, rows))
        return FALSE;
    char ident[80];
    snprintf(ident, sizeof ident, "%s:%s.sc", mps && mps->type ? mps->type : "", c->h.name);
    c->scwin = WINS_create(ident, 77, make->sc_rows);
    DWORD uid = cps ? cps->uid : 0;
    if (c->scwin)
        c->list_node = LL_insert_tail(&g_running_nephs, &uid, sizeof uid);
    // One test covers both failures: without a span-check window the insertion is not tried, and
    // list_node is still NULL.
    if (!c->list_node) {
        NEPH_common_cleanup(c);
        return FALSE;
    }
    return TRUE;
}

// Takes the display out of g_running_nephs before its windows go, so the selection dialog no
// longer finds it. The pointers are set to NULL, so a second call skips the list entry and the
// window.
void NEPH_common_cleanup(NEPH_common *c)
{
    if (c->list_node)
        LL_delete_specfic(&g_running_nephs, c->list_node);
    c->list_node = NULL;
    if (c->scwin)
        WINS_delete(c->scwin);
    c->scwin = NULL;
    DISPLAY_inst_cleanup(&c->h);
}

BOOL NEPH_common_msg(NEPH_common *c, const DISPLAY_common_params *cps, const DISPLAY_msg_params *mp)
{
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (!pm || !pm->msg)
        return FALSE;
    // Messages from other sources matter here only for the station state, and the answer is FALSE
    // even when one was used, since the make has nothing to record from it.
    if (!DISPLAY_inst_own_message(&c->h, mp)) {
        if (!pm->pds)
            return FALSE;
        if (is_type(pm, MSG_LOG_AVG_BYPASS))
            c->bypassed = ((const NET_LOG_AVG_Bypass *)pm->pds)->bypassed ? TRUE : FALSE;
        else if (is_type(pm, MSG_LOG_AVG_CONTAMINATION))
            c->contaminated = ((const NET_LOG_AVG_Contamination *)pm->pds)->contaminated ? TRUE : FALSE;
        // Kept as the OR of two separate flags, so that one clearing does not hide the other: if
        // bypass ends while contamination is still on, the result stays TRUE.
        c->is_bypassed = c->bypassed || c->contaminated;
        return FALSE;
    }
    if (!pm->pds)
        return FALSE;
    if (is_type(pm, MSG_COMMON_NEPH_SPANCHECK_PHASE)) {
        // Copies the whole structure, so the payload must be at least that large and laid out in
        // the same way.
        memcpy(&c->sc_phase, pm->pds, sizeof c->sc_phase);
    } else if (is_type(pm, MSG_COMMON_NEPH_SPANCHECK_RESULTS)) {
        memcpy(&c->sc_results, pm->pds, sizeof c->sc_results);
        // The time at which this console handled the message, not a time taken from the message.
        // Setting it also marks the results as present for the menu and the window.
        c->sc_last_time = cps ? cps->curtime : UTIL_ftime();
    } else if (is_type(pm, MSG_NEPH_SPANCALIBRATION) && c->make->has_cal) {
        memcpy(&c->sc_cal, pm->pds, sizeof c->sc_cal);
    }
    return TRUE;
}

void NEPH_status_line(NEPH_common *c, int row, FTIME next_zero)
{
    WINDOW *w = c->h.win->win;
    bool m903 = c->make->kind == NEPH_KIND_M903;
    // Lost communication comes before everything else: a phase stored earlier is not shown, as it
    // may be out of date.
    if (!c->have_comms) {
        DISPLAY_inst_nocomms(&c->h, row);
        return;
    }
    char text[80];
    if (c->sc_phase.phase != 0) {
        // Both formats take the same two arguments. The M903 gets the short name and no prefix:
        // phase 3 reads "S. CO2 UNTIL" and the time there, "SPANCHECK: SAMPLE CO2 UNTIL" and the
        // time elsewhere.
        snprintf(text, sizeof text, m903 ? "%s UNTIL %s" : "SPANCHECK: %s UNTIL %s",
                 NEPH_phase_name(c->sc_phase.phase, m903), hms(c->sc_phase.next_time).c_str());
        mvwaddstr(w, row, 1, text);
    } else if (!m903 && next_zero != -1) {
        snprintf(text, sizeof text, "Next zero:      %s", hms(next_zero).c_str());
        mvwaddstr(w, row, 1, text);
    }
}

void NEPH_update_spancheck(NEPH_common *c)
{
    WINS_window *sw = c->scwin;
    if (!sw || !sw->win)
        return;
    char title[64];
    snprintf(title, sizeof title, "%s spancheck", c->h.display_name);
    GENERAL_frame(sw, title);
    std::vector<std::string> l = NEPH_spancheck_lines(c);
    // Text goes to rows 1 to sc_rows - 2, leaving both borders whole: with sc_rows 12, ten lines
    // fit and the rest are dropped. The limit of 75 characters does the same for the sides of the
    // 77-column window.
    for (size_t i = 0; i < l.size() && (int)i + 1 < c->make->sc_rows - 1; i++)
        mvwaddnstr(sw->win, (int)i + 1, 1, l[i].c_str(), 75);
}

BOOL NEPH_common_keypress_at(DISPLAY_site at, NEPH_common *c, DWORD uid, int key)
{
    WINS_window *win = c->h.win;
    if (!win)
        return FALSE;
    // Handled apart because this kind answers keys in its main window alone; its span-check window
    // is not offered any.
    if (c->make->kind == NEPH_KIND_PASSIVE) {
        if (!win->focused)
            return FALSE;
        if (WINS_default_keyhandler(win, key))
            return TRUE;
        if (key == 'S' || key == 's') {
            c->display_counts = !c->display_counts;
            return TRUE;
        }
        if (key == 'M' || key == 'm') {
            open_menu(at, c, uid);
            return TRUE;
        }
        return FALSE;
    }
    // Both windows' handlers see the key before the focus test below, unlike the passive branch,
    // where focus is tested first. The main window comes first, and a key it takes does not reach
    // the other.
    if (WINS_default_keyhandler(win, key) || WINS_default_keyhandler(c->scwin, key))
        return TRUE;
    bool sc_focused = c->scwin && c->scwin->focused;
    if (!win->focused && !sc_focused)
        return FALSE;
    if ((key == 'S' || key == 's') && c->make->kind != NEPH_KIND_M903) {
        c->display_counts = !c->display_counts;
        return TRUE;
    }
    if (key == 'M' || key == 'm') {
        open_menu(at, c, uid);
        return TRUE;
    }
    // Enter hides the window only when no check is running, so the instructions for the CO2 valve
    // stay up during one. In the main window Enter is not taken and FALSE is returned.
    if (is_enter(key) && sc_focused && c->sc_phase.phase == 0) {
        WINS_hide_window(c->scwin);
        return TRUE;
    }
    return FALSE;
}

// ---- The results window's list.

namespace {

// The matching sense, for deletion. LL_transverse_until_forwards walks on while its callback
// holds, so the search uses other_name.
BOOL same_name(void *data, void *param)
{
    return strcmp(((const SCRESULTS_entry *)data)->name, (const char *)param) == 0;
}

BOOL other_name(void *data, void *param)
{
    return !same_name(data, param);
}

} // namespace

// Keeps one entry per name, in name order, for one round of results. A new result replaces the
// earlier one from the same source.
void SCRESULTS_handle_results(LL_TYPE *list, const char *src, const NET_COMMON_Neph_SpancheckResults &r, FTIME now)
{
    // The first entry stands for the whole round: more than 30 seconds from it, a new round starts
    // and the old rows go. With it at 1000, a result at 1030 joins and one at 1031 clears the
    // list. The absolute value also covers a clock that was set back.
    if (list->head && std::fabs(((const SCRESULTS_entry *)list->head->data)->time - now) > 30)
        LL_clear(list);
    else
        LL_selective_delete(list, same_name, (void *)src);
    SCRESULTS_entry e;
    memset(&e, 0, sizeof e);
    UTIL_strncpynt(e.name, src, sizeof e.name);
    e.time = now;
    e.results = r;
    // Marked missing until SCRESULTS_handle_cal fills it. A repeated result therefore also drops
    // the calibration that its earlier entry had.
    for (int i = 0; i < 3; i++)
        e.cal.k2[i] = e.cal.k4[i] = MVC;
    LL_NODE *n = list->head;
    // Stops at the first name that is not smaller, which keeps the list sorted: with A and C
    // present, B stops at C and goes in before it. If no such name is found, the entry goes to the
    // end.
    while (n && strcmp(((const SCRESULTS_entry *)n->data)->name, e.name) < 0)
        n = n->next;
    if (n)
        LL_insert_before(list, n, &e, sizeof e);
    else
        LL_insert_tail(list, &e, sizeof e);
}

// Adds calibration to an entry that already exists. One that comes before its result, from an
// unknown name or outside the 30 seconds is dropped, so results have to arrive first.
void SCRESULTS_handle_cal(LL_TYPE *list, const char *src, const NET_NEPH_SpancheckCalibration &cal, FTIME now)
{
    if (!list->head || std::fabs(((const SCRESULTS_entry *)list->head->data)->time - now) > 30)
        return;
    char name[32];
    // Cut to the size of the stored name, so that a long source name still compares equal to its
    // shortened entry.
    UTIL_strncpynt(name, src, sizeof name);
    LL_NODE *n = LL_transverse_until_forwards(list, other_name, name);
    if (n)
        ((SCRESULTS_entry *)n->data)->cal = cal;
}

// An empty list gives no rows at all, not even the heading or the closing prompt.
std::vector<std::string> SCRESULTS_lines(LL_TYPE *list, SCRESULTS_name_fn display_name, void *param)
{
    std::vector<std::string> l;
    if (!list->head)
        return l;
    l.push_back(kHeading);
    SFMT_buffer b;
    SFMT_init_buffer(&b);
    double err_sum = 0, err_cnt = 0;
    for (LL_NODE *n = list->head; n; n = n->next) {
        const SCRESULTS_entry *e = (const SCRESULTS_entry *)n->data;
        // Without a display name the values are still listed, just with no name line above them.
        const char *dn = display_name ? display_name(e->name, param) : NULL;
        if (dn)
            l.push_back(std::string(dn) + ":");
        NEPH_result_rows(&b, e->results, l);
        // Left out only if all three values are missing; a row with one or two missing still
        // appears.
        if (!all_missing(e->cal.k2))
            l.push_back(NEPH_cal_row(&b, "      K2:", e->cal.k2));
        if (!all_missing(e->cal.k4))
            l.push_back(NEPH_cal_row(&b, "      K4:", e->cal.k4));
        // Missing averages count neither in the sum nor in the number: 2.0, missing and 4.0 give
        // 6.0 / 2 = 3.0.
        if (!IS_MVC(e->results.avgErr)) {
            err_sum += e->results.avgErr;
            err_cnt += 1;
        }
    }
    l.push_back("");
    // With no valid average at all the missing value is passed on, which avoids dividing by zero.
    SFMT_altprintf(&b, "Average error of all nephs: *~2.2f", err_cnt > 0 ? err_sum / err_cnt : MVC);
    l.push_back(SFMT_get_buffer(&b));
    SFMT_destroy_buffer(&b);
    l.push_back("");
    l.push_back("Press enter to close this window.");
    return l;
}
