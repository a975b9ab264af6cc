#pragma once

#include "netds_decl.h"

// Payloads of the laser water-vapour analyser client.

struct NET_TDL_Avg {
    FTIME start_time;   // start of the interval
    double T;           // temperature (C)
    double P;           // pressure (hPa)
    double vconc;       // water vapour concentration (g/m3)
};

struct NET_TDL_Instant {
    FTIME start_time;   // time of the report
    double T;           // temperature (C)
    double P;           // pressure (hPa)
    double vconc;       // water vapour concentration (g/m3)
    double T_avg;       // running average of the temperature
    double P_avg;       // running average of the pressure
    double vconc_avg;   // running average of the concentration
};

struct NET_TDL_Status {
    BOOL have_comms;   // instrument reports
};
