// Acquisition client of a Brooks 0254 four-channel read-out and control
// unit for mass-flow controllers. It only reads: the set-points of the
// output ports and the process values of the input ports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avg.h"
#include "brooksframe.h"
#include "client.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/brooks0254.h"
#include "readout_channels.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr int k_channels = 4;
// Replies looked at for one command; with the timeout below, a silent unit costs up to 4 * 5 = 20
// seconds.
constexpr int k_tries = 4;
constexpr double k_reply_timeout = 5.0;
constexpr size_t k_reply_size = 256;

struct BROOKS_state {
    READOUT_channels chans; // the process values
};

BROOKS_state S;

void send_status(BOOL up)
{
    NET_BROOKS0254_Status st = {up};
    CLIENT_send(MSG_BROOKS0254_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// One command with its reply: a reply without "AZ" (or none) makes it go
// out again, a bad checksum asks for a repeat.
BOOL issue_command(const char *cmd, char *reply)
{
    // reply must have room for k_reply_size bytes. On success it has passed BROOKS_check, which
    // has cut off the checksum digits.
    if (!CLIENT_write(cmd))
        return FALSE;
    for (int i = 0; i < k_tries; i++) {
        // An empty reply fails the start test in BROOKS_check, so a timeout takes the same path as
        // garbage and sends the command again.
        if (!CLIENT_read_line(k_reply_timeout, -1, reply, k_reply_size))
            reply[0] = '\0';
        switch (BROOKS_check(reply)) {
        case BROOKS_NO_START:
            if (!CLIENT_write(cmd))
                return FALSE;
            break;
        case BROOKS_BAD_SUM:
            if (!CLIENT_write("AZN\r"))
                return FALSE;
            break;
        case BROOKS_OK:
            // The good reply is acknowledged, and a failed write here fails the command although
            // its data arrived.
            return CLIENT_write("AZA\r");
        }
        // Without this poll a shutdown would have to wait until the tries are used up.
        if (UTIL_exit_poll())
            return FALSE;
    }
    return FALSE;
}

// Field 5 of a reply with at least six fields.
BOOL read_port(const char *fmt, int port, double *val)
{
    char cmd[32], reply[k_reply_size], f[64];
    // fmt must take exactly one int: port 2 with the set-point format gives AZ.02P01? and a
    // carriage return.
    snprintf(cmd, sizeof cmd, fmt, port);
    // f only proves that the field exists. A field without a number passes and leaves the missing
    // value in val.
    if (!issue_command(cmd, reply) || !BROOKS_field(reply, 5, f, sizeof f))
        return FALSE;
    *val = BROOKS_value(reply, 5);
    return TRUE;
}

// The set-points (read, not published), then the process values.
BOOL read_all()
{
    double sp;
    // Output ports have the even numbers 2, 4, 6 and 8, input ports the odd ones 1, 3, 5 and 7.
    for (int i = 0; i < k_channels; i++)
        if (!read_port("AZ.%02dP01?\r", 2 * i + 2, &sp))
            return FALSE;
    for (int i = 0; i < k_channels; i++)
        if (!read_port("AZ.%02dK\r", 2 * i + 1, &S.chans.val[i]))
            return FALSE;
    // Sampling waits until all four values are in, so a failure halfway adds nothing to the
    // averages, though val may be partly renewed.
    READOUT_channels_sample(&S.chans, &g_lac);
    return TRUE;
}

// ------------------------------------------------------------- the hooks

BOOL start_comms()
{
    char reply[k_reply_size], fw[k_reply_size];
    if (!CLIENT_write("\033AZ\r"))
        return FALSE;
    // The unit gets a second to react to the escape sequence, and the flush then drops what it
    // sent, so that the first line read is the reply to AZI.
    UTIL_fsleep(1.0);
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    if (!issue_command("AZI\r", reply) || !BROOKS_field(reply, 6, fw, sizeof fw))
        return FALSE;
    if (!read_all())
        return FALSE;
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 0, (FTIME)(time_t)UTIL_ftime(),
                        "%s: Brooks 0254 with firmware version %s started comms", g_logname, fw);
    send_status(TRUE);
    return TRUE;
}

BOOL instrument_work()
{
    NET_BROOKS0254_Instant in;
    memset(&in, 0, sizeof in);
    // The stamp is taken before the ports are polled, so it marks the start of the cycle.
    in.start_time = UTIL_ftime();
    if (!read_all())
        return FALSE;
    READOUT_channels_fill(&S.chans, in.pv.ch, k_channels, READOUT_LATEST);
    READOUT_channels_fill(&S.chans, in.ra_pv.ch, k_channels, READOUT_RUNNING);
    CLIENT_send(MSG_BROOKS0254_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    IO_real_input_send_instant(&S.chans.vars, &g_lnk.msg_lnk);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void clear_avgs()
{
    READOUT_channels_clear(&S.chans);
}

void write_avg(LOG_file *f, FTIME t)
{
    NET_BROOKS0254_Avg a;
    memset(&a, 0, sizeof a);
    a.start_time = t;
    READOUT_channels_fill(&S.chans, a.pv.ch, k_channels, READOUT_INTERVAL);
    LOG_write(f, &g_lnk, "a", t);
    CLIENT_send(MSG_BROOKS0254_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&S.chans.vars, &g_lnk.msg_lnk, t);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void instrument_cleanup()
{
    g_have_comms = FALSE;
    READOUT_channels_delete_avgs(&S.chans);
}

void log_stage_cleanup()
{
    READOUT_channels_free_vars(&S.chans);
}

// ------------------------------------------------------- configuration

LOG_map_defn g_base[] = {
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, NULL, NULL, NULL, "System flags"},
    {NULL, NULL, NULL, LVT_END, NULL, NULL, NULL, NULL, NULL},
};

// READOUT_channels_build gets the address of the first entry's lrd, so the average record must
// stay at index 0.
CLIENT_record g_records[] = {
    {"a", "F1", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    READOUT_channels_init(&S.chans, k_channels);
    READOUT_channels_build(&S.chans, CONF_lookup_tree(local, "var"), g_base, "F1", &g_def.lmd, &g_records[0].lrd);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    send_status(FALSE);
    IO_request_resend_digital(&g_lnk.msg_lnk);
}

const char *const g_groups[] = {"brooks0254,output", "io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "brooks0254";
    g_def.revision = "!fil;vak2;revision,$Revision: 4374 $ Aug 21 2014 14:24:03";
    // lmd is not set here because pre_init passes its address to READOUT_channels_build.
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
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
    g_def.log_stage_cleanup = log_stage_cleanup;
    g_def.pause_kind = CLIENT_PAUSE_SLEEP;
    g_def.pause = 0.5;
    g_def.retry_wait = 20.0;
    g_def.first_start_delay = 2.0;
    return CLIENT_main(argc, argv, &g_def);
}
