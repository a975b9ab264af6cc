#pragma once

#include "netds_decl.h"

// Payloads of the three-wavelength PSAP client.

struct NET_PSAP3_Instant {
    FTIME start_time;         // time of the report
    double bap[3];            // reported absorption after optional reversal (m-1)
    double bap_I[3];          // absorption rescaled to area and flow (m-1)
    double tr[3];             // calibrated reported transmittance
    double Q;                 // calibrated flow (l/min)
    double I_sample[3];       // last sample intensity
    double I_reference[3];    // last reference intensity
    double I_sam_rsd[3];      // rsd of the sample smoothing ring
    double I_ref_rsd[3];      // rsd of the reference smoothing ring
    double I[3];              // last intensity ratio
    double dI[3];             // log change of the ratio
};

struct NET_PSAP3_Avg {
    FTIME start_time;   // the average's time
    double bap[3];      // interval average of bap_I (m-1)
    double tr[3];       // interval average of the calibrated transmittance
};

struct NET_PSAP3_FilterInfo {
    TIME32 filter_time;   // instrument's filter start time
    double length;        // sample length integrated over the filter (m)
    double I0[3];         // intensity normalisation of the filter
};

struct NET_PSAP3_FilterStatus {
    BOOL changing_filter;   // a filter change is in progress
};

struct NET_PSAP3_Status {
    BOOL have_comms;   // instrument reports
};
