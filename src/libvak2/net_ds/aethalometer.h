#pragma once

#include "netds_decl.h"

// Payloads of the AE31 aethalometer client.

struct NET_AETHALOMETER_Report {
    FTIME start_time;       // time of the report
    double wavelengths[7];  // channel wavelengths (nm)
    double conc[7];         // equivalent black carbon (ng/m3)
    double attn[7];         // attenuation (percent)
    double sz[7];           // sample zero
    double sb[7];           // sample intensity
    double rz[7];           // reference zero
    double rb[7];           // reference intensity
    double Q;               // flow (l/min)
    double fraction;        // the instrument's fraction column
};

struct NET_AETHALOMETER_Status {
    BOOL have_comms;   // instrument reports
};
