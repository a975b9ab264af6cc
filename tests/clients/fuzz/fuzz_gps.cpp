// NMEA sentences under libFuzzer as the client takes them: checksum, the
// GGA and RMC fields, the fix time and the distances to the waypoints. Each
// line is taken as it stands and again with its checksum fixed up, so that
// the fields behind it are reached.
// The waypoints are the input's own when it begins with a configuration
// text (up to a line "--"), else three fixed ones.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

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
    // The date the client starts with: today's, here a fixed one.
    struct tm date = {};
    date.tm_mday = 1;
    date.tm_year = 100;
    auto sentence = [&](const char *line) {
        char body[256];
        GPS_sentence s;
        if (!GPS_generic_parse(line, body, sizeof body))
            return;
        FUZZ_text(body, sizeof body, "sentence body");
        if (!GPS_check_sentence(body, &s) || !s.position_sentence)
            return;
        const FTIME fixtime = GPS_fix_time(&date, s);
        if (!s.valid)
            return;
        const double v[] = {s.latitude, s.longitude, s.altitude, s.ground_speed, s.course_true};
        FUZZ_values(v, sizeof v / sizeof v[0], "fix");
        FUZZ_value(fixtime, "fix time");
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
    };
    FUZZ_lines(data + skip, size - skip, [&](const char *line) {
        sentence(line);
        // Again with the checksum the receiver would send for the body.
        const std::string l(line);
        if (l.size() > 3)
            sentence(FUZZ_hex_sum_at_end(l, GPS_calc_checksum(l.substr(1, l.size() - 4).c_str())).c_str());
    });
    return 0;
}
