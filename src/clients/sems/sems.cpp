// Scanning mobility sizer: it streams the bin diameters, the up- and
// down-scan distributions, the dlog(D) of each bin and a housekeeping line
// on its own. Nothing is averaged: every line is broadcast and written as
// it comes.
#include <cstring>
#include <string>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/sems.h"
#include "physunits.h"

namespace {

constexpr int k_bins = SEMS_BINS;
constexpr double k_line_timeout = 200.0;
constexpr size_t k_line_max = 1024;

// One kind of bin line: tag is the first character that selects it, code the log record it is
// written to, name and desc the patterns numbered per bin, and msg the broadcast type.
struct Kind {
    char tag;
    const char *code, *name, *fmt, *desc;
    NETMSG_type msg;
};
// The order is tied to g_records: the kind at index k fills the record at k + 1, after the
// housekeeping record, and uses g_tables[k]. A new kind needs an entry in both places.
const Kind k_kinds[] = {
    {'S', "sz", "N%ds", "*@05.1f", "Bin size %d", MSG_SEMS_D},
    {'U', "su", "N%du", "*01.3.02e", "Up scan bin %d", MSG_SEMS_DN_UP},
    {'D', "sd", "N%dd", "*01.3.02e", "Down scan bin %d", MSG_SEMS_DN_DOWN},
    {'L', "sl", "N%dl", "*01.3.02e", "dlog(D) %d", MSG_SEMS_DLOGD},
};
constexpr int k_n_kinds = sizeof k_kinds / sizeof k_kinds[0];

constexpr int N_CALS = SEMS_N_CALS;
// Keys, defaults and g_cal share one index, so the lists must stay in step; SEMS_parse_info
// receives g_cal in this same order.
const char *const k_cal_keys[N_CALS] = {"Cal;T",         "Cal;RH",       "Cal;P_impactor", "Cal;P_dma",
                                        "Cal;Q_sheath",  "Cal;Q_excess", "Cal;Q_mono"};
const char *const k_cal_defaults[N_CALS] = {"0.0,1.0", "0.0,100.0", "0.0,1.0", "0.0,1.0",
                                            "0.0,1.0", "0.0,1.0",   "0.0,1.0"};

PHYSUNITS_poly g_cal[N_CALS];
// The values of the line being written, read by the bin rows.
const double *g_line;
// Each bin row needs an address that outlives build_tables to tell map_bins_cb its bin; g_index[i]
// simply holds i and serves the rows of all four kinds.
int g_index[k_bins];
// The extra element in each table is for the end row.
LOG_map_defn g_tables[k_n_kinds][k_bins + 1];
std::string g_lists[k_n_kinds];

// The housekeeping values go to the writer with each record, in this
// table's order.
const LOG_map_defn g_hk_table[] = {
    CPC_row("T3", "*@03.2f", LVT_VA_DOUBLE, nullptr, "SEMS Temperature (C)"),
    CPC_row("T1", "*@03.2f", LVT_VA_DOUBLE, nullptr, "Temperature at CPC condenser (C)"),
    CPC_row("T2", "*@03.2f", LVT_VA_DOUBLE, nullptr, "Temperature at CPC saturator (C)"),
    CPC_row("U", "*@02.2f", LVT_VA_DOUBLE, nullptr, "RH"),
    CPC_row("P1", "*@04.2f", LVT_VA_DOUBLE, nullptr, "Impactor pressure"),
    CPC_row("P2", "*@04.2f", LVT_VA_DOUBLE, nullptr, "DMA pressure"),
    CPC_row("V", "*@04.1.02e", LVT_VA_DOUBLE, nullptr, "High voltage output"),
    CPC_row("Q1", "*@03.2f", LVT_VA_DOUBLE, nullptr, "Sheath flow"),
    CPC_row("Q2", "*@03.2f", LVT_VA_DOUBLE, nullptr, "Excess flow"),
    CPC_row("Q3", "*@03.2f", LVT_VA_DOUBLE, nullptr, "Mono flow"),
    CPC_end_row(),
};

// The list sets the columns of "sh", with T1 first, whereas the values are passed in the order of
// g_hk_table, with T3 first. The null lists of the bin records are filled in by build_tables.
CLIENT_record g_records[] = {{"sh", "T1;T2;T3;U;P1;P2;V;Q1;Q2;Q3", nullptr},
                             {"sz", nullptr, g_tables[0]},
                             {"su", nullptr, g_tables[1]},
                             {"sd", nullptr, g_tables[2]},
                             {"sl", nullptr, g_tables[3]},
                             {nullptr, nullptr, nullptr}};

// Returns FALSE without printing for a missing bin value, and also when no line is being written,
// since v then stays MVC.
BOOL map_bins_cb(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    const double v = g_line ? g_line[*(const int *)pd] : MVC;
    if (CPC_missing(v))
        return FALSE;
    SFMT_altprintf(bf, var->format, v);
    return TRUE;
}

// Makes one row per bin for each kind and joins the row names into that record's column list; bins
// are numbered from 1, so the diameters start "N1s;N2s". Meant to run once, as a second call would
// append the names again.
void build_tables()
{
    for (int i = 0; i < k_bins; i++)
        g_index[i] = i;
    for (int k = 0; k < k_n_kinds; k++) {
        const Kind &kd = k_kinds[k];
        std::string &list = g_lists[k];
        for (int i = 0; i < k_bins; i++) {
            const char *name = CPC_numbered(kd.name, i + 1);
            LOG_map_defn d = CPC_row(name, kd.fmt, LVT_FUNCTION, &g_index[i], CPC_numbered(kd.desc, i + 1));
            d.map = map_bins_cb;
            g_tables[k][i] = d;
            list += (i ? ";" : "") + std::string(name);
        }
        g_tables[k][k_bins] = CPC_end_row();
        // Taken after the last append, because growing the string could move its text. g_lists
        // must not change afterwards while the records are in use.
        g_records[k + 1].lrd = list.c_str();
    }
}

void send_status(BOOL up)
{
    NET_SEMS_Status st{up};
    CPC_broadcast(MSG_SEMS_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// A line that does not parse is neither broadcast nor logged. Otherwise the message and the record
// carry the same time.
BOOL process_vector(const Kind &kd, const char *line)
{
    NET_SEMS_Bins b{};
    if (!SEMS_parse_bins(line, kd.tag == 'S', b.v))
        return FALSE;
    b.start_time = UTIL_ftime();
    CPC_broadcast(kd.msg, b);
    g_line = b.v;
    LOG_write(&g_logfile, &g_lnk, kd.code, b.start_time);
    // b lives on this stack frame, so the pointer is valid just for the LOG_write above and must
    // not outlast it.
    g_line = NULL;
    return TRUE;
}

BOOL process_hk(const char *line)
{
    NET_SEMS_Info in{};
    if (!SEMS_parse_info(line, g_cal, &in))
        return FALSE;
    // These are variadic arguments, so nothing checks them at compile time: their number, order
    // and double type must match the ten rows of g_hk_table. A change to either side needs the
    // same change in the other.
    LOG_write(&g_logfile, &g_lnk, "sh", UTIL_ftime(), in.T, in.T_CPC_condenser, in.T_CPC_saturator, in.rh,
              in.P_impactor, in.P_dma, in.HV_out, in.Q_sheath, in.Q_excess, in.Q_mono);
    CPC_broadcast(MSG_SEMS_INFO, in);
    return TRUE;
}

// Dispatches on the first character: 'V' is housekeeping, the tags in k_kinds are bin lines. An
// empty or unknown line returns FALSE, which instrument_work passes on just as it does a failed
// read.
BOOL process_report(const char *line)
{
    if (line[0] == 'V')
        return process_hk(line);
    for (const Kind &kd : k_kinds)
        if (line[0] == kd.tag)
            return process_vector(kd, line);
    return FALSE;
}

BOOL instrument_work()
{
    char line[k_line_max];
    return CLIENT_read_line(k_line_timeout, -1, line, sizeof line) && process_report(line);
}

BOOL start_comms()
{
    char line[k_line_max];
    // Contact counts as made once a line arriving after the flush parses. That line goes through
    // process_report, so it is logged and broadcast like later ones and not lost to the check.
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)) ||
        !CLIENT_read_line(k_line_timeout, 5.0, line, sizeof line) || !process_report(line))
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    for (int c = 0; c < N_CALS; c++) {
        const char *v = CONF_lookup(local, k_cal_keys[c]);
        PHYSUNITS_buildpoly(&g_cal[c], v ? v : k_cal_defaults[c]);
    }
    build_tables();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Announces the instrument as down until start_comms has seen a good line.
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

// Releases the polynomials that pre_init built; no line may be parsed after this, as
// SEMS_parse_info uses them.
void cleanup()
{
    for (PHYSUNITS_poly &p : g_cal)
        PHYSUNITS_freepoly(&p);
}

} // namespace

int main(int argc, char **argv)
{
    // Static storage starts zeroed, so the callbacks and options not set below are null or 0.
    static CLIENT_def d;
    d.inst_type = "sems";
    d.revision = "!fil;vak2;revision,$Revision: 2411 $ Aug 21 2014 14:24:09";
    d.lmd = g_hk_table;
    d.records = g_records;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.log_stage_cleanup = cleanup;
    d.no_avg_control = TRUE;
    d.usage_arg = "HEADING_NAME";
    d.section_word = "heading";
    d.retry_at_once = TRUE;
    return CLIENT_main(argc, argv, &d);
}
