// Acquisition client of the one-wavelength PSAP, one report line a second;
// built twice: PSAP_GREEN gives vak2.psapG.
#include <cstdio>

#include "client.h"
#include "psap_core.h"
#include "util.h"

#ifdef PSAP_GREEN
// Pasted onto the column names by literal concatenation, so "Ba" W is "BaG" here and "BaO" in the
// other build; table and records must both use it.
#define W "G"
constexpr bool kGreen = true;
constexpr const char *kRevision = "!fil;vak2;revision,$Revision: 3938 $ Aug 21 2014 14:24:08";
constexpr const char *kTrFormat = "*@01.3f";
constexpr const char *kLDesc = "Sample length integrated (m) Q*dT/A";
#else
#define W "O"
constexpr bool kGreen = false;
constexpr const char *kRevision = "!fil;vak2;revision,$Revision: 3892 $ Aug 21 2014 14:24:08";
constexpr const char *kTrFormat = "*@01.7f";
constexpr const char *kLDesc = "Sample length, integrated (m) Q*dT/A";
#endif

namespace {

// The log table holds pointers into this object, so its fields are logged in place and it must
// outlive the logging.
PSAP1 g_psap;
CLIENT_def g_def;

BOOL process_report(const char *line)
{
    return PSAP1_process_report(&g_psap, line);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    PSAP1_message(&g_psap, pm->msg->msg, pm->flags, pm->src_name, pm->dest_name, pm->pds);
}

// The kept filter information is taken before the first report.
void before_first_line()
{
    VAKMSG_process_messages(&g_lnk.msg_lnk, message_proc, NULL);
}

BOOL start_comms()
{
    if (!PSAP_start_comms(PSAP1_START_READ_TIME, process_report, before_first_line))
        return FALSE;
    // Reached only after PSAP_start_comms has succeeded, so a failed start announces no link.
    PSAP1_comms_started(&g_psap);
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work(3.0, process_report);
}

void drop_comms()
{
    PSAP1_drop_comms(&g_psap);
}

// Eleven columns and the closing LVT_END row; a new column needs a larger array, because
// build_table copies without checking the size.
LOG_map_defn g_lmd[12];

// Must run after PSAP1_init: the wavelength pointer is taken from the string inside g_psap.cfg,
// and assigning the configuration afterwards could leave it dangling.
void build_table()
{
    PSAP1 *p = &g_psap;
    void *wl = (void *)p->cfg.wavelength.c_str();
    const LOG_map_defn t[] = {
        {"F1", "%04X", "FFFF", LVT_WORD, &p->f1, nullptr, nullptr, nullptr, "System flags"},
        {"F2", "%04X", "FFFF", LVT_WORD, &p->flags, nullptr, nullptr, nullptr, "Instrument flags"},
        {"Ff", "%u", "0", LVT_FUNCTION, &p->filter_time, PSAP_map_filter, nullptr, nullptr,
         "Filter ID (changes each new filter)"},
        {"Ba" W, "*@04.2f", "9999.99", LVT_FUNCTION, &p->avg_bap_out, PSAP_scale_e6, wl, LOG_wavelength_header,
         "Aerosol light absorption coefficient (Mm-1) green channel"},
        {"Ir" W, kTrFormat, nullptr, LVT_DOUBLE, &p->last_tr, nullptr, wl, LOG_wavelength_header,
         "Transmittance green"},
        {"Ip" W, "*@07.0f", nullptr, LVT_DOUBLE, &p->last_I_sam, nullptr, wl, LOG_wavelength_header,
         "Sample Intensity green"},
        {"If" W, "*@07.0f", nullptr, LVT_DOUBLE, &p->last_I_ref, nullptr, wl, LOG_wavelength_header,
         "Reference Intensity green"},
        {"Ipg" W, "*@07.0f", "9999999", LVT_FUNCTION, &p->rsd_sam, PSAP_scale_e6, wl, LOG_wavelength_header,
         "Samp. Int. rsd green"},
        {"Ifg" W, "*@07.0f", "9999999", LVT_FUNCTION, &p->rsd_ref, PSAP_scale_e6, wl, LOG_wavelength_header,
         "Ref. Int. rsd green"},
        {"Q", "*@01.3f", nullptr, LVT_DOUBLE, &p->last_Q, nullptr, nullptr, nullptr, "Flow rate"},
        {"L", "*@05.3f", nullptr, LVT_DOUBLE, &p->total_length, nullptr, nullptr, nullptr, kLDesc},
        {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (size_t i = 0; i < sizeof t / sizeof t[0]; i++)
        g_lmd[i] = t[i];
}

// Column names here must match those in build_table. Record "a" is asked for by PSAP1_write_avg
// through its log hook, "m" by write_monitor.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;Ff;Ba" W ";Ir" W ";L", nullptr},
    {"m", "Q;Ip" W ";If" W ";Ipg" W ";Ifg" W, nullptr},
    {nullptr, nullptr, nullptr},
};

// The order matters: the configuration is read first, PSAP1_init copies it into g_psap, and the
// table then points at that copy.
void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    PSAP1_config cfg;
    PSAP1_read_config(&cfg, local, kGreen);
    PSAP1_init(&g_psap, cfg, PSAP_client_ops(), prefix);
    build_table();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Announces the link as down and forgets the last readings before comms are first started.
    drop_comms();
    // The length starts at zero; a kept filter record taken in before_first_line can still replace
    // it.
    g_psap.total_length = 0;
}

void write_avg(LOG_file *, FTIME t)
{
    // The log file argument is not needed, since PSAP1_write_avg logs through its own hook once
    // the averaged values are in place.
    PSAP1_write_avg(&g_psap, t);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void clear_avgs()
{
    PSAP1_clear_avgs(&g_psap);
}

void instrument_cleanup()
{
    PSAP1_cleanup(&g_psap);
}

const char *const g_groups[] = {"psap,state", nullptr};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "psap";
    g_def.revision = kRevision;
    g_def.filter_groups = g_groups;
    g_def.records = g_records;
    // The array has a fixed address, so it can be handed over here although pre_init fills it
    // later.
    g_def.lmd = g_lmd;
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
