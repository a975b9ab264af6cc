// Listener of a tunable diode laser water-vapour analyser: concentration,
// pressure and temperature per report.

#include "cpccommon.h"
#include "cpcparse.h"
#include "msg_list.h"
#include "net_ds/tdl.h"
#include "triavg.h"

namespace {

void send_status(BOOL up)
{
    NET_TDL_Status st{up};
    CPC_broadcast(MSG_TDL_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
}

// TRI_main uses this both in post_init and when communication is dropped, so the status is FALSE
// until start_comms succeeds.
void drop()
{
    send_status(FALSE);
}

BOOL process_report(const char *line)
{
    double v[3]; // T, P, vconc
    BOOL lone;
    if (!TDL_parse(line, v, &lone))
        return FALSE;
    // Such a line counts as a good report but is neither averaged nor broadcast.
    if (lone)
        return TRUE;
    double running[3];
    // Called before the message is built, so the running values already take in this sample while
    // averaging is on.
    TRI_add(v, TRUE, running);
    NET_TDL_Instant in{UTIL_ftime(), v[0], v[1], v[2], running[0], running[1], running[2]};
    CPC_broadcast(MSG_TDL_INSTANT, in);
    return TRUE;
}

BOOL start_comms()
{
    // The first line has passed through process_report by the time the status goes up.
    if (!TRI_first_line())
        return FALSE;
    send_status(TRUE);
    return TRUE;
}

void send_average(FTIME t, const double a[3])
{
    NET_TDL_Avg avg{t, a[0], a[1], a[2]};
    CPC_broadcast(MSG_TDL_AVERAGE, avg);
}

// The order T, P, Xc must match v in process_report and a in send_average.
const TRI_def g_def = {"tdl",
                       "!fil;vak2;revision,$Revision: 3262 $ Aug 21 2014 14:24:09",
                       {"T", "P", "Xc"},
                       {"*02.2f", "*04.2f", "*02.2f"},
                       {"Temperature (C)", "Pressure (hPa)", "Water vapor concentration (g/m3)"},
                       "F;T;P;Xc",
                       start_comms,
                       process_report,
                       drop,
                       send_average};

} // namespace

int main(int argc, char **argv)
{
    return TRI_main(argc, argv, &g_def);
}
