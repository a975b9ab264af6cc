/*
 * Runs a PID loop one step at a time on a PID_controller that carries the previous error, the
 * integral and the time of the last step between calls. PID_control_build fills it from a
 * configuration node, and PID_control_process turns process value and set point into an output.
 * PID_control_process_auto takes the step length from the clock, so it relies on the time left by
 * PID_control_reset or by its own previous call.
 */
#include "pid.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

double limit(double v, double lo, double hi)
{
    if (lo != MVC && v < lo)
        v = lo;
    if (hi != MVC && v > hi)
        v = hi;
    return v;
}

void read_number(CONF_node *node, const char *path, double *out)
{
    const char *s = CONF_lookup(node, path);
    if (s != NULL)
        *out = UTIL_atofv(s);
}

void read_term(CONF_node *node, const char *key, double *gain, double *lo, double *hi)
{
    CONF_node *term = CONF_lookup_tree(node, key);
    if (term == NULL)
        return;
    // A term without a value keeps the gain of zero set by PID_control_init.
    if (term->value != NULL)
        *gain = UTIL_atofv(term->value);
    read_number(term, "min", lo);
    read_number(term, "max", hi);
}

void read_cal(CONF_node *node, const char *path, PHYSUNITS_poly *poly)
{
    const char *s = CONF_lookup(node, path);
    if (s == NULL)
        return;
    PHYSUNITS_freepoly(poly);
    PHYSUNITS_buildpoly(poly, s);
}

} // namespace

void PID_control_init(PID_controller *pc)
{
    memset(pc, 0, sizeof *pc);
    pc->inverse = FALSE;
    pc->P_min = pc->P_max = MVC;
    pc->I_min = pc->I_max = MVC;
    pc->D_min = pc->D_max = MVC;
    pc->d_val = 0.0;
    PID_control_reset(pc);
}

void PID_control_build(PID_controller *pc, CONF_node *node)
{
    PID_control_init(pc);
    if (node == NULL)
        return;
    const char *inv = CONF_lookup(node, "Inverse");
    if (inv != NULL)
        pc->inverse = (tolower((unsigned char)inv[0]) == 't' || atoi(inv) != 0) ? TRUE : FALSE;
    read_cal(node, "cal;PV", &pc->pv_cal);
    read_cal(node, "cal;Out", &pc->out_cal);
    read_term(node, "P", &pc->params.p, &pc->P_min, &pc->P_max);
    read_term(node, "I", &pc->params.i, &pc->I_min, &pc->I_max);
    read_term(node, "D", &pc->params.d, &pc->D_min, &pc->D_max);
}

void PID_control_reset(PID_controller *pc)
{
    pc->last_itter = UTIL_ftime();
    pc->i_val = 0.0;
    pc->e1 = 0.0;
}

double PID_control_process(PID_controller *pc, double pv, double sp, double dT)
{
    pv = PHYSUNITS_applypoly(&pc->pv_cal, pv);
    double e = pc->inverse ? pv - sp : sp - pv;
    // The integral grows by the previous step's error: with e1 = 2, dT = 0.5 and i = 10 it gains
    // 0.1. An i of zero switches the term off and avoids the division.
    if (pc->params.i != 0.0)
        pc->i_val += pc->e1 * dT / pc->params.i;
    else
        pc->i_val = 0.0;
    pc->i_val = limit(pc->i_val, pc->I_min, pc->I_max);
    double d = dT != 0.0 ? (e - pc->e1) * pc->params.d / dT : 0.0;
    d = limit(d, pc->D_min, pc->D_max);
    // p scales all three terms, so i_val and d are limited in units of the error, before the gain.
    double out = pc->params.p * (pc->i_val + e + d);
    out = limit(out, pc->P_min, pc->P_max);
    out = PHYSUNITS_applypoly(&pc->out_cal, out);
    pc->e1 = e;
    pc->d_val = d;
    return out;
}

double PID_control_process_auto(PID_controller *pc, double pv, double sp)
{
    FTIME now = UTIL_ftime();
    double dT = now - pc->last_itter;
    pc->last_itter = now;
    return PID_control_process(pc, pv, sp, dT);
}
