/*
 * Keeps an ordered list of menu entries and opens them from a dialog or by hot key. MAINMENU_init
 * has to run before other entries are added, since it resets the list and the uid counter.
 * MAINMENU_keypress either matches an ALT character against the list or builds the dialog; both
 * ways end in open_uid, which finds the entry by uid and runs its callback. The built-in entries
 * send log commands, change options and save settings. The two option globals are loaded from the
 * configuration tree and written back to it by MAINMENU_save_config.
 */
#include "mainmenu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <curses.h>

#include "frame.h"
#include "generated/msg_list.h"
#include "ll.h"
#include "net_ds/log.h"
#include "netpack.h"
#include "passwd.h"
#include "util.h"
#include "vakmsg.h"
#include "wins.h"

double g_errordisp_show_time = 2.0;
BOOL g_conf_enable_color = TRUE;

namespace {

LL_TYPE g_mainmenu_entrys;
DWORD g_uid_next = 0;
BOOL (*g_save_hook)(void) = NULL;

// Nodes of this list carry a MAINMENU_entry as their data, which is what makes the cast valid.
MAINMENU_entry *entry(LL_NODE *n)
{
    return (MAINMENU_entry *)n->data;
}

// 0 first, 255 last, the rest between.
int group_of(char c)
{
    if (c == 0)
        return 0;
    // Compared as unsigned because plain char may be signed, in which case (char)255 is -1.
    if ((unsigned char)c == 255)
        return 2;
    return 1;
}

MAINMENU_entry *by_uid(DWORD uid)
{
    for (LL_NODE *n = g_mainmenu_entrys.head; n; n = n->next)
        if (entry(n)->uid == uid)
            return entry(n);
    return NULL;
}

// An entry that has been removed, or has no callback, is silently skipped.
void open_uid(DWORD uid)
{
    MAINMENU_entry *e = by_uid(uid);
    if (e && e->cb)
        e->cb(e->user_ptr);
}

// The button holds a uid, not an entry pointer, so choosing an entry deleted while the menu was
// open does nothing.
void menu_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    open_uid(*(DWORD *)w_data);
}

void show_menu()
{
    int colw = 0;
    for (LL_NODE *n = g_mainmenu_entrys.head; n; n = n->next)
        colw = std::max(colw, (int)strlen(entry(n)->name));
    // MAINMENU_addentry puts at least two characters in a name, so a zero width means an empty
    // list.
    if (colw == 0)
        return;
    int max_rows, columns, width;
    MAINMENU_layout(g_mainmenu_entrys.count, colw, LINES, COLS, &max_rows, &columns, &width);
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "", 0, NULL, 0, NULL, NULL);
    if (!dlg)
        return;
    int x = 1, y = 1;
    for (LL_NODE *n = g_mainmenu_entrys.head; n; n = n->next) {
        MAINMENU_entry *e = entry(n);
        unsigned char c = (unsigned char)e->sc_char;
        // The marks 0 and 255 only steer the order, so such buttons get no shortcut character.
        CURSDIALOG_add_button(dlg, x, y, width, CURSDIALOG_BUTTON_MENU, (c >= 1 && c <= 254) ? c : 0, e->name,
                              menu_button, &e->uid, sizeof e->uid, NULL);
        // Fills column by column, leaving one blank cell between columns. With width 20, the
        // columns start at x 1, 22 and 43.
        if (++y > max_rows) {
            y = 1;
            x += width + 1;
        }
    }
}

// Opens every entry with this character and reports whether there was one. The other letter case
// is tried only when the exact one finds nothing, so entries under 'a' and 'A' stay distinct.
BOOL open_hotkey(int c)
{
    if (!isprint(c) || c == ' ')
        return FALSE;
    std::vector<DWORD> uids;
    auto collect = [&](int ch) {
        for (LL_NODE *n = g_mainmenu_entrys.head; n; n = n->next)
            if ((unsigned char)entry(n)->sc_char == ch)
                uids.push_back(entry(n)->uid);
    };
    collect(c);
    if (uids.empty() && isupper(c))
        collect(tolower(c));
    else if (uids.empty() && islower(c))
        collect(toupper(c));
    // By uid: an opened entry may remove others.
    for (DWORD uid : uids)
        open_uid(uid);
    return !uids.empty();
}

// Log commands are broadcast instead of addressed to a name. Without a payload no ds_tie is passed
// either.
void send_log(NETMSG_type type, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, MSGFLAG_BROADCAST, NULL, pds, sz, pds && e ? e->ds_tie : NULL);
}

void switchfiles_granted(BOOL ok, void *)
{
    if (!ok)
        return;
    // The time is taken when the password is accepted, not when the button was pressed.
    NET_LOG_SwitchFiles sw;
    sw.switchtime = (TIME32)time(NULL);
    send_log(MSG_LOG_SWITCHFILES, &sw, sizeof sw);
}

void disk_flush(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    send_log(MSG_LOG_FLUSH, NULL, 0);
}

// Unlike a flush, starting new files asks for the password first.
void disk_switch(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    PASSWD_checkpass(switchfiles_granted, NULL);
}

void open_disk_ops(void *)
{
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Disk operations", 0, NULL, 0, NULL, NULL);
    if (!dlg)
        return;
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "Flush buffers", disk_flush, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, "Start new files", disk_switch, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 3, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Cancel", CURSDIALOG_DEFAULT_button_close,
                          NULL, 0, NULL);
}

const char *colour_label()
{
    return g_conf_enable_color ? "[*] Enable colors" : "[ ] Enable colors";
}

void errortime_accepted(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text,
                        CURSDIALOG_entry_action *)
{
    g_errordisp_show_time = atof(text);
}

void colour_toggle(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    // Flip the flag first, because both the label and the colour setup read its new value.
    g_conf_enable_color = !g_conf_enable_color;
    CURSDIALOG_setlabel(w, colour_label());
    WINS_setcolors(g_conf_enable_color);
}

// The change dialog does not ask for the old password itself, so this check has to come before it.
void setpass_granted(BOOL ok, void *)
{
    if (ok)
        PASSWD_display_change_dialog();
}

void setpass_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *)
{
    PASSWD_checkpass(setpass_granted, NULL);
}

void open_client_options(void *)
{
    CURSDIALOG_type *dlg =
        CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Client options", 0, NULL, 0, NULL, NULL);
    if (!dlg)
        return;
    char text[32];
    snprintf(text, sizeof text, "%.1f", g_errordisp_show_time);
    // The upper limit 1e16 prints as 17 digits plus ".0", 19 characters, which fits the entry's
    // 20.
    CURSDIALOG_add_numeric_entry(dlg, 1, 1, 30, "Error display time: ", text, 20, 0.0, 1e16, "%.1f",
                                 errortime_accepted);
    CURSDIALOG_add_button(dlg, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, colour_label(), colour_toggle, NULL, 0, NULL);
    CURSDIALOG_add_button(dlg, 1, 4, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Set Password", setpass_button, NULL, 0,
                          NULL);
    CURSDIALOG_add_button(dlg, 1, 5, 0, CURSDIALOG_BUTTON_CLOSING, 0, "Close", CURSDIALOG_DEFAULT_button_close,
                          NULL, 0, NULL);
}

void save_configuration(void *)
{
    if (g_save_hook)
        g_save_hook();
}

void quit(void *)
{
    // Leaves through the same signal as an interrupt from the keyboard.
    raise(SIGINT);
}

} // namespace

// Halves the row count until it is within 80% of the screen height, then doubles it again while
// the columns are too wide. For 20 entries of width 20 on 24 by 80, 20 exceeds 19.2, so 10 rows
// and 2 columns result. With width 45 two columns need 93 cells, so it returns to 20 rows in one
// column.
void MAINMENU_layout(int n, int colw, int lines, int cols, int *rows, int *columns, int *width)
{
    double r = n;
    while (r > 0.8 * lines && r > 1)
        r /= 2;
    // A column of buttons between the dialog's two borders.
    const int max_rows = std::max(1, lines - 2);
    auto whole = [&](double x) { return std::max(1, std::min((int)std::ceil(x), max_rows)); };
    auto filled = [&](int rr) { return std::max(1, (n + rr - 1) / rr); };
    auto fits = [&](int c, int w) { return c * (w + 1) + 1 <= cols; };
    int rr = whole(r);
    // The last test ends the loop once the height limit stops the rows from growing; without it a
    // menu too wide at full height would loop forever.
    while (filled(rr) > 1 && !fits(filled(rr), colw) && whole(r * 2) > rr) {
        r *= 2;
        rr = whole(r);
    }
    // If the columns still do not fit, labels are cut: 2 columns on 80 cells get 79 / 2 - 1 = 38
    // each.
    int c = filled(rr);
    *rows = rr;
    *columns = c;
    *width = fits(c, colw) ? colw : std::max(1, (cols - 1) / c - 1);
}

int MAINMENU_hotkey_of(int key)
{
    // ALT keys arrive as CURSKEYS_ALT plus the character.
    if (key >= CURSKEYS_ALT && key <= CURSKEYS_ALT + 0xFE)
        return key - CURSKEYS_ALT;
    // Meta keys set the high bit, so 0xE1 gives 0x61, 'a'. The sign test is needed because a
    // negative key such as curses ERR also has that bit set.
    if ((key & 0x80) && key >= 0 && key <= 0xFE)
        return key & 0x7F;
    return -1;
}

void MAINMENU_set_save_hook(BOOL (*save)(void))
{
    g_save_hook = save;
}

BOOL MAINMENU_init(void)
{
    // List and settings come first, then the fixed entries. Each new entry with mark 0 goes to the
    // front, so the menu reads Client options, Disk operations, Save configuration, and Quit at
    // the end.
    LL_init(&g_mainmenu_entrys);
    g_uid_next = 0;
    const char *s = CONF_lookup(g_conf, "Settings;ErrorDisplayTime");
    g_errordisp_show_time = s ? atof(s) : 2.0;
    g_conf_enable_color = WINS_conf_truth(CONF_lookup(g_conf, "Settings;EnableColor"), TRUE);
    MAINMENU_addentry(0, "Save configuration", save_configuration, NULL);
    MAINMENU_addentry(0, "Disk operations", open_disk_ops, NULL);
    MAINMENU_addentry(0, "Client options", open_client_options, NULL);
    MAINMENU_addentry((char)255, "Quit", quit, NULL);
    return TRUE;
}

void MAINMENU_cleanup(void)
{
    LL_clear(&g_mainmenu_entrys);
}

void MAINMENU_update(void) {}

MAINMENU_entry *MAINMENU_addentry(char sc_char, const char *name, MAINMENU_selected_callback cb, void *user_ptr)
{
    MAINMENU_entry e;
    memset(&e, 0, sizeof e);
    e.sc_char = sc_char;
    if (!name)
        name = "";
    // Letters and digits are shown before the name and others get two blanks, so names line up.
    // Names beyond 61 characters are cut.
    if (isalnum((unsigned char)sc_char))
        snprintf(e.name, sizeof e.name, "%c %s", sc_char, name);
    else
        snprintf(e.name, sizeof e.name, "  %s", name);
    e.cb = cb;
    e.user_ptr = user_ptr;
    e.uid = g_uid_next++;
    int g = group_of(sc_char);
    LL_NODE *before = NULL;
    for (LL_NODE *n = g_mainmenu_entrys.head; n; n = n->next) {
        int gn = group_of(entry(n)->sc_char);
        // Finds the first entry the new one must precede. Among equal hot keys the newer goes
        // first; entries marked 255 find no such place and are appended.
        if (g == 0 || gn > g || (g == 1 && gn == 1 && entry(n)->sc_char >= sc_char)) {
            before = n;
            break;
        }
    }
    LL_NODE *nd = before ? LL_insert_before(&g_mainmenu_entrys, before, &e, sizeof e)
                         : LL_insert_tail(&g_mainmenu_entrys, &e, sizeof e);
    return nd ? entry(nd) : NULL;
}

void MAINMENU_deleteentry(MAINMENU_entry *mme)
{
    if (!mme)
        return;
    // Matches by uid instead of by address. The entry is read here, so the pointer must still be
    // valid; null is ignored.
    DWORD uid = mme->uid;
    for (LL_NODE *n = g_mainmenu_entrys.head; n; n = n->next)
        if (entry(n)->uid == uid) {
            LL_delete_specfic(&g_mainmenu_entrys, n);
            return;
        }
}

void MAINMENU_default_focus_window(void *p)
{
    if (p)
        WINS_focus_window((WINS_window *)p);
}

BOOL MAINMENU_keypress(int key)
{
    // Hot keys are decided first, and an unmatched one returns FALSE so the caller can use the key
    // elsewhere.
    int c = MAINMENU_hotkey_of(key);
    if (c >= 0)
        return open_hotkey(c);
    if (key == 13 || key == 10 || key == KEY_ENTER || key == 27) {
        show_menu();
        return TRUE;
    }
    return FALSE;
}

void MAINMENU_save_config(void)
{
    char num[64];
    // Stored with one decimal, the same precision the options dialog shows.
    snprintf(num, sizeof num, "%.1f", g_errordisp_show_time);
    CONF_set(g_conf, "Settings;ErrorDisplayTime", num);
    CONF_set(g_conf, "Settings;EnableColor", g_conf_enable_color ? "TRUE" : "FALSE");
}

int MAINMENU_count(void)
{
    return g_mainmenu_entrys.count;
}

// An index past the end gives null; a negative one gives the first entry.
const MAINMENU_entry *MAINMENU_at(int i)
{
    LL_NODE *n = g_mainmenu_entrys.head;
    while (n && i-- > 0)
        n = n->next;
    return n ? entry(n) : NULL;
}

void DIALOG_DEFAULT_button_hide_window_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data,
                                             CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // Looked up by uid, since the window may have gone while its menu was open.
    WINS_window *w = WINS_window_by_uid((const WINS_UID *)w_data);
    if (w)
        WINS_hide_window(w);
}
