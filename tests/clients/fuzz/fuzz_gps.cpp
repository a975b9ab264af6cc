// NMEA sentences under libFuzzer as the client takes them: checksum, the
// GGA and RMC fields, the fix time and the distances to the waypoints.
// The waypoints are the input's own when it begins with a configuration
// text (up to a line "--"), else three fixed ones.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "fuzz_input.h"
#include "fuzz_record.h"
#include "gps_nmea.h"
#include "util.h"

namespace {

NET_GPS_AllWaypointInfo waypoints()
{
    NET_GPS_AllWaypointInfo wp;
    CONF_node *root = CONF_alloc();
    CONF_set(root, "Waypoint;Home", "40.5;105.25");
    CONF_set(root, "Waypoint;Pole", "90;0");
    CONF_set(root, "Waypoint;Antipode", "-40.5;-74.75");
    GPS_read_waypoints(CONF_lookup_tree(root, "Waypoint"), &wp);
    CONF_free(root);
    return wp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const NET_GPS_AllWaypointInfo fixed = waypoints();
    size_t skip;
    CONF_node *local = FUZZ_conf_part(data, size, &skip);
    NET_GPS_AllWaypointInfo wp = fixed;
    if (skip > 0) {
        GPS_read_waypoints(CONF_lookup_tree(local, "Waypoint"), &wp);
        FUZZ_record(&wp, "NET_GPS_AllWaypointInfo");
    }
    CONF_free(local);
    FUZZ_lines(data + skip, size - skip, [&](const char *line) {
        char body[256];
        GPS_sentence s;
        if (!GPS_generic_parse(line, body, sizeof body))
            return;
        FUZZ_text(body, sizeof body, "sentence body");
        if (!GPS_check_sentence(body, &s) || !s.position_sentence || !s.valid)
            return;
        const double v[] = {s.latitude, s.longitude, s.altitude, s.ground_speed, s.course_true};
        FUZZ_values(v, sizeof v / sizeof v[0], "fix");
        struct tm t = {};
        t.tm_hour = s.hour;
        t.tm_min = s.minute;
        t.tm_sec = s.second;
        t.tm_mday = s.has_date ? s.day : 1;
        t.tm_mon = s.has_date ? s.month - 1 : 0;
        t.tm_year = s.has_date ? s.year - 1900 : 100;
        FUZZ_value(UTIL_timegm(&t), "fix time");
        if (s.latitude == MVC || s.longitude == MVC)
            return;
        NET_GPS_AllWaypointStatus ws;
        GPS_waypoint_status(wp, s.latitude, s.longitude, &ws);
        FUZZ_record(&ws, "NET_GPS_AllWaypointStatus");
        for (const NET_GPS_WaypointStatus &w : ws.wp)
            if (w.distance != MVC && (w.distance < 0 || !(w.bearing >= 0 && w.bearing < 360))) {
                fprintf(stderr, "fuzz check: distance %g, bearing %g\n", w.distance, w.bearing);
                abort();
            }
    });
    return 0;
}
