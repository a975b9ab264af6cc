#pragma once

#include "netds_decl.h"

// Payloads of the one-wavelength PSAP clients.

struct NET_PSAP_Instant {
    FTIME start_time;            // time of the report
    double bap;                  // instrument absorption after calibration (m-1)
    double bap_I;                // absorption computed by the client (m-1)
    double tr;                   // calibrated transmittance
    double trc;                  // transmittance correction factor
    double Q_slpm;               // calibrated flow (slpm)
    int I_sample;                // sample intensity
    int I_reference;             // reference intensity
    double I;                    // intensity ratio
    double dI;                   // log change of the ratio
    double bapG_avg_avg;         // running mean of the absorption average
    double bapG_avg_stddev;      // running stddev of the absorption average
    double smoothed_tr;          // smoothed transmittance
    double smoothed_Q_slpm;      // smoothed flow
    double smoothed_I_sam;       // smoothed sample intensity
    double smoothed_I_sam_rsd;   // rsd of the sample intensity ring
    double smoothed_I_ref;       // smoothed reference intensity
    double smoothed_I_ref_rsd;   // rsd of the reference intensity ring
};

struct NET_PSAP_Avg {
    FTIME start_time;     // the average's time
    double bapG;          // interval average of the computed absorption (m-1)
    double stddev_bapG;   // its standard deviation
};

struct NET_PSAP_FilterInfo {
    TIME32 filter_time;   // filter identifier
    double length;        // sample length integrated over the filter (m)
};

struct NET_PSAP_FilterStatus {
    BOOL changing_filter;   // a filter change is in progress
};

struct NET_PSAP_Status {
    BOOL have_comms;   // instrument reports
};
