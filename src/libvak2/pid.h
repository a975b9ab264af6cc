// PID controller with limits on the output and on the integral and
// derivative terms, and calibrations of the process value and the output.
#pragma once

#include "conf.h"
#include "consts.h"
#include "physunits.h"

struct PID_params {
    double p; // proportional gain
    double i; // integral time, seconds
    double d; // derivative time, seconds
};

struct PID_controller {
    FTIME last_itter;
    BOOL inverse; // error is pv - sp
    PID_params params;
    PHYSUNITS_poly pv_cal;
    PHYSUNITS_poly out_cal;
    double i_val;
    double d_val;
    double e1;
    // MVC: no limit.
    double P_min, P_max, I_min, I_max, D_min, D_max;
};

void PID_control_init(PID_controller *pc);
// Init, then the keys "Inverse", "cal;PV", "cal;Out", "P", "I", "D" (with
// children "min" and "max") of the node.
void PID_control_build(PID_controller *pc, CONF_node *node);
void PID_control_reset(PID_controller *pc);
double PID_control_process(PID_controller *pc, double pv, double sp, double dT);
double PID_control_process_auto(PID_controller *pc, double pv, double sp);
