// Payloads of the filter sampler controller.
#pragma once

#include "netds_decl.h"

struct NET_FILTER_Status {
    BOOL bypassed;          // Rack bypassed
    BOOL done;              // Rotation finished
    BOOL changing;          // Filter change in progress
    int current_filter;     // Index of the filter in use (0-7)
    FTIME time_started;     // Start of the current filter
    FTIME time_next;        // Time of the next advance (missing when none)
    double volumes[8];      // Sampled volume of each filter (m3)
    double V_bypass;        // Volume through the bypass (m3)
};

struct NET_FILTER_RackHeat {
    double watts;           // Rack heater power
};
