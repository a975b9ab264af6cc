// NMEA sentences of the GPS receiver (checksums, GGA and RMC), the
// great-circle distance and bearing, and the configured waypoints, without
// the client.
#pragma once

#include <cstddef>
#include <ctime>

#include "conf.h"
#include "consts.h"
#include "net_ds/gps.h"

constexpr int GPS_MAX_WAYPOINTS = 8;

// Exclusive-or of the body's characters.
BYTE GPS_calc_checksum(const char *body);
// "$<body>*<checksum>\r\n".
void GPS_make_sentence(const char *body, char *out, size_t sz);
// The body of a received line (without "$" and checksum); FALSE when the
// line is not a sentence or its checksum is wrong.
BOOL GPS_generic_parse(const char *line, char *body, size_t sz);

// What one GGA or RMC sentence gave; values it did not give are missing.
struct GPS_sentence {
    BOOL position_sentence;  // GGA or RMC
    BOOL has_time, has_date;
    int hour, minute, second;
    int day, month, year;    // year with its century
    BOOL valid;              // with position_sentence
    double latitude, longitude, altitude, ground_speed, course_true;
};

// FALSE for a GGA or RMC sentence with a missing field or a too short time,
// date, latitude or longitude (a bad report). Other sentences are accepted
// and give nothing.
BOOL GPS_check_sentence(const char *body, GPS_sentence *s);

// The fix time of a position sentence: its time of day, on its date or the
// date last had (held in *date, which the caller starts with today).
FTIME GPS_fix_time(struct tm *date, const GPS_sentence &s);

// Distance (km) and initial bearing (degrees, 0 to below 360, north 0) from
// point 1 to point 2; degrees, longitudes positive west.
void GPS_greatcircle(double lat1, double lon1, double lat2, double lon2, double *distance, double *bearing);

// The first eight children of the "Waypoint" node (null for none): name,
// then "latitude;longitude"; a child without the second field is skipped.
void GPS_read_waypoints(CONF_node *node, NET_GPS_AllWaypointInfo *out);
// Distance and bearing from (lat, lon) to every configured waypoint.
void GPS_waypoint_status(const NET_GPS_AllWaypointInfo &wp, double lat, double lon, NET_GPS_AllWaypointStatus *out);
