// Payloads of the Z48 set-point controllers client.
#pragma once

#include "netds_decl.h"

struct NET_Z48_Instant {
    FTIME start_time;       // Scheduled time of the reading
    double pv[4];           // Process value of each slot
    double ra[4];           // Running average of each slot
};

struct NET_Z48_Avg {
    FTIME start_time;       // Record time of the average
    double pv[4];           // Interval average of each slot
};

struct NET_Z48_Setpoints {
    double sp[4];           // Set-point of each slot
};

struct NET_Z48_Status {
    BOOL have_comms[4];     // Communicating with each slot's controller
    BYTE addrs[4];          // Bus address of each slot (255 unused)
    BYTE error_code[4];     // Last exception code of each slot (255 no valid reply)
};

struct NET_Z48_Setpoint {
    double sp;              // Wanted set-point in engineering units
    BYTE addr;              // Controller address
};
