// Acquisition client of the polled TSI 3783 water-based CPC: a count
// record, a housekeeping record and six single readings per pass; the
// clock is set at start and the instant goes out once a second.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/cpc_3783.h"

namespace {

struct State {
    CPC_conc c;
    NET_CPC_3783_Instant in;
    WORD last_flags;
    // Kept apart from last_flags because it comes from another reply, RLL and not RRD. A status
    // message carries both, so whichever changes is sent with the last known value of the other.
    BOOL last_full;
} S;

LOG_map_defn g_table[18];

void send_status(BOOL have_comms, WORD flags, BOOL full)
{
    NET_CPC_3783_Status st{};
    st.have_comms = have_comms;
    st.flags = flags;
    st.full = full;
    CPC_broadcast(MSG_CPC_3783_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

void broadcast_instant(FTIME now)
{
    CPC_send_instant(&S.c, MSG_CPC_3783_INSTANT, &S.in, now);
}

// Used by the start test and by each pass. The display value and the voltages are stored before
// the count is looked at, so a record without a usable count still updates them.
BOOL process_D(const char *line)
{
    CPC3783_D d;
    if (!CPC3783_parse_D(line, &d))
        return FALSE;
    S.in.display_concentration = d.display;
    S.in.V_photo = d.v_photo;
    S.in.V_pulse = d.v_pulse;
    if (d.status != S.last_flags) {
        S.last_flags = d.status;
        send_status(TRUE, d.status, S.last_full);
    }
    // A missing count or a live time that is missing or not above 0 cannot give a rate. The record
    // is still accepted, because its other values are good.
    if (CPC_missing(d.live) || d.live <= 0 || CPC_missing(d.count))
        return TRUE;
    double conc = CPC_concentration(d.count, d.live, CPC3783_flow(&S.c));
    S.in.concentration = conc;
    CPC_conc_add(&S.c, conc);
    // The flags are added only along with a concentration, while the status message above goes out
    // in either case.
    CPC_conc_or_flags(&S.c, S.last_flags);
    return TRUE;
}

// The 5 s wait used during normal passes; most requests in start_comms call CPC_ask directly with
// a shorter one.
BOOL ask(const char *cmd, char *line, size_t sz)
{
    return CPC_ask(cmd, 5.0, line, sz);
}

// Commands and answers strictly alternate, so the order of the chain is the order on the line. A
// failure ends the pass; what the count and housekeeping records brought is already in S.in by
// then, but none of the single readings is.
BOOL instrument_work()
{
    char line[256];
    if (!ask("RRD\r", line, sizeof line) || !process_D(line) || !ask("RRS\r", line, sizeof line) ||
        !CPC3783_parse_S(line, &S.in))
        return FALSE;
    // Filled one by one and copied to S.in only after the last answer, so the single readings
    // there come from one and the same pass.
    double cabinet, inlet, laser, nozzle, vacuum;
    BOOL full;
    int level;
    if (!CPC_ask_value("RTA\r", 5.0, &cabinet) || !CPC_ask_value("RIF\r", 5.0, &inlet) ||
        !CPC_ask_value("RL\r", 5.0, &laser) || !ask("RLL\r", line, sizeof line) || !CPC3783_parse_liquid(line, &full, &level) ||
        !CPC_ask_value("RPN\r", 5.0, &nozzle) || !CPC_ask_value("RPV\r", 5.0, &vacuum))
        return FALSE;
    S.in.T_cabinet = cabinet;
    S.in.Q_inlet = inlet;
    S.in.I_laser = laser;
    S.in.liquid = level;
    S.in.P_nozzle = nozzle;
    S.in.P_vacuum = vacuum;
    // When the flags changed in the same pass, process_D has already sent a message with the old
    // liquid state, and this one completes it.
    if (full != S.last_full) {
        S.last_full = full;
        send_status(TRUE, S.last_flags, full);
    }
    return TRUE;
}

// Sends the same mode command twice, clears the input, sets the clock, and then requires a good
// count record and a good liquid reply before the link counts as up.
BOOL start_comms()
{
    if (!CPC_write("SM,0,10\r"))
        return FALSE;
    UTIL_fsleep(0.5);
    if (!CPC_write("SM,0,10\r"))
        return FALSE;
    UTIL_fsleep(1.0);
    // Neither mode command has its answer read, so what has arrived is cleared here; otherwise it
    // could be taken for the answer to the clock command.
    if (!CPC_flush(0.5))
        return FALSE;
    time_t t = time(NULL);
    struct tm tm;
    // The clock is set to UTC. tm_year counts from 1900 and tm_mon from 0, so 5 March 2014,
    // 07:08:09 becomes "SR,2014,3,5,7,8,9".
    gmtime_r(&t, &tm);
    char cmd[64], line[256];
    snprintf(cmd, sizeof cmd, "SR,%04d,%d,%d,%d,%d,%d\r", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    // A refused clock setting fails the start; the case of the OK does not matter.
    if (!CPC_ask(cmd, 2.0, line, sizeof line, 1.0) || UTIL_strcasecmp(line, "OK") != 0)
        return FALSE;
    if (!CPC_ask("RRD\r", 2.0, line, sizeof line, 1.0) || !process_D(line))
        return FALSE;
    BOOL full;
    // Only the full state is wanted for the status, so NULL is passed for the level.
    if (!ask("RLL\r", line, sizeof line) || !CPC3783_parse_liquid(line, &full, NULL))
        return FALSE;
    S.last_full = full;
    // Sent whether or not process_D has just sent one, because only now is the liquid state known,
    // and with flags of 0 nothing has been sent so far.
    send_status(TRUE, S.last_flags, full);
    CPC_instant_start(&S.c, broadcast_instant);
    return TRUE;
}

// Reports the liquid as full, the same as the starting value in pre_init, so a lost link does not
// show as low liquid. S.last_full is left alone, since start_comms reads it afresh.
void drop_comms()
{
    S.last_flags = 0;
    send_status(FALSE, 0, TRUE);
    CPC_instant_stop(&S.c);
}

void pre_init(CONF_node *)
{
    NET_CPC_3783_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    // The doubles that must start as missing and not as the 0 from the memset. A new one in the
    // instant needs its place in this list.
    for (double *d : {&in.concentration, &in.display_concentration, &in.T_inlet, &in.T_growth, &in.T_condenser,
                      &in.T_optics, &in.T_water, &in.T_cabinet, &in.Q_inlet, &in.P_absolute, &in.P_vacuum,
                      &in.P_nozzle, &in.I_laser, &in.V_photo, &in.V_pulse, &in.running.concentration,
                      &in.running.stddev_concentration})
        *d = MVC;
    S.last_flags = 0;
    S.last_full = TRUE;
    int i = 0;
    g_table[i++] = CPC_conc_row(&S.c);
    g_table[i++] = CPC_row("Tu", "*@02.1f", LVT_DOUBLE, &in.T_inlet, "Instantaneous inlet temperature (C)");
    g_table[i++] = CPC_row("T1", "*@02.1f", LVT_DOUBLE, &in.T_growth, "Instantaneous growth tube temperature (C)");
    g_table[i++] = CPC_row("T2", "*@02.1f", LVT_DOUBLE, &in.T_condenser, "Instantaneous condenser temperature (C)");
    g_table[i++] = CPC_row("T3", "*@02.1f", LVT_DOUBLE, &in.T_optics, "Instantaneous optics temperature (C)");
    g_table[i++] = CPC_row("T4", "*@02.1f", LVT_DOUBLE, &in.T_water, "Instantaneous water temperature (C)");
    g_table[i++] = CPC_row("T5", "*@02.1f", LVT_DOUBLE, &in.T_cabinet, "Instantaneous cabinet temperature (C)");
    g_table[i++] = CPC_row("Qu", "*@02.3f", LVT_DOUBLE, &in.Q_inlet, "Instantaneous inlet flow rate (lpm)");
    g_table[i++] = CPC_row("P1", "*@04.0f", LVT_DOUBLE, &in.P_absolute, "Instantaneous absolute pressure (hPa)");
    g_table[i++] = CPC_row("P2", "*@04.0f", LVT_DOUBLE, &in.P_vacuum, "Instantaneous vacuum pressure (hPa)");
    g_table[i++] = CPC_row("P3", "*@03.0f", LVT_DOUBLE, &in.P_nozzle, "Instantaneous nozzle pressure (percent)");
    g_table[i++] = CPC_row("A", "*@04.0f", LVT_DOUBLE, &in.I_laser, "Instantaneous laser current (mA)");
    g_table[i++] = CPC_row("V1", "*@04.0f", LVT_DOUBLE, &in.V_photo, "Instantaneous photodetector voltage (mV)");
    g_table[i++] = CPC_row("V2", "*@04.0f", LVT_DOUBLE, &in.V_pulse, "Instantaneous pulse height (mV)");
    g_table[i++] = CPC_row("ZLiquid", "%05d", LVT_DWORD, &in.liquid, "Instantaneous liquid level");
    // Fifteen rows are in place and three of the eighteen slots are left, so another row needs a
    // larger g_table.
    CPC_flag_rows(g_table, i, &S.c);
}

// The "m" list repeats the row names of pre_init, from Tu to ZLiquid, and has to follow any change
// made to them.
const CLIENT_record g_records[] = {{"a", "F1;F2;N", nullptr},
                                   {"m", "Tu;T1;T2;T3;T4;T5;Qu;P1;P2;P3;A;V1;V2;ZLiquid", nullptr},
                                   {nullptr, nullptr, nullptr}};

} // namespace

int main(int argc, char **argv)
{
    static const CPC_counter k = {"cpc_3783",
                                  "!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:05",
                                  g_table,
                                  g_records,
                                  &S.c,
                                  CPC_send_average<NET_CPC_3783_Avg, MSG_CPC_3783_AVERAGE>,
                                  pre_init,
                                  start_comms,
                                  instrument_work,
                                  drop_comms};
    static CLIENT_def d;
    CPC_counter_hooks(&d, &k);
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.5;
    d.retry_wait = 10.0;
    return CLIENT_main(argc, argv, &d);
}
