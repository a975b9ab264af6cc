// Acquisition client of the M903 single-wavelength (green) nephelometer, on
// the client skeleton. The instrument streams one report a line unasked;
// station temperature and humidity arrive as shared I/O variables and
// replace the instrument's own. The client takes part in the CO2 span check
// with locks and sums only: the gas is switched outside it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "avg.h"
#include "client.h"
#include "conf.h"
#include "eventat.h"
#include "io.h"
#include "m903report.h"
#include "nephinputs.h"
#include "nephspan.h"
#include "nephspan_client.h"
#include "nephtable.h"
#include "net_ds/nephm903.h"
#include "physunits.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr unsigned kInstantPoints = 5;

// One set of the seven values, as the averagers and the rings hold them.
template <class T> struct Seven {
    // The members must share one type and stay in one run, because all() hands out the address of
    // bspg as the start of an array of kSeven. bspg must stay first: process_report treats index 0
    // apart from the other six.
    T bspg, greenref, T_neph, RH_neph, T_inlet, RH_inlet, P;
    T *all() { return &bspg; }
};
constexpr int kSeven = 7;

struct M903_state {
    EVENTAT_event *eva_broadcast_instant;
    char chan_inlet_temp[32], chan_neph_temp[32], chan_inlet_rh[32];
    PHYSUNITS_poly cal_T_neph, cal_RH_inlet;
    Seven<AVG_shifting> avg;
    Seven<AVG_fixed> in;
    char wavelength_green[128];
    double bsg_air[3];
    IO_real_input_def ai_var_defs;
    NET_NEPHM903_Instant last_instant;
    NEPHSPAN_state sc;
};

// Static for the life of the process, since the log tables and the shared I/O bindings hold
// addresses inside it.
M903_state S;

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

FTIME now()
{
    return UTIL_ftime();
}

const char *key(CONF_node *n, const char *path)
{
    return CONF_lookup(n, path);
}

// A shared variable by name; missing when the name is empty or unknown.
double shared(const char *name)
{
    return name[0] == '\0' ? MVC : IO_lookup(name);
}

// Status is the one message here sent with the SAVE flag; the instant and average records are only
// broadcast.
void send_status(BOOL up)
{
    NET_NEPHM903_Status st = {up};
    CLIENT_send(MSG_NEPHM903_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// The results passed in are not needed, because the rows of the "k" table point straight at
// S.sc.results.
void spancheck_log(void *, const NET_COMMON_Neph_SpancheckResults *, const NET_NEPH_SpancheckCalibration *)
{
    LOG_write(&g_logfile, &g_lnk, "k", now());
}

void define_ai_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    // The channels are bound to fields of last_instant by address, so broadcast_instant has to
    // refresh that same object before it updates the shared inputs.
    NET_NEPHM903_Instant &v = S.last_instant;
    const NEPHINPUT_channel channels[] = {
        {"U", &v.RH_neph}, {"Uu", &v.RH_inlet}, {"T", &v.T_neph}, {"Tu", &v.T_inlet}, {"P", &v.P}};
    NEPHINPUT_define(in, out, channels, sizeof channels / sizeof *channels);
}

// An empty name means none. The configuration file keeps no empty value,
// so a blank one (" ") stands for it.
void channel(CONF_node *local, const char *path, const char *fmt, const char *prefix, char *out, size_t n)
{
    // An absent key and a blank one differ. With prefix N11 an absent "chan;T_inlet" gives Tu_N11,
    // while a blank value is stripped to an empty name, for which shared() returns MVC and
    // process_report falls back on the instrument where it can.
    if (CONF_lookup_tree(local, path) == NULL) {
        snprintf(out, n, fmt, prefix);
        return;
    }
    const char *v = key(local, path);
    UTIL_strncpynt(out, v != NULL ? v : "", n);
    UTIL_strip_lead_trail_space(out);
}

void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    g_have_comms = FALSE;
    S.eva_broadcast_instant = NULL;
    for (int i = 0; i < kSeven; i++) {
        AVG_shift_init(&S.avg.all()[i]);
        AVG_fixed_init(&S.in.all()[i], kInstantPoints);
    }
    channel(local, "chan;T_inlet", "Tu_%s", prefix, S.chan_inlet_temp, sizeof S.chan_inlet_temp);
    channel(local, "chan;T_neph", "T_%s", prefix, S.chan_neph_temp, sizeof S.chan_neph_temp);
    channel(local, "chan;RH_inlet", "U_%s", prefix, S.chan_inlet_rh, sizeof S.chan_inlet_rh);
    // The default is offset 0 and slope 1, which leaves a reading unchanged. An empty value is
    // treated like an absent one. Both polynomials are released in log_stage_cleanup.
    for (auto [poly, path] : {std::pair{&S.cal_T_neph, "cal;T_neph"}, std::pair{&S.cal_RH_inlet, "cal;RH_inlet"}}) {
        const char *v = key(local, path);
        PHYSUNITS_buildpoly(poly, v != NULL && v[0] != '\0' ? v : "0.0,1.0");
    }
    const char *wl = key(local, "Config;Wavelength;G");
    // The default text and the NULL handling of M903_rayleigh_green agree: with no key the label
    // says 545 and the reference is the 545 nm constant.
    UTIL_strncpynt(S.wavelength_green, wl != NULL ? wl : "545;RR Neph", sizeof S.wavelength_green);
    // Values are in m-1 in the order blue, green, red. Only green follows the configured
    // wavelength; it is also the only colour process_report adds to the span check sums.
    S.bsg_air[0] = 2.789e-5;
    S.bsg_air[1] = M903_rayleigh_green(wl);
    S.bsg_air[2] = 4.605e-6;

    NEPHSPAN_bus bus;
    NEPHSPAN_client_bus(&bus, &S.sc);
    // Hooks not set below stay null. S.bsg_air has to be filled before this point, because
    // NEPHSPAN_init is given its address.
    NEPHSPAN_make make = {};
    make.bsg_air = S.bsg_air;
    make.have_comms = NEPHSPAN_client_have_comms;
    make.log_results = spancheck_log;
    NEPHSPAN_init(&S.sc, &bus, &make, prefix);

    // Initialised even without a "var" section, because the update, send, clear and delete calls
    // elsewhere use it unconditionally.
    IO_real_input_init(&S.ai_var_defs);
    if (CONF_node *var = CONF_lookup_tree(local, "var"))
        IO_real_input_build(&S.ai_var_defs, var, define_ai_var, NULL, NULL, NULL, NULL);
}

// Undoes start_comms, and also runs from post_init when no broadcast event exists yet, hence the
// NULL test. Clearing the pointer afterwards keeps a second call from deleting the same event
// twice.
void drop_comms()
{
    send_status(FALSE);
    g_have_comms = FALSE;
    if (S.eva_broadcast_instant != NULL)
        EVENTAT_delete(S.eva_broadcast_instant);
    S.eva_broadcast_instant = NULL;
    NEPHSPAN_drop_comms(&S.sc);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Taking the path of a lost connection gives listeners a saved "down" status before the first
    // report has arrived.
    drop_comms();
}

void avg_add(AVG_shifting *a, double v)
{
    if (!missing(v))
        AVG_shift_add(a, v);
}

// Handles one report line for both start_comms and the regular line work. A line that does not
// parse returns FALSE before any average, sum or ring has changed. Otherwise the values are chosen
// and calibrated first, then go to the averages, the span check sums and the rings.
BOOL process_report(const char *rep)
{
    M903_report r;
    if (!M903_parse(rep, &r))
        return FALSE;
    Seven<double> v;
    v.bspg = r.bsp;
    v.greenref = r.ref;
    v.P = r.P;
    v.T_neph = shared(S.chan_neph_temp);
    // The instrument reports kelvin, so 298.15 becomes 25 C. MVC is passed on as it is, because
    // subtracting from it would make an ordinary number that the missing() tests no longer catch.
    if (missing(v.T_neph))
        v.T_neph = missing(r.T_K) ? MVC : r.T_K - 273.15;
    // The calibration applies whichever source supplied the value, and must come before RH_neph is
    // computed from it.
    v.T_neph = PHYSUNITS_applypoly(&S.cal_T_neph, v.T_neph);
    v.RH_inlet = shared(S.chan_inlet_rh);
    if (missing(v.RH_inlet))
        v.RH_inlet = r.RH;
    v.RH_inlet = PHYSUNITS_applypoly(&S.cal_RH_inlet, v.RH_inlet);
    // The report holds no inlet temperature, so there is nothing to fall back on: without the
    // shared channel both T_inlet and the calculated RH_neph are missing.
    v.T_inlet = shared(S.chan_inlet_temp);
    v.RH_neph = M903_rh_neph(v.T_inlet, v.RH_inlet, v.T_neph);

    if (LOG_avg_averaging(&g_lac)) {
        // During a span check the instrument measures check gas instead of aerosol, so its
        // scattering stays out of the average. The loop below starts at 1 for that reason, and the
        // other six values go on being averaged.
        if (!NEPHSPAN_running(&S.sc))
            avg_add(&S.avg.bspg, v.bspg);
        for (int i = 1; i < kSeven; i++)
            avg_add(&S.avg.all()[i], v.all()[i]);
    }

    // Only valid values enter the sums: a missing one would count as 0.
    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    if (NEPHSPAN_current_run(&S.sc, &sum, &cnt)) {
        NEPHSPAN_add(&sum->bsp[1], &cnt->bsp[1], v.bspg);
        NEPHSPAN_add(&sum->T, &cnt->T, v.T_neph);
        NEPHSPAN_add(&sum->RH, &cnt->RH, v.RH_neph);
        NEPHSPAN_add(&sum->P, &cnt->P, v.P);
        // Pressure over kelvin temperature, a measure of gas density: 1013.25 hPa at 20 C gives
        // about 3.456. It is formed for each report from a pair of valid values, and the lower
        // limit keeps the divisor above zero.
        if (!missing(v.P) && !missing(v.T_neph) && v.T_neph > -273.15)
            NEPHSPAN_add(&sum->den, &cnt->den, v.P / (v.T_neph + 273.15));
    }

    // Unlike the averages and sums, the rings take every value, missing ones included, so all
    // seven advance together by one step per accepted report.
    for (int i = 0; i < kSeven; i++)
        AVG_fixed_add(&S.in.all()[i], v.all()[i]);
    return TRUE;
}

// The function passed as f decides which average is read: the running one for the instant record,
// the one since the last clear for the average record. Out may be any record with these field
// names.
template <class Out> void fill(Out *o, FTIME t, double (*f)(const AVG_shifting *))
{
    o->start_time = t;
    o->bspg = f(&S.avg.bspg);
    o->greenref = f(&S.avg.greenref);
    o->T_neph = f(&S.avg.T_neph);
    o->RH_neph = f(&S.avg.RH_neph);
    o->T_inlet = f(&S.avg.T_inlet);
    o->RH_inlet = f(&S.avg.RH_inlet);
    o->P = f(&S.avg.P);
}

// The station-wide record: green scattering only, no exponents.
template <class Src> void shared_record(NET_COMMON_Neph_Shared *o, const Src &s)
{
    // All six start as missing, so blue, red and every backscattering value stay so once green is
    // put at index 1.
    for (int i = 0; i < 3; i++)
        o->bsp[i] = o->bbsp[i] = MVC;
    o->bsp[1] = s.bspg;
    o->T_inlet = s.T_inlet;
    o->T_neph = s.T_neph;
    o->RH_inlet = s.RH_inlet;
    o->RH_neph = s.RH_neph;
    o->P_neph = s.P;
    o->alphaGR = o->alphabGR = MVC;
}

// Runs as a repeating event from start_comms until drop_comms deletes it. It reads the rings and
// running averages without clearing them, so broadcasting does not disturb the logged averages.
void broadcast_instant(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    // Counted from the present and not from the scheduled time, so a late run puts off the next
    // one instead of causing a burst to catch up.
    a->repeat_time = now() + 1.0;
    const FTIME t = p->sched_time;
    NET_NEPHM903_Instant &in = S.last_instant;
    in.start_time = t;
    in.bspg = AVG_fixed_avg(&S.in.bspg);
    in.greenref = AVG_fixed_avg(&S.in.greenref);
    in.T_neph = AVG_fixed_avg(&S.in.T_neph);
    in.RH_neph = AVG_fixed_avg(&S.in.RH_neph);
    in.T_inlet = AVG_fixed_avg(&S.in.T_inlet);
    in.RH_inlet = AVG_fixed_avg(&S.in.RH_inlet);
    in.P = AVG_fixed_avg(&S.in.P);
    fill(&in.running, t, AVG_shift_running_avg);
    CLIENT_send(MSG_NEPHM903_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    NET_COMMON_Neph_Instant ci;
    ci.start_time = t;
    shared_record(&ci.in, in);
    shared_record(&ci.ra, in.running);
    CLIENT_send(MSG_COMMON_NEPH_INSTANT, MSGFLAG_BROADCAST, &ci, sizeof ci);
    // Comes after the fields of last_instant have been refreshed, since the shared inputs refer to
    // them.
    IO_real_input_update(&S.ai_var_defs, &g_lac);
    IO_real_input_send_instant(&S.ai_var_defs, &g_lnk.msg_lnk);
}

// The instrument cannot be asked for anything, so the link counts as up once a whole line has
// arrived and parsed. That first report is already in the rings when the broadcast event starts.
BOOL start_comms()
{
    if (!CLIENT_flush(0.1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    char line[256];
    if (!CLIENT_read_line(3.0, 1.0, line, sizeof line) || line[0] == '\0')
        return FALSE;
    // Cleared before the first line is handled, so the count starts afresh with each attempt that
    // received a line.
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    send_status(TRUE);
    // An event left from an earlier start is removed first; two of them would send each instant
    // record twice.
    if (S.eva_broadcast_instant != NULL)
        EVENTAT_delete(S.eva_broadcast_instant);
    S.eva_broadcast_instant = EVENTAT_add(now(), broadcast_instant, NULL, 0);
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work(2.0, process_report);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    switch (pm->msg->msg) {
    case MSG_COMMON_NEPH_SPANCHECK_ABORT:
        NEPHSPAN_abort(&S.sc);
        break;
    case MSG_COMMON_NEPH_SPANCHECK_ISSUE:
        // A request without data is ignored, because the span check needs the settings it carries.
        if (pm->pds)
            NEPHSPAN_issue(&S.sc, (const NET_COMMON_Neph_SpancheckIssue *)pm->pds, now());
        break;
    default:
        break;
    }
}

// The rings in S.in are left alone, so instant values carry on across the end of an averaging
// period.
void clear_avgs()
{
    for (int i = 0; i < kSeven; i++)
        AVG_shift_clear(&S.avg.all()[i]);
    IO_real_input_clear_avg(&S.ai_var_defs);
}

// The order matters: the "a" columns read S.avg in place and fill() reads it again, so the
// clearing has to come last. Cleared any earlier, the log or the messages would lose the period.
void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_NEPHM903_Avg a;
    fill(&a, t, AVG_shift_avg);
    CLIENT_send(MSG_NEPHM903_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    NET_COMMON_Neph_Avg ca;
    ca.start_time = t;
    shared_record(&ca.avg, a);
    CLIENT_send(MSG_COMMON_NEPH_AVERAGE, MSGFLAG_BROADCAST, &ca, sizeof ca);
    IO_real_input_send_avg(&S.ai_var_defs, &g_lnk.msg_lnk, t);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void instrument_cleanup()
{
    for (int i = 0; i < kSeven; i++) {
        AVG_shift_delete(&S.avg.all()[i]);
        AVG_fixed_delete(&S.in.all()[i]);
    }
}

// Releases what instrument_cleanup leaves: the shared inputs and the two calibration polynomials.
void log_stage_cleanup()
{
    IO_real_input_delete(&S.ai_var_defs);
    PHYSUNITS_freepoly(&S.cal_T_neph);
    PHYSUNITS_freepoly(&S.cal_RH_inlet);
}

// ----------------------------------------------------------------- tables

NEPHTABLE g_main, g_span;

// The rows store addresses, not values, so the tables are built once and each log line picks up
// whatever S holds then.
void build_tables()
{
    NEPHTABLE *t = &g_main;
    char *w = S.wavelength_green;
    // Scattering is held in m-1 but logged in Mm-1, so this row goes through a scaling function:
    // 1.2e-5 is shown as 12. The plain averager types would print it unscaled.
    NEPHTABLE_row(t, "BsG", "*@04.2f", "9999.99", LVT_FUNCTION, &S.avg.bspg,
                  "Aerosol total light scattering coefficient (Mm-1) green", w, NEPHTABLE_scale_scattering);
    NEPHTABLE_row(t, "T", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &S.avg.T_neph, "Temperature inside nephelometer (C)");
    NEPHTABLE_row(t, "Tu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &S.avg.T_inlet,
                  "Temperature at nephelometer inlet (C)");
    NEPHTABLE_row(t, "U", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &S.avg.RH_neph,
                  "Relative humidity (percent) inside nephelometer (calculated)");
    NEPHTABLE_row(t, "Uu", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &S.avg.RH_inlet,
                  "Relative humidity (percent) at nephelometer inlet");
    NEPHTABLE_row(t, "P", "*@04.1f", nullptr, LVT_AVG_SHIFTING, &S.avg.P, "Pressure inside nephelometer (hPa)");
    NEPHTABLE_row(t, "CrG", "*@02.03.02e", nullptr, LVT_AVG_SHIFTING_RUNNING, &S.avg.greenref, "Green reference", w);
    NEPHTABLE_row(t, "F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, "System flags");
    NEPHTABLE_end(t);

    t = &g_span;
    NET_COMMON_Neph_SpancheckResults *r = &S.sc.results;
    NEPHTABLE_span_scalars(t, r, FALSE, FALSE);
    const struct {
        const char *name, *fmt, *mvc, *desc;
        double *v;
    } green[] = {
        {"Bs1G", "*@04.2f", "9999.99", "Aerosol total light scattering coefficient (Mm-1) AIR green", &r->air.bsp[1]},
        {"Bs2G", "*@04.2f", "9999.99", "Aerosol total light scattering coefficient (Mm-1) CO2 green", &r->co2.bsp[1]},
        {"Bs2gG", "*@04.2f", "9999.99", "CO2 Rayleigh scattering at STP (Mm-1) green", &r->bsgCO2[1]},
        {"PCTsG", "*02.03.02e", nullptr, "Scattering percent error green", &r->pcterrTS[1]},
    };
    for (const auto &g : green) {
        // The missing-value text doubles as the mark of a scattering row. The three rows that have
        // one are scaled to Mm-1; PCTsG has none and is printed as the plain percentage it is.
        const BOOL scattering = g.mvc != nullptr;
        NEPHTABLE_row(t, g.name, g.fmt, g.mvc, scattering ? LVT_FUNCTION : LVT_DOUBLE, g.v, g.desc, w,
                      scattering ? NEPHTABLE_scale_scattering_inst : nullptr);
    }
    NEPHTABLE_end(t);
}

// The column names must match rows of the tables above. The position of "k" matters too, because
// pre_init_tables fills entry 2 by index.
CLIENT_record g_records[] = {
    {"a", "F;BsG;Tu;T;Uu;U;P", nullptr},
    {"m", "F;CrG", nullptr},
    {"k", "*", nullptr},
    {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"io", "neph,spancheck", nullptr};

CLIENT_def g_def;

void pre_init_tables(CONF_node *root, CONF_node *local, const char *prefix)
{
    pre_init(root, local, prefix);
    build_tables();
    // Taken only after the tables are complete, since adding a row could move the storage these
    // pointers refer to.
    g_def.lmd = g_main.rows.data();
    g_records[2].lmd = g_span.rows.data();
}

} // namespace

// The tables are not set here: pre_init_tables adds them once the configuration has been read into
// S.
int main(int argc, char **argv)
{
    g_def.inst_type = "nephM903";
    g_def.revision = "!fil;vak2;revision,$Revision: 4059 $ Aug 21 2014 14:24:07";
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.shared_io = TRUE;
    g_def.pre_init = pre_init_tables;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = log_stage_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
