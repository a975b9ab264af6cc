// Acquisition client of the present-weather sensor: sets the sensor to
// send message 2 every minute, then writes one record and one kept
// message a message.
#include <cstring>

#include "client.h"
#include "msg_list.h"
#include "pwd22_report.h"
#include "util.h"

namespace {

// Shared by the parser, the sent message and the log table, whose rows point at its fields; it
// must be filled before a record is written.
NET_PWD22_Report g_last_report;
// The text column takes the address of a pointer, so the report's text needs this extra variable.
const char *g_nws_code = g_last_report.nws_code;

// Twice the one-minute message interval, so a late message does not fail the read.
constexpr double kMessageTimeout = 120.0;
constexpr double kOpenTimeout = 5.0;
constexpr double kFlushTimeout = 0.5;
constexpr size_t kLineSize = 256;

#define VAL(name, fmt, field, desc) \
    {name, fmt, nullptr, LVT_DOUBLE, &g_last_report.field, nullptr, nullptr, nullptr, desc}
#define CODE(name, field, desc) \
    {name, "%03hd", "999", LVT_WORD, &g_last_report.field, nullptr, nullptr, nullptr, desc}

const LOG_map_defn g_lmd[] = {
    {"ZAlarm1", "%01hhd", "9", LVT_BYTE, &g_last_report.vis_alarm, nullptr, nullptr, nullptr,
     "Visibility alarm code"},
    {"ZAlarm2", "%01hhd", "9", LVT_BYTE, &g_last_report.hw_alarm, nullptr, nullptr, nullptr, "Hardware alarm code"},
    VAL("Lv1", "*@05.0f", vis_1min, "1 minute visibility (m)"),
    VAL("Lv2", "*@05.0f", vis_10min, "10 minute visibility (m)"),
    {"WX1", "%3s", "___", LVT_PTR, &g_nws_code, nullptr, nullptr, nullptr, "NWS Code"},
    CODE("WX2", pwc_instant, "Instantaneous present weather code"),
    CODE("WX3", pwc_15min, "Present weather code for last 15 minutes"),
    CODE("WX4", pwc_1hour, "Present weather code for last hour"),
    VAL("WI", "*@02.2f", water_intensity, "Water intensity (mm/h)"),
    VAL("ZCW", "*@02.2f", cum_water, "Cumulative water (mm)"),
    VAL("ZCS", "*@03.0f", cum_snow, "Cumulative snow (mm)"),
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The names must match rows of the table above, and "a" is the code that process_report passes to
// the log.
CLIENT_record g_records[] = {
    {"a", "F;ZAlarm1;ZAlarm2;Lv1;Lv2;WX1;WX2;WX3;WX4;WI;ZCW;ZCS", nullptr},
    {nullptr, nullptr, nullptr},
};

void send_status(BOOL up)
{
    NET_PWD22_Status st = {up};
    CLIENT_send(MSG_PWD22_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

BOOL flush()
{
    return CLIENT_flush(kFlushTimeout, SERIALCOM_burst_timeout(&g_lnk.sc_lnk));
}

// The second's wait lets the rest of a reply or message arrive, so the flush discards it and the
// next read starts on a fresh line.
BOOL pause_flush()
{
    UTIL_fsleep(1.0);
    return flush();
}

// The start time is set ahead of the message it belongs to: if one message is handled at 12:00:00
// and the next at 12:01:00, the second is sent and logged with 12:00:00. A line that does not
// parse sends and logs nothing, and this function then leaves the start time alone.
BOOL process_report(const char *line)
{
    if (!PWD22_parse(line, &g_last_report))
        return FALSE;
    CLIENT_send(MSG_PWD22_REPORT, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &g_last_report, sizeof g_last_report);
    LOG_write(&g_logfile, &g_lnk, "a", g_last_report.start_time);
    g_last_report.start_time = UTIL_ftime();
    return TRUE;
}

BOOL read_message()
{
    char line[kLineSize];
    return CLIENT_read_line(kMessageTimeout, -1, line, sizeof line) && process_report(line);
}

BOOL instrument_work()
{
    return read_message() && pause_flush();
}

// Lines without the word are skipped, and the timeout applies to each line anew rather than to the
// whole wait.
BOOL wait_opened()
{
    char line[kLineSize];
    do {
        if (!CLIENT_read_line(kOpenTimeout, -1, line, sizeof line))
            return FALSE;
    } while (strstr(line, "OPENED") == NULL);
    return TRUE;
}

BOOL start_comms()
{
    // The order matters: the sensor must confirm the open line before it is given the message
    // setting, and the line is closed again before the first message is awaited. Each flush drops
    // the reply to the command before it, which could otherwise be read as a report.
    if (!flush() || !CLIENT_write("OPEN\r") || !wait_opened() || !pause_flush() || !CLIENT_write("AMES 2 60\r") ||
        !pause_flush() || !CLIENT_write("CLOSE\r") || !pause_flush())
        return FALSE;
    // The first message has no predecessor, so its period starts here.
    g_last_report.start_time = UTIL_ftime();
    if (!read_message() || !pause_flush())
        return FALSE;
    // Announced after a message has parsed, so the up status means that data has arrived, not just
    // that the commands were written.
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

void pre_init(CONF_node *, CONF_node *, const char *)
{
    PWD22_clear(&g_last_report);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Publishes a down status at startup, which stands until start_comms succeeds.
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup() {}

CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "pwd22";
    g_def.revision = "!fil;vak2;revision,$Revision: 2974 $ Oct 05 2011 11:02:37";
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
