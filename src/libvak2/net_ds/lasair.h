#pragma once

#include "netds_decl.h"

// Payloads of the Lasair optical particle counter client.

struct NET_LASAIR_Avg {
    FTIME start_time;   // start of the interval
    double N;           // total concentration, sum of the known dN (cm-3)
    double dN[8];       // concentration per channel (cm-3)
    double Q;           // flow (lpm)
};

struct NET_LASAIR_Instant {
    FTIME start_time;         // time the report was processed
    NET_LASAIR_Avg running;   // running averages; dN not filled
    double N;                 // total concentration of this report (cm-3)
    double Q;                 // calibrated flow of this report (lpm)
    double dN[8];             // concentration per channel (cm-3)
    double V_laser;           // laser voltage
    int manifold;             // manifold position (-1 before the first report)
    BOOL searching;           // the report's searching flag
    double analog[4];         // analog inputs as reported
};

struct NET_LASAIR_Info {
    double D[8];   // lower diameter bound of each channel (um)
};

struct NET_LASAIR_Status {
    BOOL have_comms;   // instrument reports
};
