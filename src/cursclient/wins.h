// The console's window manager: every window is a curses window with a
// panel, created hidden, restored from the configuration, one of them
// focused; the bottom screen row is left to the status line.
#pragma once

#include <cstdio>

#include <curses.h>
#include <panel.h>

#include "consts.h"

typedef char WINS_UID[65];

typedef struct {
    BOOL visible;
    BOOL focused;
    WINDOW *win;
    PANEL *pan;
    DWORD flags;
    WINS_UID ident;
    BOOL saveable;
    int sx, sy; // the size asked for; curses changes it when the screen does
} WINS_window;

enum {
    WINS_FLAG_ON_TOP = 1,
    WINS_FLAG_AT_BOTTOM = 2, // while not focused
    WINS_FLAG_NO_TAB = 4,
};

enum { CP_WHITE_BLACK = 1, CP_WHITE_BLUE, CP_YELLOW_BLUE, CP_YELLOW_BLACK, CP_RED_BLUE, CP_WHITE_RED, CP_LAST };

// Starts curses on the terminal of type term_type (null: $TERM) at out and
// in (null: standard output and input). FALSE when there is no terminal.
BOOL WINS_init(const char *term_type = NULL, FILE *out = NULL, FILE *in = NULL);
void WINS_cleanup(void);

WINS_window *WINS_create(const char *ident, int sx, int sy);
void WINS_delete(WINS_window *win);

void WINS_show_window(WINS_window *win);
void WINS_hide_window(WINS_window *win);
void WINS_focus_window(WINS_window *win);
void WINS_relative_move(WINS_window *win, int dx, int dy);
void WINS_absolute_move(WINS_window *win, int px, int py);
void WINS_center(WINS_window *win);
void WINS_set_size(WINS_window *win, int sx, int sy);

void WINS_center_string(WINS_window *win, const char *str, int y);
void WINS_window_border(WINS_window *win, int attr);
void WINS_blank_window(WINS_window *win);

WINS_UID *WINS_uid_of_window(WINS_window *win, WINS_UID *dst);
WINS_window *WINS_window_by_uid(const WINS_UID *uid);

// Waits up to max_s seconds for a key on the terminal; TRUE as soon as one
// is there. A key is so read when it comes, and an ESC is not taken for
// the head of an ALT key that was typed after it. A terminal that hung up
// or failed, the one read or the one drawn on, sets the exit flag as
// SIGHUP does; one that can give no key is waited on for the whole time.
BOOL WINS_wait_input(double max_s);
// Once a pass: follows a changed terminal size, then orders the panels.
void WINS_update(void);
BOOL WINS_default_keyhandler(WINS_window *win, int key);
BOOL WINS_keypress(int key);
void WINS_setcolors(BOOL enable);
void WINS_save_window_setup(void);

// A setting's truth: begins with 'T' or 't', or reads as a non-zero number;
// dflt when absent.
BOOL WINS_conf_truth(const char *value, BOOL dflt);

// Pure pieces, also for the tests.
// Where a window of w by h asked at (px, py) goes on a screen of cols by
// lines, above the status row.
void WINS_clamp_position(int px, int py, int w, int h, int cols, int lines, int *ox, int *oy);
// The index of the first candidate after from (dir 1) or before it (dir
// -1), wrapping, not counting from itself; -1 when none.
int WINS_next_candidate(const BOOL *candidate, int n, int from, int dir);
