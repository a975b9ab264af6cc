// Acquisition client of an instrument that writes its readings as text
// lines of delimited numbers, optionally after a poll string. Everything
// about the line format comes from the Parser keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ainparse.h"
#include "avg.h"
#include "client.h"
#include "diag.h"
#include "eventat.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/ainsimple.h"
#include "readout_channels.h"
#include "serialcom.h"
#include "util.h"

namespace {

// State of the one instrument this process serves. The hooks share it: pre_init fills the parser
// and the start strings, read_line puts values into chans, and the broadcast event and write_avg
// read them out.
struct AIN_state {
    AIN_parser parser;
    std::vector<std::string> start_send;
    READOUT_channels chans;
    // NULL while no broadcast is scheduled; stop_instant relies on that to be callable twice.
    EVENTAT_event *eva_instant;
};

AIN_state S;

void send_status(BOOL up)
{
    NET_AINSIMPLE_Status st = {up};
    CLIENT_send(MSG_AINSIMPLE_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// The strings may hold NUL bytes, so they go out by length.
BOOL write_bytes(const std::string &s)
{
    return SERIALCOM_write_blocking(&g_lnk.sc_lnk, (const BYTE *)s.data(), s.size(), -1);
}

// The caller picks the latest, running or interval values through w. n_ch tells the receiver how
// many of the AIN_MAX_CHANNELS places are in use.
void fill(NET_AINSIMPLE_AnalogIn *a, READOUT_which w)
{
    READOUT_channels_fill(&S.chans, a->ch, AIN_MAX_CHANNELS, w);
    a->n_ch = S.parser.n_ch;
}

void broadcast_instant(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    NET_AINSIMPLE_Instant in;
    memset(&in, 0, sizeof in);
    in.start_time = p->sched_time;
    fill(&in.analog_in, READOUT_LATEST);
    fill(&in.ra_analog_in, READOUT_RUNNING);
    CLIENT_send(MSG_AINSIMPLE_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    IO_real_input_send_instant(&S.chans.vars, &g_lnk.msg_lnk);
    // Counting from the scheduled time and not from the present keeps the one-second grid: an
    // event due at 100.0 but run at 100.3 comes next at 101.0.
    a->repeat_time = p->sched_time + 1.0;
}

void stop_instant()
{
    if (S.eva_instant != NULL)
        EVENTAT_delete(S.eva_instant);
    S.eva_instant = NULL;
}

// A rejected line may already have overwritten the first channels in chans.val, but no sample is
// taken from it.
BOOL process_report(const char *line)
{
    if (!AIN_parse_line(&S.parser, line, S.chans.val))
        return FALSE;
    READOUT_channels_sample(&S.chans, &g_lac);
    return TRUE;
}

// start_comms passes FALSE to read its first line directly; instrument_work passes TRUE and leaves
// the reading to CLIENT_line_work_sized. Both ways hand the line to process_report.
BOOL read_line(BOOL counted)
{
    const AIN_parser &p = S.parser;
    if (counted)
        return CLIENT_line_work_sized(p.timeout, p.line_delims.c_str(), p.max_length + 1, process_report);
    std::vector<BYTE> buf(p.max_length + 1);
    long n = SERIALCOM_read_until_string(&g_lnk.sc_lnk, p.line_delims.c_str(), p.timeout, -1, buf.data(),
                                         buf.size());
    if (n <= 0)
        return FALSE;
    // A read may fill the buffer, and the terminator then takes the last byte: with max_length 80
    // the buffer has 81 bytes, so n = 81 puts the NUL at index 80.
    buf[(size_t)n < buf.size() ? (size_t)n : buf.size() - 1] = '\0';
    return process_report((const char *)buf.data());
}

// ------------------------------------------------------------- the hooks

BOOL start_comms()
{
    for (const std::string &s : S.start_send) {
        if (!write_bytes(s))
            return FALSE;
        if (S.parser.send_delay > 0)
            UTIL_fsleep(S.parser.send_delay);
    }
    // The wait lets answers to the start strings come in, so that the flush below discards them
    // before the first line is read.
    if (S.parser.flush_delay > 0)
        UTIL_fsleep(S.parser.flush_delay);
    // Comms count as up only after one line has parsed, not merely after the writes succeeded.
    if (!CLIENT_flush(-1, -1) || !read_line(FALSE))
        return FALSE;
    g_bad_reports = 0;
    send_status(TRUE);
    // An event left from an earlier start would otherwise go on beside the new one and double the
    // broadcasts.
    stop_instant();
    S.eva_instant = EVENTAT_add(UTIL_ftime(), broadcast_instant, NULL, 0);
    return TRUE;
}

BOOL instrument_work()
{
    if (S.parser.poll_delay > 0)
        UTIL_fsleep(S.parser.poll_delay);
    if (!S.parser.poll.empty() && !write_bytes(S.parser.poll))
        return FALSE;
    return read_line(TRUE);
}

void drop_comms()
{
    send_status(FALSE);
    stop_instant();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void clear_avgs()
{
    READOUT_channels_clear(&S.chans);
}

void write_avg(LOG_file *f, FTIME t)
{
    NET_AINSIMPLE_Avg a;
    memset(&a, 0, sizeof a);
    a.start_time = t;
    fill(&a.ain, READOUT_INTERVAL);
    LOG_write(f, &g_lnk, "a", t);
    CLIENT_send(MSG_AINSIMPLE_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&S.chans.vars, &g_lnk.msg_lnk, t);
    // The clearing comes last because the message, the log record and the input averages above
    // draw on the same interval.
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void instrument_cleanup()
{
    stop_instant();
    g_have_comms = FALSE;
    READOUT_channels_delete_avgs(&S.chans);
    S.start_send.clear();
    S.parser.poll.clear();
}

void log_stage_cleanup()
{
    READOUT_channels_free_vars(&S.chans);
}

// ------------------------------------------------------- configuration

LOG_map_defn g_base[] = {
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, NULL, NULL, NULL, "System flags"},
    {NULL, NULL, NULL, LVT_END, NULL, NULL, NULL, NULL, NULL},
};

// READOUT_channels_build gets the address of the second entry's lrd, so the average record must
// stay at index 1.
CLIENT_record g_records[] = {
    {"m", "", NULL, FALSE},
    {"a", "F", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    AIN_read_parser(local, &S.parser);
    // fill hands AIN_MAX_CHANNELS to the copy as the room in a message, so 64 channels are
    // accepted and 65 end the program.
    if (S.parser.n_ch > AIN_MAX_CHANNELS) {
        VAK_NOTE("CountAIChannels %d is above %d, aborting", S.parser.n_ch, AIN_MAX_CHANNELS);
        exit(3);
    }
    READOUT_channels_init(&S.chans, S.parser.n_ch);
    S.eva_instant = NULL;
    CONF_node *send = CONF_lookup_tree(local, "Parser;Start;Send");
    for (size_t i = 0; send != NULL && i < send->n_children; i++) {
        const char *v = send->children[i]->value;
        if (v != NULL && v[0] != '\0')
            S.start_send.push_back(AIN_unescape(v));
    }
    READOUT_channels_build(&S.chans, CONF_lookup_tree(local, "var"), g_base, "F", &g_def.lmd, &g_records[1].lrd);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    send_status(FALSE);
}

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "ain_simple";
    g_def.revision = "!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:03";
    g_def.records = g_records;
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
    g_def.log_stage_cleanup = log_stage_cleanup;
    // A yield, then the messages once more: the read itself waits.
    g_def.pause_kind = CLIENT_PAUSE_SLEEP;
    g_def.pause = 1e-9;
    g_def.second_message_pass = TRUE;
    g_def.retry_wait = 10.0;
    g_def.first_start_delay = 2.0;
    return CLIENT_main(argc, argv, &g_def);
}
