// Payloads of the M903 single-wavelength nephelometer client.
#pragma once

#include "netds_decl.h"

struct NET_NEPHM903_Avg {
    FTIME start_time; // period time stamp
    double bspg;      // green scattering (m-1)
    double greenref;  // green reference count
    double T_neph;    // sample temperature (C)
    double RH_neph;   // sample relative humidity (%)
    double T_inlet;   // inlet temperature (C)
    double RH_inlet;  // inlet relative humidity (%)
    double P;         // pressure (hPa)
};

struct NET_NEPHM903_Instant {
    FTIME start_time;         // time of the broadcast
    double bspg;              // green scattering (m-1)
    double greenref;          // green reference count
    double T_neph;            // sample temperature (C)
    double RH_neph;           // sample relative humidity (%)
    double T_inlet;           // inlet temperature (C)
    double RH_inlet;          // inlet relative humidity (%)
    double P;                 // pressure (hPa)
    NET_NEPHM903_Avg running; // running averages
};

struct NET_NEPHM903_Status {
    BOOL have_comms; // talking to the instrument
};
