// The software PID loop with relay auto-tuning: one loop between a shared
// real input (the PV) and a shared real output, closed by the library's
// PID controller. The loop talks to the world only through GPID_env, so
// the tuning state machine runs in tests on an injected clock.
#pragma once

#include "avg.h"
#include "conf.h"
#include "consts.h"
#include "netpack.h"
#include "net_ds/genericpid.h"
#include "pid.h"

struct GPID_env {
    FTIME (*now)(void);
    // IO_set under the output name.
    void (*set_out)(const char *name, double val);
    void (*send)(NETMSG_type type, DWORD flags, const void *data, size_t sz);
    // The "t" record, stamped t.
    void (*write_tuning)(FTIME t);
};

struct GPID_state {
    char chan_pv[32];
    char chan_out[32];
    double sp;
    double last_pv;
    double last_out;
    BOOL assume_stablity;
    PID_controller controller;

    NET_GENERICPID_TuningState tuning_state;
    AVG_fixed stablity;
    double stablity_stdev;
    double out_base, out_amp;
    double tuning_switch;
    double tuning_high, tuning_low;
    FTIME last_switch;
    BOOL polarity;
    int prime_run, num_prime_runs;
    int run, num_runs;
    DWORD param_gen;
    AVG_shifting avg_p, avg_i, avg_d;
    NET_GENERICPID_TuningResults results;
    NET_GENERICPID_Params last_run;
};

extern GPID_state g_gpid;

// Reads "chan;PV", "chan;Out", "SP", "AssumeStablity" and the controller's
// keys of the section, then resets. env must outlive the loop.
void GPID_init(const GPID_env *env, CONF_node *local);
void GPID_free(void);

void GPID_new_input(double pv, FTIME t);
void GPID_change_sp(double sp);
void GPID_reset(void);
void GPID_set_params(const NET_GENERICPID_ControllerParams *cp);
void GPID_broadcast_info(void);
void GPID_tuning_start(const NET_GENERICPID_TuningRequest *req);
void GPID_tuning_stop(void);
void GPID_broadcast_status(void);

// P, I, D of one cycle by the rule; Ku missing gives P missing. A rule
// outside the table gives all missing.
NET_GENERICPID_Params GPID_tuning_rule(DWORD rule, double ku, double pu);
