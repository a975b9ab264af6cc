#pragma once

#include "netds_decl.h"

// Payloads of the BMI 1710 CPC client.

struct NET_CPC_BMI1710_Reading {
    FTIME start_time;   // time of the reading or the average
    double N;           // concentration (cm-3)
    double Ng;          // standard deviation of N
    double T1;          // condenser temperature (C)
    double T2;          // saturator top temperature (C)
    double T3;          // saturator bottom temperature (C)
    double T4;          // optics block temperature (C)
    double Tu;          // inlet temperature (C)
    double Q1;          // sample flow (lpm)
    double Q2;          // saturator flow (lpm)
    double PCT1;        // condenser power (percent)
    double PCT2;        // saturator top power (percent)
    double PCT3;        // saturator bottom power (percent)
    double PCT4;        // optics power (percent)
    double PCT5;        // saturator pump power (percent)
    WORD flags;         // error number reported by the instrument
};

struct NET_CPC_BMI1710_Instant {
    FTIME start_time;               // time the status reply began
    NET_CPC_BMI1710_Reading in;     // last reported values
    NET_CPC_BMI1710_Reading ra;     // running averages
    int fill_count;                 // instrument's fill counter
};

struct NET_CPC_BMI1710_Status {
    BOOL have_comms;   // instrument answers
};
