#pragma once

#include "netds_decl.h"

// Payloads of the METAR report client.

struct NET_METAR_Report {
    double WS;          // wind speed (m/s)
    double WD;          // wind direction (degrees true)
    double P;           // pressure (hPa)
    double T;           // temperature (C)
    double TD;          // dew point (C)
    FTIME start_time;   // arrival time of the previous report; -1 before
};

struct NET_METAR_Status {
    BOOL have_comms;   // reports arrive
};
