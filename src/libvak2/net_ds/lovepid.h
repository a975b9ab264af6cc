// Payloads of the Love PID controllers client.
#pragma once

#include "netds_decl.h"

struct NET_LOVEPID_Instant {
    FTIME start_time;       // Scheduled time of the poll
    double pv[4];           // Last process values
    double ra[4];           // Running averages of the process values
};

struct NET_LOVEPID_Avg {
    FTIME start_time;       // Time of the average
    double pv[4];           // Interval averages of the process values
};

struct NET_LOVEPID_Setpoints {
    double sp[4];           // Set-point of each controller
};

struct NET_LOVEPID_Error {
    STRING error[128];      // Controller's error text
};

struct NET_LOVEPID_Status {
    BOOL have_comms[4];             // Communicating with each controller
    NET_LOVEPID_Error error[4];     // Last error text of each controller
    WORD addrs[4];                  // Address of each controller slot (0 unused)
};

struct NET_LOVEPID_Setpoint {
    double sp;              // Wanted set-point
    WORD addr;              // Controller address
};
