#pragma once

#include "netds_decl.h"

// Payloads of the present-weather sensor client.

struct NET_PWD22_Report {
    BYTE vis_alarm;           // visibility alarm code
    BYTE hw_alarm;            // hardware alarm code
    double vis_1min;          // 1-minute visibility (m)
    double vis_10min;         // 10-minute visibility (m)
    STRING nws_code[5];       // present-weather code, blanks as "_"
    short pwc_instant;        // instantaneous present-weather code
    short pwc_15min;          // present-weather code of the last 15 minutes
    short pwc_1hour;          // present-weather code of the last hour
    double water_intensity;   // water intensity (mm/h)
    double cum_water;         // cumulative water (mm)
    double cum_snow;          // cumulative snow (mm)
    FTIME start_time;         // arrival time of the previous report; -1 before
};

struct NET_PWD22_Status {
    BOOL have_comms;   // sensor reports
};
