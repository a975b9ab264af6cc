// Ozone monitor: polled with text commands behind the model's ID byte,
// corrected by the last zero; timed zeros and calibrations, scheduled or
// from the console; the last zero kept on the server across restarts.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "client.h"
#include "cpccommon.h"
#include "eventat.h"
#include "io.h"
#include "msg_list.h"
#include "net_ds/ozonemon.h"
#include "ozone_sched.h"
#include "serialcom.h"
#include "util.h"

namespace {

// Numeric order matters: start_calibration takes a value of STATE_CALIBRATE_ZEROSTART or above as
// a calibration already running. The raw value also goes out in the instant message.
enum ozone_state {
    STATE_SAMPLE = 0,
    STATE_ZERO = 1,
    STATE_CALIBRATE_ZEROSTART = 2,
    STATE_CALIBRATE_L1 = 3,
    STATE_CALIBRATE_L2 = 4,
};

// A target: sums in one record, counts in the other.
struct Sums {
    // The counts reuse the reading type so that one member pointer reaches both a sum and its
    // count. After average_sums, sum holds means, and the log table reads them from there.
    NET_OZONEMON_Reading sum, count;
};

// The nine quantities in poll order, with their reading fields.
struct Quantity {
    const char *query;
    double NET_OZONEMON_Reading::*f;
};
// Index i means the same quantity here, in kRows and in S.avg. Ozone must stay at index 0, because
// instrument_work treats that index specially.
const Quantity kQ[9] = {
    {"o3", &NET_OZONEMON_Reading::ozone},
    {"bench temp", &NET_OZONEMON_Reading::sample_temp},
    {"lamp temp", &NET_OZONEMON_Reading::lamp_temp},
    {"cell a int", &NET_OZONEMON_Reading::cell_a_int},
    {"cell b int", &NET_OZONEMON_Reading::cell_b_int},
    {"pres", &NET_OZONEMON_Reading::press},
    {"flow a", &NET_OZONEMON_Reading::flow_a},
    {"flow b", &NET_OZONEMON_Reading::flow_b},
    {"o3 lamp temp", &NET_OZONEMON_Reading::ozone_lamp_temp},
};

struct State {
    BYTE id;
    std::string pump;
    // Both in seconds: the length of one phase of a procedure, and how long readings are held back
    // after a switch.
    double level_time, blank_time;
    // Negative when no blanking is running.
    FTIME blank_until;
    Sums zero, l1, l2;
    // The pair now gathering (zero, l1 or l2), or NULL outside a procedure.
    Sums *target;
    NET_OZONEMON_Zero last_zero;
    // The pending zero_end, or NULL. It is kept so that a calibration or a restart of the comms
    // can cancel it.
    EVENTAT_event *zero_event;
    // Each procedure started gets a new number; a timed step acts only
    // for the procedure that scheduled it.
    DWORD proc;
    ozone_state state;
    AVG_shifting avg[9];
    DWORD avg_flags;
    WORD avg_state;
} S;

void send_status(BOOL up)
{
    NET_OZONEMON_Status st{};
    st.have_comms = up;
    CPC_broadcast(MSG_OZONEMON_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

void clear_sums(Sums *s)
{
    memset(s, 0, sizeof *s);
}

// The digital output is switched even when the instrument can't be reached; the serial command
// follows only with comms up. Its reply is flushed unread, so a refusal goes unnoticed here,
// unlike in exchange.
void set_pump_state(BOOL on)
{
    IO_set_digital(&g_lnk.msg_lnk, S.pump.c_str(), on ? 0xFFFFFFFFu : 0u, 0xFFFFFFFFu);
    if (!g_have_comms)
        return;
    CLIENT_flush(-1, 0.5);
    char cmd[64];
    snprintf(cmd, sizeof cmd, "%cset pump %s\r", S.id, on ? "on" : "off");
    if (CLIENT_write(cmd))
        CLIENT_flush(-1, 0.75);
}

// A "set" command: the reply must hold "ok".
BOOL exchange(const char *text)
{
    char cmd[128], line[256];
    snprintf(cmd, sizeof cmd, "%c%s\r", S.id, text);
    // A failed write, a timeout or a reply without "ok" all count as refusal. The "ok" may stand
    // anywhere in the line.
    if (!CLIENT_write(cmd) || !CLIENT_read_line(2.0, -1, line, sizeof line) || strstr(line, "ok") == NULL)
        return FALSE;
    return CLIENT_flush(-1, 0.5);
}

// The reply line, which must hold text after the quantity's name; FALSE
// without it.
BOOL query(const char *name, char *line, size_t size)
{
    char cmd[128];
    snprintf(cmd, sizeof cmd, "%c%s\r", S.id, name);
    if (!CLIENT_write(cmd) || !CLIENT_read_line(2.0, -1, line, size) || OZONE_reply_text(line, name) == NULL)
        return FALSE;
    return CLIENT_flush(-1, 0.25);
}

BOOL read_value(const char *name, double *v)
{
    char line[256];
    return query(name, line, sizeof line) && OZONE_reply_value(line, name, v);
}

BOOL read_hex(const char *name, DWORD *v)
{
    char line[256];
    return query(name, line, sizeof line) && OZONE_reply_hex(line, name, v);
}

// With a blank time of 120, a switch at t = 1000 blanks readings up to and including t = 1120,
// since instrument_work tests for strictly later.
void blank_from_now()
{
    S.blank_until = UTIL_ftime() + S.blank_time;
}

// Bits that can be ORed over an averaging interval. The zero phase of a calibration includes the
// plain zero bit, so 0x01 finds both kinds. An interval that saw that phase, level 1 and some
// blanking shows 0x03 | 0x04 | 0x20 = 0x27.
WORD state_bits(ozone_state s)
{
    switch (s) {
    case STATE_ZERO: return 0x01;
    case STATE_CALIBRATE_ZEROSTART: return 0x03;
    case STATE_CALIBRATE_L1: return 0x04;
    case STATE_CALIBRATE_L2: return 0x08;
    default: return 0;
    }
}

BOOL instrument_work()
{
    NET_OZONEMON_Reading r{};
    // The whole set, flags included, is read before anything is summed or averaged, so a failure
    // halfway leaves no partial reading behind.
    for (const Quantity &q : kQ)
        if (!read_value(q.query, &(r.*q.f)))
            return FALSE;
    // Converted here, before the sums and averages, so that both hold hPa.
    r.press = OZONE_pressure_hpa(r.press);
    if (!read_hex("flags", &r.flags))
        return FALSE;
    const FTIME now = UTIL_ftime();
    r.start_time = now;

    BOOL blank = FALSE;
    if (S.blank_until >= 0) {
        if (now > S.blank_until)
            S.blank_until = -1;
        else
            blank = TRUE;
    }
    // The sums take ozone before the zero is subtracted. With a last zero of 1.2 and a reading of
    // 1.5, the sum gets 1.5; after the correction it would get 0.3, and the new zero would be
    // relative to the old one.
    if (S.target && !blank) {
        for (const Quantity &q : kQ)
            if (!CPC_missing(r.*q.f)) {
                // Sum and count grow together per quantity, so a missing value affects the mean of
                // its own quantity alone.
                S.target->sum.*q.f += r.*q.f;
                S.target->count.*q.f += 1;
            }
        S.target->sum.flags |= r.flags;
    }
    // Without a known zero the ozone value passes uncorrected.
    if (!CPC_missing(S.last_zero.ozone) && !CPC_missing(r.ozone))
        r.ozone -= S.last_zero.ozone;
    if (LOG_avg_averaging(&g_lac)) {
        // Ozone (i = 0) enters the average only while sampling and after blanking, since zero and
        // span gas are not ambient data. The other eight quantities are averaged in every state.
        for (int i = 0; i < 9; i++)
            if (i > 0 || (S.state == STATE_SAMPLE && !blank))
                AVG_shift_add(&S.avg[i], r.*kQ[i].f);
        S.avg_flags |= r.flags;
        S.avg_state |= state_bits(S.state) | (blank ? 0x20 : 0);
    }
    NET_OZONEMON_Instant in{};
    in.start_time = now;
    in.in = r;
    in.ra.start_time = now;
    in.ra.flags = r.flags;
    for (int i = 0; i < 9; i++)
        in.ra.*kQ[i].f = AVG_shift_running_avg(&S.avg[i]);
    in.state = S.state;
    CPC_broadcast(MSG_OZONEMON_INSTANT, in);
    return TRUE;
}

// Means into the sums record.
void average_sums(Sums *s)
{
    // The mean overwrites its sum while the count stays, so a second call without clear_sums
    // between would divide again. A quantity with no values becomes missing, which also avoids
    // dividing by zero.
    for (const Quantity &q : kQ)
        s->sum.*q.f = s->count.*q.f > 0 ? s->sum.*q.f / s->count.*q.f : MVC;
}

// Ends both a plain zero and a calibration. The "c" record is written after averaging because its
// rows read S.zero.sum directly.
void finish_zero()
{
    average_sums(&S.zero);
    const FTIME now = UTIL_ftime();
    LOG_write(&g_logfile, &g_lnk, "c", now);
    const double mean = S.zero.sum.ozone;
    // Without an ozone mean the previous zero, and with it the correction, stays in force.
    if (CPC_missing(mean))
        return;
    NET_OZONEMON_Zero &z = S.last_zero;
    z.start_time = now;
    // Taken before z.ozone is overwritten: an old zero of 1.2 and a mean of 1.5 give a shift of
    // 0.3. The first zero has nothing to compare with, so its shift is missing.
    z.ozone_shift = CPC_missing(z.ozone) ? MVC : mean - z.ozone;
    z.ozone = mean;
    // message_proc compares this number to keep an older zero from replacing a newer one.
    z.uid++;
    CLIENT_send(MSG_OZONEMON_ZERO, MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE, &z,
             sizeof z, g_logname);
}

// "set sample" after a procedure, with the comms flag down meanwhile.
void back_to_sample()
{
    if (!g_have_comms)
        return;
    g_have_comms = FALSE;
    // If the command fails, the flag stays down.
    if (exchange("set sample"))
        g_have_comms = TRUE;
}

// The procedure number travels with the event as its data, for current() to check when the event
// fires.
void at(FTIME t, void (*cb)(EVENTAT_params *, EVENTAT_action *, void *))
{
    EVENTAT_add(t, cb, &S.proc, sizeof S.proc);
}
bool current(void *pd)
{
    // A step whose data holds 5 does nothing once S.proc has moved on to 6.
    return *(const DWORD *)pd == S.proc;
}

// The zero phase of a new procedure: pump on, zero mode, the zero pair
// gathering after the blanking.
BOOL begin_zero_phase(ozone_state st)
{
    if (!g_have_comms)
        return FALSE;
    set_pump_state(TRUE);
    // State, target and number change only after the instrument has accepted the command, so a
    // refusal leaves the client's state as it was.
    if (!exchange("set zero"))
        return FALSE;
    clear_sums(&S.zero);
    S.target = &S.zero;
    S.state = st;
    // Must come before the callers schedule their next step, which carries this number.
    S.proc++;
    blank_from_now();
    return TRUE;
}

// Back to sampling at the end of a procedure.
void end_procedure()
{
    set_pump_state(FALSE);
    // Gathering stops here, before the callers turn the sums into means. The blanking below keeps
    // the first readings after the switch out of the ozone average.
    S.target = NULL;
    S.state = STATE_SAMPLE;
    blank_from_now();
}

void zero_end(EVENTAT_params *, EVENTAT_action *, void *pd)
{
    // A step left over from an abandoned procedure fails one of these tests: the state has
    // changed, or a newer procedure of the same kind has another number.
    if (S.state != STATE_ZERO || !current(pd))
        return;
    // The event has fired, so its handle must not be deleted later.
    S.zero_event = NULL;
    end_procedure();
    finish_zero();
    back_to_sample();
}

// A request during a running procedure is dropped but reported as TRUE, because the callers take
// FALSE as lost comms.
BOOL start_zero()
{
    if (S.state != STATE_SAMPLE)
        return TRUE;
    if (!begin_zero_phase(STATE_ZERO))
        return FALSE;
    S.zero_event = EVENTAT_add(UTIL_ftime() + S.level_time, zero_end, &S.proc, sizeof S.proc);
    return TRUE;
}

// The calibration's first phase filled S.zero, so it yields a new zero as well. With a level time
// of 720 s its three phases take about 2160 s.
void calibrate_end(EVENTAT_params *, EVENTAT_action *, void *pd)
{
    if (S.state != STATE_CALIBRATE_L2 || !current(pd))
        return;
    end_procedure();
    finish_zero();
    average_sums(&S.l1);
    average_sums(&S.l2);
    LOG_write(&g_logfile, &g_lnk, "k", UTIL_ftime());
    back_to_sample();
}

// A span level: from the state before it, with its command and pair.
void level(void *pd, ozone_state from, ozone_state to, const char *cmd, Sums *pair,
           void (*next)(EVENTAT_params *, EVENTAT_action *, void *))
{
    if (S.state != from || !current(pd) || !g_have_comms)
        return;
    // The flag is down during the exchange and stays down if it fails. No next step is then
    // scheduled, so the calibration stops here until start_comms resets the state.
    g_have_comms = FALSE;
    if (!exchange(cmd))
        return;
    at(UTIL_ftime() + S.level_time, next);
    g_have_comms = TRUE;
    // The pair is emptied before it becomes the target, so nothing from an earlier calibration
    // enters its means.
    clear_sums(pair);
    S.target = pair;
    S.state = to;
    blank_from_now();
}

void calibrate_start_level2(EVENTAT_params *, EVENTAT_action *, void *pd)
{
    level(pd, STATE_CALIBRATE_L1, STATE_CALIBRATE_L2, "set level 2", &S.l2, calibrate_end);
}

void calibrate_start_level1(EVENTAT_params *, EVENTAT_action *, void *pd)
{
    level(pd, STATE_CALIBRATE_ZEROSTART, STATE_CALIBRATE_L1, "set level 1", &S.l1, calibrate_start_level2);
}

BOOL start_calibration()
{
    if (S.state >= STATE_CALIBRATE_ZEROSTART)
        return TRUE;
    // A running zero is turned into the first phase of the calibration, keeping its sums and its
    // number. Level 1 still comes a full level time from now: asked for 300 s into a zero, with
    // 720 s levels, the zero phase lasts 1020 s.
    if (S.state == STATE_ZERO) {
        if (S.zero_event)
            EVENTAT_delete(S.zero_event);
        S.zero_event = NULL;
        S.state = STATE_CALIBRATE_ZEROSTART;
    } else if (!begin_zero_phase(STATE_CALIBRATE_ZEROSTART)) {
        return FALSE;
    }
    at(UTIL_ftime() + S.level_time, calibrate_start_level1);
    return TRUE;
}

void run_zero(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    // Counted from the scheduled time, so delays don't add up, and set before the start, so a
    // failed zero is still repeated the next day.
    a->repeat_time = p->sched_time + 86400;
    if (!start_zero())
        g_have_comms = FALSE;
}

void run_calibrate(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    // One week after the scheduled time, on the same terms as run_zero.
    a->repeat_time = p->sched_time + 604800;
    if (!start_calibration())
        g_have_comms = FALSE;
}

BOOL start_comms()
{
    CLIENT_flush(-1, 0.5);
    set_pump_state(FALSE);
    const time_t t = time(NULL);
    struct tm tm;
    gmtime_r(&t, &tm);
    char date[48], tod[48];
    // tm_mon counts from 0 and tm_year from 1900: 21 August 2014 has 7 and 114, and gives
    // "08-21-14".
    snprintf(date, sizeof date, "set date %02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    snprintf(tod, sizeof tod, "set time %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Sent in this order, with "set sample" last; the first refusal ends the start. The casts give
    // the list a single element type.
    for (const char *c : {"set avg time 0", "set temp comp on", "set pres comp on", "set gas unit ppb", (const char *)date,
                          (const char *)tod, "set sample"})
        if (!exchange(c))
            return FALSE;
    // A procedure cut off by the loss of comms is given up. Its pending calibration steps have no
    // handle to delete, but they find a different state or number and do nothing.
    S.state = STATE_SAMPLE;
    S.target = NULL;
    S.blank_until = -1;
    if (S.zero_event)
        EVENTAT_delete(S.zero_event);
    S.zero_event = NULL;
    send_status(TRUE);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
}

void clear_avgs()
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_clear(&a);
    S.avg_flags = 0;
    S.avg_state = 0;
}

void write_avg(LOG_file *f, FTIME t)
{
    // Logged before clear_avgs, because the rows read S.avg, the flags and the state bits in
    // place.
    LOG_write(f, &g_lnk, "a", t);
    NET_OZONEMON_Reading a{};
    a.start_time = t;
    for (int i = 0; i < 9; i++)
        a.*kQ[i].f = AVG_shift_avg(&S.avg[i]);
    a.flags = S.avg_flags;
    CPC_broadcast(MSG_OZONEMON_AVERAGE, a);
    clear_avgs();
}

void write_monitor(LOG_file *, FTIME) {}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    switch (pm->msg->msg) {
    case MSG_OZONEMON_STARTZERO:
        if (!start_zero())
            g_have_comms = FALSE;
        break;
    case MSG_OZONEMON_STARTCALIBRATE:
        if (!start_calibration())
            g_have_comms = FALSE;
        break;
    case MSG_OZONEMON_ZERO: {
        if (pm->pds == NULL)
            break;
        // A broadcast zero is accepted only under this client's own name, so another monitor's
        // zero can't correct this one. A zero that isn't a broadcast passes whatever its source.
        if ((pm->flags & MSGFLAG_BROADCAST) && (pm->src_name == NULL || strcmp(pm->src_name, g_logname) != 0))
            break;
        const NET_OZONEMON_Zero *z = (const NET_OZONEMON_Zero *)pm->pds;
        // After a restart the number is 0, so a stored zero with number 7 is taken. Later, with 8
        // in force, a late copy of 7 is ignored.
        if (z->uid >= S.last_zero.uid)
            S.last_zero = *z;
        break;
    }
    default:
        break;
    }
}

// Rows: the nine averagers, then the zero, level 1 and level 2 means.
struct Row {
    const char *name, *fmt, *desc;
};
// Same order as kQ, because build_table pairs both by index.
const Row kRows[9] = {
    {"Xv", "*06.2f", "Ozone (ppbv)"},
    {"T1", "*03.1f", "Sample temperature (C)"},
    {"T2", "*03.1f", "Lamp temperature (C)"},
    {"C1", "*07.0f", "Cell A intensity (Hz)"},
    {"C2", "*07.0f", "Cell B intensity (Hz)"},
    {"P", "*04.1f", "Pressure (hPa)"},
    {"Q1", "*02.3f", "Cell A flow (lpm)"},
    {"Q2", "*02.3f", "Cell B flow (lpm)"},
    {"T3", "*03.1f", "Ozone Lamp temperature (C)"},
};
// Nine averages and three sets of nine means make 36 rows; two flag rows, the system flags and the
// end row make 40.
LOG_map_defn g_table[4 * 9 + 4];

const char *text(const std::string &s)
{
    return CPC_numbered(s.c_str(), 0);
}

// The rows hold addresses inside S, so the log writer sees current values without copying.
void build_table()
{
    int i = 0;
    for (int r = 0; r < 9; r++)
        g_table[i++] = CPC_row(kRows[r].name, kRows[r].fmt, LVT_AVG_SHIFTING, &S.avg[r], kRows[r].desc);
    struct {
        const char *suffix, *what;
        Sums *s;
    } means[] = {{"z", "Zero", &S.zero}, {"w1", "Level 1", &S.l1}, {"w2", "Level 2", &S.l2}};
    for (const auto &m : means)
        for (int r = 0; r < 9; r++) {
            // The lower-case start lets the phase name go in front: "Ozone (ppbv)" becomes "Zero
            // ozone (ppbv)", and "Xv" with its suffix becomes "Xvz".
            std::string desc = kRows[r].desc;
            desc[0] = (char)tolower(desc[0]);
            if (r == 8)
                desc = "ozone Lamp temperature (C)";
            g_table[i++] = CPC_row(text(std::string(kRows[r].name) + m.suffix), kRows[r].fmt, LVT_DOUBLE,
                                   &(m.s->sum.*kQ[r].f), text(std::string(m.what) + " " + desc));
        }
    g_table[i++] = CPC_row("F2", "%08X", LVT_DWORD, &S.avg_flags, "Instrument flags", "FFFFFFFF");
    g_table[i++] = CPC_row("F3", "%04X", LVT_WORD, &S.avg_state, "State flags", "FFFF");
    g_table[i++] = CPC_system_flags_row();
    g_table[i] = CPC_end_row();
}

// The names must match those made by build_table. "a" is written per averaging interval, "c" after
// a zero and "k" after a complete calibration.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;F3;Xv;T1;T2;T3;P;C1;C2;Q1;Q2", nullptr},
    {"c", "Xvz;T1z;T2z;T3z;Pz;C1z;C2z;Q1z;Q2z", nullptr},
    {"k", "Xvw1;T1w1;T2w1;T3w1;Pw1;C1w1;C2w1;Q1w1;Q2w1;Xvw2;T1w2;T2w2;T3w2;Pw2;C1w2;C2w2;Q1w2;Q2w2", nullptr},
    {nullptr, nullptr, nullptr}};

// Until the first procedure ends, the mean rows then show missing values instead of zeros.
void fill_missing(Sums *s)
{
    for (const Quantity &q : kQ)
        s->sum.*q.f = MVC;
}

void pre_init(CONF_node *, CONF_node *, const char *)
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_init(&a);
    S.avg_flags = 0;
    S.avg_state = 0;
    // The missing ozone value turns the correction off until a zero is measured or received.
    S.last_zero = {-1, MVC, MVC, 0};
    S.target = NULL;
    S.state = STATE_SAMPLE;
    S.blank_until = -1;
    for (Sums *s : {&S.zero, &S.l1, &S.l2})
        fill_missing(s);
    build_table();
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    drop_comms();
    S.id = OZONE_model_named(local ? CONF_lookup(local, "Model") : NULL)->id;
    const char *pump = local ? CONF_lookup(local, "Chan;Pump") : NULL;
    S.pump = pump ? pump : "OzonePump";
    const char *lt = local ? CONF_lookup(local, "LevelTime") : NULL;
    const char *bt = local ? CONF_lookup(local, "BlankTime") : NULL;
    // Seconds by default; a configured "12:00" also gives 720.
    S.level_time = lt ? OZONE_duration(lt) : 720;
    S.blank_time = bt ? OZONE_duration(bt) : 120;
    const FTIME now = UTIL_ftime();
    CONF_node *z = local ? CONF_lookup_tree(local, "ZeroAt") : NULL;
    // Each child's name is a time of day in the format of OZONE_duration, so seconds must be
    // written out: "6:30:00" gives 23400. Without the tree the loop doesn't run.
    for (size_t i = 0; z && i < z->n_children; i++)
        EVENTAT_add(OZONE_first_daily(now, OZONE_duration(z->children[i]->name)), run_zero, NULL, 0);
    CONF_node *c = local ? CONF_lookup_tree(local, "Calibrate") : NULL;
    for (size_t i = 0; c && i < c->n_children; i++)
        EVENTAT_add(OZONE_first_weekly(now, c->children[i]->name), run_calibrate, NULL, 0);
}

void cleanup()
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_delete(&a);
}

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def d;
    d.inst_type = "ozonemon";
    d.revision = "!fil;vak2;revision,$Revision: 4347 $ Aug 21 2014 14:24:08";
    // Still empty at this point; pre_init fills it through build_table.
    d.lmd = g_table;
    d.records = g_records;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.write_avg = write_avg;
    d.write_monitor = write_monitor;
    d.clear_avgs = clear_avgs;
    d.instrument_cleanup = cleanup;
    d.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    d.pause = 1.0;
    d.retry_wait = 20.0;
    return CLIENT_main(argc, argv, &d);
}
