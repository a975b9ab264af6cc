// The PAX report line and the zero that ends with a zero mode, without the
// client.
#pragma once

#include "consts.h"
#include "net_ds/pax.h"

constexpr int PAX_N_VALUES = 24; // ba to iScat of NET_PAX_Reading
constexpr int PAX_N_OPTICAL = 4; // ba, baNoise, baPhase, bs: measure mode only
constexpr WORD PAX_FLAG_ZERO = 0x2000;
constexpr WORD PAX_FLAG_FLUSH = 0x4000;

// The 24 values in the payload's order.
extern double NET_PAX_Reading::*const PAX_values[PAX_N_VALUES];

struct PAX_report {
    NET_PAX_Reading in; // start_time and flags not set
    double zero_ba, zero_bs, zero_baPhase;
    int mode;      // 0 measure, 1 zero, 2 flush, 3 acoustic calibration
    int countdown; // seconds to the next mode
};

// FALSE when the line does not reach field 52.
BOOL PAX_parse(const char *line, PAX_report *r);
// The interval flag a report in mode raises.
WORD PAX_mode_flag(int mode);

struct PAX_zero_state {
    int last_mode = -1;
    double ba = MVC, bs = MVC, baPhase = MVC;
};

// Follows the modes; TRUE when r ends a zero, with its message in z (time now).
BOOL PAX_zero_check(PAX_zero_state *s, const PAX_report &r, FTIME now, NET_PAX_Zero *z);
