// Up to four Z48 set-point controllers on one line, binary frames with a
// CRC trailer: process values each second, set-points every 5 s, set-points
// written on request, comms kept per controller.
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
#include "msg_list.h"
#include "net_ds/z48.h"
#include "serialcom.h"
#include "util.h"
#include "z48frame.h"

namespace {

constexpr double k_write_timeout = 2.0;
constexpr double k_reply_wait = 2.0;
constexpr double k_pre_request = 0.01;
// After an empty fetch: short beside the reply wait, long enough not to
// keep a core and the serial daemon busy.
constexpr double k_idle_fetch = 0.001;
constexpr size_t k_rx_size = 256;
constexpr double k_pv_period = 1.0;
constexpr double k_sp_period = 5.0;
// Stands in error_code from pre_init on and again after a timeout, until a completed start_comms
// puts 0 there.
constexpr BYTE k_no_reply = 255;
constexpr BYTE k_unused = 255;

// REG_PROCESS is read with FN_READ_RO, the other two with FN_READ. Only REG_SETPOINT is written.
enum { REG_PROCESS = 0, REG_SETPOINT = 2, REG_DECIMALS = 19 };
enum { FN_READ = 3, FN_READ_RO = 4, FN_WRITE = 6 };

// One slot of the bus. The first g_n_controls slots are in use; the rest keep their pre_init
// values and still go out in the broadcasts.
struct ControlData {
    BYTE addr;
    BOOL have_comms;
    BYTE error_code;
    // The size of one register unit: at 0.1 a register value of 253 means 25.3.
    double decimal;
    // Finite or MVC. While comms are down it is the value to write at the next start; while they
    // are up read_sps refreshes it from the controller.
    double setpoint;
    double process;
    AVG_shifting avg_process;
};

ControlData g_controllers[CTRL_SLOTS];
int g_n_controls;
// Raised where comms or an error code change and lowered by send_status, so several changes can go
// out as one message.
BOOL g_status_changed;
IO_real_input_def g_ai_var_defs;
IO_real_output_def g_ao_var_defs;
LOG_map_defn *g_lmd;
char *g_lrd_a;

SERIALCOM_link *port()
{
    return &g_lnk.sc_lnk;
}

// ------------------------------------------------------------ the frame

// One exchange: the request, then the reply of the controller with
// n_reply data bytes into reply.
BOOL controller_message(int slot, BYTE fn, const BYTE *data, BYTE *reply, size_t n_reply)
{
    ControlData &c = g_controllers[slot];
    UTIL_fsleep(k_pre_request);
    BYTE req[8];
    Z48_build_request(req, c.addr, fn, data);
    // A failed write or read of the port returns at once and leaves error_code as it was; an error
    // reply or a timeout changes it.
    if (!SERIALCOM_write_blocking(port(), req, sizeof req, k_write_timeout))
        return FALSE;
    BYTE buf[k_rx_size];
    size_t n = 0;
    // One limit for the whole reply, counted from the end of the write: bytes that trickle in do
    // not extend it.
    FTIME deadline = UTIL_ftime() + k_reply_wait;
    while (UTIL_ftime() < deadline && n < sizeof buf) {
        long got = SERIALCOM_read_new(port(), buf + n, sizeof buf - n);
        if (got < 0)
            return FALSE;
        if (got == 0) {
            UTIL_fsleep(k_idle_fetch);
            continue;
        }
        n += (size_t)got;
        // A reply may come in pieces, such as 3 and then 4 bytes of a 7-byte frame. Each piece is
        // appended and the whole is searched again; the call lowers n by what it drops. It also
        // stores the code of an error reply in c.error_code.
        int r = Z48_take_reply(buf, &n, c.addr, fn, reply, n_reply, &c.error_code);
        if (r == Z48_R_GOOD)
            return TRUE;
        if (r == Z48_R_ERROR) {
            g_status_changed = TRUE;
            return FALSE;
        }
    }
    // Reached by the deadline or by a full buffer without a matching frame; both count as no
    // reply.
    c.error_code = k_no_reply;
    g_status_changed = TRUE;
    return FALSE;
}

BOOL read_reg(int slot, BYTE fn, unsigned reg, unsigned *value)
{
    BYTE d[4] = {0, 0, 0x00, 0x01};
    Z48_put_word(d, reg);
    BYTE r[3];
    // The data of a read reply is a count byte, which must be 2, and then the value, low byte
    // first: 02 2C 01 gives 300.
    if (!controller_message(slot, fn, d, r, sizeof r) || r[0] != 2)
        return FALSE;
    *value = Z48_word_at(r + 1);
    return TRUE;
}

BOOL read_word(int slot, unsigned reg, unsigned *value)
{
    return read_reg(slot, FN_READ, reg, value);
}

BOOL read_word_ro(int slot, unsigned reg, unsigned *value)
{
    return read_reg(slot, FN_READ_RO, reg, value);
}

BOOL write_word(int slot, unsigned reg, unsigned value)
{
    BYTE d[4], r[4];
    Z48_put_word(d, reg);
    Z48_put_word(d + 2, value);
    // The controller confirms a write by repeating the register and the value, and a reply that
    // differs in any byte is a failure.
    return controller_message(slot, FN_WRITE, d, r, sizeof r) && memcmp(d, r, 4) == 0;
}

// ------------------------------------------------------------ set-points

BOOL usable(double v)
{
    return v != MVC && std::isfinite(v);
}

// The set-point in register units; a value that does not fit 16 bits is
// refused with a monitor message rather than wrapped.
BOOL write_sp(int slot, double v)
{
    ControlData &c = g_controllers[slot];
    // Rounds to the nearest unit: with decimal 0.1, 25.26 becomes 252.6 units and is sent as 253.
    // A set-point of 6553.6 would need 65536 units and is refused.
    double units = std::floor(v / c.decimal + 0.5);
    if (units < 0 || units > 65535) {
        char text[80];
        snprintf(text, sizeof text, "%02hhX setpoint out of range (%.2f)", c.addr, v);
        CLIENT_monitor(text);
        // TRUE although nothing was written: the controller may be answering well, and FALSE would
        // make the callers drop its comms or give up its start.
        return TRUE;
    }
    return write_word(slot, REG_SETPOINT, (unsigned)units);
}

BOOL set_sp(int slot, double v)
{
    // Nothing to write counts as success, and the earlier set-point stays.
    if (!usable(v))
        return TRUE;
    // Stored before the write, so that a set-point whose write failed goes out again in
    // start_comms.
    g_controllers[slot].setpoint = v;
    return write_sp(slot, v);
}

void drop_comms(int slot)
{
    ControlData &c = g_controllers[slot];
    // Has to be tested before the flag is cleared. It keeps a controller that is already down, or
    // one that falls silent while the program exits, from being announced.
    if (c.have_comms && !UTIL_exit_poll()) {
        char text[64];
        snprintf(text, sizeof text, "%02hhX comms lost", c.addr);
        CLIENT_monitor(text);
    }
    c.have_comms = FALSE;
    g_status_changed = TRUE;
}

BOOL start_comms(int slot)
{
    ControlData &c = g_controllers[slot];
    unsigned v;
    if (!read_word(slot, REG_DECIMALS, &v))
        return FALSE;
    // Read first, because the process value and the set-point below are both scaled with it. A
    // register value of 2 makes a raw 1234 read as 12.34; values other than 1 and 2 mean whole
    // units.
    c.decimal = v == 1 ? 0.1 : v == 2 ? 0.01 : 1.0;
    if (!read_word_ro(slot, REG_PROCESS, &v))
        return FALSE;
    c.process = v * c.decimal;
    // Delivers the set-point from SPInit or from a command that came while the controller was
    // down.
    if (c.setpoint != MVC && !write_sp(slot, c.setpoint))
        return FALSE;
    // A good exchange does not touch error_code, so the code of an earlier failure is cleared
    // here. have_comms is left to bus_set_comms.
    c.error_code = 0;
    g_status_changed = TRUE;
    return TRUE;
}

// A set-point from the console or a shared output: written when the
// controller answers, else kept (or, missing, cleared) for its next start.
void command_sp(int slot, double v)
{
    ControlData &c = g_controllers[slot];
    // Nothing is sent to a silent controller, since each attempt could hold the line for the full
    // reply wait.
    if (!c.have_comms) {
        c.setpoint = usable(v) ? v : MVC;
        return;
    }
    if (!set_sp(slot, v))
        drop_comms(slot);
}

// ------------------------------------------------------------ messages

void send_status()
{
    if (!g_status_changed)
        return;
    g_status_changed = FALSE;
    NET_Z48_Status st;
    // Covers unused slots too, as st starts uninitialised; those carry k_unused as their address.
    for (int i = 0; i < CTRL_SLOTS; i++) {
        st.have_comms[i] = g_controllers[i].have_comms;
        st.addrs[i] = g_controllers[i].addr;
        st.error_code[i] = g_controllers[i].error_code;
    }
    CLIENT_send(MSG_Z48_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

void handle_pv(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    // Requested before the reads, so that a failing controller cannot stop the cycle.
    CTRL_repeat(p, a, k_pv_period);
    BOOL any = FALSE;
    for (int i = 0; i < g_n_controls; i++) {
        ControlData &c = g_controllers[i];
        if (!c.have_comms)
            continue;
        unsigned v;
        if (!read_word_ro(i, REG_PROCESS, &v)) {
            // Costs only this controller its comms; the loop goes on with the others.
            drop_comms(i);
            continue;
        }
        c.process = v * c.decimal;
        if (LOG_avg_averaging(&g_lac))
            AVG_shift_add(&c.avg_process, c.process);
        any = TRUE;
    }
    // If no controller was read in this pass, the variables are not updated from old values.
    if (any)
        IO_real_input_update(&g_ai_var_defs, &g_lac);
    NET_Z48_Instant in;
    // The scheduled time, not the present one: the reads above may have taken seconds if
    // controllers timed out.
    in.start_time = p->sched_time;
    for (int i = 0; i < CTRL_SLOTS; i++) {
        in.pv[i] = g_controllers[i].process;
        in.ra[i] = AVG_shift_running_avg(&g_controllers[i].avg_process);
    }
    CLIENT_send(MSG_Z48_INSTANT, MSGFLAG_BROADCAST, &in, sizeof in);
    IO_real_input_send_instant(&g_ai_var_defs, &g_lnk.msg_lnk);
}

void read_sps(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    CTRL_repeat(p, a, k_sp_period);
    for (int i = 0; i < g_n_controls; i++) {
        ControlData &c = g_controllers[i];
        if (!c.have_comms)
            continue;
        unsigned v;
        // Replaces the kept set-point by the controller's own, so a change made at the controller
        // is broadcast and is also what the next start writes back.
        if (read_word(i, REG_SETPOINT, &v))
            c.setpoint = v * c.decimal;
        else
            drop_comms(i);
    }
    NET_Z48_Setpoints sp;
    for (int i = 0; i < CTRL_SLOTS; i++)
        sp.sp[i] = g_controllers[i].setpoint;
    CLIENT_send(MSG_Z48_SETPOINTS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &sp, sizeof sp);
}

// ------------------------------------------------------------ the hooks

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    if (pm->pds == NULL || pm->msg->msg != MSG_Z48_SET)
        return;
    const NET_Z48_Setpoint *r = (const NET_Z48_Setpoint *)pm->pds;
    // If two slots share an address, the first one takes the set-point. An unknown address is
    // ignored.
    for (int i = 0; i < g_n_controls; i++)
        if (g_controllers[i].addr == r->addr) {
            command_sp(i, r->sp);
            return;
        }
}

void clear_avgs()
{
    for (ControlData &c : g_controllers)
        AVG_shift_clear(&c.avg_process);
    IO_real_input_clear_avg(&g_ai_var_defs);
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    NET_Z48_Avg a;
    a.start_time = t;
    for (int i = 0; i < CTRL_SLOTS; i++)
        a.pv[i] = AVG_shift_avg(&g_controllers[i].avg_process);
    CLIENT_send(MSG_Z48_AVERAGE, MSGFLAG_BROADCAST, &a, sizeof a);
    IO_real_input_send_avg(&g_ai_var_defs, &g_lnk.msg_lnk, t);
    // Last, because the two messages above still need the averages of the period.
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void instrument_cleanup()
{
    for (ControlData &c : g_controllers)
        AVG_shift_delete(&c.avg_process);
}

void log_stage_cleanup()
{
    IO_real_output_delete(&g_ao_var_defs);
    IO_real_input_delete(&g_ai_var_defs);
    free(g_lmd);
    free(g_lrd_a);
    g_lmd = NULL;
    g_lrd_a = NULL;
}

// --------------------------------------------------- the bus and its vars

BOOL bus_in_use(int i)
{
    return i < g_n_controls;
}

BOOL bus_has_comms(int i)
{
    return g_controllers[i].have_comms;
}

void bus_set_comms(int i, BOOL up)
{
    g_controllers[i].have_comms = up;
}

long bus_address(int i)
{
    return g_controllers[i].addr;
}

void bus_begin()
{
    SERIALCOM_flush(port(), -1, SERIALCOM_burst_timeout(port()));
}

// The initialiser is positional, so its order has to follow the fields of CTRL_bus.
const CTRL_bus k_bus = {CTRL_SLOTS, bus_in_use, bus_has_comms, start_comms, bus_set_comms,
                        bus_address, "%02lX", bus_begin, send_status, message_proc};

void own_loop()
{
    // The controllers are driven through the hooks in k_bus, so g_def gets no start_comms or
    // instrument_work of its own.
    CTRL_comms_loop(&k_bus);
}

double *value_of(int i, BOOL setpoint)
{
    // Points into the static array, so the address stays valid as long as the program runs.
    return setpoint ? &g_controllers[i].setpoint : &g_controllers[i].process;
}

const CTRL_vars k_vars = {&k_bus, value_of, command_sp};

// ------------------------------------------------------- configuration

CLIENT_record g_records[] = {
    {"a", "F", NULL, TRUE},
    {NULL, NULL, NULL, FALSE},
};

CLIENT_def g_def;

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    g_n_controls = 0;
    g_status_changed = TRUE;
    // Unused slots are prepared too, because the averages, the broadcasts and the cleanup run over
    // the whole array.
    for (ControlData &c : g_controllers) {
        c.addr = k_unused;
        c.have_comms = FALSE;
        c.error_code = k_no_reply;
        c.decimal = 1.0;
        c.setpoint = c.process = MVC;
        AVG_shift_init(&c.avg_process);
    }
    const char *text = CONF_lookup(local, "Controls");
    if (text == NULL)
        text = "0";
    // The addresses are hexadecimal: "5;1F" gives 5 and 31. A field outside 0 to 255 is skipped
    // without leaving a gap, so "5;100;1F" still fills slots 0 and 1.
    for (int k = 0; k < CTRL_SLOTS; k++) {
        char field[32];
        if (!UTIL_stringfield(text, ";", k, field, sizeof field))
            break;
        long a = strtol(field, NULL, 16);
        if (a >= 0 && a < 256)
            g_controllers[g_n_controls++].addr = (BYTE)a;
    }
    CTRL_set_vars(&k_vars);
    IO_real_input_init(&g_ai_var_defs);
    IO_real_output_init(&g_ao_var_defs);
    IO_real_input_build(&g_ai_var_defs, CONF_lookup_tree(local, "var"), CTRL_define_ai_var, CTRL_flags_table(),
                        &g_lmd, "F", &g_lrd_a);
    // The fallbacks are not stored in g_lmd or g_lrd_a, which log_stage_cleanup frees.
    g_def.lmd = g_lmd ? g_lmd : CTRL_flags_table();
    g_records[0].lrd = g_lrd_a ? g_lrd_a : "F";
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    for (int i = 0; i < g_n_controls; i++) {
        ControlData &c = g_controllers[i];
        char name[8];
        // The section may be named with or without a leading zero: address 5 is looked up as "5"
        // and then as "05".
        snprintf(name, sizeof name, "%hhX", c.addr);
        CONF_node *node = CONF_lookup_tree(local, name);
        if (node == NULL) {
            snprintf(name, sizeof name, "%02hhX", c.addr);
            node = CONF_lookup_tree(local, name);
        }
        const char *sp = node ? CONF_lookup(node, "SPInit") : NULL;
        if (sp != NULL) {
            double v = UTIL_atofv(sp);
            // Only stored here; start_comms writes it once the controller answers.
            c.setpoint = usable(v) ? v : MVC;
        }
    }
    IO_real_output_build(&g_ao_var_defs, CONF_lookup_tree(local, "SPVar"), CTRL_define_ao_var);
    IO_real_output_register_link(&g_ao_var_defs, &g_lnk.msg_lnk);
    IO_request_resend_real(&g_lnk.msg_lnk);
    // Both events are due at once. They pass over controllers without comms, so they may fire
    // before any controller has started.
    FTIME now = UTIL_ftime();
    EVENTAT_add(now, handle_pv, NULL, 0);
    EVENTAT_add(now, read_sps, NULL, 0);
}

const char *const g_groups[] = {"z48,output", "io,output", NULL};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "z48";
    g_def.revision = "!fil;vak2;revision,$Revision: 4102 $ Aug 21 2014 14:24:10";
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
    g_def.own_loop = own_loop;
    return CLIENT_main(argc, argv, &g_def);
}
