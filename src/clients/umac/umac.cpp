// Acquisition client of one uMAC I/O module on the client skeleton: a block
// of analog inputs with the module's temperature and supply voltage, two
// analog outputs and up to four 8-bit digital ports, one request and its
// reply at a time through the shared frame layer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aiblock.h"
#include "client.h"
#include "conf.h"
#include "diag.h"
#include "dioout.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/io.h"
#include "net_ds/umac.h"
#include "netpack.h"
#include "serialcom.h"
#include "umacframe.h"
#include "util.h"

namespace {

// Slots 0 to 59 take analog inputs; 60 and 61 take the module's temperature and supply voltage,
// giving 62 in all.
constexpr int k_slots = 62;
constexpr int k_max_ai = 60;
constexpr int k_slot_temp = 60;
constexpr int k_slot_psu = 61;
constexpr double k_write_timeout = 2.0;

struct UMAC_state {
    int first_ai;
    AI_block<k_slots> ai;

    // ao holds the wanted outputs. MVC in ao_exit means that the output keeps its last value at
    // exit.
    double ao[2], ao_exit[2];
    // Set when a value still has to reach the module; cleared only after both channels have been
    // dealt with.
    BOOL ao_changed[2];
    DIO_outputs dio;

    IO_real_input_def vars;
    IO_real_output_def aots;
    // Built in pre_init and freed in log_stage_cleanup. Either may be NULL, and the plain table or
    // F1 is used then.
    LOG_map_defn *lmd;
    char *lrd_a;

    UMAC_master frame;
};

UMAC_state S;

// ---------------------------------------------------------------- messages

void send(NETMSG_type type, DWORD flags, const void *data, size_t size)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, flags, NULL, data, size, e ? e->ds_tie : NULL);
}

void send_status(BOOL up)
{
    NET_UMAC_Status st = {up};
    send(MSG_UMAC_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

void send_error(int code)
{
    NET_UMAC_ErrorStatus st = {code};
    send(MSG_UMAC_ERROR_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// ------------------------------------------------------------- the port

SERIALCOM_link *port()
{
    return &g_lnk.sc_lnk;
}

// Once the exit flag is up a request returns while it is still out; the
// exit frames and their replies are waited out here.
BOOL port_write(const BYTE *bytes, size_t n, void *)
{
    if (SERIALCOM_write_blocking(port(), bytes, n, k_write_timeout))
        return TRUE;
    // Outside exit a failed write is final. During exit the request gets 3 s more to finish.
    return UTIL_exit_poll() && CLIENT_wait_request(k_write_timeout + 1.0);
}

// Returns the byte count, 0 when nothing has come, or a negative value on failure. During exit a
// failed read waits up to 1 s for the pending request and takes its data instead.
long port_fetch(BYTE *dst, size_t sz, void *)
{
    long n = SERIALCOM_read_new(port(), dst, sz);
    if (n >= 0 || !UTIL_exit_poll())
        return n;
    if (!CLIENT_wait_request(1.0))
        return -1;
    size_t got = SERIALCOM_retrive_request_data(port(), dst, sz);
    // The failure mark is an unsigned -1, so it is turned into a signed one for the got < 0 test
    // in UMAC_read_packet.
    return got == (size_t)-1 ? -1 : (long)got;
}

void port_error(int code, void *)
{
    send_error(code);
}

const UMAC_transport k_transport = {port_write, port_fetch, port_error, NULL};

// A request and its reply; the reply's data only where asked for.
BOOL exchange(BYTE command, const BYTE *data, int n, const BYTE **reply = NULL, int *n_reply = NULL)
{
    return UMAC_send_packet(&S.frame, &k_transport, command, data, n) &&
           UMAC_read_packet(&S.frame, &k_transport, reply, n_reply);
}

BOOL flush_port()
{
    // Bytes are dropped in both places, the port and the frame buffer, or half of an old reply
    // could sit before the next one.
    BOOL ok = SERIALCOM_flush(port(), -1, SERIALCOM_burst_timeout(port()));
    UMAC_master_clear_rx(&S.frame);
    return ok;
}

BOOL write_ao(int ch)
{
    // First and last channel are the same, so one value follows as a 4-byte float. Channel 1 at
    // 2.5 gives 01 01 00 00 20 40 on a little-endian machine.
    BYTE d[6] = {(BYTE)ch, (BYTE)ch};
    float v = (float)S.ao[ch];
    memcpy(d + 2, &v, sizeof v);
    return exchange(UMAC_CMD_AOT, d, sizeof d);
}

BOOL write_port(int k, DWORD word)
{
    // The last byte is port k's share of the word: for word 0xA50F and k = 1 it is 0xA5.
    BYTE d[4] = {(BYTE)k, (BYTE)k, 0xFF, (BYTE)(word >> (8 * k))};
    return exchange(UMAC_CMD_DOT, d, sizeof d);
}

// first to last into out[0..]; the reply must hold one float a channel.
BOOL read_inputs(int first, int last, double *out)
{
    BYTE d[2] = {(BYTE)first, (BYTE)last};
    const BYTE *r;
    int n;
    // r and n are only set when exchange succeeds, so the order of the two calls matters. Channels
    // 60 to 61 need 2 floats, 8 bytes.
    return exchange(UMAC_CMD_AIN, d, sizeof d, &r, &n) && UMAC_ain_values(r, n, last - first + 1, out);
}

// ------------------------------------------------------------ the cycle

BOOL analog_step()
{
    // If a write fails, both marks stay as they were, so neither change is forgotten.
    for (int ch = 0; ch < 2; ch++)
        if (S.ao_changed[ch] && !write_ao(ch))
            return FALSE;
    S.ao_changed[0] = S.ao_changed[1] = FALSE;
    return TRUE;
}

BOOL digital_step()
{
    DWORD word = DIO_device_word(&S.dio);
    unsigned ports = DIO_changed_ports(&S.dio);
    for (int k = 0; k < S.dio.n_ports; k++)
        if ((ports & (1u << k)) && !write_port(k, word))
            return FALSE;
    DIO_clear_marks(&S.dio);
    if (ports != 0)
        LOG_write(&g_logfile, &g_lnk, "d", UTIL_ftime());
    return TRUE;
}

BOOL input_step()
{
    // Skipped with no inputs, since last would then be below first. The values go to ain[0]
    // onwards whatever first_ai is: first 8 with 4 inputs reads channels 8 to 11 into slots 0 to
    // 3.
    if (S.ai.n_ai > 0 && !read_inputs(S.first_ai, S.first_ai + S.ai.n_ai - 1, S.ai.ain))
        return FALSE;
    double ts[2];
    if (!read_inputs(k_slot_temp, k_slot_psu, ts))
        return FALSE;
    // Kept in the slots too, so that a configured variable can name channel 60 or 61.
    S.ai.temp = S.ai.ain[k_slot_temp] = ts[0];
    S.ai.psu = S.ai.ain[k_slot_psu] = ts[1];
    return TRUE;
}

void send_instant()
{
    NET_UMAC_Instant in;
    memset(&in, 0, sizeof in);
    in.start_time = UTIL_ftime();
    AI_fill(&S.ai, &in.analog_in, AI_LATEST);
    AI_fill(&S.ai, &in.ra_analog_in, AI_RUNNING);
    in.analog_out.ch[0] = S.ao[0];
    in.analog_out.ch[1] = S.ao[1];
    in.dio.bits = S.dio.state;
    in.dio.n_ch = S.dio.n_ports;
    send(MSG_UMAC_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
}

BOOL poll_cycle()
{
    // Outputs go first and inputs last; a failed step ends the cycle before any sample is averaged
    // or sent.
    if (!analog_step() || !digital_step() || !input_step())
        return FALSE;
    // Done before send_instant, so the running averages it sends include this sample.
    if (LOG_avg_averaging(&g_lac))
        AI_add_samples(&S.ai);
    IO_real_input_update(&S.vars, &g_lac);
    send_instant();
    IO_real_input_send_instant(&S.vars, &g_lnk.msg_lnk);
    DIO_send_states(&S.dio, &g_lnk.msg_lnk);
    return TRUE;
}

// ------------------------------------------------------------- the hooks

BOOL start_comms()
{
    UTIL_fsleep(1.0);
    flush_port();
    if (!exchange(UMAC_CMD_RESET, NULL, 0))
        return FALSE;
    // Gives the module time after the reset and drops whatever arrived meanwhile, so that it is
    // not taken for the next reply.
    UTIL_fsleep(2.0);
    flush_port();
    const BYTE one = 1;
    if (!exchange(UMAC_CMD_CNFGLD, &one, 1))
        return FALSE;
    // All outputs are written whatever their marks say, because the module has just been reset and
    // may not hold them. That is why the marks can be cleared below.
    for (int ch = 0; ch < 2; ch++)
        if (!write_ao(ch))
            return FALSE;
    DWORD word = DIO_device_word(&S.dio);
    for (int k = 0; k < S.dio.n_ports; k++)
        if (!write_port(k, word))
            return FALSE;
    S.ao_changed[0] = S.ao_changed[1] = FALSE;
    DIO_clear_marks(&S.dio);
    send_status(TRUE);
    g_have_comms = TRUE;
    send_error(UMAC_ERR_NONE);
    return TRUE;
}

BOOL instrument_work()
{
    // A request cut short by the exit flag is no loss of the module: the
    // exit frames still go out.
    return poll_cycle() || UTIL_exit_poll();
}

void drop_comms()
{
    send_status(FALSE);
    g_have_comms = FALSE;
}

void set_ao(int ch, double v)
{
    if (ch < 0 || ch > 1)
        return;
    if (v == S.ao[ch] && !std::isnan(v))
        return;
    S.ao[ch] = v;
    S.ao_changed[ch] = TRUE;
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->pds == NULL)
        return;
    switch (pm->msg->msg) {
    case MSG_UMAC_SET_AO: {
        const NET_UMAC_SetAO *r = (const NET_UMAC_SetAO *)pm->pds;
        set_ao(r->ch, r->val);
        break;
    }
    case MSG_UMAC_SET_DO: {
        const NET_UMAC_SetDO *r = (const NET_UMAC_SetDO *)pm->pds;
        DIO_set_bits(&S.dio, r->bits, r->mask);
        break;
    }
    case MSG_IO_SET_DIGITAL:
        DIO_set_named(&S.dio, (const NET_IO_DigitalOut *)pm->pds);
        break;
    default:
        break;
    }
}

void clear_avgs()
{
    AI_clear(&S.ai);
    IO_real_input_clear_avg(&S.vars);
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_UMAC_Avg a;
    memset(&a, 0, sizeof a);
    a.start_time = t;
    AI_fill(&S.ai, &a.ain, AI_INTERVAL);
    send(MSG_UMAC_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&S.vars, &g_lnk.msg_lnk, t);
    // Comes last, since the record and both messages read the averages it empties.
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void instrument_cleanup()
{
    if (g_have_comms) {
        // A request that the exit flag cut short is still out.
        CLIENT_wait_request(k_write_timeout + 1.0);
        DIO_begin_exit(&S.dio);
        // The results of these last writes are ignored, so a failed digital write does not stop
        // the analog ones.
        digital_step();
        for (int ch = 0; ch < 2; ch++) {
            if (S.ao_exit[ch] == MVC)
                continue;
            S.ao[ch] = S.ao_exit[ch];
            S.ao_changed[ch] = TRUE;
        }
        analog_step();
    }
    g_have_comms = FALSE;
    // Outside the test, because AI_init ran in pre_init whether or not communication came up.
    AI_delete(&S.ai);
}

// Frees memory the log setup refers to: g_def.lmd and g_records[2].lrd may point at S.lmd and
// S.lrd_a, so no record may be written after this.
void log_stage_cleanup()
{
    IO_real_output_delete(&S.aots);
    IO_real_input_delete(&S.vars);
    DIO_free(&S.dio);
    free(S.lmd);
    free(S.lrd_a);
    S.lmd = NULL;
    S.lrd_a = NULL;
}

// ------------------------------------------------------- configuration

BOOL slot_value(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

// A missing key and one that does not parse both give def.
int key_int(CONF_node *local, const char *key, int base, int def)
{
    const char *v = CONF_lookup(local, key);
    long n;
    return v != NULL && DIO_parse_long(v, base, &n) ? (int)n : def;
}

// The state tables hold 60 input slots and 32 digital bits: larger counts
// are refused before anything is set up.
const DIO_count_key k_counts[] = {{"CountAIChannels", 10, 24, k_max_ai}, {"CountDIOChannels", 16, 2, DIO_MAX_PORTS}};

void define_ain_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    long ch;
    out->valid = FALSE;
    if (in->channel == NULL || !DIO_parse_long(in->channel, 10, &ch))
        return;
    // The channel is a slot index, not the module's number: with FirstAIChannel 8, channel 0 means
    // module input 8. Slots from n_ai to 59 are refused, as no input is read into them.
    if (!((ch >= 0 && ch < S.ai.n_ai) || ch == k_slot_temp || ch == k_slot_psu))
        return;
    out->valid = TRUE;
    out->get = slot_value;
    out->get_pd = &S.ai.ain[ch];
    out->def_fmt = "*@03.2f";
}

// Unlike set_ao, this marks the channel even when the value is the same.
void aot_set(double v, const char *, void *pd)
{
    // The pointer argument carries the channel number itself, packed by define_aot_var.
    int ch = (int)(intptr_t)pd;
    S.ao[ch] = v;
    S.ao_changed[ch] = TRUE;
}

void define_aot_var(const IO_define_real_output_in *in, IO_define_real_output_out *out)
{
    int ch = 0;
    out->valid = AO_channel(in->channel, &ch);
    out->set = aot_set;
    out->set_pd = (void *)(intptr_t)ch;
}

// The given values of "InitAO" are the outputs' start and exit values, those
// of "ExitAO" their exit values.
void read_ao_pair(CONF_node *local, const char *key, BOOL initial)
{
    double v[2];
    int n = AO_read_pair(local, key, v);
    for (int ch = 0; ch < n; ch++) {
        if (initial)
            S.ao[ch] = v[ch];
        S.ao_exit[ch] = v[ch];
    }
}

const LOG_map_defn *base_table()
{
    return AI_base_table(&S.ai, "*@02.2f", &S.dio.state, &g_lac.systemflags);
}

// pre_init replaces the columns of record "a" by index, so that entry must stay third.
CLIENT_record g_records[] = {
    {"d", "F1;F2", NULL, FALSE},
    {"m", "T;V", NULL, FALSE},
    {"a", "F1", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    DIO_refuse_bad_counts(local, k_counts, 2);
    // Must precede IO_real_input_build, whose callback define_ain_var checks channels against
    // S.ai.n_ai.
    AI_init(&S.ai, DIO_count(local, k_counts[0]));
    DIO_init(&S.dio, 0);
    for (int ch = 0; ch < 2; ch++) {
        S.ao[ch] = 0.0;
        S.ao_exit[ch] = MVC;
        S.ao_changed[ch] = FALSE;
    }
    IO_real_input_init(&S.vars);
    IO_real_output_init(&S.aots);
    IO_real_input_build(&S.vars, CONF_lookup_tree(local, "var"), define_ain_var, base_table(), &S.lmd, "F1",
                        &S.lrd_a);
    g_def.lmd = S.lmd ? S.lmd : base_table();
    g_records[2].lrd = S.lrd_a ? S.lrd_a : "F1";
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    send_status(FALSE);
    send_error(UMAC_ERR_NONE);
    S.first_ai = key_int(local, "FirstAIChannel", 10, 0);
    DIO_init(&S.dio, DIO_count(local, k_counts[1]));
    UMAC_master_init(&S.frame, (BYTE)key_int(local, "Address", 10, 0));
    DIO_read_init_exit(&S.dio, local);
    read_ao_pair(local, "InitAO", TRUE);
    // Read after InitAO, which also sets exit values: with InitAO 2 and 3 and ExitAO 0 and 0, the
    // outputs start at 2 and 3 and end at 0.
    read_ao_pair(local, "ExitAO", FALSE);
    DIO_read_map(&S.dio, CONF_lookup_tree(local, "DIOMap"));
    IO_real_output_build(&S.aots, CONF_lookup_tree(local, "AOT"), define_aot_var);
    IO_real_output_register_link(&S.aots, &g_lnk.msg_lnk);
    DIO_read_names(&S.dio, CONF_lookup_tree(local, "DIO"));
    // Asked for last, when the named outputs and the link are in place to take the resent values.
    IO_request_resend_digital(&g_lnk.msg_lnk);
    IO_request_resend_real(&g_lnk.msg_lnk);
}

const char *const g_groups[] = {"umac,output", "io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "umac";
    g_def.revision = "!fil;vak2;revision,$Revision: 3508 $ Aug 21 2014 14:24:09";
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
    g_def.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    g_def.pause = 0.75;
    g_def.first_start_delay = 2.0;
    return CLIENT_main(argc, argv, &g_def);
}
