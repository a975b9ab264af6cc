// Listener of an EC/OC carbon analyser: one report per analysis cycle,
// logged and broadcast as it arrives, without averaging.
#include <cstring>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/ecoc.h"

namespace {

// The log rows built in main hold the addresses of these fields, so the report must stay in this
// one static object and be filled in place.
NET_ECOC_Report g_rep;
double g_timebase = 7200;

LOG_map_defn g_table[12];
const CLIENT_record g_records[] = {{"a", "F;X1;X2;P;T1;T2;Qt;V;ZCoolerTemp;ZLaserFinal;ZCalPKArea", nullptr},
                                   {nullptr, nullptr, nullptr}};
CLIENT_def g_cd;

void send_status(BOOL up)
{
    NET_ECOC_Status st{up};
    CPC_broadcast(MSG_ECOC_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// Marks each measured value as missing with MVC and the start time as unset with -1, so a row
// logged before a value arrives doesn't show a plausible zero.
void reset_report()
{
    double *v[] = {&g_rep.X1, &g_rep.X2, &g_rep.P, &g_rep.T1, &g_rep.T2, &g_rep.Qt,
                   &g_rep.V, &g_rep.cooler_temp, &g_rep.laser_final, &g_rep.cal_pk_area};
    for (double *p : v)
        *p = MVC;
    g_rep.start_time = -1;
}

// Timebase is the cycle length in base-60 fields, so "2:00:00" gives 7200 s, the same as the
// default used when the key is absent.
void pre_init(CONF_node *, CONF_node *local, const char *)
{
    const char *tb = CONF_lookup(local, "Timebase");
    g_timebase = tb ? UTIL_parse_delimited_inc(tb, ":", 60) : 7200;
    reset_report();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    send_status(FALSE);
}

// Parses into g_rep, then broadcasts and logs it. A line that doesn't parse returns FALSE before
// anything is sent.
BOOL process_report(const char *line)
{
    if (!ECOC_parse(line, &g_rep))
        return FALSE;
    CPC_broadcast(MSG_ECOC_REPORT, g_rep, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    // The record carries the time at which this cycle began. The next line then moves start_time
    // to now, the beginning of the following cycle, so the two must not be swapped.
    LOG_write(&g_logfile, &g_lnk, "a", g_rep.start_time);
    g_rep.start_time = UTIL_ftime();
    return TRUE;
}

// Waits one cycle plus a minute of slack, 7260 s by default. A timeout and an unparsable line both
// come back as FALSE.
BOOL read_report()
{
    char line[256];
    return CPC_read_line(g_timebase + 60, line, sizeof line) && process_report(line);
}

BOOL start_comms()
{
    if (!CPC_flush(0.5))
        return FALSE;
    // The first cycle has no earlier report to date it from, so it counts from the flush.
    g_rep.start_time = UTIL_ftime();
    // The link is declared up after one complete report has been handled, so connecting can take a
    // whole cycle.
    if (!read_report())
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void drop()
{
    send_status(FALSE);
}

void message_proc(VAKMSG_proc_msg *, void *) {}
void cleanup() {}

} // namespace

int main(int argc, char **argv)
{
    struct Row {
        const char *name, *fmt;
        double *pd;
        const char *desc;
    };
    const Row rows[] = {{"X1", "*@03.3f", &g_rep.X1, "Total carbon (ug/m3)"},
                        {"X2", "*@03.3f", &g_rep.X2, "Optical carbon (ug/m3)"},
                        {"P", "*@04.2f", &g_rep.P, "Sample pressure (hPa)"},
                        {"T1", "*@03.1f", &g_rep.T1, "Sample temperature (C)"},
                        {"T2", "*@03.1f", &g_rep.T2, "NDIR temperature (C)"},
                        {"Qt", "*@02.5f", &g_rep.Qt, "Sample volume (m3)"},
                        {"V", "*@04.0f", &g_rep.V, "NDIR Voltage"},
                        {"ZCoolerTemp", "*@03.1f", &g_rep.cooler_temp, "NDIR cooler temperature (C)"},
                        {"ZLaserFinal", "*@06.1f", &g_rep.laser_final, "Laser final"},
                        {"ZCalPKArea", "*@06.1f", &g_rep.cal_pk_area, "Cal PK Area"}};
    int n = 0;
    for (const Row &r : rows)
        g_table[n++] = CPC_row(r.name, r.fmt, LVT_DOUBLE, r.pd, r.desc);
    g_table[n++] = CPC_system_flags_row("F");
    // Ten value rows, the flags row and this end row fill the 12 entries of g_table exactly; a
    // further row needs a larger array.
    g_table[n] = CPC_end_row();
    g_cd.inst_type = "ecoc";
    g_cd.revision = "!fil;vak2;revision,$Revision: 3508 $ Aug 21 2014 14:24:05";
    g_cd.lmd = g_table;
    g_cd.records = g_records;
    g_cd.pre_init = pre_init;
    g_cd.post_init = post_init;
    g_cd.start_comms = start_comms;
    g_cd.instrument_work = read_report;
    g_cd.drop_comms = drop;
    g_cd.message_proc = message_proc;
    g_cd.instrument_cleanup = cleanup;
    g_cd.pause_kind = CLIENT_PAUSE_SLEEP;
    g_cd.pause = 0.5;
    return CLIENT_main(argc, argv, &g_cd);
}
