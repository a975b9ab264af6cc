// What every nephelometer display shares: the span-check dialogs, the
// selection of nephelometers, the span-check window beside the display, the
// status line, the menu by make and the keys. Each make describes itself
// once in a NEPH_make; its private data begins with a NEPH_common.
#pragma once

#include <string>
#include <vector>

#include "display.h"
#include "ll.h"
#include "net_ds/common.h"
#include "net_ds/neph.h"

enum NEPH_kind { NEPH_KIND_TSI, NEPH_KIND_PASSIVE, NEPH_KIND_AURORA, NEPH_KIND_M903 };

typedef struct {
    NEPH_kind kind;
    int sc_rows;             // span-check window height, borders included
    BOOL has_cal;            // K2 and K4 rows in the results
    NETMSG_type zero_msg;    // 0: no zero command
    const char *source_file; // for the assertion line
} NEPH_make;

// The head of every nephelometer display's private data.
typedef struct {
    DISPLAY_inst_head h;
    const NEPH_make *make;
    WINS_window *scwin;
    BOOL have_comms;
    NET_COMMON_Neph_SpancheckPhase sc_phase;
    NET_COMMON_Neph_SpancheckResults sc_results;
    NET_NEPH_SpancheckCalibration sc_cal;
    FTIME sc_last_time; // -1: no results since the display was made
    int display_mode;   // 0 instant, 1 running average, 2 last average
    BOOL display_counts;
    BOOL bypassed, contaminated;
    BOOL is_bypassed;
    LL_NODE *list_node; // in g_running_nephs
} NEPH_common;

// The uids (DWORD) of every open nephelometer display, in creation order.
extern LL_TYPE g_running_nephs;
// The durations of the last span check any console began.
extern NET_COMMON_Neph_SpancheckDuration g_spancheck_duration;

// Main window "<type>:<source>" and span-check window "<type>:<source>.sc",
// the list entry; on failure everything made is released again.
BOOL NEPH_common_init(NEPH_common *c, const NEPH_make *make, const DISPLAY_common_params *cps,
                      const DISPLAY_match_params *mps, int cols, int rows);
void NEPH_common_cleanup(NEPH_common *c);
// The station state from other sources, the span-check messages of its
// own; TRUE when the message is the display's own and has a payload, for
// the make's own records.
BOOL NEPH_common_msg(NEPH_common *c, const DISPLAY_common_params *cps, const DISPLAY_msg_params *mp);
// The status line: NO COMMS, the span-check phase, or the next zero
// (next_zero -1: none; M903: never).
void NEPH_status_line(NEPH_common *c, int row, FTIME next_zero);
void NEPH_update_spancheck(NEPH_common *c);
// Window keys of both windows, 'S', 'M', Enter (passive: main window only).
// The menu's password steps report a failure at the display's own site.
BOOL NEPH_common_keypress_at(DISPLAY_site at, NEPH_common *c, DWORD uid, int key);
#define NEPH_common_keypress(...) NEPH_common_keypress_at(DISPLAY_HERE, __VA_ARGS__)

// Drawing pieces of the three-colour main windows: one value; a label at
// column 1 with n values at 18, 30 and 44 (times scale unless missing);
// the colour heading of row 1 and the separator of row 8.
void NEPH_put(NEPH_common *c, int row, int col, const char *fmt, double v);
void NEPH_put3(NEPH_common *c, int row, const char *label, const char *fmt, const double *v, int n = 3,
               double scale = 1);
void NEPH_colour_heading(NEPH_common *c);
void NEPH_separator(NEPH_common *c);
void NEPH_set_missing(double *v, size_t n);

// A phase's name; above 5 the last one.
const char *NEPH_phase_name(unsigned phase, BOOL short_name);
// The five end times of a span check begun at now.
NET_COMMON_Neph_SpancheckIssue NEPH_end_times(const NET_COMMON_Neph_SpancheckDuration &d, FTIME now);

enum NEPH_menu_action {
    NEPH_MENU_HIDE,
    NEPH_MENU_MODE,
    NEPH_MENU_ZERO,
    NEPH_MENU_PARAMS,
    NEPH_MENU_BEGIN,
    NEPH_MENU_ABORT,
    NEPH_MENU_SHOW,
    NEPH_MENU_COUNTS,
};
struct NEPH_menu_item {
    int key;
    std::string label;
    NEPH_menu_action action;
};
// The menu of a make, one button a row from row 1.
std::vector<NEPH_menu_item> NEPH_menu_items(NEPH_kind kind, int display_mode, BOOL counts, unsigned phase,
                                            BOOL have_results);
// The span-check window's text rows from row 1.
std::vector<std::string> NEPH_spancheck_lines(const NEPH_common *c);
// The "  BsgCO2:" and "PctError:" rows of one result.
void NEPH_result_rows(SFMT_buffer *b, const NET_COMMON_Neph_SpancheckResults &r, std::vector<std::string> &out);
// The K2 or K4 row of three values.
std::string NEPH_cal_row(SFMT_buffer *b, const char *label, const double v[3]);

// Of the TSI-type display: the parameter dialog, opened behind the
// password (neph.cpp).
void NEPH_button_config_passwd(void *prv, DWORD uid, const void *);

// The results window's list, kept apart from drawing so that it can be
// checked without a terminal.
typedef struct {
    char name[32];
    NET_COMMON_Neph_SpancheckResults results;
    NET_NEPH_SpancheckCalibration cal;
    FTIME time;
} SCRESULTS_entry;
void SCRESULTS_handle_results(LL_TYPE *list, const char *src, const NET_COMMON_Neph_SpancheckResults &r, FTIME now);
void SCRESULTS_handle_cal(LL_TYPE *list, const char *src, const NET_NEPH_SpancheckCalibration &cal, FTIME now);
// The rows from row 1 on; display_name gives a registered name's display
// name or NULL.
typedef const char *(*SCRESULTS_name_fn)(const char *name, void *param);
std::vector<std::string> SCRESULTS_lines(LL_TYPE *list, SCRESULTS_name_fn display_name, void *param);
