#pragma once

#include "netds_decl.h"

// Payloads of the SEMS mobility sizer client.

struct NET_SEMS_Bins {
    FTIME start_time;   // time the line was processed
    double v[60];       // the line's values, bin 1 first
};

struct NET_SEMS_Info {
    double T;                 // sizer temperature (C)
    double rh;                // relative humidity
    double P_impactor;        // impactor pressure
    double HV_out;            // high-voltage output
    double P_dma;             // DMA pressure
    double Q_sheath;          // sheath flow
    double Q_excess;          // excess flow
    double Q_mono;            // monodisperse flow
    double T_CPC_condenser;   // counter's condenser temperature (C)
    double T_CPC_saturator;   // counter's saturator temperature (C)
};

struct NET_SEMS_Status {
    BOOL have_comms;   // instrument reports
};
