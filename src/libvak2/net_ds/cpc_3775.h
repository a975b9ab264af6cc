#pragma once

#include "netds_decl.h"

// Payloads of the TSI 3775 CPC client.

struct NET_CPC_3775_Avg {
    FTIME start_time;              // the average's time; in the instant the time of the instant
    double concentration;          // concentration (cm-3)
    double stddev_concentration;   // standard deviation of the averaged concentrations
};

struct NET_CPC_3775_Instant {
    FTIME start_time;               // time of the broadcast
    double concentration;           // last concentration (cm-3)
    double display_concentration;   // concentration shown by the instrument
    double T_condenser;             // condenser temperature (C)
    double T_saturator;             // saturator temperature (C)
    double T_optics;                // optics temperature (C)
    double T_cabinet;               // cabinet temperature (C)
    double P_ambient;               // ambient pressure (hPa)
    double P_orifice;               // orifice pressure (hPa)
    double P_nozzle;                // nozzle pressure (hPa)
    double I_laser;                 // laser current (mA)
    double Q;                       // sample flow (lpm)
    double Q_inlet;                 // inlet flow (lpm)
    int liquid;                     // liquid level
    NET_CPC_3775_Avg running;       // running average and standard deviation
};

struct NET_CPC_3775_Status {
    BOOL have_comms;   // instrument answers
    WORD flags;        // instrument status word
};
