// Acquisition client of the three-wavelength PSAP: one report line a second,
// never written to.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "client.h"
#include "psap3_core.h"
#include "sfmt.h"
#include "util.h"

namespace {

// The rows of g_lmd point into this object, so it must outlive the logging.
PSAP3 g_psap;
CLIENT_def g_def;

BOOL process_report(const char *line)
{
    return PSAP3_process_report(&g_psap, line);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    PSAP3_message(&g_psap, pm->msg->msg, pm->flags, pm->src_name, pm->dest_name, pm->pds);
}

// The server replays the kept filter information at start: take it before
// the first report is judged.
void before_first_line()
{
    VAKMSG_process_messages(&g_lnk.msg_lnk, message_proc, NULL);
    // The count starts afresh on each start of comms, even when no kept record was waiting.
    g_psap.countdown = PSAP3_COUNTDOWN;
}

BOOL start_comms()
{
    if (!PSAP_start_comms(PSAP3_START_READ_TIME, process_report, before_first_line))
        return FALSE;
    // The link is announced as up only when PSAP_start_comms has succeeded.
    PSAP3_comms_started(&g_psap);
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work(5.0, process_report);
}

void drop_comms()
{
    PSAP3_drop_comms(&g_psap);
}

// A deque, because push_back leaves its existing elements where they are and the pointers given
// out by keep stay valid. In a vector, growth would move the strings.
std::deque<std::string> g_texts;
// Growth moves these rows, so their address may be taken only when the table is complete.
std::vector<LOG_map_defn> g_lmd;

// Gives a text built at run time the lifetime of the program, since the table stores bare
// pointers.
const char *keep(const std::string &s)
{
    g_texts.push_back(s);
    return g_texts.back().c_str();
}

// The index order of every three-channel array in PSAP3: 0 blue, 1 green, 2 red.
const char *kColour[3] = {"B", "G", "R"};
const char *kWord[3] = {"blue", "green", "red"};

// Adds one row for each colour, with d[0] to d[2] behind them: stem "Ir" gives IrB, IrG and IrR.
// The description must end in a space, as the colour word is appended directly.
void rows(const char *stem, const char *fmt, LOG_VAR_TYPE type, double *d, LRD_map_func map, const char *desc)
{
    for (int c = 0; c < 3; c++)
        g_lmd.push_back({keep(std::string(stem) + kColour[c]), fmt, nullptr, type, &d[c], map,
                         (void *)g_psap.cfg.wavelength[c].c_str(), LOG_wavelength_header,
                         keep(std::string(desc) + kWord[c])});
}

// Must follow PSAP3_init, since the rows take pointers to the wavelength texts in g_psap.cfg,
// which that call assigns.
void build_table()
{
    PSAP3 *p = &g_psap;
    g_lmd.clear();
    g_lmd.push_back({"F1", "%04X", "FFFF", LVT_WORD, &p->f1, nullptr, nullptr, nullptr, "System flags"});
    g_lmd.push_back({"F2", "%04X", "FFFF", LVT_WORD, &p->flags, nullptr, nullptr, nullptr, "Instrument flags"});
    g_lmd.push_back({"Ff", "%u", "0", LVT_FUNCTION, &p->filter_time, PSAP_map_filter, nullptr, nullptr,
                     "Filter ID (changes each new filter)"});
    // Written out instead of using rows, because here the colour stands before the last word, as
    // in "blue channel".
    for (int c = 0; c < 3; c++)
        g_lmd.push_back({keep(std::string("Ba") + kColour[c]), "*@04.2f", nullptr, LVT_FUNCTION, &p->avg_bap_out[c],
                         PSAP_scale_e6, (void *)p->cfg.wavelength[c].c_str(), LOG_wavelength_header,
                         keep(std::string("Aerosol light absorption coefficient (Mm-1) ") + kWord[c] + " channel")});
    rows("Ir", "*@01.7f", LVT_DOUBLE, p->last_tr, nullptr, "Transmittance ");
    rows("Ip", "*@07.0f", LVT_DOUBLE, p->last_sample, nullptr, "Sample Intensity ");
    rows("If", "*@07.0f", LVT_DOUBLE, p->last_reference, nullptr, "Reference Intensity ");
    rows("Ipg", "*@01.7f", LVT_FUNCTION, p->rsd_sam, PSAP_scale_plain, "Samp. Int. rsd ");
    rows("Ifg", "*@01.7f", LVT_FUNCTION, p->rsd_ref, PSAP_scale_plain, "Ref. Int. rsd ");
    rows("In", "*@01.7f", LVT_DOUBLE, p->I0, nullptr, "Intensity normalization (sample/reference) ");
    g_lmd.push_back({"Q", "*@01.3f", nullptr, LVT_DOUBLE, &p->last_Q, nullptr, nullptr, nullptr, "Flow rate"});
    g_lmd.push_back({"L", "*@05.3f", nullptr, LVT_DOUBLE, &p->total_length, nullptr, nullptr, nullptr,
                     "Sample length integrated (m) Q*dT/A"});
    // The end marker must stay the last row.
    g_lmd.push_back({nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr});
}

// The names must match columns from build_table. "a" is logged by PSAP3_write_avg, "m" by
// write_monitor, and "n" by PSAP3_process_report when a new filter appears.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;Ff;BaB;BaG;BaR;IrB;IrG;IrR;L", nullptr},
    {"m", "IpB;IpG;IpR;IfB;IfG;IfR;IpgB;IpgG;IpgR;IfgB;IfgG;IfgR;Q", nullptr},
    {"n", "Ff;InB;InG;InR;IpB;IpG;IpR;IfB;IfG;IfR", nullptr},
    {nullptr, nullptr, nullptr},
};

void pre_init(CONF_node *, CONF_node *local, const char *prefix)
{
    PSAP3_config cfg;
    PSAP3_read_config(&cfg, local);
    PSAP3_init(&g_psap, cfg, PSAP_client_ops(), prefix);
    build_table();
    // Taken after the last push_back, as an earlier pointer could be left dangling by growth.
    g_def.lmd = g_lmd.data();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Sends a status of down and forgets the last sums and intensities; the filter start and I0
    // are not touched.
    drop_comms();
    // The length comes back if the kept record matches the filter start that the instrument
    // reports.
    g_psap.total_length = 0;
}

void write_avg(LOG_file *, FTIME t)
{
    // The file argument is unused, because logging goes through the hook in g_psap.ops.
    PSAP3_write_avg(&g_psap, t);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void clear_avgs()
{
    PSAP3_clear_avgs(&g_psap);
}

void instrument_cleanup()
{
    PSAP3_cleanup(&g_psap);
}

const char *const g_groups[] = {"psap3,state", nullptr};

} // namespace

// The lmd member is not set here, since the table has no rows until pre_init has built it.
int main(int argc, char **argv)
{
    g_def.inst_type = "psap3";
    g_def.revision = "!fil;vak2;revision,$Revision: 3822 $ Jul 30 2014 15:03:11";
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
    g_def.second_message_pass = TRUE;
    return CLIENT_main(argc, argv, &g_def);
}
