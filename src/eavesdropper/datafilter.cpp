/*
 * Passes data, keys, redraws and replay files to one active filter out of a fixed table, and
 * offers a dialog to choose and configure it. Choosing a type only changes the selection; OK makes
 * it the active filter. The rest is shared by the filters: byte queues, a scrolling buffer of
 * screen cells, and a line display with an input line, a disk log and its replay.
 */
#include "datafilter.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <curses.h>

#include "cursdialog.h"
#include "diag.h"
#include "eavesdropper.h"
#include "util.h"

namespace {

const DATAFILTER_DEF *const k_filters[] = {&g_df_raw, &g_df_line, &g_df_umac, &g_df_lovepid};
constexpr int k_n_filters = (int)(sizeof k_filters / sizeof k_filters[0]);

// -1 means that no filter runs, before DATAFILTER_init and after DATAFILTER_cleanup. g_selected is
// always a valid index and may differ from g_active until OK is pressed.
int g_active = -1;
int g_selected = 0;

typedef struct {
    DATAFILTER_changed_params cps;
    CURSDIALOG_widget *wd; // the type button to relabel
} DATAFILTER_settype_param;

void run_changed(const DATAFILTER_changed_params *cps)
{
    if (cps->cb != NULL)
        cps->cb(cps->cb_data);
}

void type_chosen(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    // The widget data: the setup dialog's parameters, then the index.
    const BYTE *p = (const BYTE *)w_data;
    DATAFILTER_settype_param *stp;
    int index;
    // The pointer and the index are packed without regard to alignment, so they are copied out
    // instead of being read through a cast.
    memcpy(&stp, p, sizeof stp);
    memcpy(&index, p + sizeof stp, sizeof index);
    act->close_dialog = TRUE;
    g_selected = index;
    // The changed callback runs already at the choice, before OK, and so finds the new name
    // through DATAFILTER_getselectedname while the old filter is still active.
    run_changed(&stp->cps);
    char label[64];
    snprintf(label, sizeof label, " -> Type: %s", k_filters[g_selected]->name);
    CURSDIALOG_setlabel(stp->wd, label);
}

void open_type_list(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *w_type, void *,
                    CURSDIALOG_button_action *)
{
    // dlg_data is the setup dialog's own copy, open beneath the list.
    DATAFILTER_settype_param *stp = (DATAFILTER_settype_param *)dlg_data;
    // Remembered so that type_chosen can relabel this button once the list has closed.
    stp->wd = w_type;
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, NULL, 16, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    CURSDIALOG_widget *sel = NULL;
    for (int i = 0; i < k_n_filters; i++) {
        // Holds the address of the setup parameters, not the parameters, so that the list's
        // buttons and the setup dialog share one struct.
        BYTE data[sizeof stp + sizeof i];
        memcpy(data, &stp, sizeof stp);
        memcpy(data + sizeof stp, &i, sizeof i);
        CURSDIALOG_widget *w = CURSDIALOG_add_button(d, 1, 1 + i, 0, CURSDIALOG_BUTTON_LINE, 0, k_filters[i]->name,
                                                     type_chosen, data, sizeof data, NULL);
        if (i == g_selected)
            sel = w;
    }
    if (sel != NULL)
        CURSDIALOG_force_widget_focus(d, sel);
}

// Configures the selected filter, which need not be the active one yet.
void configure_selected(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *)
{
    if (k_filters[g_selected]->configure_cb != NULL)
        k_filters[g_selected]->configure_cb();
}

void setup_ok(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    DATAFILTER_settype_param *stp = (DATAFILTER_settype_param *)dlg_data;
    act->close_dialog = TRUE;
    // Every OK restarts the filter, so the screen starts empty.
    if (g_active >= 0 && k_filters[g_active]->destroy_cb != NULL)
        k_filters[g_active]->destroy_cb();
    g_active = g_selected;
    // The callback comes between the old filter's end and the new one's start: g_active already
    // names the new filter, but its init_cb has not run.
    run_changed(&stp->cps);
    if (k_filters[g_active]->init_cb != NULL)
        k_filters[g_active]->init_cb();
}

const DATAFILTER_DEF *active(void)
{
    return g_active >= 0 ? k_filters[g_active] : NULL;
}

} // namespace

BOOL DATAFILTER_init(void)
{
    g_selected = 0;
    g_active = 0;
    if (k_filters[0]->init_cb != NULL)
        k_filters[0]->init_cb();
    return TRUE;
}

// The selection is kept, so its name can still be asked for afterwards.
void DATAFILTER_cleanup(void)
{
    const DATAFILTER_DEF *f = active();
    if (f != NULL && f->destroy_cb != NULL)
        f->destroy_cb();
    g_active = -1;
}

void DATAFILTER_redraw(void)
{
    const DATAFILTER_DEF *f = active();
    if (f != NULL && f->redraw_cb != NULL)
        f->redraw_cb();
}

BOOL DATAFILTER_keypress(int key)
{
    const DATAFILTER_DEF *f = active();
    return f != NULL && f->keypress_cb != NULL ? f->keypress_cb(key) : FALSE;
}

void DATAFILTER_accept_data(BOOL echoed, const BYTE *bytes, size_t count)
{
    const DATAFILTER_DEF *f = active();
    if (f != NULL && f->accept_data_cb != NULL)
        f->accept_data_cb(echoed, bytes, count);
}

// Gives 0 bytes when no filter is active or the filter produces nothing of its own.
size_t DATAFILTER_generate_data(BYTE *buffer, size_t max)
{
    const DATAFILTER_DEF *f = active();
    return f != NULL && f->generate_data_cb != NULL ? f->generate_data_cb(buffer, max) : 0;
}

BOOL DATAFILTER_diskproc(FILE *file)
{
    const DATAFILTER_DEF *f = active();
    return f != NULL && f->diskproc_cb != NULL ? f->diskproc_cb(file) : FALSE;
}

const char *DATAFILTER_getselectedname(void)
{
    return k_filters[g_selected]->name;
}

void DATAFILTER_showselection(DATAFILTER_changed_cb cb, void *cb_data)
{
    DATAFILTER_settype_param stp;
    // Leaves the button pointer NULL until open_type_list fills it in.
    memset(&stp, 0, sizeof stp);
    stp.cps.cb = cb;
    stp.cps.cb_data = cb_data;
    CURSDIALOG_type *d =
        CURSDIALOG_create(A_NORMAL, A_REVERSE, "Data filter setup", 24, &stp, sizeof stp, NULL, NULL);
    if (d == NULL)
        return;
    char label[64];
    snprintf(label, sizeof label, " -> Type: %s", DATAFILTER_getselectedname());
    CURSDIALOG_add_button(d, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, label, open_type_list, NULL, 0, NULL);
    CURSDIALOG_add_button(d, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, " -> Configure", configure_selected, NULL, 0, NULL);
    CURSDIALOG_add_button(d, 1, 4, 0, CURSDIALOG_BUTTON_CLOSING, 0, "OK", setup_ok, NULL, 0, NULL);
}

namespace {

// The flag is reached by pointer, so the variable must live as long as the dialog's button.
struct Toggle {
    BOOL *flag;
    const char *text;
};

void label_toggle(CURSDIALOG_widget *w, const Toggle *t)
{
    char label[96];
    snprintf(label, sizeof label, "[%c] %s", *t->flag ? '*' : ' ', t->text);
    CURSDIALOG_setlabel(w, label);
}

void flip_toggle(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *w_data, CURSDIALOG_button_action *)
{
    const Toggle *t = (const Toggle *)w_data;
    *t->flag = !*t->flag;
    label_toggle(w, t);
}

} // namespace

CURSDIALOG_widget *DF_add_toggle(CURSDIALOG_type *dlg, int x, int y, BOOL *flag, const char *text)
{
    Toggle t = {flag, text};
    // Created with an empty label, so that label_toggle alone decides how the mark and text look.
    CURSDIALOG_widget *w = CURSDIALOG_add_button(dlg, x, y, 0, CURSDIALOG_BUTTON_LINE, 0, "", flip_toggle, &t,
                                                 sizeof t, NULL);
    if (w != NULL)
        label_toggle(w, &t);
    return w;
}

// Takes from the front and closes the gap: with 5 bytes queued and max 3, it hands out 3 and moves
// the other 2 to the start.
size_t DF_take_bytes(BYTE *buf, size_t *n, BYTE *out, size_t max)
{
    size_t k = *n < max ? *n : max;
    memcpy(out, buf, k);
    memmove(buf, buf + k, *n - k);
    *n -= k;
    return k;
}

// A full buffer loses its oldest byte to make room, so the latest DF_BUFFER_SIZE bytes remain. buf
// must have that size.
void DF_push_byte(BYTE *buf, size_t *n, BYTE b)
{
    if (*n >= DF_BUFFER_SIZE) {
        memmove(buf, buf + 1, DF_BUFFER_SIZE - 1);
        *n = DF_BUFFER_SIZE - 1;
    }
    buf[(*n)++] = b;
}

// gone must not exceed *n, as the unsigned subtraction would wrap.
void DF_drop_front(BYTE *buf, size_t *n, size_t gone)
{
    memmove(buf, buf + gone, *n - gone);
    *n -= gone;
}

// Screen buffers.

void DF_screen_free(DF_screen *s)
{
    free(s->cells);
    s->cells = NULL;
    s->cols = s->rows = 0;
    s->pos = 0;
}

void DF_screen_clear(DF_screen *s)
{
    if (s->cells != NULL)
        memset(s->cells, 0, sizeof(DF_cell) * (size_t)s->cols * (size_t)s->rows);
    s->pos = 0;
}

// The cells stay one run and are not wrapped anew: cell 85 is row 1, column 5 at 80 columns, but
// row 0, column 85 at 100. Cells past a smaller size are dropped. The struct must be zeroed before
// its first use, since cells goes to realloc.
BOOL DF_screen_resize(DF_screen *s, int cols, int rows)
{
    if (cols < 1)
        cols = 1;
    if (rows < 1)
        rows = 1;
    if (cols == s->cols && rows == s->rows && s->cells != NULL)
        return TRUE;
    size_t old_n = (size_t)s->cols * (size_t)s->rows;
    size_t n = (size_t)cols * (size_t)rows;
    DF_cell *c = (DF_cell *)realloc(s->cells, sizeof(DF_cell) * n);
    if (c == NULL) {
        VAK_ASSERT_FAILED("(c=realloc(s->cells, sizeof(DF_cell)*n)) != NULL");
        // A failed realloc leaves the old block alone, so the screen keeps its former size and
        // contents.
        return FALSE;
    }
    if (n > old_n)
        memset(c + old_n, 0, sizeof(DF_cell) * (n - old_n));
    s->cells = c;
    s->cols = cols;
    s->rows = rows;
    // A position equal to n means full; the next character scrolls.
    if ((size_t)s->pos > n)
        s->pos = (int)n;
    return TRUE;
}

namespace {

void scroll_up(DF_screen *s)
{
    size_t n = (size_t)s->cols * (size_t)s->rows;
    memmove(s->cells, s->cells + s->cols, sizeof(DF_cell) * (n - (size_t)s->cols));
    memset(s->cells + n - (size_t)s->cols, 0, sizeof(DF_cell) * (size_t)s->cols);
    // The position moves up with the text, so writing goes on behind the same character.
    s->pos -= s->cols;
}

} // namespace

// ch must be a byte value from 0 to 255, as the character class functions require.
void DF_screen_addch(DF_screen *s, int ch, int attr)
{
    if (s->cells == NULL && !DF_screen_resize(s, COLS > 0 ? COLS : 80, LINES > 2 ? LINES - 2 : 1))
        return;
    int n = s->cols * s->rows;
    // Scrolling waits for the next character, so a line end on the last row does not yet push out
    // the top row. The position is at most n, and one scroll is enough.
    if (s->pos >= n)
        scroll_up(s);
    if (ch == '\r' || ch == '\n') {
        // At 80 columns, position 85 goes to (1 + 1) * 80 = 160, the start of row 2.
        s->pos = (s->pos / s->cols + 1) * s->cols;
        return;
    }
    if (!isalnum(ch) && !ispunct(ch) && ch != ' ') {
        ch = '.';
        attr |= A_REVERSE;
    }
    s->cells[s->pos].ch = ch;
    s->cells[s->pos].attr = attr;
    s->pos++;
}

void DF_screen_putbyte(DF_screen *s, int ch, int attr, BOOL escape)
{
    if (escape && (DF_needs_escape(ch) || ch == '\t')) {
        // Room for the backslash, two digits and the end mark, which a byte value fits: 7 becomes
        // \07.
        char hex[4];
        snprintf(hex, sizeof hex, "\\%02X", ch);
        for (int k = 0; k < 3; k++)
            DF_screen_addch(s, hex[k], attr);
    } else if (!escape && ch == '\t') {
        // Writes at least one blank, then on to the next multiple of 8: from column 5 three
        // blanks, from column 8 eight. Reaching the next row stops it as well, its column being 0.
        do
            DF_screen_addch(s, ' ', attr);
        while (s->pos % s->cols % 8 != 0);
    } else {
        DF_screen_addch(s, ch, attr);
    }
}

void DF_screen_draw(const DF_screen *s)
{
    for (int r = 0; r < s->rows; r++)
        for (int c = 0; c < s->cols; c++) {
            const DF_cell &cell = s->cells[r * s->cols + c];
            // A cell never written holds 0 and is drawn as a plain blank, which also wipes what
            // stood there before.
            mvaddch(r, c, (chtype)(cell.ch != 0 ? cell.ch : ' ') | (chtype)(cell.ch != 0 ? cell.attr : 0));
        }
}

int DF_cursor_attr(void)
{
    // Blinks by the tick count: two ticks normal, then two reversed.
    return (g_tick & 3) > 1 ? A_REVERSE : A_NORMAL;
}

void DF_screen_cursor(const DF_screen *s)
{
    // A full screen has its position just past the last cell, where no cursor can be drawn.
    if (s->pos < 0 || s->pos >= s->cols * s->rows)
        return;
    mvaddch(s->pos / s->cols, s->pos % s->cols, ' ' | (chtype)DF_cursor_attr());
}

BOOL DF_needs_escape(int ch)
{
    return !isalnum(ch) && !ispunct(ch) && ch != '\n' && ch != '\r' && ch != ' ';
}

// Line-type display.

void DF_lines_reset(DF_lines *l)
{
    DF_screen_free(&l->screen);
    l->n_input = 0;
    l->input[0] = 0;
}

void DF_lines_show(DF_lines *l, const char *text, size_t n, int source, BOOL escape)
{
    // Indexed by the source, so the order must match the source values. DF_replay_step recognises
    // the same marks when it reads a log back.
    static const char *const markers[] = {"=>", "<=", "<-", "**"};
    int s = source >= 0 && source <= DF_SOURCE_ERROR ? source : DISK_SOURCE_LOCAL_ECHO;
    char mark[4];
    snprintf(mark, sizeof mark, "%s ", markers[s]);
    if (DISK_logging()) {
        // The disk log gets errors as local echo, but with their own "**" mark. It also gets the
        // text as it came, whatever escape says for the screen.
        int log_source = s == DF_SOURCE_ERROR ? DISK_SOURCE_LOCAL_ECHO : s;
        DISK_accept_data((const BYTE *)mark, 3, log_source);
        DISK_accept_data((const BYTE *)text, n, log_source);
        DISK_accept_data((const BYTE *)"\n", 1, log_source);
    }
    DF_screen *sc = &l->screen;
    if (sc->cells == NULL)
        DF_screen_resize(sc, COLS > 0 ? COLS : 80, LINES > 2 ? LINES - 2 : 1);
    for (int i = 0; i < 3; i++)
        DF_screen_addch(sc, mark[i], A_NORMAL);
    for (size_t i = 0; i < n; i++)
        DF_screen_putbyte(sc, (BYTE)text[i], A_NORMAL, escape);
    DF_screen_addch(sc, '\n', A_NORMAL);
}

void DF_lines_redraw(DF_lines *l)
{
    // The text uses all but the last two rows; the input line takes the upper of these, LINES - 2.
    int rows = LINES - 2;
    if (rows < 1)
        return;
    if (!DF_screen_resize(&l->screen, COLS, rows))
        return;
    DF_screen_draw(&l->screen);
    int y = LINES - 2;
    move(y, 0);
    clrtoeol();
    if (l->n_input == 0)
        return;
    size_t start = 0;
    int x = 0;
    BOOL cursor = TRUE;
    // From COLS - 1 characters on there is no cursor. At 80 columns, 79 characters start at column
    // 1, and of 100 the last 80 are shown from column 0.
    if ((int)l->n_input >= COLS - 1) {
        // The end of a long line, right-aligned to the last column.
        size_t shown = l->n_input < (size_t)COLS ? l->n_input : (size_t)COLS;
        start = l->n_input - shown;
        x = COLS - (int)shown;
        cursor = FALSE;
    }
    for (size_t i = start; i < l->n_input; i++, x++) {
        int ch = (BYTE)l->input[i];
        if (isalnum(ch) || ispunct(ch) || ch == ' ')
            mvaddch(y, x, (chtype)ch | A_BOLD);
        else
            mvaddch(y, x, '.' | A_BOLD | A_REVERSE);
    }
    if (cursor)
        mvaddch(y, x, ' ' | (chtype)DF_cursor_attr());
}

// Returns TRUE for keys it has used. While a file is being read it takes none, so typing cannot
// mix with the replay.
BOOL DF_lines_key(DF_lines *l, int key, void (*finish)(const char *text, size_t n))
{
    if (DISK_readingfile())
        return FALSE;
    if (key == 10 || key == 13) {
        finish(l->input, l->n_input);
        l->n_input = 0;
        l->input[0] = 0;
        return TRUE;
    }
    if (key == 127 || key == KEY_LEFT || key == KEY_BACKSPACE || key == KEY_DC) {
        if (l->n_input > 0)
            l->input[--l->n_input] = 0;
        return TRUE;
    }
    // The codes that edit or end the line are handled above; 0, 255 and other curses keys are left
    // to the caller.
    if ((key >= 1 && key <= 9) || key == 11 || key == 12 || (key >= 14 && key <= 126) ||
        (key >= 128 && key <= 254)) {
        // A full line swallows the key but still reports it as handled. input needs one byte more
        // than DF_INPUT_MAX for the end mark.
        if (l->n_input < DF_INPUT_MAX) {
            l->input[l->n_input++] = (char)key;
            l->input[l->n_input] = 0;
        }
        return TRUE;
    }
    return FALSE;
}

// A line longer than sz - 1 comes back in pieces over several calls. FALSE means end of file or a
// read error.
BOOL DF_read_replay_line(FILE *f, char *line, size_t sz)
{
    if (fgets(line, (int)sz, f) == NULL)
        return FALSE;
    size_t n = strlen(line);
    if (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = 0;
    return TRUE;
}

// Feeds at most one line per call to finish, and none while busy. Sent and error lines are
// skipped, received ones lose their mark, and unmarked lines pass as they are: "<= OK" gives "OK".
// The result is TRUE even when the file has run out.
BOOL DF_replay_step(FILE *f, BOOL busy, void (*finish)(const char *text, size_t n))
{
    if (busy)
        return TRUE;
    char line[DF_BUFFER_SIZE];
    while (DF_read_replay_line(f, line, sizeof line)) {
        if (line[0] == 0 || line[0] == '#' || strncmp(line, "=> ", 3) == 0 || strncmp(line, "**", 2) == 0)
            continue;
        const char *text = line;
        if (strncmp(line, "<= ", 3) == 0 || strncmp(line, "<- ", 3) == 0)
            text += 3;
        // text points into the local line, so finish must not keep the pointer.
        finish(text, strlen(text));
        break;
    }
    return TRUE;
}
