/*
 * Keeps a sorted list of named values filled from I/O messages and draws either that list or a
 * caller's channel array, a page at a time. Messages enter through CHANVIEW_take_io, which stores
 * each value under its name and kind. Keys and menu buttons change the view, mode or page in the
 * state, and the next CHANVIEW_draw shows the result. Drawing also brings the page number back
 * into range, so it must come between a page key and any other use of ai_page.
 */
#include "chanview.h"

#include <cstdio>
#include <cstring>

#include "display.h"
#include "displays/general_util.h"
#include "frame.h"
#include "msg_list.h"
#include "net_ds/io.h"
#include "util.h"

namespace {

// Start columns of the entries in a row. CHANVIEW_draw indexes them by k % per_row, so their
// lengths must match its 3 and 2.
const int k_ch_cols[] = {1, 18, 35};
const int k_var_cols[] = {1, 25};

} // namespace

int CHANVIEW_io_count(const NET_IO_MultiReal *m)
{
    // The count comes from the bus and may be anything: 0xFFFFFFFF reads as -1 and gives 0, and 70
    // is cut to 64.
    const int32_t n = (int32_t)m->n;
    const int cap = (int)(sizeof m->chans / sizeof m->chans[0]);
    return n < 0 ? 0 : n > cap ? cap : n;
}

int CHANVIEW_io_mode(const VAKMSG_proc_msg *pm)
{
    switch (pm->msg->msg) {
    case MSG_IO_INSTANT:
        return CHANVIEW_INSTANT;
    case MSG_IO_RUNNINGAVG:
        return CHANVIEW_RUNNING_AVG;
    case MSG_IO_AVG:
        return CHANVIEW_AVG;
    default:
        return -1;
    }
}

namespace {

// Names come from the bus: no control character reaches the screen.
void copy_name(char *dst, const char *src, size_t n)
{
    UTIL_strncpynt(dst, src, n);
    for (char *p = dst; *p; p++)
        if ((unsigned char)*p < 32 || *p == 127)
            *p = ' ';
}

// The walk stops at the first name that does not sort before the new one. That node is either the
// same name, updated in place, or the one to insert before: B stops at C in a list of A and C.
// Running off the end means the new name sorts last.
void set_value(CHANVIEW_state *s, const char *name, int mode, double v)
{
    LL_NODE *n = s->io_vars.head;
    while (n && UTIL_strcasecmp(((CHANVIEW_var *)n->data)->name, name) < 0)
        n = n->next;
    if (n && UTIL_strcasecmp(((CHANVIEW_var *)n->data)->name, name) == 0) {
        ((CHANVIEW_var *)n->data)->vals[mode] = v;
        return;
    }
    CHANVIEW_var nv;
    memset(&nv, 0, sizeof nv);
    copy_name(nv.name, name, sizeof nv.name);
    // All three kinds start as missing, then the one that arrived is filled in.
    nv.vals[0] = nv.vals[1] = nv.vals[2] = MVC;
    nv.vals[mode] = v;
    if (n)
        LL_insert_before(&s->io_vars, n, &nv, sizeof nv);
    else
        LL_insert_tail(&s->io_vars, &nv, sizeof nv);
}

// What a menu button carries. It names the display by uid and offset rather than by pointer,
// because the display may be closed while the dialog is open.
struct ViewChoice {
    DWORD uid;
    size_t off;
    int value;
    BOOL view; // TRUE: display_ch := value; FALSE: am := value
};

void choice_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const ViewChoice *c = (const ViewChoice *)w_data;
    // Null when the display is gone; the dialog then closes without changing anything.
    char *prv = (char *)DISPLAY_privatedata_by_uid(c->uid);
    if (!prv)
        return;
    CHANVIEW_state *s = (CHANVIEW_state *)(prv + c->off);
    if (c->view)
        s->display_ch = c->value ? TRUE : FALSE;
    else
        s->am = c->value;
}

// Steps from instant to running average to last average and round again; any other value also
// leads to instant.
int next_mode(int am)
{
    return am == CHANVIEW_INSTANT ? CHANVIEW_RUNNING_AVG : am == CHANVIEW_RUNNING_AVG ? CHANVIEW_AVG : CHANVIEW_INSTANT;
}

} // namespace

void CHANVIEW_init(CHANVIEW_state *s)
{
    LL_init(&s->io_vars);
    s->ai_page = 0;
    s->display_ch = TRUE;
    s->am = CHANVIEW_INSTANT;
}

void CHANVIEW_cleanup(CHANVIEW_state *s)
{
    LL_clear(&s->io_vars);
}

CHANVIEW_var *CHANVIEW_find_io_var(CHANVIEW_state *s, const char *name)
{
    for (LL_NODE *n = s->io_vars.head; n; n = n->next)
        if (UTIL_strcasecmp(((CHANVIEW_var *)n->data)->name, name) == 0)
            return (CHANVIEW_var *)n->data;
    return NULL;
}

BOOL CHANVIEW_take_io(CHANVIEW_state *s, const VAKMSG_proc_msg *pm)
{
    if (!pm->msg || !pm->pds)
        return FALSE;
    int mode = CHANVIEW_io_mode(pm);
    if (mode < 0)
        return FALSE;
    const NET_IO_MultiReal *m = (const NET_IO_MultiReal *)pm->pds;
    int n = CHANVIEW_io_count(m);
    for (int i = 0; i < n; i++) {
        // A name may fill its field without a terminator, so the copy is one byte longer and ends
        // itself. Entries with an empty name are skipped.
        char name[sizeof m->chans[i].name + 1];
        memcpy(name, m->chans[i].name, sizeof m->chans[i].name);
        name[sizeof m->chans[i].name] = '\0';
        if (name[0])
            set_value(s, name, mode, m->chans[i].val);
    }
    // The message was of a known kind, so it counts as taken even if no entry was usable.
    return TRUE;
}

int CHANVIEW_draw(CHANVIEW_state *s, WINS_window *w, SFMT_buffer *bf, int row0, int rows, const double *ch,
                  int n_ch)
{
    const BOOL vars = s->display_ch;
    const int per_row = vars ? 2 : 3;
    const int *cols = vars ? k_var_cols : k_ch_cols;
    const int count = vars ? s->io_vars.count : n_ch;
    const int size = rows > 0 ? rows * per_row : 0;
    // Rounds up: 25 variables in 10 rows of two make (25 + 19) / 20 = 2 pages.
    const int pages = size > 0 ? (count + size - 1) / size : 0;
    // The page keys move ai_page without a limit, so it is corrected here, where the page count is
    // known. With 2 pages, a page of 2 becomes 1.
    if (s->ai_page < 0)
        s->ai_page = 0;
    if (pages > 0 && s->ai_page >= pages)
        s->ai_page = pages - 1;
    if (size == 0)
        return pages;
    int first = s->ai_page * size;
    LL_NODE *n = s->io_vars.head;
    // Brings n to the first variable of the page; from there it advances together with k. The
    // count comes from the same list, so n does not run out within the loop below.
    for (int i = 0; vars && n && i < first; i++)
        n = n->next;
    wattrset(w->win, FRAME_attr_normal());
    for (int k = 0; k < size && first + k < count; k++) {
        if (vars) {
            const CHANVIEW_var *v = (const CHANVIEW_var *)n->data;
            SFMT_altprintf(bf, "%14s: * ~3.3f", v->name, v->vals[s->am]);
            n = n->next;
        } else {
            SFMT_altprintf(bf, "I%02d: *~3.4f", first + k, ch[first + k]);
        }
        // Entries fill a row from left to right: variable k = 5 lands in the third row at column
        // 25. The width passed next leaves the window's last column free, 54 characters in a
        // window of 80.
        int x = cols[k % per_row];
        GENERAL_put_text(w->win, row0 + k / per_row, x, SFMT_get_buffer(bf), (size_t)(getmaxx(w->win) - 1 - x));
    }
    return pages;
}

void CHANVIEW_mode_label(const CHANVIEW_state *s, WINS_window *w, int row, int pages)
{
    static const char *const plain[] = {"INSTANT", "RUNNING AVG", "LAST AVG"};
    static const char *const paged[] = {"INSTANT: PRESS PGUP/PGDN TO SCROLL", "R. AVG: PRESS PGUP/PGDN TO SCROLL",
                                        "LAST AVG: PRESS PGUP/PGDN TO SCROLL"};
    // A mode outside 0 to 2 is shown as instant rather than indexing past the labels.
    int am = s->am >= 0 && s->am <= 2 ? s->am : 0;
    int cols = getmaxx(w->win);
    wattrset(w->win, (int)COLOR_PAIR(CP_WHITE_BLUE) | A_REVERSE);
    // Starts at 1 and stops before the last column, so the window's edges stay as they are.
    for (int x = 1; x < cols - 1; x++)
        mvwaddch(w->win, row, x, ' ');
    WINS_center_string(w, pages > 1 ? paged[am] : plain[am], row);
    wattrset(w->win, FRAME_attr_normal());
}

BOOL CHANVIEW_keypress(CHANVIEW_state *s, int key)
{
    switch (key) {
    case 'a':
    case 'A':
        s->am = next_mode(s->am);
        return TRUE;
    case 'v':
    case 'V':
        s->display_ch = !s->display_ch;
        return TRUE;
    case KEY_NPAGE:
        // No limit is applied here, as the number of pages depends on the drawn area;
        // CHANVIEW_draw corrects it.
        s->ai_page++;
        return FALSE;
    case KEY_PPAGE:
        s->ai_page--;
        return FALSE;
    default:
        return FALSE;
    }
}

void CHANVIEW_menu_buttons(CURSDIALOG_type *dlg, const CHANVIEW_state *s, DWORD uid, size_t state_off, int row)
{
    static const char *const mode_labels[] = {"A Display instantanous", "A Display running average",
                                              "A Display last average"};
    // The target value is fixed when the menu is built, so pressing the button gives what its
    // label says even if a key has changed the view meanwhile.
    ViewChoice view = {uid, state_off, !s->display_ch, TRUE};
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, 'V',
                          s->display_ch ? "V Display channels" : "V Display variables", choice_button, &view,
                          sizeof view, NULL);
    // The next mode is both the value to set and the index of the label: in instant mode the
    // button offers the running average.
    ViewChoice mode = {uid, state_off, next_mode(s->am), FALSE};
    CURSDIALOG_add_button(dlg, 1, row + 1, 0, CURSDIALOG_BUTTON_LINE, 'A', mode_labels[mode.value], choice_button,
                          &mode, sizeof mode, NULL);
}
