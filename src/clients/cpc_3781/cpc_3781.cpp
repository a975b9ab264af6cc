// Listener of a TSI 3781 water-based CPC, switched into streaming at start
// and read with the standard line reader; the instant goes out once a
// second.
#include <cstring>
#include <initializer_list>

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/cpc_3781.h"

namespace {

struct State {
    CPC_conc c;
    NET_CPC_3781_Instant in;
    WORD last_flags;
} S;

LOG_map_defn g_table[9];

void send_status(BOOL have_comms, WORD flags)
{
    CPC_send_status<NET_CPC_3781_Status>(MSG_CPC_3781_STATUS, have_comms, flags);
}

void broadcast_instant(FTIME now)
{
    CPC_send_instant(&S.c, MSG_CPC_3781_INSTANT, &S.in, now);
}

// Sorts one streamed line. A bad one fails, a count record gives a concentration and a status, and
// any other accepted record has done its work once the parser has stored its values in S.in.
BOOL process_report(const char *line)
{
    CPC3781_D d;
    switch (CPC3781_parse(line, &d, &S.in)) {
    case CPC3781_BAD:
        return FALSE;
    case CPC3781_COUNT:
        // A live time of 0, or a missing one, gives no concentration, but the record is still good
        // and its status is handled below.
        if (d.live > 0 && !CPC_missing(d.live)) {
            // Uses the flow that an earlier record left in S.in.Q, which is missing until one has
            // brought it; S.c is passed along as well.
            double conc = CPC3781_concentration(&d, S.in.Q, &S.c);
            S.in.concentration = conc;
            CPC_conc_add(&S.c, conc);
            CPC_conc_or_flags(&S.c, d.status);
        }
        // Outside the live time test, so a change of state is announced even by a record without a
        // usable count.
        if (d.status != S.last_flags) {
            S.last_flags = d.status;
            send_status(TRUE, d.status);
        }
        return TRUE;
    default:
        return TRUE;
    }
}

BOOL instrument_work()
{
    return CLIENT_line_work(5.0, process_report);
}

// Any answer to LM,0 will do, but SM,4,10 must be answered with OK, and then a streamed line must
// arrive within 5 s and parse. The wait and the flush come first so that lines still arriving are
// not taken for answers.
BOOL start_comms()
{
    if (!CPC_write("SM,0,0\r"))
        return FALSE;
    UTIL_fsleep(1.0);
    char line[256];
    if (!CPC_flush(2.0) || !CPC_ask("LM,0\r", 2.0, line, sizeof line, 1.0) ||
        !CPC_ask("SM,4,10\r", 2.0, line, sizeof line, 1.0) || strcmp(line, "OK") != 0 ||
        !CPC_read_line(5.0, line, sizeof line) || !process_report(line))
        return FALSE;
    g_bad_reports = 0;
    // The test line has gone through process_report and may have left its flags here. Back at 0,
    // in step with the status sent next, the first report with other flags is announced again.
    S.last_flags = 0;
    send_status(TRUE, 0);
    CPC_instant_start(&S.c, broadcast_instant);
    return TRUE;
}

// Stopping the instants keeps the last values from being repeated while no lines come in.
void drop_comms()
{
    S.last_flags = 0;
    send_status(FALSE, 0);
    CPC_instant_stop(&S.c);
}

void pre_init(CONF_node *)
{
    NET_CPC_3781_Instant &in = S.in;
    memset(&in, 0, sizeof in);
    in.start_time = in.running.start_time = -1;
    // These begin as missing, since the 0 left by the memset would read as a measured value. Q
    // matters most, as it is handed to the concentration calculation.
    for (double *d : {&in.concentration, &in.display_concentration, &in.T_saturator, &in.T_growth, &in.T_optics,
                      &in.P, &in.Q, &in.running.concentration, &in.running.stddev_concentration})
        *d = MVC;
    S.last_flags = 0;
    int i = 0;
    g_table[i++] = CPC_conc_row(&S.c);
    g_table[i++] = CPC_row("T1", "*@02.1f", LVT_DOUBLE, &in.T_saturator, "Instantaneous saturator temperature (C)");
    g_table[i++] = CPC_row("T2", "*@02.1f", LVT_DOUBLE, &in.T_growth, "Instantaneous Growth tube temperature (C)");
    g_table[i++] = CPC_row("T3", "*@02.1f", LVT_DOUBLE, &in.T_optics, "Instantaneous Optics temperature (C)");
    g_table[i++] = CPC_row("Q", "*@02.3f", LVT_DOUBLE, &in.Q, "Instantaneous reported flow rate (lpm)");
    g_table[i++] = CPC_row("P", "*@04.0f", LVT_DOUBLE, &in.P, "Instantaneous pressure (hPa)");
    // Six rows precede the flag rows, which have the last three of the nine slots.
    CPC_flag_rows(g_table, i, &S.c);
}

const CLIENT_record g_records[] = {
    {"a", "F1;F2;N", nullptr}, {"m", "T1;T2;T3;Q;P", nullptr}, {nullptr, nullptr, nullptr}};

} // namespace

int main(int argc, char **argv)
{
    static const CPC_counter k = {"cpc_3781",
                                  "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:05",
                                  g_table,
                                  g_records,
                                  &S.c,
                                  CPC_send_average<NET_CPC_3781_Avg, MSG_CPC_3781_AVERAGE>,
                                  pre_init,
                                  start_comms,
                                  instrument_work,
                                  drop_comms};
    static CLIENT_def d;
    CPC_counter_hooks(&d, &k);
    d.pause_kind = CLIENT_PAUSE_SLEEP;
    d.pause = 0.1;
    d.second_message_pass = TRUE;
    d.retry_wait = 10.0;
    return CLIENT_main(argc, argv, &d);
}
