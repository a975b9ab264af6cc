/*
 * Runs a line-reading client for an instrument whose reports carry three values, with the
 * instrument's own parts supplied as callbacks in a TRI_def. TRI_main stores that definition,
 * builds the log table from it and hands the hooks to CLIENT_main. Report lines go to
 * process_report, which can call TRI_add to feed the shared averagers; write_avg logs and sends
 * their means, then clears them.
 */
#include "triavg.h"

#include "avg.h"
#include "cpccommon.h"

namespace {

const TRI_def *g_def;
AVG_shifting g_avg[3];
// Three value rows, the flags row and the end row.
LOG_map_defn g_table[5];
CLIENT_record g_records[2];
CLIENT_def g_cd;

void pre_init(CONF_node *, CONF_node *, const char *)
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_init(&a);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    g_def->send_status_down();
}

BOOL work()
{
    return CLIENT_line_work(5.0, g_def->process_report);
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void clear_avgs()
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_clear(&a);
}

void write_avg(LOG_file *f, FTIME t)
{
    // The table rows point at the averagers themselves, so the record must be written before
    // clear_avgs empties them.
    LOG_write(f, &g_lnk, "a", t);
    double a[3];
    for (int i = 0; i < 3; i++)
        a[i] = AVG_shift_avg(&g_avg[i]);
    g_def->send_average(t, a);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void cleanup()
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_delete(&a);
}

} // namespace

void TRI_add(const double v[3], BOOL count, double running[3])
{
    const BOOL averaging = count && LOG_avg_averaging(&g_lac);
    for (int i = 0; i < 3; i++) {
        if (averaging)
            AVG_shift_add(&g_avg[i], v[i]);
        // Filled even when the values were not added.
        running[i] = AVG_shift_running_avg(&g_avg[i]);
    }
}

BOOL TRI_first_line()
{
    char line[256];
    if (!CPC_flush(-1) || !CPC_read_line(5.0, line, sizeof line, 2.0))
        return FALSE;
    g_bad_reports = 0;
    return g_def->process_report(line);
}

int TRI_main(int argc, char **argv, const TRI_def *d)
{
    // The hooks read g_def, so it is set before CLIENT_main can call them.
    g_def = d;
    int n = 0;
    for (int i = 0; i < 3; i++)
        g_table[n++] = CPC_row(d->names[i], d->formats[i], LVT_AVG_SHIFTING, &g_avg[i], d->descs[i]);
    g_table[n++] = CPC_system_flags_row("F");
    g_table[n] = CPC_end_row();
    g_records[0] = {"a", d->record, nullptr};
    g_records[1] = {nullptr, nullptr, nullptr};
    g_cd.inst_type = d->inst_type;
    g_cd.revision = d->revision;
    g_cd.lmd = g_table;
    g_cd.records = g_records;
    g_cd.pre_init = pre_init;
    g_cd.post_init = post_init;
    g_cd.start_comms = d->start_comms;
    g_cd.instrument_work = work;
    g_cd.drop_comms = d->send_status_down;
    g_cd.message_proc = message_proc;
    g_cd.write_monitor = write_monitor;
    g_cd.write_avg = write_avg;
    g_cd.clear_avgs = clear_avgs;
    g_cd.instrument_cleanup = cleanup;
    g_cd.pause_kind = CLIENT_PAUSE_SLEEP;
    g_cd.pause = 0.1;
    g_cd.second_message_pass = TRUE;
    return CLIENT_main(argc, argv, &g_cd);
}
