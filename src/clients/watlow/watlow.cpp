// One Watlow controller with channels A and B: both channels read every
// 5 s by a timed event, set-points written on request, the controller's
// error code read after every command.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avg.h"
#include "client.h"
#include "conf.h"
#include "ctrlbus.h"
#include "eventat.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/watlow.h"
#include "serialcom.h"
#include "util.h"
#include "watlow_reply.h"

namespace {

// Applies to a single line. A query reads three of them, the echo, the answer and the error code,
// so a silent controller can hold send_command for several seconds.
constexpr double k_line_timeout = 3.0;
constexpr size_t k_line_size = 256;
constexpr double k_read_period = 5.0;
// Between passes: a bare yield would hold a core.
constexpr double k_idle_pass = 0.01;

// The latest readings, MVC while there are none. The input variables hold pointers to these two
// globals, so they must stay at fixed addresses.
double g_last_chA, g_last_chB;
AVG_shifting g_avg_chA, g_avg_chB;
// The wanted set-points, MVC for none. They survive a comms loss, and start_comms writes them
// again.
double g_sp_A, g_sp_B;
int g_last_error;
// The read event, NULL while reading is stopped. Whoever replaces or forgets it deletes it first,
// so that only one read cycle runs.
EVENTAT_event *g_ch_read;
IO_real_input_def g_ai_var_defs;
IO_real_output_def g_ao_var_defs;
LOG_map_defn *g_lmd;
char *g_lrd_a;

BOOL read_line(char *buf)
{
    return CLIENT_read_line(k_line_timeout, -1, buf, k_line_size);
}

// Both tests are needed: MVC marks a missing value, and a NaN or infinity would be printed into a
// command as text.
BOOL usable(double v)
{
    return v != MVC && std::isfinite(v);
}

void send_status()
{
    NET_WATLOW_Status st = {g_last_error, g_have_comms};
    CLIENT_send(MSG_WATLOW_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

void send_channels(NETMSG_type type, DWORD flags, double a, double b)
{
    NET_WATLOW_Channels ch = {a, b};
    CLIENT_send(type, flags, &ch, sizeof ch);
}

// A command, its echo line, the answer of a query when asked for, then the
// error code.
BOOL send_command(const char *cmd, char *answer)
{
    char line[k_line_size];
    if (!CLIENT_write(cmd))
        return FALSE;
    // The echo has to come off the line first, or it would be taken for the answer. Its result is
    // ignored, as the error query below shows whether the controller still responds.
    read_line(line);
    // A query gives up its value after a further bare return. Commands that set something pass
    // NULL and skip this step.
    if (cmd[0] == '?' && answer != NULL) {
        if (!CLIENT_write("\r") || !read_line(answer))
            return FALSE;
    }
    if (!CLIENT_write("? ER2\r") || !read_line(line))
        return FALSE;
    // A nonzero code still ends in TRUE: FALSE means that the exchange failed, not that the
    // controller reported an error. An unchanged code sends no new status.
    int code = WATLOW_error_code(line);
    if (code != g_last_error) {
        g_last_error = code;
        send_status();
    }
    return TRUE;
}

// The flag is cleared before send_status, which reads it. The readings become MVC so that no old
// value passes for a current one, while the set-points are left for start_comms. With report FALSE
// the loss is not announced on the monitor.
void drop_comms(BOOL report)
{
    g_have_comms = FALSE;
    send_status();
    g_last_chA = g_last_chB = MVC;
    if (g_ch_read != NULL) {
        EVENTAT_delete(g_ch_read);
        g_ch_read = NULL;
    }
    if (report && !UTIL_exit_poll())
        CLIENT_monitor("Comms lost");
}

void read_chans(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    char ans_a[k_line_size], ans_b[k_line_size];
    // Either failure leaves before the repeat is requested, which ends this read cycle;
    // start_comms adds a new event.
    if (!send_command("? SPA\r", ans_a) || !send_command("? SPB\r", ans_b)) {
        drop_comms(TRUE);
        return;
    }
    CTRL_repeat(p, a, k_read_period);
    double va = WATLOW_channel_value(ans_a), vb = WATLOW_channel_value(ans_b);
    if (LOG_avg_averaging(&g_lac)) {
        AVG_shift_add(&g_avg_chA, va);
        AVG_shift_add(&g_avg_chB, vb);
    }
    // These must be assigned before IO_real_input_update, since the variables fetch their values
    // through pointers to them.
    g_last_chA = va;
    g_last_chB = vb;
    send_channels(MSG_WATLOW_INSTANT, MSGFLAG_BROADCAST, va, vb);
    IO_real_input_update(&g_ai_var_defs, &g_lac);
    IO_real_input_send_instant(&g_ai_var_defs, &g_lnk.msg_lnk);
}

// One decimal goes out: 21.26 for channel A becomes "= SPA 21.3", while the kept set-point retains
// its full precision.
BOOL write_sp(char ch, double v)
{
    char cmd[64];
    snprintf(cmd, sizeof cmd, "= SP%c %0.1f", ch, v);
    return send_command(cmd, NULL);
}

BOOL start_comms()
{
    char line[k_line_size];
    // Old input is flushed and the answers to two bare returns are thrown away, so that leftover
    // text is not parsed as the error code.
    CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk));
    for (int i = 0; i < 2; i++) {
        if (CLIENT_write("\r"))
            read_line(line);
    }
    if (!CLIENT_write("? ER2\r") || !read_line(line))
        return FALSE;
    int code = WATLOW_error_code(line);
    // An error code refuses the start, but only a changed one is broadcast. A controller that
    // stays on the same code is therefore not reported again at each attempt.
    BOOL changed = code != g_last_error;
    g_last_error = code;
    if (code != 0) {
        if (changed)
            drop_comms(FALSE);
        return FALSE;
    }
    if (CLIENT_write("= SPEE 1"))
        read_line(line);
    // Brings back set-points kept from before a loss or requested during it, before the periodic
    // reading begins.
    if (usable(g_sp_A) && !write_sp('A', g_sp_A))
        return FALSE;
    if (usable(g_sp_B) && !write_sp('B', g_sp_B))
        return FALSE;
    // g_have_comms is not set in this function, so the status is built here with TRUE instead of
    // through send_status.
    NET_WATLOW_Status st = {g_last_error, TRUE};
    CLIENT_send(MSG_WATLOW_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
    if (g_ch_read != NULL)
        EVENTAT_delete(g_ch_read);
    g_ch_read = EVENTAT_add(UTIL_ftime(), read_chans, NULL, 0);
    return TRUE;
}

// Channels A and B only, either case; a missing or non-finite value is
// kept as "none" and not written.
void set_sp(char chan, double v)
{
    // The cast matters: toupper is undefined for negative char values other than EOF.
    char ch = (char)toupper((unsigned char)chan);
    if (ch != 'A' && ch != 'B')
        return;
    // The value is stored before it is written, so that after a failed write start_comms still
    // finds it.
    double &sp = ch == 'A' ? g_sp_A : g_sp_B;
    sp = usable(v) ? v : MVC;
    // Clears the kept set-point without sending anything; the controller stays at the value it
    // has.
    if (sp == MVC)
        return;
    if (!write_sp(ch, v)) {
        drop_comms(TRUE);
        return;
    }
    send_channels(MSG_WATLOW_SETPOINTS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, g_sp_A, g_sp_B);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->pds == NULL || pm->msg->msg != MSG_WATLOW_SET)
        return;
    const NET_WATLOW_OneChannel *r = (const NET_WATLOW_OneChannel *)pm->pds;
    set_sp(r->chan, r->val);
}

void clear_avgs()
{
    AVG_shift_clear(&g_avg_chA);
    AVG_shift_clear(&g_avg_chB);
    IO_real_input_clear_avg(&g_ai_var_defs);
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_WATLOW_Avg a = {t, AVG_shift_avg(&g_avg_chA), AVG_shift_avg(&g_avg_chB)};
    CLIENT_send(MSG_WATLOW_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&g_ai_var_defs, &g_lnk.msg_lnk, t);
    // Comes last, because the messages above still need the averages of the period.
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void instrument_cleanup()
{
    AVG_shift_delete(&g_avg_chA);
    AVG_shift_delete(&g_avg_chB);
}

// The pointers return to NULL after free, so a second call would not free them twice.
void log_stage_cleanup()
{
    IO_real_output_delete(&g_ao_var_defs);
    IO_real_input_delete(&g_ai_var_defs);
    free(g_lmd);
    free(g_lrd_a);
    g_lmd = NULL;
    g_lrd_a = NULL;
}

// ------------------------------------------------------- configuration

// 'A' or 'B' from a channel text, 0 for neither.
char channel_letter(const char *chan)
{
    char c = chan ? (char)toupper((unsigned char)chan[0]) : 0;
    return c == 'A' || c == 'B' ? c : 0;
}

BOOL ai_var_update(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

void define_ai_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    char c = channel_letter(in->channel);
    out->valid = c != 0;
    if (c == 0)
        return;
    out->get = ai_var_update;
    out->get_pd = c == 'A' ? &g_last_chA : &g_last_chB;
    out->def_fmt = "*@02.2f";
}

void io_set_ao(double v, const char *, void *pd)
{
    // The channel letter travels inside the pointer value itself, 65 for 'A', so there is no
    // storage to own and the pointer must not be dereferenced.
    set_sp((char)(intptr_t)pd, v);
}

void define_ao_var(const IO_define_real_output_in *in, IO_define_real_output_out *out)
{
    char c = channel_letter(in->channel);
    out->valid = c != 0;
    if (c == 0)
        return;
    out->set = io_set_ao;
    out->set_pd = (void *)(intptr_t)c;
}

CLIENT_record g_records[] = {
    {"a", "F", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    g_last_chA = g_last_chB = MVC;
    g_sp_A = g_sp_B = MVC;
    g_last_error = 0;
    g_have_comms = FALSE;
    g_ch_read = NULL;
    AVG_shift_init(&g_avg_chA);
    AVG_shift_init(&g_avg_chB);
    IO_real_input_init(&g_ai_var_defs);
    IO_real_output_init(&g_ao_var_defs);
    IO_real_input_build(&g_ai_var_defs, CONF_lookup_tree(local, "var"), define_ai_var, CTRL_flags_table(), &g_lmd,
                        "F", &g_lrd_a);
    // The fallback goes into g_def and not into g_lmd, because log_stage_cleanup frees g_lmd and
    // must not be handed a table that was not allocated for it. The record text below follows the
    // same rule.
    g_def.lmd = g_lmd ? g_lmd : CTRL_flags_table();
    g_records[0].lrd = g_lrd_a ? g_lrd_a : "F";
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    // Leaves a saved "no comms" status on the link before the first start, without a monitor
    // message.
    drop_comms(FALSE);
    IO_real_output_build(&g_ao_var_defs, CONF_lookup_tree(local, "SPVar"), define_ao_var);
    IO_real_output_register_link(&g_ao_var_defs, &g_lnk.msg_lnk);
    IO_request_resend_real(&g_lnk.msg_lnk);
}

const char *const g_groups[] = {"watlow,output", "io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "watlow";
    g_def.revision = "!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:10";
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = log_stage_cleanup;
    g_def.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    g_def.pause = k_idle_pass;
    return CLIENT_main(argc, argv, &g_def);
}
