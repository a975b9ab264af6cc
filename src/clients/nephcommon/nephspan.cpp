/*
 * Runs a CO2 span check as a timed state machine and turns the two sampled runs into errors,
 * sensitivities and calibration constants. An accepted request only clears the sums and schedules
 * the event; each NEPHSPAN_advance then ends one phase, does the instrument step and gives the
 * time of the next pass. Between passes, the records add to whichever run the current pointers
 * select, CO2 first and then air. The last pass averages both runs, sends the results and restores
 * the instrument. Every instrument step can lose comms and re-enter through NEPHSPAN_drop_comms,
 * so state is set before a step and comms are tested after it.
 */
#include "nephspan.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net_ds/io.h"
#include "util.h"

const double g_sc_CO2_AIR = 2.61;
// At 1013.25 hPa and 20 C, 1013.25 / 293.15 times this factor gives 0.932, the air density
// relative to 0 C.
const double g_sc_density_factor = 273.15 / 1013.25;

namespace {

constexpr int kColours = 3;

// NaN and infinities count as missing too, so one test covers absent input and failed arithmetic.
BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

void send(NEPHSPAN_state *sc, NETMSG_type type, DWORD flags, const void *data, size_t size)
{
    if (sc->bus.send)
        sc->bus.send(sc->bus.param, type, flags, data, size);
}

// Without a have_comms callback the answer is FALSE, so no request is accepted.
BOOL have_comms(NEPHSPAN_state *sc)
{
    return sc->make.have_comms && sc->make.have_comms(sc->make.param);
}

void send_phase(NEPHSPAN_state *sc, FTIME next_time)
{
    NET_COMMON_Neph_SpancheckPhase p;
    // The struct goes out as raw bytes, so padding is cleared as well.
    memset(&p, 0, sizeof p);
    p.phase = sc->phase;
    p.next_time = next_time;
    send(sc, MSG_COMMON_NEPH_SPANCHECK_PHASE, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &p, sizeof p);
}

void send_lock(NEPHSPAN_state *sc, NETMSG_type type)
{
    NET_IO_LockID id = {0};
    send(sc, type, MSGFLAG_BROADCAST, &id, sizeof id);
}

void setbypass(NEPHSPAN_state *sc, BOOL bypass)
{
    send_lock(sc, bypass ? MSG_FILTER_BYPASSMULTI : MSG_FILTER_UNBYPASSMUTLI);
}

void setcontam(NEPHSPAN_state *sc, BOOL contam)
{
    if (contam) {
        send_lock(sc, MSG_CONTAMINATION_BYPASSMULTI);
        send_lock(sc, MSG_CONTAMINATION_CONTAMINATEMULTI);
    } else {
        send_lock(sc, MSG_CONTAMINATION_UNBYPASSMUTLI);
        send_lock(sc, MSG_CONTAMINATION_UNCONTAMINATEMUTLI);
    }
}

void delete_event(NEPHSPAN_state *sc)
{
    if (sc->scheduled && sc->bus.event_delete)
        sc->bus.event_delete(sc->bus.param);
    sc->scheduled = FALSE;
}

// Both pointers change together; null means that arriving records belong to no run.
void set_run(NEPHSPAN_state *sc, NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt)
{
    sc->current_sum = sum;
    sc->current_cnt = cnt;
}

// Ends a check that has left phase 0; a second call does nothing. The phase and run pointers are
// cleared first because the make's stop step talks to the instrument and may re-enter through
// NEPHSPAN_drop_comms.
void stop(NEPHSPAN_state *sc, BOOL abort)
{
    if (sc->phase == NET_COMMON_NEPH_SC_NONE)
        return;
    sc->phase = NET_COMMON_NEPH_SC_NONE;
    set_run(sc, nullptr, nullptr);
    setbypass(sc, FALSE);
    if (sc->make.resume)
        sc->make.resume(sc->make.param);
    send_phase(sc, -1);
    // Without comms nothing can be written back; settings_changed stays as it is, and putting the
    // values back is left to NEPHSPAN_drop_comms.
    if (!have_comms(sc))
        return;
    if (sc->make.stop)
        sc->make.stop(sc->make.param, abort);
    // A failed restore dropped comms, and that put the saved values back.
    if (have_comms(sc))
        sc->settings_changed = FALSE;
}

void finish(NEPHSPAN_state *sc)
{
    NET_COMMON_Neph_SpancheckRun air, co2;
    NEPHSPAN_calc_avg(&sc->make, &air, &sc->air_sum, &sc->air_cnt);
    NEPHSPAN_calc_avg(&sc->make, &co2, &sc->co2_sum, &sc->co2_cnt);
    NEPHSPAN_populate(&sc->make, &sc->results, &sc->cal, &air, &co2);
    if (sc->make.log_results)
        sc->make.log_results(sc->make.param, &sc->results, &sc->cal);
    send(sc, MSG_COMMON_NEPH_SPANCHECK_RESULTS, MSGFLAG_BROADCAST, &sc->results, sizeof sc->results);
    if (sc->make.with_calibration)
        send(sc, MSG_NEPH_SPANCALIBRATION, MSGFLAG_BROADCAST, &sc->cal, sizeof sc->cal);
}

double avg_of(double sum, double cnt)
{
    // The sum is tested as well, because adding finite values can still overflow to infinity.
    if (cnt <= 0 || missing(sum))
        return MVC;
    return sum / cnt;
}

// The quotient, missing when either side is missing or the divisor is 0.
double qdiv(double a, double b)
{
    if (missing(a) || missing(b) || b == 0)
        return MVC;
    return a / b;
}

double qsub(double a, double b)
{
    if (missing(a) || missing(b))
        return MVC;
    return a - b;
}

} // namespace

void NEPHSPAN_run_fill(NET_COMMON_Neph_SpancheckRun *run, double v)
{
    double *f = reinterpret_cast<double *>(run);
    // The run is walked as a flat array of doubles, as in NEPHSPAN_calc_avg, so a member of
    // another type would break both.
    for (size_t i = 0; i < sizeof *run / sizeof(double); i++)
        f[i] = v;
}

void NEPHSPAN_init(NEPHSPAN_state *sc, const NEPHSPAN_bus *bus, const NEPHSPAN_make *make, const char *prefix)
{
    // Zeroing leaves every callback null, and the optional steps are skipped when null. It also
    // discards any check in progress without releasing its locks.
    memset(sc, 0, sizeof *sc);
    if (bus)
        sc->bus = *bus;
    if (make)
        sc->make = *make;
    UTIL_strncpynt(sc->prefix, prefix ? prefix : "", sizeof sc->prefix);
    sc->phase = NET_COMMON_NEPH_SC_NONE;
    NEPHSPAN_run_fill(&sc->results.air, MVC);
    NEPHSPAN_run_fill(&sc->results.co2, MVC);
}

BOOL NEPHSPAN_issue(NEPHSPAN_state *sc, const NET_COMMON_Neph_SpancheckIssue *req, FTIME now)
{
    // The phase stays 0 until the first pass, so scheduled is what turns away a second request in
    // that gap.
    if (!req || !have_comms(sc) || sc->phase != NET_COMMON_NEPH_SC_NONE || sc->scheduled)
        return FALSE;
    // Both runs are emptied here, not on entry to their sample phases.
    NEPHSPAN_run_fill(&sc->air_sum, 0);
    NEPHSPAN_run_fill(&sc->air_cnt, 0);
    NEPHSPAN_run_fill(&sc->co2_sum, 0);
    NEPHSPAN_run_fill(&sc->co2_cnt, 0);
    sc->req = *req;
    sc->scheduled = TRUE;
    if (sc->bus.event_add)
        sc->bus.event_add(sc->bus.param, now);
    return TRUE;
}

void NEPHSPAN_abort(NEPHSPAN_state *sc)
{
    if (sc->phase == NET_COMMON_NEPH_SC_NONE)
        return;
    delete_event(sc);
    stop(sc, TRUE);
    setcontam(sc, FALSE);
}

// The case label is the phase that has just ended, and its body enters the next one. A FALSE
// return after a failed step needs no tidying here, since the make's drop_comms has already reset
// the phase, the locks and scheduled.
BOOL NEPHSPAN_advance(NEPHSPAN_state *sc, FTIME now, FTIME *next)
{
    *next = now;
    if (!sc->scheduled)
        return FALSE;
    if (!have_comms(sc)) {
        stop(sc, TRUE);
        sc->scheduled = FALSE;
        return FALSE;
    }
    FTIME end;
    switch (sc->phase) {
    case NET_COMMON_NEPH_SC_NONE:
        if (sc->make.prepare)
            sc->make.prepare(sc->make.param);
        if (!have_comms(sc))
            return FALSE;
        // Phase, lock and settings_changed are set before the start step, so that a loss of comms
        // inside it releases the bypass and has the saved settings put back.
        sc->phase = NET_COMMON_NEPH_SC_FLUSH_AIR_INIT;
        set_run(sc, nullptr, nullptr);
        setbypass(sc, TRUE);
        // The start step saves the settings before its first exchange.
        sc->settings_changed = TRUE;
        if (sc->make.start)
            sc->make.start(sc->make.param);
        if (!have_comms(sc))
            return FALSE;
        // This only warns; the check goes on.
        if (sc->was_contaminated && sc->bus.monitor) {
            char text[160];
            snprintf(text, sizeof text,
                     "%s: Spancheck started with analyzers contaminated, this may result in incorrect results",
                     sc->prefix);
            sc->bus.monitor(sc->bus.param, text);
        }
        end = sc->req.end_init_air_flush;
        break;
    case NET_COMMON_NEPH_SC_FLUSH_AIR_INIT:
        if (sc->make.switch_valve)
            sc->make.switch_valve(sc->make.param, TRUE);
        if (!have_comms(sc))
            return FALSE;
        // Contamination is flagged from the switch to CO2 until the inlet is back on air, while
        // the bypass lasts until the check stops.
        setcontam(sc, TRUE);
        sc->phase = NET_COMMON_NEPH_SC_FLUSH_CO2;
        end = sc->req.end_init_co2_flush;
        break;
    case NET_COMMON_NEPH_SC_FLUSH_CO2:
        // Summing starts only now, so records taken while CO2 was still displacing air stay out of
        // the run.
        set_run(sc, &sc->co2_sum, &sc->co2_cnt);
        sc->phase = NET_COMMON_NEPH_SC_SAMPLE_CO2;
        end = sc->req.end_co2_sample;
        break;
    case NET_COMMON_NEPH_SC_SAMPLE_CO2:
        // The run is closed before the valve moves, so records that arrive during the switch are
        // not added to the CO2 sums.
        set_run(sc, nullptr, nullptr);
        if (sc->make.switch_valve)
            sc->make.switch_valve(sc->make.param, FALSE);
        if (!have_comms(sc))
            return FALSE;
        setcontam(sc, FALSE);
        sc->phase = NET_COMMON_NEPH_SC_FLUSH_AIR_SAMPLE;
        end = sc->req.end_sample_air_flush;
        break;
    case NET_COMMON_NEPH_SC_FLUSH_AIR_SAMPLE:
        set_run(sc, &sc->air_sum, &sc->air_cnt);
        sc->phase = NET_COMMON_NEPH_SC_SAMPLE_AIR;
        end = sc->req.end_air_sample;
        break;
    default:
        // Reached when the air sample ends. The event is ended by returning FALSE, so scheduled is
        // cleared directly and event_delete is not called.
        finish(sc);
        stop(sc, FALSE);
        sc->scheduled = FALSE;
        return FALSE;
    }
    // A request's end time is outside input: one that has passed, or the
    // missing time (-1), or no number at all, is due at the next pass.
    if (std::isfinite(end) && end > now)
        *next = end;
    // With now at 1000, an end of 1300 is announced as 1300, and an end of 900 or -1 as 1000.
    send_phase(sc, *next);
    return TRUE;
}

void NEPHSPAN_drop_comms(NEPHSPAN_state *sc)
{
    delete_event(sc);
    sc->phase = NET_COMMON_NEPH_SC_NONE;
    set_run(sc, nullptr, nullptr);
    send_phase(sc, -1);
    setbypass(sc, FALSE);
    setcontam(sc, FALSE);
    // The flag is still set only if the restore in stop did not complete, so a loss of comms after
    // a finished check leaves the stored configuration alone.
    if (sc->settings_changed && sc->make.forget)
        sc->make.forget(sc->make.param);
    sc->settings_changed = FALSE;
}

void NEPHSPAN_set_contaminated(NEPHSPAN_state *sc, BOOL contaminated)
{
    sc->was_contaminated = contaminated;
}

BOOL NEPHSPAN_running(const NEPHSPAN_state *sc)
{
    return sc->phase != NET_COMMON_NEPH_SC_NONE;
}

BOOL NEPHSPAN_current_run(NEPHSPAN_state *sc, NET_COMMON_Neph_SpancheckRun **sum, NET_COMMON_Neph_SpancheckRun **cnt)
{
    *sum = sc->current_sum;
    *cnt = sc->current_cnt;
    return sc->current_sum != nullptr;
}

// Each field has its own count, so a value missing from one record does not dilute that field's
// average.
void NEPHSPAN_add(double *sum, double *cnt, double v)
{
    if (missing(v))
        return;
    *sum += v;
    *cnt += 1;
}

void NEPHSPAN_calc_avg(const NEPHSPAN_make *make, NET_COMMON_Neph_SpancheckRun *avg,
                       const NET_COMMON_Neph_SpancheckRun *sum, const NET_COMMON_Neph_SpancheckRun *cnt)
{
    const double *s = reinterpret_cast<const double *>(sum);
    const double *c = reinterpret_cast<const double *>(cnt);
    double *a = reinterpret_cast<double *>(avg);
    for (size_t i = 0; i < sizeof *avg / sizeof(double); i++)
        a[i] = avg_of(s[i], c[i]);
    // Density is scaled before the rates callback runs, so the callback sees the relative value, 1
    // at 0 C and 1013.25 hPa.
    if (!missing(avg->den))
        avg->den *= g_sc_density_factor;
    if (make && make->rates)
        make->rates(make->param, avg, sum, cnt);
}

// Scattering and signals are divided by relative density, and air is subtracted from CO2, which
// cancels whatever both gases share. Adding the known air value B back gives the measured CO2
// scattering, to be compared with Q * B; backscatter uses half of B. Missing input makes only the
// results that depend on it missing.
void NEPHSPAN_populate(const NEPHSPAN_make *make, NET_COMMON_Neph_SpancheckResults *res,
                       NET_NEPH_SpancheckCalibration *cal, const NET_COMMON_Neph_SpancheckRun *a,
                       const NET_COMMON_Neph_SpancheckRun *c)
{
    const double Q = g_sc_CO2_AIR;
    res->air = *a;
    res->co2 = *c;
    double errsum = 0;
    int errn = 0;
    for (int i = 0; i < kColours; i++) {
        const double B = make && make->bsg_air ? make->bsg_air[i] : MVC;
        auto plus = [](double x, double y) { return missing(x) || missing(y) ? MVC : x + y; };
        res->bsgCO2[i] = plus(qsub(qdiv(c->bsp[i], c->den), qdiv(a->bsp[i], a->den)), B);
        res->bbsgCO2[i] = plus(qsub(qdiv(c->bbsp[i], c->den), qdiv(a->bbsp[i], a->den)), qdiv(B, 2));
        res->sensTS[i] = qdiv(qsub(qdiv(qsub(c->sampTS[i], c->darkTS[i]), c->den),
                                   qdiv(qsub(a->sampTS[i], a->darkTS[i]), a->den)),
                              Q - 1);
        res->sensBS[i] = qdiv(qsub(qdiv(qsub(c->sampBS[i], c->darkBS[i]), c->den),
                                   qdiv(qsub(a->sampBS[i], a->darkBS[i]), a->den)),
                              Q - 1);
        // B is tested first because Q * B with the missing value would pass as an ordinary number.
        // A measured 2.70 * B against 2.61 * B gives 0.0345, which becomes 3.45 percent below.
        res->pcterrTS[i] = missing(B) ? MVC : qsub(qdiv(res->bsgCO2[i], Q * B), 1);
        res->pcterrBS[i] = missing(B) ? MVC : qsub(qdiv(res->bbsgCO2[i], Q * B / 2), 1);
        for (double *p : {&res->pcterrTS[i], &res->pcterrBS[i]}) {
            if (missing(*p))
                continue;
            *p *= 100;
            errsum += fabs(*p);
            errn++;
        }

        // Preset to missing, so each continue below leaves the constants not yet reached as
        // missing.
        cal->k2[i] = MVC;
        cal->k4[i] = MVC;
        if (!make || !make->with_calibration || missing(B) || missing(a->den) || missing(c->den))
            continue;
        // Only missing inputs are tested here; a zero difference gives
        // an infinite or undefined constant, which is reported as missing.
        const double N = c->den * Q * B - a->den * B;
        const double in[] = {c->sampTS[i], c->darkTS[i], c->calTS[i], a->sampTS[i], a->darkTS[i], a->calTS[i]};
        BOOL ok = TRUE;
        for (double v : in)
            ok = ok && !missing(v);
        if (!ok)
            continue;
        // Total and back signals are both scaled by the calTS reference less dark, each gas with
        // its own.
        const double cr = (c->calTS[i] - c->darkTS[i]), ar = (a->calTS[i] - a->darkTS[i]);
        // With both densities 1, N is 1.61 * B; a difference of 0.5 between the scaled signals
        // gives k2 = 3.22 * B.
        const double k2 = N / ((c->sampTS[i] - c->darkTS[i]) / cr - (a->sampTS[i] - a->darkTS[i]) / ar);
        if (missing(k2))
            continue;
        cal->k2[i] = k2;
        if (missing(c->sampBS[i]) || missing(c->darkBS[i]) || missing(a->sampBS[i]) || missing(a->darkBS[i]))
            continue;
        // As k2 / N is the inverse of the total-signal difference, k4 is the back difference over
        // the total one: 0.05 against 0.5 gives 0.1.
        const double k4 = k2 * ((c->sampBS[i] - c->darkBS[i]) / cr - (a->sampBS[i] - a->darkBS[i]) / ar) / N;
        cal->k4[i] = missing(k4) ? MVC : k4;
    }
    // Mean of absolute errors over those present, so +3 and -1 give 2 and do not cancel.
    res->avgErr = errn > 0 ? errsum / errn : MVC;
}
