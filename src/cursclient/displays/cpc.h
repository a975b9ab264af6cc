// What the particle counter displays share: one engine driven by a table
// of rows and a status rule per kind. The absorption displays run on it too.
#pragma once

#include <cstddef>

#include "display.h"
#include "displays.h"
#include "netmsg.h"

// What a row shows after its text or format.
enum CPC_value {
    CPC_TEXT,   // the text as it stands, never formatted
    CPC_DBL,    // one double at off
    CPC_DBL2,   // two doubles at off and off2
    CPC_DIFF,   // off - off2, missing when either is
    CPC_INT,    // an int at off
    CPC_WORD,   // a 16-bit word at off
    CPC_E6,     // a double at off times 1e6, missing left missing
};

typedef struct {
    int row;
    int col;
    const char *fmt;
    CPC_value value;
    size_t off;
    size_t off2;
    bool from_prv = false; // offsets count from the private data, not the kind's base
} CPC_row;

enum CPC_look { CPC_LOOK_NORMAL, CPC_LOOK_RED, CPC_LOOK_BLINK };

// One text of a status block; col < 0 centres it. With has_word the text
// is a format for word (and word2, word3 after it, or value).
typedef struct {
    int row;
    int col;
    const char *text;
    CPC_look look;
    bool has_word;
    unsigned word;
    unsigned word2 = 0, word3 = 0;
    bool has_value = false; // the format takes word, then value
    double value = 0;
} CPC_mark;

enum { CPC_MAX_MARKS = 3 };

typedef struct {
    NETMSG_type type;
    size_t off, sz;
} CPC_copy;

enum { CPC_MAX_EXTRA = 2 };

typedef struct {
    int cols, rows;
    NETMSG_type avg_type, instant_type, status_type;
    size_t avg_off, avg_sz, instant_off, instant_sz, status_off, status_sz;
    void (*initial)(void *prv); // initial values of the kind's records
    const CPC_row *tbl;
    int n_tbl;
    int (*status)(const void *prv, CPC_mark *out); // how many marks
    const void *(*base)(const void *prv);          // where the row offsets count from; null: prv
    size_t mode_off; // BMI 1710: offset of display_mode (mode key and menu button); else 0
    DISPLAY_menu_extra menu_extra;
    // More records copied whole (sz 0: none).
    CPC_copy extra[CPC_MAX_EXTRA] = {};
    int rule_row = 0; // a horizontal rule across the window on this row (0: none)
    // Rows laid out anew at every frame, after tbl (the aethalometers'
    // channel order); how many it wrote into out.
    int (*dyn_rows)(const void *prv, CPC_row *out, int max) = NULL;
    int mode_key = 0;                          // 0: 'D' (either case)
    const char *(*mode_label)(int mode) = NULL; // the menu's mode button; NULL: CPC_mode_label
} CPC_kind;

// Every row and mark of the kind for this record, formatted; emit gets
// each with its place and look, centred ones with col < 0.
typedef void (*CPC_emit)(void *param, int row, int col, const char *text, CPC_look look);
void CPC_render(const CPC_kind *k, const void *prv, SFMT_buffer *bf, CPC_emit emit, void *param);

// Draws one text at its place and in its look; param is the display head.
void CPC_draw(void *param, int row, int col, const char *text, CPC_look look);

BOOL CPC_init(const CPC_kind *k, void *prv, DISPLAY_match_params *mps);
void CPC_cleanup(void *prv);
void CPC_update(const CPC_kind *k, void *prv);
void CPC_msg_proc(const CPC_kind *k, void *prv, DISPLAY_msg_params *mp);
BOOL CPC_keypress(const CPC_kind *k, void *prv, DWORD uid, int key);

// BMI 1710 and PAX: the mode's label and the mode after it.
const char *CPC_mode_label(int mode);
int CPC_next_mode(int mode);
// The menu button that names the mode shown (the int at mode_off of the
// private data) and moves to the next one; no password.
void CPC_mode_button(CURSDIALOG_type *dlg, const void *prv, DWORD uid, int row, size_t mode_off, int hot_key = 'D',
                     const char *(*label)(int mode) = CPC_mode_label);
// The next mode of the display uid names, when it still exists.
void CPC_mode_advance(DWORD uid, size_t mode_off);

// Sets every double in [from, to) of a record to the missing value.
void CPC_set_missing(void *from, void *to);

// The named operations and declaration of one kind.
#define CPC_DISPLAY(PFX, PRV, KIND, DDCL)                                                                    \
    BOOL PFX##init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)                    \
    {                                                                                                         \
        return CPC_init(&KIND, prv, mps);                                                                     \
    }                                                                                                         \
    void PFX##cleanup(void *prv)                                                                              \
    {                                                                                                         \
        CPC_cleanup(prv);                                                                                     \
    }                                                                                                         \
    void PFX##update(void *prv, DISPLAY_common_params *, void *)                                              \
    {                                                                                                         \
        CPC_update(&KIND, prv);                                                                               \
    }                                                                                                         \
    void PFX##msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)                    \
    {                                                                                                         \
        CPC_msg_proc(&KIND, prv, mp);                                                                         \
    }                                                                                                         \
    BOOL PFX##keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)                   \
    {                                                                                                         \
        return CPC_keypress(&KIND, prv, cps->uid, kp->key);                                                   \
    }                                                                                                         \
    const DISPLAY_DECL DDCL = {sizeof(PRV), PFX##init, PFX##cleanup, PFX##update, PFX##msg_proc, PFX##keypress, \
                               NULL};

#define CPC_KIND_RECORDS(PRV, AVG, INST, STAT, MSGPFX)                                                       \
    MSGPFX##_AVERAGE, MSGPFX##_INSTANT, MSGPFX##_STATUS, offsetof(PRV, avg), sizeof(AVG), offsetof(PRV, instant), \
        sizeof(INST), offsetof(PRV, status), sizeof(STAT)

// Rows 1 to 4 of the single-column kinds.
#define CPC_ROWS_HEAD(PRV)                                                                                         \
    {1, 1, "                Value  StdDev", CPC_TEXT, 0, 0},                                                       \
        {2, 1, "Last Average: *~5.1f  *~3.2f", CPC_DBL2, offsetof(PRV, avg.concentration),                      \
         offsetof(PRV, avg.stddev_concentration)},                                                               \
        {3, 1, "Running Avg:  *~5.1f  *~3.2f", CPC_DBL2, offsetof(PRV, instant.running.concentration),           \
         offsetof(PRV, instant.running.stddev_concentration)},                                                   \
        {4, 1, "Last reading: *~5.1f", CPC_DBL, offsetof(PRV, instant.concentration), 0}

// "NO COMMS" blinking on row when there are no comms; else, with a flags
// word that is not 0, "Flags:         %04X" in red on that row.
int CPC_status_nocomms_flags(BOOL have_comms, const WORD *flags, int row, CPC_mark *out);

// The initial values of a single-column kind: readings missing, start
// times -1, the rest 0.
#define CPC_INITIAL(PRV, ...)                                                                                         \
    [](void *p) {                                                                                                  \
        PRV *d = (PRV *)p;                                                                                         \
        memset(&d->avg, 0, sizeof d->avg);                                                                         \
        memset(&d->instant, 0, sizeof d->instant);                                                                 \
        memset(&d->status, 0, sizeof d->status);                                                                   \
        CPC_set_missing(&d->avg.concentration, &d->avg + 1);                                                       \
        CPC_set_missing(&d->instant.concentration, &d->instant.running);                                           \
        CPC_set_missing(&d->instant.running.concentration, &d->instant.running + 1);                               \
        d->avg.start_time = -1;                                                                                    \
        d->instant.running.start_time = -1;                                                                        \
        __VA_ARGS__;                                                                                               \
    }
