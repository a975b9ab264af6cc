/*
 * Runs a client for three measured quantities, with the instrument-specific parts supplied through
 * an FM_def. FM_main wires the local callbacks and the def's start and work functions into one
 * client definition and hands control to CLIENT_main. Values enter through FM_report, which keeps
 * the latest in g_last and feeds the averages that write_avg later sends and clears. Configured
 * inputs read g_last by pointer, so they follow each report without being rebuilt.
 */
#include "flowmeter.h"

#include <cstdlib>
#include <cstring>

#include "cpccommon.h"
#include "io.h"

namespace {

const FM_def *g_def;
AVG_shifting g_avg[3];
double g_last[3];
IO_real_input_def g_inputs;
LOG_map_defn g_base[2];
LOG_map_defn *g_table;
char *g_list;
CLIENT_record g_records[3];
CLIENT_def g_cd;

void send_status(BOOL up)
{
    // Every status payload of these clients is {have_comms}.
    BOOL st = up;
    CPC_send(g_def->status, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

BOOL get(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

// Binds an input to its quantity: channel index 2 makes get read g_last[2]. The def's channel
// function must return less than 3, because the index is used directly on g_last and formats.
void define(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    const int ch = in->channel ? g_def->channel(in->channel) : -1;
    out->valid = ch >= 0;
    if (ch < 0)
        return;
    out->get = get;
    out->get_pd = &g_last[ch];
    out->def_fmt = g_def->formats[ch];
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    for (int i = 0; i < 3; i++) {
        AVG_shift_init(&g_avg[i]);
        g_last[i] = MVC;
    }
    g_base[0] = CPC_system_flags_row("F");
    g_base[1] = CPC_end_row();
    g_cd.lmd = g_base;
    IO_real_input_init(&g_inputs);
    int n = 0;
    if (CONF_node *var = CONF_lookup_tree(local, "var")) {
        IO_real_input_build(&g_inputs, var, define, g_base, &g_table, "F", &g_list);
        g_cd.lmd = g_table;
        // Names that hold '_' are used as headers as they stand.
        g_records[n++] = {"a", g_list, nullptr, TRUE};
    }
    if (g_def->monitor_record)
        g_records[n++] = {"m", "", nullptr};
    // With both "a" and "m" defined, n is 2 here, so the terminator takes the last of the three
    // entries.
    g_records[n] = {nullptr, nullptr, nullptr};
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    if (g_def->configure)
        g_def->configure(local);
    send_status(FALSE);
}

void drop()
{
    send_status(FALSE);
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void clear_avgs()
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_clear(&a);
    IO_real_input_clear_avg(&g_inputs);
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    double a[3];
    for (int i = 0; i < 3; i++)
        a[i] = AVG_shift_avg(&g_avg[i]);
    g_def->send_average(t, a);
    IO_real_input_send_avg(&g_inputs, &g_lnk.msg_lnk, t);
    // Clearing comes last, after the record and both average messages, so the next period starts
    // empty.
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    if (g_def->monitor_record)
        LOG_write(f, &g_lnk, "m", t);
}

void cleanup()
{
    for (AVG_shifting &a : g_avg)
        AVG_shift_delete(&a);
}

void log_stage_cleanup()
{
    // g_cd.lmd and record "a" may point to the table and list freed here, so logging must be over.
    // Without "var" both are null and free does nothing.
    IO_real_input_delete(&g_inputs);
    free(g_table);
    free(g_list);
    g_table = nullptr;
    g_list = nullptr;
}

} // namespace

void FM_report(const double v[3])
{
    const BOOL averaging = LOG_avg_averaging(&g_lac);
    double running[3];
    for (int i = 0; i < 3; i++) {
        g_last[i] = v[i];
        if (averaging)
            AVG_shift_add(&g_avg[i], v[i]);
        running[i] = AVG_shift_running_avg(&g_avg[i]);
    }
    g_def->send_instant(UTIL_ftime(), running, v);
    // The update must follow the loop above, since the inputs fetch their values from g_last.
    IO_real_input_update(&g_inputs, &g_lac);
    IO_real_input_send_instant(&g_inputs, &g_lnk.msg_lnk);
}

int FM_main(int argc, char **argv, const FM_def *d)
{
    // Set before CLIENT_main because the callbacks dereference it; only the pointer is kept, so
    // the def must outlive the run.
    g_def = d;
    g_cd.inst_type = d->inst_type;
    g_cd.revision = "!fil;vak2;revision,$Revision: 3306 $ Aug 21 2014 14:24:09";
    g_cd.records = g_records;
    g_cd.pre_init = pre_init;
    g_cd.post_init = post_init;
    g_cd.start_comms = d->start;
    g_cd.instrument_work = d->work;
    g_cd.drop_comms = drop;
    g_cd.message_proc = message_proc;
    g_cd.write_monitor = write_monitor;
    g_cd.write_avg = write_avg;
    g_cd.clear_avgs = clear_avgs;
    g_cd.instrument_cleanup = cleanup;
    g_cd.log_stage_cleanup = log_stage_cleanup;
    g_cd.pause_kind = d->pause_kind;
    g_cd.pause = d->pause;
    return CLIENT_main(argc, argv, &g_cd);
}
