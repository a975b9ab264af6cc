#pragma once

#include "netds_decl.h"

// Payloads of the CAPS extinction monitor client.

struct NET_CAPS_Reading {
    FTIME start_time;       // time of the reading
    double ext;             // extinction (Mm-1)
    double loss;            // optical loss (Mm-1)
    double temp;            // temperature (C)
    double press;           // pressure (hPa)
    double signal;          // light signal (mV)
    unsigned short flags;   // flags of the status code
};

struct NET_CAPS_Instant {
    FTIME start_time;       // time of the report
    NET_CAPS_Reading in;    // the report
    NET_CAPS_Reading ra;    // running averages of the current interval
};

struct NET_CAPS_Zero {
    FTIME start_time;   // time the zero was recorded
    double baseline;    // instrument's baseline extinction (Mm-1)
    double shift;       // this baseline minus the previous one (Mm-1)
};

struct NET_CAPS_ZeroSchedule {
    FTIME time_next;   // next scheduled zero; -1 when none
};

struct NET_CAPS_Status {
    BOOL have_comms;   // instrument reports
};
