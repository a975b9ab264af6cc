#pragma once

#include "netds_decl.h"

// Payloads of the Zeno weather station client.

struct NET_ZENO_Report {
    double ws10m;             // wind speed at 10 m (m/s)
    double wd10m;             // wind direction at 10 m (degrees true)
    double wgust10m;          // gust speed at 10 m (m/s)
    double stddir10m;         // direction standard deviation at 10 m (degrees)
    double ws2m;              // wind speed at 2 m (m/s)
    double wd2m;              // wind direction at 2 m (degrees true)
    double wgust2m;           // gust speed at 2 m (m/s)
    double stddir2m;          // direction standard deviation at 2 m (degrees)
    double ws20m;             // wind speed at 20 m (m/s)
    double wd20m;             // wind direction at 20 m (degrees true)
    double wgust20m;          // gust speed at 20 m (m/s)
    double stddir20m;         // direction standard deviation at 20 m (degrees)
    double p1;                // pressure 1 (hPa)
    double p2;                // pressure 2 (hPa)
    double rtd2m;             // RTD temperature at 2 m (C)
    double rtd10m;            // RTD temperature at 10 m (C)
    double rtd20m;            // RTD temperature at 20 m (C)
    double tsl_t;             // TSL temperature (C)
    double tsl_td;            // TSL dew point (C)
    double va_t;              // Vaisala temperature (C)
    double va_rh;             // Vaisala relative humidity (percent)
    double wi1;               // accumulated precipitation 1 (mm)
    double wi2;               // accumulated precipitation 2 (mm)
    double v;                 // battery voltage
    double t_internal;        // internal temperature
    double time_offset;       // station time minus logger report time (s)
    WORD flags;               // logger flags
    FTIME gps_time;           // time from the GPS fields; -1 when absent
    FTIME zeno_start_time;    // logger time of the previous report; -1 before
    FTIME start_time;         // station time of the previous report; -1 before
};

struct NET_ZENO_Status {
    BOOL have_comms;   // logger reports
};
