#pragma once

#include "netds_decl.h"

// Payloads of the EC/OC carbon analyser client.

struct NET_ECOC_Report {
    double X1;            // total carbon (ug/m3)
    double X2;            // optical carbon (ug/m3)
    double P;             // sample pressure (hPa)
    double T1;            // sample temperature (C)
    double T2;            // NDIR temperature (C)
    double Qt;            // sample volume (m3)
    double V;             // NDIR voltage
    double cooler_temp;   // NDIR cooler temperature (C)
    double laser_final;   // final laser value
    double cal_pk_area;   // calibration peak area
    FTIME start_time;     // start of the analysis period of the report
};

struct NET_ECOC_Status {
    BOOL have_comms;   // instrument reports
};
