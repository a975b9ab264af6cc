#pragma once

#include "netds_decl.h"

// Payloads of the pulse-counting CPC client.

struct NET_CPC_Pulse_Avg {
    FTIME start_time;              // the average's time; in the instant the time of the instant
    double concentration;          // concentration (cm-3)
    double stddev_concentration;   // standard deviation of the averaged concentrations
};

struct NET_CPC_Pulse_Instant {
    FTIME start_time;          // time the report was processed
    double concentration;      // concentration of this report (cm-3)
    NET_CPC_Pulse_Avg running;   // running average and standard deviation
};

struct NET_CPC_Pulse_Status {
    BOOL have_comms;   // instrument reports
};
