// Keeps the latest scattering averages of the station's tagged nephelometer
// with the averaging and instrument mode flags, and rewrites one CSV file
// with them, oldest first, at every new average.
#include <string>

#include "bufferlog.h"
#include "diag.h"
#include "msg_list.h"
#include "net_ds/common.h"
#include "net_ds/neph.h"
#include "net_ds/nephaurora3000.h"
#include "util.h"

namespace {

// One line of the CSV file. The colour arrays run blue, green, red, as the header names them.
struct BUFFER_ENTRY {
    FTIME start_time;
    DWORD system_flags, neph_flags;
    double bsp[3], bbsp[3];
    double P, T_neph, T_inlet, RH_neph, RH_inlet;
};

BUFLOG_ring<BUFFER_ENTRY> g_buffer;
BUFLOG_keys g_keys;
BUFLOG_mode g_cfg_mvc_mode = MVCM_NORMAL;
// Holds the flags of the latest modes message of either instrument type, and 0 until the first one
// arrives.
DWORD g_last_flags = 0;

// Every format and missing text in these columns brings its own leading comma, because write_line
// puts nothing between the values. The nines and the zeros keep the width of the format, 7
// characters here.
const BUFLOG_column kBsp = {",%07.2f", 1e6, {",9999.99", ",", ",0000.00", ",0"}};
const BUFLOG_column kP = {",%06.1f", 1, {",9999.9", ",", ",0000.0", ",0"}};
// The sample temperature's missing text has two decimals, the others one.
const BUFLOG_column kT = {",%05.1f", 1, {",999.99", ",", ",000.0", ",0"}};
const BUFLOG_column kOther = {",%05.1f", 1, {",999.9", ",", ",000.0", ",0"}};

// The order of the calls is the column order of the file and must agree with the header in
// write_average, where the lead stands for the first three columns.
void write_line(std::string &out, const BUFFER_ENTRY &e)
{
    BUFLOG_append_lead(out, e.start_time, e.system_flags, e.neph_flags);
    for (double x : e.bsp)
        BUFLOG_append_value(out, x, kBsp, g_cfg_mvc_mode);
    for (double x : e.bbsp)
        BUFLOG_append_value(out, x, kBsp, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.P, kP, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.T_neph, kT, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.T_inlet, kOther, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.RH_neph, kOther, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.RH_inlet, kOther, g_cfg_mvc_mode);
    out += "\n";
}

void write_average(const NET_COMMON_Neph_Avg *a)
{
    // Without a file or a ring averages are ignored.
    if (!g_keys.have_file || !g_buffer.usable())
        return;
    // An average whose start time is refused adds no entry and leaves the file as it was.
    if (!BUFLOG_take_time(a->start_time))
        return;
    BUFFER_ENTRY e;
    e.start_time = a->start_time;
    // Only the low 16 bits of the flags are kept.
    e.system_flags = LOG_avg_effective_flags(&g_buflog_lac) & 0xFFFF;
    // The average message brings no mode flags to this entry; it gets the modes last heard before
    // the average arrived.
    e.neph_flags = g_last_flags;
    for (int i = 0; i < 3; i++) {
        e.bsp[i] = a->avg.bsp[i];
        e.bbsp[i] = a->avg.bbsp[i];
    }
    e.P = a->avg.P_neph;
    e.T_neph = a->avg.T_neph;
    e.T_inlet = a->avg.T_inlet;
    e.RH_neph = a->avg.RH_neph;
    e.RH_inlet = a->avg.RH_inlet;
    // The entry goes into the ring first, so the text built below already ends with it.
    g_buffer.add(e);
    // Fourteen names: three from the lead, six scattering values and five sample conditions, in
    // write_line's order.
    std::string out = "DateTime,SystemFlags,NephFlags,BspB,BspG,BspR,BbspB,BbspG,BbspR,P,T,Tinlet,RH,RHinlet\n";
    g_buffer.each([&](const BUFFER_ENTRY &x) { write_line(out, x); });
    BUFLOG_rewrite(g_keys, out);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    // Each case below reads the payload, so a message without one is dropped here.
    if (!pm->pds)
        return;
    switch (pm->msg->msg) {
    case MSG_COMMON_NEPH_AVERAGE:
        write_average((const NET_COMMON_Neph_Avg *)pm->pds);
        break;
    case MSG_NEPH_MODES:
        g_last_flags = ((const NET_NEPH_Modes *)pm->pds)->flags;
        break;
    case MSG_NEPHAURORA3000_MODES:
        g_last_flags = ((const NET_NEPHAURORA3000_Modes *)pm->pds)->flags;
        break;
    default:
        break;
    }
}

void pre_init(CONF_node *local)
{
    BUFLOG_read_keys(local, "Tag;Neph", "neph", &g_keys);
    // The ring takes its size from the keys, so they have to be read first.
    g_buffer.init(g_keys.size);
    g_cfg_mvc_mode = BUFLOG_mode_from(CONF_lookup(local, "MVCMode"));
}

void add_filters(VAKMSG_link *lnk)
{
    // These are the types message_proc handles; a new case there needs its type in this list. The
    // tag limits them to one nephelometer.
    for (NETMSG_type t : {MSG_COMMON_NEPH_AVERAGE, MSG_NEPH_MODES, MSG_NEPHAURORA3000_MODES})
        BUFLOG_add_type_filter(lnk, t, g_keys.tag);
}

void cleanup()
{
    g_keys = BUFLOG_keys{};
    g_buffer.init(0);
}

const BUFLOG_program g_prog = {pre_init, add_filters, message_proc, cleanup};

} // namespace

int main(int argc, char **argv)
{
    return BUFLOG_main(argc, argv, &g_prog);
}
