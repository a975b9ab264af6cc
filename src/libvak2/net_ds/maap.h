#pragma once

#include "netds_decl.h"

// Payloads of the MAAP client.

struct NET_MAAP_Report {
    FTIME start_time;    // time of the poll
    double abs;          // absorption coefficient (Mm-1)
    double tr;           // transmittance (not polled)
    double C;            // black-carbon concentration (ug/m3)
    double ssa;          // single scattering albedo (not polled)
    double Sref;         // reference intensity
    double S135;         // sample intensity at 135 degrees
    double S165;         // sample intensity at 165 degrees
    double S0;           // intensity on the transmittance detector
    double Szref;        // zero reference intensity (not polled)
    double Sz135;        // zero intensity at 135 degrees (not polled)
    double Sz165;        // zero intensity at 165 degrees (not polled)
    double Sz0;          // zero transmittance intensity (not polled)
    double P_orifice;    // orifice pressure (hPa)
    double P_pump;       // pump pressure (hPa)
    double P_amb;        // ambient pressure (hPa)
    double T_amb;        // ambient temperature (C)
    double T_measure;    // measurement temperature (C)
    double T_system;     // system temperature (C)
    double Q;            // calibrated flow (slpm)
};

struct NET_MAAP_Filter {
    FTIME filter_time;   // time the spot was first seen; -1 while none
    double length;       // sample length integrated over the spot (m)
    double volume;       // instrument's sample volume of the spot (m3)
};

struct NET_MAAP_Status {
    BOOL have_comms;           // instrument answers
    DWORD detailed_errors1;    // lower 32 bits of the detailed error code
    DWORD detailed_errors2;    // upper 32 bits of the detailed error code
    DWORD global_errors;       // global error code
};
