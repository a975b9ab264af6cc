// Acquisition client of a TSI thermal mass flowmeter: flow, temperature
// and pressure per poll, the flow converted to standard conditions.
#include <cstring>

#include "cpccommon.h"
#include "cpcparse.h"
#include "flowmeter.h"
#include "msg_list.h"
#include "net_ds/tsitmf.h"

namespace {

BOOL ok_command(const char *cmd)
{
    char line[256];
    // The command has worked only if a reply line comes and holds OK somewhere in it.
    return CPC_ask(cmd, 4.0, line, sizeof line) && strstr(line, "OK") != NULL;
}

BOOL process_report()
{
    char line[256];
    double v[3];
    // The FM_ indexes fix where each value lands, so the order within the line does not matter to
    // FM_report.
    if (!CPC_read_line(4.0, line, sizeof line) || !TMF_parse(line, &v[FM_T], &v[FM_P], &v[FM_Q]))
        return FALSE;
    FM_report(v);
    return TRUE;
}

BOOL instrument_work()
{
    // One poll takes two lines, the OK first and the values second; process_report must not run
    // unless the OK was read.
    return ok_command("DAFTP0001\r\n") && process_report();
}

BOOL start_comms()
{
    // Each step runs only if the one before it worked, and the last is a full poll, so the status
    // goes up only once a report has been parsed.
    if (!CPC_flush(-1) || !ok_command("SSR1000\r\n") || !ok_command("SUS\r\n") || !instrument_work())
        return FALSE;
    NET_TSITMF_Status st = {TRUE};
    CPC_broadcast(MSG_TSITMF_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    return TRUE;
}

void send_instant(FTIME t, const double ra[3], const double v[3])
{
    // Zeroed first, so fields not set below go out as zero.
    NET_TSITMF_Instant in{};
    in.start_time = in.running.start_time = t;
    in.running.T = ra[FM_T];
    in.running.P = ra[FM_P];
    in.running.Q = ra[FM_Q];
    in.T = v[FM_T];
    in.P = v[FM_P];
    in.Q = v[FM_Q];
    CPC_broadcast(MSG_TSITMF_INSTANT, in);
}

void send_average(FTIME t, const double a[3])
{
    NET_TSITMF_Avg avg{};
    avg.start_time = t;
    avg.T = a[FM_T];
    avg.P = a[FM_P];
    avg.Q = a[FM_Q];
    CPC_broadcast(MSG_TSITMF_AVERAGE, avg);
}

const FM_def g_def = {"tsitmf",        MSG_TSITMF_STATUS,
                      TMF_channel,     {"*@02.3f", "*@04.2f", "*@02.2f"},
                      TRUE,            start_comms,
                      instrument_work, send_instant,
                      send_average,    nullptr,
                      CLIENT_PAUSE_NONE, 0};

} // namespace

int main(int argc, char **argv)
{
    return FM_main(argc, argv, &g_def);
}
