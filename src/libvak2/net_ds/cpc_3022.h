#pragma once

#include "netds_decl.h"

// Payloads of the TSI 3022 CPC client.

struct NET_CPC_3022_Avg {
    FTIME start_time;              // the average's time; in the instant the time of the instant
    double concentration;          // concentration (cm-3)
    double stddev_concentration;   // standard deviation of the averaged concentrations
};

struct NET_CPC_3022_Instant {
    FTIME start_time;               // time the count was processed
    double concentration;           // concentration of the last count (cm-3)
    double display_concentration;   // concentration shown by the instrument
    double T_condenser;             // condenser temperature (C)
    double T_saturator;             // saturator temperature (C)
    double T_optics;                // optics temperature (C)
    double Q;                       // flow (lpm)
    NET_CPC_3022_Avg running;       // running average and standard deviation
};

struct NET_CPC_3022_Status {
    BOOL have_comms;   // instrument answers
    WORD flags;        // 0x0001 not ready, 0x0002 not full
};
