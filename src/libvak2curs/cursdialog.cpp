/*
 * Keeps a stack of modal dialogs and turns key codes into focus moves, text edits and callbacks on
 * the newest one. CURSDIALOG_create pushes a dialog and the add functions fill it;
 * CURSDIALOG_keypress then feeds keys to the top, and CURSDIALOG_update sizes, centres and paints
 * the whole stack. User callbacks run with the dialog's busy count raised, so a close asked for
 * meanwhile waits until leave_callback. A dialog is torn down in destroy, which also frees its
 * widgets, so pointers to either end there.
 */
#include <curses.h>
#include <panel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cursdialog_int.h"
#include "diag.h"
#include "util.h"

namespace {

enum WidgetKind { W_BUTTON, W_ENTRY, W_LABEL };

} // namespace

struct CURSDIALOG_widget_s {
    WidgetKind kind;
    // Position is in window cells, where row 0 and column 0 belong to the border. A width of 0 or
    // less fits the content, and a hot key of 0 means none.
    int x, y, width, flags, hot_key;
    std::string label;
    // Entries: the text, its length limit, the text from before the edit.
    std::string text;
    std::string before_edit;
    int max_len;
    // Byte index into text, from 0 to text.size(); at the end it stands behind the last character.
    size_t cursor;
    CURSDIALOG_button_cb button_cb;
    CURSDIALOG_entry_verify_cb verify_cb;
    void *data; // our copy, or the caller's pointer when its size was 0
    bool owns_data;
    CURSDIALOG_cleanup_cb cleanup;
};

struct CURSDIALOG_type_s {
    int attr, focused_attr;
    std::string title;
    int width;
    void *data;
    bool owns_data;
    CURSDIALOG_closed_cb closed;
    CURSDIALOG_cleanup_cb cleanup;
    std::vector<CURSDIALOG_widget *> widgets;
    int focus;   // index into widgets, -1 none
    bool editing; // the focused widget is an entry being edited
    int busy;     // callbacks of this dialog running
    // A close was asked for while a callback ran; leave_callback carries it out.
    bool close_pending;
    // Set before teardown starts, so that a closed callback calling CURSDIALOG_close on its own
    // dialog does not destroy it twice.
    bool closing;
    // Both stay null until the first draw, which creates them once the size is known.
    WINDOW *win;
    PANEL *pan;
};

namespace {

// Bottom first; the last is on top and gets the keys.
std::vector<CURSDIALOG_type *> g_dialogs;
// While set, CURSDIALOG_create refuses, so closed callbacks cannot keep refilling the stack that
// CURSDIALOG_cleanup is emptying.
bool g_shutting_down = false;

// With size 0 the pointer itself is handed on and stays the caller's. A null result for non-null
// data of non-zero size means that the allocation failed, which is how callers tell it from having
// no data.
void *copy_data(const void *data, size_t sz, bool *owns)
{
    *owns = false;
    if (!data || sz == 0)
        return const_cast<void *>(data);
    void *copy = malloc(sz);
    if (!VAK_CHECK(copy != NULL))
        return NULL;
    memcpy(copy, data, sz);
    *owns = true;
    return copy;
}

bool can_focus(const CURSDIALOG_widget *w)
{
    return w->kind != W_LABEL;
}

bool is_enter(int key)
{
    return key == 10 || key == 13 || key == KEY_ENTER;
}

// A fitted entry gets one cell more than its text limit, for the cursor behind a full text: a
// label of 6 and a limit of 8 make 15 cells.
int widget_width(const CURSDIALOG_widget *w)
{
    if (w->width > 0)
        return w->width;
    int l = (int)w->label.size();
    if (w->kind == W_ENTRY)
        return l + w->max_len + 1;
    return l;
}

// The cleanup callback runs before the free because it may still need what the data holds. It is
// called for borrowed data as well.
void free_widget(CURSDIALOG_widget *w)
{
    if (w->cleanup)
        w->cleanup(w->data);
    if (w->owns_data)
        free(w->data);
    delete w;
}

// The dialog leaves the stack first, so callbacks already see the one below as the top and may
// open new ones. Widgets are freed after the closed callback, which can therefore still read their
// values.
void destroy(CURSDIALOG_type *d)
{
    auto it = std::find(g_dialogs.begin(), g_dialogs.end(), d);
    if (it != g_dialogs.end())
        g_dialogs.erase(it);
    if (d->editing) {
        // An abandoned edit leaves the old text for the closed callback.
        CURSDIALOG_widget *w = d->widgets[d->focus];
        w->text = w->before_edit;
        d->editing = false;
    }
    if (d->closed)
        d->closed(d, d->data);
    if (d->cleanup)
        d->cleanup(d->data);
    if (d->owns_data)
        free(d->data);
    for (CURSDIALOG_widget *w : d->widgets)
        free_widget(w);
    // The panel refers to the window, so it goes first.
    if (d->pan)
        del_panel(d->pan);
    if (d->win)
        delwin(d->win);
    delete d;
}

// May free the dialog, so callers make this their last step and touch neither the dialog nor its
// widgets afterwards. With nested callbacks only the outermost return brings the count to 0 and
// closes.
void leave_callback(CURSDIALOG_type *d)
{
    if (--d->busy == 0 && d->close_pending)
        CURSDIALOG_close(d);
}

void press_button(CURSDIALOG_type *d, CURSDIALOG_widget *w)
{
    if (!w->button_cb)
        return;
    CURSDIALOG_button_action act = {FALSE};
    d->busy++;
    w->button_cb(d, d->data, w, w->data, &act);
    // Only marks the wish; the callback's own count is still held here, and leave_callback acts on
    // it.
    if (act.close_dialog)
        d->close_pending = true;
    leave_callback(d);
}

// Keeps the present text so that a revert, a lost focus or a closing dialog can bring it back, and
// puts the cursor behind the last character.
void start_edit(CURSDIALOG_type *d, int index)
{
    CURSDIALOG_widget *w = d->widgets[index];
    d->focus = index;
    d->editing = true;
    w->before_edit = w->text;
    w->cursor = w->text.size();
}

void finish_edit(CURSDIALOG_type *d)
{
    CURSDIALOG_widget *w = d->widgets[d->focus];
    // Cleared before the verifier runs, so an edit that the verifier itself starts remains active
    // afterwards.
    d->editing = false;
    if (!w->verify_cb)
        return;
    // Verifiers are promised at least 256 bytes, and a longer entry must fit with its terminator:
    // a limit of 10 gives 256, a limit of 300 gives 301.
    size_t sz = std::max<size_t>(CURSDIALOG_VERIFY_TEXT_SIZE, (size_t)w->max_len + 1);
    std::vector<char> copy(sz, '\0');
    strncpy(copy.data(), w->text.c_str(), sz - 1);
    CURSDIALOG_entry_action act = {FALSE, FALSE};
    d->busy++;
    w->verify_cb(d, d->data, w, w->data, copy.data(), &act);
    // The verifier may have filled the buffer to the end; this makes sure that it is terminated.
    copy[sz - 1] = '\0';
    if (act.revert_value)
        w->text = w->before_edit;
    else
        w->text.assign(copy.data(), strnlen(copy.data(), (size_t)w->max_len));
    // The new text may be shorter than the typed one, so the old cursor could lie past its end.
    w->cursor = w->text.size();
    if (act.close_dialog)
        d->close_pending = true;
    leave_callback(d);
}

// Handles one key of a running edit. Keys without a branch here, such as Tab, Up and Down, do
// nothing, so the focus stays until Enter ends the edit.
void edit_key(CURSDIALOG_type *d, int key)
{
    CURSDIALOG_widget *w = d->widgets[d->focus];
    if (is_enter(key)) {
        finish_edit(d);
    } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
        // The cursor steps back first and then marks the character to erase: in "abc" with the
        // cursor at 2, b goes and the cursor ends at 1.
        if (w->cursor > 0)
            w->text.erase(--w->cursor, 1);
    } else if (key == KEY_DC) {
        if (w->cursor < w->text.size())
            w->text.erase(w->cursor, 1);
    } else if (key == KEY_LEFT) {
        if (w->cursor > 0)
            w->cursor--;
    } else if (key == KEY_RIGHT) {
        if (w->cursor < w->text.size())
            w->cursor++;
    } else if (key == KEY_HOME) {
        w->cursor = 0;
    } else if (key == KEY_END) {
        w->cursor = w->text.size();
    } else if (key >= 32 && key <= 255 && key != 127) {
        // Bytes above 126 are accepted and stored as they are, although drawing shows them as
        // blanks.
        if ((int)w->text.size() < w->max_len)
            w->text.insert(w->cursor++, 1, (char)key);
    }
}

void move_focus(CURSDIALOG_type *d, int dir)
{
    int n = (int)d->widgets.size();
    if (n == 0)
        return;
    // Without a focus the start is chosen so that the first step lands on the first widget going
    // forward and on the last going back.
    int start = d->focus < 0 ? (dir > 0 ? n - 1 : 0) : d->focus;
    // Running up to n comes back to the starting widget, so a lone focusable one keeps the focus;
    // with only labels nothing changes.
    for (int i = 1; i <= n; i++) {
        // The remainder of a negative number is negative in C++, hence the second step: with 4
        // widgets, going back 3 from index 1 gives -2, then 2.
        int k = ((start + dir * i) % n + n) % n;
        if (can_focus(d->widgets[k])) {
            d->focus = k;
            return;
        }
    }
}

// Left and right go to the nearest widget in the next column that way (a
// menu laid out in columns, buttons side by side); else on in list order.
void move_focus_sideways(CURSDIALOG_type *d, int dir)
{
    if (d->focus < 0) {
        move_focus(d, dir);
        return;
    }
    const CURSDIALOG_widget *cur = d->widgets[d->focus];
    int best = -1, best_dx = 0, best_dy = 0;
    for (size_t i = 0; i < d->widgets.size(); i++) {
        const CURSDIALOG_widget *w = d->widgets[i];
        // Multiplying by the direction makes dx positive for widgets on the wanted side, whichever
        // way that is.
        int dx = (w->x - cur->x) * dir, dy = abs(w->y - cur->y);
        if (!can_focus(w) || dx <= 0)
            continue;
        // The nearest column wins, then the nearest row in it. Going right from (2,3), with
        // widgets at (20,1), (20,4) and (38,3), the choice is (20,4). On a full tie the earlier
        // widget stays.
        if (best < 0 || dx < best_dx || (dx == best_dx && dy < best_dy)) {
            best = (int)i;
            best_dx = dx;
            best_dy = dy;
        }
    }
    if (best >= 0)
        d->focus = best;
    else
        move_focus(d, dir);
}

// Callers pass only focusable widgets, so whatever is not a button is an entry. Pressing a button
// can free the dialog, so nothing may use it after this returns.
void activate(CURSDIALOG_type *d, int index)
{
    d->focus = index;
    if (d->widgets[index]->kind == W_BUTTON)
        press_button(d, d->widgets[index]);
    else
        start_edit(d, index);
}

// The dialog owns the new widget, and the returned pointer is good until the dialog is destroyed.
// If copying the data fails, nothing is added and the cleanup callback is not called.
CURSDIALOG_widget *add_widget(CURSDIALOG_type *d, WidgetKind kind, int x, int y, int width, int flags,
                              int hot_key, const char *label, const void *data, size_t sz,
                              CURSDIALOG_cleanup_cb cleanup)
{
    if (!VAK_CHECK_NOERR(d != NULL))
        return NULL;
    CURSDIALOG_widget *w = new CURSDIALOG_widget();
    w->kind = kind;
    w->x = x;
    w->y = y;
    w->width = width;
    w->flags = flags;
    w->hot_key = hot_key;
    w->label = label ? label : "";
    w->max_len = 0;
    w->cursor = 0;
    w->button_cb = NULL;
    w->verify_cb = NULL;
    w->data = copy_data(data, sz, &w->owns_data);
    if (data && sz > 0 && !w->data) {
        delete w;
        return NULL;
    }
    w->cleanup = cleanup;
    d->widgets.push_back(w);
    // The first widget that can take the focus gets it, so a new dialog reacts to Enter without
    // any navigation.
    if (d->focus < 0 && can_focus(w))
        d->focus = (int)d->widgets.size() - 1;
    return w;
}

// Titles and labels come from the bus (display names): one cell each.
void put_text(WINDOW *win, int y, int x, const std::string &s, int width)
{
    // Writes exactly width cells: longer text is cut and shorter text padded with blanks, which
    // also wipes what stood there before.
    for (int i = 0; i < width; i++)
        mvwaddch(win, y, x + i, i < (int)s.size() ? (chtype)CURSDIALOG_shown((unsigned char)s[i]) : ' ');
}

void draw_widget(CURSDIALOG_type *d, int index)
{
    CURSDIALOG_widget *w = d->widgets[index];
    bool focused = index == d->focus;
    int width = widget_width(w);
    int y = w->y, x = w->x;
    if (w->kind == W_LABEL) {
        wattrset(d->win, d->attr);
        put_text(d->win, y, x, w->label, width);
        return;
    }
    if (w->kind == W_BUTTON) {
        wattrset(d->win, focused ? d->focused_attr : d->attr);
        // A label of 2 in a width of 10 gets (10 - 2) / 2 = 4 blanks in front; put_text pads the
        // other side.
        std::string s = w->label;
        // Side-by-side and closing buttons centre their label.
        if ((w->flags == CURSDIALOG_BUTTON_SIDE || w->flags == CURSDIALOG_BUTTON_CLOSING) &&
            (int)s.size() < width)
            s.insert(0, (size_t)(width - (int)s.size()) / 2, ' ');
        put_text(d->win, y, x, s, width);
        return;
    }
    wattrset(d->win, focused ? d->focused_attr : d->attr);
    int l = (int)w->label.size();
    put_text(d->win, y, x, w->label, std::min(l, width));
    // The field takes what the label leaves of the width, but at least one cell.
    int fw = std::max(width - l, 1);
    std::string shown;
    // For a masked entry shown stays empty, so neither the characters nor their number appear.
    if (!(w->flags & CURSDIALOG_ENTRY_MASKED)) {
        size_t off = 0;
        // Scrolls just far enough to keep the cursor in the last cell: with 14 cells and the
        // cursor at 14, the text is drawn from index 1.
        if (focused && d->editing && (int)w->cursor >= fw)
            off = w->cursor - (size_t)fw + 1;
        shown = w->text.substr(std::min(off, w->text.size()));
    }
    bool editing = focused && d->editing;
    wattrset(d->win, (editing ? d->focused_attr : d->attr) | A_UNDERLINE);
    put_text(d->win, y, x + l, shown, fw);
    if (editing && !(w->flags & CURSDIALOG_ENTRY_MASKED)) {
        // The cursor stays hidden; the cell it is on shows reversed.
        size_t off = w->text.size() - shown.size();
        // shown is the tail of the text, so the difference in length is the scroll offset; cursor
        // 14 less offset 1 is cell 13, the last of 14.
        int cx = (int)(w->cursor - off);
        if (cx < fw)
            mvwchgat(d->win, y, x + l + cx, 1, A_REVERSE | A_UNDERLINE, PAIR_NUMBER(d->focused_attr), NULL);
    }
}

// Size and position are worked out anew on each pass, so added widgets, longer labels and a
// resized terminal take effect at the next update. A 40 by 10 dialog on an 80 by 24 screen starts
// at column 20, row 7.
void draw(CURSDIALOG_type *d)
{
    int w, h;
    CURSDIALOG_size(d, &w, &h);
    w = std::min(w, COLS);
    h = std::min(h, LINES);
    int x = std::max((COLS - w) / 2, 0), y = std::max((LINES - h) / 2, 0);
    // These stay -1 when there is no window yet, which never equals a real size and so leads to
    // creating one.
    int cw = -1, ch = -1, cx = -1, cy = -1;
    if (d->win) {
        getmaxyx(d->win, ch, cw);
        getbegyx(d->win, cy, cx);
    }
    if (cw != w || ch != h) {
        if (d->pan)
            del_panel(d->pan);
        if (d->win)
            delwin(d->win);
        d->pan = NULL;
        d->win = newwin(h, w, y, x);
        // Window and panel are both null here, so the next update simply tries again.
        if (!d->win)
            return;
        d->pan = new_panel(d->win);
        if (!d->pan) {
            delwin(d->win);
            d->win = NULL;
            return;
        }
    } else if (cx != x || cy != y) {
        move_panel(d->pan, y, x);
    }
    // CURSDIALOG_update draws from the bottom of the stack up, so raising each dialog in turn
    // leaves the newest on top.
    top_panel(d->pan);
    WINDOW *win = d->win;
    wattrset(win, d->attr);
    for (int r = 0; r < h; r++)
        put_text(win, r, 0, "", w);
    wborder(win, ACS_VLINE | d->attr, ACS_VLINE | d->attr, ACS_HLINE | d->attr, ACS_HLINE | d->attr,
            ACS_ULCORNER | d->attr, ACS_URCORNER | d->attr, ACS_LLCORNER | d->attr,
            ACS_LRCORNER | d->attr);
    if (!d->title.empty()) {
        // The blanks set the title off from the border line. In a window 20 wide, " Set " has 5
        // cells and starts at column 10 - 2 = 8.
        std::string t = " " + d->title + " ";
        int tx = std::max(w / 2 - (int)t.size() / 2, 0);
        put_text(win, 0, tx, t, std::min((int)t.size(), w - tx));
    }
    for (size_t i = 0; i < d->widgets.size(); i++)
        draw_widget(d, (int)i);
}

} // namespace

BOOL CURSDIALOG_init(void)
{
    // stdscr is null until curses has been started, and these settings need it.
    if (stdscr) {
        // Bytes with bit 0x80 come as they are; a lone ESC is a key of its
        // own at once, only a key already waiting makes it ALT.
        meta(stdscr, TRUE);
        set_escdelay(25);
    }
    g_dialogs.clear();
    g_shutting_down = false;
    return TRUE;
}

// Closes from the newest down. Each close takes its dialog off the stack, which is what moves the
// loop on, and the closed and cleanup callbacks run as in an ordinary close.
void CURSDIALOG_cleanup(void)
{
    g_shutting_down = true;
    while (!g_dialogs.empty()) {
        CURSDIALOG_type *d = g_dialogs.back();
        // No callback is running at exit; close it now whatever it said.
        d->busy = 0;
        CURSDIALOG_close(d);
    }
    g_shutting_down = false;
}

void CURSDIALOG_update(void)
{
    if (!stdscr)
        return;
    for (CURSDIALOG_type *d : g_dialogs)
        draw(d);
}

// Returns TRUE for every key while a dialog is open, even one without effect, so the caller knows
// not to use it elsewhere.
BOOL CURSDIALOG_keypress(int key)
{
    if (g_dialogs.empty())
        return FALSE;
    CURSDIALOG_type *d = g_dialogs.back();
    // Tested before the edit branch, so ESC (27) or Ctrl-W (23) closes the dialog even in the
    // middle of typing; destroy then restores the old text.
    if (key == 27 || key == 23) {
        CURSDIALOG_close(d);
        return TRUE;
    }
    // Comes before navigation and hot keys, so that a typed letter goes into the text instead of
    // triggering another widget.
    if (d->editing) {
        edit_key(d, key);
        return TRUE;
    }
    if (key == 9 || key == KEY_DOWN) {
        move_focus(d, 1);
        return TRUE;
    }
    if (key == CURSKEYS_SHIFT_TAB || key == KEY_BTAB || key == KEY_UP) {
        move_focus(d, -1);
        return TRUE;
    }
    if (key == KEY_RIGHT || key == KEY_LEFT) {
        move_focus_sideways(d, key == KEY_RIGHT ? 1 : -1);
        return TRUE;
    }
    if (is_enter(key)) {
        if (d->focus >= 0)
            activate(d, d->focus);
        return TRUE;
    }
    // Widgets without a hot key hold 0, so a key of 0 would otherwise match the first of them.
    if (key != 0) {
        for (size_t i = 0; i < d->widgets.size(); i++) {
            if (d->widgets[i]->hot_key == key && can_focus(d->widgets[i])) {
                activate(d, (int)i);
                // The callback may have closed and freed the dialog, so the loop must not look at
                // its widgets again.
                break;
            }
        }
    }
    return TRUE;
}

BOOL CURSDIALOG_active(void)
{
    return !g_dialogs.empty();
}

// Looks through the whole stack, since an entry can still be in edit beneath a newer dialog.
BOOL CURSDIALOG_masked_input_active(void)
{
    for (CURSDIALOG_type *d : g_dialogs)
        if (d->editing && (d->widgets[d->focus]->flags & CURSDIALOG_ENTRY_MASKED))
            return TRUE;
    return FALSE;
}

// The dialog is on top as soon as this returns and receives keys even before its first draw.
// Returns null during shutdown or when the user data cannot be copied; no callback runs in that
// case.
CURSDIALOG_type *CURSDIALOG_create(int attr, int focused_attr, const char *title, int width,
                                   const void *user_data, size_t sz_user_data,
                                   CURSDIALOG_closed_cb closed, CURSDIALOG_cleanup_cb cleanup)
{
    if (g_shutting_down)
        return NULL;
    CURSDIALOG_type *d = new CURSDIALOG_type();
    d->attr = attr;
    d->focused_attr = focused_attr;
    d->title = title ? title : "";
    d->width = std::max(width, 0);
    d->data = copy_data(user_data, sz_user_data, &d->owns_data);
    if (user_data && sz_user_data > 0 && !d->data) {
        delete d;
        return NULL;
    }
    d->closed = closed;
    d->cleanup = cleanup;
    d->focus = -1;
    d->editing = false;
    d->busy = 0;
    d->close_pending = false;
    d->closing = false;
    d->win = NULL;
    d->pan = NULL;
    g_dialogs.push_back(d);
    return d;
}

CURSDIALOG_widget *CURSDIALOG_add_button(CURSDIALOG_type *dlg, int x, int y, int width, int flags,
                                         int hot_key, const char *label, CURSDIALOG_button_cb cb,
                                         const void *data, size_t sz_data, CURSDIALOG_cleanup_cb cleanup)
{
    CURSDIALOG_widget *w = add_widget(dlg, W_BUTTON, x, y, width, flags, hot_key, label, data, sz_data,
                                      cleanup);
    if (w)
        w->button_cb = cb;
    return w;
}

// The starting text is cut to max_len and does not pass through the verifier, which first runs
// when an edit is finished. A negative limit counts as 0.
CURSDIALOG_widget *CURSDIALOG_add_entry(CURSDIALOG_type *dlg, int x, int y, int width, int flags,
                                        int hot_key, const char *label, const char *text, int max_len,
                                        CURSDIALOG_entry_verify_cb verify, const void *param,
                                        size_t sz_param, CURSDIALOG_cleanup_cb cleanup)
{
    CURSDIALOG_widget *w = add_widget(dlg, W_ENTRY, x, y, width, flags, hot_key, label, param, sz_param,
                                      cleanup);
    if (!w)
        return NULL;
    w->max_len = std::max(max_len, 0);
    w->text = text ? std::string(text, strnlen(text, (size_t)w->max_len)) : "";
    w->cursor = w->text.size();
    w->verify_cb = verify;
    return w;
}

CURSDIALOG_widget *CURSDIALOG_add_label(CURSDIALOG_type *dlg, int x, int y, int width, int flags,
                                        const char *text)
{
    return add_widget(dlg, W_LABEL, x, y, width, flags, 0, text, NULL, 0, NULL);
}

char *CURSDIALOG_getvalue(CURSDIALOG_widget *w, char *buffer, size_t size)
{
    if (!VAK_CHECK_NOERR(w != NULL))
        return NULL;
    std::string &s = w->kind == W_ENTRY ? w->text : w->label;
    if (!buffer)
        return s.data();
    if (size == 0)
        return buffer;
    // Leaves room for the terminator: "12.50" into 4 bytes gives "12.".
    size_t n = std::min(s.size(), size - 1);
    memcpy(buffer, s.data(), n);
    buffer[n] = '\0';
    return buffer;
}

void CURSDIALOG_setlabel(CURSDIALOG_widget *w, const char *text)
{
    if (!VAK_CHECK_NOERR(w != NULL))
        return;
    w->label = text ? text : "";
}

namespace {

// Only compares pointers, so a widget of another dialog yields -1 without being looked into; null
// arguments do the same.
int index_of(CURSDIALOG_type *dlg, CURSDIALOG_widget *w)
{
    if (!dlg || !w)
        return -1;
    auto it = std::find(dlg->widgets.begin(), dlg->widgets.end(), w);
    return it == dlg->widgets.end() ? -1 : (int)(it - dlg->widgets.begin());
}

} // namespace

void CURSDIALOG_force_widget_focus(CURSDIALOG_type *dlg, CURSDIALOG_widget *w)
{
    int i = index_of(dlg, w);
    if (!VAK_CHECK_NOERR(i >= 0) || !can_focus(w))
        return;
    // The editing flag refers to whichever widget has the focus, so another entry's edit must end,
    // with its old text back, before the focus moves. Forcing the focus to the entry being edited
    // leaves the edit running.
    if (dlg->editing && dlg->focus != i) {
        CURSDIALOG_widget *old = dlg->widgets[dlg->focus];
        old->text = old->before_edit;
        dlg->editing = false;
    }
    dlg->focus = i;
}

void CURSDIALOG_force_entry_input(CURSDIALOG_type *dlg, CURSDIALOG_widget *w)
{
    int i = index_of(dlg, w);
    if (!VAK_CHECK_NOERR(i >= 0) || w->kind != W_ENTRY)
        return;
    CURSDIALOG_force_widget_focus(dlg, w);
    start_edit(dlg, i);
}

// Does nothing for null or for a dialog already being torn down. While a callback runs it only
// leaves the mark for leave_callback; otherwise the dialog is gone on return.
void CURSDIALOG_close(CURSDIALOG_type *dlg)
{
    if (!dlg || dlg->closing)
        return;
    if (dlg->busy > 0) {
        dlg->close_pending = true;
        return;
    }
    dlg->closing = true;
    destroy(dlg);
}

void CURSDIALOG_DEFAULT_button_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *,
                                     CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
}

void CURSDIALOG_DEFAULT_entry_numeric(CURSDIALOG_type *dlg, void *dlg_data, CURSDIALOG_widget *w,
                                      void *param, char *text, CURSDIALOG_entry_action *act)
{
    auto *p = (CURSDIALOG_DEFAULT_entry_numeric_param *)param;
    char *end = NULL;
    double v = strtod(text, &end);
    bool read = end != text;
    while (read && (*end == ' ' || *end == '\t'))
        end++;
    // The finite test is needed besides the limits, because NaN passes both comparisons. With
    // limits 0 and 100, "12.5 " is accepted, while "12x", an empty text and "101" revert.
    if (!p || !read || *end != '\0' || !std::isfinite(v) || v < p->min || v > p->max) {
        act->revert_value = TRUE;
        return;
    }
    char fmt[sizeof p->fmt];
    UTIL_strncpynt(fmt, p->fmt, sizeof fmt);
    // fmt is the caller's own constant, one double conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, CURSDIALOG_VERIFY_TEXT_SIZE, fmt, v);
#pragma GCC diagnostic pop
    // Runs after the rewrite, so it sees the formatted text, and it can still change that or ask
    // for a revert through the same action.
    if (p->pass_through)
        p->pass_through(dlg, dlg_data, w, param, text, act);
}

void CURSDIALOG_size(const CURSDIALOG_type *dlg, int *width, int *height)
{
    // A title needs its two blanks and two corners, so 5 letters take 9 columns; two rows are the
    // bare border.
    int w = (int)dlg->title.size() + 4, h = 2;
    for (const CURSDIALOG_widget *wd : dlg->widgets) {
        // Adds the right border: a widget at column 2 with width 10 fills columns 2 to 11 and
        // needs 13. Likewise row 3 needs 5 rows.
        w = std::max(w, wd->x + widget_width(wd) + 1);
        h = std::max(h, wd->y + 2);
    }
    *width = std::max(w, dlg->width);
    *height = h;
}

CURSDIALOG_widget *CURSDIALOG_focused_widget(const CURSDIALOG_type *dlg)
{
    return dlg->focus < 0 ? NULL : dlg->widgets[dlg->focus];
}

BOOL CURSDIALOG_editing(const CURSDIALOG_type *dlg)
{
    return dlg->editing;
}

// Leaves both values untouched when no dialog is open, so callers set their defaults beforehand.
void CURSDIALOG_top_attrs(int *attr, int *focused_attr)
{
    if (g_dialogs.empty())
        return;
    *attr = g_dialogs.back()->attr;
    *focused_attr = g_dialogs.back()->focused_attr;
}

CURSDIALOG_widget *CURSDIALOG_add_numeric_entry(CURSDIALOG_type *dlg, int x, int y, int width, const char *label,
                                                const char *text, int max_len, double min, double max,
                                                const char *fmt, CURSDIALOG_entry_verify_cb pass_through)
{
    CURSDIALOG_DEFAULT_entry_numeric_param np;
    memset(&np, 0, sizeof np);
    np.min = min;
    np.max = max;
    snprintf(np.fmt, sizeof np.fmt, "%s", fmt);
    np.pass_through = pass_through;
    // The parameter block is a local, but its non-zero size makes the widget keep a copy, which is
    // freed along with the widget.
    return CURSDIALOG_add_entry(dlg, x, y, width, CURSDIALOG_BUTTON_LINE, 0, label, text, max_len,
                                CURSDIALOG_DEFAULT_entry_numeric, &np, sizeof np, NULL);
}
