#pragma once

#include "netds_decl.h"

// Payloads of the air velocity meter client. The information message has no
// payload description: no program sends it.

struct NET_VELOCICALC_Avg {
    FTIME start_time;   // start of the interval; in the instant the poll time
    double T;           // temperature (C)
    double V;           // air velocity (m/s)
    double Q;           // volume flow (lpm)
};

struct NET_VELOCICALC_Instant {
    FTIME start_time;            // time of the poll
    NET_VELOCICALC_Avg ra;       // running averages
    double T;                    // temperature of the poll (C)
    double V;                    // air velocity of the poll (m/s)
    double Q;                    // volume flow of the poll (lpm)
};

struct NET_VELOCICALC_Status {
    BOOL have_comms;   // instrument answers
};
