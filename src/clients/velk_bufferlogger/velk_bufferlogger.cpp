// Keeps the latest absorption averages of the station's tagged filter
// photometers (velk, three- and one-wavelength PSAP) and rewrites one CSV
// file with them, oldest first, at every new average.
#include <cstring>
#include <string>

#include "bufferlog.h"
#include "diag.h"
#include "msg_list.h"
#include "net_ds/psap.h"
#include "net_ds/psap3.h"
#include "net_ds/velk3w.h"
#include "util.h"

namespace {

// One line of the CSV file. The arrays run blue, green, red, and a value the instrument does not
// supply is MVC.
struct BUFFER_ENTRY {
    FTIME start_time;
    DWORD system_flags, velk_flags;
    double ba[3], ir[3];
    double Q, T_sample, T_case;
};

BUFLOG_ring<BUFFER_ENTRY> g_buffer;
BUFLOG_keys g_keys;
BUFLOG_mode g_cfg_mvc_mode = MVCM_NORMAL;
// Taken from velk instant reports only, so it stays 0xFFFF at a station with just a PSAP.
DWORD g_last_flags = 0xFFFF;
double g_last_psap_flow = MVC, g_last_psap_IrG = MVC;

// The format and the missing-value texts each carry their leading comma, so columns are simply
// appended one after another.
const BUFLOG_column kBa = {",%07.2f", 1e6, {",9999.99", ",", ",0000.00", ",0"}};
const BUFLOG_column kIr = {",%010.7f", 1, {",99.999999", ",", ",00.0000000", ",0"}};
const BUFLOG_column kQ = {",%05.3f", 1, {",9.999", ",", ",0.000", ",0"}};
const BUFLOG_column kT = {",%05.1f", 1, {",999.99", ",", ",000.0", ",0"}};

// The order of the columns here has to match the heading line in write_average().
void write_line(std::string &out, const BUFFER_ENTRY &e)
{
    BUFLOG_append_lead(out, e.start_time, e.system_flags, e.velk_flags);
    for (double x : e.ba)
        BUFLOG_append_value(out, x, kBa, g_cfg_mvc_mode);
    for (double x : e.ir)
        BUFLOG_append_value(out, x, kIr, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.Q, kQ, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.T_sample, kT, g_cfg_mvc_mode);
    BUFLOG_append_value(out, e.T_case, kT, g_cfg_mvc_mode);
    out += "\n";
}

// Common end of all three average messages: adds one entry to the ring, then builds the whole file
// anew from what the ring holds.
void write_average(FTIME t, const double ba[3], const double ir[3], double Q, double T_sample, double T_case)
{
    // Without a file or a ring averages are ignored.
    if (!g_keys.have_file || !g_buffer.usable())
        return;
    // Asked only once a file and a ring exist, so an ignored average never reaches the time check.
    if (!BUFLOG_take_time(t))
        return;
    BUFFER_ENTRY e;
    e.start_time = t;
    // Keeps the low 16 bits: 0x12345 is stored as 0x2345.
    e.system_flags = LOG_avg_effective_flags(&g_buflog_lac) & 0xFFFF;
    e.velk_flags = g_last_flags;
    for (int i = 0; i < 3; i++) {
        e.ba[i] = ba[i];
        e.ir[i] = ir[i];
    }
    e.Q = Q;
    e.T_sample = T_sample;
    e.T_case = T_case;
    g_buffer.add(e);
    std::string out = "DateTime,SystemFlags,VELKFlags,BaB,BaG,BaR,IrB,IrG,IrR,Q,Tsample,Tcase\n";
    g_buffer.each([&](const BUFFER_ENTRY &x) { write_line(out, x); });
    BUFLOG_rewrite(g_keys, out);
}

// Instant reports only update the remembered flags, flow and transmittance; averages write. A PSAP
// average carries no flow of its own here, so it gets that of the latest instant report, or MVC if
// none has come yet.
void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (!pm->pds)
        return;
    switch (pm->msg->msg) {
    case MSG_VELK3W_AVERAGE: {
        const NET_VELK3W_Avg *a = (const NET_VELK3W_Avg *)pm->pds;
        write_average(a->start_time, a->bap, a->tr, a->Q, a->T, a->T_case);
        break;
    }
    case MSG_VELK3W_INSTANT:
        g_last_flags = ((const NET_VELK3W_Instant *)pm->pds)->flags;
        break;
    case MSG_PSAP3_AVERAGE: {
        const NET_PSAP3_Avg *a = (const NET_PSAP3_Avg *)pm->pds;
        write_average(a->start_time, a->bap, a->tr, g_last_psap_flow, MVC, MVC);
        break;
    }
    case MSG_PSAP3_INSTANT:
        g_last_psap_flow = ((const NET_PSAP3_Instant *)pm->pds)->Q;
        break;
    case MSG_PSAP_AVERAGE: {
        const NET_PSAP_Avg *a = (const NET_PSAP_Avg *)pm->pds;
        // The one-wavelength instrument measures green only, so blue and red are missing. The
        // transmittance comes from the last instant report.
        const double ba[3] = {MVC, a->bapG, MVC}, ir[3] = {MVC, g_last_psap_IrG, MVC};
        write_average(a->start_time, ba, ir, g_last_psap_flow, MVC, MVC);
        break;
    }
    case MSG_PSAP_INSTANT: {
        const NET_PSAP_Instant *in = (const NET_PSAP_Instant *)pm->pds;
        g_last_psap_flow = in->Q_slpm;
        g_last_psap_IrG = in->tr;
        break;
    }
    default:
        break;
    }
}

void pre_init(CONF_node *local)
{
    BUFLOG_read_keys(local, "Tag;VELK", "psap", &g_keys);
    // The ring size is one of the keys, so they have to be read first.
    g_buffer.init(g_keys.size);
    g_cfg_mvc_mode = BUFLOG_mode_from(CONF_lookup(local, "MVCMode"));
}

void add_filters(VAKMSG_link *lnk)
{
    // These are the types message_proc() handles; a new case there needs its type added here.
    for (NETMSG_type t : {MSG_VELK3W_AVERAGE, MSG_PSAP3_AVERAGE, MSG_PSAP_AVERAGE, MSG_VELK3W_INSTANT,
                          MSG_PSAP3_INSTANT, MSG_PSAP_INSTANT})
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
