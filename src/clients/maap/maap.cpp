// Acquisition client of the MAAP: configures the instrument at start, then
// polls it quantity by quantity.
#include "client.h"
#include "maap_core.h"
#include "util.h"

namespace {

// A single instance for the life of the process. The log table keeps addresses of its fields, so
// it must not be moved or replaced by another object.
MAAP g_maap;
CLIENT_def g_def;

// Reached by two routes: the skeleton calls it, and so does the port's process_messages during
// start-up. Both end in MAAP_message, so a kept filter is judged by the same rules either way.
void message_proc(VAKMSG_proc_msg *pm, void *)
{
    MAAP_message(&g_maap, pm->msg->msg, pm->flags, pm->src_name, pm->pds);
}

MAAP_port client_port()
{
    MAAP_port p;
    p.write = [](const char *text) { return CLIENT_write(text); };
    p.read_line = [](double timeout, char *buf, size_t size) { return CLIENT_read_line(timeout, -1, buf, size); };
    p.flush = [](double burst) { return CLIENT_flush(-1, burst); };
    p.sleep = [](double s) {
        UTIL_fsleep(s);
        // The exit request is looked at once the wait is over. A false result here makes
        // MAAP_start_comms give up at that step instead of going on with the dialogue.
        return !UTIL_exit_poll();
    };
    p.process_messages = [] { VAKMSG_process_messages(&g_lnk.msg_lnk, message_proc, NULL); };
    return p;
}

BOOL start_comms()
{
    return MAAP_start_comms(&g_maap);
}

BOOL instrument_work()
{
    return MAAP_poll(&g_maap);
}

void drop_comms()
{
    MAAP_drop_comms(&g_maap);
}

// Takes the wavelength's character pointer at the moment the row is built. The configuration must
// be final by then, because a later assignment to cfg.wavelength could leave the rows pointing at
// freed text.
#define WL(name, fmt, type, pd, desc) \
    {name, fmt, nullptr, type, pd, nullptr, (void *)g_maap.cfg.wavelength.c_str(), LOG_wavelength_header, desc}
#define ROW(name, fmt, type, pd, desc) {name, fmt, nullptr, type, pd, nullptr, nullptr, nullptr, desc}

// Filled at run time since the wavelength rows depend on the configuration. The skeleton gets the
// array's address in main, before there is anything in it.
LOG_map_defn g_lmd[32];

// Rows of type LVT_AVG_SHIFTING read the accumulators, while LVT_DOUBLE rows show the value left
// by the latest poll. The indexes into a[] must follow the order of vals in MAAP_poll: a[3], for
// example, is the orifice pressure because P_orifice is fourth there. Changing one order without
// the other would log values under the wrong names.
void build_table()
{
    MAAP *m = &g_maap;
    NET_MAAP_Report *r = &m->last;
    AVG_shifting *a = m->avg;
    const LOG_map_defn rows[] = {
        ROW("F1", "%04X", LVT_WORD, &m->f1, "System flags"),
        {"F2", "%06X", "FFFFFFF", LVT_DWORD, &m->status.global_errors, nullptr, nullptr, nullptr,
         "Global error code"},
        {"F3", "%08X", "FFFFFFFF", LVT_DWORD, &m->status.detailed_errors1, nullptr, nullptr, nullptr,
         "Detailed error code (lower 32 bits)"},
        {"F4", "%08X", "FFFFFFFF", LVT_DWORD, &m->status.detailed_errors2, nullptr, nullptr, nullptr,
         "Detailed error code (upper 32 bits)"},
        {"Ff", "%.0f", "-1", LVT_DOUBLE, &m->filter.filter_time, nullptr, nullptr, nullptr, "Filter ID"},
        WL("BaR", "*@04.2f", LVT_AVG_SHIFTING, &a[0], "Aerosol light absorption coefficient (Mm-1)"),
        WL("IrR", "*@01.7f", LVT_DOUBLE, &r->tr, "Transmittance"),
        ROW("L", "*@05.3f", LVT_DOUBLE, &m->filter.length, "Sample length integrated (m), Qt/A"),
        ROW("Q", "*@03.2f", LVT_DOUBLE, &r->Q, "Flow (slpm)"),
        WL("X", "*@04.2f", LVT_AVG_SHIFTING, &a[1], "Concentration of black carbon (ug/m3)"),
        WL("ZSSAAR", "*@04.2f", LVT_AVG_SHIFTING, &a[2], "Single scattering albedo"),
        WL("IfR", "*@07.2f", LVT_DOUBLE, &r->Sref, "Reference Intensity"),
        WL("IfzR", "*@07.2f", LVT_DOUBLE, &r->Szref, "Reference Intensity zero"),
        WL("Ip1R", "*@07.2f", LVT_DOUBLE, &r->S0, "Sample Intensity transmittance"),
        WL("Ipz1R", "*@07.2f", LVT_DOUBLE, &r->Sz0, "Sample Intensity transmittance zero"),
        WL("Ip2R", "*@07.2f", LVT_DOUBLE, &r->S135, "Sample Intensity 135 degrees"),
        WL("Ipz2R", "*@07.2f", LVT_DOUBLE, &r->Sz135, "Sample Intensity 135 degrees zero"),
        WL("Ip3R", "*@07.2f", LVT_DOUBLE, &r->S165, "Sample Intensity 165 degrees"),
        WL("Ipz3R", "*@07.2f", LVT_DOUBLE, &r->Sz165, "Sample Intensity 165 degrees zero"),
        ROW("P1", "*@04.2f", LVT_AVG_SHIFTING, &a[3], "Orifice pressure (hPa)"),
        ROW("P2", "*@04.2f", LVT_AVG_SHIFTING, &a[4], "Pump pressure (hPa)"),
        ROW("P3", "*@04.2f", LVT_AVG_SHIFTING, &a[5], "Ambient pressure (hPa)"),
        ROW("T1", "*@03.2f", LVT_AVG_SHIFTING, &a[6], "Ambient temperature (C)"),
        ROW("T2", "*@03.2f", LVT_AVG_SHIFTING, &a[7], "Measuring temperature (C)"),
        ROW("T3", "*@03.2f", LVT_AVG_SHIFTING, &a[8], "System temperature (C)"),
        ROW("Qt", "*@02.5f", LVT_DOUBLE, &m->filter.volume, "Sample volume for active filter (m3)"),
        {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The 27 entries, end marker included, have to fit the 32 places of g_lmd. The loop below
    // copies the marker too, so the table stays terminated.
    static_assert(sizeof rows / sizeof rows[0] <= sizeof g_lmd / sizeof g_lmd[0]);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++)
        g_lmd[i] = rows[i];
}

// The names in the list are those of the rows in build_table, and "a" is the record that
// MAAP_write_avg asks for. A renamed column has to be changed in both places.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;F3;F4;Ff;BaR;IrR;L;Q;X;ZSSAAR;IfR;IfzR;Ip1R;Ipz1R;Ip2R;Ipz2R;Ip3R;Ipz3R;P1;P2;P3;T1;T2;T3;Qt",
     nullptr},
    {nullptr, nullptr, nullptr},
};

// The order matters: MAAP_init copies the configuration into g_maap, and build_table then takes
// pointers into that copy.
void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    MAAP_config cfg;
    MAAP_read_config(&cfg, local);
    MAAP_init(&g_maap, cfg, PSAP_client_ops(), client_port(), prefix);
    build_table();
}

// Sends a status without comms before the first contact, so listeners don't go on with an older
// state.
void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

// The log file argument isn't needed, as the record goes out through ops.log. The averages are
// cleared in the same call.
void write_avg(LOG_file *, FTIME t)
{
    MAAP_write_avg(&g_maap, t);
}

// Nothing to do here: current values leave as messages from MAAP_poll.
void write_monitor(LOG_file *, FTIME) {}

void clear_avgs()
{
    MAAP_clear_avgs(&g_maap);
}

// Frees the accumulators and the flow polynomial, so no poll or average write may follow.
void instrument_cleanup()
{
    MAAP_cleanup(&g_maap);
}

const char *const g_groups[] = {"maap,state", nullptr};

} // namespace

// The definition must be complete before CLIENT_main gets it. The log table is the exception: its
// address is fixed, and pre_init fills in the rows.
int main(int argc, char **argv)
{
    g_def.inst_type = "maap";
    g_def.revision = "!fil;vak2;revision,$Revision: 3822 $ Jul 30 2014 15:03:11";
    g_def.lmd = g_lmd;
    g_def.filter_groups = g_groups;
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
    g_def.pause_kind = CLIENT_PAUSE_SLEEP;
    g_def.pause = 0.1;
    return CLIENT_main(argc, argv, &g_def);
}
