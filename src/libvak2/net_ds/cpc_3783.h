#pragma once

#include "netds_decl.h"

// Payloads of the TSI 3783 CPC client.

struct NET_CPC_3783_Avg {
    FTIME start_time;              // the average's time; in the instant the time of the instant
    double concentration;          // concentration (cm-3)
    double stddev_concentration;   // standard deviation of the averaged concentrations
};

struct NET_CPC_3783_Instant {
    FTIME start_time;               // time of the broadcast
    double concentration;           // last concentration (cm-3)
    double display_concentration;   // concentration shown by the instrument
    double T_inlet;                 // inlet temperature (C)
    double T_growth;                // growth tube temperature (C)
    double T_condenser;             // condenser temperature (C)
    double T_optics;                // optics temperature (C)
    double T_water;                 // water temperature (C)
    double T_cabinet;               // cabinet temperature (C)
    double Q_inlet;                 // inlet flow (lpm)
    double P_absolute;              // absolute pressure (hPa)
    double P_vacuum;                // vacuum pressure (hPa)
    double P_nozzle;                // nozzle pressure (percent)
    double I_laser;                 // laser current (mA)
    double V_photo;                 // photodetector voltage (mV)
    double V_pulse;                 // pulse height (mV)
    int liquid;                     // liquid level
    NET_CPC_3783_Avg running;       // running average and standard deviation
};

struct NET_CPC_3783_Status {
    BOOL have_comms;   // instrument answers
    WORD flags;        // instrument status word
    BOOL full;         // the liquid reservoir reports "FULL"
};
