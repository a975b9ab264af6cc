/*
 * Runs one PID loop and, on request, a relay tuning that takes the output over from it. Each PV
 * enters through GPID_new_input, which steps the controller or hands the value to tuning_iterate,
 * depending on tuning_state in the shared g_gpid. A tuning waits for a stable PV at the base
 * output and then at base plus amplitude, swings the output through priming cycles, and measures
 * gain and period in the cycles after them. GPID_init must run first, since sends, output and
 * clock go through the environment it stores. GPID_tuning_stop ends a tuning, finished or not, and
 * resets the controller.
 */
#include "gpid.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log_int.h"
#include "physunits.h"
#include "util.h"

GPID_state g_gpid;

namespace {

const GPID_env *g_env;
GPID_state &S = g_gpid;

bool valid(double v)
{
    return v != MVC && std::isfinite(v);
}

void send(NETMSG_type type, DWORD flags, const void *data, size_t sz)
{
    g_env->send(type, flags, data, sz);
}

void set_out(double v)
{
    g_env->set_out(S.chan_out, v);
}

BOOL tuning()
{
    return S.tuning_state != GENERICPID_NOTTUNING;
}

void send_instant(FTIME now, double pv, double i_val, double d_val)
{
    NET_GENERICPID_Instant gi;
    gi.start_time = now;
    gi.pv = pv;
    gi.out = S.last_out;
    gi.i_val = i_val;
    gi.d_val = d_val;
    send(MSG_GENERICPID_INSTANT, MSGFLAG_BROADCAST, &gi, sizeof gi);
}

void send_results()
{
    send(MSG_GENERICPID_TUNING_RESULTS, MSGFLAG_BROADCAST, &S.results, sizeof S.results);
}

// Clears only the published figures. The running averages behind them are cleared separately in
// GPID_tuning_start; left in place they would mix an earlier tuning into the next.
void clear_results()
{
    S.results.params = {MVC, MVC, MVC};
    S.results.stddev = {MVC, MVC, MVC};
    S.last_run = {MVC, MVC, MVC};
}

// The moves into states 1 and 2 restart the stability ring.
void seek_to_value(NET_GENERICPID_TuningState st, double v)
{
    S.tuning_state = st;
    set_out(v);
    // Samples taken at the previous output could pass as stable before the PV has answered the new
    // one, so the ring must fill again from empty.
    AVG_fixed_clear(&S.stablity);
    GPID_broadcast_status();
    S.last_out = v;
}

// The relay's other moves: +1 base + amplitude, -1 base - amplitude.
void relay(NET_GENERICPID_TuningState st, int dir)
{
    S.tuning_state = st;
    // With base 50 and amplitude 10 the output is 60 for +1 and 40 for -1.
    double v = S.out_base + dir * S.out_amp;
    set_out(v);
    S.last_out = v;
    GPID_broadcast_status();
}

BOOL ring_stable()
{
    // A partly filled ring is not stable, however small its spread: the verdict has to wait for
    // the full number of samples asked for.
    if (AVG_fixed_frac_full(&S.stablity) < 1.0)
        return FALSE;
    double sd = AVG_fixed_stddev(&S.stablity);
    return sd != MVC && sd <= S.stablity_stdev;
}

// PV past the level in the direction that the relay's low output drives it.
BOOL below(double pv)
{
    // polarity is TRUE for a non-inverse loop, where a lower output lowers the PV. The comparison
    // is strict here and in above(), so a PV equal to the level switches nothing.
    return S.polarity ? pv < S.tuning_switch : pv > S.tuning_switch;
}

BOOL above(double pv)
{
    return S.polarity ? pv > S.tuning_switch : pv < S.tuning_switch;
}

// The extreme that the state tracks: TRUE the peak (non-inverse state 5).
void track(double *ext, double pv, BOOL peak)
{
    if (*ext == MVC || (peak ? pv > *ext : pv < *ext))
        *ext = pv;
}

void calculate_tuning(double pu)
{
    // The relay method gives the gain as 4d / (pi a), with a half of the peak-to-peak swing; using
    // the full span doubles the 4 to 8. Amplitude 10 with extremes 52 and 48 gives 80 / (pi * 4),
    // about 6.37.
    double span = std::fabs(S.tuning_high - S.tuning_low);
    // A flat cycle has no amplitude to measure: its gain stays missing.
    double ku = (S.tuning_high == MVC || S.tuning_low == MVC || span == 0.0)
                    ? MVC
                    : 8.0 * S.out_amp / (M_PI * span);
    NET_GENERICPID_Params p = GPID_tuning_rule(S.param_gen, ku, pu);
    AVG_shift_add(&S.avg_p, p.p);
    AVG_shift_add(&S.avg_i, p.i);
    AVG_shift_add(&S.avg_d, p.d);
    S.results.params = {AVG_shift_avg(&S.avg_p), AVG_shift_avg(&S.avg_i), AVG_shift_avg(&S.avg_d)};
    S.results.stddev = {AVG_shift_stddev(&S.avg_p), AVG_shift_stddev(&S.avg_i), AVG_shift_stddev(&S.avg_d)};
    S.last_run = p;
}

void tuning_iterate(double pv)
{
    FTIME now = g_env->now();
    // Fed in every tuning state, not just the two waits, so the deviation in the tuning instant
    // stays current.
    AVG_fixed_add(&S.stablity, pv);
    // A missing PV neither crosses the level nor makes an extreme.
    if (valid(pv)) {
        switch (S.tuning_state) {
        case GENERICPID_WAIT_BASE_STABLITY:
            if (ring_stable()) {
                // The mean PV at the base output becomes the switching level for the whole tuning.
                // It must be read before seek_to_value clears the ring.
                S.tuning_switch = AVG_fixed_avg(&S.stablity);
                seek_to_value(GENERICPID_WAIT_HIGH_STABLITY, S.out_base + S.out_amp);
            }
            break;
        case GENERICPID_WAIT_HIGH_STABLITY:
            // The PV has settled at the high output, so the relay's first move is down and the
            // next crossing to wait for is below().
            if (ring_stable())
                relay(GENERICPID_DOWNWARD_PRIME, -1);
            break;
        case GENERICPID_DOWNWARD_PRIME:
            if (below(pv))
                relay(GENERICPID_UPWARD_PRIME, +1);
            break;
        case GENERICPID_UPWARD_PRIME:
            if (above(pv)) {
                S.prime_run++;
                // With num_prime_runs 2, the first return above the level starts another priming
                // cycle and the second starts the measuring. 0 acts like 1, since the count is
                // raised before the test.
                if (S.prime_run < S.num_prime_runs) {
                    relay(GENERICPID_DOWNWARD_PRIME, -1);
                } else {
                    S.tuning_high = S.tuning_low = MVC;
                    // The first measured period starts at this crossing, so each period runs from
                    // one above() crossing to the next, a full cycle.
                    S.last_switch = now;
                    relay(GENERICPID_DOWNWARD, -1);
                }
            }
            break;
        case GENERICPID_DOWNWARD:
            // The PV lags the output: in a non-inverse loop it still rises for a while after the
            // output has dropped, so this half cycle yields the peak. In an inverse loop it yields
            // the trough.
            track(S.polarity ? &S.tuning_high : &S.tuning_low, pv, S.polarity);
            if (below(pv)) {
                // Clears the extreme that the coming half cycle tracks, so that it is built only
                // from that half's PVs.
                if (S.polarity)
                    S.tuning_low = MVC;
                else
                    S.tuning_high = MVC;
                relay(GENERICPID_UPWARD, +1);
            }
            break;
        case GENERICPID_UPWARD:
            track(S.polarity ? &S.tuning_low : &S.tuning_high, pv, !S.polarity);
            if (above(pv)) {
                // A crossing at 160 after one at 100 gives a period of 60. last_switch moves on
                // only after the difference is taken.
                double period = now - S.last_switch;
                S.last_switch = now;
                // Needs both extremes of the cycle, so it runs before they are cleared for the
                // next one.
                calculate_tuning(period);
                S.run++;
                // The count is raised before the test, so a num_runs of 0 still measures one
                // cycle.
                if (S.run >= S.num_runs) {
                    GPID_tuning_stop();
                    return;
                }
                relay(GENERICPID_DOWNWARD, -1);
                S.tuning_high = S.tuning_low = MVC;
            }
            break;
        default:
            break;
        }
    }
    NET_GENERICPID_TuningInstant ti;
    ti.pv_stddev = AVG_fixed_stddev(&S.stablity);
    ti.current = S.results;
    ti.last = S.last_run;
    send(MSG_GENERICPID_TUNING_INSTANT, MSGFLAG_BROADCAST, &ti, sizeof ti);
    send_instant(now, S.last_pv, MVC, MVC);
}

BOOL key_true(const char *s)
{
    return s != NULL && LOG_int_truth(s);
}

} // namespace

NET_GENERICPID_Params GPID_tuning_rule(DWORD rule, double ku, double pu)
{
    static const struct {
        double p, i, d;
    } k_rules[] = {
        {0.45455, 2.2, 0.15873},   // Tyreus-Luyben PID
        {0.3125, 2.2, 0.0},        // Tyreus-Luyben PI
        {0.58824, 0.5, 0.125},     // Ziegler-Nichols PID
        {0.45455, 0.83333, 0.0},   // Ziegler-Nichols PI
        {0.5, 0.0, 0.0},           // Ziegler-Nichols P
    };
    if (rule >= sizeof k_rules / sizeof k_rules[0])
        return {MVC, MVC, MVC};
    const auto &r = k_rules[rule];
    NET_GENERICPID_Params p;
    p.p = ku == MVC ? MVC : r.p * ku;
    p.i = pu == MVC ? MVC : r.i * pu;
    p.d = pu == MVC ? MVC : r.d * pu;
    return p;
}

void GPID_init(const GPID_env *env, CONF_node *local)
{
    g_env = env;
    AVG_shift_init(&S.avg_p);
    AVG_shift_init(&S.avg_i);
    AVG_shift_init(&S.avg_d);
    AVG_shift_set_maxium_samples(&S.avg_p, 0);
    AVG_shift_set_maxium_samples(&S.avg_i, 0);
    AVG_shift_set_maxium_samples(&S.avg_d, 0);
    // The ring is set up only in GPID_tuning_start, which deletes the old one first. Zeroing gives
    // that delete, and the one in GPID_free, a defined state when no tuning has run.
    memset(&S.stablity, 0, sizeof S.stablity);
    const char *s = CONF_lookup(local, "chan;PV");
    UTIL_strncpynt(S.chan_pv, s ? s : "", sizeof S.chan_pv);
    s = CONF_lookup(local, "chan;Out");
    UTIL_strncpynt(S.chan_out, s ? s : "", sizeof S.chan_out);
    s = CONF_lookup(local, "SP");
    S.sp = s ? UTIL_atofv(s) : MVC;
    S.assume_stablity = key_true(CONF_lookup(local, "AssumeStablity"));
    S.last_pv = MVC;
    S.last_out = MVC;
    S.tuning_state = GENERICPID_NOTTUNING;
    S.tuning_switch = S.tuning_high = S.tuning_low = MVC;
    S.last_switch = -1;
    S.prime_run = S.num_prime_runs = S.run = S.num_runs = 0;
    S.param_gen = GENERICPID_TUNE_TLC_PID;
    clear_results();
    PID_control_build(&S.controller, local);
    // Comes last because the reset uses the controller, the setpoint, assume_stablity and the
    // clock, all set above.
    GPID_reset();
}

void GPID_free(void)
{
    AVG_shift_delete(&S.avg_p);
    AVG_shift_delete(&S.avg_i);
    AVG_shift_delete(&S.avg_d);
    AVG_fixed_delete(&S.stablity);
    PHYSUNITS_freepoly(&S.controller.pv_cal);
    PHYSUNITS_freepoly(&S.controller.out_cal);
}

void GPID_new_input(double pv, FTIME t)
{
    PID_controller *pc = &S.controller;
    if (!valid(pv)) {
        // No step of the controller: its time, error and terms stay.
        S.last_pv = MVC;
        // The tuning is still called, so its instants go on while the PV is missing, but its state
        // does not move.
        if (tuning())
            tuning_iterate(MVC);
        else
            send_instant(g_env->now(), MVC, pc->i_val, pc->d_val);
        return;
    }
    // Taken before tuning_iterate, which may end the tuning and reset last_itter. The same PV then
    // goes on to the controller with the time since the previous PV as its step.
    double dt = t - pc->last_itter;
    S.last_pv = pv;
    if (tuning())
        tuning_iterate(pv);
    // Moves on during tuning too, so the first controller step afterwards covers one PV interval
    // and not the whole tuning.
    pc->last_itter = t;
    if (tuning())
        return;
    // When the PV time has not advanced or the setpoint is missing, last_out keeps its value and
    // the instant is still sent. Without an output channel the result is computed and reported but
    // not set.
    if (dt > 0 && S.sp != MVC) {
        S.last_out = PID_control_process(pc, pv, S.sp, dt);
        if (S.chan_out[0] != '\0')
            set_out(S.last_out);
    }
    send_instant(g_env->now(), pv, pc->i_val, pc->d_val);
}

void GPID_change_sp(double sp)
{
    // The controller's terms are left alone, so the next step starts from the integral built up so
    // far. MVC as setpoint halts the steps.
    S.sp = sp;
    NET_GENERICPID_Setpoint s;
    s.sp = sp;
    send(MSG_GENERICPID_SETPOINT, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &s, sizeof s);
}

void GPID_reset(void)
{
    PID_controller *pc = &S.controller;
    PID_control_reset(pc);
    pc->last_itter = g_env->now();
    // Presets the integral so that P times i_val equals the calibrated setpoint, negated for an
    // inverse loop: 50 with P 2 gives 25. A P of 0 is excluded because it is the divisor.
    if (S.assume_stablity && pc->params.p != 0.0 && S.sp != MVC) {
        double v = PHYSUNITS_applypoly(&pc->pv_cal, S.sp);
        if (pc->inverse)
            v = -v;
        pc->i_val = v / pc->params.p;
    }
}

void GPID_set_params(const NET_GENERICPID_ControllerParams *cp)
{
    PID_controller *pc = &S.controller;
    pc->params.p = cp->params.p;
    pc->params.i = cp->params.i;
    pc->params.d = cp->params.d;
    pc->P_min = cp->min.p;
    pc->I_min = cp->min.i;
    pc->D_min = cp->min.d;
    pc->P_max = cp->max.p;
    pc->I_max = cp->max.i;
    pc->D_max = cp->max.d;
    GPID_broadcast_info();
    // Must follow the assignment of the new gains, since the preset integral is divided by P.
    GPID_reset();
}

void GPID_broadcast_info(void)
{
    const PID_controller *pc = &S.controller;
    NET_GENERICPID_Info gi;
    // The struct is sent as raw bytes, so it is zeroed to leave no stray memory behind the names.
    memset(&gi, 0, sizeof gi);
    UTIL_strncpynt(gi.chan_pv, S.chan_pv, sizeof gi.chan_pv);
    UTIL_strncpynt(gi.chan_out, S.chan_out, sizeof gi.chan_out);
    gi.params.params = {pc->params.p, pc->params.i, pc->params.d};
    gi.params.min = {pc->P_min, pc->I_min, pc->D_min};
    gi.params.max = {pc->P_max, pc->I_max, pc->D_max};
    send(MSG_GENERICPID_INFO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &gi, sizeof gi);
}

void GPID_broadcast_status(void)
{
    NET_GENERICPID_TuningSatus ts;
    ts.state = S.tuning_state;
    switch (S.tuning_state) {
    case GENERICPID_DOWNWARD_PRIME:
    case GENERICPID_UPWARD_PRIME:
        ts.run = (DWORD)S.prime_run;
        ts.run_max = (DWORD)S.num_prime_runs;
        break;
    case GENERICPID_DOWNWARD:
    case GENERICPID_UPWARD:
        // Counts finished cycles: during the first of 5 measured cycles the status says 0 of 5.
        ts.run = (DWORD)S.run;
        ts.run_max = (DWORD)S.num_runs;
        break;
    case GENERICPID_NOTTUNING:
        ts.run = ts.run_max = 0;
        break;
    default:
        // The two waits for stability have no cycles to count and show as 0 of 1.
        ts.run = 0;
        ts.run_max = 1;
        break;
    }
    send(MSG_GENERICPID_TUNING_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &ts, sizeof ts);
}

void GPID_tuning_start(const NET_GENERICPID_TuningRequest *req)
{
    // A request is ignored without a reply while a tuning runs, when there is no output to swing,
    // or when it asks for a ring of no samples.
    if (tuning() || S.chan_out[0] == '\0' || req->stablity_samples == 0)
        return;
    AVG_fixed_delete(&S.stablity);
    AVG_fixed_init(&S.stablity, req->stablity_samples);
    S.stablity_stdev = req->stablity_stddev;
    S.out_base = req->start_out;
    // The sign is dropped because below() and above() rely on +1 being the higher output; a
    // negative amplitude would make them watch the wrong side.
    S.out_amp = std::fabs(req->output_amp);
    S.polarity = S.controller.inverse ? FALSE : TRUE;
    S.tuning_switch = S.tuning_high = S.tuning_low = MVC;
    S.last_switch = -1;
    S.prime_run = S.run = 0;
    S.num_runs = (int)req->num_runs;
    S.num_prime_runs = (int)req->num_prime;
    S.param_gen = req->param_gen;
    AVG_shift_clear(&S.avg_p);
    AVG_shift_clear(&S.avg_i);
    AVG_shift_clear(&S.avg_d);
    clear_results();
    seek_to_value(GENERICPID_WAIT_BASE_STABLITY, S.out_base);
    send_results();
}

void GPID_tuning_stop(void)
{
    if (!tuning())
        return;
    // Changed before the broadcasts, so that the status says not tuning. Nothing sets the output
    // here: it stays at the last relay level until a PV makes the controller step, which needs a
    // setpoint.
    S.tuning_state = GENERICPID_NOTTUNING;
    g_env->write_tuning(g_env->now());
    send_results();
    GPID_broadcast_status();
    GPID_reset();
}
