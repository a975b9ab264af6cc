/*
 * Turns per-bin readings into bins, a cumulative sum and their ranges, and draws them as a bar
 * graph or a paged table. The first half works only on its arguments; the second keeps a
 * SIZEDIST_state inside the display's private data, at the offset its kind gives. An incoming
 * message is copied into its record, and the bins are recomputed when the current average mode
 * depends on it. Keys and menu buttons change the modes, and SIZEDIST_update draws whichever page
 * they select. SIZEDIST_init_state has to run before any of this, since the drawing code relies on
 * the empty ranges it sets.
 */
#include "sizedist.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame.h"

// Indexed by the SIZEDIST_AM_ values, so the order must follow that enum.
const char *const g_sizedist_avg_mode_names[3] = {"Instantanous", "Running average", "Last average"};

BOOL SIZEDIST_usable(double v)
{
    return !IS_MVC(v) && std::isfinite(v);
}

// The bounds start crossed, so the first ordinary value replaces both: after a single 5 the range
// is [5, 5], which SIZEDIST_drawable still refuses.
void SIZEDIST_empty(double *max, double *min)
{
    *max = -SIZEDIST_EMPTY;
    *min = SIZEDIST_EMPTY;
}

void SIZEDIST_widen(double v, double *max, double *min)
{
    if (v > *max)
        *max = v;
    if (v < *min)
        *min = v;
}

void SIZEDIST_values(const double *src, int n, double *out, double *max, double *min)
{
    SIZEDIST_empty(max, min);
    for (int i = 0; i < n; i++) {
        if (!SIZEDIST_usable(src[i])) {
            out[i] = MVC;
            continue;
        }
        out[i] = src[i];
        SIZEDIST_widen(src[i], max, min);
    }
}

// For the values 2, MVC, 3 dN becomes 2, MVC, 3 and ND becomes 2, MVC, 5. The two ranges are kept
// apart because the sum can leave the range of the single bins.
void SIZEDIST_bins(const double *src, int n, double *dN, double *dN_max, double *dN_min, double *ND,
                   double *ND_max, double *ND_min)
{
    SIZEDIST_empty(dN_max, dN_min);
    SIZEDIST_empty(ND_max, ND_min);
    double total = 0;
    for (int i = 0; i < n; i++) {
        if (!SIZEDIST_usable(src[i])) {
            dN[i] = ND[i] = MVC;
            continue;
        }
        dN[i] = src[i];
        total += src[i];
        SIZEDIST_widen(dN[i], dN_max, dN_min);
        // A sum that overflows is no value.
        ND[i] = FINITE_OR_MVC(total);
        if (std::isfinite(total))
            SIZEDIST_widen(total, ND_max, ND_min);
    }
}

// Equal bounds are refused because the bar height divides by the range; the sentinel tests catch
// axes that have had no usable value.
BOOL SIZEDIST_drawable(double x_min, double x_max, double y_min, double y_max)
{
    return x_max != x_min && x_min != SIZEDIST_EMPTY && x_max != -SIZEDIST_EMPTY && y_max != y_min &&
           y_min != SIZEDIST_EMPTY && y_max != -SIZEDIST_EMPTY;
}

// With a range of 0 to 9, a value of 4 gives 4 / 9 * 18 = 8 rows. The smallest value gives 0, so
// its bin shows no bar.
int SIZEDIST_bar_height(double y, double y_min, double y_max)
{
    if (!SIZEDIST_usable(y))
        return 0;
    double range = std::fabs(y_max - y_min);
    double h = std::round((y - y_min) / range * 18.0);
    // Decided in floating point: an overflowing range gives NaN or 0 here.
    if (!(h >= 1.0 && h <= 18.0))
        return 0;
    return (int)h;
}

// In a window 80 wide, a label of 6 characters starting at column 75 would end at column 80,
// outside the window; it is moved to 73 and ends at 78.
int SIZEDIST_label_col(const SIZEDIST_graph *g, int index, int len)
{
    int col = g->bar_col0 + g->bar_step * index;
    if (col - 1 + len >= g->width)
        col = g->width - 1 - len;
    return col;
}

void SIZEDIST_draw_graph(WINDOW *w, SFMT_buffer *bf, const SIZEDIST_graph *g, const double *x, double x_min,
                         double x_max, const double *y, double y_min, double y_max, const char *y_fmt)
{
    if (!SIZEDIST_drawable(x_min, x_max, y_min, y_max))
        return;
    double range = std::fabs(y_max - y_min);
    for (int n = 0; n < g->n_bins; n++) {
        int h = SIZEDIST_bar_height(y[n], y_min, y_max);
        // Bars stand on row 19 and grow upwards: a height of 8 fills rows 12 to 19, the full 18
        // rows start at row 2.
        for (int r = 20 - h; h > 0 && r <= 19; r++)
            for (int c = 0; c < g->bar_step; c++)
                mvwaddch(w, r, g->bar_col0 + g->bar_step * n + c, ACS_BLOCK | COLOR_PAIR(CP_WHITE_BLUE));
    }
    for (int i = 0; i <= g->label_steps; i++) {
        // Integer division spreads the labels over the bins and includes the first and the last:
        // 15 bins with 7 steps label the bins 0, 2, 4 and so on to 14.
        int index = (g->n_bins - 1) * i / g->label_steps;
        SFMT_altprintf(bf, g->x_fmt, x[index]);
        const char *t = SFMT_get_buffer(bf);
        mvwaddstr(w, g->label_row, SIZEDIST_label_col(g, index, (int)strlen(t)), t);
    }
    // Seven scale values run from the top of the range down to y_min on the rows 2, 4, 7, 10, 13,
    // 16 and 19, matching the rows the bars can fill.
    for (int i = 0; i <= 6; i++) {
        SFMT_altprintf(bf, y_fmt, y_min + (6 - i) / 6.0 * range);
        mvwaddstr(w, 2 + 17 * i / 6, 1, SFMT_get_buffer(bf));
    }
}

// Rounds up so that a partly filled last page counts: 30 bins at 16 per page give 45 / 16 = 2.
int SIZEDIST_pages(const SIZEDIST_table *t)
{
    return (t->n_bins + t->per_page - 1) / t->per_page;
}

// The arrays have to be in the order of the table's columns, and page must lie below
// SIZEDIST_pages. With 30 bins at 16 per page, page 1 shows the bins 16 to 29, again starting just
// under the units.
void SIZEDIST_draw_table(WINDOW *w, SFMT_buffer *bf, const SIZEDIST_table *t, int page, const double *const *arrays)
{
    for (int c = 0; c < t->n_cols; c++) {
        mvwaddstr(w, t->first_row, t->cols[c], t->titles[c]);
        mvwaddstr(w, t->first_row + 1, t->cols[c], t->units[c]);
    }
    int from = t->per_page * page;
    int to = from + t->per_page < t->n_bins ? from + t->per_page : t->n_bins;
    for (int b = from; b < to; b++)
        for (int c = 0; c < t->n_cols; c++) {
            SFMT_altprintf(bf, t->fmts[c], arrays[c][b]);
            mvwaddstr(w, t->first_row + 2 + b - from, t->cols[c], SFMT_get_buffer(bf));
        }
}

void SIZEDIST_title(DISPLAY_inst_head *h, const char *fmt, const char *mode)
{
    SFMT_printf(&h->sbfr, fmt, mode);
    WINS_center_string(h->win, SFMT_get_buffer(&h->sbfr), 1);
}

// ---- The counters with average modes.

SIZEDIST_state *SIZEDIST_of(const SIZEDIST_kind *k, void *prv)
{
    return (SIZEDIST_state *)((char *)prv + k->state_off);
}

// n_bins may not exceed SIZEDIST_MAX_BINS, the fixed length of the state's arrays.
void SIZEDIST_init_state(SIZEDIST_state *s, int n_bins)
{
    for (int i = 0; i < n_bins; i++)
        s->D[i] = s->dN[i] = s->ND[i] = MVC;
    SIZEDIST_empty(&s->D_max, &s->D_min);
    SIZEDIST_empty(&s->dN_max, &s->dN_min);
    SIZEDIST_empty(&s->ND_max, &s->ND_min);
    s->dm = SIZEDIST_DM_GRAPH;
    s->gm = SIZEDIST_GM_ND;
    s->am = SIZEDIST_AM_INSTANT;
    s->tabular_page = 0;
}

// Has to run whenever the average mode or the record behind it changes; otherwise the title would
// name one mode while dN and ND still held another's values.
void SIZEDIST_update_bins(const SIZEDIST_kind *k, void *prv)
{
    SIZEDIST_state *s = SIZEDIST_of(k, prv);
    SIZEDIST_bins(k->select(prv, s->am), k->graph.n_bins, s->dN, &s->dN_max, &s->dN_min, s->ND, &s->ND_max,
                  &s->ND_min);
}

namespace {

// One flag picks title, array and range together so that they agree. Until diameters have arrived
// the range of D is empty, and only the title appears.
void graph_page(const SIZEDIST_kind *k, DISPLAY_inst_head *h, SIZEDIST_state *s)
{
    const char *mode = g_sizedist_avg_mode_names[s->am];
    bool nd = s->gm == SIZEDIST_GM_ND;
    SIZEDIST_title(h, nd ? "cum N(D) - %s" : "dN - %s", mode);
    SIZEDIST_draw_graph(h->win->win, &h->sbfr, &k->graph, s->D, s->D_min, s->D_max, nd ? s->ND : s->dN,
                        nd ? s->ND_min : s->dN_min, nd ? s->ND_max : s->dN_max, k->y_fmt);
}

// Supplies three arrays, so a kind's table may have at most three columns, in the order D, dN, ND.
void table_page(const SIZEDIST_kind *k, DISPLAY_inst_head *h, SIZEDIST_state *s)
{
    SIZEDIST_title(h, "Tabular - %s", g_sizedist_avg_mode_names[s->am]);
    const double *arrays[3] = {s->D, s->dN, s->ND};
    SIZEDIST_draw_table(h->win->win, &h->sbfr, &k->table, s->tabular_page, arrays);
}

// A mode button's data: the modes it sets, fixed when the menu opens.
struct ModeButton {
    DWORD uid;
    const SIZEDIST_kind *kind;
    int dm, gm, am;
};

// The display is looked up by uid because it may have gone while the menu was open. The graph
// quantity is taken over only by a button that leads to the graph.
void setmode_close(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    const ModeButton *b = (const ModeButton *)w_data;
    void *prv = DISPLAY_privatedata_by_uid(b->uid);
    if (!prv)
        return;
    SIZEDIST_state *s = SIZEDIST_of(b->kind, prv);
    if (b->dm == SIZEDIST_DM_TABULAR) {
        s->dm = SIZEDIST_DM_TABULAR;
    } else if (b->dm == SIZEDIST_DM_GRAPH) {
        s->dm = SIZEDIST_DM_GRAPH;
        s->gm = b->gm;
    } else {
        s->dm = SIZEDIST_DM_STATUS;
    }
    // Only the average mode decides what the arrays hold; the other modes merely choose how they
    // are shown and need no new bins.
    if (b->am != s->am) {
        s->am = b->am;
        SIZEDIST_update_bins(b->kind, prv);
    }
}

// From the cumulative graph the next one is dN; from dN, the table or the status page it is the
// cumulative graph.
int next_graph(const SIZEDIST_state *s)
{
    return s->dm == SIZEDIST_DM_GRAPH && s->gm == SIZEDIST_GM_ND ? SIZEDIST_GM_dN : SIZEDIST_GM_ND;
}

void open_menu(const SIZEDIST_kind *k, void *prv, DWORD uid)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    SIZEDIST_state *s = SIZEDIST_of(k, prv);
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), h->display_name, 0, &uid,
                                             sizeof uid, NULL, NULL);
    if (!dlg)
        return;
    WINS_UID ident;
    memset(ident, 0, sizeof ident);
    WINS_uid_of_window(h->win, &ident);
    CURSDIALOG_add_button(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE, '1', "1 Hide window",
                          DIALOG_DEFAULT_button_hide_window_close, ident, sizeof ident, NULL);
    int row = 2;
    // The kind's entries push the mode buttons down by the number of rows they report, so a wrong
    // count would make rows overlap or leave a gap.
    if (k->menu_extra)
        row += k->menu_extra(dlg, prv, uid, row);
    int next_am = (s->am + 1) % 3;
    char a_label[64];
    snprintf(a_label, sizeof a_label, "A %s display", g_sizedist_avg_mode_names[next_am]);
    const struct {
        const char *label;
        int hot;
        ModeButton b;
    } buttons[] = {
        {"N Display cum N(D)/dN", 'N', {uid, k, SIZEDIST_DM_GRAPH, next_graph(s), s->am}},
        {"T Display tabular mode", 'T', {uid, k, SIZEDIST_DM_TABULAR, s->gm, s->am}},
        {"H Display housekeeping information", 'H', {uid, k, SIZEDIST_DM_STATUS, s->gm, s->am}},
        {a_label, 'A', {uid, k, s->dm, s->gm, next_am}},
    };
    for (const auto &b : buttons)
        CURSDIALOG_add_button(dlg, 1, row++, 0, CURSDIALOG_BUTTON_LINE, b.hot, b.label, setmode_close, &b.b,
                              sizeof b.b, NULL);
}

} // namespace

// Without a window there is nothing to draw, and without comms only the frame and the notice
// appear. The blue attribute is set after that early return, so each path that sets it also
// restores the normal one at the end.
void SIZEDIST_update(const SIZEDIST_kind *k, void *prv)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    if (!h->win || !h->win->win)
        return;
    DISPLAY_inst_frame(h);
    if (!k->have_comms(prv)) {
        DISPLAY_inst_nocomms(h, 11);
        return;
    }
    wattrset(h->win->win, (int)COLOR_PAIR(CP_WHITE_BLUE));
    SIZEDIST_state *s = SIZEDIST_of(k, prv);
    switch (s->dm) {
    case SIZEDIST_DM_TABULAR:
        table_page(k, h, s);
        break;
    case SIZEDIST_DM_STATUS:
        k->status_page(prv, h->win->win, &h->sbfr);
        break;
    default:
        graph_page(k, h, s);
        break;
    }
    wattrset(h->win->win, FRAME_attr_normal());
}

// Returns TRUE for a key that was used. The window's default handler comes first, so a key it
// takes never reaches the display.
BOOL SIZEDIST_keypress(const SIZEDIST_kind *k, void *prv, DWORD uid, int key)
{
    DISPLAY_inst_head *h = (DISPLAY_inst_head *)prv;
    if (!h->win || !h->win->focused)
        return FALSE;
    if (WINS_default_keyhandler(h->win, key))
        return TRUE;
    SIZEDIST_state *s = SIZEDIST_of(k, prv);
    switch (key) {
    case 'a':
    case 'A':
        s->am = (s->am + 1) % 3;
        SIZEDIST_update_bins(k, prv);
        return TRUE;
    case 'n':
    case 'N':
        // Must come before dm is set: next_graph reads the old display mode, and would otherwise
        // jump from the table straight to dN when the cumulative graph was the last one chosen.
        s->gm = next_graph(s);
        s->dm = SIZEDIST_DM_GRAPH;
        return TRUE;
    case 't':
    case 'T':
        // The page is reset only on entering the table, so pressing T again keeps the place.
        if (s->dm != SIZEDIST_DM_TABULAR) {
            s->dm = SIZEDIST_DM_TABULAR;
            s->tabular_page = 0;
        }
        return TRUE;
    case 'h':
    case 'H':
    case 's':
    case 'S':
        s->dm = SIZEDIST_DM_STATUS;
        return TRUE;
    case 'm':
    case 'M':
        open_menu(k, prv, uid);
        return TRUE;
    case KEY_NPAGE:
        if (s->dm != SIZEDIST_DM_TABULAR)
            return FALSE;
        // Stops at the last page: with two pages, page 0 moves on to 1 and page 1 stays. The key
        // still counts as used.
        if (s->tabular_page + 1 < SIZEDIST_pages(&k->table))
            s->tabular_page++;
        return TRUE;
    case KEY_PPAGE:
        if (s->dm != SIZEDIST_DM_TABULAR)
            return FALSE;
        if (s->tabular_page > 0)
            s->tabular_page--;
        return TRUE;
    }
    return FALSE;
}

void SIZEDIST_msg_proc(const SIZEDIST_kind *k, void *prv, DISPLAY_msg_params *mp, const SIZEDIST_kept *kept,
                       int n_kept)
{
    if (!DISPLAY_inst_own_message((DISPLAY_inst_head *)prv, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    SIZEDIST_state *s = SIZEDIST_of(k, prv);
    for (int i = 0; i < n_kept; i++) {
        const SIZEDIST_kept &e = kept[i];
        // The first entry of a matching type ends the search, so each type should appear only once
        // in kept.
        if (pm->msg->msg != e.type)
            continue;
        char *rec = (char *)prv + e.off;
        // The copy comes before the recomputation, which reads the record through the kind's
        // select. It is made in every mode, so that a later mode change finds current data.
        memcpy(rec, pm->pds, e.sz);
        if (e.then == SIZEDIST_KEEP_DIAMETERS)
            SIZEDIST_values((const double *)rec, k->graph.n_bins, s->D, &s->D_max, &s->D_min);
        else if ((e.then == SIZEDIST_KEEP_AVG && s->am == SIZEDIST_AM_AVG) ||
                 (e.then == SIZEDIST_KEEP_INSTANT && s->am != SIZEDIST_AM_AVG))
            SIZEDIST_update_bins(k, prv);
        return;
    }
}
