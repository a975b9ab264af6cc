// Acquisition client of the polled TSI 3775 CPC: a read-all reply, the
// flows and the count of the last second per pass; the instant goes out
// once a second.
#include <cstring>
#include <initializer_list>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/cpc_3775.h"

namespace {

struct State {
    CPC_conc c;
    NET_CPC_3775_Instant in;
    WORD last_flags;
} S;

LOG_map_defn g_table[16];

void send_status(BOOL have_comms, WORD flags)
{
    CPC_send_status<NET_CPC_3775_Status>(MSG_CPC_3775_STATUS, have_comms, flags);
}

// Handed to CPC_instant_start as a callback. It sends S.in as the latest pass left it, so its
// timing does not depend on how long a pass takes.
void broadcast_instant(FTIME now)
{
    CPC_send_instant(&S.c, MSG_CPC_3775_INSTANT, &S.in, now);
}

// Serves both the start test and each pass: the reply fills S.in, a changed state word is
// announced, and the flags are added to the running average state even when they did not change.
BOOL process_RALL(const char *line)
{
    WORD w;
    if (!CPC3775_parse_rall(line, &S.in, &w))
        return FALSE;
    if (w != S.last_flags) {
        S.last_flags = w;
        send_status(TRUE, w);
    }
    CPC_conc_or_flags(&S.c, S.last_flags);
    return TRUE;
}

// The read-all reply comes first because it brings the state word and most readings. The flows and
// the count follow as single requests, each answered before the next is sent.
BOOL instrument_work()
{
    char line[256];
    if (!CPC_ask("RALL\r", 5.0, line, sizeof line) || !process_RALL(line))
        return FALSE;
    // Held in locals until all three have been read, so a failure halfway does not mix a new flow
    // with an old count.
    double sample, inlet, count;
    if (!CPC_ask_value("RSF\r", 5.0, &sample) || !CPC_ask_value("RIF\r", 5.0, &inlet) ||
        !CPC_ask_value("RCOUNT1\r", 5.0, &count))
        return FALSE;
    // Has to come before the next line, which adds S.in.concentration as this call leaves it.
    CPC3775_take_values(sample, inlet, count, &S.c, &S.in);
    CPC_conc_add(&S.c, S.in.concentration);
    return TRUE;
}

// Commands are spaced by one-second waits, and comms count as up only after a read-all reply has
// been parsed.
BOOL start_comms()
{
    if (!CPC_write("SSTART,0\r"))
        return FALSE;
    UTIL_fsleep(1.0);
    // The reply to this first request is not read; the flush below clears the input before the
    // request that counts.
    if (!CPC_write("RALL\r"))
        return FALSE;
    UTIL_fsleep(1.0);
    char line[256];
    if (!CPC_flush(2.0) || !CPC_ask("RALL\r", 2.0, line, sizeof line, 1.0) || !process_RALL(line))
        return FALSE;
    // process_RALL sends a status only when the flags differ from the 0 set before. With flags of
    // 0 it stays silent, so this message is what announces the link.
    send_status(TRUE, S.last_flags);
    // Started after the parsed reply, so the first instant already has its readings.
    CPC_instant_start(&S.c, broadcast_instant);
    return TRUE;
}

// Besides resetting the flags it stops the instants; otherwise the old readings would go on being
// sent each second with the link down.
void drop_comms()
{
    S.last_flags = 0;
    send_status(FALSE, 0);
    CPC_instant_stop(&S.c);
}

void pre_init(CONF_node *)
{
    NET_CPC_3775_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    // Lists the doubles that must begin as missing. A double added to the instant belongs here
    // too, or it starts at the 0 from the memset and passes for a reading. The liquid level is a
    // DWORD and does start at 0.
    for (double *d : {&in.concentration, &in.display_concentration, &in.T_condenser, &in.T_saturator, &in.T_optics,
                      &in.T_cabinet, &in.P_ambient, &in.P_orifice, &in.P_nozzle, &in.I_laser, &in.Q, &in.Q_inlet,
                      &in.running.concentration, &in.running.stddev_concentration})
        *d = MVC;
    S.last_flags = 0;
    int i = 0;
    g_table[i++] = CPC_conc_row(&S.c);
    g_table[i++] = CPC_row("T1", "*@02.1f", LVT_DOUBLE, &in.T_condenser, "Instantaneous condenser temperature (C)");
    g_table[i++] = CPC_row("T2", "*@02.1f", LVT_DOUBLE, &in.T_saturator, "Instantaneous saturator temperature (C)");
    g_table[i++] = CPC_row("T3", "*@02.1f", LVT_DOUBLE, &in.T_optics, "Instantaneous optics temperature (C)");
    g_table[i++] = CPC_row("T4", "*@02.1f", LVT_DOUBLE, &in.T_cabinet, "Instantaneous cabinet temperature (C)");
    g_table[i++] = CPC_row("Q", "*@02.3f", LVT_DOUBLE, &in.Q, "Instantaneous flow rate (lpm)");
    g_table[i++] = CPC_row("Qu", "*@02.3f", LVT_DOUBLE, &in.Q_inlet, "Instantaneous inlet flow rate (lpm)");
    g_table[i++] = CPC_row("P1", "*@04.0f", LVT_DOUBLE, &in.P_ambient, "Instantaneous ambient pressure (hPa)");
    g_table[i++] = CPC_row("P2", "*@04.0f", LVT_DOUBLE, &in.P_orifice, "Instantaneous orifice pressure (hPa)");
    g_table[i++] = CPC_row("P3", "*@04.0f", LVT_DOUBLE, &in.P_nozzle, "Instantaneous nozzle pressure (hPa)");
    g_table[i++] = CPC_row("A", "*@04.0f", LVT_DOUBLE, &in.I_laser, "Instantaneous laser current (mA)");
    g_table[i++] = CPC_row("ZLiquid", "%05d", LVT_DWORD, &in.liquid, "Instantaneous liquid level");
    // Twelve rows come before this, so four of the sixteen slots are left.
    CPC_flag_rows(g_table, i, &S.c);
}

// Each name in the "m" list is that of a row made in pre_init, and the two must be changed
// together.
const CLIENT_record g_records[] = {
    {"a", "F1;F2;N", nullptr}, {"m", "T1;T2;T3;T4;Q;Qu;P1;P2;P3;A;ZLiquid", nullptr}, {nullptr, nullptr, nullptr}};


} // namespace

int main(int argc, char **argv)
{
    static const CPC_counter k = {"cpc_3775",
                                  "!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:05",
                                  g_table,
                                  g_records,
                                  &S.c,
                                  CPC_send_average<NET_CPC_3775_Avg, MSG_CPC_3775_AVERAGE>,
                                  pre_init,
                                  start_comms,
                                  instrument_work,
                                  drop_comms};
    // Being static it starts as zeros, so a field set neither here nor by CPC_counter_hooks is 0.
    static CLIENT_def d;
    CPC_counter_hooks(&d, &k);
    d.retry_wait = 10.0;
    return CLIENT_main(argc, argv, &d);
}
