// Grimm optical particle counter: streamed cumulative count lines in halves
// of eight channels, a status line and a polled volume counter from which
// the flow follows. The instant goes out every 5 s.
#include <cstdio>
#include <cstring>
#include <string>

#include "cpccommon.h"
#include "grimm_bins.h"
#include "msg_list.h"
#include "net_ds/grimm.h"
#include "physunits.h"

namespace {

// State shared by the callbacks below. The report lines fill in piece by piece and the event in
// instant sends it out; the averagers collect from one write_avg to the next. g_table holds
// pointers into this object.
struct State {
    GRIMM_lines lines;
    NET_GRIMM_Instant in;
    NET_GRIMM_Info info;
    double avg_N;   // N of the last average, for record "a"
    AVG_shifting avg[GRIMM_SLOTS], avg_Q;
    WORD avg_flags;
    PHYSUNITS_poly cal_Q;
    double V_prev, t_prev;
    EVENTAT_event *instant;
} S;

// Two rows a channel plus the fixed ones: at 31 channels build_table fills 62 + 13 rows and the
// end row, 76 of 78.
LOG_map_defn g_table[2 * GRIMM_SLOTS + 16];
std::string g_a_list;
CLIENT_record g_records[] = {{"a", nullptr, nullptr},
                             {"m", "Q;ZLoc;ZGF;ZBatt;A;ZZF;ZCAL;ZSens1;ZSens2;ZSens3", nullptr},
                             {nullptr, nullptr, nullptr}};

// Starts from MVC, so that a set without a known value gives MVC and not 0; MVC, 2 and 3 give 5.
double sum_known(const double *v, int n)
{
    double s = MVC;
    for (int i = 0; i < n; i++)
        if (!CPC_missing(v[i]))
            s = CPC_missing(s) ? v[i] : s + v[i];
    return s;
}

void send_status(BOOL up)
{
    NET_GRIMM_Status st{};
    st.have_comms = up;
    CPC_broadcast(MSG_GRIMM_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

void broadcast_instant(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    // Counted from the scheduled time and not the actual one, so a late run does not shift those
    // after it.
    a->repeat_time = p->sched_time + 5.0;
    S.in.start_time = S.in.running.start_time = p->sched_time;
    S.in.N = sum_known(S.in.dN, GRIMM_SLOTS);
    S.in.running.N = sum_known(S.in.running.dN, GRIMM_SLOTS);
    CPC_broadcast(MSG_GRIMM_INSTANT, S.in);
    CPC_send_common_instant(S.in.start_time, S.in.N, S.in.running.N);
}

void stop_instant()
{
    if (S.instant)
        EVENTAT_delete(S.instant);
    // Cleared so that a second call, as from cleanup after drop_comms, does not delete the event
    // again.
    S.instant = NULL;
}

// An averaged value of one report: into its averager while samples count,
// its running average into the instant.
void take(AVG_shifting *avg, double v, double *running)
{
    if (LOG_avg_averaging(&g_lac))
        AVG_shift_add(avg, v);
    *running = AVG_shift_running_avg(avg);
}

// The volume counter and from it the flow.
BOOL issue_polled()
{
    char line[256];
    if (!CPC_flush(0.5) || !CPC_write("M\r"))
        return FALSE;
    // The first line is dropped, whether or not the read works; the volume is looked for in up to
    // six further reads.
    CPC_read_line(3.0, line, sizeof line);
    double V = MVC;
    bool found = false;
    for (int i = 0; i < 6 && !found; i++)
        found = CPC_read_line(1.0, line, sizeof line) && GRIMM_volume(line, &V);
    if (!found)
        return FALSE;
    // The first poll after start_comms gives MVC, as only one reading is known, and still counts
    // as a success.
    double Q = GRIMM_flow(V, UTIL_ftime(), &S.V_prev, &S.t_prev);
    // The polynomial would turn MVC into a number that looks real.
    if (!CPC_missing(Q))
        Q = PHYSUNITS_applypoly(&S.cal_Q, Q);
    S.in.Q = Q;
    take(&S.avg_Q, Q, &S.in.running.Q);
    return TRUE;
}

BOOL process_bins(const char *line, BOOL size)
{
    // Kept from before GRIMM_bins flips it, because GRIMM_wants_poll has to know which half this
    // line was.
    const BOOL toggle = S.lines.even_odd;
    GRIMM_slot out[9];
    int n;
    if (!GRIMM_bins(&S.lines, line, size, S.in.Q, out, &n))
        return FALSE;
    if (size) {
        memcpy(S.info.D, S.lines.D, sizeof S.info.D);
        CPC_broadcast(MSG_GRIMM_INFO, S.info, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
        return TRUE;
    }
    // A line settles at most nine slots; the others keep what earlier lines gave.
    for (int i = 0; i < n; i++) {
        S.in.dN[out[i].slot] = out[i].conc;
        take(&S.avg[out[i].slot], out[i].conc, &S.in.running.dN[out[i].slot]);
    }
    // The poll comes after the counts are stored, so this line's concentrations rest on the flow
    // of the poll before it.
    if (GRIMM_wants_poll(line, S.lines.n, toggle)) {
        UTIL_fsleep(0.25);
        return issue_polled();
    }
    return TRUE;
}

BOOL process_status(const char *line)
{
    // GRIMM_status can fail halfway, so it fills a local array and S.in changes only once all ten
    // numbers are there.
    int v[10];
    if (!GRIMM_status(line, v))
        return FALSE;
    NET_GRIMM_Instant &in = S.in;
    in.loc = v[0];
    in.gf = v[1];
    in.flags = (WORD)v[2];
    in.batt = v[3];
    in.I_motor = v[4];
    in.zero_filter = v[5];
    in.cal = v[6];
    for (int i = 0; i < 3; i++)
        in.sens[i] = v[7 + i];
    // Or-ing keeps a flag that was set in just one report of the averaging period, until
    // clear_avgs.
    if (LOG_avg_averaging(&g_lac))
        S.avg_flags |= in.flags;
    return TRUE;
}

BOOL process_report(const char *line)
{
    switch (line[0]) {
    case 'C': case 'N': case 'c': case 'n':
        return process_bins(line, FALSE);
    case 'J': case 'j':
        return process_bins(line, TRUE);
    case 'P':
        return process_status(line);
    // Accepted without being read; a tag not listed here, or an empty line, gives FALSE.
    case 'K': case 'M': case 'm':
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL instrument_work()
{
    return CLIENT_line_work(10.0, process_report);
}

// Brings the link up in a fixed order: three commands, a first volume reading, the size lines,
// then "R", a wait of 30 s and one report that must be understood. A failing step returns FALSE at
// once, before the status goes out as up.
BOOL start_comms()
{
    if (!CPC_flush(0.5))
        return FALSE;
    for (const char *c : {"S\r", "F\r", "C\r"}) {
        if (!CPC_write(c))
            return FALSE;
        UTIL_fsleep(1.0);
    }
    if (!CPC_flush(0.5))
        return FALSE;
    // Drops the reading from before the break, which would give a flow averaged over the gap. The
    // poll below only sets the base for the next one.
    S.V_prev = MVC;
    S.t_prev = -1;
    if (!issue_polled())
        return FALSE;
    UTIL_fsleep(1.0);
    char line[1024];
    if (!CPC_flush(0.5) || !CPC_write("J\r") || !CPC_read_line(2.0, line, sizeof line))
        return FALSE;
    // With a clear toggle the first upper-case size line lands on slot 0. For 31 channels 31 / 8 +
    // 1 = 4 lines are read, for 15 channels 2.
    S.lines.even_odd = FALSE;
    for (int i = 0; i < S.lines.n / 8 + 1; i++)
        if (!CPC_read_line(2.0, line, sizeof line) || !process_report(line))
            return FALSE;
    if (!CPC_flush(0.5) || !CPC_write("R\r") || !INST_sleep(&g_lnk, 30.0))
        return FALSE;
    if (!CPC_flush(0.5) || !CPC_read_line(10.0, line, sizeof line, 5.0))
        return FALSE;
    g_bad_reports = 0;
    // Cleared again because each size line flipped it; the counts start from the first half.
    S.lines.even_odd = FALSE;
    if (!process_report(line))
        return FALSE;
    send_status(TRUE);
    // Removes an event left by an earlier start, so that two do not run side by side.
    stop_instant();
    S.instant = EVENTAT_add(UTIL_ftime(), broadcast_instant, NULL, 0);
    return TRUE;
}

void drop_comms()
{
    send_status(FALSE);
    stop_instant();
    // Keeps a count line after the break from being subtracted from one before it.
    GRIMM_lines_forget(&S.lines);
}

void clear_avgs()
{
    for (AVG_shifting &a : S.avg)
        AVG_shift_clear(&a);
    AVG_shift_clear(&S.avg_Q);
    S.avg_flags = 0;
}

void write_avg(LOG_file *f, FTIME t)
{
    NET_GRIMM_Avg a{};
    a.start_time = t;
    a.Q = AVG_shift_avg(&S.avg_Q);
    for (int i = 0; i < GRIMM_SLOTS; i++)
        a.dN[i] = AVG_shift_avg(&S.avg[i]);
    // S.avg_N has to be set before LOG_write, as table row N reads it from there.
    a.N = S.avg_N = sum_known(a.dN, GRIMM_SLOTS);
    CPC_broadcast(MSG_GRIMM_AVERAGE, a);
    CPC_send_common_average(t, a.N);
    LOG_write(f, &g_lnk, "a", t);
    // Comes after LOG_write because the table rows point at the averagers themselves; cleared
    // sooner, they would have nothing to log.
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void build_table(int n)
{
    int i = 0;
    // The list grows with the channels: two of them give F1;F2;N;Nb1;Nb1s;Nb2;Nb2s.
    g_a_list = "F1;F2;N";
    for (int c = 1; c <= n; c++) {
        const char *nb = CPC_numbered("Nb%d", c), *nbs = CPC_numbered("Nb%ds", c);
        g_table[i++] = CPC_row(nb, "*@05.2f", LVT_AVG_SHIFTING, &S.avg[c - 1],
                               CPC_numbered("Count for bin %d (cm-3)", c));
        g_table[i++] = CPC_row(nbs, "*@02.2f", LVT_DOUBLE, &S.info.D[c - 1],
                               CPC_numbered("Size of bin %d (um)", c));
        g_a_list += std::string(";") + nb + ";" + nbs;
    }
    NET_GRIMM_Instant &in = S.in;
    g_table[i++] = CPC_system_flags_row();
    g_table[i++] = CPC_row("F2", "%04X", LVT_WORD, &S.avg_flags, "Instrument flags", "FFFF");
    g_table[i++] = CPC_int_row("ZLoc", "%02d", "99", &in.loc, "Location");
    g_table[i++] = CPC_int_row("ZGF", "%01d", "9", &in.gf, "GF");
    g_table[i++] = CPC_int_row("ZBatt", "%02d", "99", &in.batt, "Battery");
    g_table[i++] = CPC_int_row("A", "%04d", "9999", &in.I_motor, "Motor current");
    g_table[i++] = CPC_int_row("ZZF", "%02d", "99", &in.zero_filter, "Zero filter");
    g_table[i++] = CPC_int_row("ZCAL", "%02d", "99", &in.cal, "Calibration");
    g_table[i++] = CPC_int_row("ZSens1", "%02d", "99", &in.sens[0], "Sensor 1");
    g_table[i++] = CPC_int_row("ZSens2", "%02d", "99", &in.sens[1], "Sensor 2");
    g_table[i++] = CPC_int_row("ZSens3", "%02d", "99", &in.sens[2], "Sensor 3");
    g_table[i++] = CPC_row("Q", "*@02.3f", LVT_AVG_SHIFTING_RUNNING, &S.avg_Q, "Flow (lpm)");
    g_table[i++] = CPC_row("N", "*@07.2f", LVT_DOUBLE, &S.avg_N, "Total count (cm-3)");
    g_table[i] = CPC_end_row();
    // Taken after the last append, since appending can move the text; the string must not change
    // from here on.
    g_records[0].lrd = g_a_list.c_str();
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    const int n = GRIMM_channels(local ? CONF_lookup(local, "Channels") : NULL);
    GRIMM_lines_init(&S.lines, n);
    NET_GRIMM_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    for (int i = 0; i < GRIMM_SLOTS; i++) {
        in.dN[i] = in.running.dN[i] = S.info.D[i] = MVC;
        AVG_shift_init(&S.avg[i]);
    }
    AVG_shift_init(&S.avg_Q);
    in.N = in.Q = in.running.N = in.running.Q = S.avg_N = MVC;
    for (int *p : {&in.loc, &in.gf, &in.batt, &in.I_motor, &in.zero_filter, &in.cal, &in.sens[0], &in.sens[1],
                   &in.sens[2]})
        *p = -1;
    in.flags = 0;
    S.avg_flags = 0;
    S.V_prev = MVC;
    // GRIMM_flow asks for an earlier time of at least 0, so -1 keeps the first reading from giving
    // a flow.
    S.t_prev = -1;
    const char *cal = local ? CONF_lookup(local, "Cal;Q") : NULL;
    PHYSUNITS_buildpoly(&S.cal_Q, cal ? cal : "0,1");
    build_table(n);
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Sends the status as down, which holds until start_comms succeeds.
    drop_comms();
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void cleanup()
{
    stop_instant();
    for (AVG_shifting &a : S.avg)
        AVG_shift_delete(&a);
    AVG_shift_delete(&S.avg_Q);
    PHYSUNITS_freepoly(&S.cal_Q);
}

} // namespace

int main(int argc, char **argv)
{
    // Static, so members not set below are zero.
    static CLIENT_def d;
    d.inst_type = "grimm";
    d.revision = "!fil;vak2;revision,$Revision: 3862 $ Aug 21 2014 14:24:06";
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
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.1;
    d.second_message_pass = TRUE;
    return CLIENT_main(argc, argv, &d);
}
