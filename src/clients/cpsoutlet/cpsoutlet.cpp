// Switched power outlets as named shared digital outputs: a change of an
// outlet's wanted state is sent to the outlet bank as one short command.
// The bank answers nothing; comms are lost only when a write fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "conf.h"
#include "diag.h"
#include "dioout.h"
#include "io.h"
#include "msg_list.h"
#include "util.h"

namespace {

struct digital_channel_def {
    char name[32];
    char address;
    char outlet;
    BOOL state;    // wanted, or last commanded: TRUE on
    BOOL updated;  // the command for state is still to be sent
    int exitState; // -1 none, 0 off, 1 on
    int commanded; // last state sent: -1 none, 0 off, 1 on
};

digital_channel_def *g_outlets;
int g_n_outlets;

// A digit, or '*' that the bank takes as '#'.
BOOL outlet_char(const char *field, char *out)
{
    char c = field[0];
    if (c == '*') {
        *out = '#';
        return TRUE;
    }
    if (c < '0' || c > '9')
        return FALSE;
    *out = c;
    return TRUE;
}

// "T..." or "t...", a non-zero number, or "On".
BOOL read_state(const char *text)
{
    if (text[0] == 'T' || text[0] == 't' || UTIL_strcasecmp(text, "On") == 0)
        return TRUE;
    char *end;
    double v = strtod(text, &end);
    return end != text && v != 0.0;
}

BOOL parse_outlet(CONF_node *c, digital_channel_def *o)
{
    const char *chan = CONF_lookup(c, "chan");
    char f[32];
    if (chan == NULL || chan[0] == '\0')
        return FALSE;
    if (!UTIL_stringfield_consec(chan, ";:,", 0, f, sizeof f) || !outlet_char(f, &o->address))
        return FALSE;
    if (!UTIL_stringfield_consec(chan, ";:,", 1, f, sizeof f) || !outlet_char(f, &o->outlet))
        return FALSE;
    UTIL_strncpynt(o->name, c->name, sizeof o->name);
    o->state = FALSE;
    o->updated = FALSE;
    o->exitState = -1;
    o->commanded = -1;
    const char *v = CONF_lookup(c, "Init");
    if (v != NULL) {
        o->state = read_state(v);
        o->updated = TRUE;
    }
    v = CONF_lookup(c, "Exit");
    if (v != NULL)
        o->exitState = read_state(v) ? 1 : 0;
    return TRUE;
}

void read_outlets(CONF_node *tree)
{
    if (tree == NULL || tree->n_children == 0)
        return;
    g_outlets = (digital_channel_def *)calloc(tree->n_children, sizeof *g_outlets);
    if (g_outlets == NULL) {
        VAK_ASSERT_FAILED("(g_outlets=calloc(n, sizeof(digital_channel_def))) != NULL");
        return;
    }
    for (size_t i = 0; i < tree->n_children; i++)
        if (parse_outlet(tree->children[i], &g_outlets[g_n_outlets]))
            g_n_outlets++;
}

// The pending commands in list order; FALSE at the first failed write.
BOOL send_pending()
{
    for (int i = 0; i < g_n_outlets; i++) {
        digital_channel_def *o = &g_outlets[i];
        if (!o->updated)
            continue;
        char cmd[8];
        snprintf(cmd, sizeof cmd, "*%c%c%01d\r", o->address, o->outlet, o->state ? 1 : 2);
        if (!CLIENT_write_waited(cmd, 2.0))
            return FALSE;
        o->updated = FALSE;
        o->commanded = o->state ? 1 : 0;
    }
    return TRUE;
}

void set_outlet(const char *name, BOOL on, void *)
{
    for (int i = 0; i < g_n_outlets; i++) {
        digital_channel_def *o = &g_outlets[i];
        if (UTIL_strcasecmp(o->name, name) != 0)
            continue;
        // Back to the state last sent before the next pass: nothing to
        // send any more.
        if (o->state != on) {
            o->state = on;
            o->updated = o->commanded != (on ? 1 : 0);
        }
        return;
    }
}

BOOL start_comms()
{
    return TRUE;
}

BOOL instrument_work()
{
    // A write cut short by the exit flag is no loss: the exit commands
    // still go out.
    return send_pending() || UTIL_exit_poll();
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->pds != NULL && pm->msg->msg == MSG_IO_SET_DIGITAL)
        DIO_each_request((const NET_IO_DigitalOut *)pm->pds, set_outlet, NULL);
}

void write_nothing(LOG_file *, FTIME) {}

void instrument_cleanup()
{
    if (g_have_comms) {
        // A write that the exit flag cut short is still out.
        CLIENT_wait_request(2.0);
        for (int i = 0; i < g_n_outlets; i++) {
            digital_channel_def *o = &g_outlets[i];
            if (o->exitState < 0)
                continue;
            o->state = o->exitState == 1;
            o->updated = TRUE;
        }
        send_pending();
    }
    g_have_comms = FALSE;
    free(g_outlets);
    g_outlets = NULL;
    g_n_outlets = 0;
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    g_have_comms = FALSE;
    read_outlets(CONF_lookup_tree(local, "DIO"));
    IO_request_resend_digital(&g_lnk.msg_lnk);
}

const LOG_map_defn g_lmd[] = {
    {"F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, NULL, NULL, NULL, "System flags"},
    {NULL, NULL, NULL, LVT_END, NULL, NULL, NULL, NULL, NULL},
};

const CLIENT_record g_records[] = {
    {"d", "F1", NULL, FALSE},
    {NULL, NULL, NULL, FALSE},
};

const char *const g_groups[] = {"io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def def;
    def.inst_type = "cpsoutlet";
    def.revision = "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:05";
    def.lmd = g_lmd;
    def.records = g_records;
    def.filter_groups = g_groups;
    def.post_init = post_init;
    def.start_comms = start_comms;
    def.instrument_work = instrument_work;
    def.message_proc = message_proc;
    def.write_monitor = write_nothing;
    def.write_avg = write_nothing;
    def.instrument_cleanup = instrument_cleanup;
    def.pause_kind = CLIENT_PAUSE_SLEEP;
    def.pause = 0.5;
    return CLIENT_main(argc, argv, &def);
}
