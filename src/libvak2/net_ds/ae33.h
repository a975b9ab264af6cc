#pragma once

#include "netds_decl.h"

// Payloads of the AE33 aethalometer client.

struct NET_AE33_Reading {
    FTIME start_time;      // time of the reading
    double wavelengths[7]; // channel wavelengths (nm)
    double X[7];           // corrected equivalent black carbon (ug/m3)
    double X1[7];          // spot-1 equivalent black carbon (ug/m3)
    double X2[7];          // spot-2 equivalent black carbon (ug/m3)
    double K[7];           // loading correction factor
    double I1p[7];         // spot-1 sample intensity
    double I2p[7];         // spot-2 sample intensity
    double If[7];          // reference intensity
    double Q1;             // spot-1 flow (slpm)
    double Q2;             // spot-2 flow (slpm)
    double T1;             // control temperature (C)
    double T2;             // power-supply temperature (C)
    WORD flags;            // instrument status word
};

struct NET_AE33_Instant {
    FTIME start_time;      // not filled: 0
    NET_AE33_Reading in;   // the report
    NET_AE33_Reading ra;   // running averages of the current interval
    double S;              // instrument clock offset (s)
};

struct NET_AE33_Status {
    BOOL have_comms;   // instrument answers
};
