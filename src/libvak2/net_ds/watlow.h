// Payloads of the Watlow controller client.
#pragma once

#include "netds_decl.h"

struct NET_WATLOW_Channels {
    double chA;             // Channel A value
    double chB;             // Channel B value
};

struct NET_WATLOW_Avg {
    FTIME start_time;       // Record time of the average
    double chA;             // Channel A interval average
    double chB;             // Channel B interval average
};

struct NET_WATLOW_Status {
    int err;                // Controller's error code
    BOOL have_comms;        // Communicating with the controller
};

struct NET_WATLOW_OneChannel {
    char chan;              // Channel letter
    double val;             // Set-point
};
