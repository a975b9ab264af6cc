// Acquisition client of the CAPS extinction monitor. At comms start the
// instrument is brought into its command interpreter, its clock and zero
// and flush lengths are set, and it streams again; extinction is averaged
// outside baseline periods only, and each baseline period's end records the
// instrument's baseline. Zeros come from the console and from the zero
// schedule, whose timed events run in the comms loop.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "avg.h"
#include "caps_report.h"
#include "client.h"
#include "msg_list.h"
#include "serialcom.h"
#include "util.h"

namespace {

// process_report adds to these accumulators, write_avg reads them and clear_avgs empties them. The
// log table below holds pointers to these globals, so a record shows what they hold at the moment
// of LOG_write.
AVG_shifting g_avg_ext, g_avg_loss, g_avg_temp, g_avg_press, g_avg_signal;
NET_CAPS_Instant g_last_instant;
CAPS_baseline_state g_base;
WORD g_inst_flags, g_avg_flags, g_last_flags;
// Seconds to set on the instrument. -1 stands for an absent key, and start_comms sends a length
// only when it is above 0.
int g_zero_seconds = -1, g_flush_seconds = -1;
NEPHZERO_schedule g_zero;
char g_wavelength[128] = "532;Aerodyne CAPS";

constexpr double kReadTimeout = 5.0;
constexpr time_t kInterpreterWait = 20;

#define WL(name, fmt, type, pd, desc) {name, fmt, nullptr, type, pd, nullptr, g_wavelength, LOG_wavelength_header, desc}

// Extinction, temperature and pressure are logged as averages, while loss and light signal are the
// values of the latest report. BezG holds its value from one recorded baseline to the next.
const LOG_map_defn g_lmd[] = {
    WL("BeG", "*04.3f", LVT_AVG_SHIFTING, &g_avg_ext, "Aerosol light extinction coefficient (Mm-1)"),
    WL("ZBelG", "*04.3f", LVT_DOUBLE, &g_last_instant.in.loss, "Loss (Mm-1)"),
    WL("BezG", "*04.3f", LVT_DOUBLE, &g_base.zero.baseline, "Baseline light extinction coefficient (Mm-1)"),
    {"T", "*02.2f", nullptr, LVT_AVG_SHIFTING, &g_avg_temp, nullptr, nullptr, nullptr, "Temperature (C)"},
    {"P", "*04.2f", nullptr, LVT_AVG_SHIFTING, &g_avg_press, nullptr, nullptr, nullptr, "Pressure (hPa)"},
    {"V", "*05.1f", nullptr, LVT_DOUBLE, &g_last_instant.in.signal, nullptr, nullptr, nullptr, "Light signal (mV)"},
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {"F2", "%04X", "FFFF", LVT_WORD, &g_last_flags, nullptr, nullptr, nullptr, "CAPS flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// "a" is written by write_avg, "m" by write_monitor, and "c" by process_report when a baseline has
// just been recorded.
CLIENT_record g_records[] = {
    {"a", "F1;F2;BeG;T;P", nullptr},
    {"m", "ZBelG;V", nullptr},
    {"c", "BezG", nullptr},
    {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"caps,issuezero", nullptr};

// pre_init, clear_avgs and instrument_cleanup loop over this list, so an accumulator left out of
// it would be used without AVG_shift_init.
AVG_shifting *const g_avgs[] = {&g_avg_ext, &g_avg_loss, &g_avg_temp, &g_avg_press, &g_avg_signal};

void send_status(BOOL up)
{
    NET_CAPS_Status st = {up};
    CLIENT_send(MSG_CAPS_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

void send_zero_schedule(FTIME next)
{
    NET_CAPS_ZeroSchedule z = {next};
    CLIENT_send(MSG_CAPS_ZEROSCHEDULE, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &z, sizeof z);
}

// ESC, the text and a carriage return.
BOOL command(const char *text)
{
    std::string cmd = std::string("\x1b") + text + "\r";
    return CLIENT_write(cmd.c_str());
}

BOOL flush(double timeout)
{
    return CLIENT_flush(timeout, -1);
}

BOOL issue_zero()
{
    // Console requests and the timed zero events both end here. Without comms nothing is written
    // and the result is FALSE, which neither of them looks at.
    return g_have_comms && command("Z");
}

void fill_missing(NET_CAPS_Reading *r)
{
    r->start_time = -1;
    r->ext = r->loss = r->temp = r->press = r->signal = MVC;
    r->flags = 0;
}

BOOL process_report(const char *line)
{
    CAPS_report r;
    // A line that does not parse returns before any global has changed, so the last good reading
    // and its flags stand.
    if (!CAPS_parse(line, &r))
        return FALSE;
    // One time is taken for the recorded zero, its log record and the instant message, so the
    // three agree.
    const FTIME now = UTIL_ftime();
    g_inst_flags = CAPS_flags(r);
    g_last_flags = g_inst_flags | g_avg_flags;
    // The check has to come before LOG_write, because the "c" record prints g_base.zero.baseline
    // through its pointer in g_lmd.
    if (CAPS_baseline_check(&g_base, r, now)) {
        CLIENT_send(MSG_CAPS_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &g_base.zero, sizeof g_base.zero);
        LOG_write(&g_logfile, &g_lnk, "c", now);
    }
    if (LOG_avg_averaging(&g_lac)) {
        // During a baseline period the extinction is not that of the sample, so it stays out of
        // the average. The other four quantities are averaged all the same, and in.in.ext below
        // still carries the raw value.
        if (r.baseline_status == 0)
            AVG_shift_add(&g_avg_ext, r.ext);
        AVG_shift_add(&g_avg_loss, r.loss);
        AVG_shift_add(&g_avg_temp, r.temp);
        AVG_shift_add(&g_avg_press, r.press);
        AVG_shift_add(&g_avg_signal, r.signal);
    }
    NET_CAPS_Instant &in = g_last_instant;
    in.start_time = in.in.start_time = in.ra.start_time = now;
    in.in.ext = r.ext;
    in.in.loss = r.loss;
    in.in.temp = r.temp;
    in.in.press = r.press;
    in.in.signal = r.signal;
    // The running values are read after the additions above, so they include this report whenever
    // it was averaged.
    in.ra.ext = AVG_shift_running_avg(&g_avg_ext);
    in.ra.loss = AVG_shift_running_avg(&g_avg_loss);
    in.ra.temp = AVG_shift_running_avg(&g_avg_temp);
    in.ra.press = AVG_shift_running_avg(&g_avg_press);
    in.ra.signal = AVG_shift_running_avg(&g_avg_signal);
    in.in.flags = in.ra.flags = g_inst_flags;
    CLIENT_send(MSG_CAPS_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work(kReadTimeout, process_report);
}

// Until the deadline, lines until one shows the interpreter; a read that
// brings nothing is read again unless the link is down.
BOOL wait_interpreter()
{
    // The deadline bounds the whole wait: an instrument that keeps streaming ordinary lines would
    // otherwise hold the loop for as long as it talks.
    const time_t deadline = time(nullptr) + kInterpreterWait;
    while (time(nullptr) <= deadline) {
        char line[256];
        if (CLIENT_read_line(1.0, 0.5, line, sizeof line)) {
            if (strstr(line, "in the command interpreter") != nullptr)
                break;
        } else if (!SERIALCOM_test_connected(&g_lnk.sc_lnk) || UTIL_exit_poll()) {
            return FALSE;
        }
    }
    // Both ways out of the loop come here, so a matching line that arrives after the deadline
    // still counts as a failure.
    return time(nullptr) <= deadline;
}

BOOL start_comms()
{
    // The clock can be set only from the interpreter, so nothing more is sent until its text has
    // been seen; the flushes drop what the instrument prints in reply.
    if (!command("q") || !flush(0.5) || !command("Q") || !wait_interpreter() || !flush(0.25))
        return FALSE;
    // Date and time come from one UTC reading, so the pair cannot straddle midnight. tm counts
    // months from 0 and years from 1900: tm_mon 7, tm_mday 21 and tm_year 114 give "D 08/21/2014".
    time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    char cmd[64];
    snprintf(cmd, sizeof cmd, "D %02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    if (!command(cmd) || !flush(0.5))
        return FALSE;
    snprintf(cmd, sizeof cmd, "T %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (!command(cmd) || !flush(0.5) || !command("h") || !flush(0.5) || !command("G") || !flush(2.0))
        return FALSE;
    if (g_zero_seconds > 0) {
        snprintf(cmd, sizeof cmd, "M 8 %d", g_zero_seconds);
        if (!command(cmd) || !flush(2.0))
            return FALSE;
    }
    if (g_flush_seconds > 0) {
        snprintf(cmd, sizeof cmd, "M 7 %d", g_flush_seconds);
        if (!command(cmd) || !flush(2.0))
            return FALSE;
    }
    char line[256];
    // Comms count as started only once a streamed line has parsed. That first report already goes
    // through the normal path, so an instant message precedes the status.
    if (!CLIENT_read_line(kReadTimeout, -1, line, sizeof line))
        return FALSE;
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
    // Without this, the first report after a reconnect could be taken for the end of a period
    // whose last part was never seen.
    CAPS_baseline_comms_lost(&g_base);
}

int length_key(CONF_node *local, const char *key)
{
    const char *v = CONF_lookup(local, key);
    // The colon and the factor 60 let a length be written in parts rather than in plain seconds.
    return v ? (int)UTIL_parse_delimited_inc(v, ":", 60) : -1;
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    for (AVG_shifting *a : g_avgs)
        AVG_shift_init(a);
    g_base = CAPS_baseline_state();
    fill_missing(&g_last_instant.in);
    fill_missing(&g_last_instant.ra);
    g_last_instant.start_time = -1;
    g_inst_flags = g_avg_flags = g_last_flags = 0;
    g_zero_seconds = length_key(local, "ZeroLength");
    g_flush_seconds = length_key(local, "FlushLength");
    CONF_node *at = CONF_lookup_tree(local, "ZeroAt");
    std::vector<const char *> names;
    // A missing "ZeroAt" leaves the tree pointer NULL, which the loop condition tests first; the
    // list of names is then empty.
    for (size_t i = 0; at != NULL && i < at->n_children; i++)
        names.push_back(at->children[i]->name);
    // Static because each timed event keeps a pointer to the hooks and uses it long after pre_init
    // has returned.
    static const CAPS_zero_hooks hooks = {issue_zero, send_zero_schedule};
    CAPS_schedule_zeros(&g_zero, CONF_lookup(local, "ZeroHours"), names.data(), names.size(), (FTIME)time(nullptr),
                        &hooks);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Announces comms as down before the first connection, so the saved status does not claim an
    // instrument. The first zero time follows, taken from the schedule built in pre_init.
    drop_comms();
    send_zero_schedule(NEPHZERO_earliest(&g_zero));
}

void clear_avgs()
{
    for (AVG_shifting *a : g_avgs)
        AVG_shift_clear(a);
    g_avg_flags = 0;
    // The flags fall back to those of the latest report, so a new interval does not begin with
    // none.
    g_last_flags = g_inst_flags;
}

void write_avg(LOG_file *f, FTIME t)
{
    // The record reads the accumulators through g_lmd, so it must be written before clear_avgs at
    // the end. The broadcast below needs them for the same reason.
    LOG_write(f, &g_lnk, "a", t);
    NET_CAPS_Reading r;
    // The structure is sent as raw bytes; zeroing it first also covers fields or padding that the
    // assignments do not reach.
    memset(&r, 0, sizeof r);
    r.start_time = t;
    r.ext = AVG_shift_avg(&g_avg_ext);
    r.loss = AVG_shift_avg(&g_avg_loss);
    r.temp = AVG_shift_avg(&g_avg_temp);
    r.press = AVG_shift_avg(&g_avg_press);
    r.signal = AVG_shift_avg(&g_avg_signal);
    r.flags = g_last_flags;
    CLIENT_send(MSG_CAPS_AVERAGE, MSGFLAG_BROADCAST, &r, sizeof r);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->msg->msg == MSG_CAPS_ISSUE_ZERO)
        issue_zero();
}

void instrument_cleanup()
{
    for (AVG_shifting *a : g_avgs)
        AVG_shift_delete(a);
}

CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    // main only describes the client: the callbacks below are run by CLIENT_main, whose result
    // becomes the exit status.
    g_def.inst_type = "caps";
    g_def.revision = "!fil;vak2;revision,$Revision: 4209 $ Aug 21 2014 14:24:03";
    g_def.lmd = g_lmd;
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.pause_kind = CLIENT_PAUSE_SLEEP;
    g_def.pause = 0.1;
    g_def.second_message_pass = TRUE;
    return CLIENT_main(argc, argv, &g_def);
}
