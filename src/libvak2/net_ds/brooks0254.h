// Payloads of the Brooks 0254 mass-flow controller client.
#pragma once

#include "netds_decl.h"

struct NET_BROOKS0254_Channels {
    double ch[4];           // Value of each channel
};

struct NET_BROOKS0254_Instant {
    FTIME start_time;                   // Start of the cycle
    NET_BROOKS0254_Channels pv;         // Last process values
    NET_BROOKS0254_Channels ra_pv;      // Running averages
};

struct NET_BROOKS0254_Avg {
    FTIME start_time;                   // Start of the finished average
    NET_BROOKS0254_Channels pv;         // Channel averages
};

struct NET_BROOKS0254_Status {
    BOOL have_comms;        // Communicating with the controller
};
