// The AE33 data line, without the client: fields at their channel-dependent
// indices, converted to standard conditions.
#pragma once

#include <ctime>

#include "consts.h"

struct AE33_report {
    double If[7], I1p[7], I2p[7]; // intensities
    double X[7], X1[7], X2[7];    // ug/m3 at 0 C and 1013.25 hPa
    double K[7];                  // loading correction factor
    double Q1, Q2;                // l/min at 0 C and 1013.25 hPa
    double T1, T2;                // C
    double P, T;                  // hPa, C, as reported
    double density;               // ratio to standard conditions used
    WORD status;
    int tape_advances;
    double S; // computer clock minus instrument clock (s)
};

// Density ratio to 0 C and 1013.25 hPa of T (C) and P (hPa); 1 without
// both, at a pressure of 0 and when it would not be finite and above 0.
double AE33_density(double T, double P);
// FALSE when a required field is missing or the date or time does not
// split into three numbers. Channels from n on are missing.
BOOL AE33_parse(const char *line, int n, time_t now, AE33_report *r);
