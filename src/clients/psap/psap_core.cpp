/*
 * Turns each PSAP line into calibrated readings, an absorption worked out from the change in the
 * sample to reference ratio, and messages for the network. PSAP1_init sets up the averages,
 * polynomials and filter change callbacks; after that PSAP1_process_report updates the state in
 * PSAP1 and feeds two kinds of average: shifting ones for the logged interval and fixed rings for
 * smoothing and filter change detection. PSAP1_write_avg closes an interval by extending the
 * sample length, logging, sending and clearing. PSAP1_message brings in a kept filter record or a
 * manual change command.
 */
#include "psap_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

// A reported absorption of exactly this value counts as missing.
constexpr double kNoData = -999.9;
// An intensity of exactly this value makes the whole ratio unusable for that report.
constexpr long kInvalid = 33840;
constexpr double kCeiling = 99999999;
// In inverse metres, so a calculated absorption beyond 100000 Mm-1 either way is dropped.
constexpr double kBapLimit = 0.1;

bool ok(double v)
{
    return !IS_MVC(v) && std::isfinite(v);
}

// A missing or non-finite value stays missing instead of being pulled to a limit.
double clampv(double v, double lo, double hi)
{
    if (!ok(v))
        return MVC;
    return v < lo ? lo : v > hi ? hi : v;
}

// Copies blank-separated field n, counted from 0, with a run of blanks as one separator. Leading
// blanks leave field 0 empty and move the first word to field 1. An empty or overlong field is
// refused, not cut.
BOOL field(const char *line, int n, char *out, size_t size)
{
    const char *seps = " \t\r\n";
    const char *s = line;
    for (int i = 0; i < n; i++) {
        s += strcspn(s, seps);
        s += strspn(s, seps);
        if (!*s)
            return FALSE;
    }
    size_t len = strcspn(s, seps);
    if (!len || len >= size)
        return FALSE;
    memcpy(out, s, len);
    out[len] = 0;
    return TRUE;
}

void clear_rings(PSAP1 *p)
{
    AVG_fixed_clear(&p->sm_tr);
    AVG_fixed_clear(&p->sm_Q);
    AVG_fixed_clear(&p->sm_sam);
    AVG_fixed_clear(&p->sm_ref);
}

void forget_last(PSAP1 *p)
{
    p->last_tr = p->last_Q = p->last_I_sam = p->last_I_ref = MVC;
}

// A value that fails its test is left out of its ring, so the ring keeps its older values. The
// caller passes 0 for a missing intensity, which the test above zero stops, and the strict upper
// limits also stop values that were clamped to the ceiling.
void do_smooth(PSAP1 *p, double sam, double ref, double tr, double Q)
{
    if (ok(sam) && sam > 0 && sam < kCeiling)
        AVG_fixed_add(&p->sm_sam, sam);
    if (ok(ref) && ref > 0 && ref < kCeiling)
        AVG_fixed_add(&p->sm_ref, ref);
    if (ok(tr) && tr > 0 && tr < 9.999)
        AVG_fixed_add(&p->sm_tr, tr);
    if (ok(Q))
        AVG_fixed_add(&p->sm_Q, Q);
    NET_PSAP_Instant &in = p->inst;
    in.smoothed_tr = FINITE_OR_MVC(AVG_fixed_avg(&p->sm_tr));
    in.smoothed_Q_slpm = FINITE_OR_MVC(AVG_fixed_avg(&p->sm_Q));
    in.smoothed_I_sam = FINITE_OR_MVC(AVG_fixed_avg(&p->sm_sam));
    in.smoothed_I_sam_rsd = FINITE_OR_MVC(AVG_fixed_rsd(&p->sm_sam));
    in.smoothed_I_ref = FINITE_OR_MVC(AVG_fixed_avg(&p->sm_ref));
    in.smoothed_I_ref_rsd = FINITE_OR_MVC(AVG_fixed_rsd(&p->sm_ref));
    p->rsd_sam = in.smoothed_I_sam_rsd;
    p->rsd_ref = in.smoothed_I_ref_rsd;
    // The smoothed values above are published even when detection is off.
    if (p->cfg.detect == FC_NONE)
        return;
    // The rings already hold the current reading when the detectors look at them.
    if (p->change.changing) {
        if ((p->cfg.detect == FC_END || p->cfg.detect == FC_BOTH) &&
            PSAP_end_detected(&p->sm_tr, &p->sm_ref, tr, ref, false))
            PSAP_set_change_state(&p->change, FALSE, FALSE);
    } else if ((p->cfg.detect == FC_START || p->cfg.detect == FC_BOTH) && PSAP_start_detected(&p->sm_ref, ref, false)) {
        PSAP_set_change_state(&p->change, TRUE, FALSE);
    }
}

} // namespace

void PSAP1_read_config(PSAP1_config *c, CONF_node *local, bool green)
{
    c->green = green;
    c->area = PSAP_conf_num(local, "Area_m2", 1.783e-5);
    c->smooth_tc = (int)PSAP_conf_num(local, "SmoothTC", 60);
    // The fraction is cut before this test, so 2.9 gives 2 and 1.5 is raised from 1 to 2.
    if (c->smooth_tc < 2)
        c->smooth_tc = 2;
    if (const char *s = CONF_lookup(local, green ? "Cal;BaG" : "Cal;BaO"))
        c->cal_bap = s;
    if (const char *s = CONF_lookup(local, "Cal;Tr"))
        c->cal_tr = s;
    if (const char *s = CONF_lookup(local, "Cal;Q"))
        c->cal_q = s;
    if (const char *s = CONF_lookup(local, "Cal;TRC"))
        c->cal_trc = s;
    c->wavelength = green ? "530;PSAP-1W" : "574;PSAP-1W";
    if (const char *s = CONF_lookup(local, green ? "Config;Wavelength;G" : "Config;Wavelength;O"))
        c->wavelength = std::string(s).substr(0, 127);
    c->detect = PSAP_detect_from(CONF_lookup(local, "Autodetect"));
}

// The callbacks capture p, so the object must stay at this address for as long as they may be
// called.
void PSAP1_init(PSAP1 *p, const PSAP1_config &cfg, const PSAP1_ops &ops, const char *prefix)
{
    p->cfg = cfg;
    p->ops = ops;
    p->prefix = prefix;
    AVG_shift_init(&p->avg_bap);
    AVG_shift_init(&p->avg_Q);
    AVG_fixed_init(&p->sm_tr, (unsigned)cfg.smooth_tc);
    AVG_fixed_init(&p->sm_Q, (unsigned)cfg.smooth_tc);
    AVG_fixed_init(&p->sm_sam, (unsigned)cfg.smooth_tc);
    AVG_fixed_init(&p->sm_ref, (unsigned)cfg.smooth_tc);
    PHYSUNITS_buildpoly(&p->cal_bap, cfg.cal_bap.c_str());
    PHYSUNITS_buildpoly(&p->cal_tr, cfg.cal_tr.c_str());
    PHYSUNITS_buildpoly(&p->cal_q, cfg.cal_q.c_str());
    PHYSUNITS_buildpoly(&p->cal_trc, cfg.cal_trc.c_str());
    p->change.changing = FALSE;
    p->change.persist_flags = 0;
    // This also drops I0, so the next usable ratio sets a new one. PSAP1_drop_comms keeps I0,
    // since losing the link does not mean another filter.
    p->change.clear_rings = [p] {
        clear_rings(p);
        forget_last(p);
        p->I0 = MVC;
    };
    p->change.send_status = [p](BOOL c) {
        NET_PSAP_FilterStatus fs{c};
        if (p->ops.send)
            p->ops.send(MSG_PSAP_FILTERSTATUS, 7, &fs, sizeof fs, nullptr);
    };
    p->change.monitor = [p](const char *t) {
        if (p->ops.monitor)
            p->ops.monitor(0, t);
    };
    p->change.reset_length = [p] { p->total_length = 0; };
    p->I_last = MVC;  // nothing is sent before the link is up
    clear_rings(p);
    forget_last(p);
    p->total_length = 0;
}

void PSAP1_cleanup(PSAP1 *p)
{
    AVG_shift_delete(&p->avg_bap);
    AVG_shift_delete(&p->avg_Q);
    AVG_fixed_delete(&p->sm_tr);
    AVG_fixed_delete(&p->sm_Q);
    AVG_fixed_delete(&p->sm_sam);
    AVG_fixed_delete(&p->sm_ref);
    PHYSUNITS_freepoly(&p->cal_bap);
    PHYSUNITS_freepoly(&p->cal_tr);
    PHYSUNITS_freepoly(&p->cal_q);
    PHYSUNITS_freepoly(&p->cal_trc);
}

void PSAP1_drop_comms(PSAP1 *p)
{
    NET_PSAP_Status st{FALSE};
    if (p->ops.send)
        p->ops.send(MSG_PSAP_STATUS, 3, &st, sizeof st, nullptr);
    // Without a previous ratio the first report after the gap gives no dI, so no difference spans
    // the outage.
    p->I_last = MVC;
    clear_rings(p);
    forget_last(p);
}

void PSAP1_comms_started(PSAP1 *p)
{
    NET_PSAP_Status st{TRUE};
    if (p->ops.send)
        p->ops.send(MSG_PSAP_STATUS, 3, &st, sizeof st, nullptr);
}

// Reads fields 7 to 11 as absorption, transmittance, flow, sample and reference intensity. All
// five are read before any state changes, so a short line returns FALSE and leaves p as it was.
BOOL PSAP1_process_report(PSAP1 *p, const char *line)
{
    char f[64];
    double v[5];
    for (int i = 0; i < 5; i++) {
        if (!field(line, 7 + i, f, sizeof f))
            return FALSE;
        v[i] = FINITE_OR_MVC(UTIL_atofv(f));
    }
    // From Mm-1 to inverse metres: 12.5 becomes 1.25e-5.
    double bap = (v[0] == kNoData || !ok(v[0])) ? MVC : v[0] * 1e-6;
    double tr_raw = v[1];
    double tr = ok(tr_raw) ? FINITE_OR_MVC(PHYSUNITS_applypoly(&p->cal_tr, tr_raw)) : MVC;
    double trc = ok(tr_raw) ? FINITE_OR_MVC(PHYSUNITS_applypoly(&p->cal_trc, tr_raw)) : MVC;
    double Q = ok(v[2]) ? FINITE_OR_MVC(PHYSUNITS_applypoly(&p->cal_q, v[2])) : MVC;
    double sam = v[3], ref = v[4];

    double I = 0, dI = MVC;
    if (!ok(sam) || !ok(ref) || sam <= 0 || ref <= 0 || sam == kInvalid || ref == kInvalid || sam > kCeiling ||
        ref > kCeiling) {
        ref = 0;
        tr = trc = MVC;
    } else {
        I = FINITE_OR_MVC(sam / ref);
        if (!ok(I))
            I = 0;
        // The logarithm of the previous ratio over the present one, positive as the filter
        // darkens: from 0.80 to 0.79 gives about 0.01258.
        if (I != 0 && ok(p->I_last) && p->I_last != 0)
            dI = FINITE_OR_MVC(log(p->I_last / I));
        // Chosen so that I / I0 starts at the transmittance of this report; it then holds until
        // the rings are cleared for a filter change.
        if (!p->cfg.green && !ok(p->I0) && ok(tr) && tr != 0)
            p->I0 = FINITE_OR_MVC(I / tr);
    }
    p->I_last = I;

    double bapI = MVC;
    if (p->change.changing || !ok(bap)) {
        bap = MVC;
    } else {
        bap = FINITE_OR_MVC(PHYSUNITS_applypoly(&p->cal_bap, bap));
        if (ok(dI) && ok(trc) && trc != 0 && ok(Q) && Q != 0) {
            // Q / 60000 turns litres a minute into cubic metres a second. There is no time term,
            // so the formula holds for reports one second apart. With dI 1e-5, area 1.783e-5, Q 1
            // and trc 1 the result is about 1.07e-5, or 10.7 Mm-1.
            bapI = FINITE_OR_MVC(dI * p->cfg.area / (Q / 60000.0) / trc);
            if (ok(bapI) && fabs(bapI) > kBapLimit)
                bapI = MVC;
        }
    }
    // The flags gather over the interval until PSAP1_clear_avgs, while persist_flags follow the
    // filter change state.
    p->avg_flags |= (WORD)(PSAP_tr_flags(&tr, 1) << 2);
    p->flags = (WORD)(p->avg_flags | p->change.persist_flags);

    double bap_l = clampv(bap, -1e-5, 1), tr_l = clampv(tr, 0, 9.999), Q_l = clampv(Q, 0, 9.999);
    // Held within the ceiling both ways: the instant carries them as ints.
    double sam_l = ok(sam) ? clampv(sam, -kCeiling, kCeiling) : 0;
    // A missing intensity is sent as 0.
    double ref_l = ok(ref) ? clampv(ref, -kCeiling, kCeiling) : 0;
    NET_PSAP_Instant &in = p->inst;
    in.bap = bap_l;
    in.bap_I = bapI;
    in.tr = tr_l;
    in.trc = trc;
    in.Q_slpm = Q_l;
    in.I_sample = (int)sam_l;
    in.I_reference = (int)ref_l;
    in.I = I;
    in.dI = dI;
    BOOL averaging = p->ops.averaging ? p->ops.averaging() : TRUE;
    if (averaging) {
        // The interval average is made from the calculated absorption, not from the one the
        // instrument reports.
        AVG_shift_add(&p->avg_bap, bapI);
        AVG_shift_add(&p->avg_Q, Q_l);
    }
    in.bapG_avg_avg = FINITE_OR_MVC(AVG_shift_running_avg(&p->avg_bap));
    in.bapG_avg_stddev = FINITE_OR_MVC(AVG_shift_running_stddev(&p->avg_bap));
    if (!p->cfg.green) {
        // When no ratio can be formed, the last transmittance stays.
        if (ok(p->I0) && p->I0 > 0 && I != 0)
            p->last_tr = FINITE_OR_MVC(I / p->I0);
    } else {
        p->last_tr = tr_l;
    }
    p->last_I_sam = sam_l;
    p->last_I_ref = ref_l;
    p->last_Q = Q_l;
    // Runs after the flags were put together, so a change detected here shows in them from the
    // next report on.
    do_smooth(p, sam_l, ref_l, tr_l, Q_l);
    // This hook is called without a test and must be set; the others may be empty.
    FTIME now = p->ops.now();
    in.start_time = now;
    if (p->ops.send) {
        p->ops.send(MSG_PSAP_INSTANT, 1, &in, sizeof in, nullptr);
        // The single wavelength takes the middle of the three slots in both variants.
        double b[3] = {MVC, in.bap, MVC}, ra[3] = {MVC, in.bapG_avg_avg, MVC};
        NET_COMMON_PSAP_Instant ci;
        ABS_fill_instant(&ci, now, b, ra);
        p->ops.send(MSG_COMMON_PSAP_INSTANT, 1, &ci, sizeof ci, nullptr);
    }
    return TRUE;
}

void PSAP1_clear_avgs(PSAP1 *p)
{
    AVG_shift_clear(&p->avg_bap);
    AVG_shift_clear(&p->avg_Q);
    p->avg_flags = 0;
}

void PSAP1_write_avg(PSAP1 *p, FTIME t)
{
    // Must come before the averages are cleared, as it needs the mean flow of the interval.
    PSAP_length_add(&p->total_length, &p->last_avg_time, p->ops.now(), AVG_shift_avg(&p->avg_Q), p->cfg.area);
    NET_PSAP_Avg a;
    a.start_time = t;
    a.bapG = FINITE_OR_MVC(AVG_shift_avg(&p->avg_bap));
    a.stddev_bapG = FINITE_OR_MVC(AVG_shift_stddev(&p->avg_bap));
    // Set before the log call below, because the log table reads avg_bap_out and f1 from p.
    p->avg_bap_out = a.bapG;
    p->f1 = p->ops.system_flags ? p->ops.system_flags() : 0;
    if (p->ops.log)
        p->ops.log("a", t);
    if (p->ops.send) {
        p->ops.send(MSG_PSAP_AVERAGE, 1, &a, sizeof a, nullptr);
        double b[3] = {MVC, a.bapG, MVC};
        NET_COMMON_PSAP_Avg ca;
        ABS_fill_avg(&ca, t, b);
        p->ops.send(MSG_COMMON_PSAP_AVERAGE, 1, &ca, sizeof ca, nullptr);
        // At -1 no filter is known, so there is nothing to keep.
        if (p->filter_time != -1) {
            NET_PSAP_FilterInfo fi{(TIME32)p->filter_time, p->total_length};
            // Addressed to this client's own prefix, which is what PSAP1_message requires before
            // it accepts such a record.
            p->ops.send(MSG_PSAP_FILTERINFO, 6, &fi, sizeof fi, p->prefix.c_str());
        }
    }
    PSAP1_clear_avgs(p);
}

void PSAP1_message(PSAP1 *p, NETMSG_type type, DWORD flags, const char *src, const char *dest, const void *pds)
{
    if (!pds)
        return;
    if (type == MSG_PSAP_FILTERINFO) {
        if (!dest || UTIL_strcasecmp(dest, p->prefix.c_str()))
            return;
        const auto *fi = (const NET_PSAP_FilterInfo *)pds;
        // A record for the filter already in use is ignored, so an older copy cannot set the
        // length back.
        if ((long long)fi->filter_time != p->filter_time) {
            p->filter_time = fi->filter_time;
            p->total_length = fi->length;
        }
    } else if (type == MSG_PSAP_SETFILTERSATUS) {
        if (PSAP_set_command_accepted(flags, src, p->prefix.c_str()))
            PSAP_set_change_state(&p->change, ((const NET_PSAP_FilterStatus *)pds)->changing_filter, TRUE);
    }
}
