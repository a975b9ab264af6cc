// The size distribution displays' shared design: per-bin arrays with their
// ranges, bins and cumulative N(D), the bar graph, the paged table, and for
// the counters with average modes (CCN, Grimm, Lasair) the keys, menu and
// pages around them.
#pragma once

#include "display.h"

// Range sentinels: a range is empty while min holds +E and max -E.
constexpr double SIZEDIST_EMPTY = 2.2472535717e307;
constexpr int SIZEDIST_MAX_BINS = 64;

// A value from the bus that counts: neither missing nor infinite nor NaN.
BOOL SIZEDIST_usable(double v);
void SIZEDIST_empty(double *max, double *min);
// Widens [min, max] to v by strict comparisons (v must be usable).
void SIZEDIST_widen(double v, double *max, double *min);
// Copies n values, missing where not usable, and gives their range.
void SIZEDIST_values(const double *src, int n, double *out, double *max, double *min);
// Bins and cumulative N(D) from a record's n values: a missing bin leaves a
// gap in both and the sum goes on after it.
void SIZEDIST_bins(const double *src, int n, double *dN, double *dN_max, double *dN_min, double *ND,
                   double *ND_max, double *ND_min);

// Where a graph puts its bars and labels.
typedef struct {
    int n_bins;
    int bar_col0;     // column of bin 0's bar
    int bar_step;     // columns from one bin to the next (and bar width)
    int label_row;    // row of the diameter labels
    int label_steps;  // labelled bins: (n_bins - 1) * i / label_steps, i = 0..label_steps
    int width;        // window width: a label that would reach it is moved left
    const char *x_fmt;
} SIZEDIST_graph;

// Whether the ranges allow a graph (two different values on both axes).
BOOL SIZEDIST_drawable(double x_min, double x_max, double y_min, double y_max);
// Rows of y's bar over [y_min, y_max]: 0 to 18, 0 for anything else.
int SIZEDIST_bar_height(double y, double y_min, double y_max);
// Column where a diameter label of len characters for bin index starts.
int SIZEDIST_label_col(const SIZEDIST_graph *g, int index, int len);
void SIZEDIST_draw_graph(WINDOW *w, SFMT_buffer *bf, const SIZEDIST_graph *g, const double *x, double x_min,
                         double x_max, const double *y, double y_min, double y_max, const char *y_fmt);

// A paged table of up to five columns.
typedef struct {
    int n_cols;
    const char *titles[5];
    const char *units[5];
    int cols[5];
    const char *fmts[5];
    int first_row;  // row of the titles; units below, bins below them
    int per_page;
    int n_bins;
} SIZEDIST_table;

int SIZEDIST_pages(const SIZEDIST_table *t);
void SIZEDIST_draw_table(WINDOW *w, SFMT_buffer *bf, const SIZEDIST_table *t, int page, const double *const *arrays);

// ---- The counters with average modes.

enum { SIZEDIST_DM_GRAPH = 0, SIZEDIST_DM_TABULAR = 1, SIZEDIST_DM_STATUS = 2 };
enum { SIZEDIST_GM_ND = 0, SIZEDIST_GM_dN = 1 };
enum { SIZEDIST_AM_INSTANT = 0, SIZEDIST_AM_RUNNING = 1, SIZEDIST_AM_AVG = 2 };
extern const char *const g_sizedist_avg_mode_names[3];

// What a display keeps after its head.
typedef struct {
    double D[SIZEDIST_MAX_BINS], D_max, D_min;
    double dN[SIZEDIST_MAX_BINS], dN_max, dN_min;
    double ND[SIZEDIST_MAX_BINS], ND_max, ND_min;
    int dm, gm, am;
    int tabular_page;
} SIZEDIST_state;

typedef struct SIZEDIST_kind_s SIZEDIST_kind;
struct SIZEDIST_kind_s {
    int cols, rows;
    SIZEDIST_graph graph;
    const char *y_fmt;
    SIZEDIST_table table;
    size_t state_off;  // of the SIZEDIST_state in the private data
    // The record's bins for an average mode.
    const double *(*select)(void *prv, int am);
    BOOL (*have_comms)(void *prv);
    void (*status_page)(void *prv, WINDOW *w, SFMT_buffer *bf);
    // Rows of the display's own menu entries after "1 Hide window"; it
    // returns how many rows it used.
    int (*menu_extra)(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row);
};

SIZEDIST_state *SIZEDIST_of(const SIZEDIST_kind *k, void *prv);
// The display's state before any record: modes graph, N(D), instantaneous;
// arrays missing, ranges empty.
void SIZEDIST_init_state(SIZEDIST_state *s, int n_bins);
// Bins from the record the average mode selects.
void SIZEDIST_update_bins(const SIZEDIST_kind *k, void *prv);
void SIZEDIST_update(const SIZEDIST_kind *k, void *prv);
BOOL SIZEDIST_keypress(const SIZEDIST_kind *k, void *prv, DWORD uid, int key);
// "Tabular - %s"-style titles centred on row 1.
void SIZEDIST_title(DISPLAY_inst_head *h, const char *fmt, const char *mode);

// What a counter display keeps of its own source's messages: each payload
// copied whole over a record of its private data, then the bins or the
// diameters recomputed when the message feeds them.
enum {
    SIZEDIST_KEEP,            // copy only
    SIZEDIST_KEEP_AVG,        // bins again in the last-average mode
    SIZEDIST_KEEP_INSTANT,    // bins again in the other two modes
    SIZEDIST_KEEP_DIAMETERS,  // the record begins with the bin diameters
};
typedef struct {
    NETMSG_type type;
    size_t off, sz;
    int then;
} SIZEDIST_kept;
void SIZEDIST_msg_proc(const SIZEDIST_kind *k, void *prv, DISPLAY_msg_params *mp, const SIZEDIST_kept *kept,
                       int n_kept);
