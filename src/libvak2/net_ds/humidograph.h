#pragma once

#include "netds_decl.h"

// Payloads of the humidograph scheduler builtin.

struct NET_HUMIDOGRAPH_Setpoint {
    double a;      // set-point A; missing leaves it unchanged
    double b;      // set-point B; missing leaves it unchanged
    double pump;   // pump drive, -100 lowest to +100 highest
    int range;     // 1 high, 0 low, -1 not given
};

struct NET_HUMIDOGRAPH_Status {
    NET_HUMIDOGRAPH_Setpoint sp_cur;    // values last driven
    FTIME time_cur;                     // when they were driven
    NET_HUMIDOGRAPH_Setpoint sp_next;   // next scheduled set-point
    FTIME time_next;                    // its time; -1 when none
};

struct NET_HUMIDOGRAPH_Scanning {
    BOOL enable;   // the schedule is running
};
