// Pure pieces of the ozone, input-channels, humidograph and weather
// displays, kept apart from the drawing so that they can be tested
// without a terminal.
#pragma once

#include <string>
#include <vector>

#include "chanview.h"
#include "consts.h"
#include "wins.h"

// Dew point (C) from T (C) and RH (%); missing unless 0 < RH <= 100 and
// -50 < T <= 50.
double ENV_calc_td(double T, double RH);
// A row across the window joining its border: tees, line, and the name
// centred on it (none when null), in the frame attribute.
void ENV_separator(WINS_window *w, int row, const char *name);
// f(RH) = wet / ref; missing when either is missing or ref is 0.
double ENV_frh(double wet, double ref);
// The dew point a humidity sensor shows: its own, else computed.
double ENV_shown_td(double Td, double T, double RH);

// The ozone monitor's status row without the comms rule.
enum OZONEMON_row { OZONEMON_ROW_NONE, OZONEMON_ROW_FLAGS, OZONEMON_ROW_FLAGS_RED, OZONEMON_ROW_STATE };
OZONEMON_row OZONEMON_status_row(DWORD flags, int state);
// The name of a client state 1 to 5, else null.
const char *OZONEMON_state_name(int state);

// The text of a present-weather code.
std::string PWD22_code_text(short code);

// The input-channels display's filters and pages.
enum { AINALL_AM_INSTANT = 0, AINALL_AM_RUNNING_AVG = 1, AINALL_AM_AVG = 2 };
enum { AINALL_FM_ALL = 0, AINALL_FM_TRH = 1, AINALL_FM_Q = 2, AINALL_FM_PD = 3, AINALL_FM_WINDS = 4 };
struct AIN_TRH_Pair {
    char name[32];
    const CHANVIEW_var *t;
    const CHANVIEW_var *rh;
};
// The variables of a listing filter (not T/RH/Td), in list order.
std::vector<const CHANVIEW_var *> AINALL_select(const LL_TYPE *vars, int fm);
// The T/RH pairs of the sorted list, in key order.
std::vector<AIN_TRH_Pair> AINALL_pairs(const LL_TYPE *vars);
// The number of pages of n entries, per_page a page; page clamped into them.
int AINALL_pages(int n, int per_page, int *page);
std::string AINALL_footer(int am, int fm, int pages);
