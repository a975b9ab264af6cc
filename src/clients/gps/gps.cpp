// Acquisition client of an NMEA GPS receiver: finds the receiver's baud
// rate, configures it for GGA and RMC only, broadcasts each new fix with
// the distances and bearings to the configured waypoints, and averages the
// position for the data log.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "avg.h"
#include "client.h"
#include "gps_nmea.h"
#include "msg_list.h"
#include "util.h"

namespace {

double g_last_latitude, g_last_longitude, g_last_altitude, g_last_ground_speed, g_last_course_true;
FTIME g_last_fixtime;
// Handed to GPS_fix_time with each position sentence and carried between them. GGA gives a time of
// day but no date, so pre_init fills this from the PC's UTC clock.
struct tm g_last_fixtime_pc;
BOOL g_was_fix_valid;
AVG_shifting g_avg_latitude, g_avg_longitude, g_avg_altitude, g_avg_ground_speed, g_avg_course_true;
std::vector<std::string> g_extra_config;
NET_GPS_AllWaypointInfo g_cfg_waypoints;
SERIALD_port_params g_port_params;

constexpr double kLineTimeout = 3.0;
constexpr double kWriteTimeout = 2.0;
constexpr DWORD kBauds[] = {1200, 2400, 4800, 9600};
// Output FIFO of the serial daemon's repeater, one line at a time.
constexpr BYTE kRepeaterOutput = 0;

// The one list by which the averages are initialised, cleared and deleted. An average used in the
// log map or in process_report has to be in it.
AVG_shifting *const g_avgs[] = {&g_avg_latitude, &g_avg_longitude, &g_avg_altitude, &g_avg_ground_speed,
                                &g_avg_course_true};

const LOG_map_defn g_lmd[] = {
    {"St", "*@010.0f", nullptr, LVT_DOUBLE, &g_last_fixtime, nullptr, nullptr, nullptr,
     "Time of fix in EPOCH time (seconds from Jan 1 1970)"},
    {"LAT", "*@03.4f", nullptr, LVT_AVG_SHIFTING, &g_avg_latitude, nullptr, nullptr, nullptr, "Latitude (degrees)"},
    {"LON", "*@04.4f", nullptr, LVT_AVG_SHIFTING, &g_avg_longitude, nullptr, nullptr, nullptr, "Longitude (degrees)"},
    {"ALT", "*@04.1f", nullptr, LVT_AVG_SHIFTING, &g_avg_altitude, nullptr, nullptr, nullptr, "Altitude (m)"},
    {"WG", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &g_avg_ground_speed, nullptr, nullptr, nullptr,
     "Ground speed (m/s)"},
    {"WC", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &g_avg_course_true, nullptr, nullptr, nullptr,
     "Course (degrees true)"},
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

CLIENT_record g_records[] = {
    {"a", "F;St;LAT;LON;ALT;WG;WC", nullptr},
    {"m", "", nullptr},
    {nullptr, nullptr, nullptr},
};

void send_status(BOOL comms, BOOL valid)
{
    NET_GPS_Status st = {comms, valid};
    CLIENT_send(MSG_GPS_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

BOOL send_sentence(const char *body)
{
    char s[300];
    GPS_make_sentence(body, s, sizeof s);
    return SERIALCOM_write_string_blocking(&g_lnk.sc_lnk, s, kWriteTimeout);
}

void set_baud(DWORD baud)
{
    // A copy is changed, so g_port_params keeps the configured settings for the next trial.
    SERIALD_port_params pp = g_port_params;
    pp.baud = baud;
    SERIALCOM_set_port_params(&g_lnk.sc_lnk, &pp);
}

void disable_all_sentences()
{
    // The receiver's rate is not known yet, so the command goes out at each candidate rate; at a
    // wrong one it arrives as noise. No reply is awaited.
    for (DWORD b : kBauds) {
        set_baud(b);
        send_sentence("PGRMO,,2");
    }
}

// The receiver answers only at its own rate: the first rate at which a
// line with a valid checksum comes back.
BOOL sync_baud()
{
    for (DWORD b : kBauds) {
        set_baud(b);
        // Input left from the previous rate is flushed first, or an old line could be credited to
        // the new rate.
        CLIENT_flush(2.0, SERIALCOM_burst_timeout(&g_lnk.sc_lnk));
        for (int i = 0; i < 3; i++) {
            // Four rates with three tries of up to 3 s each can spend 36 s waiting for lines, so
            // the exit request is checked before each try.
            if (UTIL_exit_poll())
                return FALSE;
            send_sentence("PGRMCE,");
            char line[256], body[256];
            // Success returns at once and leaves the port at the matching rate, on which
            // send_config and the later reads depend.
            if (CLIENT_read_line(kLineTimeout, 0.5, line, sizeof line) &&
                GPS_generic_parse(line, body, sizeof body))
                return TRUE;
        }
    }
    return FALSE;
}

void send_config()
{
    send_sentence("PGRMC,3,,66,,,,,,A,3,10,");
    // No acknowledgement is checked, so each enabling sentence is sent three times and one lost on
    // the line does no harm.
    for (int i = 0; i < 3; i++)
        send_sentence("PGRMO,GPGGA,1");
    for (int i = 0; i < 3; i++)
        send_sentence("PGRMO,GPRMC,1");
    // The configured sentences go last, so they can override the settings sent above.
    for (const std::string &s : g_extra_config)
        send_sentence(s.c_str());
}

BOOL start_comms()
{
    // The order matters: the receiver is silenced first, then its rate is found, and only then can
    // the configuration reach it.
    disable_all_sentences();
    if (!sync_baud())
        return FALSE;
    send_config();
    if (!CLIENT_flush(2.0, SERIALCOM_burst_timeout(&g_lnk.sc_lnk)))
        return FALSE;
    g_bad_reports = 0;
    // Comms are up but no fix is known yet. process_report sends the status again once a valid
    // sentence differs from g_was_fix_valid.
    send_status(TRUE, FALSE);
    return TRUE;
}

void update_waypoints()
{
    // Without a position there is nothing to measure from. Before the first fix, and after a comms
    // loss, latitude and longitude are MVC and no message goes out.
    if (g_cfg_waypoints.n_waypoints == 0 || g_last_latitude == MVC || g_last_longitude == MVC)
        return;
    NET_GPS_AllWaypointStatus ws;
    GPS_waypoint_status(g_cfg_waypoints, g_last_latitude, g_last_longitude, &ws);
    CLIENT_send(MSG_GPS_WAYPOINT_STATUS, MSGFLAG_BROADCAST, &ws, sizeof ws);
}

void take(double *last, double v)
{
    // A sentence need not carry every value: GGA has no speed or course, RMC no altitude. Keeping
    // the old value on MVC lets the two kinds together fill the set.
    if (v != MVC)
        *last = v;
}

BOOL process_report(const char *line)
{
    char body[256];
    GPS_sentence s;
    if (!GPS_generic_parse(line, body, sizeof body) || !GPS_check_sentence(body, &s))
        return FALSE;
    // A well-formed sentence of another kind is not a bad line, so it returns TRUE and changes
    // nothing.
    if (!s.position_sentence)
        return TRUE;
    // Called before the validity test, so sentences without a fix also pass through the carried
    // calendar time.
    const FTIME fixtime = GPS_fix_time(&g_last_fixtime_pc, s);
    if (s.valid) {
        take(&g_last_latitude, s.latitude);
        take(&g_last_longitude, s.longitude);
        take(&g_last_altitude, s.altitude);
        take(&g_last_ground_speed, s.ground_speed);
        take(&g_last_course_true, s.course_true);
        // GGA and RMC of one fix share its time. The first of them to arrive feeds the averages
        // and is broadcast; the second only refreshes the last values. If GGA comes first, the
        // message joins its position and altitude with the speed and course of the RMC before it.
        if (fixtime != g_last_fixtime) {
            if (LOG_avg_averaging(&g_lac)) {
                AVG_shift_add(&g_avg_latitude, g_last_latitude);
                AVG_shift_add(&g_avg_longitude, g_last_longitude);
                AVG_shift_add(&g_avg_altitude, g_last_altitude);
                AVG_shift_add(&g_avg_ground_speed, g_last_ground_speed);
                AVG_shift_add(&g_avg_course_true, g_last_course_true);
            }
            // Set before the message is built, since the message carries it.
            g_last_fixtime = fixtime;
            NET_GPS_Fixinfo fi = {g_last_latitude, g_last_longitude, g_last_altitude, g_last_ground_speed,
                                  g_last_course_true, g_last_fixtime};
            CLIENT_send(MSG_GPS_INSTANT, MSGFLAG_BROADCAST, &fi, sizeof fi);
            update_waypoints();
        }
    }
    // The status goes out only on a change. Losing the fix does not clear the last position, so
    // listeners learn of the loss from this message alone.
    if (s.valid != g_was_fix_valid) {
        send_status(TRUE, s.valid);
        g_was_fix_valid = s.valid;
    }
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work(kLineTimeout, process_report);
}

void reset_last_values()
{
    g_last_latitude = g_last_longitude = g_last_altitude = g_last_ground_speed = g_last_course_true = MVC;
    // MVC differs from a real fix time, so the first valid fix after a reset counts as new and is
    // broadcast.
    g_last_fixtime = MVC;
}

void drop_comms()
{
    g_was_fix_valid = FALSE;
    // The averages are not touched, so fixes taken before the loss still count in the current
    // averaging period.
    reset_last_values();
    send_status(FALSE, FALSE);
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    for (AVG_shifting *a : g_avgs)
        AVG_shift_init(a);
    g_extra_config.clear();
    reset_last_values();
    g_was_fix_valid = FALSE;
    time_t now = (time_t)UTIL_ftime();
    gmtime_r(&now, &g_last_fixtime_pc);
    CONF_node *extra = CONF_lookup_tree(local, "ExtraConfig");
    // Entries with no value or an empty one are skipped; they would otherwise go to the receiver
    // as sentences without a body.
    for (size_t i = 0; extra != NULL && i < extra->n_children; i++)
        if (extra->children[i]->value != NULL && extra->children[i]->value[0] != '\0')
            g_extra_config.push_back(extra->children[i]->value);
    // The baud trial changes only the rate of the configured port settings.
    SERIALD_connect_params cp;
    // Without a "Port" key the settings stay zero, apart from the rate that set_baud puts into its
    // copy.
    memset(&g_port_params, 0, sizeof g_port_params);
    const char *port = CONF_lookup(local, "Port");
    if (port != NULL)
        SERIALCOM_breakdown_port_string(port, &cp, &g_port_params);
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    // Used here to announce at startup that there are no comms and no fix.
    drop_comms();
    const char *rep = CONF_lookup(local, "Repeater");
    char path[256];
    if (rep != NULL && UTIL_make_relative(rep, path, sizeof path))
        SERIALCOM_add_repeater(&g_lnk.sc_lnk, path, kRepeaterOutput, TRUE);
    GPS_read_waypoints(CONF_lookup_tree(local, "Waypoint"), &g_cfg_waypoints);
    CLIENT_send(MSG_GPS_WAYPOINT_DEF, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &g_cfg_waypoints, sizeof g_cfg_waypoints);
}

void clear_avgs()
{
    for (AVG_shifting *a : g_avgs)
        AVG_shift_clear(a);
}

void write_avg(LOG_file *f, FTIME t)
{
    // The record and the message both read the averages, so clearing comes last. The time sent
    // with them is that of the latest fix, not a mean.
    LOG_write(f, &g_lnk, "a", t);
    NET_GPS_Fixinfo fi = {AVG_shift_avg(&g_avg_latitude),     AVG_shift_avg(&g_avg_longitude),
                          AVG_shift_avg(&g_avg_altitude),     AVG_shift_avg(&g_avg_ground_speed),
                          AVG_shift_avg(&g_avg_course_true), g_last_fixtime};
    CLIENT_send(MSG_GPS_AVERAGE, MSGFLAG_BROADCAST, &fi, sizeof fi);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void message_proc(VAKMSG_proc_msg *, void *) {}

void instrument_cleanup()
{
    for (AVG_shifting *a : g_avgs)
        AVG_shift_delete(a);
    g_extra_config.clear();
}

CLIENT_def g_def;

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "gps";
    g_def.revision = "!fil;vak2;revision,$Revision: 2846 $ Jun 02 2011 16:40:21";
    g_def.lmd = g_lmd;
    g_def.records = g_records;
    g_def.pre_init = pre_init;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = message_proc;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    g_def.pause = 0.1;
    return CLIENT_main(argc, argv, &g_def);
}
