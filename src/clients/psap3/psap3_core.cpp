/*
 * Follows three wavelengths from a line that holds finished readings and a quoted block of raw
 * counter sums. PSAP3_process_report takes intensities from the sums, ties their ratio to
 * transmittance through I0, compares the result with what the instrument reports, and sends an
 * instant. PSAP3_write_avg closes each interval and sends the filter start, length and I0, which
 * PSAP3_message can later take back as a pending record. That record is used only if the
 * instrument then reports the same filter start. PSAP3_init must come first, and its callbacks
 * keep the pointer to the state.
 */
#include "psap3_core.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "conf.h"
#include "util.h"

namespace {

// The reported absorption is taken to rest on this spot area and is rescaled from it to the
// configured one.
constexpr double kRefArea = 1.781e-5;
// The raw counter is treated as 24 bits wide and the sums as 40 bits. A count going from FFFFF0 to
// 000010 gives 16 - 16777200 + 16777216 = 32.
constexpr long long kCountWrap = 1LL << 24;
constexpr long long kSumWrap = 1LL << 40;

bool ok(double v)
{
    return !IS_MVC(v) && std::isfinite(v);
}

// The whole text must be hexadecimal; an empty field or trailing characters are refused.
BOOL parse_hex(const char *s, long long *out)
{
    if (!*s)
        return FALSE;
    char *end;
    unsigned long long v = strtoull(s, &end, 16);
    if (*end)
        return FALSE;
    *out = (long long)v;
    return TRUE;
}

// Mean intensity between two records of one channel, from the growth of its sum over dN counts. A
// growth of 5120 over 10 counts gives 16 * 512 - 4096 = 4096. A prev of -1 means no earlier
// record, and a count that did not advance also gives a missing value.
double intensity(long long dN, long long prev, long long now)
{
    if (dN <= 0 || prev == -1)
        return MVC;
    long long d = now - prev;
    if (now < prev)
        d += kSumWrap;
    return FINITE_OR_MVC(16.0 * (double)d / (double)dN - 4096.0);
}

void monitor(PSAP3 *p, int flags, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void monitor(PSAP3 *p, int flags, const char *fmt, ...)
{
    // Longer texts are cut to fit, not overrun.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (p->ops.monitor)
        p->ops.monitor(flags, buf);
}

void clear_rings(PSAP3 *p)
{
    for (int w = 0; w < 3; w++) {
        AVG_fixed_clear(&p->sm_tr[w]);
        AVG_fixed_clear(&p->sm_sam[w]);
        AVG_fixed_clear(&p->sm_ref[w]);
    }
}

// The filter start "YYMMDDhhmmss" in UTC; -1 when it does not convert.
long long filter_start(const char *s)
{
    // Twelve characters are needed; those after them are ignored.
    if (strlen(s) <= 11)
        return -1;
    int v[6];
    for (int i = 0; i < 6; i++) {
        if (!isdigit((unsigned char)s[2 * i]) || !isdigit((unsigned char)s[2 * i + 1]))
            return -1;
        v[i] = (s[2 * i] - '0') * 10 + (s[2 * i + 1] - '0');
    }
    // A start of all zeros is refused here through its month.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return -1;
    struct tm tm {};
    // Years count from 1900, so 14 becomes 114, which is 2014; months count from 0.
    tm.tm_year = 100 + v[0];
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    FTIME t = UTIL_timegm(&tm);
    return t < 0 ? -1 : (long long)t;
}

// Detection rests on the green channel alone. The start and end tests exclude each other through
// the changing state.
void check_change(PSAP3 *p, double ref, double tr)
{
    if (p->cfg.detect == FC_NONE)
        return;
    if (p->change.changing) {
        if ((p->cfg.detect == FC_END || p->cfg.detect == FC_BOTH) &&
            PSAP_end_detected(&p->sm_tr[1], &p->sm_ref[1], tr, ref, true))
            PSAP3_set_change_state(p, FALSE, FALSE);
    } else if ((p->cfg.detect == FC_START || p->cfg.detect == FC_BOTH) && PSAP_start_detected(&p->sm_ref[1], ref, true)) {
        PSAP3_set_change_state(p, TRUE, FALSE);
    }
}

} // namespace

// Field n counts from 0 and a run of separators is one. A line that begins with a separator has an
// empty field 0 and still returns TRUE, so callers that need text must test for it. A field too
// long for out is cut.
BOOL PSAP3_field(const char *line, const char *seps, int n, char *out, size_t size)
{
    const char *s = line;
    for (int i = 0;; i++) {
        size_t len = strcspn(s, seps);
        if (i == n) {
            if (!len && !s[0])
                return FALSE;
            if (len >= size)
                len = size - 1;
            memcpy(out, s, len);
            out[len] = 0;
            return TRUE;
        }
        s += len;
        if (!*s)
            return FALSE;
        s += strspn(s, seps);
        if (!*s)
            return FALSE;
    }
}

// Raw field n of the block: single commas, at most 63 characters.
static BOOL raw_field(const char *block, int n, char *out, size_t size)
{
    // Empty fields keep their place, so in "3,,5" field 1 is empty and field 2 is "5".
    const char *s = block;
    for (int i = 0; i < n; i++) {
        s = strchr(s, ',');
        if (!s)
            return FALSE;
        s++;
    }
    size_t len = strcspn(s, ",");
    if (len > 63)
        len = 63;
    if (len >= size)
        len = size - 1;
    memcpy(out, s, len);
    out[len] = 0;
    return TRUE;
}

void PSAP3_read_config(PSAP3_config *c, CONF_node *local)
{
    c->smooth_tc = (int)PSAP_conf_num(local, "SmoothTC", 60);
    if (c->smooth_tc < 2)
        c->smooth_tc = 2;
    static const char *tr[3] = {"Cal;Tr;B", "Cal;Tr;G", "Cal;Tr;R"};
    static const char *wl[3] = {"Config;Wavelength;B", "Config;Wavelength;G", "Config;Wavelength;R"};
    for (int i = 0; i < 3; i++) {
        if (const char *s = CONF_lookup(local, tr[i]))
            c->cal_tr[i] = s;
        if (const char *s = CONF_lookup(local, wl[i]))
            c->wavelength[i] = std::string(s).substr(0, 127);
    }
    if (const char *s = CONF_lookup(local, "Cal;Q"))
        c->cal_q = s;
    c->area = PSAP_conf_num(local, "Area_m2", 1.781e-5);
    c->detect = PSAP_detect_from(CONF_lookup(local, "Autodetect"));
    c->tr_threshold = PSAP_conf_num(local, "TrReportThreshold", 0.05);
    const char *r = CONF_lookup(local, "ReverseWeissCorr");
    c->reverse_weiss = r && (r[0] == 'T' || r[0] == 't' || UTIL_atofv(r) != 0);
}

static void forget_comms(PSAP3 *p);

// The callbacks capture p, so it must not be moved or copied elsewhere while they are in use.
void PSAP3_init(PSAP3 *p, const PSAP3_config &cfg, const PSAP3_ops &ops, const char *prefix)
{
    p->cfg = cfg;
    p->ops = ops;
    p->prefix = prefix;
    ABS_rate_init(&p->rate, 3600);
    for (int w = 0; w < 3; w++) {
        AVG_shift_init(&p->avg_bap[w]);
        AVG_shift_init(&p->avg_tr[w]);
        AVG_fixed_init(&p->sm_tr[w], (unsigned)cfg.smooth_tc);
        AVG_fixed_init(&p->sm_sam[w], (unsigned)cfg.smooth_tc);
        AVG_fixed_init(&p->sm_ref[w], (unsigned)cfg.smooth_tc);
        PHYSUNITS_buildpoly(&p->cal_tr[w], cfg.cal_tr[w].c_str());
        p->I0[w] = p->last_tr[w] = MVC;
        p->avg_bap_out[w] = p->rsd_sam[w] = p->rsd_ref[w] = MVC;
    }
    AVG_shift_init(&p->avg_Q_always);
    PHYSUNITS_buildpoly(&p->cal_q, cfg.cal_q.c_str());
    p->change.changing = FALSE;
    p->change.persist_flags = 0;
    // I0 is left alone here; PSAP3_process_report replaces it when the instrument names a new
    // filter start.
    p->change.clear_rings = [p] { clear_rings(p); };
    p->change.send_status = [p](BOOL c) {
        NET_PSAP3_FilterStatus fs{c};
        if (p->ops.send)
            p->ops.send(MSG_PSAP3_FILTERSTATUS, 7, &fs, sizeof fs, nullptr);
    };
    p->change.monitor = [p](const char *t) { monitor(p, 0, "%s", t); };
    p->change.reset_length = [p] { p->total_length = 0; };
    p->countdown = PSAP3_COUNTDOWN;
    forget_comms(p);  // nothing is sent before the link is up
    p->total_length = 0;
}

void PSAP3_cleanup(PSAP3 *p)
{
    ABS_rate_delete(&p->rate);
    for (int w = 0; w < 3; w++) {
        AVG_shift_delete(&p->avg_bap[w]);
        AVG_shift_delete(&p->avg_tr[w]);
        AVG_fixed_delete(&p->sm_tr[w]);
        AVG_fixed_delete(&p->sm_sam[w]);
        AVG_fixed_delete(&p->sm_ref[w]);
        PHYSUNITS_freepoly(&p->cal_tr[w]);
    }
    AVG_shift_delete(&p->avg_Q_always);
    PHYSUNITS_freepoly(&p->cal_q);
}

// What comms loss forgets; the status message is drop_comms' own.
static void forget_comms(PSAP3 *p)
{
    for (int w = 0; w < 3; w++) {
        // With -1 the next record of each channel only sets the base for the differences and
        // yields no intensity. This keeps counts from before and after a gap apart.
        p->sum_n[w] = p->sum_sam[w] = p->sum_ref[w] = -1;
        p->last_sample[w] = p->last_reference[w] = p->last_I[w] = p->last_dI[w] = MVC;
    }
    clear_rings(p);
    p->last_Q = MVC;
}

void PSAP3_drop_comms(PSAP3 *p)
{
    NET_PSAP3_Status st{FALSE};
    if (p->ops.send)
        p->ops.send(MSG_PSAP3_STATUS, 3, &st, sizeof st, nullptr);
    forget_comms(p);
}

void PSAP3_comms_started(PSAP3 *p)
{
    NET_PSAP3_Status st{TRUE};
    if (p->ops.send)
        p->ops.send(MSG_PSAP3_STATUS, 3, &st, sizeof st, nullptr);
}

void PSAP3_set_change_state(PSAP3 *p, BOOL state, BOOL manual)
{
    PSAP_set_change_state(&p->change, state, manual);
}

// Works through the line in a fixed order: readings, record number, filter identity, raw sums, I0,
// change detection, averages, then the messages. A FALSE return can come after some state was
// updated, for instance the record rate.
BOOL PSAP3_process_report(PSAP3 *p, const char *line)
{
    const char *ws = " \t\r\n";
    char f[300];
    double bap[3], tr[3], Qr;
    // Fields 1 to 7 are three absorptions, three transmittances and the flow. Each must be
    // present, though one that is not a usable number is carried on as missing.
    for (int i = 0; i < 7; i++) {
        if (!PSAP3_field(line, ws, i + 1, f, sizeof f) || !*f)
            return FALSE;
        double v = FINITE_OR_MVC(UTIL_atofv(f));
        if (i < 3)
            bap[i] = ok(v) ? v * 1e-6 : MVC;
        else if (i < 6)
            tr[i - 3] = v;
        else
            Qr = v;
    }
    char block[256];
    // The quote is a separator too, so a blank followed by a quote counts as one break and the
    // block arrives without its quotes.
    if (!PSAP3_field(line, " \t\r\n\"", 11, block, sizeof block))
        return FALSE;
    char rf[64];
    if (!raw_field(block, 0, rf, sizeof rf) || !*rf)
        return FALSE;
    char *end;
    long rec = strtol(rf, &end, 10);
    if (*end)
        return FALSE;
    FTIME now = p->ops.now();

    bool new_filter = false;
    // Record 1 holds the two correction constants in raw fields 5 and 6, each as a name, an equals
    // sign and a value. A field without a value leaves the former constant in force.
    if (rec == 1) {
        double *k[2] = {&p->last_K0, &p->last_K1};
        for (int i = 0; i < 2; i++) {
            if (!raw_field(block, 5 + i, rf, sizeof rf))
                continue;
            const char *e = strchr(rf, '=');
            if (e && e[1])
                *k[i] = FINITE_OR_MVC(UTIL_atofv(e + 1));
        }
    }
    // The filter start comes only in records 3 and 4, so between them the known filter stands.
    if ((rec == 3 || rec == 4) && raw_field(block, 7, rf, sizeof rf)) {
        long long ft = filter_start(rf);
        if (ft >= 0) {
            if (ft != p->filter_time) {
                new_filter = true;
                p->countdown = PSAP3_COUNTDOWN;
            }
            // The pending record is judged once, against the first valid start after it arrived.
            // If they match, the filter was already in use before the client started, so length
            // and I0 are resumed and no new filter is logged. Otherwise it is dropped.
            if (p->have_pending) {
                p->have_pending = FALSE;
                if ((long long)p->pending.filter_time == ft) {
                    new_filter = false;
                    p->total_length = p->pending.length;
                    for (int w = 0; w < 3; w++)
                        p->I0[w] = p->pending.I0[w];
                }
            }
            p->filter_time = ft;
        }
    }

    int count = 0;
    // Counted before the record number is checked, so a record outside 0 to 59 still counts as
    // received.
    if (ABS_rate_add(&p->rate, now, &count))
        monitor(p, 1, "Probable instrument clock error, expected %d records but got %d", 3600, count);

    if (rec < 0 || rec > 59)
        return FALSE;
    // Records 5, 6 and 7 give channels 0, 1 and 2; record 8 gives -1 and carries no sums.
    int w = (int)(rec % 4) - 1;
    if (w >= 0) {
        long long n, s, r;
        // All three sums are parsed before any is stored, so a damaged record leaves the previous
        // base intact.
        if (!raw_field(block, 3, rf, sizeof rf) || !parse_hex(rf, &n) || !raw_field(block, 1, rf, sizeof rf) ||
            !parse_hex(rf, &s) || !raw_field(block, 2, rf, sizeof rf) || !parse_hex(rf, &r))
            return FALSE;
        long long pn = p->sum_n[w], ps = p->sum_sam[w], pr = p->sum_ref[w];
        p->sum_n[w] = n;
        p->sum_sam[w] = s;
        p->sum_ref[w] = r;
        long long dN = -1;
        if (pn != -1) {
            dN = n - pn;
            if (n < pn)
                dN += kCountWrap;
        }
        double Is = intensity(dN, ps, s), Ir = intensity(dN, pr, r);
        // An unusable intensity leaves the last ratio and difference standing, and the next good
        // record compares with that older ratio.
        if (ok(Is) && ok(Ir) && Is > 0 && Ir > 0) {
            double I = FINITE_OR_MVC(Is / Ir), dI = MVC;
            if (ok(I) && I != 0 && ok(p->last_I[w]) && p->last_I[w] != 0)
                dI = FINITE_OR_MVC(log(p->last_I[w] / I));
            p->last_I[w] = I;
            p->last_dI[w] = dI;
        }
        p->last_sample[w] = Is;
        p->last_reference[w] = Ir;
    }

    // Multiplies by a factor from the reported transmittance, before any calibration. With K0 0.9,
    // K1 1.2 and transmittance 0.8 the factor is 1.86, so 1e-5 becomes 1.86e-5.
    if (p->cfg.reverse_weiss && ok(p->last_K0) && ok(p->last_K1)) {
        for (int c = 0; c < 3; c++)
            if (ok(tr[c]) && ok(bap[c]))
                bap[c] = FINITE_OR_MVC(bap[c] * (p->last_K1 * tr[c] + p->last_K0));
    } else {
        // Stays set until the averages are cleared, so a single report without the correction
        // marks the whole interval.
        p->avg_flags |= 0x1000;
    }

    // The ratio expected at a transmittance of 1: a ratio of 0.76 at 0.95 gives 0.8.
    auto norm = [&](int c) {
        if (ok(p->last_I[c]) && ok(tr[c]) && tr[c] != 0)
            return FINITE_OR_MVC(p->last_I[c] / tr[c]);
        return (double)MVC;
    };
    if (new_filter) {
        for (int c = 0; c < 3; c++) {
            // Within 0.001 of full transmittance the present ratio is itself taken as I0.
            if (ok(tr[c]) && fabs(tr[c] - 1.0) < 0.001 && ok(p->last_I[c]))
                p->I0[c] = p->last_I[c];
            else
                p->I0[c] = norm(c);  // missing when neither rule gives a value
        }
        // Logged after I0 is set, because the record's In columns read it from p.
        if (p->ops.log)
            p->ops.log("n", now);
    } else {
        // For a known filter only gaps are filled. An existing I0 must not move, or the calculated
        // transmittance would lose its fixed base.
        for (int c = 0; c < 3; c++)
            if (!ok(p->I0[c]))
                p->I0[c] = norm(c);
    }

    double Q = ok(Qr) ? FINITE_OR_MVC(PHYSUNITS_applypoly(&p->cal_q, Qr)) : MVC;
    p->last_Q = Q;
    // Added whether or not averaging is on or a filter change is running, so the sample length
    // follows all flow.
    AVG_shift_add(&p->avg_Q_always, Q);

    // A record brings new intensities for one channel only, so only that channel's rings advance.
    // Detection therefore runs on green records, after their values have entered the rings.
    if (w >= 0) {
        AVG_fixed_add(&p->sm_sam[w], p->last_sample[w]);
        AVG_fixed_add(&p->sm_ref[w], p->last_reference[w]);
        if (w == 1)
            check_change(p, p->last_reference[1], tr[1]);
    }

    double bapI[3], trc[3];
    bool any_calc = false, any_bad = false;
    BOOL averaging = p->ops.averaging ? p->ops.averaging() : TRUE;
    for (int c = 0; c < 3; c++) {
        trc[c] = ok(tr[c]) ? FINITE_OR_MVC(PHYSUNITS_applypoly(&p->cal_tr[c], tr[c])) : MVC;
        // Corrects for the true spot area and flow. With equal areas, a reported flow of 1.0 and a
        // calibrated flow of 0.8, the absorption rises by a factor of 1.25.
        bapI[c] = (ok(Q) && Q != 0 && ok(bap[c]) && ok(Qr)) ? FINITE_OR_MVC(bap[c] * (p->cfg.area / kRefArea) * (Qr / Q))
                                                           : MVC;
        if (ok(p->I0[c]) && p->I0[c] != 0 && ok(p->last_I[c])) {
            p->last_tr[c] = FINITE_OR_MVC(p->last_I[c] / p->I0[c]);
            if (ok(p->last_tr[c]))
                any_calc = true;
            // Each channel that disagrees takes one from the countdown, so a single report can
            // take up to three. With a threshold of 0.05, a reported 0.900 against a calculated
            // 0.840 counts.
            if (!p->change.changing && ok(trc[c]) && p->countdown > 0 && ok(p->last_tr[c]) &&
                fabs(trc[c] - p->last_tr[c]) > p->cfg.tr_threshold) {
                any_bad = true;
                if (--p->countdown == 0)
                    monitor(p, 1,
                            "Transmittance calculation discrepancy (channel %d), instrument reported %.3f but "
                            "calculated %.7f.  Please change the PSAP filter.",
                            c, trc[c], p->last_tr[c]);
            }
        }
        // Added after check_change, so the detector sees the transmittance ring without the
        // present report.
        AVG_fixed_add(&p->sm_tr[c], trc[c]);
        // A change begun earlier in this same report already counts, so its absorption is blanked
        // and kept out of the averages.
        if (p->change.changing) {
            bap[c] = MVC;
            bapI[c] = MVC;
        } else if (averaging) {
            AVG_shift_add(&p->avg_bap[c], bapI[c]);
            AVG_shift_add(&p->avg_tr[c], trc[c]);
        }
    }
    // A report with a calculated value and no disagreement restores the full count, so scattered
    // outliers do not add up to a warning.
    if (any_calc && !any_bad)
        p->countdown = PSAP3_COUNTDOWN;
    if (!p->change.changing)
        p->avg_flags |= PSAP_tr_flags(trc, 3);
    p->flags = (WORD)(p->avg_flags | p->change.persist_flags);

    NET_PSAP3_Instant &in = p->inst;
    in.start_time = now;
    in.Q = Q;
    double ra[3];
    for (int c = 0; c < 3; c++) {
        // bap holds the reported absorption before the area and flow correction, bap_I the
        // corrected one. The interval average is made from the second.
        in.bap[c] = bap[c];
        in.bap_I[c] = bapI[c];
        in.tr[c] = trc[c];
        in.I_sample[c] = p->last_sample[c];
        in.I_reference[c] = p->last_reference[c];
        in.I_sam_rsd[c] = FINITE_OR_MVC(AVG_fixed_rsd(&p->sm_sam[c]));
        in.I_ref_rsd[c] = FINITE_OR_MVC(AVG_fixed_rsd(&p->sm_ref[c]));
        in.I[c] = p->last_I[c];
        in.dI[c] = p->last_dI[c];
        p->rsd_sam[c] = in.I_sam_rsd[c];
        p->rsd_ref[c] = in.I_ref_rsd[c];
        ra[c] = AVG_shift_running_avg(&p->avg_bap[c]);
    }
    if (p->ops.send) {
        p->ops.send(MSG_PSAP3_INSTANT, 1, &in, sizeof in, nullptr);
        NET_COMMON_PSAP_Instant ci;
        ABS_fill_instant(&ci, now, in.bap, ra);
        p->ops.send(MSG_COMMON_PSAP_INSTANT, 1, &ci, sizeof ci, nullptr);
    }
    return TRUE;
}

void PSAP3_clear_avgs(PSAP3 *p)
{
    for (int c = 0; c < 3; c++) {
        AVG_shift_clear(&p->avg_bap[c]);
        AVG_shift_clear(&p->avg_tr[c]);
    }
    AVG_shift_clear(&p->avg_Q_always);
    p->avg_flags = 0;
}

void PSAP3_write_avg(PSAP3 *p, FTIME t)
{
    // Uses the present time, not t, and must run before the flow average is cleared below.
    PSAP_length_add(&p->total_length, &p->last_avg_time, p->ops.now(), AVG_shift_avg(&p->avg_Q_always), p->cfg.area);
    NET_PSAP3_Avg a;
    a.start_time = t;
    for (int c = 0; c < 3; c++) {
        a.bap[c] = AVG_shift_avg(&p->avg_bap[c]);
        a.tr[c] = AVG_shift_avg(&p->avg_tr[c]);
        // Stored with f1 before the log call, since the log table reads both from p.
        p->avg_bap_out[c] = a.bap[c];
    }
    p->f1 = p->ops.system_flags ? p->ops.system_flags() : 0;
    if (p->ops.log)
        p->ops.log("a", t);
    if (p->ops.send) {
        p->ops.send(MSG_PSAP3_AVERAGE, 1, &a, sizeof a, nullptr);
        NET_COMMON_PSAP_Avg ca;
        ABS_fill_avg(&ca, t, a.bap);
        p->ops.send(MSG_COMMON_PSAP_AVERAGE, 1, &ca, sizeof ca, nullptr);
        // Sent after the length was extended, so the kept record is current. I0 goes with it so
        // that a later start can carry on with the same filter.
        if (p->filter_time >= 0) {
            NET_PSAP3_FilterInfo fi;
            fi.filter_time = (TIME32)p->filter_time;
            fi.length = p->total_length;
            for (int c = 0; c < 3; c++)
                fi.I0[c] = p->I0[c];
            p->ops.send(MSG_PSAP3_FILTERINFO, 6, &fi, sizeof fi, p->prefix.c_str());
        }
    }
    PSAP3_clear_avgs(p);
}

void PSAP3_message(PSAP3 *p, NETMSG_type type, DWORD flags, const char *src, const char *dest, const void *pds)
{
    if (!pds)
        return;
    if (type == MSG_PSAP3_FILTERINFO) {
        // Only a record addressed to this client's own prefix is taken.
        if (!dest || UTIL_strcasecmp(dest, p->prefix.c_str()))
            return;
        const auto *fi = (const NET_PSAP3_FilterInfo *)pds;
        if ((long long)fi->filter_time != p->filter_time) {
            // Held back instead of applied, because only the instrument's next filter start can
            // show whether the record still belongs to the filter in place.
            p->pending = *fi;
            p->have_pending = TRUE;
            p->countdown = PSAP3_COUNTDOWN;
        }
    } else if (type == MSG_PSAP3_SETFILTERSATUS) {
        if (!PSAP_set_command_accepted(flags, src, p->prefix.c_str()))
            return;
        PSAP3_set_change_state(p, ((const NET_PSAP3_FilterStatus *)pds)->changing_filter, TRUE);
    }
}
