// Passive listener of a TSI three-wavelength nephelometer that another
// program drives, on the client skeleton. It shares the instrument's line
// through the serial daemon, never writes to it, and handles the reports as
// the TSI client does, without span check and dead time. Optionally its
// averaging periods follow the instrument's own report cycle.
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "client.h"
#include "conf.h"
#include "eventat.h"
#include "nephcycle.h"
#include "nephrecords.h"
#include "nephtsi.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr double kDefaultTimeout = 6.0;
constexpr int kMaxAnswers = 50; // "OK"/"ERROR" lines a start tolerates

double g_cfg_timeout = kDefaultTimeout;
BOOL g_instrument_averaging;
BOOL g_had_d_record, g_had_y_record;
NEPHCYCLE g_cycle;

FTIME now()
{
    return UTIL_ftime();
}

// The driving program's command answers: neither reports nor bad ones.
BOOL is_answer(const char *line)
{
    return strcasecmp(line, "OK") == 0 || strcasecmp(line, "ERROR") == 0;
}

void write_period(FTIME t)
{
    NEPHREC_write_monitor(&g_logfile, t);
    NEPHREC_write_avg(&g_logfile, t);
}

void flush_cycle()
{
    FTIME t;
    if (g_instrument_averaging && NEPHCYCLE_flush(&g_cycle, &t))
        write_period(t);
}

BOOL process_report(const char *line)
{
    const char letter = line[0];
    FTIME t;
    if (g_instrument_averaging && NEPHCYCLE_close(&g_cycle, letter, now(), &t))
        write_period(t);
    if (!NEPHCYCLE_letter(&g_cycle, letter))
        return FALSE;
    NEPHTSI_report r;
    if (!NEPHTSI_parse_report(line, &r))
        return FALSE;
    // The first D and Y after comms are gained write no "s" record.
    BOOL *had = r.kind == NEPHTSI_R_DATA ? &g_had_d_record : r.kind == NEPHTSI_R_STATUS ? &g_had_y_record : NULL;
    if (!NEPHREC_handle(&r, had != NULL ? *had : TRUE))
        return FALSE;
    if (had != NULL) {
        *had = TRUE;
        NEPHCYCLE_record(&g_cycle, letter, now());
    }
    return TRUE;
}

BOOL process_line(const char *line)
{
    return is_answer(line) || process_report(line);
}

void message_proc(VAKMSG_proc_msg *, void *) {}

BOOL start_comms()
{
    char line[256];
    for (int answers = 0;; answers++) {
        if (!CLIENT_flush(0.5, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
            return FALSE;
        if (!CLIENT_read_line(g_cfg_timeout, -1, line, sizeof line))
            return FALSE;
        if (!is_answer(line))
            break;
        if (answers == kMaxAnswers)
            return FALSE;
        // The driving program may talk for long: the bus keeps flowing.
        VAKMSG_process_messages(&g_lnk.msg_lnk, message_proc, NULL);
        if (!INST_test_connected(&g_lnk) || UTIL_exit_poll())
            exit(0);
        EVENTAT_run(UTIL_ftime());
    }
    g_bad_reports = 0;
    if (!process_report(line))
        return FALSE;
    NEPHREC_send_status(TRUE);
    g_have_comms = TRUE;
    NEPHREC_start_instant();
    return TRUE;
}

void drop_comms()
{
    NEPHREC_send_status(FALSE);
    g_have_comms = FALSE;
    NEPHREC_stop_instant();
    g_had_d_record = g_had_y_record = FALSE;
    flush_cycle();
    NEPHCYCLE_restart(&g_cycle);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

BOOL instrument_work()
{
    return CLIENT_line_work(g_cfg_timeout, process_line);
}

void instrument_cleanup()
{
    flush_cycle();
    NEPHREC_delete_avgs();
}

CLIENT_record g_records[] = {
    {"a", NEPHREC_cols_a, nullptr},
    {"m", NEPHREC_cols_m, nullptr},
    {"s", NEPHREC_cols_s, nullptr},
    {"c", NEPHREC_cols_c, nullptr},
    {nullptr, nullptr, nullptr},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    g_have_comms = FALSE;
    g_nephrec.sc = nullptr;
    g_nephrec.k1 = nullptr;
    NEPHREC_init(local);
    const char *v = CONF_lookup(local, "Timeout");
    g_cfg_timeout = v != NULL ? UTIL_parse_delimited_inc(v, ":", 60) : kDefaultTimeout;
    // A limit of no time would lose the instrument at every read.
    if (!std::isfinite(g_cfg_timeout) || g_cfg_timeout <= 0)
        g_cfg_timeout = kDefaultTimeout;
    v = CONF_lookup(local, "InstrumentAveraging");
    g_instrument_averaging = v != NULL && (v[0] == 't' || v[0] == 'T' || atoi(v) != 0);
    NEPHCYCLE_init(&g_cycle);
    g_def.lmd = NEPHREC_main_table();
    // The station's monitor and average times write nothing then.
    if (g_instrument_averaging) {
        g_def.write_monitor = NULL;
        g_def.write_avg = NULL;
    }
}

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "neph_passive";
    g_def.revision = "!fil;vak2;revision,$Revision: 3130 $ Aug 21 2014 14:24:08";
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = NEPHREC_write_monitor;
    g_def.write_avg = NEPHREC_write_avg;
    g_def.clear_avgs = NEPHREC_clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = NEPHREC_log_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
