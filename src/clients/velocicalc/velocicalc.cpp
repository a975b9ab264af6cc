// Acquisition client of a VelociCalc air velocity meter: temperature and
// velocity per poll, and the volume flow through a duct of configured
// cross-section.
#include "cpccommon.h"
#include "cpcparse.h"
#include "flowmeter.h"
#include "msg_list.h"
#include "net_ds/velocicalc.h"

namespace {

// Duct cross-section in m2, handed to VC_parse_velocity() to get the flow from the velocity.
double g_area = VC_DEFAULT_AREA;

void configure(CONF_node *local)
{
    const char *a = CONF_lookup(local, "Area_m2");
    g_area = a ? UTIL_atofv(a) : VC_DEFAULT_AREA;
}

// One "V" command brings two lines, temperature first and then velocity, each with its own 5
// second limit. The temperature must be parsed before the second read, which overwrites the same
// buffer. The first step to fail ends the poll, so FM_report() never sees a half-filled set.
BOOL instrument_work()
{
    char line[256];
    double v[3];
    if (!CPC_flush(-1) || !CPC_write("V") || !CPC_read_line(5.0, line, sizeof line) ||
        !VC_parse_temp(line, &v[FM_T]) || !CPC_read_line(5.0, line, sizeof line) ||
        !VC_parse_velocity(line, g_area, &v[FM_V], &v[FM_Q]))
        return FALSE;
    FM_report(v);
    return TRUE;
}

BOOL start_comms()
{
    // A full poll serves as the connection test, so the status goes out only after both lines were
    // read and parsed; the poll also reports its values.
    if (!instrument_work())
        return FALSE;
    NET_VELOCICALC_Status st = {TRUE};
    CPC_broadcast(MSG_VELOCICALC_STATUS, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    return TRUE;
}

void send_instant(FTIME t, const double ra[3], const double v[3])
{
    NET_VELOCICALC_Instant in{};
    in.start_time = in.ra.start_time = t;
    in.ra.T = ra[FM_T];
    in.ra.V = ra[FM_V];
    in.ra.Q = ra[FM_Q];
    in.T = v[FM_T];
    in.V = v[FM_V];
    in.Q = v[FM_Q];
    CPC_broadcast(MSG_VELOCICALC_INSTANT, in);
}

void send_average(FTIME t, const double a[3])
{
    NET_VELOCICALC_Avg avg{};
    avg.start_time = t;
    avg.T = a[FM_T];
    avg.V = a[FM_V];
    avg.Q = a[FM_Q];
    CPC_broadcast(MSG_VELOCICALC_AVERAGE, avg);
}

const FM_def g_def = {"velocicalc",    MSG_VELOCICALC_STATUS,
                      VC_channel,      {"*@02.2f", "*@02.2f", "*@04.2f"},
                      FALSE,           start_comms,
                      instrument_work, send_instant,
                      send_average,    configure,
                      CLIENT_PAUSE_SLEEP, 0.5};

} // namespace

int main(int argc, char **argv)
{
    return FM_main(argc, argv, &g_def);
}
