/*
 * Manages a list of curses windows, each paired with a panel, and passes a single focus among
 * them. Creating a window adds it to the list, hidden unless its saved state says otherwise;
 * showing, hiding and tabbing then move the focus, and WINS_update puts the panels in order from
 * the flags. Moves go through one clamping rule that leaves the bottom row free. WINS_init has to
 * succeed before windows are created, and WINS_save_window_setup has to run before WINS_cleanup,
 * which empties the list.
 */
#include "wins.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "conf.h"
#include "diag.h"
#include "frame.h"
#include "ll.h"
#include "util.h"

namespace {

LL_TYPE g_window_list;
// Either NULL or the one window whose focused field is TRUE; the two are changed together wherever
// the focus moves.
WINS_window *g_window_focus = NULL;
unsigned g_next_uid = 0;
SCREEN *g_screen = NULL;
FILE *g_term_out = NULL;
FILE *g_term_in = NULL;

// Guards the public calls: a missing window is reported and the call then does nothing. A window
// can lose its curses part when WINS_set_size fails, which is why win->win is tested as well.
bool check_win(WINS_window *win)
{
    if (!win) {
        VAK_ASSERT_FAILED("win != NULL");
        return false;
    }
    if (!win->win) {
        VAK_ASSERT_FAILED("win->win != NULL");
        return false;
    }
    return true;
}

WINS_window *entry(LL_NODE *n)
{
    return n ? (WINS_window *)n->data : NULL;
}

void put_on_top(WINS_window *win)
{
    if (win->pan)
        top_panel(win->pan);
}

// A window can take the focus by tabbing or by inheritance only while visible and without NO_TAB;
// excluded adds further flags that rule it out.
bool is_candidate(const WINS_window *w, DWORD excluded)
{
    return w->visible && !(w->flags & (WINS_FLAG_NO_TAB | excluded));
}

// The list as an array of candidates, for WINS_next_candidate.
WINS_window *candidate_from(WINS_window *from, int dir, DWORD excluded)
{
    int n = g_window_list.count, at = -1, i = 0;
    if (n == 0)
        return NULL;
    BOOL *cand = (BOOL *)calloc((size_t)n, sizeof(BOOL));
    WINS_window **all = (WINS_window **)calloc((size_t)n, sizeof(WINS_window *));
    WINS_window *found = NULL;
    if (cand && all) {
        for (LL_NODE *nd = g_window_list.head; nd && i < n; nd = nd->next, i++) {
            all[i] = entry(nd);
            cand[i] = is_candidate(all[i], excluded);
            if (all[i] == from)
                at = i;
        }
        // A from that is not in the list gives no candidate. When from is the only candidate it is
        // returned itself, so callers compare the result with the window they started from.
        int k = at < 0 ? -1 : WINS_next_candidate(cand, n, at, dir);
        found = k < 0 ? NULL : all[k];
    }
    free(cand);
    free(all);
    return found;
}

// Without a focused window there is no place to start from, so nothing happens. The old window
// stays visible; only the focus and the stacking change.
void move_focus(int dir)
{
    WINS_window *cur = g_window_focus;
    if (!cur)
        return;
    WINS_window *next = candidate_from(cur, dir, 0);
    if (!next || next == cur)
        return;
    cur->focused = FALSE;
    next->focused = TRUE;
    g_window_focus = next;
    put_on_top(next);
}

void place(WINS_window *win, int px, int py)
{
    int h, w, x, y;
    getmaxyx(win->win, h, w);
    // Clamping uses the window's present size, so it is held on the screen as it now stands.
    WINS_clamp_position(px, py, w, h, COLS, LINES, &x, &y);
    // A window with a panel has to be moved through the panel library, which keeps track of where
    // its windows lie; mvwin would go behind its back.
    if (win->pan)
        move_panel(win->pan, y, x);
    else
        mvwin(win->win, y, x);
}

// Curses shrinks the windows to a smaller screen and stretches those that
// met its edges when it grows: each gets its own size back and is held on
// the screen by the move rules, moved first so that it fits where it goes.
void restore_windows()
{
    for (LL_NODE *n = g_window_list.head; n; n = n->next) {
        WINS_window *w = entry(n);
        if (!w->win)
            continue;
        int y, x, px, py;
        getbegyx(w->win, y, x);
        // The size asked for counts here, not the one curses left, because the window is about to
        // get that size back.
        WINS_clamp_position(x, y, w->sx, w->sy, COLS, LINES, &px, &py);
        if (px != x || py != y) {
            if (w->pan)
                move_panel(w->pan, py, px);
            else
                mvwin(w->win, py, px);
        }
        if (getmaxx(w->win) != w->sx || getmaxy(w->win) != w->sy)
            wresize(w->win, w->sy, w->sx);
    }
}

// Follows a terminal size that changed: exit signals only reach us, so
// curses never hears of a resize by itself.
void follow_terminal_size()
{
    if (!g_term_out)
        return;
    struct winsize ws;
    // A size of zero rows or columns is no usable answer, so the present layout is kept.
    if (ioctl(fileno(g_term_out), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return;
    // Not resizeterm: it would queue a KEY_RESIZE that nobody typed.
    if (ws.ws_row != LINES || ws.ws_col != COLS) {
        resize_term(ws.ws_row, ws.ws_col);
        restore_windows();
        // Forces the next refresh to repaint the whole terminal, whose contents after a resize no
        // longer match what curses remembers.
        clearok(curscr, TRUE);
    }
}

} // namespace

// "TRUE" and "0.5" are true, "0" is false. Text that does not start with a number, such as "yes"
// or an empty string, is false as well, not dflt.
BOOL WINS_conf_truth(const char *value, BOOL dflt)
{
    if (!value)
        return dflt;
    if (value[0] == 'T' || value[0] == 't')
        return TRUE;
    char *end = NULL;
    double v = strtod(value, &end);
    return end != value && v != 0.0;
}

// On 80 by 24, a 20 by 5 window asked at (70, 22) goes to (60, 18): it fills rows 18 to 22 and row
// 23 stays free. A window larger than the space starts at 0, since the negative result is cut
// last.
void WINS_clamp_position(int px, int py, int w, int h, int cols, int lines, int *ox, int *oy)
{
    if (px + w > cols)
        px = cols - w;
    if (py + h > lines - 1)
        py = lines - 1 - h;
    *ox = px < 0 ? 0 : px;
    *oy = py < 0 ? 0 : py;
}

int WINS_next_candidate(const BOOL *candidate, int n, int from, int dir)
{
    if (n <= 0 || from < 0 || from >= n)
        return -1;
    for (int i = 1; i < n; i++) {
        // The second % n brings a negative remainder back into range: with n 4, from 0 and dir -1
        // the first step gives (-1 + 4) % 4 = 3.
        int k = ((from + dir * i) % n + n) % n;
        if (candidate[k])
            return k;
    }
    // Reached only when no other index qualifies, so from is the last choice.
    return candidate[from] ? from : -1;
}

BOOL WINS_init(const char *term_type, FILE *out, FILE *in)
{
    LL_init(&g_window_list);
    g_window_focus = NULL;
    g_next_uid = 0;
    g_term_out = out ? out : stdout;
    g_term_in = in ? in : stdin;
    g_screen = newterm(term_type, g_term_out, g_term_in);
    if (!g_screen) {
        VAK_NOTE("Cannot start curses on this terminal");
        // With both streams NULL the size check is skipped and WINS_wait_input merely sleeps.
        g_term_out = NULL;
        g_term_in = NULL;
        return FALSE;
    }
    set_term(g_screen);
    // start_color must come before WINS_setcolors, which sets up the pairs, and before the first
    // COLOR_PAIR is used.
    if (has_colors())
        start_color();
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    // Reading a key never blocks; the waiting is done by WINS_wait_input.
    nodelay(stdscr, TRUE);
    curs_set(0);
    WINS_setcolors(WINS_conf_truth(CONF_lookup(g_conf, "Settings;EnableColor"), TRUE));
    attrset(COLOR_PAIR(CP_WHITE_BLUE));
    return TRUE;
}

void WINS_cleanup(void)
{
    for (LL_NODE *n = g_window_list.head; n; n = n->next) {
        WINS_window *w = entry(n);
        // The panel goes before its window, because it still refers to the window while it exists.
        if (w->pan)
            del_panel(w->pan);
        if (w->win)
            delwin(w->win);
    }
    LL_clear(&g_window_list);
    g_window_focus = NULL;
    g_next_uid = 0;
    if (g_screen) {
        // No delscreen: it would lose the panel library's own block for
        // stdscr, which the leak checker then reports at every exit. The
        // screen stays listed by curses until the process ends.
        endwin();
        g_screen = NULL;
    }
    g_term_out = NULL;
    g_term_in = NULL;
}

BOOL WINS_wait_input(double max_s)
{
    if (g_term_in) {
        // The terminal drawn on is watched too: with the keys from
        // elsewhere (/dev/null) its hang-up shows only there.
        int in = fileno(g_term_in), out = g_term_out ? fileno(g_term_out) : -1;
        // No events are asked for on the output, yet poll reports hang-up, error and a bad
        // descriptor regardless. When both streams share a descriptor, one slot covers them.
        struct pollfd p[2] = {{in, POLLIN, 0}, {out, 0, 0}};
        int np = out >= 0 && out != in ? 2 : 1;
        int r = poll(p, (nfds_t)np, (int)(max_s * 1000));
        // A timeout has used up the whole wait, and a signal ends it early so that the caller can
        // look at the exit flag at once.
        if (r == 0 || (r < 0 && errno == EINTR))
            return FALSE;
        for (int i = 0; r > 0 && i < np; i++) {
            if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // The terminal is gone and no SIGHUP may come: end as on one.
                UTIL_exit_poll_signal_handler(SIGHUP);
                return FALSE;
            }
        }
        // Readable at its end (standard input from /dev/null) gives no key.
        int pending = 0;
        if (r > 0 && (p[0].revents & POLLIN) && ioctl(in, FIONREAD, &pending) == 0 && pending > 0)
            return TRUE;
    }
    // No terminal to wait on, or nothing it can give: never a busy loop.
    UTIL_fsleep(max_s);
    return FALSE;
}

// A window with a name is saveable and looks up its old place under "Windows"; one without gets a
// number as its ident and is never saved. NULL is returned if any part cannot be made, with the
// parts already made released.
WINS_window *WINS_create(const char *ident, int sx, int sy)
{
    WINS_window w;
    memset(&w, 0, sizeof w);
    w.win = newwin(sy, sx, 0, 0);
    if (!w.win)
        return NULL;
    w.pan = new_panel(w.win);
    if (!w.pan) {
        delwin(w.win);
        return NULL;
    }
    hide_panel(w.pan);
    w.sx = sx;
    w.sy = sy;
    if (ident && ident[0]) {
        UTIL_strncpynt(w.ident, ident, sizeof w.ident);
        w.saveable = TRUE;
    } else {
        snprintf(w.ident, sizeof w.ident, "%u", g_next_uid++);
    }
    LL_NODE *n = LL_insert_tail(&g_window_list, &w, sizeof w);
    if (!n) {
        del_panel(w.pan);
        delwin(w.win);
        return NULL;
    }
    // From here on the list's entry is the window, not the local w, which ends with this call.
    WINS_window *win = entry(n);
    if (win->saveable) {
        CONF_node *saved = CONF_lookup_tree_va(g_conf, "Windows", win->ident, (const char *)NULL);
        const char *xs = CONF_lookup(saved, "XPos"), *ys = CONF_lookup(saved, "YPos");
        const char *vis = CONF_lookup(saved, "Visible");
        // All three values must be there, or the window is centred. A saved window that was not
        // visible gets its position back but stays hidden.
        if (xs && xs[0] && ys && ys[0] && vis && vis[0]) {
            WINS_absolute_move(win, atoi(xs), atoi(ys));
            if (WINS_conf_truth(vis, FALSE))
                WINS_focus_window(win);
            return win;
        }
    }
    WINS_center(win);
    return win;
}

void WINS_delete(WINS_window *win)
{
    if (!win)
        return;
    // Hiding first hands the focus on while the window is still in the list, which the search for
    // a successor needs.
    if (win->win && win->pan)
        WINS_hide_window(win);
    if (win->pan)
        del_panel(win->pan);
    if (win->win)
        delwin(win->win);
    win->pan = NULL;
    win->win = NULL;
    WINS_UID ident;
    // The name is copied out because win itself is the entry that the loop deletes.
    UTIL_strncpynt(ident, win->ident, sizeof ident);
    LL_NODE *n = g_window_list.head;
    while (n) {
        LL_NODE *next = n->next;
        if (strcmp(entry(n)->ident, ident) == 0) {
            if (g_window_focus == entry(n))
                g_window_focus = NULL;
            LL_delete_specfic(&g_window_list, n);
        }
        n = next;
    }
}

// Takes the focus only when no window has it; use WINS_focus_window to take it from another.
void WINS_show_window(WINS_window *win)
{
    if (!check_win(win))
        return;
    win->visible = TRUE;
    show_panel(win->pan);
    if (!g_window_focus) {
        win->focused = TRUE;
        g_window_focus = win;
        put_on_top(win);
    }
}

void WINS_hide_window(WINS_window *win)
{
    if (!check_win(win))
        return;
    hide_panel(win->pan);
    // Cleared before the search below, so that the window cannot be picked as its own successor.
    win->visible = FALSE;
    if (g_window_focus != win)
        return;
    // The focus goes back to a window that is not held at the bottom, else
    // to any that can have it.
    WINS_window *next = candidate_from(win, -1, WINS_FLAG_AT_BOTTOM);
    if (!next)
        next = candidate_from(win, -1, 0);
    win->focused = FALSE;
    g_window_focus = NULL;
    if (next && next != win) {
        next->focused = TRUE;
        g_window_focus = next;
        put_on_top(next);
    }
}

// Shows the window as well, and does not look at NO_TAB: that flag only keeps a window out of
// tabbing and inheritance.
void WINS_focus_window(WINS_window *win)
{
    if (!check_win(win))
        return;
    if (g_window_focus)
        g_window_focus->focused = FALSE;
    win->visible = TRUE;
    win->focused = TRUE;
    g_window_focus = win;
    show_panel(win->pan);
    top_panel(win->pan);
}

void WINS_relative_move(WINS_window *win, int dx, int dy)
{
    if (!check_win(win))
        return;
    int y, x;
    getbegyx(win->win, y, x);
    place(win, x + dx, y + dy);
}

void WINS_absolute_move(WINS_window *win, int px, int py)
{
    if (!check_win(win))
        return;
    place(win, px, py);
}

void WINS_center(WINS_window *win)
{
    if (!check_win(win))
        return;
    int h, w;
    getmaxyx(win->win, h, w);
    place(win, COLS / 2 - w / 2, LINES / 2 - h / 2);
}

// The curses window is replaced, so its contents are lost and the caller must draw it again; a
// WINDOW pointer kept from before is no longer valid. The WINS_window itself stays the same.
void WINS_set_size(WINS_window *win, int sx, int sy)
{
    if (!check_win(win))
        return;
    int h, w, y, x;
    getmaxyx(win->win, h, w);
    if (w == sx && h == sy)
        return;
    // The position must be read before the old window is deleted.
    getbegyx(win->win, y, x);
    if (win->pan)
        del_panel(win->pan);
    delwin(win->win);
    win->pan = NULL;
    win->win = newwin(sy, sx, 0, 0);
    if (!check_win(win))
        return;
    win->sx = sx;
    win->sy = sy;
    // A new panel starts out shown and on top, even for a hidden window; the next WINS_update
    // hides it again.
    win->pan = new_panel(win->win);
    if (!win->pan) {
        VAK_ASSERT_FAILED("win->pan != NULL");
        delwin(win->win);
        win->win = NULL;
        return;
    }
    place(win, x, y);
}

void WINS_center_string(WINS_window *win, const char *str, int y)
{
    if (!check_win(win) || !str)
        return;
    int w = getmaxx(win->win);
    // Five characters in a width of 20 start at 10 - 2 = 8; a string wider than the window starts
    // at column 0.
    int x = w / 2 - (int)strlen(str) / 2;
    mvwaddstr(win->win, y, x < 0 ? 0 : x, str);
}

void WINS_window_border(WINS_window *win, int attr)
{
    if (!check_win(win))
        return;
    chtype a = (chtype)attr;
    wborder(win->win, ACS_VLINE | a, ACS_VLINE | a, ACS_HLINE | a, ACS_HLINE | a, ACS_ULCORNER | a,
            ACS_URCORNER | a, ACS_LLCORNER | a, ACS_LRCORNER | a);
}

void WINS_blank_window(WINS_window *win)
{
    if (!check_win(win))
        return;
    int h, w;
    getmaxyx(win->win, h, w);
    // waddch takes the window's current attributes; werase would not.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            mvwaddch(win->win, y, x, ' ');
}

// The returned pointer leads into the window and ends with it; the copy in dst outlives it.
WINS_UID *WINS_uid_of_window(WINS_window *win, WINS_UID *dst)
{
    if (!win)
        return NULL;
    if (dst)
        memcpy(*dst, win->ident, sizeof(WINS_UID));
    return &win->ident;
}

WINS_window *WINS_window_by_uid(const WINS_UID *uid)
{
    if (!uid)
        return NULL;
    for (LL_NODE *n = g_window_list.head; n; n = n->next)
        if (strncmp(entry(n)->ident, *uid, sizeof(WINS_UID)) == 0)
            return entry(n);
    return NULL;
}

// Panels are raised in list order, so of several ON_TOP windows the last in the list ends
// uppermost. A focused AT_BOTTOM window is left where it is.
void WINS_update(void)
{
    follow_terminal_size();
    for (LL_NODE *n = g_window_list.head; n; n = n->next) {
        WINS_window *w = entry(n);
        if (!w->win || !w->pan)
            continue;
        if (!w->visible)
            hide_panel(w->pan);
        else if (w->flags & WINS_FLAG_ON_TOP)
            top_panel(w->pan);
        else if ((w->flags & WINS_FLAG_AT_BOTTOM) && !w->focused)
            bottom_panel(w->pan);
    }
}

// Only the focused window reacts. Escape (27) and Ctrl-W (23) hide it, the arrows move it by one
// cell; an arrow counts as handled even when the edge stops the move.
BOOL WINS_default_keyhandler(WINS_window *win, int key)
{
    if (!win || !win->focused)
        return FALSE;
    switch (key) {
    case 27:
    case 23:
        WINS_hide_window(win);
        return TRUE;
    case KEY_DOWN:
        WINS_relative_move(win, 0, 1);
        return TRUE;
    case KEY_UP:
        WINS_relative_move(win, 0, -1);
        return TRUE;
    case KEY_LEFT:
        WINS_relative_move(win, -1, 0);
        return TRUE;
    case KEY_RIGHT:
        WINS_relative_move(win, 1, 0);
        return TRUE;
    }
    return FALSE;
}

// Tab goes forward through the list and 0x20001 back. Both count as handled even when no other
// window can take the focus.
BOOL WINS_keypress(int key)
{
    if (key == 9) {
        move_focus(1);
        return TRUE;
    }
    if (key == 0x20001) {
        move_focus(-1);
        return TRUE;
    }
    return FALSE;
}

void WINS_setcolors(BOOL enable)
{
    if (!has_colors())
        return;
    // Indexed by pair number, so the rows must follow the order of the CP_ enum. The loop starts
    // at 1, as pair 0 belongs to the terminal's default colours.
    static const short colours[CP_LAST][2] = {
        {COLOR_WHITE, COLOR_BLACK},  {COLOR_WHITE, COLOR_BLACK},  {COLOR_WHITE, COLOR_BLUE},
        {COLOR_YELLOW, COLOR_BLUE},  {COLOR_YELLOW, COLOR_BLACK}, {COLOR_RED, COLOR_BLUE},
        {COLOR_WHITE, COLOR_RED},
    };
    // Without colour every pair becomes white on black, so the drawing code can use the same pairs
    // either way.
    bool on = enable && COLOR_PAIRS >= 8;
    for (short p = CP_WHITE_BLACK; p < CP_LAST; p++)
        init_pair(p, on ? colours[p][0] : COLOR_WHITE, on ? colours[p][1] : COLOR_BLACK);
}

// Writes the three keys that WINS_create reads back. Windows named by number are left out, as
// their number depends on the order of creation.
void WINS_save_window_setup(void)
{
    if (!g_conf)
        return;
    for (LL_NODE *n = g_window_list.head; n; n = n->next) {
        WINS_window *w = entry(n);
        if (!w->saveable || !w->win)
            continue;
        int y, x;
        getbegyx(w->win, y, x);
        char num[16];
        snprintf(num, sizeof num, "%d", x);
        CONF_set_va(g_conf, num, "Windows", w->ident, "XPos", (const char *)NULL);
        snprintf(num, sizeof num, "%d", y);
        CONF_set_va(g_conf, num, "Windows", w->ident, "YPos", (const char *)NULL);
        CONF_set_va(g_conf, w->visible ? "TRUE" : "FALSE", "Windows", w->ident, "Visible", (const char *)NULL);
    }
}
