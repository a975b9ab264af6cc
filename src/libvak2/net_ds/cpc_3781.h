#pragma once

#include "netds_decl.h"

// Payloads of the TSI 3781 CPC client.

struct NET_CPC_3781_Avg {
    FTIME start_time;              // the average's time; in the instant the time of the instant
    double concentration;          // concentration (cm-3)
    double stddev_concentration;   // standard deviation of the averaged concentrations
};

struct NET_CPC_3781_Instant {
    FTIME start_time;               // time of the broadcast
    double concentration;           // last concentration (cm-3)
    double display_concentration;   // not filled: missing
    double T_saturator;             // saturator temperature (C)
    double T_growth;                // growth tube temperature (C)
    double T_optics;                // optics temperature (C)
    double P;                       // pressure (hPa)
    double Q;                       // flow (lpm)
    NET_CPC_3781_Avg running;       // running average and standard deviation
};

struct NET_CPC_3781_Status {
    BOOL have_comms;   // instrument answers
    WORD flags;        // instrument status word
};
