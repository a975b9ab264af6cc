// The raw line recorder: every line from its port as one "r" record, the
// last four lines broadcast after each pass, optional poll strings before
// the reads and start-up strings once.
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "net_ds/rawdatarec.h"
#include "serlog.h"
#include "util.h"

namespace {

SERLOG_config g_cfg;
std::vector<std::string> g_polls, g_init_sends;
std::vector<char> g_line;
// Broadcast whole, so after a wrap the slots are not in time order; reptime tells them apart, and
// -1 marks a slot that has had no line yet. g_insert is the slot written next.
NET_RAWDATAREC_Lines g_ring;
int g_insert;
char g_portname[64];
BOOL g_info_sent;
// The ZReport row holds the address of this pointer, so one_line must set it before LOG_write.
const char *g_report = "";

const LOG_map_defn g_lmd[] = {
    {"ZReport", "%s", "ZZZZ", LVT_PTR, &g_report, nullptr, nullptr, nullptr, "Report"},
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CLIENT_record g_records[] = {
    {"r", "F;ZReport", nullptr},
    {nullptr, nullptr, nullptr},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    SERLOG_read_config(local, &g_cfg);
    g_polls = SERLOG_strings(local, "Poll");
    g_init_sends = SERLOG_strings(local, "InitSend");
    // A size of 0 leaves g_line empty, which instrument_work takes as "send the polls, read
    // nothing".
    if (g_cfg.read_buffer_size > 0)
        g_line.assign(g_cfg.read_buffer_size, '\0');
    for (NET_RAWDATAREC_OneLine &l : g_ring.lines) {
        l.reptime = -1;
        l.line[0] = '\0';
    }
    g_insert = 0;
    SERLOG_port_name(CONF_lookup(local, "Port"), g_portname, sizeof g_portname);
    // Comes after g_polls and g_line are set, because a pass counts as idle when it neither polls
    // nor reads.
    SERLOG_set_pause(&g_def, &g_cfg, g_line.empty() && g_polls.empty());
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    for (const std::string &s : g_init_sends)
        CLIENT_write(s.c_str());
}

// g_info_sent keeps the port name to one broadcast however often this is called.
BOOL start_comms()
{
    // The first pass follows the start-up handshake at once.
    if (!g_info_sent) {
        NET_RAWDATAREC_Info info;
        // The struct goes out as raw bytes, so the unused tail of the name and any padding are
        // zeroed first.
        memset(&info, 0, sizeof info);
        UTIL_strncpynt(info.portname, g_portname, sizeof info.portname);
        CLIENT_send(MSG_RAWDATAREC_INFO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &info, sizeof info);
        g_info_sent = TRUE;
    }
    return SERLOG_start_comms();
}

void one_line(const char *line)
{
    FTIME now = UTIL_ftime();
    NET_RAWDATAREC_OneLine &slot = g_ring.lines[g_insert];
    slot.reptime = now;
    // line points into g_line, which SERLOG_record_form rewrites in place below. Copying first
    // keeps the raw text in the ring, while the log record gets the quoted form.
    UTIL_strncpynt(slot.line, line, sizeof slot.line);
    g_insert = (g_insert + 1) % 4;
    SERLOG_record_form(g_line.data(), g_line.size());
    g_report = g_line.data();
    LOG_write(&g_logfile, &g_lnk, "r", now);
}

BOOL instrument_work()
{
    for (const std::string &p : g_polls)
        CLIENT_write(p.c_str());
    if (g_line.empty())
        return TRUE;
    SERLOG_read_lines(&g_cfg, g_line.data(), one_line);
    // Sent after each reading pass, even when no line arrived; the ring then simply repeats its
    // earlier contents.
    CLIENT_send(MSG_RAWDATAREC_LINES, MSGFLAG_BROADCAST, &g_ring, sizeof g_ring);
    // A read that times out is not reported as a failure, since the port may be quiet for long
    // stretches.
    return TRUE;
}

void instrument_cleanup()
{
    g_polls.clear();
    g_init_sends.clear();
    g_line.clear();
}

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "rawdatarec";
    g_def.revision = "!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:09";
    g_def.lmd = g_lmd;
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.instrument_cleanup = instrument_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
