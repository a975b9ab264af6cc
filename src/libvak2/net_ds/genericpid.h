// Payloads of the software PID loop with relay auto-tuning.
#pragma once

#include "netds_decl.h"

enum NET_GENERICPID_TuningState : DWORD {
    GENERICPID_NOTTUNING = 0,
    GENERICPID_WAIT_BASE_STABLITY = 1,
    GENERICPID_WAIT_HIGH_STABLITY = 2,
    GENERICPID_DOWNWARD_PRIME = 3,
    GENERICPID_UPWARD_PRIME = 4,
    GENERICPID_DOWNWARD = 5,
    GENERICPID_UPWARD = 6,
};

enum NET_GENERICPID_TuningParamGenType : DWORD {
    GENERICPID_TUNE_TLC_PID = 0,
    GENERICPID_TUNE_TLC_PI = 1,
    GENERICPID_TUNE_ZN_PID = 2,
    GENERICPID_TUNE_ZN_PI = 3,
    GENERICPID_TUNE_ZN_P = 4,
};

struct NET_GENERICPID_Setpoint {
    double sp;              // Set point (missing = no control)
};

struct NET_GENERICPID_Params {
    double p;               // Proportional gain
    double i;               // Integral time
    double d;               // Derivative time
};

struct NET_GENERICPID_ControllerParams {
    NET_GENERICPID_Params params;   // Gains
    NET_GENERICPID_Params min;      // Lower clamps of P output, I term, D term
    NET_GENERICPID_Params max;      // Upper clamps of P output, I term, D term
};

struct NET_GENERICPID_Info {
    STRING chan_pv[32];                     // Name of the PV variable
    STRING chan_out[32];                    // Name of the output variable
    NET_GENERICPID_ControllerParams params; // Gains and clamps
};

struct NET_GENERICPID_Instant {
    FTIME start_time;       // Time of the PV step
    double pv;              // Process value
    double out;             // Controller output
    double i_val;           // Integral term
    double d_val;           // Derivative term
};

struct NET_GENERICPID_TuningResults {
    NET_GENERICPID_Params params;   // Means over the tuning cycles
    NET_GENERICPID_Params stddev;   // Standard deviations over the tuning cycles
};

struct NET_GENERICPID_TuningInstant {
    double pv_stddev;                       // Standard deviation of the stability ring
    NET_GENERICPID_TuningResults current;   // Results over the cycles so far
    NET_GENERICPID_Params last;             // Results of the last cycle alone
};

struct NET_GENERICPID_TuningRequest {
    DWORD stablity_samples;                     // Samples in the stability ring
    double stablity_stddev;                     // Stability threshold on the standard deviation
    DWORD num_runs;                             // Measuring cycles
    DWORD num_prime;                            // Priming cycles
    double start_out;                           // Relay centre output
    double output_amp;                          // Relay half-amplitude
    NET_GENERICPID_TuningParamGenType param_gen; // Tuning rule
};

struct NET_GENERICPID_TuningSatus {
    NET_GENERICPID_TuningState state;   // Tuning state
    DWORD run;                          // Cycle in progress
    DWORD run_max;                      // Cycles requested
};
