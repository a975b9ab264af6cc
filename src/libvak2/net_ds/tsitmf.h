#pragma once

#include "netds_decl.h"

// Payloads of the thermal mass flowmeter client.

struct NET_TSITMF_Avg {
    FTIME start_time;   // start of the interval; in the instant the poll time
    double T;           // temperature as reported
    double P;           // pressure (hPa)
    double Q;           // flow at standard conditions (lpm)
};

struct NET_TSITMF_Instant {
    FTIME start_time;         // time of the poll
    NET_TSITMF_Avg running;   // running averages
    double T;                 // temperature of the poll
    double P;                 // pressure of the poll (hPa)
    double Q;                 // standard flow of the poll (lpm)
};

struct NET_TSITMF_Status {
    BOOL have_comms;   // instrument answers
};
