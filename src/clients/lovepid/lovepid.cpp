// Up to four Love PID controllers on one multi-drop line: process values
// each second, set-points every 5 s, set-points (or manual outputs) written
// on request, comms kept per controller.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avg.h"
#include "client.h"
#include "conf.h"
#include "ctrlbus.h"
#include "eventat.h"
#include "io.h"
#include "log_int.h"
#include "loveframe.h"
#include "msg_list.h"
#include "net_ds/lovepid.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr double k_write_timeout = 2.0;
constexpr double k_reply_wait = 2.0;
constexpr size_t k_fetch = 256;
// After an empty fetch: short beside the reply wait, long enough not to
// keep a core and the serial daemon busy.
constexpr double k_idle_fetch = 0.001;
constexpr double k_pv_period = 1.0;
constexpr double k_sp_period = 5.0;
// A scaled value this close below a whole unit is that unit: 0.29 at two
// decimals is 28.999999999999996.
constexpr double k_scale_tolerance = 1e-6;

// One slot of the line. An addr of 0 marks it unused, and read_controls fills slots from the
// front. sp is the set-point, or the output value when manual is set; MVC means there is nothing
// to write.
struct Controller {
    WORD addr;
    char ident;
    BOOL manual;
    double pv, sp;
    BOOL have_comms;
    char error[128];
    AVG_shifting avg;
};

// One receiver serves all controllers because a request is followed by the wait for its own reply
// before the next is sent. status_changed collects changes until bus_send_status sends them as one
// message.
struct State {
    Controller c[CTRL_SLOTS];
    LOVE_receiver rcv;
    BOOL status_changed;
    IO_real_input_def vars;
    IO_real_output_def spvars;
    LOG_map_defn *lmd;
    char *lrd_a;
};

State S;

SERIALCOM_link *port()
{
    return &g_lnk.sc_lnk;
}

void monitor(const char *fmt, unsigned addr)
{
    char text[64];
    snprintf(text, sizeof text, fmt, addr);
    CLIENT_monitor(text);
}

// ------------------------------------------------------------ the frame

BOOL send_packet(int i, const char *text, size_t n)
{
    // A frame is 7 bytes longer than its text, so the longest command allowed still fits.
    BYTE frame[LOVE_MAX_COMMAND + 8];
    size_t len = LOVE_build_request(frame, sizeof frame, S.c[i].addr, text, n);
    return len > 0 && SERIALCOM_write_blocking(port(), frame, len, k_write_timeout);
}

BOOL send_string(int i, const char *text)
{
    return send_packet(i, text, strlen(text));
}

// One received byte of controller i's reply.
int parse_packet(int i, BYTE byte, const BYTE **data, int *n_data)
{
    const LOVE_match m = {FALSE, S.c[i].ident, S.c[i].addr};
    LOVE_frame f;
    int r = LOVE_receive_byte(&S.rcv, &m, byte, &f);
    // The controller's own words are kept for the status. An error reply ends the wait like a good
    // one, but read_packet then returns FALSE.
    if (r == LOVE_P_ERROR_REPLY) {
        UTIL_strncpynt(S.c[i].error, f.error, sizeof S.c[i].error);
        S.status_changed = TRUE;
    }
    if (r != LOVE_P_NONE) {
        *data = f.data;
        *n_data = f.n_data;
    }
    return r;
}

// The reply to the request just sent: TRUE for a good one.
BOOL read_packet(int i, const BYTE **data, int *n_data)
{
    *data = NULL;
    *n_data = 0;
    // The wait is for the whole reply, not for each byte: a trickle of bytes that never makes a
    // frame still ends after 2 seconds.
    FTIME deadline = UTIL_ftime() + k_reply_wait;
    BYTE chunk[k_fetch + 1];
    do {
        long got = SERIALCOM_read_new(port(), chunk, k_fetch);
        if (got < 0)
            return FALSE;
        if (got == 0) {
            UTIL_fsleep(k_idle_fetch);
            // In a do-while loop, continue goes to the condition, so an idle line still runs into
            // the deadline.
            continue;
        }
        for (long k = 0; k < got; k++) {
            int r = parse_packet(i, chunk[k], data, n_data);
            if (r != LOVE_P_NONE)
                return r == LOVE_P_GOOD;
        }
    } while (UTIL_ftime() < deadline);
    // Silence clears the text, so an error shown in the status comes from a reply and not from an
    // earlier exchange.
    S.c[i].error[0] = '\0';
    S.status_changed = TRUE;
    return FALSE;
}

// A request with a reply of at least min_data characters that taken()
// accepts (when given), tried up to tries times.
BOOL request(int i, const char *text, int min_data, int tries, const BYTE **data = NULL,
             BOOL (*taken)(const BYTE *d) = NULL)
{
    for (int t = 0; t < tries; t++) {
        const BYTE *d;
        int n;
        // The order of the tests matters: d and n are set only once read_packet has run. The data
        // lies in the shared receiver and lasts until the next good reply with data, so callers
        // must use it before their next request.
        if (send_string(i, text) && read_packet(i, &d, &n) && n >= min_data && (taken == NULL || taken(d))) {
            if (data != NULL)
                *data = d;
            return TRUE;
        }
        // An exit request ends the retries early, as each try may wait seconds for the write and
        // the reply.
        if (UTIL_exit_poll())
            break;
    }
    return FALSE;
}

// ------------------------------------------------------------ messages

void send_status()
{
    NET_LOVEPID_Status st;
    // Clears unused bytes too, so no stack contents go out with the structure.
    memset(&st, 0, sizeof st);
    for (int i = 0; i < CTRL_SLOTS; i++) {
        st.have_comms[i] = S.c[i].have_comms;
        UTIL_strncpynt(st.error[i].error, S.c[i].error, sizeof st.error[i].error);
        st.addrs[i] = S.c[i].addr;
    }
    CLIENT_send(MSG_LOVEPID_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

void send_setpoints()
{
    NET_LOVEPID_Setpoints sp;
    for (int i = 0; i < CTRL_SLOTS; i++)
        sp.sp[i] = S.c[i].sp;
    CLIENT_send(MSG_LOVEPID_SETPOINTS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &sp, sizeof sp);
}

// ------------------------------------------------------------ commands

BOOL usable(double v)
{
    return v != MVC && std::isfinite(v);
}

// |v| scaled by 10^places as a whole number: a value with at most that many
// decimals comes out exactly.
long scaled(double v, int places)
{
    // 0.29 at two places becomes 28.999999999999996 + 0.000001 and is cut to 29. Further decimals
    // are dropped, so 1.239 gives 123. The sign is lost here, and set_sp sends it separately.
    return (long)std::floor(std::fabs(v) * std::pow(10.0, places) + k_scale_tolerance);
}

BOOL set_manual_otuput(int i, double v)
{
    // A refused value returns TRUE because FALSE means that the controller did not answer, and the
    // caller would then drop its comms. The upper limit is what four digits with one decimal can
    // hold.
    if (v > 999.9 || v < 0) {
        char text[80];
        snprintf(text, sizeof text, "Manual output out of range (%.1f)", v);
        CLIENT_monitor(text);
        return TRUE;
    }
    char cmd[32];
    // 45.5 is sent as tenths: 0266, 0455, 00.
    snprintf(cmd, sizeof cmd, "0266%04ld00", scaled(v, 1));
    return request(i, cmd, 0, 2);
}

BOOL places_reply(const BYTE *d)
{
    // Reads the second character, so request must be given a min_data of at least 2 with this
    // check.
    return d[1] >= '0' && d[1] <= '3';
}

BOOL set_sp(int i, double v)
{
    Controller &c = S.c[i];
    // Nothing to write: the stored value only keeps a pending one from
    // going out at the next start.
    if (!usable(v)) {
        c.sp = MVC;
        return TRUE;
    }
    // Stored before the write, so that a value whose write fails is tried again when the
    // controller's comms next start.
    c.sp = v;
    if (c.manual) {
        if (!set_manual_otuput(i, v))
            return FALSE;
        send_setpoints();
        return TRUE;
    }
    const BYTE *d;
    // The controller's decimal places are asked for at each write, since they decide how the four
    // digits are read.
    if (!request(i, "031A", 2, 2, &d, places_reply))
        return FALSE;
    int places = d[1] - '0';
    // With two places the largest value is 99.99: 100 would scale to 10000, which needs five
    // digits. The refusal is reported, but comms stay up.
    if (std::fabs(v) * std::pow(10.0, places) > 9999 + k_scale_tolerance) {
        char text[80];
        snprintf(text, sizeof text, "%03hX setpoint out of range (%.2f)", c.addr, v);
        CLIENT_monitor(text);
        return TRUE;
    }
    char cmd[32];
    // -12.5 at one place goes out as 0200, 0125, 11.
    snprintf(cmd, sizeof cmd, "0200%04ld%s", scaled(v, places), v >= 0 ? "00" : "11");
    if (!request(i, cmd, 0, 2))
        return FALSE;
    send_setpoints();
    return TRUE;
}

void drop_comms(int i)
{
    // The loss is reported only when comms were up, and not while the program is ending.
    if (S.c[i].have_comms && !UTIL_exit_poll())
        monitor("%03hX comms lost", S.c[i].addr);
    S.c[i].have_comms = FALSE;
    S.status_changed = TRUE;
}

BOOL start_comms(int i)
{
    Controller &c = S.c[i];
    const BYTE *d;
    if (!request(i, "00", 1, 2, &d))
        return FALSE;
    // The first character of the "00" reply is a hex digit of status bits. It is read before
    // further requests go out, because their replies may replace the data d points at.
    int status = hex_base((char)d[0]);
    if (!(status & 4) && !request(i, "0400", 0, 2))
        return FALSE;
    // Bit 8 tells whether the controller is in manual mode, so a mode command is sent only when
    // the mode differs from the configured one.
    if (c.manual && !(status & 8) && !request(i, "0409", 0, 2))
        return FALSE;
    if (!c.manual && (status & 8) && !request(i, "0408", 0, 2))
        return FALSE;
    int n = 0;
    BOOL eeprom = FALSE;
    for (int t = 0; t < 2 && !eeprom; t++) {
        // request is not used here because it does not hand back the reply's length, which the
        // test below needs to tell "0" from "00".
        if (!send_string(i, "032C") || !read_packet(i, &d, &n) || n < 1)
            continue;
        eeprom = TRUE;
    }
    if (eeprom && ((n == 1 && d[0] == '0') || (n >= 2 && d[0] == '0' && d[1] == '0')))
        eeprom = request(i, "0441", 0, 2);
    // Reached when the state could not be read or when 0441 failed. It is only reported; the start
    // goes on.
    if (!eeprom)
        monitor("%03hX failed to read EEPROM write state", c.addr);
    // The value may come from SPInit, from a command that arrived while comms were down, or from
    // the last set-point known before they were lost.
    if (c.sp != MVC)
        set_sp(i, c.sp);
    c.have_comms = TRUE;
    c.error[0] = '\0';
    S.status_changed = TRUE;
    return TRUE;
}

// A set-point from the console or a shared output: written when the
// controller answers, else kept for its next start.
void command_sp(int i, double v)
{
    // While comms are down nothing is sent; an unusable value clears one that was waiting.
    if (!S.c[i].have_comms) {
        S.c[i].sp = usable(v) ? v : MVC;
        return;
    }
    if (!set_sp(i, v))
        drop_comms(i);
}

// ------------------------------------------------------------ the polls

void handle_pv(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    CTRL_repeat(p, a, k_pv_period);
    BOOL any = FALSE;
    for (int i = 0; i < CTRL_SLOTS; i++) {
        Controller &c = S.c[i];
        if (c.addr == 0 || !c.have_comms)
            continue;
        const BYTE *d;
        // The reply holds two characters, the first being the status digit that start_comms reads,
        // and then the six-character value field, hence at least 8. A single try keeps one silent
        // controller from holding up the others for longer.
        if (!request(i, "00", 8, 1, &d)) {
            drop_comms(i);
            continue;
        }
        // "100235" after the status characters means one place, positive, 0235: 23.5.
        c.pv = LOVE_value_field((const char *)d + 2);
        if (LOG_avg_averaging(&g_lac))
            AVG_shift_add(&c.avg, c.pv);
        any = TRUE;
    }
    // The shared variables are updated only if at least one controller gave a new reading in this
    // pass.
    if (any)
        IO_real_input_update(&S.vars, &g_lac);
    NET_LOVEPID_Instant in;
    in.start_time = p->sched_time;
    for (int i = 0; i < CTRL_SLOTS; i++) {
        in.pv[i] = S.c[i].pv;
        in.ra[i] = AVG_shift_running_avg(&S.c[i].avg);
    }
    CLIENT_send(MSG_LOVEPID_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    IO_real_input_send_instant(&S.vars, &g_lnk.msg_lnk);
}

void read_sps(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    CTRL_repeat(p, a, k_sp_period);
    for (int i = 0; i < CTRL_SLOTS; i++) {
        Controller &c = S.c[i];
        // A manual controller is left out because its sp holds the output value, which a set-point
        // read back would overwrite.
        if (c.addr == 0 || !c.have_comms || c.manual)
            continue;
        const BYTE *d;
        // Here the value field starts at the first character, so six are enough.
        if (request(i, "0100", 6, 1, &d))
            c.sp = LOVE_value_field((const char *)d);
        else
            drop_comms(i);
    }
    send_setpoints();
}

// ------------------------------------------------------------ the hooks

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    // The other messages are left to their own handlers. The test of pds comes first because the
    // request is read through it below.
    if (pm->pds == NULL || pm->msg->msg != MSG_LOVEPID_SET)
        return;
    const NET_LOVEPID_Setpoint *r = (const NET_LOVEPID_Setpoint *)pm->pds;
    // Unused slots have address 0, so a request for address 0 must not match them. The first slot
    // with the address takes the request.
    for (int i = 0; i < CTRL_SLOTS; i++)
        if (S.c[i].addr != 0 && S.c[i].addr == r->addr) {
            command_sp(i, r->sp);
            return;
        }
}

void clear_avgs()
{
    for (Controller &c : S.c)
        AVG_shift_clear(&c.avg);
    IO_real_input_clear_avg(&S.vars);
}

void write_avg(LOG_file *f, FTIME t)
{
    // The averages are logged and broadcast before clear_avgs empties them; clearing earlier would
    // lose the period.
    LOG_write(f, &g_lnk, "a", t);
    NET_LOVEPID_Avg a;
    a.start_time = t;
    for (int i = 0; i < CTRL_SLOTS; i++)
        a.pv[i] = AVG_shift_avg(&S.c[i].avg);
    CLIENT_send(MSG_LOVEPID_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&S.vars, &g_lnk.msg_lnk, t);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void instrument_cleanup()
{
    for (Controller &c : S.c)
        AVG_shift_delete(&c.avg);
}

void log_stage_cleanup()
{
    // The variables go before the table and record list that were built with them. g_def.lmd and
    // g_records may still point at the freed memory, so no log line may be written after this.
    IO_real_output_delete(&S.spvars);
    IO_real_input_delete(&S.vars);
    free(S.lmd);
    free(S.lrd_a);
    S.lmd = NULL;
    S.lrd_a = NULL;
}

// --------------------------------------------------- the bus and its vars

BOOL bus_in_use(int i)
{
    return S.c[i].addr != 0;
}

BOOL bus_has_comms(int i)
{
    return S.c[i].have_comms;
}

void bus_set_comms(int i, BOOL up)
{
    S.c[i].have_comms = up;
    S.status_changed = TRUE;
}

long bus_address(int i)
{
    return S.c[i].addr;
}

void bus_begin()
{
    // The line is emptied first and the receiver second, so that neither waiting bytes nor half a
    // frame can pass for the answer to the next request. Setting the flag makes a status go out
    // even when no controller changes.
    SERIALCOM_flush(port(), -1, SERIALCOM_burst_timeout(port()));
    LOVE_receiver_clear(&S.rcv);
    S.status_changed = TRUE;
}

void bus_send_status()
{
    if (!S.status_changed)
        return;
    // Several changes since the last call, even on different controllers, give one message with
    // the state of all slots.
    S.status_changed = FALSE;
    send_status();
}

// This table hands the per-controller work to the shared comms loop, which reaches start_comms and
// message_proc through it.
const CTRL_bus k_bus = {CTRL_SLOTS, bus_in_use, bus_has_comms, start_comms, bus_set_comms,
                        bus_address, "%03lX", bus_begin, bus_send_status, message_proc};

void own_loop()
{
    CTRL_comms_loop(&k_bus);
}

double *value_of(int i, BOOL setpoint)
{
    // Gives an address inside S.c, so the slots must stay where they are for as long as the
    // pointer is in use.
    return setpoint ? &S.c[i].sp : &S.c[i].pv;
}

// Shared outputs go through command_sp just as console requests do, so both follow the same rules
// for silent controllers.
const CTRL_vars k_vars = {&k_bus, value_of, command_sp};

// ------------------------------------------------------- configuration

CLIENT_record g_records[] = {
    {"a", "F", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void read_controls(CONF_node *local)
{
    const char *text = CONF_lookup(local, "Controls");
    if (text == NULL)
        text = "31;32;33;34";
    int n = 0;
    // At most CTRL_SLOTS fields are looked at, and a rejected one leaves no gap: "31;0;33" puts
    // 0x31 in slot 0 and 0x33 in slot 1.
    for (int k = 0; k < CTRL_SLOTS && n < CTRL_SLOTS; k++) {
        char field[32];
        if (!UTIL_stringfield(text, ";", k, field, sizeof field))
            break;
        // The fields are hexadecimal without needing a prefix, so "31" is 0x31. Text that is not a
        // number gives 0 and is skipped.
        unsigned long a = strtoul(field, NULL, 16);
        if (a == 0 || a == 0x100 || a > 0x3FF)
            continue;
        S.c[n].addr = (WORD)a;
        S.c[n].ident = get_ident_char((unsigned)a);
        n++;
    }
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    // All slots are reset before read_controls, which writes only the ones it fills; the rest must
    // keep address 0 to count as unused.
    for (Controller &c : S.c) {
        c.addr = 0;
        c.ident = '\0';
        c.manual = FALSE;
        c.pv = c.sp = MVC;
        c.have_comms = FALSE;
        c.error[0] = '\0';
        AVG_shift_init(&c.avg);
    }
    S.status_changed = TRUE;
    read_controls(local);
    CTRL_set_vars(&k_vars);
    IO_real_input_init(&S.vars);
    IO_real_output_init(&S.spvars);
    IO_real_input_build(&S.vars, CONF_lookup_tree(local, "var"), CTRL_define_ai_var, CTRL_flags_table(), &S.lmd, "F",
                        &S.lrd_a);
    // Without configured variables the build may leave both pointers NULL; the log then falls back
    // to the flags alone.
    g_def.lmd = S.lmd ? S.lmd : CTRL_flags_table();
    g_records[0].lrd = S.lrd_a ? S.lrd_a : "F";
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    for (Controller &c : S.c) {
        if (c.addr == 0)
            continue;
        char name[16];
        // The section may be named with or without leading zeros: 0x31 is looked up as "31" and
        // then as "031".
        snprintf(name, sizeof name, "%hX", c.addr);
        CONF_node *node = CONF_lookup_tree(local, name);
        if (node == NULL) {
            snprintf(name, sizeof name, "%03hX", c.addr);
            node = CONF_lookup_tree(local, name);
        }
        if (node == NULL)
            continue;
        const char *manual = CONF_lookup(node, "ManualOutput");
        c.manual = manual != NULL && LOG_int_truth(manual);
        const char *sp = CONF_lookup(node, "SPInit");
        if (sp != NULL) {
            double v = UTIL_atofv(sp);
            // SPInit is only stored here. start_comms writes it once the controller answers and
            // its mode is set.
            c.sp = usable(v) ? v : MVC;
        }
    }
    IO_real_output_build(&S.spvars, CONF_lookup_tree(local, "SPVar"), CTRL_define_ao_var);
    IO_real_output_register_link(&S.spvars, &g_lnk.msg_lnk);
    IO_request_resend_real(&g_lnk.msg_lnk);
    FTIME now = UTIL_ftime();
    // Both polls may run at once, because they pass over controllers whose comms have not started.
    EVENTAT_add(now, handle_pv, NULL, 0);
    EVENTAT_add(now, read_sps, NULL, 0);
}

const char *const g_groups[] = {"lovepid,output", "io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "lovepid";
    g_def.revision = "!fil;vak2;revision,$Revision: 3716 $ Aug 21 2014 14:24:06";
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = log_stage_cleanup;
    // Comms start and drop per controller through k_bus, so g_def gets a loop of its own here and
    // no start_comms hook.
    g_def.own_loop = own_loop;
    g_def.force_flow_cont = TRUE;
    g_def.flow_cont = 0x04;
    return CLIENT_main(argc, argv, &g_def);
}
