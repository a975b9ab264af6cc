/*
 * Turns the photometer's report lines into flow, transmittance and light absorption, and steers it
 * through eight sampling spots and filter changes. VELK_process_report is the main path: it parses
 * a line, fills the smoothing rings, settles a pending saved status through resume(), runs one
 * step of state_work() and publishes the result. Messages and locks change the same VELK state
 * between reports, and VELK_write_avg closes an averaging interval from it. The instrument,
 * network and log are reached through the callbacks in ops. VELK_init must run before the rest,
 * and VELK_cleanup last.
 */
#include "velk_core.h"

#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util.h"

VELK g_velk;

namespace {

// MVC marks a missing value but is an ordinary number to the compiler, so arithmetic on it would
// give a plausible wrong result. Values are tested here before they are used.
bool valid(double x)
{
    return x != MVC && std::isfinite(x);
}

double sub(double a, double b)
{
    return valid(a) && valid(b) ? a - b : MVC;
}

// vsnprintf cuts the text at 511 characters, so an overlong message is shortened and does not
// overrun the buffer.
std::string format(const char *fmt, va_list ap)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

void monitor(VELK *v, int flags, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void monitor(VELK *v, int flags, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string t = format(fmt, ap);
    va_end(ap);
    if (v->ops.monitor)
        v->ops.monitor(flags, t);
}

FTIME now(VELK *v)
{
    return v->ops.now();
}

// Starts the hold-off after a command or state change, during which reports may still show the old
// situation. With a delay of 2, a call at time 100 makes check_passed() false until 102; with a
// delay of 0 the time is -1 and checks pass at once.
void renew_check(VELK *v)
{
    v->check_time = v->cfg.detect_delay > 0 ? now(v) + v->cfg.detect_delay : -1;
}

bool check_passed(VELK *v)
{
    return v->check_time == -1 || now(v) >= v->check_time;
}

// In these two states the instrument is kept on spot 0, and the spot to return to is in
// pause_spot.
bool paused_state(int s)
{
    return s == ST_PAUSE_RUN || s == ST_PAUSE_SPOT_WAIT_STABLITY;
}

// This relies on the order of the state constants: one inserted between these two ends counts as
// part of a filter change.
bool change_state(int s)
{
    return s >= ST_IN_FILTER_CHANGE && s <= ST_WHITE_END_WAIT_STABLITY;
}

// After this the minimum counts in the stability and normalization tests fail until enough new
// reports have come in, so old-filter data cannot pass as stable.
void clear_rings(VELK *v)
{
    for (auto &set : v->stab)
        for (AVG_fixed &r : set)
            AVG_fixed_clear(&r);
    for (auto &spot : v->stab_in)
        for (AVG_fixed &r : spot)
            AVG_fixed_clear(&r);
    for (AVG_fixed &r : v->norm)
        AVG_fixed_clear(&r);
}

void clear_norm(VELK *v)
{
    for (AVG_fixed &r : v->norm)
        AVG_fixed_clear(&r);
}

void set3(double *d, double x)
{
    d[0] = d[1] = d[2] = x;
}

void fill_intensities(NET_VELK3W_Intensities *o, double x)
{
    for (int k = 0; k < VELK_SETS; k++)
        o->IB[k] = o->IG[k] = o->IR[k] = o->ID[k] = x;
    for (int s = 0; s < VELK_SPOTS; s++)
        o->InB[s] = o->InG[s] = o->InR[s] = x;
}

// Pointers to a snapshot's per-set channel c (0 blue .. 3 dark) and per-spot
// colour c.
double *set_ch(NET_VELK3W_Intensities *o, int c)
{
    double *t[4] = {o->IB, o->IG, o->IR, o->ID};
    return t[c];
}

double *spot_ch(NET_VELK3W_Intensities *o, int c)
{
    double *t[3] = {o->InB, o->InG, o->InR};
    return t[c];
}

// Drops comms in the core first and then tells the client, whose own flag would otherwise still
// say that the link is up.
void fail_comms(VELK *v)
{
    VELK_drop_comms(v);
    if (v->ops.comms_lost)
        v->ops.comms_lost();
}

void set_active_spot(VELK *v, int spot);

// The common reset for a move to another spot: normalization starts afresh, and volumes of the old
// spot are forgotten. It sends no command itself, so callers pair it with VELK_send_set_spot.
void spot_advanced(VELK *v)
{
    renew_check(v);
    // A value of -1 lets normalization start with the next report; otherwise reports before this
    // time are left out of the norm rings.
    v->norm_start = v->cfg.norm_delay > 0 ? now(v) + v->cfg.norm_delay : -1;
    clear_rings(v);
    v->state = ST_WAIT_SPOT_STABLITY;
    v->save_status = TRUE;
    VELK_broadcast_filter_status(v);
    v->last_spot = -1;
    // With the volume missing, the next report's volume difference is missing too, so no
    // absorption is calculated across the change of spot.
    v->volume = MVC;
    v->ho_start_volume = v->ho_end_volume = MVC;
    v->pending_status = FALSE;
}

void set_active_spot(VELK *v, int spot)
{
    // The reset must come before the command: it sets last_spot to -1, and the successful command
    // then sets it to the new spot.
    spot_advanced(v);
    if (!VELK_send_set_spot(v, spot))
        fail_comms(v);
}

// Stable means that the rings of each spot and colour hold at least stab_min entries and that the
// largest relative deviation is not above stab_rsd. A missing deviation is passed over, and a
// limit of 0 switches the deviation test off.
bool check_filter_stablity(VELK *v)
{
    double worst = -1;
    for (auto &spot : v->stab_in)
        for (AVG_fixed &r : spot) {
            if ((int)AVG_fixed_n_full(&r) < v->cfg.stab_min)
                return false;
            double rsd = AVG_fixed_rsd(&r);
            if (valid(rsd) && rsd > worst)
                worst = rsd;
        }
    return !(v->cfg.stab_rsd > 0 && worst > v->cfg.stab_rsd);
}

// One channel is enough to signal an opened filter holder: a dark reading above its limit in
// magnitude, or a colour reading below its limit. With the default limits of 1000, a dark value of
// -1200 or a blue value of 300 triggers. Missing values do not, and a limit of 0 disables its
// test.
bool check_autochange_start(VELK *v)
{
    if (v->cfg.autodetect != AD_START && v->cfg.autodetect != AD_BOTH)
        return false;
    for (int k = 0; k < VELK_SETS; k++) {
        double d = v->I[k][3];
        if (v->cfg.start_dark_limit > 0 && valid(d) && fabs(d) > v->cfg.start_dark_limit)
            return true;
        for (int c = 0; c < 3; c++)
            if (v->cfg.start_sample_limit > 0 && valid(v->I[k][c]) && fabs(v->I[k][c]) < v->cfg.start_sample_limit)
                return true;
    }
    return false;
}

// Only the entry count is a firm condition here. When the average or the white value is missing
// there is nothing to compare, and the ring passes.
bool ring_in_white_band(VELK *v, AVG_fixed *r, double white)
{
    if ((int)AVG_fixed_n_full(r) < v->cfg.stab_min)
        return false;
    double m = AVG_fixed_avg(r);
    return !(valid(m) && valid(white)) || VELK_in_relative_band(m, white, v->cfg.end_band);
}

// Detects that a new filter is in place: the rings must be stable and, unless end_band is 0, lie
// near the last white filter in the raw intensities as well as in the normalized ones.
bool check_autochange_end(VELK *v)
{
    if (v->cfg.autodetect != AD_END && v->cfg.autodetect != AD_BOTH)
        return false;
    if (!check_filter_stablity(v))
        return false;
    if (v->cfg.end_band == 0)
        return true;
    // With both detections on, ending now while the start condition still holds would only start
    // another change at once.
    if (v->cfg.autodetect == AD_BOTH && check_autochange_start(v))
        return false;
    for (int k = 0; k < VELK_SETS; k++)
        for (int c = 0; c < 3; c++)
            if (!ring_in_white_band(v, &v->stab[k][c], set_ch(&v->last_white, c)[k]))
                return false;
    for (int s = 0; s < VELK_SPOTS; s++)
        for (int c = 0; c < 3; c++)
            if (!ring_in_white_band(v, &v->stab_in[s][c], spot_ch(&v->last_white, c)[s]))
                return false;
    return true;
}

// Takes the ring averages as the baseline of the new filter and moves on to spot 1, or to a pause
// that will lead there. After a white filter change they also become the white reference;
// otherwise they are compared with it.
void filter_have_stablity(VELK *v)
{
    for (int k = 0; k < VELK_SETS; k++)
        for (int c = 0; c < 4; c++)
            set_ch(&v->last_stab, c)[k] = AVG_fixed_avg(&v->stab[k][c]);
    for (int s = 0; s < VELK_SPOTS; s++)
        for (int c = 0; c < 3; c++)
            spot_ch(&v->last_stab, c)[s] = AVG_fixed_avg(&v->stab_in[s][c]);
    clear_norm(v);
    // Bit 0x0100 marks a filter that does not look white. It is cleared first and set again below
    // if this filter fails the comparison too.
    v->persist_flags &= (WORD)~0x0100;
    v->ops.send(MSG_VELK3W_LASTSTABLITY, 7, &v->last_stab, sizeof v->last_stab, nullptr);
    if (v->state == ST_IN_WHITE_CHANGE || v->state == ST_WHITE_END_WAIT_STABLITY) {
        v->last_white = v->last_stab;
        v->ops.log("w", now(v));
        v->ops.send(MSG_VELK3W_WHITEFILTER, 7, &v->last_white, sizeof v->last_white, nullptr);
    } else if (v->cfg.white_band > 0) {
        bool white = true;
        for (int s = 0; s < VELK_SPOTS; s++)
            for (int c = 0; c < 3; c++) {
                double m = spot_ch(&v->last_stab, c)[s], w = spot_ch(&v->last_white, c)[s];
                if (valid(m) && valid(w) && !VELK_in_relative_band(m, w, v->cfg.white_band))
                    white = false;
            }
        if (!white) {
            monitor(v, 1, "New filter does not appear to be white");
            v->persist_flags |= 0x0100;
        }
    }
    v->save_status = TRUE;
    // A lock, or a pause asked for during the change, keeps the new filter in bypass. Its release
    // then sends the instrument to spot 1 with a volume offset of 0.
    if (!v->locks.empty() || v->pause_spot != 0) {
        v->state = ST_PAUSE_SPOT_WAIT_STABLITY;
        v->pause_spot = 1;
        v->pause_Qt = 0;
        VELK_broadcast_filter_status(v);
    } else {
        v->pause_Qt = 0;
        spot_advanced(v);
        if (!VELK_send_set_spot(v, 1))
            fail_comms(v);
        renew_check(v);
    }
}

void filter_status_advance(VELK *v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Used by resume() when the saved spot can't be continued. With target_spot 3 it goes to spot 4;
// with 8 there is no further spot, so it sends the instrument to spot 0 and asks for a filter
// change. fmt gives the reason that ends the message.
void filter_status_advance(VELK *v, const char *fmt, ...)
{
    renew_check(v);
    // Copied because set_active_spot() changes v->target_spot through VELK_send_set_spot, while
    // the new number is still needed below.
    int target = v->target_spot;
    char text[512];
    if (target > 7) {
        VELK_send_set_spot(v, 0);
        v->state = ST_REQUIRE_CHANGE;
        snprintf(text, sizeof text, "Filter change required because ");
    } else {
        snprintf(text, sizeof text, "Advancing to spot %d because ", target + 1);
        v->pause_Qt = 0;
        // Under a lock no spot command may go out, so the new spot is only noted and is used when
        // the pause is released.
        if (!v->locks.empty()) {
            v->pause_spot = (WORD)(target + 1);
            v->state = ST_PAUSE_SPOT_WAIT_STABLITY;
        } else {
            set_active_spot(v, target + 1);
        }
        v->target_spot = target + 1;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string reason = format(fmt, ap);
    va_end(ap);
    monitor(v, 1, "%s%s", text, reason.c_str());
}

// GO_ON lets VELK_process_report continue with the line. For resume(), the other two end it with
// TRUE or FALSE.
enum Outcome { GO_ON, END_TRUE, END_FALSE };

// The parsed values of one line. The steps may change them: resume() can add the saved offset to
// the volume, and the change detection sets or clears flag bits.
struct Report {
    WORD flags;
    DWORD time;
    int filter, spot;
    double volume;
};

// Decides with the first report after a saved status arrived whether sampling can continue where
// it stopped. A change already in progress wins over the saved state. Saved change states are
// re-entered; for the others the serial number, age, instrument time, spot and filter number are
// compared in turn, and the first mismatch gives up the saved spot.
Outcome resume(VELK *v, Report &r)
{
    const NET_VELK3W_FilterStatus &s = v->saved;
    v->pending_status = FALSE;
    v->have_status = TRUE;
    v->save_status = TRUE;
    v->need_status = FALSE;
    if (change_state(v->state)) {
        v->have_status = FALSE;
        return GO_ON;
    }
    v->target_spot = s.active_spot;
    switch (s.status) {
    case ST_REQUIRE_CHANGE:
    case ST_REQUIRE_WHITE:
        v->state = s.status;
        if (r.spot != 0)
            return VELK_send_set_spot(v, 0) ? END_TRUE : END_FALSE;
        return GO_ON;
    case ST_IN_FILTER_CHANGE:
    case ST_IN_WHITE_CHANGE:
        // Bit 0x0001 is the instrument's sign that it is in a filter change. If it is not, the
        // change is started there first, so that both sides agree.
        if (!(r.flags & 0x0001)) {
            v->ops.change_command(TRUE);
            r.flags |= 0x0001;
        }
        VELK_filter_change_start(v, s.status == ST_IN_WHITE_CHANGE, "resume");
        return END_TRUE;
    case ST_FILTER_END_WAIT_STABLITY:
    case ST_WHITE_END_WAIT_STABLITY:
        if (r.flags & 0x0001) {
            v->ops.change_command(FALSE);
            r.flags &= (WORD)~0x0001;
        }
        // VELK_filter_change_end chooses the waiting state from the current one, so the matching
        // change state is set first. The stability data is then collected anew.
        v->state = s.status == ST_FILTER_END_WAIT_STABLITY ? ST_IN_FILTER_CHANGE : ST_IN_WHITE_CHANGE;
        VELK_filter_change_end(v, TRUE, "resume");
        return END_TRUE;
    default:
        break;
    }
    // The status holds 15 characters of the serial number: compare those.
    char saved_sn[16], sn[16];
    UTIL_strncpynt(saved_sn, s.serial_number, sizeof saved_sn);
    UTIL_strncpynt(sn, v->serial, sizeof sn);
    if (strcmp(saved_sn, sn) != 0) {
        v->state = ST_REQUIRE_WHITE;
        v->have_status = FALSE;
        VELK_send_set_spot(v, 0);
        monitor(v, 0, "White filter check required because VELK serial number changed from %s to %s", saved_sn,
                v->serial);
        renew_check(v);
        return END_TRUE;
    }
    // A saved time of -1 skips this test. With the default timeout of 1800 seconds, a status saved
    // 1801 seconds ago is too old, and the next spot is used.
    if (s.real_time != -1 && s.real_time < now(v) - v->cfg.resume_timeout) {
        filter_status_advance(v, "the system was down for too long");
        return END_TRUE;
    }
    if (!s.paused) {
        // Time and spot are compared only when the instrument is on a spot. If it stands on spot
        // 0, the saved spot is restored further down.
        if (r.spot != 0 && r.time < s.velk_time) {
            filter_status_advance(v, "the VELK time decreased");
            return END_TRUE;
        }
        if (r.spot != 0 && r.spot != s.active_spot) {
            filter_status_advance(v, "the VELK spot changed unexpected to %d", r.spot);
            return END_TRUE;
        }
        if (r.filter != s.velk_filter_number) {
            filter_status_advance(v, "the VELK filter ID changed from %d to %d", s.velk_filter_number, r.filter);
            return END_TRUE;
        }
        v->state = s.status;
        v->save_status = TRUE;
        // Without the saved normalization no transmittance could be calculated on this spot, since
        // it can't be measured again on a loaded filter.
        for (int c = 0; c < 3; c++)
            v->filter_In[c] = s.In[c];
        v->last_spot = s.active_spot;
        v->last_filter_id = s.velk_filter_number;
        // With no earlier transmittance to start from, absorption() gives a missing value until
        // last_tr is filled again.
        set3(v->last_tr, MVC);
        if (r.spot == s.active_spot) {
            v->pause_Qt = s.pause_Qt;
            // The offset counts for this report's volume as for every later one.
            if (valid(r.volume) && valid(v->pause_Qt))
                r.volume += v->pause_Qt;
            v->last_volume = r.volume;
            return GO_ON;
        }
        // The total reached before the break becomes the offset added to later reports: with a
        // saved 1.2 and 0.1 reported after the return to the spot, the volume is 1.3.
        v->pause_Qt = v->last_volume = s.Qt;
        if (!VELK_send_set_spot(v, s.active_spot))
            return END_FALSE;
        monitor(v, 0, "Restored active spot to %d", (int)s.active_spot);
        renew_check(v);
        return END_TRUE;
    }
    if (r.spot != 0) {
        filter_status_advance(v, "the VELK did not stay on spot zero");
        return END_TRUE;
    }
    v->pause_spot = s.active_spot;
    for (int c = 0; c < 3; c++)
        v->filter_In[c] = s.In[c];
    // These are the codes written by VELK_broadcast_filter_status: 1 for a pause during sampling,
    // 2 for a pause during normalization, which starts again from volume 0.
    if (s.paused == 1) {
        v->state = ST_PAUSE_RUN;
        v->pause_Qt = s.pause_Qt;
    } else {
        v->state = ST_PAUSE_SPOT_WAIT_STABLITY;
        v->pause_Qt = 0;
    }
    // The lock that caused the saved pause may be gone by now. If none is held, the pause is
    // released at once and the instrument goes back to pause_spot.
    if (v->locks.empty())
        VELK_set_flow_disable(v, FALSE);
    return GO_ON;
}

// Sends the change command before the state changes, and sets the change bit in this report so
// that the published flags agree with the new state.
void autodetected_start(VELK *v, Report &r)
{
    if (!check_autochange_start(v))
        return;
    v->ops.change_command(TRUE);
    VELK_filter_change_start(v, FALSE, "autodetect");
    r.flags |= 0x0001;
}

WORD warning_bits(const double *tr)
{
    static const WORD lo[3] = {0x0004, 0x0010, 0x0040}, hi[3] = {0x000C, 0x0030, 0x00C0};
    WORD f = 0;
    for (int c = 0; c < 3; c++) {
        if (!valid(tr[c]))
            continue;
        if (tr[c] < 0.5)
            f |= hi[c];
        else if (tr[c] < 0.7)
            f |= lo[c];
    }
    return f;
}

// One step of the state machine for each report. It runs after the volume, spot and rings have
// been updated, so the tests see the current report.
Outcome state_work(VELK *v, Report &r)
{
    switch (v->state) {
    case ST_RUN: {
        int pending = 0;
        if (r.spot >= 1 && r.spot <= 8) {
            for (int c = 0; c < 3; c++) {
                // Transmittance is the sample to reference ratio divided by the same ratio at the
                // start of the spot: 840 / 1000 with a normalization of 1.2 gives 0.7. If an input
                // is missing, the previous value stays.
                if (valid(v->filter_In[c]) && v->filter_In[c] > 0 && valid(v->Isam[c]) && valid(v->Iref[c]) &&
                    v->Iref[c] > 0)
                    v->tr[c] = (v->Isam[c] / v->Iref[c]) / v->filter_In[c];
                // One colour below its threshold is enough to leave the spot; a threshold of 0
                // switches that colour off. On spot 8 this gives 9, which the range test below
                // does not accept, so sampling stays there.
                if (check_passed(v) && v->cfg.spot_tr[c] > 0 && valid(v->tr[c]) && v->cfg.spot_tr[c] > v->tr[c])
                    pending = r.spot + 1;
            }
            // A missing last_volume marks the start of an interval. This report's volume and
            // transmittances become the start point that VELK_write_avg measures from.
            if (!valid(v->last_volume)) {
                v->last_volume = v->volume;
                for (int c = 0; c < 3; c++)
                    v->last_tr[c] = v->tr[c];
            }
        } else if (check_passed(v) &&
                   (v->have_status || !v->need_status || (v->status_wait != -1 && now(v) >= v->status_wait))) {
            // Reached only once the saved status is settled or the wait for it has run out; before
            // that, resume() might still bring the right spot back.
            v->state = ST_REQUIRE_CHANGE;
            v->have_status = FALSE;
            VELK_send_set_spot(v, 0);
            monitor(v, 0, "Filter change required because the VELK is not on a valid sampling spot");
            renew_check(v);
            return END_TRUE;
        }
        if (pending >= 1 && pending <= 8) {
            v->pause_Qt = 0;
            set_active_spot(v, pending);
        } else if (check_autochange_start(v)) {
            autodetected_start(v, r);
        } else {
            r.flags |= warning_bits(v->tr);
            // Remembers that part of the interval fell into the flush time after a pause.
            // VELK_write_avg turns the mark into a flag bit and clears it.
            if (v->flush_end != -1 && now(v) < v->flush_end)
                v->flush_mark = TRUE;
        }
        break;
    }
    // Each colour needs norm_min entries, and the largest valid deviation must be below norm_rsd.
    // A limit of 0 leaves only the count to decide.
    case ST_WAIT_SPOT_STABLITY: {
        bool done = true;
        double worst = -1;
        for (AVG_fixed &n : v->norm) {
            if ((int)AVG_fixed_n_full(&n) < v->cfg.norm_min)
                done = false;
            double rsd = AVG_fixed_rsd(&n);
            if (valid(rsd) && rsd > worst)
                worst = rsd;
        }
        if (done && v->cfg.norm_rsd > 0 && !(worst < v->cfg.norm_rsd))
            done = false;
        if (done) {
            // The averages become the value that counts as transmittance 1 on this spot. They must
            // be taken before the rings are cleared.
            for (int c = 0; c < 3; c++)
                v->filter_In[c] = AVG_fixed_avg(&v->norm[c]);
            clear_norm(v);
            v->state = ST_RUN;
            v->save_status = TRUE;
            // Sampling starts with the next report: its volume becomes the start point, and no
            // absorption is calculated from volume drawn during normalization.
            v->last_volume = v->volume = MVC;
            set3(v->last_tr, MVC);
            renew_check(v);
            v->ops.log("n", now(v));
        } else {
            autodetected_start(v, r);
        }
        break;
    }
    case ST_IN_FILTER_CHANGE:
        if (check_autochange_end(v)) {
            v->ops.change_command(FALSE);
            // The rings are not cleared here, because check_autochange_end() has just found them
            // stable; their averages can serve as the baseline at once.
            VELK_filter_change_end(v, FALSE, "autodetect");
            r.flags &= (WORD)~0x0001;
        }
        break;
    case ST_IN_WHITE_CHANGE:
        // A white filter change is not ended by detection but by this timeout, unless the
        // instrument or an operator ends it earlier. With 3600 seconds, a change begun at 1000
        // ends with the first report at or after 4600.
        if (v->change_start != -1 && v->cfg.end_timeout > 0 && now(v) >= v->change_start + v->cfg.end_timeout) {
            v->ops.change_command(FALSE);
            VELK_filter_change_end(v, FALSE, "timeout");
            r.flags &= (WORD)~0x0001;
        }
        break;
    case ST_FILTER_END_WAIT_STABLITY:
    case ST_WHITE_END_WAIT_STABLITY:
        if (check_filter_stablity(v))
            filter_have_stablity(v);
        break;
    case ST_PAUSE_RUN:
    case ST_PAUSE_SPOT_WAIT_STABLITY:
        // While paused, the instrument must stay on spot 0 so that no air is drawn through the
        // sample spot; if it has moved, it is sent back.
        if (r.spot != 0) {
            monitor(v, 1, "Instrument moved out of flow bypass mode, restoring");
            if (!VELK_send_set_spot(v, 0))
                fail_comms(v);
        } else {
            autodetected_start(v, r);
        }
        break;
    case ST_REQUIRE_CHANGE:
        if (check_autochange_start(v))
            autodetected_start(v, r);
        else
            v->last_filter_id = v->last_spot = 0;
        break;
    case ST_REQUIRE_WHITE:
        v->last_filter_id = v->last_spot = 0;
        break;
    }
    return GO_ON;
}

// Spots count from 1 and the array from 0. Spot 0 and other numbers have no area, which makes
// absorption() return a missing value.
double area(VELK *v, int spot)
{
    return spot >= 1 && spot <= 8 ? v->cfg.area[spot - 1] : MVC;
}

// Beer-Lambert law: the logarithm of the transmittance ratio, divided by the length of the air
// column dV / a. A drop from 0.90 to 0.89 with an area of 1.99e-5 and a volume of 0.001 gives
// 0.01117 * 0.0199 = 2.22e-4. A volume that did not grow gives a missing value, which also
// prevents a division by zero.
double absorption(double tr0, double tr1, double a, double dV)
{
    if (!(valid(tr0) && valid(tr1) && tr0 > 0 && tr1 > 0 && valid(a) && valid(dV) && dV > 0))
        return MVC;
    return log(tr0 / tr1) * (a / dV);
}

// Empty fields are kept, so positions stay fixed: "a,,b" gives three fields, and an empty line
// gives one.
std::vector<std::string> split_fields(const char *line)
{
    std::vector<std::string> out;
    const char *p = line;
    for (;;) {
        const char *c = strchr(p, ',');
        if (!c) {
            out.emplace_back(p);
            return out;
        }
        out.emplace_back(p, c - p);
        p = c + 1;
    }
}

unsigned long hex(const std::string &s)
{
    return strtoul(s.c_str(), nullptr, 16);
}

} // namespace

// The eight hex digits are the bit pattern of a 32-bit IEEE float, highest digit first: "3F800000"
// is 1.0. A text that ends early and a pattern for infinity or NaN both give the missing value.
double VELK_unpack_int(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    uint32_t bits = 0;
    for (int i = 0; i < 8; i++) {
        char ch = s[i];
        if (!ch)
            return MVC;
        int nib = 0;
        if (ch >= '0' && ch <= '9')
            nib = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            nib = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            nib = ch - 'A' + 10;
        bits = (bits << 4) | (uint32_t)nib;
    }
    float f;
    // The bits are copied with memcpy because reading the integer through a float pointer would
    // break the aliasing rules.
    memcpy(&f, &bits, sizeof f);
    return std::isfinite(f) ? (double)f : MVC;
}

BOOL VELK_in_relative_band(double value, double around, double band)
{
    if ((value > 0 && around < 0) || (value < 0 && around > 0))
        return FALSE;
    value = fabs(value);
    around = fabs(around);
    return value >= around / (1 + band) && value <= around * (1 + band);
}

double VELK_pick_root(double min, double max, int n, const double *roots)
{
    const bool vmin = valid(min), vmax = valid(max);
    double mid = vmin && vmax ? (min + max) / 2 : vmin ? min : vmax ? max : MVC;
    auto within = [&](double x) { return (!vmin || x >= min) && (!vmax || x <= max); };
    auto nearer = [&](double a, double b) { return valid(mid) && fabs(a - mid) < fabs(b - mid); };
    double p = MVC;
    for (int i = 0; i < n; i++) {
        double r = roots[i];
        if (!valid(r))
            continue;
        if (!valid(p)) {
            p = r;
            continue;
        }
        if ((vmin && p < min) || (vmax && p > max)) {
            if (within(r) || nearer(r, p))
                p = r;
        } else if (within(r) && nearer(r, p)) {
            p = r;
        }
    }
    return p;
}

// Solves c0 + c1 x + c2 x^2 + c3 x^3 = Q for x, which turns a calibrated flow back into the sensor
// voltage. The highest coefficient that is valid and not 0 selects the cubic, quadratic or linear
// solution. The limits matter only when there are several real roots.
double VELK_backout_cal(double Q, const double c[4], double min, double max)
{
    if (!valid(Q))
        return MVC;
    if (valid(c[3]) && c[3] != 0) {
        using C = std::complex<double>;
        const double a = c[3], b = valid(c[2]) ? c[2] : 0, cc = valid(c[1]) ? c[1] : 0,
                     d = (valid(c[0]) ? c[0] : 0) - Q;
        const C D0 = b * b - 3 * a * cc;
        const C D1 = 2 * b * b * b - 9 * a * b * cc + 27 * a * a * d;
        // The general cubic formula, in complex numbers because the square root can be imaginary
        // even when the three roots are real.
        const C K = std::pow(0.5 * (D1 + std::sqrt(D1 * D1 - 4.0 * D0 * D0 * D0)), 1.0 / 3.0);
        // K is a divisor in the roots below, so a K of 0 gives a missing value.
        if (std::abs(K) == 0)
            return MVC;
        const C i3(0, sqrt(3.0));
        const C x[3] = {-(b + K + D0 / K) / (3 * a),
                        -b / (3 * a) + (1.0 + i3) * K / (6 * a) + (1.0 - i3) * D0 / (6 * a * K),
                        -b / (3 * a) + (1.0 - i3) * K / (6 * a) + (1.0 + i3) * D0 / (6 * a * K)};
        double real[3];
        int n = 0;
        // Rounding leaves a tiny imaginary part on roots that are really real, hence the tolerance
        // in place of a test for exactly 0.
        for (const C &r : x)
            if (fabs(r.imag()) <= 1e-10)
                real[n++] = r.real();
        if (n == 0)
            return MVC;
        if (n == 1)
            return real[0];
        return VELK_pick_root(min, max, n, real);
    }
    const double c0 = valid(c[0]) ? c[0] : 0, c1 = c[1];
    if (valid(c[2]) && c[2] != 0) {
        // With c2 = 0.5, the other coefficients 0 and Q = 4.5, the discriminant is 9 and the roots
        // are 3 and -3; limits of 0.9 and 4.1 select 3.
        const double disc = (valid(c1) ? c1 * c1 : 0) - 4 * c[2] * (c0 - Q);
        if (disc < 0)
            return MVC;
        const double b = valid(c1) ? c1 : 0;
        double r[2] = {(sqrt(disc) - b) / (2 * c[2]), (-sqrt(disc) - b) / (2 * c[2])};
        return VELK_pick_root(min, max, 2, r);
    }
    if (!valid(c1) || c1 == 0)
        return MVC;
    return (Q - c0) / c1;
}

namespace {

// The result points into reply and lives no longer than it. A reply without "=" or with nothing
// after it gives nullptr.
const char *after_equals(const char *reply)
{
    const char *e = strchr(reply, '=');
    return e && e[1] ? e + 1 : nullptr;
}

} // namespace

BOOL VELK_reply_value(const char *reply, char *out, size_t size)
{
    const char *v = after_equals(reply);
    if (!v)
        return FALSE;
    // The strip function edits its text in place, so it works on a copy and the caller's reply
    // stays as it was.
    std::string tmp(v);
    UTIL_strip_lead_trail_space(tmp.data());
    UTIL_strncpynt(out, tmp.c_str(), size);
    return TRUE;
}

// Coefficients that the reply leaves out stay 0, so a shorter list describes a lower-order
// polynomial. On FALSE the four values have already been set to 0.
BOOL VELK_flow_cal(const char *reply, double qcal[4])
{
    for (int i = 0; i < 4; i++)
        qcal[i] = 0;
    const char *val = after_equals(reply);
    if (!val)
        return FALSE;
    char f[64];
    for (int i = 0; i < 4 && UTIL_stringfield(val, ",;:", i, f, sizeof f); i++)
        qcal[i] = UTIL_atofv(f);
    return TRUE;
}

// A list is read as offset and slope, and the second field is used: "0,1.05" gives 1.05. A single
// "0.98" gives 0.98. Missing, unreadable or negative values give 1, which leaves the flow
// unchanged.
double VELK_cal_factor(const char *text)
{
    if (!text)
        return 1;
    char f[64];
    double v = MVC;
    if (UTIL_stringfield(text, ",;:", 1, f, sizeof f))
        v = UTIL_atofv(f);
    else if (UTIL_stringfield(text, ",;:", 0, f, sizeof f))
        v = UTIL_atofv(f);
    return !valid(v) || v < 0 ? 1 : v;
}

namespace {

double conf_num(CONF_node *n, const char *path, double dflt)
{
    const char *s = CONF_lookup(n, path);
    if (!s || !*s)
        return dflt;
    double v = UTIL_atofv(s);
    return valid(v) ? v : dflt;
}

double conf_time(CONF_node *n, const char *path, double dflt)
{
    const char *s = CONF_lookup(n, path);
    return s && *s ? UTIL_parse_delimited_inc(s, ":", 60) : dflt;
}

// Text that begins with t or T, or a number other than 0, is true. A word such as "yes" reads as
// the number 0 and is therefore false.
bool conf_bool(CONF_node *n, const char *path, bool dflt)
{
    const char *s = CONF_lookup(n, path);
    if (!s || !*s)
        return dflt;
    return s[0] == 't' || s[0] == 'T' || atof(s) != 0;
}

// The rings are used for relative deviations, which need at least two entries.
int ring_size(CONF_node *n, const char *path, int dflt)
{
    int v = (int)conf_num(n, path, dflt);
    return v < 2 ? 2 : v;
}

// The minimum may not exceed the ring's size, as that count could never be reached and the state
// machine would wait forever. A ring of 20 with the default minimum of 90 gives 20.
int min_fill(CONF_node *n, const char *path, int dflt, int size)
{
    int v = (int)conf_num(n, path, dflt);
    if (v > size)
        v = size;
    return v < 2 ? 2 : v;
}

double nonneg(double x)
{
    return x < 0 ? 0 : x;
}

} // namespace

void VELK_read_config(VELK_config *c, CONF_node *local)
{
    c->cal_q = VELK_cal_factor(CONF_lookup(local, "Cal;Q"));
    if (const char *hw = CONF_lookup(local, "Cal;QHardware")) {
        c->have_qhw = true;
        char f[64];
        for (int i = 0; i < 4; i++)
            c->qhw[i] = UTIL_stringfield(hw, ",;:", i, f, sizeof f) ? UTIL_atofv(f) : 0;
    }
    static const char *wl[3] = {"Config;Wavelength;B", "Config;Wavelength;G", "Config;Wavelength;R"};
    for (int i = 0; i < 3; i++)
        if (const char *s = CONF_lookup(local, wl[i]))
            c->wavelength[i] = std::string(s).substr(0, 127);
    c->fv_size = (int)conf_num(local, "Smoothing;FlowVoltage", 10);
    if (c->fv_size < 1)
        c->fv_size = 1;
    c->stab_max = ring_size(local, "Smoothing;Stability;Max", 90);
    c->stab_min = min_fill(local, "Smoothing;Stability;Min", 90, c->stab_max);
    c->stab_rsd = conf_num(local, "Smoothing;Stability;RSD", 0.001);
    c->norm_max = ring_size(local, "Smoothing;Normalize;Max", 60);
    c->norm_min = min_fill(local, "Smoothing;Normalize;Min", 30, c->norm_max);
    c->norm_rsd = conf_num(local, "Smoothing;Normalize;RSD", 0.001);
    c->norm_delay = conf_time(local, "Smoothing;Normalize;Delay", 8);
    c->detect_delay = nonneg(conf_time(local, "FilterDetectDelay", 2));
    c->white_band = nonneg(conf_num(local, "FilterWhiteBand", 0.9));
    const char *ad = CONF_lookup(local, "Autodetect");
    c->autodetect = AD_NONE;
    if (ad && !UTIL_strcasecmp(ad, "START"))
        c->autodetect = AD_START;
    else if (ad && (!UTIL_strcasecmp(ad, "END") || !UTIL_strcasecmp(ad, "STOP")))
        c->autodetect = AD_END;
    else if (ad && !UTIL_strcasecmp(ad, "BOTH"))
        c->autodetect = AD_BOTH;
    c->start_sample_limit = nonneg(conf_num(local, "Autodetect;Start;SampleLimit", 1000));
    c->start_dark_limit = nonneg(conf_num(local, "Autodetect;Start;DarkLimit", 1000));
    c->end_band = nonneg(conf_num(local, "Autodetect;End;Band", 0.9));
    c->end_timeout = conf_time(local, "Autodetect;End;Timeout", 3600);
    c->flush_time = conf_time(local, "Flow;RestartFlushTime", 30);
    c->disable_with_bypass = conf_bool(local, "Flow;DisableWithBypass", true);
    c->resume_timeout = conf_time(local, "ResumeTimeout", 1800);
    // SpotAdvanceTR is the common threshold, 0.7 if absent, and the entry of a colour overrides
    // it. An unreadable value becomes 0, which turns the advance off for that colour.
    const char *base = CONF_lookup(local, "SpotAdvanceTR");
    double all = base ? UTIL_atofv(base) : 0.7;
    if (!valid(all))
        all = 0;
    static const char *tr[3] = {"SpotAdvanceTR;B", "SpotAdvanceTR;G", "SpotAdvanceTR;R"};
    for (int i = 0; i < 3; i++) {
        const char *s = CONF_lookup(local, tr[i]);
        double v = s ? UTIL_atofv(s) : all;
        c->spot_tr[i] = valid(v) ? v : 0;
    }
    c->log_rt = conf_bool(local, "LogRTIntensities", false);
    for (int i = 0; i < VELK_SPOTS; i++) {
        char path[32];
        snprintf(path, sizeof path, "Area_m2;%d", i + 1);
        c->area[i] = conf_num(local, path, 1.99e-5);
    }
}

// Sets the state to a required white filter with measured values missing, and allocates the rings
// and averages that VELK_cleanup releases. ops is stored early because the time is read further
// down.
void VELK_init(VELK *v, const VELK_config &cfg, const VELK_ops &ops, const char *prefix)
{
    v->cfg = cfg;
    v->ops = ops;
    v->prefix = prefix;
    v->have_comms = FALSE;
    v->state = ST_REQUIRE_WHITE;
    v->last_spot = v->last_filter_id = -1;
    v->target_spot = 0;
    v->velk_time = 0;
    v->volume = 0;
    v->last_volume = v->pause_Qt = MVC;
    v->pause_spot = 0;
    set3(v->last_tr, MVC);
    set3(v->tr, MVC);
    set3(v->tr_prev, MVC);
    set3(v->filter_In, MVC);
    v->check_time = v->flush_end = v->change_start = v->norm_start = -1;
    v->flush_mark = FALSE;
    v->persist_flags = v->avg_flags = v->logged_flags = 0;
    v->locks.clear();
    v->avg_paused = FALSE;
    v->ho_spot = 0;
    v->ho_start_volume = v->ho_end_volume = MVC;
    set3(v->ho_start_tr, MVC);
    set3(v->ho_end_tr, MVC);
    for (int i = 0; i < 4; i++)
        v->qcal[i] = 0;
    v->serial[0] = v->firmware[0] = '\0';
    for (auto &set : v->stab)
        for (AVG_fixed &r : set)
            AVG_fixed_init(&r, (unsigned)cfg.stab_max);
    for (auto &spot : v->stab_in)
        for (AVG_fixed &r : spot)
            AVG_fixed_init(&r, (unsigned)cfg.stab_max);
    for (AVG_fixed &r : v->norm)
        AVG_fixed_init(&r, (unsigned)cfg.norm_max);
    AVG_fixed_init(&v->fv, (unsigned)cfg.fv_size);
    for (AVG_shifting *a : {&v->avg_Q, &v->avg_T, &v->avg_Tc, &v->avg_bap[0], &v->avg_bap[1], &v->avg_bap[2]})
        AVG_shift_init(a);
    ABS_rate_init(&v->rate, 3600);
    for (auto &set : v->I)
        for (double &x : set)
            x = MVC;
    for (auto &spot : v->In)
        for (double &x : spot)
            x = MVC;
    for (int c = 0; c < 4; c++)
        v->Isam[c] = v->Iref[c] = MVC;
    fill_intensities(&v->last_stab, MVC);
    fill_intensities(&v->last_white, MVC);
    // Zero bytes would read as real measurements, so after the memset the measured values are set
    // to missing one group at a time.
    memset(&v->inst, 0, sizeof v->inst);
    {
        NET_VELK3W_Instant &in = v->inst;
        in.start_time = -1;
        double *all[] = {in.bap, in.tr, in.Isam, in.Iref, in.Inormrsd};
        for (double *d : all)
            set3(d, MVC);
        in.Q = in.T = in.T_case = in.VQ = MVC;
        fill_intensities(&in.in, MVC);
        for (double *d : {in.IrwB, in.IrwG, in.IrwR, in.IrzB, in.IrzG, in.IrzR, in.IngB, in.IngG, in.IngR})
            for (int s = 0; s < VELK_SPOTS; s++)
                d[s] = MVC;
        for (double *d : {in.IgB, in.IgG, in.IgR, in.IgD})
            for (int k = 0; k < VELK_SETS; k++)
                d[k] = MVC;
    }
    memset(&v->avg, 0, sizeof v->avg);
    set3(v->avg_bap_out, MVC);
    set3(v->avg_tr_out, MVC);
    v->avg_L = MVC;
    v->f1_log = 0;
    v->need_status = TRUE;
    v->pending_status = v->have_status = v->save_status = FALSE;
    memset(&v->status, 0, sizeof v->status);
    v->status.status = ST_REQUIRE_WHITE;
    v->status.real_time = now(v);
    set3(v->status.In, MVC);
    memset(&v->saved, 0, sizeof v->saved);
    // A saved filter status has 30 seconds to arrive. After that VELK_loop_step publishes the
    // present one, and a late arrival is ignored.
    v->status_wait = now(v) + 30;
}

void VELK_cleanup(VELK *v)
{
    for (auto &set : v->stab)
        for (AVG_fixed &r : set)
            AVG_fixed_delete(&r);
    for (auto &spot : v->stab_in)
        for (AVG_fixed &r : spot)
            AVG_fixed_delete(&r);
    for (AVG_fixed &r : v->norm)
        AVG_fixed_delete(&r);
    AVG_fixed_delete(&v->fv);
    for (AVG_shifting *a : {&v->avg_Q, &v->avg_T, &v->avg_Tc, &v->avg_bap[0], &v->avg_bap[1], &v->avg_bap[2]})
        AVG_shift_delete(a);
    ABS_rate_delete(&v->rate);
    v->locks.clear();
}

// target_spot and last_spot change only after the instrument has answered, so after a failure they
// still describe the last accepted command. The state is left to the caller.
BOOL VELK_send_set_spot(VELK *v, int spot)
{
    if (spot < 0 || spot > 9)
        return FALSE;
    if (!v->ops.spot_command(spot))
        return FALSE;
    v->target_spot = spot;
    v->last_spot = spot;
    return TRUE;
}

// Publishes the status that resume() reads after a restart; its fields and pause codes must
// therefore keep matching that function.
void VELK_broadcast_filter_status(VELK *v)
{
    NET_VELK3W_FilterStatus &s = v->status;
    s.status = v->state;
    // During a pause the instrument is on spot 0, so the status carries the spot that sampling
    // will return to.
    s.active_spot = (unsigned short)(paused_state(v->state) ? v->pause_spot : v->last_spot);
    s.paused = v->state == ST_PAUSE_RUN ? 1 : v->state == ST_PAUSE_SPOT_WAIT_STABLITY ? 2 : 0;
    s.pause_Qt = v->pause_Qt;
    s.Qt = v->volume;
    s.real_time = now(v);
    s.velk_time = v->velk_time;
    s.velk_filter_number = (unsigned short)v->last_filter_id;
    UTIL_strncpynt(s.serial_number, v->serial, sizeof s.serial_number);
    for (int c = 0; c < 3; c++)
        s.In[c] = v->filter_In[c];
    // Once this status is out, VELK_message no longer accepts a saved one, which would be older.
    v->need_status = FALSE;
    v->ops.send(MSG_VELK3W_FILTERSTATUS, v->save_status ? 15 : 7, &s, sizeof s, v->prefix.c_str());
    v->save_status = FALSE;
}

// Changes only the state on this side; the callers send the instrument command where one is
// needed, as the instrument may have started the change itself. Rings and normalization are
// cleared, since they belong to the old filter.
void VELK_filter_change_start(VELK *v, BOOL white, const char *source)
{
    v->last_spot = v->last_filter_id = -1;
    v->ho_start_volume = v->ho_end_volume = MVC;
    v->state = white ? ST_IN_WHITE_CHANGE : ST_IN_FILTER_CHANGE;
    monitor(v, 0, white ? "White filter change start (%s)" : "Filter change start (%s)", source);
    clear_rings(v);
    set3(v->filter_In, MVC);
    v->persist_flags |= 0x0001;
    VELK_broadcast_filter_status(v);
    renew_check(v);
    v->change_start = now(v);
    v->pending_status = FALSE;
}

// With clear TRUE the rings are emptied and the state waits for new stable data. With clear FALSE
// the data collected during the change is taken as the baseline immediately.
void VELK_filter_change_end(VELK *v, BOOL clear, const char *source)
{
    // Clears the filter-change bit 0x0001 together with the not-white bit 0x0100, which described
    // the previous filter.
    v->persist_flags &= (WORD)~0x0101;
    v->last_spot = v->last_filter_id = -1;
    v->ho_start_volume = v->ho_end_volume = MVC;
    v->save_status = TRUE;
    if (v->state == ST_IN_WHITE_CHANGE) {
        monitor(v, 0, "White filter change end (%s)", source);
        v->state = ST_WHITE_END_WAIT_STABLITY;
    } else {
        monitor(v, 0, "Filter change end (%s)", source);
        v->state = ST_FILTER_END_WAIT_STABLITY;
    }
    VELK_broadcast_filter_status(v);
    if (!clear)
        filter_have_stablity(v);
    else
        clear_rings(v);
    renew_check(v);
    v->change_start = -1;
    v->pending_status = FALSE;
}

// Pauses sampling by moving to spot 0, or releases the pause. Calling it again while paused
// changes nothing, so several locks can ask for the same pause.
void VELK_set_flow_disable(VELK *v, BOOL disable)
{
    if (disable) {
        switch (v->state) {
        case ST_RUN:
            v->state = ST_PAUSE_RUN;
            if (v->last_spot > 0) {
                // Spot and volume are kept for the return. A pause at volume 1.5 followed by a
                // reported 0.2 after the release gives 1.7.
                v->pause_spot = (WORD)v->last_spot;
                v->pause_Qt = v->volume;
            } else {
                v->pause_spot = 1;
                v->pause_Qt = 0;
            }
            if (!VELK_send_set_spot(v, 0))
                fail_comms(v);
            VELK_broadcast_filter_status(v);
            break;
        case ST_WAIT_SPOT_STABLITY:
            // Normalization was not finished, so it starts over after the pause and no volume is
            // carried along.
            v->state = ST_PAUSE_SPOT_WAIT_STABLITY;
            v->pause_spot = (WORD)(v->last_spot > 0 ? v->last_spot : 1);
            v->pause_Qt = 0;
            if (!VELK_send_set_spot(v, 0))
                fail_comms(v);
            VELK_broadcast_filter_status(v);
            break;
        case ST_PAUSE_RUN:
        case ST_PAUSE_SPOT_WAIT_STABLITY:
            break;
        default:
            // During a filter change, or while one is required, no command is sent. The nonzero
            // pause_spot makes filter_have_stablity() go into a pause when the change is over.
            v->pause_spot = 1;
            v->pause_Qt = 0;
            VELK_broadcast_filter_status(v);
            break;
        }
        return;
    }
    switch (v->state) {
    case ST_PAUSE_RUN: {
        v->state = ST_RUN;
        int spot = v->pause_spot;
        if (!VELK_send_set_spot(v, spot))
            fail_comms(v);
        v->pause_spot = 0;
        v->save_status = TRUE;
        VELK_broadcast_filter_status(v);
        renew_check(v);
        // For this time after the flow returns, ST_RUN marks the data as taken while the line was
        // being flushed.
        if (v->cfg.flush_time > 0)
            v->flush_end = now(v) + v->cfg.flush_time;
        break;
    }
    case ST_PAUSE_SPOT_WAIT_STABLITY: {
        int spot = v->pause_spot;
        v->pause_spot = 0;
        // The release goes through the full spot reset, so normalization runs again on the spot
        // that was waiting.
        spot_advanced(v);
        if (!VELK_send_set_spot(v, spot))
            fail_comms(v);
        v->pending_status = FALSE;
        renew_check(v);
        break;
    }
    default:
        v->pause_spot = 0;
        VELK_broadcast_filter_status(v);
        break;
    }
}

// A lock is known by its number and name together. Adding one that exists replaces it, so a
// repeated request still needs only one removal. The cut to 31 characters must be the same in
// VELK_remove_lock, or long names would not match.
void VELK_add_lock(VELK *v, int id, const char *name)
{
    VELK_lock l{id, name ? std::string(name).substr(0, 31) : std::string()};
    std::erase_if(v->locks, [&](const VELK_lock &o) { return o.id == l.id && o.name == l.name; });
    v->locks.push_back(l);
    VELK_set_flow_disable(v, TRUE);
}

void VELK_remove_lock(VELK *v, int id, const char *name)
{
    std::string n = name ? std::string(name).substr(0, 31) : std::string();
    std::erase_if(v->locks, [&](const VELK_lock &o) { return o.id == id && o.name == n; });
    // Flow returns when the last lock is gone. An unknown lock removed while none is held also
    // releases a pause.
    if (v->locks.empty())
        VELK_set_flow_disable(v, FALSE);
}

// FALSE means an unusable line or a failed spot command. TRUE is also returned for record types
// that are skipped and for reports that end early after a correction.
BOOL VELK_process_report(VELK *v, const char *line)
{
    if (line[0] != '0')
        return FALSE;
    if (line[1] != '3')
        return TRUE;
    std::vector<std::string> f = split_fields(line);
    // Nine leading fields and ten sets of four intensities make 49.
    if (f.size() < 49)
        return FALSE;
    const size_t len = strlen(line);
    if (len != VELK_REPORT_LENGTH) {
        monitor(v, 1, "Supposedly valid record does not match expected length (got %d, expected 459); discarding",
                (int)len);
        return FALSE;
    }
    Report r;
    r.flags = (WORD)(hex(f[1]) & 0xFFFF);
    r.time = (DWORD)(hex(f[2]) & 0xFFFFFFFFul);
    r.filter = (int)(hex(f[3]) & 0xFFFF);
    r.spot = (int)(hex(f[4]) & 0xFFFF);
    const double flow_raw = UTIL_atofv(f[5].c_str()), vol_raw = UTIL_atofv(f[6].c_str());
    const double T_case = UTIL_atofv(f[7].c_str()), T = UTIL_atofv(f[8].c_str());
    // The reported flow is put back through the instrument's own calibration to recover the sensor
    // voltage. The limits pick the root in the expected voltage range.
    const double VQ = VELK_backout_cal(flow_raw, v->qcal, 0.9, 4.1);
    static const int order[4] = {3, 2, 1, 0};  // dark, red, green, blue as reported
    // Each set takes four fields starting at field 9, in the order of the table above: red of set
    // 2 is field 9 + 8 + 1 = 18.
    for (int k = 0; k < VELK_SETS; k++)
        for (int j = 0; j < 4; j++)
            v->I[k][order[j]] = VELK_unpack_int(f[9 + 4 * k + j].c_str());
    const FTIME t = now(v);

    double Q;
    // In a pause the flow counts as 0 and the volume stays at the saved value, whatever the
    // instrument reports.
    if (paused_state(v->state)) {
        Q = 0;
        r.volume = valid(v->pause_Qt) ? v->pause_Qt : 0;
    } else {
        Q = valid(flow_raw) ? flow_raw * v->cfg.cal_q : MVC;
        r.volume = valid(vol_raw) ? vol_raw * v->cfg.cal_q : MVC;
        // The offset is already calibrated, so it is added after the factor: 0.5 raw with a factor
        // of 1.02 and an offset of 1.5 gives 2.01.
        if (valid(r.volume) && valid(v->pause_Qt))
            r.volume += v->pause_Qt;
    }

    int count;
    if (ABS_rate_add(&v->rate, t, &count))
        monitor(v, 1, "Probable instrument clock error, expected %d records but got %d", 3600, count);

    // Follows a change started or ended at the instrument itself. The hold-off keeps a report from
    // before our own command from undoing the state it has just set.
    if (v->have_comms && check_passed(v)) {
        const bool in_change = v->state == ST_IN_FILTER_CHANGE || v->state == ST_IN_WHITE_CHANGE;
        if (!in_change && (r.flags & 0x0001))
            VELK_filter_change_start(v, FALSE, "instrument");
        else if (in_change && !(r.flags & 0x0001))
            VELK_filter_change_end(v, TRUE, "instrument");
    }

    for (int s = 1; s <= VELK_SPOTS; s++) {
        // Odd spots are measured against reference set 9, even spots against set 0. Both sides
        // have their dark value subtracted: (820 - 20) / (1020 - 20) = 0.8.
        const int ref = (s & 1) ? 9 : 0;
        for (int c = 0; c < 3; c++) {
            double num = sub(v->I[s][c], v->I[s][3]), den = sub(v->I[ref][c], v->I[ref][3]);
            v->In[s - 1][c] = valid(num) && valid(den) && den != 0 ? num / den : MVC;
        }
    }

    NET_VELK3W_Instant &in = v->inst;
    for (int k = 0; k < VELK_SETS; k++)
        for (int c = 0; c < 4; c++) {
            AVG_fixed_add(&v->stab[k][c], v->I[k][c]);
            set_ch(&in.in, c)[k] = v->I[k][c];
        }
    double *ig[4] = {in.IgB, in.IgG, in.IgR, in.IgD};
    for (int k = 0; k < VELK_SETS; k++)
        for (int c = 0; c < 4; c++)
            ig[c][k] = AVG_fixed_rsd(&v->stab[k][c]);
    double *ing[3] = {in.IngB, in.IngG, in.IngR}, *irz[3] = {in.IrzB, in.IrzG, in.IrzR},
           *irw[3] = {in.IrwB, in.IrwG, in.IrwR};
    for (int s = 0; s < VELK_SPOTS; s++)
        for (int c = 0; c < 3; c++) {
            const double x = v->In[s][c];
            AVG_fixed_add(&v->stab_in[s][c], x);
            spot_ch(&in.in, c)[s] = x;
            ing[c][s] = AVG_fixed_rsd(&v->stab_in[s][c]);
            const double z = spot_ch(&v->last_stab, c)[s], w = spot_ch(&v->last_white, c)[s];
            // One ratio is taken against the last stable baseline, the other against the last
            // white filter. A zero or missing baseline gives a missing value.
            irz[c][s] = valid(x) && valid(z) && z != 0 ? x / z : MVC;
            irw[c][s] = valid(x) && valid(w) && w != 0 ? x / w : MVC;
        }

    if (r.spot >= 1 && r.spot <= 8) {
        // Normalization data is collected only after the delay set by spot_advanced(); the first
        // report past that time switches the delay off.
        if (v->norm_start == -1 || t >= v->norm_start) {
            for (int c = 0; c < 3; c++)
                AVG_fixed_add(&v->norm[c], v->In[r.spot - 1][c]);
            v->norm_start = -1;
        }
        const int ref = (r.spot & 1) ? 9 : 0;
        for (int c = 0; c < 3; c++) {
            v->Isam[c] = sub(v->I[r.spot][c], v->I[r.spot][3]);
            v->Iref[c] = sub(v->I[ref][c], v->I[ref][3]);
            in.Inormrsd[c] = AVG_fixed_rsd(&v->norm[c]);
        }
        v->Isam[3] = v->I[r.spot][3];
        v->Iref[3] = v->I[ref][3];
    } else {
        for (int c = 0; c < 4; c++)
            v->Isam[c] = v->Iref[c] = MVC;
        set3(in.Inormrsd, MVC);
    }

    // This must run before the previous volume and spot are overwritten below, since it may change
    // the state and add the saved offset to this report's volume.
    if (v->pending_status) {
        Outcome o = resume(v, r);
        if (o != GO_ON)
            return o == END_TRUE;
    }

    // Taken before v->volume is replaced; it is the air drawn since the previous report and the
    // divisor for the absorption of this one.
    const double dQt = sub(r.volume, v->volume);
    v->volume = r.volume;
    v->last_spot = r.spot;
    v->last_filter_id = r.filter;
    v->velk_time = r.time;

    if (v->have_status && check_passed(v)) {
        // Once the hold-off is over, an instrument that is not on the wanted spot gets the command
        // again, and the rest of this report is not used.
        if ((v->state == ST_RUN || v->state == ST_WAIT_SPOT_STABLITY) && v->target_spot != r.spot) {
            if (!VELK_send_set_spot(v, v->target_spot))
                return FALSE;
            v->check_time = v->cfg.detect_delay > 0 ? r.time + v->cfg.detect_delay : -1;
            return TRUE;
        }
        if (paused_state(v->state) && r.spot != 0) {
            if (!VELK_send_set_spot(v, 0))
                return FALSE;
            v->check_time = v->cfg.detect_delay > 0 ? r.time + v->cfg.detect_delay : -1;
            return TRUE;
        }
    }

    if (state_work(v, r) != GO_ON)
        return TRUE;

    // While a filter is required the status does not change from report to report, so it is sent
    // then only if a save is due.
    if (v->save_status || (v->state != ST_REQUIRE_CHANGE && v->state != ST_REQUIRE_WHITE))
        VELK_broadcast_filter_status(v);

    v->avg_flags |= r.flags;
    // The logged flags join what the reports of this interval showed with the conditions that
    // outlast it, such as a filter change.
    v->logged_flags = v->avg_flags | v->persist_flags;
    in.flags = r.flags;

    double bap[3];
    for (int c = 0; c < 3; c++) {
        bap[c] = absorption(v->tr_prev[c], v->tr[c], area(v, r.spot), dQt);
        in.bap[c] = bap[c];
        in.tr[c] = v->tr[c];
        in.Iref[c] = v->Iref[c];
        in.Isam[c] = v->Isam[c];
        v->tr_prev[c] = v->tr[c];
    }

    in.Q = Q;
    in.T = T;
    in.T_case = T_case;
    in.spot_index = (unsigned short)r.spot;
    AVG_fixed_add(&v->fv, VQ);
    in.VQ = AVG_fixed_avg(&v->fv);
    in.start_time = t;
    if (v->cfg.log_rt)
        v->ops.log("i", t);

    if (v->ops.averaging()) {
        AVG_shift_add(&v->avg_Q, Q);
        AVG_shift_add(&v->avg_T, T);
        AVG_shift_add(&v->avg_Tc, T_case);
        for (int c = 0; c < 3; c++)
            AVG_shift_add(&v->avg_bap[c], bap[c]);
        v->avg_paused = FALSE;
    } else {
        // The first report after averaging stops freezes the end points, so the average covers
        // only the time before. Later reports do not touch them.
        if (!v->avg_paused) {
            v->ho_spot = v->last_spot;
            v->ho_start_volume = v->last_volume;
            v->ho_end_volume = v->volume;
            for (int c = 0; c < 3; c++) {
                v->ho_start_tr[c] = v->last_tr[c];
                v->ho_end_tr[c] = v->tr[c];
            }
            v->avg_paused = TRUE;
        }
        // Makes ST_RUN take a new start point with each report, so that the next interval starts
        // where averaging begins again.
        v->last_volume = MVC;
    }

    NET_COMMON_PSAP_Instant ci;
    double ra[3];
    for (int c = 0; c < 3; c++)
        ra[c] = AVG_shift_running_avg(&v->avg_bap[c]);
    ABS_fill_instant(&ci, t, bap, ra);
    v->ops.send(MSG_VELK3W_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in, nullptr);
    v->ops.send(MSG_COMMON_PSAP_INSTANT, MSGFLAG_BROADCAST, &ci, sizeof ci, nullptr);
    return TRUE;
}

// The hold-off starts before the first report, and have_comms is set after it, so that report
// alone can't start or end a filter change.
BOOL VELK_comms_started(VELK *v, const char *line)
{
    renew_check(v);
    if (!VELK_process_report(v, line))
        return FALSE;
    ABS_rate_hold_off(&v->rate, now(v), 3600);
    NET_VELK3W_Status st = {TRUE};
    v->ops.send(MSG_VELK3W_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st, nullptr);
    v->have_comms = TRUE;
    return TRUE;
}

// The state, normalization and volumes are kept, so that sampling can go on after a short loss of
// the link. Only values tied to the running link are reset.
void VELK_drop_comms(VELK *v)
{
    NET_VELK3W_Status st = {FALSE};
    v->ops.send(MSG_VELK3W_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st, nullptr);
    set3(v->tr, MVC);
    ABS_rate_clear(&v->rate);
    v->check_time = -1;
    v->have_comms = FALSE;
    v->avg_paused = FALSE;
    v->flush_mark = FALSE;
}

// Acts once, when the wait for a saved status ends without one: it makes sure of spot 0 if a
// filter is required and publishes the present status.
void VELK_loop_step(VELK *v)
{
    if (!v->need_status || v->status_wait == -1 || now(v) < v->status_wait)
        return;
    if (v->have_comms && (v->state == ST_REQUIRE_CHANGE || v->state == ST_REQUIRE_WHITE) &&
        !VELK_send_set_spot(v, 0))
        fail_comms(v);
    v->status_wait = -1;
    VELK_broadcast_filter_status(v);
}

void VELK_message(VELK *v, NETMSG_type type, DWORD flags, const char *src, const void *pds)
{
    // Only the lock messages carry a lock number.
    auto lock_id = [&] { return pds ? ((const NET_IO_LockID *)pds)->id : 0; };
    const char *name = src ? src : "";
    const bool bypass = v->cfg.disable_with_bypass;
    switch (type) {
    // One message serves as a toggle: it ends a change in progress and starts one otherwise.
    case MSG_VELK3W_FILTERCHANGE:
        if (v->state == ST_IN_FILTER_CHANGE || v->state == ST_IN_WHITE_CHANGE) {
            v->ops.change_command(FALSE);
            VELK_filter_change_end(v, TRUE, "manual");
        } else {
            v->ops.change_command(TRUE);
            VELK_filter_change_start(v, FALSE, "manual");
        }
        break;
    case MSG_VELK3W_WHITECHANGE:
        // The instrument is already in a change, so only the kind of change is switched and no
        // command is sent.
        if (v->state == ST_IN_FILTER_CHANGE) {
            v->state = ST_IN_WHITE_CHANGE;
            VELK_broadcast_filter_status(v);
            monitor(v, 0, "Changing to white filter");
        } else {
            v->ops.change_command(TRUE);
            VELK_filter_change_start(v, TRUE, "manual");
        }
        break;
    case MSG_VELK3W_SPOTADVANCE:
        if (!v->have_comms)
            break;
        // In a pause only the remembered spot moves on, up to 8; the instrument gets the command
        // when the pause is released.
        if (paused_state(v->state)) {
            if (v->pause_spot < 8)
                v->pause_spot++;
            v->pause_Qt = 0;
            VELK_broadcast_filter_status(v);
        } else if ((v->state == ST_RUN || v->state == ST_WAIT_SPOT_STABLITY) && v->last_spot >= 0 &&
                   v->last_spot <= 7) {
            v->pause_Qt = 0;
            VELK_send_set_spot(v, v->last_spot + 1);
            // Called after the command, so that the status it broadcasts already carries the new
            // spot.
            spot_advanced(v);
        }
        break;
    case MSG_VELK3W_FILTERSTATUS:
        // Only this instrument's own status is taken, and only while one is awaited. It is stored
        // here and judged with the next report, since resume() needs the instrument's values for
        // comparison.
        if (pds && v->prefix == name && v->need_status) {
            memcpy(&v->saved, pds, sizeof v->saved);
            v->pending_status = TRUE;
            v->need_status = FALSE;
        }
        break;
    case MSG_VELK3W_LASTSTABLITY:
    case MSG_VELK3W_WHITEFILTER:
        // Broadcasts from other instruments are turned away by their name.
        if (pds && !((flags & MSGFLAG_BROADCAST) && v->prefix != name))
            memcpy(type == MSG_VELK3W_LASTSTABLITY ? &v->last_stab : &v->last_white, pds,
                   sizeof(NET_VELK3W_Intensities));
        break;
    case MSG_CONTAMINATION_BYPASS:
    case MSG_CONTAMINATION_BYPASSMULTI:
        if (!bypass)
            break;
        [[fallthrough]];
    case MSG_VELK3W_NOFLOW:
    case MSG_VELK3W_NOFLOWMULTI:
        VELK_add_lock(v, lock_id(), name);
        break;
    case MSG_CONTAMINATION_UNBYPASS:
    case MSG_CONTAMINATION_UNBYPASSMUTLI:
        if (!bypass)
            break;
        [[fallthrough]];
    case MSG_VELK3W_FLOW:
    case MSG_VELK3W_FLOWMULTI:
        VELK_remove_lock(v, lock_id(), name);
        break;
    case MSG_CONTAMINATION_BYPASSOVERRIDE:
        if (!bypass)
            break;
        [[fallthrough]];
    case MSG_VELK3W_NOFLOWOVERRIDE:
        // The override pauses without leaving a lock behind, so a later removal of any lock finds
        // the list empty and lets the flow return.
        v->locks.clear();
        VELK_set_flow_disable(v, TRUE);
        break;
    case MSG_CONTAMINATION_UNBYPASSOVERRIDE:
        if (!bypass)
            break;
        [[fallthrough]];
    case MSG_VELK3W_FLOWOVERRIDE:
        v->locks.clear();
        VELK_set_flow_disable(v, FALSE);
        break;
    default:
        break;
    }
}

// Conditions that still hold are carried into the flags of the new interval; flags collected from
// reports are dropped.
void VELK_clear_avgs(VELK *v)
{
    for (AVG_shifting *a : {&v->avg_Q, &v->avg_T, &v->avg_Tc, &v->avg_bap[0], &v->avg_bap[1], &v->avg_bap[2]})
        AVG_shift_clear(a);
    v->avg_flags = 0;
    v->logged_flags = v->persist_flags;
}

// Calculates the absorption of the interval from its two end points, not as a mean of the
// per-report values, then logs and sends it and makes the end point the start of the next
// interval.
void VELK_write_avg(VELK *v, FTIME t)
{
    NET_VELK3W_Avg &a = v->avg;
    a.start_time = t;
    a.Q = AVG_shift_avg(&v->avg_Q);
    a.T = AVG_shift_avg(&v->avg_T);
    a.T_case = AVG_shift_avg(&v->avg_Tc);
    a.Qt = v->volume;
    double bap[3], tr[3];
    // Averaging stopped during the interval, so the frozen end points are used. They are cleared
    // afterwards so that the next average can't use them twice.
    if (v->avg_paused && valid(v->ho_start_volume)) {
        const double dV = valid(v->ho_end_volume) ? v->ho_end_volume - v->ho_start_volume : 0;
        const double A = area(v, v->ho_spot);
        for (int c = 0; c < 3; c++) {
            bap[c] = absorption(v->ho_start_tr[c], v->ho_end_tr[c], A, dV);
            tr[c] = v->ho_start_tr[c];
        }
        v->avg_L = valid(v->ho_end_volume) && valid(A) && A > 0 ? v->ho_end_volume / A : MVC;
        v->ho_start_volume = v->ho_end_volume = MVC;
    } else {
        const double dV = valid(v->volume) && valid(v->last_volume) ? v->volume - v->last_volume : 0;
        const double A = area(v, v->last_spot);
        for (int c = 0; c < 3; c++) {
            bap[c] = absorption(v->last_tr[c], v->tr[c], A, dV);
            tr[c] = v->last_tr[c];
        }
        // The length of the air column drawn through the spot: a volume of 0.199 over an area of
        // 1.99e-5 is 10000.
        v->avg_L = valid(v->volume) && valid(A) && A > 0 ? v->volume / A : MVC;
    }
    for (int c = 0; c < 3; c++) {
        a.bap[c] = bap[c];
        a.tr[c] = tr[c];
        // Scaled from per metre to per megametre for this output: 2.22e-4 becomes 222. The message
        // keeps the unscaled value.
        v->avg_bap_out[c] = valid(bap[c]) ? bap[c] * 1e6 : MVC;
        v->avg_tr_out[c] = tr[c];
    }
    NET_COMMON_PSAP_Avg ca;
    ABS_fill_avg(&ca, t, bap);
    v->f1_log = v->ops.system_flags ? v->ops.system_flags() : 0;
    if (v->flush_mark)
        v->f1_log |= 0x0001;
    v->flush_mark = FALSE;
    v->ops.log("a", t);
    for (int c = 0; c < 3; c++) {
        v->last_tr[c] = v->tr[c];
        // If no new report arrives before the next average, the missing value stops the old
        // transmittance from being used as its end point.
        v->tr[c] = MVC;
    }
    v->last_volume = v->volume;
    a.flags = v->logged_flags;
    v->ops.send(MSG_VELK3W_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a, nullptr);
    v->ops.send(MSG_COMMON_PSAP_AVERAGE, MSGFLAG_BROADCAST, &ca, sizeof ca, nullptr);
    // This comes last, because it resets the flags and averages that were put into the message
    // above.
    VELK_clear_avgs(v);
}
