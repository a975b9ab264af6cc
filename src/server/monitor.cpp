#include "monitor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "sfmt.h"
#include "util.h"
#include "vakmsg.h"

namespace {

// Monitor records that arrive while the monitor log cannot write are kept
// for its next file, up to this many.
const size_t MONITOR_KEEP = 1000;

LOG_file g_monitor_file;
BOOL g_monitor_open = FALSE;
SFMT_buffer g_monitor_buffer;

const LOG_map_defn g_monitor_lmd[] = {
    {"Z_Monitor", "%s", "Z", LVT_VA_PTR, nullptr, nullptr, nullptr, nullptr, "Monitor String"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A text with a comma or a quotation mark is quoted, inner marks doubled.
void quote_into(SFMT_buffer *bf, const std::string &text)
{
    if (text.find_first_of(",\"") == std::string::npos) {
        SFMT_copystr(bf, text.c_str());
        return;
    }
    std::string q = "\"";
    for (char c : text) {
        q += c;
        if (c == '"')
            q += '"';
    }
    q += '"';
    SFMT_copystr(bf, q.c_str());
}

// A sender's time that no record line can show is replaced by the time of
// arrival.
FTIME record_time(FTIME t)
{
    return LOG_time_ok(t) ? t : UTIL_ftime();
}

} // namespace

BOOL MONITOR_init(CONF_node *conf)
{
    SFMT_init_buffer(&g_monitor_buffer);
    const char *base = CONF_lookup(conf, "Disk;MonitorFile");
    if (!base || !*base)
        base = "RUZEDU";
    if (!LOG_init(&g_monitor_file))
        return FALSE;
    g_monitor_file.keep_max = MONITOR_KEEP;
    LOG_define_record(&g_monitor_file, "X", "Z_Monitor", g_monitor_lmd, nullptr, FALSE);
    g_monitor_open = LOG_open_basename(&g_monitor_file, base, conf, nullptr, nullptr);
    return g_monitor_open;
}

BOOL MONITOR_reads_payload(NETMSG_type type)
{
    // The monitor text and the log-control messages.
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    return e && strncmp(e->name, "MSG_LOG_", 8) == 0;
}

void MONITOR_write_msg(const NET_LOG_MonitorMessage *mm)
{
    // Texts come from any program on the bus: a line break must not start a
    // forged line of the log.
    std::string text(mm->msg, strnlen(mm->msg, sizeof mm->msg));
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    quote_into(&g_monitor_buffer, text);
    LOG_write(&g_monitor_file, nullptr, "X", record_time(mm->msgtime), SFMT_get_buffer(&g_monitor_buffer));
    printf("Monitor: %s\n", text.c_str());
    fflush(stdout);
    size_t dropped = LOG_take_dropped(&g_monitor_file);
    if (dropped > 0) {
        char note[128];
        snprintf(note, sizeof note, "%zu monitor records dropped while the monitor log could not write", dropped);
        MONITOR_report(note);
    }
}

BOOL MONITOR_message_filter(const NETPACK_message *msg)
{
    VAKMSG_proc_msg pm;
    if (VAKMSG_netpack_to_vakmsgproc_lib(msg, nullptr, &pm))
        LOG_internal_message_proc(&g_monitor_file, &pm, nullptr, nullptr, nullptr);
    if (!VAKMSG_netpack_to_vakmsgproc(msg, nullptr, &pm))
        return TRUE;
    if (strcmp(pm.msg->name, "MSG_LOG_MONITOR") != 0 || !pm.pds || msg->sz_ds < sizeof(NET_LOG_MonitorMessage))
        return TRUE;
    const NET_LOG_MonitorMessage *mm = (const NET_LOG_MonitorMessage *)pm.pds;
    MONITOR_write_msg(mm);
    return (mm->flags & 1) ? TRUE : FALSE;
}

void MONITOR_report(const char *text)
{
    NET_LOG_MonitorMessage mm;
    memset(&mm, 0, sizeof mm);
    mm.msgtime = UTIL_ftime();
    UTIL_strncpynt(mm.msg, text, sizeof mm.msg);
    MONITOR_write_msg(&mm);
}

void MONITOR_cleanup()
{
    if (g_monitor_open)
        LOG_close(&g_monitor_file);
    g_monitor_open = FALSE;
    SFMT_destroy_buffer(&g_monitor_buffer);
}
