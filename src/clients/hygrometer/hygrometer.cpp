// Listener of a dew-point hygrometer: temperature, dew point and relative
// humidity per report, alarm marks and ABC-cycle notices.

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/hygrometer.h"
#include "triavg.h"

namespace {

BOOL g_after_cycle;      // the next measurement is not averaged
BOOL g_alarm;            // remembered over comms losses
BOOL g_status_sent;      // a status went out since comms start

void send_status(BOOL abc, BOOL alarm, BOOL comms)
{
    NET_HYGROMETER_Status st{abc, alarm, comms};
    CPC_broadcast(MSG_HYGROMETER_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    g_status_sent = TRUE;
}

void drop()
{
    send_status(FALSE, FALSE, FALSE);
}

BOOL process_report(const char *line)
{
    BOOL alarm, cycle;
    double v[3]; // T, Td, RH
    if (!HYGRO_parse(line, &alarm, &cycle, v))
        return FALSE;
    if (cycle) {
        g_after_cycle = TRUE;
        g_alarm = alarm;
        send_status(TRUE, alarm, TRUE);
        return TRUE;
    }
    double running[3];
    TRI_add(v, !g_after_cycle, running);
    g_after_cycle = FALSE;
    NET_HYGROMETER_Instant in{};
    in.start_time = UTIL_ftime();
    in.T = v[0];
    in.Td = v[1];
    in.rh = v[2];
    in.T_avg = running[0];
    in.Td_avg = running[1];
    in.rh_avg = running[2];
    CPC_broadcast(MSG_HYGROMETER_INSTANT, in);
    if (alarm != g_alarm) {
        g_alarm = alarm;
        send_status(FALSE, alarm, TRUE);
    }
    return TRUE;
}

BOOL start_comms()
{
    g_after_cycle = TRUE;
    g_status_sent = FALSE;
    if (!TRI_first_line())
        return FALSE;
    // The console learns that comms are up even when the first line changed
    // nothing.
    if (!g_status_sent)
        send_status(FALSE, g_alarm, TRUE);
    return TRUE;
}

void send_average(FTIME t, const double a[3])
{
    NET_HYGROMETER_Avg avg{t, a[0], a[1], a[2]};
    CPC_broadcast(MSG_HYGROMETER_AVERAGE, avg);
}

const TRI_def g_def = {"hygrometer",
                       "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:06",
                       {"T", "Td", "U"},
                       {"*02.1f", "*02.1f", "*02.1f"},
                       {"Temperature (C)", "Dewpoint (C)", "Relative humidity (percent)"},
                       "F;T;Td;U",
                       start_comms,
                       process_report,
                       drop,
                       send_average};

} // namespace

int main(int argc, char **argv)
{
    return TRI_main(argc, argv, &g_def);
}
