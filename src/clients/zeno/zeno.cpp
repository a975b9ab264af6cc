// Acquisition client of the Zeno weather-station logger: one report line a
// time base, the logger's clock kept within 2 s of ours, one record and
// one kept message a report, and two export files rewritten each time.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "msg_list.h"
#include "util.h"
#include "zeno_report.h"

namespace {

// Holds the latest report and the start times for the next one. The log table points into it, so a
// new report must be copied here before LOG_write.
NET_ZENO_Report g_last_report;
double g_timebase = 60;
std::string g_output_name1, g_output_name2;

constexpr size_t kLineSize = 512;
constexpr double kClockLimit = 2.0;

// Ties a log column to a double of g_last_report by address, so a record shows what the report
// holds when it is written.
#define VAL(name, fmt, field, desc) \
    {name, fmt, nullptr, LVT_DOUBLE, &g_last_report.field, nullptr, nullptr, nullptr, desc}

const LOG_map_defn g_lmd[] = {
    VAL("WS1", "*@02.1f", ws10m, "Wind speed at 10m (m/s)"),
    VAL("WD1", "*@03.0f", wd10m, "Wind direction at 10m (degrees true)"),
    VAL("ZWGust1", "*@02.1f", wgust10m, "Wind gust speed at 10m (m/s)"),
    VAL("ZWStdDir1", "*@03.0f", stddir10m, "Std. Wind Dir 10m"),
    VAL("WS2", "*@02.1f", ws2m, "Wind speed at 2m (m/s)"),
    VAL("WD2", "*@03.0f", wd2m, "Wind direction at 2m (degrees true)"),
    VAL("ZWGust2", "*@02.1f", wgust2m, "Wind gust speed at 2m (m/s)"),
    VAL("ZWStdDir2", "*@03.0f", stddir2m, "Std. Wind Dir 2m"),
    VAL("WS3", "*@02.1f", ws20m, "Wind speed at 20m (m/s)"),
    VAL("WD3", "*@03.0f", wd20m, "Wind direction at 20m (degrees true)"),
    VAL("ZWGust3", "*@02.1f", wgust20m, "Wind gust speed at 20m (m/s)"),
    VAL("ZWStdDir3", "*@03.0f", stddir20m, "Std. Wind Dir 20m"),
    VAL("P1", "*@04.1f", p1, "Pressure 1 (hPa)"),
    VAL("P2", "*@04.1f", p2, "Pressure 2 (hPa)"),
    VAL("T1", "*@03.1f", rtd2m, "RTD Temperature at 2m (C)"),
    VAL("T2", "*@03.1f", rtd10m, "RTD Temperature at 10m (C)"),
    VAL("T3", "*@03.1f", rtd20m, "RTD Temperature at 20m (C)"),
    VAL("T4", "*@03.1f", tsl_t, "TSL Temperature (C)"),
    VAL("T5", "*@03.1f", va_t, "Vaisala Temperature (C)"),
    VAL("TD", "*@03.1f", tsl_td, "TSL Dewpoint (C)"),
    VAL("U", "*@03.0f", va_rh, "Vaisala RH (percent)"),
    VAL("ZWI1", "*@03.2f", wi1, "Accumulated precipitation 1 (mm)"),
    VAL("ZWI2", "*@03.2f", wi2, "Accumulated precipitation 2 (mm)"),
    VAL("V", "*@03.2f", v, "Battery voltage"),
    // A second row of the name; the record takes the first.
    VAL("T5", "*@03.1f", t_internal, "Internal temperature"),
    VAL("S", "*@03.1f", time_offset, "Time offset VAK2 time minus zeno time (seconds)"),
    {"St", "*@010.0f", "0", LVT_DOUBLE, &g_last_report.gps_time, nullptr, nullptr, nullptr,
     "GPS time in EPOCH time (seconds from Jan 1 1970)"},
    {"F2", "%04X", "FFFF", LVT_WORD, &g_last_report.flags, nullptr, nullptr, nullptr, "Zeno flags"},
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The names refer to rows of g_lmd. TD, U and St have rows there but are not part of this record.
CLIENT_record g_records[] = {
    {"a", "F1;F2;WS1;WD1;ZWGust1;ZWStdDir1;WS2;WD2;ZWGust2;ZWStdDir2;WS3;WD3;ZWGust3;ZWStdDir3;P1;P2;T1;T2;T3;T4;"
          "T5;ZWI1;ZWI2;V;S",
     nullptr},
    {nullptr, nullptr, nullptr},
};

void send_status(BOOL up)
{
    NET_ZENO_Status st = {up};
    CLIENT_send(MSG_ZENO_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// The whole line goes to a file beside the export and is renamed over it,
// so a reader sees the old line or the new one, never a part.
void write_output(const std::string &path, BOOL imperial)
{
    // A file that is not configured has an empty path and is skipped.
    if (path.empty())
        return;
    char line[512];
    ZENO_export_line(g_last_report, g_last_report.zeno_start_time, imperial, line, sizeof line);
    // The temporary name extends the target path, which keeps both in one directory, as rename
    // needs one file system to replace the file in a single step.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return;
    const size_t n = strlen(line);
    // mkstemp creates the file for its owner alone, so the mode is widened for other readers. A
    // short write counts as a failure.
    BOOL ok = fchmod(fd, 0644) == 0 && write(fd, line, n) == (ssize_t)n;
    // close stands first in the condition so that the descriptor is closed even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
        unlink(tmp.c_str());
}

// Sets the logger's clock to ours; the time written, or -1 when the
// command could not go out.
FTIME set_logger_clock()
{
    // Cut to whole seconds, so that the value returned is the time that was put into the command.
    const FTIME now = (FTIME)(time_t)UTIL_ftime();
    char cmd[64];
    ZENO_time_command(now, cmd, sizeof cmd);
    if (!CLIENT_write(cmd))
        return -1;
    // Gives the logger time to react; the flush then clears the line, so that its response is not
    // read as the next report.
    UTIL_fsleep(0.5);
    if (!CLIENT_flush(0.5, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return -1;
    return now;
}

BOOL process_report(const char *line)
{
    // Parsing works on a copy, so a line that is refused leaves g_last_report whole.
    NET_ZENO_Report r = g_last_report;
    FTIME when;
    if (!ZENO_parse(line, &r, &when))
        return FALSE;
    // Ours minus the logger's: if we are at 12:00:05 and the report says 12:00:02, the offset is 3
    // s and the clock is set.
    r.time_offset = UTIL_ftime() - when;
    if (std::fabs(r.time_offset) >= kClockLimit) {
        const FTIME set = set_logger_clock();
        // The report is given up as well: nothing is sent or logged for it, and the caller sees a
        // failure.
        if (set < 0)
            return FALSE;
        // A small drift leaves the report's own time usable. With a time base of 60 s, one that is
        // 3 s off keeps it, while one that is 60 s or more off takes the time just set.
        if (std::fabs(UTIL_ftime() - when) >= g_timebase)
            when = set;
    }
    when = ZENO_round(when, g_timebase);
    g_last_report = r;
    CLIENT_send(MSG_ZENO_REPORT, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &g_last_report, sizeof g_last_report);
    // A record is stamped with the start of its interval, the time of the report before. Without
    // one, a time base is subtracted: a first report at 12:01:00 with 60 s is logged at 12:00:00.
    const FTIME rec = g_last_report.zeno_start_time >= 0 ? g_last_report.zeno_start_time : when - g_timebase;
    LOG_write(&g_logfile, &g_lnk, "a", rec);
    // The start times move on only after the message and the record have gone out. The export
    // files come later still and so carry the time of this report.
    g_last_report.start_time = UTIL_ftime();
    g_last_report.zeno_start_time = when;
    write_output(g_output_name1, TRUE);
    write_output(g_output_name2, FALSE);
    return TRUE;
}

BOOL read_report()
{
    char line[kLineSize];
    // Waits 10 s beyond the time base, 70 s at the default, so that a slightly late report is no
    // failure. A line that cannot be processed fails just like a timeout.
    return CLIENT_read_line(g_timebase + 10, -1, line, sizeof line) && process_report(line);
}

BOOL instrument_work()
{
    return read_report();
}

BOOL start_comms()
{
    if (!CLIENT_flush(0.5, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    // Marks the start of the interval that the first report will close.
    g_last_report.start_time = UTIL_ftime();
    // Comms count as up only after one complete report, so a start can take more than a time base.
    if (!read_report())
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

std::string file_setting(CONF_node *local, const char *key)
{
    const char *v = CONF_lookup(local, key);
    return v ? v : "";
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    ZENO_clear(&g_last_report);
    const char *tb = CONF_lookup(local, "Timebase");
    g_timebase = tb ? UTIL_parse_delimited_inc(tb, ":", 60) : 60;
    // Zero or a negative value would break the read timeout and the interval arithmetic, so the
    // default takes its place.
    if (g_timebase <= 0)
        g_timebase = 60;
    g_output_name1 = file_setting(local, "File1");
    g_output_name2 = file_setting(local, "File2");
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Leaves a saved "down" status on the link until start_comms succeeds.
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup() {}

CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "zeno";
    g_def.revision = "!fil;vak2;revision,$Revision: 3104 $ Mar 14 2012 10:12:40";
    g_def.lmd = g_lmd;
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    g_def.pause = 0.5;
    return CLIENT_main(argc, argv, &g_def);
}
