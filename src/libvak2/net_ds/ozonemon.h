#pragma once

#include "netds_decl.h"

// Payloads of the ozone monitor client.

struct NET_OZONEMON_Reading {
    FTIME start_time;          // start of the interval, or time of the poll
    double ozone;              // zero-corrected ozone (ppbv)
    double sample_temp;        // sample (bench) temperature (C)
    double lamp_temp;          // lamp temperature (C)
    double cell_a_int;         // cell A intensity (Hz)
    double cell_b_int;         // cell B intensity (Hz)
    double press;              // pressure (hPa)
    double flow_a;             // cell A flow (lpm)
    double flow_b;             // cell B flow (lpm)
    double ozone_lamp_temp;    // ozone lamp temperature (C)
    DWORD flags;               // instrument flag word
};

struct NET_OZONEMON_Instant {
    FTIME start_time;           // time of the poll
    NET_OZONEMON_Reading in;    // this poll's values
    NET_OZONEMON_Reading ra;    // running averages
    int state;                  // procedure state
};

struct NET_OZONEMON_Zero {
    FTIME start_time;     // when the zero ended; -1 before the first
    double ozone;         // mean raw ozone during the zero (ppbv)
    double ozone_shift;   // this zero minus the previous one
    DWORD uid;            // count of zeros
};

struct NET_OZONEMON_Status {
    BOOL have_comms;   // instrument answers
};
