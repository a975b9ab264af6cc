#pragma once

#include "netds_decl.h"

// Payloads of the Grimm optical particle counter client.

struct NET_GRIMM_Avg {
    FTIME start_time;   // start of the interval; in the instant the broadcast time
    double dN[31];      // concentration of each channel slot (cm-3)
    double N;           // sum of the known dN
    double Q;           // flow (lpm)
};

struct NET_GRIMM_Instant {
    FTIME start_time;        // time of the broadcast
    NET_GRIMM_Avg running;   // running averages
    double dN[31];           // last concentration of each slot (cm-3)
    double N;                // sum of the known dN
    int loc;                 // location number
    int gf;                  // gravimetric factor
    int batt;                // battery value
    int I_motor;             // motor current
    int zero_filter;         // zero filter value
    int cal;                 // calibration value
    double Q;                // last calibrated flow (lpm)
    int sens[3];             // sensor values
    WORD flags;              // error word of the last status line
};

struct NET_GRIMM_Info {
    double D[31];   // size of each channel slot (um)
};

struct NET_GRIMM_Status {
    BOOL have_comms;   // instrument answers
};
