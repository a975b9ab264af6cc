// The flight-profile task sequencer: no instrument port; it follows the GPS
// and nephelometer state on the bus, runs its tasks in the loop's step and
// broadcasts its state every second.
#include <cstring>

#include "client.h"
#include "eventat.h"
#include "io.h"
#include "util.h"
#include "vp_tasks.h"

namespace {

VP_sequencer g_seq;

// The log table holds the addresses of these pointers, so record() changes what is logged by
// redirecting them.
const char *g_ztask = "";
const char *g_zdata = "";
const char *g_ztag = "";

const LOG_map_defn g_lmd[] = {
    {"ZTask", "%s", "Z", LVT_PTR, &g_ztask, nullptr, nullptr, nullptr, "Task type"},
    {"ZData", "%s", "Z", LVT_PTR, &g_zdata, nullptr, nullptr, nullptr, "Task data (ex: waypoint name)"},
    {"ZTag", "%s", "Z", LVT_PTR, &g_ztag, nullptr, nullptr, nullptr, "Task tag"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CLIENT_record g_records[] = {
    {"t", "ZTask;ZData", nullptr},
    {nullptr, nullptr, nullptr},
};

void send(NETMSG_type type, const void *data, size_t sz)
{
    CLIENT_send(type, MSGFLAG_BROADCAST, data, sz);
}

void set_digital(const char *chans, DWORD val, DWORD mask)
{
    IO_set_digital(&g_lnk.msg_lnk, chans, val, mask);
}

// Sets the three texts before the write, because LOG_write() is given only the record name and
// time. They are kept by pointer, not copied, so a caller must pass texts that outlive the call,
// such as a task's own tag or waypoint.
void record(FTIME t, const char *task_type, const char *data, const char *tag)
{
    g_ztask = task_type;
    g_zdata = data;
    g_ztag = tag;
    LOG_write(&g_logfile, &g_lnk, "t", t);
}

BOOL has_tag(const char *src, const char *tag)
{
    return VAKMSG_filter_name_and_tag(&g_lnk.msg_lnk, src, tag);
}

const VP_io g_io = {send, set_digital, record, has_tag};

// Keeps itself going by asking to be repeated one second after the current time.
void broadcast_state(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    a->repeat_time = p->cur_time + 1.0;
    NET_VERTICALPROFILE_All all;
    VP_state(&g_seq, &all);
    send(MSG_VERTICALPROFILE_ALL, &all, sizeof all);
}

void pre_init(CONF_node *root, CONF_node *local, const char *)
{
    // VP_init() has to come first: it empties the task list and the tags that VP_configure() then
    // fills.
    VP_init(&g_seq, &g_io);
    VP_configure(&g_seq, root, local);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Due at once, so the first state goes out without a one second wait.
    EVENTAT_add(UTIL_ftime(), broadcast_state, NULL, 0);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    VP_message(&g_seq, pm);
}

void loop_step()
{
    // Each step of the loop is one pass over the tasks, so the hold times of the conditions are
    // only as fine as the loop is fast.
    VP_pass(&g_seq, UTIL_ftime());
}

void instrument_cleanup()
{
    VP_cleanup(&g_seq);
}

const char *const g_groups[] = {"io", "gps", "neph", nullptr};

} // namespace

int main(int argc, char **argv)
{
    // Static storage starts zeroed, so the fields not set below are null or zero.
    static CLIENT_def def;
    def.inst_type = "verticalprofile";
    def.revision = "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:09";
    def.lmd = g_lmd;
    def.records = g_records;
    def.filter_groups = g_groups;
    def.pre_init = pre_init;
    def.post_init = post_init;
    def.message_proc = message_proc;
    def.loop_step = loop_step;
    def.instrument_cleanup = instrument_cleanup;
    def.no_port = TRUE;
    def.shared_io = TRUE;
    def.exit_handshake = 5;
    def.exit_io = 6;
    def.exit_log = 7;
    def.exit_avg = 8;
    return CLIENT_main(argc, argv, &def);
}
