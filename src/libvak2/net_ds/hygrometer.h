#pragma once

#include "netds_decl.h"

// Payloads of the hygrometer client.

struct NET_HYGROMETER_Avg {
    FTIME start_time;   // start of the interval
    double T;           // temperature (C)
    double Td;          // dew point (C)
    double rh;          // relative humidity (percent)
};

struct NET_HYGROMETER_Instant {
    FTIME start_time;   // time of the report
    double T;           // temperature (C)
    double Td;          // dew point (C)
    double rh;          // relative humidity (percent)
    double T_avg;       // running average of the temperature
    double Td_avg;      // running average of the dew point
    double rh_avg;      // running average of the humidity
};

struct NET_HYGROMETER_Status {
    BOOL abc_cycle;    // the report was an ABC-cycle notice
    BOOL alarm;        // the report carried the alarm mark
    BOOL have_comms;   // instrument reports
};
