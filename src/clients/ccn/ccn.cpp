// CCN counter: streamed count and housekeeping records, the column model
// child that gives each average its supersaturation, the set-point from the
// hourly schedule, the console, a TDMA program on its own port and the
// calibration scans.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ccnlogic.h"
#include "cpccommon.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/ccn.h"
#include "prgpipe.h"
#include "serialcom.h"
#include "vakfile.h"

namespace {

// Averaged values besides the bins: cnc, cnc_stable, ss_setting, then the
// housekeeping values in report order.
enum { V_CNC, V_CNC_STABLE, V_SS, V_HK0, N_VALUES = V_HK0 + CCN_HK_VALUES };

// Seconds to wait for a report line, both at comms start and while streaming; cleanup waits one
// second longer for a read that is still out.
constexpr double k_line_timeout = 8.0;
// A count record chained with a housekeeping record runs past the standard
// reader's 255 characters once the bins reach 100 per cm3.
constexpr size_t k_line_size = 4096;
// The least time in seconds between two clearings of the TEC3-TEC1 spread, however short the
// averaging interval is.
constexpr double k_spread_span = 30.0;

// All callbacks share this one object. build_table stores pointers to held, uc, tdma_flags and the
// calibration values, so a log record prints what they contain when LOG_write runs.
struct State {
    AVG_shifting bins[CCN_BINS], vals[N_VALUES], spread, ref;
    FTIME spread_cleared;
    NET_CCN_Avg held;
    // FALSE only while the held record waits for the model's answer. Whoever finds it FALSE and
    // cannot wait longer must write the record before held changes.
    BOOL written;
    double uc;        // "Uc" of the held record
    int bin_number;   // the interval's
    BYTE stable;      // the interval's stable flags
    WORD alarm;       // the interval's alarm bits
    BYTE tdma_flags;  // the interval's TDMA control flags
    NET_CCN_Instant in;
    double std_dev_stable;
    char ref_tag[32];
    EVENTAT_event *instant;

    // Column model.
    PRGPIPE_link model;
    // At most one calculation is out at a time: awaiting is set when a request is sent and cleared
    // by the answer or by the end of the model.
    BOOL model_running, awaiting;
    NET_CCN_DMTModelResults results;

    // Set-point.
    double last_sp;
    FTIME sp_time;
    BOOL scanning;
    double exit_sp;

    // Calibration.
    std::vector<CCN_step> steps;
    std::string output;
    int step;  // -1: no scan
    int cycles;
    // The set-point to return to after a scan. A set-point message that comes during the scan
    // replaces it instead of disturbing the running step.
    double scan_saved_sp;
    // Times of the running step, -1 outside a scan. scan_end makes write_avg skip averages that
    // reach back into a scan, and is -1 once that is over.
    FTIME step_avg_start, step_advance, scan_end;
    EVENTAT_event *cal_event;
    double dtcal, vcal, dcal, ncal;

    // TDMA.
    SERIALCOM_link tdma_lnk;
    // tdma_read_out is TRUE while a read request is pending on the TDMA link, so that tdma_work
    // does not issue a second one.
    BOOL tdma_on, tdma_read_out;
    CCN_tdma tdma;
} S;

CLIENT_def g_def;

BOOL in_scan()
{
    return S.step >= 0;
}

BOOL should_average()
{
    // In a scan the step's own flush time decides, not the log's averaging control: samples count
    // from step_avg_start on.
    if (in_scan())
        return UTIL_ftime() >= S.step_avg_start;
    return LOG_avg_averaging(&g_lac);
}

// Monitor log only.
void note(const char *fmt)
{
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 0, (FTIME)(time_t)UTIL_ftime(), fmt, g_logname);
}

void monitor(const char *fmt)
{
    // The format needs one %s, which takes the log name. The time is cut to whole seconds.
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 1, (FTIME)(time_t)UTIL_ftime(), fmt, g_logname);
}

void send_status(BOOL comms, BOOL cal)
{
    NET_CCN_Status st{comms, cal};
    CPC_broadcast(MSG_CCN_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// ------------------------------------------------------------ set-point

BOOL write_setpoint(double v)
{
    // The limits keep the text at five characters: 0.3 goes out as "00.30", 120 as "99.99" and a
    // negative value as "00.00".
    if (v < 0)
        v = 0;
    if (v > 99.99)
        v = 99.99;
    char b[16];
    snprintf(b, sizeof b, "%05.2f", v);
    if (!CPC_write(b))
        return FALSE;
    // Reached only after a successful write, and v is the limited value, so last_sp is what was
    // sent rather than what was asked for.
    S.last_sp = v;
    return TRUE;
}

void run_sp(EVENTAT_params *p, EVENTAT_action *a, void *pd);

// While run_sp runs, its own event is not pending: its next run.
struct {
    BOOL on;
    double sp;
    FTIME at;
} g_running_sp;

void broadcast_sp()
{
    NET_CCN_Scanning sc{};
    sc.enabled = S.scanning;
    if (in_scan()) {
        // A running step reports its own gradient as the set-point and the time it ends. The
        // hourly schedule is suspended meanwhile, so no next set-point is given.
        sc.last = S.steps[(size_t)S.step].dT;
        sc.time_last = S.step_advance;
        sc.next = MVC;
        sc.time_next = -1;
    } else {
        sc.last = S.last_sp;
        sc.time_last = S.sp_time;
        // The next set-point is read from the pending run_sp event itself, whose parameter is a
        // double as read_schedule added it.
        EVENTAT_event *ev = EVENTAT_findnext(EVENTAT_match_callback, (void *)run_sp);
        sc.next = ev ? *(const double *)EVENTAT_paramofevent(ev) : MVC;
        sc.time_next = ev ? EVENTAT_timeofevent(ev) : -1;
        // With a single hourly entry no other event is pending while run_sp runs, so its own next
        // run is announced. With entries at minutes 0 and 30, the run at 0 finds the one at 30
        // pending, which is sooner than its own in 60 minutes.
        if (g_running_sp.on && (ev == NULL || g_running_sp.at < sc.time_next)) {
            sc.next = g_running_sp.sp;
            sc.time_next = g_running_sp.at;
        }
    }
    CPC_broadcast(MSG_CCN_SCANNING, sc, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

void drop_comms();

void run_sp(EVENTAT_params *p, EVENTAT_action *a, void *pd)
{
    // Set before the early return, so an entry skipped by a scan or by disabled scanning comes
    // again next hour. Counting from the scheduled time keeps late runs from shifting the
    // schedule.
    a->repeat_time = p->sched_time + 3600.0;
    const double sp = *(const double *)pd;
    if (!S.scanning || in_scan() || sp == MVC)
        return;
    if (!write_setpoint(sp) && g_have_comms) {
        // The skeleton then starts comms again, which writes it once more.
        g_have_comms = FALSE;
        drop_comms();
    }
    S.sp_time = p->sched_time;
    // broadcast_sp looks at this while it is on; it is switched off right after, because the event
    // is then pending again and would be found by the search.
    g_running_sp = {TRUE, sp, a->repeat_time};
    broadcast_sp();
    g_running_sp.on = FALSE;
}

// ---------------------------------------------------------- column model

// Writes the held record "a" with "Uc" as it stands.
void write_held()
{
    // The record carries the time of its average, not the time of writing, since the model's
    // answer may come well afterwards.
    LOG_write(&g_logfile, &g_lnk, "a", S.held.start_time);
    S.written = TRUE;
}

BOOL within(double v, double lo, double hi)
{
    // Both limits belong to the range. NaN fails both comparisons and so counts as outside.
    return v >= lo && v <= hi;
}

BOOL issue_dmtmodel_calc()
{
    // FALSE tells log_avg to write the record at once. The flows must be positive because one
    // divides the other below, and a request already out blocks a new one.
    const NET_CCN_Avg &h = S.held;
    if (!S.model_running || S.awaiting || CPC_missing(h.Q_sample) || CPC_missing(h.Q_sheath) ||
        h.Q_sample <= 0 || h.Q_sheath <= 0 || CPC_missing(h.P_sample) || CPC_missing(h.T_inlet) ||
        CPC_missing(h.T1) || CPC_missing(h.T3))
        return FALSE;
    NET_CCN_DMTModelResults &r = S.results;
    r.start_time = h.start_time;
    r.ss_calc = MVC;
    // The model gets SI units: cm3 per minute become m3 per second, hPa become Pa and Celsius
    // becomes Kelvin. Flows of 45 and 455 give a total of 8.33e-6 and a sheath to sample ratio of
    // 10.1, both inside the limits below.
    r.Q_sample = h.Q_sample * 1e-6 / 60.0;
    r.Q_sheath = h.Q_sheath * 1e-6 / 60.0;
    r.P = h.P_sample * 100.0;
    r.T_inlet = h.T_inlet + 273.15;
    r.T_cold = h.T1 + 273.15;
    r.T_hot = h.T3 + 273.15;
    r.Q_tot = r.Q_sample + r.Q_sheath;
    r.Q_sh_aer = r.Q_sheath / r.Q_sample;
    if (!within(r.Q_tot, 1.6667e-6, 1e-5) || !within(r.Q_sh_aer, 2, 20) || !within(r.P, 5e4, 1.2e5) ||
        !within(r.T_inlet, 290, 320) || !within(r.T_cold, 290, 320) || !within(r.T_hot, 290, 320))
        return FALSE;
    char line[256];
    snprintf(line, sizeof line, "%E, %E, %E, %E, %E, %E, 'nul'\n", r.Q_tot, r.Q_sh_aer, r.P, r.T_inlet, r.T_cold,
             r.T_hot);
    // The newline at the end of the text completes the request. Each byte is flushed and followed
    // by a yield, so the child can read while the line is still being written.
    for (const char *c = line; *c; c++) {
        VAKFILE_write(S.model.write_stdin, c, 1);
        VAKFILE_flush(S.model.write_stdin);
        UTIL_sched_yield();
    }
    S.awaiting = TRUE;
    return TRUE;
}

void discard(int fh)
{
    char b[256];
    // A handle of -1, as start_model sets before there is a child, is left alone.
    while (fh != -1 && VAKFILE_read_atmost(fh, b, sizeof b) > 0)
        ;
}

void check_dmtmodel()
{
    if (!S.model_running)
        return;
    // Error output is read and dropped even though nobody wants it, because a child blocks once
    // its pipe is full.
    discard(S.model.read_stderr);
    if (!S.awaiting) {
        // Output that nobody asked for is dropped, so that it cannot be taken for the answer to
        // the next request.
        discard(S.model.read_stdout);
    } else {
        char b[64];
        size_t n = VAKFILE_readuntil_int(S.model.read_stdout, b, 63, "\n", TRUE);
        // The failure value needs its own test: as an unsigned number it is the largest there is
        // and would pass n > 0.
        if (n != (size_t)-1 && n > 0) {
            S.results.ss_calc = CCN_model_answer(b);
            CPC_broadcast(MSG_CCN_DMTMODELRESULTS, S.results);
            // The answer is broadcast in any case, but it reaches the log only if its record is
            // still waiting. After log_avg has given up on a record, written is TRUE and a late
            // answer changes nothing there.
            if (!S.written && S.results.start_time >= S.held.start_time) {
                S.uc = S.results.ss_calc;
                write_held();
            }
            S.awaiting = FALSE;
            return;
        }
    }
    // A model that has ended answers nothing more: its held record goes out
    // now, and later ones at once.
    if (PRGPIPE_test_dead(&S.model)) {
        S.model_running = FALSE;
        monitor("%s: DMTModel exited");
        if (S.awaiting && !S.written) {
            S.uc = MVC;
            write_held();
        }
        S.awaiting = FALSE;
    }
}

void start_model(CONF_node *local)
{
    S.model_running = FALSE;
    S.awaiting = FALSE;
    // Handles of -1 mark the absence of a child, whether the model is switched off or fails to
    // start.
    S.model = PRGPIPE_link{-1, -1, -1, -1};
    const char *run = CONF_lookup(local, "RunDMTModel");
    // Without the key the model runs. With it, the value must begin with t or T or be a non-zero
    // number, so "0" and "no" turn the model off and each record is written without a calculated
    // value.
    if (run != NULL && run[0] != 't' && run[0] != 'T' && atoi(run) == 0)
        return;
    if (!PRGPIPE_createchild("vak2.dmtmodel", &S.model, TRUE, NULL)) {
        monitor("%s: Unable to start DMTModel");
        return;
    }
    // The child's first input line names its default input file, so it must go out before any
    // calculation. Without the variable the path begins at /etc.
    const char *vak = getenv("VAK");
    VAKFILE_printf(S.model.write_stdin, "%s/etc/dmtmodel_default.inp\n", vak ? vak : "");
    VAKFILE_flush(S.model.write_stdin);
    S.model_running = TRUE;
}

// -------------------------------------------------------------- averages

void clear_avgs()
{
    for (AVG_shifting &a : S.bins)
        AVG_shift_clear(&a);
    for (AVG_shifting &a : S.vals)
        AVG_shift_clear(&a);
    AVG_shift_clear(&S.ref);
    // The spread keeps at least the last 30 s behind its running window.
    const FTIME now = UTIL_ftime();
    // A negative time means the spread was never cleared. With clearings every 10 s, one at 0 is
    // followed by the next at 40, because 30 is not more than the span.
    if (S.spread_cleared < 0 || now - S.spread_cleared > k_spread_span) {
        AVG_shift_clear(&S.spread);
        S.spread_cleared = now;
    }
    // 99 is the missing bin number, the same text the "Nn" column shows. The flags and alarm bits
    // gathered with |= start over here, for the interval and for the running values alike.
    S.bin_number = 99;
    S.stable = 0;
    S.in.running.stable_flag = 0;
    S.alarm = 0;
    S.in.running.alarm_bits = 0;
    // A TDMA that is in control now marks the new interval from its beginning, even if it sends
    // nothing more.
    S.tdma_flags = S.tdma.controls ? 1 : 0;
}

// Housekeeping value i of an average or an instant, in report order.
template <class T> double *hk_field(T *a, int i)
{
    // The order must match the hk array of a parsed record: process_hk relies on index 0 being T1
    // and index 2 being T3. The index is not checked.
    double *p[CCN_HK_VALUES] = {&a->T1,      &a->T2,       &a->T3,       &a->T_sample,   &a->T_inlet,
                                &a->T_OPC,   &a->T_nafion, &a->Q_sample, &a->Q_sheath,   &a->P_sample,
                                &a->I_laser, &a->V_fsm,    &a->T_gradient, &a->V_prop_valve};
    return p[i];
}

BOOL spread_too_large(double sd)
{
    // An absent or non-positive "StdDevStable" turns the test off, and a missing deviation never
    // counts as too large.
    return S.std_dev_stable > 0 && !CPC_missing(sd) && sd > S.std_dev_stable;
}

void log_avg(FTIME t)
{
    // The waiting record prints from S.held, which is about to be overwritten, so it must go out
    // now even without the model's answer.
    if (!S.written) {
        monitor("%s: DMTModel did not finish calculating");
        S.uc = MVC;
        write_held();
    }
    NET_CCN_Avg &h = S.held;
    h.start_time = t;
    for (int b = 0; b < CCN_BINS; b++)
        h.dN[b] = AVG_shift_avg(&S.bins[b]);
    h.cnc = AVG_shift_avg(&S.vals[V_CNC]);
    h.cnc_stable = AVG_shift_avg(&S.vals[V_CNC_STABLE]);
    h.ss_setting = AVG_shift_avg(&S.vals[V_SS]);
    for (int i = 0; i < CCN_HK_VALUES; i++)
        *hk_field(&h, i) = AVG_shift_avg(&S.vals[V_HK0 + i]);
    // The running window holds the samples since the clearing before the
    // last, which lies at least 30 s back.
    h.dT_T3_T1_stddev = AVG_shift_running_stddev(&S.spread);
    h.bin_number = S.bin_number;
    S.ncal = AVG_shift_avg(&S.ref);
    // The values of the step that is just ending, for the "k" record that advance_calibration
    // writes next. S.step must therefore not have moved on yet.
    if (in_scan()) {
        const CCN_step &s = S.steps[(size_t)S.step];
        S.dtcal = s.dT;
        S.vcal = s.v;
        S.dcal = s.d;
    }
    // Bit 0x02 comes from the spread and joins bit 0x01, which process_hk sets when a housekeeping
    // record reports instability.
    if (spread_too_large(h.dT_T3_T1_stddev))
        S.stable |= 0x02;
    h.stable_flag = S.stable;
    h.alarm_bits = S.alarm;
    CPC_broadcast(MSG_CCN_AVERAGE, h);
    CPC_send_common_average(t, h.cnc);
    // Cleared first so that a record written without a calculation cannot show the previous
    // average's result. If a request goes out, check_dmtmodel writes the record later; otherwise
    // it is written here.
    S.uc = MVC;
    if (issue_dmtmodel_calc())
        S.written = FALSE;
    else
        write_held();
    clear_avgs();
}

void write_avg(LOG_file *, FTIME t)
{
    // In a scan advance_calibration calls log_avg itself, once for each step.
    if (in_scan())
        return;
    // An average that does not start after the scan's end is skipped, since it would mix scan data
    // with normal data. With the end at 12:03:20, the one starting at 12:03:00 is dropped and the
    // one at 12:04:00 is logged, which also lifts the block.
    if (S.scan_end >= 0) {
        if (S.scan_end >= t)
            return;
        S.scan_end = -1;
    }
    log_avg(t);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

// --------------------------------------------------------------- reports

void take(AVG_shifting *avg, double v, double *running, BOOL averaging)
{
    // A sample that is left out still refreshes the running value, so the caller does not need a
    // separate path for it.
    if (averaging)
        AVG_shift_add(avg, v);
    *running = AVG_shift_running_avg(avg);
}

void process_count(const CCN_record &r)
{
    NET_CCN_Instant &in = S.in;
    if (should_average()) {
        S.bin_number = r.bin_number;
        take(&S.vals[V_CNC], r.cnc, &in.running.cnc, TRUE);
        // Stability comes from the latest housekeeping record, so the order of the records
        // matters. Counts taken while bit 0x01 is set enter cnc but not cnc_stable.
        take(&S.vals[V_CNC_STABLE], r.cnc, &in.running.cnc_stable, !(in.stable_flag & 0x01));
        in.running.bin_number = r.bin_number;
        for (int b = 0; b < CCN_BINS; b++)
            take(&S.bins[b], r.dN[b], &in.running.dN[b], TRUE);
    }
    // The instant values follow each record even when nothing is being averaged.
    in.cnc = r.cnc;
    in.bin_number = r.bin_number;
    memcpy(in.dN, r.dN, sizeof in.dN);
}

void process_hk(const CCN_record &r)
{
    NET_CCN_Instant &in = S.in;
    if (should_average()) {
        // One unstable record marks the whole interval: the bits stay until clear_avgs, and alarm
        // bits gather in the same way.
        if (!r.stable) {
            S.stable |= 0x01;
            in.running.stable_flag |= 0x01;
        }
        S.alarm |= r.alarm_bits;
        in.running.alarm_bits |= r.alarm_bits;
        take(&S.vals[V_SS], r.ss_setting, &in.running.ss_setting, TRUE);
        for (int i = 0; i < CCN_HK_VALUES; i++)
            take(&S.vals[V_HK0 + i], r.hk[i], hk_field(&in.running, i), TRUE);
        const double T1 = r.hk[0], T3 = r.hk[2];
        // The spread needs both temperatures of the same record; a missing one would turn the
        // difference into a large false value.
        if (!CPC_missing(T1) && !CPC_missing(T3)) {
            AVG_shift_add(&S.spread, T3 - T1);
            in.running.dT_T3_T1_stddev = AVG_shift_running_stddev(&S.spread);
        }
    }
    // Here bit 0x01 follows the latest record in both directions. Bit 0x02 is left alone because
    // broadcast_instant looks after it.
    if (r.stable)
        in.stable_flag &= (BYTE)~0x01;
    else
        in.stable_flag |= 0x01;
    in.ss_setting = r.ss_setting;
    for (int i = 0; i < CCN_HK_VALUES; i++)
        *hk_field(&in, i) = r.hk[i];
    in.alarm_bits = r.alarm_bits;
}

BOOL process_report(const char *line)
{
    std::vector<CCN_record> recs;
    if (!CCN_parse_line(line, &recs))
        return FALSE;
    // One line can carry several records, and they are taken in line order. A line that fails to
    // parse has changed nothing by this point.
    for (const CCN_record &r : recs) {
        if (r.kind == 'C')
            process_count(r);
        else
            process_hk(r);
    }
    return TRUE;
}

BOOL instrument_work()
{
    // A read cut short by the exit flag is no loss of the instrument: the
    // exit set-point still goes out.
    if (!CLIENT_line_work_sized(k_line_timeout, "\n\r", k_line_size, process_report))
        return UTIL_exit_poll();
    // The model is polled once for each successful pass, so its answers are picked up at the pace
    // of the report lines.
    check_dmtmodel();
    return TRUE;
}

// --------------------------------------------------------------- instant

void broadcast_instant(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    // Counted from the current time, not from the scheduled one, so seconds missed in a busy loop
    // are not made up by a burst of messages.
    a->repeat_time = p->cur_time + 1.0;
    NET_CCN_Instant &in = S.in;
    in.start_time = in.running.start_time = p->sched_time;
    // The instant's bit 0x02 is cleared again when the spread falls, while the running one stays
    // set until clear_avgs.
    if (spread_too_large(in.running.dT_T3_T1_stddev)) {
        in.running.stable_flag |= 0x02;
        in.stable_flag |= 0x02;
    } else {
        in.stable_flag &= (BYTE)~0x02;
    }
    CPC_broadcast(MSG_CCN_INSTANT, in);
    CPC_send_common_instant(in.start_time, in.cnc, in.running.cnc);
}

void stop_instant()
{
    // Forgetting the pointer after the deletion lets this be called when no event exists, as
    // drop_comms does at startup.
    if (S.instant)
        EVENTAT_delete(S.instant);
    S.instant = NULL;
}

// ----------------------------------------------------------- calibration

void forget_cal_values()
{
    S.dtcal = S.vcal = S.dcal = S.ncal = MVC;
}

void apply_step()
{
    const CCN_step &s = S.steps[(size_t)S.step];
    // With a flush of 60 s and a duration of 300 s, averaging starts 60 s from now and the step
    // ends after 360 s. Both times must be set before broadcast_sp, which reports the end of the
    // step.
    S.step_avg_start = UTIL_ftime() + s.flush;
    S.step_advance = S.step_avg_start + s.duration;
    write_setpoint(s.dT);
    broadcast_sp();
    // The output is driven only if one is configured and the step has a voltage value; 2500 goes
    // out as 2.5.
    if (!S.output.empty() && s.v != MVC)
        IO_set(&g_lnk.msg_lnk, S.output.c_str(), s.v / 1000.0);
}

// Back to the set-point of before the scan.
void leave_scan()
{
    // The scan must be over before the broadcast, or broadcast_sp would index the steps and report
    // a step instead of the set-point and schedule.
    S.step = -1;
    S.step_avg_start = S.step_advance = -1;
    S.sp_time = UTIL_ftime();
    // Missing when no set-point was known before the scan; nothing is written then.
    if (S.scan_saved_sp != MVC)
        write_setpoint(S.scan_saved_sp);
    broadcast_sp();
}

void advance_calibration(EVENTAT_params *, EVENTAT_action *a, void *)
{
    if (!in_scan()) {
        S.cal_event = NULL;
        return;
    }
    // The record is dated from the end of the flush, where this step's averaging began.
    const FTIME t = S.step_avg_start;
    // log_avg must run first, since it fills the calibration values that "k" prints, and it needs
    // S.step still on the finished step.
    log_avg(t);
    LOG_write(&g_logfile, &g_lnk, "k", t);
    if (++S.step >= (int)S.steps.size()) {
        S.step = 0;
        // Three steps and two cycles make six passes through here. Because the count is lowered
        // before the test, a request for 0 cycles still runs the steps once.
        if (--S.cycles <= 0) {
            if (g_have_comms)
                send_status(TRUE, FALSE);
            S.scan_end = UTIL_ftime();
            leave_scan();
            // The event is not repeated on this path, so the pointer is dropped before
            // stop_calibration could try to delete it.
            S.cal_event = NULL;
            note("%s: Calibration scans completed");
            return;
        }
    }
    apply_step();
    a->repeat_time = S.step_advance;
}

void start_calibration(int cycles)
{
    // A request is ignored without comms, during a scan or with no configured steps. The last
    // check also matters to apply_step, which indexes the steps directly.
    if (!g_have_comms || in_scan() || S.steps.empty())
        return;
    S.cycles = cycles;
    S.step = 0;
    // Must come before apply_step, whose write replaces last_sp with the first step's value.
    S.scan_saved_sp = S.last_sp;
    // The unfinished normal average is discarded, so the first step starts with empty
    // accumulators.
    clear_avgs();
    forget_cal_values();
    apply_step();
    S.cal_event = EVENTAT_add(S.step_advance, advance_calibration, NULL, 0);
    send_status(TRUE, TRUE);
    note("%s: Calibration scans started");
}

void stop_calibration()
{
    // drop_comms also ends here, with or without a scan, so a missing event and a scan that is not
    // running are both normal.
    if (S.cal_event)
        EVENTAT_delete(S.cal_event);
    S.cal_event = NULL;
    if (!in_scan())
        return;
    clear_avgs();
    // Read before leave_scan resets it. Normal averages stay suppressed up to the time the aborted
    // step would have ended.
    S.scan_end = S.step_advance;
    forget_cal_values();
    leave_scan();
    // When comms are down, this must not announce them as up again.
    if (g_have_comms)
        send_status(TRUE, FALSE);
    note("%s: Calibration scans aborted");
}

// ------------------------------------------------------------------ TDMA

void tdma_reply(const char *text)
{
    SERIALCOM_issue_write_string(&S.tdma_lnk, text);
}

void tdma_line(const char *line)
{
    double v;
    if (!CCN_tdma_parse(line, &v)) {
        // A line without a readable value is answered with 99.99, but during a scan the TDMA gets
        // no answer at all and its values are ignored.
        if (!in_scan())
            tdma_reply("99.99\r");
        return;
    }
    if (in_scan())
        return;
    char echo[16];
    // The value is echoed in the five-character form with a carriage return, so 0.5 is answered by
    // "00.50".
    snprintf(echo, sizeof echo, "%05.2f\r", v);
    tdma_reply(echo);
    // The decision lies in the TDMA logic, which receives S.scanning by address. A change of state
    // can need a broadcast even when no set-point is written.
    CCN_tdma_do d = CCN_tdma_value(&S.tdma, v, UTIL_ftime(), &S.scanning, S.last_sp);
    if (d.write)
        write_setpoint(d.sp);
    if (d.write || d.broadcast)
        broadcast_sp();
    // Set but never cleared here, so the "F4" column shows control at any time during the
    // interval.
    if (S.tdma.controls)
        S.tdma_flags |= 1;
}

void tdma_work()
{
    if (!S.tdma_on)
        return;
    // Checked before the link state, so it also runs while the link is down or still connecting.
    if (CCN_tdma_watchdog(&S.tdma, UTIL_ftime()))
        monitor("%s: TDMA watchdog timer expired (no comms with the TDMA with an active setpoint)");
    // The TDMA part starts once its link is up; a network port may still
    // be connecting.
    const int link = CLIENT_extra_link_state();
    if (link == 0)
        return;
    if (link < 0) {
        // Only post_init sets this to TRUE, so a closed link ends the TDMA part for the rest of
        // the run.
        S.tdma_on = FALSE;
        monitor("%s: TDMA link closed, TDMA control off until the client restarts");
        return;
    }
    if (S.tdma_read_out) {
        // An unfinished read returns at once, so the main loop never waits for the TDMA. A failed
        // read is simply followed by a new one below.
        if (!SERIALCOM_poll_request_done(&S.tdma_lnk))
            return;
        if (SERIALCOM_poll_request_success(&S.tdma_lnk)) {
            BYTE b[64];
            size_t n = SERIALCOM_retrive_request_data(&S.tdma_lnk, b, sizeof b - 1);
            // The index is limited to the last byte, so the terminator stays inside the buffer
            // whatever length is reported.
            b[n < sizeof b ? n : sizeof b - 1] = '\0';
            tdma_line((const char *)b);
        }
    }
    SERIALCOM_issue_read_until_string(&S.tdma_lnk, "\r", -1, -1);
    S.tdma_read_out = TRUE;
}

// ------------------------------------------------------------- messages

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    switch (pm->msg->msg) {
    case MSG_CCN_SET_SCANNING: {
        if (pm->pds == NULL)
            break;
        const NET_CCN_ScanningControl *c = (const NET_CCN_ScanningControl *)pm->pds;
        // enable counts only together with set_enable, so a message can change the set-point and
        // leave scanning as it is.
        if (c->set_enable)
            S.scanning = c->enable;
        if (c->sp != MVC) {
            S.sp_time = UTIL_ftime();
            // Kept in any case, but written at once only outside a scan; during one, leave_scan
            // writes it at the end.
            S.scan_saved_sp = c->sp;
            if (!in_scan())
                write_setpoint(c->sp);
        }
        broadcast_sp();
        break;
    }
    case MSG_CCN_START_CALIBRATION:
        if (pm->pds != NULL)
            start_calibration(((const NET_CCN_StartCalibration *)pm->pds)->cycles);
        break;
    case MSG_CCN_STOP_CALIBRATION:
        stop_calibration();
        break;
    case MSG_COMMON_CNC_INSTANT: {
        if (pm->pds == NULL)
            break;
        // A configured tag admits only matching senders. Without one any sender counts except this
        // client, whose own counts would otherwise become its reference.
        if (S.ref_tag[0] != '\0') {
            if (!VAKMSG_filter_name_and_tag(&g_lnk.msg_lnk, pm->src_name, S.ref_tag))
                break;
        } else if (pm->src_name != NULL && strcmp(pm->src_name, g_logname) == 0) {
            // The server hands the client its own broadcasts back.
            break;
        }
        // The reference follows the same gate as the instrument's samples, so NCAL covers the same
        // time as the step's average.
        if (should_average())
            AVG_shift_add(&S.ref, ((const NET_COMMON_CNC_Instant *)pm->pds)->in);
        break;
    }
    default:
        break;
    }
}

// ----------------------------------------------------------------- comms

BOOL start_comms()
{
    char line[k_line_size];
    if (!SERIALCOM_flush(&g_lnk.sc_lnk, 2.0, 0.5))
        return FALSE;
    // The first line may have been cut by the flush, so it is read and dropped; the second one is
    // complete and is the one parsed.
    if (!CPC_read_line(k_line_timeout, line, sizeof line) || !CPC_read_line(k_line_timeout, line, sizeof line))
        return FALSE;
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    // Brings the instrument back to the last set-point after a reconnect, and on the first start
    // to the one chosen in post_init.
    if (S.last_sp != MVC && !write_setpoint(S.last_sp))
        return FALSE;
    send_status(TRUE, FALSE);
    // An earlier event is removed first, because two of them would send each instant message
    // twice.
    stop_instant();
    S.instant = EVENTAT_add(UTIL_ftime(), broadcast_instant, NULL, 0);
    return TRUE;
}

void drop_comms()
{
    // post_init calls this as well, before any connection, so that the saved status begins as
    // down.
    send_status(FALSE, FALSE);
    stop_instant();
    stop_calibration();
}

// ----------------------------------------------------------------- start

LOG_map_defn g_table[CCN_BINS + 40];
// g_records points into this string, so it must live as long as the records and stay unchanged
// once build_table has finished.
std::string g_a_list;
CLIENT_record g_records[] = {{"a", nullptr, nullptr},
                             {"m", "", nullptr},
                             {"k", "DTCAL;VCAL;DCAL;NCAL", nullptr},
                             {nullptr, nullptr, nullptr}};

// Flows in lpm; the missing text for a missing flow.
BOOL lpm(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    double v = *(const double *)pd;
    if (CPC_missing(v))
        return FALSE;
    // Flows are stored in cm3 per minute, as the model calculation expects, and are scaled only
    // for the log: 455 prints as 0.455.
    SFMT_altprintf(bf, var->format, v * 0.001);
    return TRUE;
}

LOG_map_defn dbl(const char *name, const char *fmt, double *pd, const char *desc)
{
    return CPC_row(name, fmt, LVT_DOUBLE, pd, desc);
}

void build_table()
{
    // The table leaves room for 40 rows besides the bins; the rows below take 29 of them, the end
    // row included.
    int i = 0;
    NET_CCN_Avg &h = S.held;
    std::string bins;
    for (int b = 1; b <= CCN_BINS; b++) {
        const char *nb = CPC_numbered("Nb%d", b);
        g_table[i++] = dbl(nb, "*@05.1f", &h.dN[b - 1], CPC_numbered("CN count for bin %d", b));
        // Each name brings its own leading semicolon, so the list can be joined directly to the
        // fixed names in front.
        bins += std::string(";") + nb;
    }
    g_table[i++] = CPC_system_flags_row();
    g_table[i++] = CPC_row("F2", "%01X", LVT_BYTE, &h.stable_flag, "Temp stable flag", "F");
    g_table[i++] = CPC_row("F3", "%03X", LVT_WORD, &h.alarm_bits, "Alarm bits (and sign = 0x100)", "FFF");
    g_table[i++] = CPC_row("F4", "%01X", LVT_BYTE, &S.tdma_flags, "TDMA control flag", "F");
    g_table[i++] = dbl("U", "*@02.3f", &h.ss_setting, "Super saturation setting reported (percent)");
    g_table[i++] = dbl("Uc", "*@02.3f", &S.uc, "Super saturation calculated (percent)");
    g_table[i++] = dbl("T1", "*@03.2f", &h.T1, "TEC 1 Temp (C)");
    g_table[i++] = dbl("T2", "*@03.2f", &h.T2, "TEC 2 Temp (C)");
    g_table[i++] = dbl("T3", "*@03.2f", &h.T3, "TEC 3 Temp (C)");
    g_table[i++] = dbl("T4", "*@03.2f", &h.T_sample, "Sample temp (C)");
    g_table[i++] = dbl("Tu", "*@03.2f", &h.T_inlet, "Inlet temp (C)");
    g_table[i++] = dbl("T5", "*@03.2f", &h.T_OPC, "OPC Temp (C)");
    g_table[i++] = dbl("T6", "*@03.2f", &h.T_nafion, "Nafion temp (C)");
    LOG_map_defn q1 = CPC_row("Q1", "*@02.3f", LVT_FUNCTION, &h.Q_sample, "Sample flow (lpm)", "99.999");
    // The mapping function must be set before the row is copied into the table.
    q1.map = lpm;
    g_table[i++] = q1;
    LOG_map_defn q2 = CPC_row("Q2", "*@02.3f", LVT_FUNCTION, &h.Q_sheath, "Sheath flow (lpm)", "99.999");
    q2.map = lpm;
    g_table[i++] = q2;
    g_table[i++] = dbl("P", "*@04.2f", &h.P_sample, "Sample pressure (hPa)");
    g_table[i++] = dbl("A", "*@04.2f", &h.I_laser, "Laser current (mA)");
    g_table[i++] = dbl("V1", "*@02.2f", &h.V_fsm, "First stage monitor voltage");
    g_table[i++] = dbl("DTg", "*@04.2f", &h.dT_T3_T1_stddev, "Stddev of TEC3-TEC1 (C)");
    g_table[i++] = dbl("DT", "*@04.2f", &h.T_gradient, "Temperature gradient TEC3-TEC1 (C)");
    g_table[i++] = dbl("V2", "*@02.2f", &h.V_prop_valve, "Proportional valve voltage");
    g_table[i++] = dbl("N", "*@05.2f", &h.cnc, "CCN contrationcm^-3)");
    g_table[i++] = dbl("Np", "*@05.2f", &h.cnc_stable, "CN count with unstable data not averaged");
    g_table[i++] = CPC_int_row("Nn", "%02d", "99", &h.bin_number, "Starting bin number for total CN count");
    g_table[i++] = dbl("DTCAL", "*@04.2f", &S.dtcal, "Calibration temperature gradient TEC3-TEC1 (C)");
    g_table[i++] = dbl("NCAL", "*@05.2f", &S.ncal, "Calibration CPC count (cm^-3)");
    g_table[i++] = dbl("DCAL", "*@03.1f", &S.dcal, "Calibration output control diameter (nm)");
    g_table[i++] = dbl("VCAL", "*@05.2f", &S.vcal, "Calibration output control voltage");
    g_table[i] = CPC_end_row();
    g_a_list = "F1;F2;V1;U;Uc;T1;T2;T3;T4;Tu;T5;T6;Q1;Q2;P;A;DTg;DT;V2;N;Np;Nn" + bins;
    g_records[0].lrd = g_a_list.c_str();
}

void init_avg(NET_CCN_Avg *a)
{
    // Flags and alarm bits start at 0 this way; the numbers are then set to missing, because 0
    // would look like a measurement.
    memset(a, 0, sizeof *a);
    a->start_time = -1;
    for (double &d : a->dN)
        d = MVC;
    a->cnc = a->cnc_stable = a->ss_setting = a->dT_T3_T1_stddev = MVC;
    for (int i = 0; i < CCN_HK_VALUES; i++)
        *hk_field(a, i) = MVC;
    a->bin_number = 99;
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    for (AVG_shifting &a : S.bins)
        AVG_shift_init(&a);
    for (AVG_shifting &a : S.vals)
        AVG_shift_init(&a);
    AVG_shift_init(&S.spread);
    AVG_shift_init(&S.ref);
    S.spread_cleared = -1;
    init_avg(&S.held);
    // Nothing is held yet, so the first log_avg does not write an empty record.
    S.written = TRUE;
    S.uc = MVC;
    S.bin_number = 99;
    NET_CCN_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    init_avg(&in.running);
    in.start_time = -1;
    for (double &d : in.dN)
        d = MVC;
    in.cnc = in.ss_setting = MVC;
    for (int i = 0; i < CCN_HK_VALUES; i++)
        *hk_field(&in, i) = MVC;
    in.bin_number = 99;
    // Bit 0x01 is set in this value, so counts stay out of cnc_stable until a housekeeping record
    // reports stability.
    in.stable_flag = in.running.stable_flag = 9;
    S.step = -1;
    S.step_avg_start = S.step_advance = S.scan_end = -1;
    S.scan_saved_sp = MVC;
    forget_cal_values();
    CCN_tdma_init(&S.tdma);
    build_table();
    const char *sd = CONF_lookup(local, "StdDevStable");
    // Without the key -1 is stored, which switches the spread test off.
    S.std_dev_stable = sd ? UTIL_atofv(sd) : -1;
    const char *tag = CONF_lookup(local, "Calibration;Tag;CPC");
    UTIL_strncpynt(S.ref_tag, tag ? tag : "cncc", sizeof S.ref_tag);
    // A key present but empty has no value in the tree.
    if (tag == NULL && CONF_lookup_tree(local, "Calibration;Tag;CPC") != NULL)
        S.ref_tag[0] = '\0';
}

BOOL truth(const char *v)
{
    return v[0] == 't' || v[0] == 'T' || atoi(v) != 0;
}

void read_schedule(CONF_node *local)
{
    CONF_node *sp = CONF_lookup_tree(local, "Setpoint");
    if (sp == NULL || sp->n_children == 0)
        return;
    S.scanning = TRUE;
    const FTIME now = UTIL_ftime();
    // The start of the current hour: a time of 7500 s gives 7200. The entries are times within the
    // hour and are planned from there.
    const FTIME H = floor(now / 3600.0) * 3600.0;
    std::vector<CCN_sp_entry> entries;
    for (size_t i = 0; i < sp->n_children; i++) {
        CONF_node *c = sp->children[i];
        // An entry without a value becomes missing, and run_sp passes over it without touching the
        // set-point.
        entries.push_back({CCN_time_value(c->name), c->value ? UTIL_atofv(c->value) : MVC});
    }
    CCN_sp_plan plan = CCN_plan_schedule(entries, H);
    if (plan.chosen >= 0) {
        // The instrument is not connected yet, so the set-point is only remembered here;
        // start_comms writes it.
        S.last_sp = entries[(size_t)plan.chosen].sp;
        S.sp_time = plan.chosen_time;
    }
    // run_sp and broadcast_sp both read this parameter back as a double, so its type must change
    // in all three places together.
    for (size_t i = 0; i < entries.size(); i++)
        EVENTAT_add(plan.first[i], run_sp, &entries[i].sp, sizeof(double));
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    S.tdma_on = g_def.extra_link_used;
    S.tdma_read_out = FALSE;
    // Either filter can let through more than is wanted; message_proc makes the final choice by
    // type and sender.
    if (S.ref_tag[0] != '\0')
        VAKMSG_add_filter(&g_lnk.msg_lnk, TRUE, NULL, NULL, -1, NULL, S.ref_tag, NULL);
    else
        VAKMSG_add_filter(&g_lnk.msg_lnk, TRUE, NULL, NULL, MSG_COMMON_CNC_INSTANT, NULL, NULL, NULL);
    drop_comms();
    start_model(local);
    // These defaults must stand before read_schedule, which may replace them. "SPInit" then
    // overrides the set-point picked from the schedule, and "Scanning" overrides the switch that a
    // schedule turns on.
    S.last_sp = MVC;
    S.sp_time = -1;
    S.scanning = FALSE;
    S.exit_sp = MVC;
    read_schedule(local);
    if (const char *v = CONF_lookup(local, "SPInit")) {
        S.last_sp = UTIL_atofv(v);
        S.sp_time = UTIL_ftime();
    }
    if (const char *v = CONF_lookup(local, "SPExit"))
        S.exit_sp = UTIL_atofv(v);
    if (const char *v = CONF_lookup(local, "Scanning"))
        S.scanning = truth(v);
    const char *out = CONF_lookup(local, "Calibration;Output;Voltage");
    S.output = out ? out : "";
    S.steps = CCN_read_steps(local);
    // Last, so that the first saved message shows the outcome of the schedule and all the
    // overriding keys.
    broadcast_sp();
}

void cleanup()
{
    if (g_have_comms && S.exit_sp != MVC) {
        // With the exit flag up a request returns before the daemon has
        // answered, and the link carries one at a time: the cut read first.
        CLIENT_wait_request(k_line_timeout + 1.0);
        // The write is followed by a wait of its own, or the program could end before the
        // instrument has received the exit set-point.
        write_setpoint(S.exit_sp);
        CLIENT_wait_request(2.0);
    }
    stop_instant();
    for (AVG_shifting &a : S.bins)
        AVG_shift_delete(&a);
    for (AVG_shifting &a : S.vals)
        AVG_shift_delete(&a);
    AVG_shift_delete(&S.spread);
    AVG_shift_delete(&S.ref);
    // The child waits on its input for further calculations, so it is ended here and not left
    // behind.
    if (S.model_running)
        PRGPIPE_killchild(&S.model);
    S.model_running = FALSE;
    S.steps.clear();
}

const char *const g_groups[] = {"ccn,scancontrol", "ccn,calibration", NULL};

} // namespace

int main(int argc, char **argv)
{
    // g_def stays reachable to the callbacks: post_init reads extra_link_used from it to learn
    // whether a TDMA port is in use.
    CLIENT_def &d = g_def;
    d.inst_type = "ccn";
    d.revision = "!fil;vak2;revision,$Revision: 4563 $ Aug 21 2014 14:24:04";
    d.lmd = g_table;
    d.records = g_records;
    d.filter_groups = g_groups;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.write_avg = write_avg;
    d.write_monitor = write_monitor;
    d.clear_avgs = clear_avgs;
    d.instrument_cleanup = cleanup;
    // tdma_work runs as a step of the main loop, which is why it must return without waiting for
    // the TDMA.
    d.loop_step = tdma_work;
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.1;
    d.second_message_pass = TRUE;
    d.extra_port_key = "TDMAPort";
    d.extra_link = &S.tdma_lnk;
    return CLIENT_main(argc, argv, &d);
}
