// Client of METAR weather reports on a serial stream: wind, temperature,
// dew point and pressure, one record and one kept message a report.
#include <string>

#include "client.h"
#include "metar_report.h"
#include "msg_list.h"
#include "util.h"

namespace {

// The log table points into this report, so a record shows whatever was parsed last.
NET_METAR_Report g_last_report;
// Holds text across reads and calls, since a report may arrive in pieces.
METAR_stream g_stream;
double g_limit = 120; // twice the time base
double g_altitude;
std::string g_delimiters = "\r\n";

// A read that brought nothing waits this long before the next, so that a
// quiet line costs no processor time.
constexpr double kQuietPause = 0.05;

#define VAL(name, fmt, field, desc) \
    {name, fmt, nullptr, LVT_DOUBLE, &g_last_report.field, nullptr, nullptr, nullptr, desc}

const LOG_map_defn g_lmd[] = {
    VAL("WS", "*@02.3f", WS, "Wind speed (m/s)"),
    VAL("WD", "*@03.2f", WD, "Wind direction (degrees true)"),
    VAL("P", "*@04.2f", P, "Ambient pressure (hPa)"),
    VAL("T", "*@03.1f", T, "Ambient temperature (C)"),
    VAL("TD", "*@03.1f", TD, "Ambient dewpoint (C)"),
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The record name "a" is the one process_report writes, and its columns are names from g_lmd.
CLIENT_record g_records[] = {
    {"a", "F;WS;WD;T;TD;P", nullptr},
    {nullptr, nullptr, nullptr},
};

void send_status(BOOL up)
{
    NET_METAR_Status st = {up};
    CLIENT_send(MSG_METAR_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// A report that can't be parsed is neither sent nor logged, and the FALSE passes through
// instrument_work to its caller.
BOOL process_report(const char *report)
{
    if (!METAR_parse(report, g_altitude, &g_last_report))
        return FALSE;
    CLIENT_send(MSG_METAR_REPORT, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &g_last_report, sizeof g_last_report);
    LOG_write(&g_logfile, &g_lnk, "a", g_last_report.start_time);
    // Moved on after the message and the record have used the old time, so the next report starts
    // from here.
    g_last_report.start_time = UTIL_ftime();
    return TRUE;
}

// Handles at most one report a call. It fails on a read error, an exit request, an unusable report
// or when no complete one arrives within g_limit seconds.
BOOL instrument_work()
{
    const FTIME until = UTIL_ftime() + g_limit;
    std::string report;
    for (;;) {
        char buf[METAR_BUFFER];
        // The read is limited to the room left in the stream, so that METAR_add can take all of
        // it.
        long n = SERIALCOM_read_new(&g_lnk.sc_lnk, (BYTE *)buf, METAR_room(g_stream));
        if (n < 0)
            return FALSE;
        METAR_add(&g_stream, buf, (size_t)n);
        if (METAR_next_report(&g_stream, g_delimiters, &report))
            return process_report(report.c_str());
        // Tested after the search for a report, so one completed by the last read still counts.
        if (UTIL_ftime() >= until || UTIL_exit_poll())
            return FALSE;
        if (n == 0)
            UTIL_fsleep(kQuietPause);
    }
}

BOOL start_comms()
{
    if (!CLIENT_flush(0.5, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    // Text from before the flush must not be joined to the first new report.
    METAR_empty(&g_stream);
    g_last_report.start_time = UTIL_ftime();
    // Comms count as up only after a whole report has been parsed. That report is sent and logged
    // like any other, so starting can take as long as g_limit.
    if (!instrument_work())
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    const char *tb = CONF_lookup(local, "Timebase");
    // Without a Timebase the limit is 2 * 60 = 120 seconds, which leaves room for one report to
    // fail to come.
    g_limit = 2 * (tb ? UTIL_parse_delimited_inc(tb, ":", 60) : 60);
    const char *alt = CONF_lookup(local, "Altitude");
    g_altitude = alt ? UTIL_atofv(alt) : 0;
    // An unreadable altitude counts as sea level, since MVC as a height would spoil the
    // calculation.
    if (g_altitude == MVC)
        g_altitude = 0;
    const char *d = CONF_lookup(local, "Delimiters");
    g_delimiters = d ? METAR_from_hex(d) : "\r\n";
    // Values read as missing until the first report is in.
    g_last_report.WS = g_last_report.WD = g_last_report.P = g_last_report.T = g_last_report.TD = MVC;
    g_last_report.start_time = -1;
}

// Announces that comms are down before the first contact.
void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup() {}

CLIENT_def g_def;

} // namespace

// No average handler is set, because process_report writes each record as its report arrives.
int main(int argc, char **argv)
{
    g_def.inst_type = "metar";
    g_def.revision = "!fil;vak2;revision,$Revision: 3215 $ Aug 07 2012 09:51:02";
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
