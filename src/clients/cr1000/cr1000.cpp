// Acquisition client of a CR1000 datalogger running the station's logger
// program: "RST" reads 32 analog inputs with the supply voltage and the
// internal temperature, "SDO" sets the digital outputs as one word.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aiblock.h"
#include "client.h"
#include "conf.h"
#include "cr1000_reply.h"
#include "dioout.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/cr1000.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr int k_max_ai = CR1000_MAX_AI;
constexpr double k_reply_timeout = 4.0;
// Seconds of pause around the start-up exchanges and after a later SDO, before the next command
// goes out.
constexpr double k_settle = 0.25;
// A "STA," line holds 36 fields; with four decimals a value it is far
// beyond 256 characters.
constexpr size_t k_reply_size = 1024;

// The client's single instance of its data. Pointers into ai and dio are handed to the log table
// and the shared variables, so the object must stay in place for the life of the process.
struct CR1000_state {
    AI_block<k_max_ai> ai;
    DIO_outputs dio;

    IO_real_input_def vars;
    // lmd and lrd_a are filled in by IO_real_input_build. Either may stay null, and pre_init then
    // falls back to the base table and "F1".
    LOG_map_defn *lmd;
    char *lrd_a;
};

CR1000_state S;

// The state tables hold 32 inputs and four ports.
const DIO_count_key k_counts[] = {{"CountAIChannels", 10, 16, k_max_ai},
                                  {"CountDIOChannels", 10, 2, DIO_MAX_PORTS}};

// ---------------------------------------------------------------- messages

void send_status(BOOL up)
{
    NET_CR1000_Status st = {up};
    CLIENT_send(MSG_CR1000_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

void set_error(const char *text)
{
    NET_CR1000_ErrorStatus st;
    // The struct goes out whole, so the bytes behind the text are zeroed first. An empty text
    // clears an earlier error.
    memset(&st, 0, sizeof st);
    UTIL_strncpynt(st.error, text, sizeof st.error);
    CLIENT_send(MSG_CR1000_ERROR_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

// ------------------------------------------------------------- the port

BOOL command(const char *text)
{
    return CLIENT_write_waited(text, 2.0);
}

// An "ERR" reply reports its text and fails the exchange.
BOOL check_error(const char *reply)
{
    const char *text = CR1000_error_text(reply);
    if (text == NULL)
        return TRUE;
    set_error(text);
    return FALSE;
}

// One reply line that begins with want.
BOOL reply(const char *want, char *buf)
{
    // A timeout, an "ERR" reply and a line with another prefix all end in FALSE, but an "ERR"
    // reply also broadcasts its text.
    if (!CLIENT_read_line_waited(k_reply_timeout, -1, buf, k_reply_size))
        return FALSE;
    return check_error(buf) && strncmp(buf, want, strlen(want)) == 0;
}

BOOL exchange(const char *cmd, const char *want, char *buf)
{
    return command(cmd) && reply(want, buf);
}

BOOL write_word()
{
    char cmd[32], buf[k_reply_size];
    // One command carries the whole device word, so unchanged outputs are written again with their
    // current state. With the identity map, state 0x0F goes out as "SDO,0000000F" and a carriage
    // return.
    snprintf(cmd, sizeof cmd, "SDO,%08lX\r", (unsigned long)DIO_device_word(&S.dio));
    return exchange(cmd, "SDA", buf);
}

BOOL parse_sta(const char *line)
{
    return CR1000_parse_sta(line, S.ai.n_ai, S.ai.ain, &S.ai.psu, &S.ai.temp);
}

// ------------------------------------------------------------ the cycle

BOOL set_do()
{
    // A failed write returns before the marks are cleared, so the change stays pending and is
    // tried again by the next successful set-up or pass.
    if (DIO_any_changed(&S.dio)) {
        if (!write_word())
            return FALSE;
        set_error("");
        LOG_write(&g_logfile, &g_lnk, "d", UTIL_ftime());
        UTIL_fsleep(k_settle);
    }
    // Reached without a write too, which drops marks on bits beyond the configured ports.
    DIO_clear_marks(&S.dio);
    return TRUE;
}

BOOL read_inputs()
{
    char buf[k_reply_size];
    if (!exchange("RST\r", "STA,", buf) || !parse_sta(buf))
        return FALSE;
    // The latest values are refreshed on every good poll, but they enter the averages only while
    // the average control says so.
    if (LOG_avg_averaging(&g_lac))
        AI_add_samples(&S.ai);
    set_error("");
    // The variables read S.ai through the pointers from define_ain_var, so the update has to
    // follow the parse.
    IO_real_input_update(&S.vars, &g_lac);
    return TRUE;
}

void send_instant_status()
{
    NET_CR1000_Instant in;
    memset(&in, 0, sizeof in);
    in.start_time = UTIL_ftime();
    AI_fill(&S.ai, &in.analog_in, AI_LATEST);
    AI_fill(&S.ai, &in.ra_analog_in, AI_RUNNING);
    // This is the logical word, before DIOMap is applied, and can differ from the word sent with
    // SDO.
    in.dio.bits = S.dio.state;
    in.dio.n_ch = S.dio.n_ports;
    CLIENT_send(MSG_CR1000_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    IO_real_input_send_instant(&S.vars, &g_lnk.msg_lnk);
    DIO_send_states(&S.dio, &g_lnk.msg_lnk);
}

// ------------------------------------------------------------- the hooks

BOOL start_comms()
{
    char buf[k_reply_size];
    // The answer to this first RST is not examined. The wait and the flush discard it together
    // with older input, so the exchange below is not matched against a stale line.
    if (!command("RST\r"))
        return FALSE;
    UTIL_fsleep(1.0);
    if (!CLIENT_flush(-1, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    if (!exchange("RST\r", "STA,", buf))
        return FALSE;
    UTIL_fsleep(k_settle);
    // Written without looking at the marks: after a reconnection the logger may hold other outputs
    // than the state kept here. The marks can be cleared afterwards because the full word went
    // out.
    if (!write_word())
        return FALSE;
    UTIL_fsleep(k_settle);
    DIO_clear_marks(&S.dio);
    send_status(TRUE);
    // From here on instrument_cleanup will send the exit word.
    g_have_comms = TRUE;
    set_error("");
    return TRUE;
}

BOOL instrument_work()
{
    // Outputs go first, so the inputs read in this pass already follow a requested change. If the
    // write fails, the inputs are not polled.
    if (!set_do() || !read_inputs())
        // A request cut short by the exit flag is no loss of the logger:
        // the exit word still goes out.
        return UTIL_exit_poll();
    send_instant_status();
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
    g_have_comms = FALSE;
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->pds == NULL)
        return;
    switch (pm->msg->msg) {
    case MSG_CR1000_SET_DO: {
        const NET_CR1000_SetDO *r = (const NET_CR1000_SetDO *)pm->pds;
        // A request merely changes the state and its marks. The serial exchange waits for set_do
        // in the work cycle, so a message handler does not talk to the port in the middle of
        // another exchange.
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
    // The log row and both messages draw on the interval's averages, so clearing them has to come
    // last.
    LOG_write(f, &g_lnk, "a", t);
    NET_CR1000_Avg a;
    memset(&a, 0, sizeof a);
    a.start_time = t;
    AI_fill(&S.ai, &a.ain, AI_INTERVAL);
    CLIENT_send(MSG_CR1000_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&S.vars, &g_lnk.msg_lnk, t);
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
        CLIENT_wait_request(k_reply_timeout + 1.0);
        // Replaces the marks by the exit marks. Without "InitDO" and "ExitDO" these are zero, and
        // set_do then sends nothing.
        DIO_begin_exit(&S.dio);
        set_do();
    }
    g_have_comms = FALSE;
    AI_delete(&S.ai);
}

void log_stage_cleanup()
{
    IO_real_input_delete(&S.vars);
    DIO_free(&S.dio);
    free(S.lmd);
    free(S.lrd_a);
    // Nulled so that a repeated call does not free the same block twice.
    S.lmd = NULL;
    S.lrd_a = NULL;
}

// ------------------------------------------------------- configuration

BOOL ain_var_update(const char *, void *pd, double *val)
{
    *val = *(const double *)pd;
    return TRUE;
}

void define_ain_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    // Set first, so that each early return below refuses the variable.
    out->valid = FALSE;
    const char *c = in->channel;
    if (c == NULL || c[0] == '\0')
        return;
    double *src = NULL;
    if (UTIL_strcasecmp(c, "T") == 0) {
        src = &S.ai.temp;
    } else if (UTIL_strcasecmp(c, "V") == 0) {
        src = &S.ai.psu;
    } else {
        char *end;
        long ch = strtol(c, &end, 10);
        // The whole text must be a decimal index below the configured count. With 16 inputs "15"
        // gives ain[15], while "16", "-1" and "3x" are refused.
        if (end == c || *end != '\0' || ch < 0 || ch >= S.ai.n_ai)
            return;
        src = &S.ai.ain[ch];
    }
    out->valid = TRUE;
    out->get = ain_var_update;
    // The address of the live value, not a copy: each poll overwrites it in place.
    out->get_pd = src;
    out->def_fmt = "*@03.4f";
}

const LOG_map_defn *base_table()
{
    return AI_base_table(&S.ai, "*@02.4f", &S.dio.state, &g_lac.systemflags);
}

// pre_init sets the row of "a" by its index 2, so reordering the rows means changing that index as
// well.
CLIENT_record g_records[] = {
    {"d", "F1;F2", NULL, FALSE},
    {"m", "T;V", NULL, FALSE},
    {"a", "F1", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    // Must come first: the counts become loop and index limits for fixed arrays.
    DIO_refuse_bad_counts(local, k_counts, 2);
    AI_init(&S.ai, DIO_count(local, k_counts[0]));
    // No ports until post_init reads their count, so DIO_any_changed stays FALSE and no word is
    // written because of a mark.
    DIO_init(&S.dio, 0);
    IO_real_input_init(&S.vars);
    // Needs AI_init before it, since define_ain_var checks channels against S.ai.n_ai.
    IO_real_input_build(&S.vars, CONF_lookup_tree(local, "var"), define_ain_var, base_table(), &S.lmd, "F1",
                        &S.lrd_a);
    g_def.lmd = S.lmd ? S.lmd : base_table();
    g_records[2].lrd = S.lrd_a ? S.lrd_a : "F1";
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    // The saved status starts as down and the saved error as empty, until start_comms reports
    // otherwise.
    drop_comms();
    set_error("");
    // Comes before the readers below: it wipes the whole structure, and the port count limits the
    // bit numbers that the map and the names accept.
    DIO_init(&S.dio, DIO_count(local, k_counts[1]));
    DIO_read_init_exit(&S.dio, local);
    DIO_read_map(&S.dio, CONF_lookup_tree(local, "DIOMap"));
    DIO_read_names(&S.dio, CONF_lookup_tree(local, "DIO"));
    // Left until the names are read, because DIO_set_named ignores requests while the table is
    // empty.
    IO_request_resend_digital(&g_lnk.msg_lnk);
}

const char *const g_groups[] = {"cr1000,output", "io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "cr1000";
    g_def.revision = "!fil;vak2;revision,$Revision: 3908 $ Aug 21 2014 14:24:05";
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
    g_def.first_start_delay = 2.0;
    return CLIENT_main(argc, argv, &g_def);
}
