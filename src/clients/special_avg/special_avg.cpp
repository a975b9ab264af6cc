// Vector-averaged wind from the raw speed and direction that another
// program publishes: once a second the samples go out again under this
// program's names with the running vector mean, and each new average of
// the station logs and publishes the vector mean of the interval.
#include <cstring>
#include <string>

#include "avg.h"
#include "client.h"
#include "eventat.h"
#include "io.h"
#include "net_ds/io.h"
#include "util.h"
#include "wind_vector.h"

namespace {

// Averagers of the x and y wind components. They exist only from post_init to instrument_cleanup,
// and g_have_avgs tells the other hooks whether they may be touched.
AVG_shifting g_avg_x, g_avg_y;
BOOL g_have_avgs;
double g_speed = MVC, g_direction = MVC;
// The log rows below read these through pointers, so write_avg has to fill them before it calls
// LOG_write.
double g_avg_speed = MVC, g_avg_direction = MVC;
char g_src_speed[IO_NAME_SIZE], g_src_direction[IO_NAME_SIZE];
char g_name_speed[IO_NAME_SIZE], g_name_direction[IO_NAME_SIZE];
// Owns the text that g_records[0].lrd points to. It must not change after pre_init, or that
// pointer may dangle.
std::string g_columns;

// The first two rows hold the addresses of the name buffers, which is why names from the
// configuration reach the table although it is set up before they are read.
LOG_map_defn g_lmd[] = {
    {g_name_speed, "*@02.1f", nullptr, LVT_DOUBLE, &g_avg_speed, nullptr, nullptr, nullptr, "Wind Speed (m/s)"},
    {g_name_direction, "*@03.0f", nullptr, LVT_DOUBLE, &g_avg_direction, nullptr, nullptr, nullptr,
     "Wind Direction (degrees true)"},
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

CLIENT_record g_records[] = {
    {"a", nullptr, nullptr},
    {"m", "", nullptr},
    {nullptr, nullptr, nullptr},
};

void name_key(CONF_node *local, const char *key, const char *def, char *out)
{
    const char *v = CONF_lookup(local, key);
    UTIL_strncpynt(out, v ? v : def, IO_NAME_SIZE);
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    name_key(local, "WindSpeed;source", "WSRaw", g_src_speed);
    name_key(local, "WindDirection;source", "WDRaw", g_src_direction);
    name_key(local, "WindSpeed;name", "WS", g_name_speed);
    name_key(local, "WindDirection;name", "WD", g_name_direction);
    // With the defaults this gives F;WS;WD, so the columns follow the configured names.
    g_columns = std::string("F;") + g_name_speed + ";" + g_name_direction;
    g_records[0].lrd = g_columns.c_str();
}

void send_pair(NETMSG_type type, FTIME t, double speed, double direction)
{
    NET_IO_MultiReal mr;
    memset(&mr, 0, sizeof mr);
    // Channels past the two in use hold MVC, because a zero would look like a real calm or north
    // reading.
    for (NET_IO_Real &c : mr.chans)
        c.val = MVC;
    mr.curtime = t;
    mr.n = 2;
    UTIL_strncpynt(mr.chans[0].name, g_name_speed, sizeof mr.chans[0].name);
    mr.chans[0].val = speed;
    UTIL_strncpynt(mr.chans[1].name, g_name_direction, sizeof mr.chans[1].name);
    mr.chans[1].val = direction;
    CLIENT_send(type, MSGFLAG_BROADCAST, &mr, sizeof mr);
}

void sample(EVENTAT_params *params, EVENTAT_action *action, void *)
{
    g_speed = IO_lookup(g_src_speed);
    g_direction = WIND_wrap_direction(IO_lookup(g_src_direction));
    double x, y;
    // A sample with either value missing enters neither averager, so both means cover the same
    // samples.
    if (WIND_components(g_speed, g_direction, &x, &y)) {
        AVG_shift_add(&g_avg_x, x);
        AVG_shift_add(&g_avg_y, y);
    }
    // Counted from now and not from sched_time, so a late run is not followed by a burst of
    // catch-up runs.
    action->repeat_time = UTIL_ftime() + 1.0;
    send_pair(MSG_IO_INSTANT, params->sched_time, g_speed, g_direction);
    double rx = AVG_shift_running_avg(&g_avg_x), ry = AVG_shift_running_avg(&g_avg_y);
    // No running message goes out while either mean is missing.
    if (!IS_MVC(rx) && !IS_MVC(ry)) {
        double s, d;
        WIND_from_means(rx, ry, &s, &d);
        send_pair(MSG_IO_RUNNINGAVG, params->sched_time, s, d);
    }
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Made here, so that a start that fails earlier leaves nothing to free.
    AVG_shift_init(&g_avg_x);
    AVG_shift_init(&g_avg_y);
    g_have_avgs = TRUE;
    // sample uses the averagers, so it is scheduled only after they are set up.
    EVENTAT_add(UTIL_ftime(), sample, NULL, 0);
}

void clear_avgs()
{
    if (!g_have_avgs)
        return;
    AVG_shift_clear(&g_avg_x);
    AVG_shift_clear(&g_avg_y);
}

void write_avg(LOG_file *f, FTIME t)
{
    // Averaging components lets opposite winds cancel: 5 m/s from 90 and 5 m/s from 270 give a
    // mean speed of about 0, not 5.
    WIND_from_means(AVG_shift_avg(&g_avg_x), AVG_shift_avg(&g_avg_y), &g_avg_speed, &g_avg_direction);
    LOG_write(f, &g_lnk, "a", t);
    send_pair(MSG_IO_AVG, t, g_avg_speed, g_avg_direction);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void instrument_cleanup()
{
    if (!g_have_avgs)
        return;
    // Dropped first, so a later clear_avgs or a second cleanup leaves the deleted averagers alone.
    g_have_avgs = FALSE;
    AVG_shift_delete(&g_avg_x);
    AVG_shift_delete(&g_avg_y);
}

void message_proc(VAKMSG_proc_msg *, void *)
{
}

const char *const g_groups[] = {"io", nullptr};

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def def;
    def.inst_type = "special_avg";
    def.revision = "!fil;vak2;revision,$Revision: 3715 $ Aug 21 2014 14:24:09";
    def.lmd = g_lmd;
    def.records = g_records;
    def.filter_groups = g_groups;
    def.pre_init = pre_init;
    def.post_init = post_init;
    def.message_proc = message_proc;
    def.write_avg = write_avg;
    def.write_monitor = write_monitor;
    def.clear_avgs = clear_avgs;
    def.instrument_cleanup = instrument_cleanup;
    def.no_port = TRUE;
    def.shared_io = TRUE;
    def.exit_handshake = 5;
    def.exit_io = 6;
    def.exit_log = 7;
    def.exit_avg = 8;
    return CLIENT_main(argc, argv, &def);
}
