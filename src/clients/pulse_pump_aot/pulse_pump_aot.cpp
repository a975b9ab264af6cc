// The two analog outputs of a pulse pump controller as named shared real
// outputs, clamped to 0..5 and written as text. The controller answers
// nothing; comms are lost only when a write fails.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "conf.h"
#include "dioout.h"
#include "io.h"
#include "util.h"

namespace {

struct Channel {
    double last; // missing: never written
    double exit_value;
    BOOL updated; // set once, never cleared
};

Channel g_ch[2];
IO_real_output_def g_outputs;

BOOL is_missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

BOOL write_channel(int ch, double v)
{
    char cmd[64];
    snprintf(cmd, sizeof cmd, "AOT,%d,%.5f\r", ch, v);
    return CLIENT_write_waited(cmd, 2.0);
}

// NaN and the infinities are no value either: nothing would clamp them.
void set_output(double v, const char *, void *pd)
{
    if (is_missing(v))
        return;
    Channel *c = &g_ch[(intptr_t)pd];
    c->last = v < 0.0 ? 0.0 : v > 5.0 ? 5.0 : v;
    c->updated = TRUE;
}

void define_output(const IO_define_real_output_in *in, IO_define_real_output_out *out)
{
    int ch = 0;
    out->valid = AO_channel(in->channel, &ch);
    out->set = set_output;
    out->set_pd = (void *)(intptr_t)ch;
}

// The given values of "InitOutput" are the channels' start and exit values
// (not clamped), those of "ExitOutput" their exit values.
void read_pair(CONF_node *local, const char *key, BOOL initial)
{
    double v[2];
    int n = AO_read_pair(local, key, v);
    for (int ch = 0; ch < n; ch++) {
        if (initial) {
            g_ch[ch].last = v[ch];
            g_ch[ch].updated = TRUE;
        }
        g_ch[ch].exit_value = v[ch];
    }
}

BOOL start_comms()
{
    for (int ch = 0; ch < 2; ch++)
        if (!is_missing(g_ch[ch].last) && !write_channel(ch, g_ch[ch].last))
            return FALSE;
    return TRUE;
}

BOOL instrument_work()
{
    for (int ch = 0; ch < 2; ch++)
        if (g_ch[ch].updated && !is_missing(g_ch[ch].last) && !write_channel(ch, g_ch[ch].last))
            // A write cut short by the exit flag is no loss: the exit
            // values still go out.
            return UTIL_exit_poll();
    return TRUE;
}

void instrument_cleanup()
{
    if (g_have_comms) {
        // A write that the exit flag cut short is still out.
        CLIENT_wait_request(2.0);
        for (int ch = 0; ch < 2; ch++)
            if (!is_missing(g_ch[ch].exit_value))
                write_channel(ch, g_ch[ch].exit_value);
    }
    g_have_comms = FALSE;
    IO_real_output_delete(&g_outputs);
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    for (Channel &c : g_ch)
        c = Channel{0.0, 0.0, FALSE};
    IO_real_output_init(&g_outputs);
    IO_real_output_build(&g_outputs, CONF_lookup_tree(local, "Output"), define_output);
    IO_real_output_register_link(&g_outputs, &g_lnk.msg_lnk);
    read_pair(local, "InitOutput", TRUE);
    read_pair(local, "ExitOutput", FALSE);
    IO_request_resend_real(&g_lnk.msg_lnk);
}

const char *const g_groups[] = {"io", NULL};

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def def;
    def.inst_type = "pulse_pump_aot";
    def.filter_groups = g_groups;
    def.post_init = post_init;
    def.start_comms = start_comms;
    def.instrument_work = instrument_work;
    def.instrument_cleanup = instrument_cleanup;
    def.pause_kind = CLIENT_PAUSE_SLEEP;
    def.pause = 1.0;
    def.no_log = TRUE;
    return CLIENT_main(argc, argv, &def);
}
