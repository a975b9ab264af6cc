// Acquisition client of the velk three-wavelength filter photometer: the
// menu dialogue of comms start-up with the flow calibration, then one report
// line a second through the report processing and state machine.
#include <cstdio>
#include <cstring>

#include "client.h"
#include "util.h"
#include "velk_core.h"

namespace {

// A report that VELK_process_report accepts is 459 characters long, so a buffer of this size holds
// one whole with room to spare.
constexpr size_t kLineSize = 1024;
constexpr double kReadTimeout = 2.0;
constexpr int kCalRounds = 5;

BOOL read_reply(char *buf, size_t size)
{
    return CLIENT_read_line(kReadTimeout, 1.0, buf, size);
}

// The pause follows a successful write only. Nothing is read here, so a caller has to flush or
// read what the instrument sends back before it asks for a value.
BOOL command(const char *text, double wait)
{
    if (!CLIENT_write(text))
        return FALSE;
    UTIL_fsleep(wait);
    return TRUE;
}

// A spot or filter-change command: its reply line is not examined.
BOOL instrument_command(const char *text)
{
    char buf[kLineSize];
    // The text of the reply is ignored, but a line must arrive: without one the command counts as
    // failed, and VELK_send_set_spot then leaves its target unchanged.
    return command(text, 1.1) && CLIENT_flush(-1, 0.5) && read_reply(buf, sizeof buf);
}

BOOL spot_command(int spot)
{
    char cmd[32];
    snprintf(cmd, sizeof cmd, "spot=%d\r", spot);
    return instrument_command(cmd);
}

BOOL read_value(const char *cmd, char *out, size_t size)
{
    char buf[kLineSize];
    return CLIENT_write(cmd) && read_reply(buf, sizeof buf) && VELK_reply_value(buf, out, size);
}

// Each round reads the coefficients into v->qcal and compares them with the configured ones; on a
// difference it writes the configured set and reads again. FALSE means a failed link or a reply
// without a value. A refused calibration is only reported, and comms still start with the
// coefficients last read.
BOOL calibrate_flow()
{
    VELK *v = &g_velk;
    for (int round = 0; round < kCalRounds; round++) {
        char buf[kLineSize];
        if (!CLIENT_write("flow\r") || !read_reply(buf, sizeof buf))
            return FALSE;
        if (!VELK_flow_cal(buf, v->qcal))
            return FALSE;
        // The comparison is bit for bit, without a tolerance. When no hardware calibration is
        // configured, the first reading is accepted as it stands.
        if (!v->cfg.have_qhw || !memcmp(v->qcal, v->cfg.qhw, sizeof v->qcal))
            return TRUE;
        char cmd[160];
        snprintf(cmd, sizeof cmd, "flow=%.8E,%.8E,%.8E,%.8E\r", v->cfg.qhw[0], v->cfg.qhw[1], v->cfg.qhw[2],
                 v->cfg.qhw[3]);
        if (!command(cmd, 0.5) || !CLIENT_flush(-1, -1))
            return FALSE;
    }
    // Left silently, the instrument would keep a calibration nobody asked for.
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 1, (FTIME)(time_t)UTIL_ftime(),
                        "%s: Instrument did not accept the flow calibration after %d attempts", g_logname,
                        kCalRounds);
    return TRUE;
}

// The dialogue has a fixed order: reports are hidden first so that they cannot mix with replies,
// then come the calibration, the serial number and the firmware, and "show" turns reports on
// again. The first report line then goes to VELK_comms_started, which decides whether the start
// succeeded.
BOOL start_comms()
{
    VELK *v = &g_velk;
    // A line arriving now is discarded whole, not cut to a tail.
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)) || !command("main\r", 0.5) ||
        !command("hide\r", 0.5) || !command("cal\r", 0.5) ||
        !CLIENT_flush(-1, -1))
        return FALSE;
    if (!calibrate_flow())
        return FALSE;
    // The serial number must be known before the first report is processed, because resume()
    // compares it with the one in the saved filter status.
    if (!command("main\r", 0.5) || !command("cfg\r", 0.5) || !CLIENT_flush(-1, -1) ||
        !read_value("sn\r", v->serial, sizeof v->serial))
        return FALSE;
    UTIL_fsleep(0.5);
    if (!CLIENT_flush(-1, -1) || !read_value("fw\r", v->firmware, sizeof v->firmware))
        return FALSE;
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 0, (FTIME)(time_t)UTIL_ftime(),
                        "%s: VELK serial number %s with firmware %s started comms", g_logname, v->serial,
                        v->firmware);
    UTIL_fsleep(0.5);
    char line[kLineSize];
    if (!CLIENT_flush(-1, -1) || !command("main\r", 0.5) || !command("show\r", 1.1) || !CLIENT_flush(-1, 0.5) ||
        !read_reply(line, sizeof line))
        return FALSE;
    g_bad_reports = 0;
    return VELK_comms_started(v, line);
}

BOOL process_report(const char *line)
{
    return VELK_process_report(&g_velk, line);
}

BOOL instrument_work()
{
    return CLIENT_line_work_sized(kReadTimeout, "\n\r", kLineSize, process_report);
}

void drop_comms()
{
    VELK_drop_comms(&g_velk);
}

// Connects the core to this client: the core reaches the link, the messages and the log through
// these callbacks.
void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    VELK_config cfg;
    VELK_read_config(&cfg, local);
    VELK_ops ops;
    ops.now = [] { return UTIL_ftime(); };
    ops.spot_command = spot_command;
    // TRUE puts the instrument into a filter change with "stop"; FALSE ends the change with "go".
    ops.change_command = [](BOOL stop) { return instrument_command(stop ? "stop\r" : "go\r"); };
    ops.send = [](NETMSG_type t, DWORD flags, const void *d, size_t sz, const char *dest) {
        CLIENT_send(t, flags, d, sz, dest);
    };
    ops.monitor = [](int flags, const std::string &text) {
        VAKMSG_writemonitor(&g_lnk.msg_lnk, (BYTE)flags, (FTIME)(time_t)UTIL_ftime(), "%s: %s", g_logname,
                            text.c_str());
    };
    ops.log = [](const char *code, FTIME t) { LOG_write(&g_logfile, &g_lnk, code, t); };
    ops.averaging = [] { return LOG_avg_averaging(&g_lac); };
    ops.system_flags = [] { return g_lac.systemflags; };
    ops.comms_lost = [] { g_have_comms = FALSE; };
    // This comes last because VELK_init sizes its rings from cfg and already calls ops.now.
    VELK_init(&g_velk, cfg, ops, prefix);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    VELK_message(&g_velk, pm->msg->msg, pm->flags, pm->src_name, pm->pds);
}

void write_avg(LOG_file *, FTIME t)
{
    VELK_write_avg(&g_velk, t);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void clear_avgs()
{
    VELK_clear_avgs(&g_velk);
}

void loop_step()
{
    VELK_loop_step(&g_velk);
}

void instrument_cleanup()
{
    VELK_cleanup(&g_velk);
}

const char *const g_groups[] = {"velk3w,state", "velk3w,flow", "bypass", nullptr};

CLIENT_def g_def;

// Installed as the pre_init hook in place of pre_init itself: VELK_records needs the
// configuration, which exists only after pre_init has read it.
void late_tables(CONF_node *root, CONF_node *local, const char *prefix)
{
    pre_init(root, local, prefix);
    g_def.lmd = nullptr;
    g_def.records = VELK_records(g_velk.cfg);
    g_def.lmd = VELK_log_table();
}

} // namespace

// g_def has static storage, so members that are not assigned here stay zero.
int main(int argc, char **argv)
{
    g_def.inst_type = "velk3w";
    g_def.revision = "!fil;vak2;revision,$Revision: 3822 $ Jul 30 2014 15:03:11";
    g_def.filter_groups = g_groups;
    g_def.pre_init = late_tables;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.loop_step = loop_step;
    g_def.pause_kind = CLIENT_PAUSE_SLEEP;
    g_def.pause = 0.1;
    g_def.second_message_pass = TRUE;
    return CLIENT_main(argc, argv, &g_def);
}
