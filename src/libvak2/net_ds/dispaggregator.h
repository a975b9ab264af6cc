#pragma once

#include "netds_decl.h"

// Station summary of the display aggregator builtin.

struct NET_DISPAGGREGATOR_One {
    double in;         // last instant value
    double ra;         // last running average as the instrument sent it
    double full_avg;   // mean of the stored averages
    double min;        // smallest stored average
    double max;        // largest stored average
    FTIME t_min;       // time of the smallest average
    FTIME t_max;       // time of the largest average
};

struct NET_DISPAGGREGATOR_All {
    NET_DISPAGGREGATOR_One cncc;       // concentration of the "cncc" source (cm-3)
    NET_DISPAGGREGATOR_One cnca;       // concentration of the "cnca" source (cm-3)
    NET_DISPAGGREGATOR_One bap[3];     // absorption coefficients B, G, R
    NET_DISPAGGREGATOR_One bsp[3];     // scattering coefficients B, G, R
    NET_DISPAGGREGATOR_One bbsp[3];    // back-scattering coefficients B, G, R
    NET_DISPAGGREGATOR_One alphaGR;    // scattering Angstrom exponent
    NET_DISPAGGREGATOR_One alphabGR;   // back-scattering Angstrom exponent
    NET_DISPAGGREGATOR_One neph_P;     // nephelometer sample pressure
    NET_DISPAGGREGATOR_One neph_T;     // nephelometer sample temperature
    NET_DISPAGGREGATOR_One neph_RH;    // nephelometer sample humidity
    NET_DISPAGGREGATOR_One wind_s;     // wind speed
    NET_DISPAGGREGATOR_One wind_d;     // wind direction
    unsigned int n_avgs;               // window length in averages
    STRING station[32];                // station code in upper case
};
