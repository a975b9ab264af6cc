#pragma once

#include "netds_decl.h"

// Payloads of the CCN counter client. The scanning and calibration commands
// that the console sends are declared with the console's displays.

struct NET_CCN_Avg {
    FTIME start_time;          // the average's time; in the instant the time of the instant
    double dN[21];             // bin values
    double cnc;                // total concentration (cm-3)
    double cnc_stable;         // average cnc over records with stable temperatures
    int bin_number;            // starting bin number of the total count (99 none)
    double ss_setting;         // supersaturation setting (percent)
    BYTE stable_flag;          // 0x01 unstable temperatures, 0x02 TEC3-TEC1 spread too large
    WORD alarm_bits;           // alarm bits, 0x100 for a negative value
    double T1;                 // TEC1 temperature (C)
    double T2;                 // TEC2 temperature (C)
    double T3;                 // TEC3 temperature (C)
    double T_sample;           // sample temperature (C)
    double T_inlet;            // inlet temperature (C)
    double T_OPC;              // optical particle counter temperature (C)
    double T_nafion;           // Nafion temperature (C)
    double Q_sample;           // sample flow (cm3/min)
    double Q_sheath;           // sheath flow (cm3/min)
    double P_sample;           // sample pressure (hPa)
    double I_laser;            // laser current (mA)
    double V_fsm;              // first stage monitor voltage
    double T_gradient;         // temperature gradient TEC3-TEC1 (C)
    double V_prop_valve;       // proportional valve voltage
    double dT_T3_T1_stddev;    // standard deviation of TEC3-TEC1
};

struct NET_CCN_Instant {
    FTIME start_time;          // time of the instant
    NET_CCN_Avg running;       // running averages of the current interval
    double dN[21];             // bin values
    double cnc;                // total concentration (cm-3)
    int bin_number;            // starting bin number of the total count
    BYTE stable_flag;          // 0x01 unstable temperatures, 0x02 spread too large
    WORD alarm_bits;           // alarm bits of the last housekeeping record
    double ss_setting;         // supersaturation setting (percent)
    double T1;                 // TEC1 temperature (C)
    double T2;                 // TEC2 temperature (C)
    double T3;                 // TEC3 temperature (C)
    double T_sample;           // sample temperature (C)
    double T_inlet;            // inlet temperature (C)
    double T_OPC;              // optical particle counter temperature (C)
    double T_nafion;           // Nafion temperature (C)
    double Q_sample;           // sample flow (cm3/min)
    double Q_sheath;           // sheath flow (cm3/min)
    double P_sample;           // sample pressure (hPa)
    double I_laser;            // laser current (mA)
    double V_fsm;              // first stage monitor voltage
    double T_gradient;         // temperature gradient TEC3-TEC1 (C)
    double V_prop_valve;       // proportional valve voltage
};

struct NET_CCN_Scanning {
    double last;         // set-point in force
    FTIME time_last;     // when it was set
    double next;         // next scheduled set-point; missing when none
    FTIME time_next;     // its time; -1 when none
    BOOL enabled;        // the schedule is applied
};

struct NET_CCN_DMTModelResults {
    FTIME start_time;   // time of the average the run belongs to
    double ss_calc;     // computed supersaturation (percent)
    double Q_sample;    // sample flow (m3/s)
    double Q_sheath;    // sheath flow (m3/s)
    double P;           // pressure (Pa)
    double T_inlet;     // inlet temperature (K)
    double T_cold;      // cold temperature (K)
    double T_hot;       // hot temperature (K)
    double Q_tot;       // total flow (m3/s)
    double Q_sh_aer;    // sheath-to-aerosol flow ratio
};

struct NET_CCN_Status {
    BOOL have_comms;       // instrument answers
    BOOL in_calibration;   // a calibration scan runs
};

// Sent by the console's CCN display.
struct NET_CCN_ScanningControl {
    double sp;       // new dT set-point (degC); missing: leave it unchanged
    BOOL enable;     // set-point scanning on or off
    BOOL set_enable; // TRUE: apply enable
};

struct NET_CCN_StartCalibration {
    int cycles; // number of calibration cycles, 1 to 999
};
