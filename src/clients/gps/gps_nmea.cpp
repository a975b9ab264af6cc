/*
 * Checks the text lines of a GPS receiver, takes the fix out of them and works out distance and
 * bearing to waypoints. GPS_generic_parse strips the frame and compares the checksum; the body
 * then goes to GPS_check_sentence, which leaves MVC for values a sentence lacks. GPS_fix_time
 * carries the date of one RMC sentence over to later GGA sentences through the caller's struct tm.
 * Longitudes are positive west from parse_lon through to GPS_greatcircle, so configured waypoints
 * need the same sign.
 */
#include "gps_nmea.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kKmPerRadian = 6366.707019493709;
constexpr size_t kField = 32;

// Rounding can carry the argument just past 1 or -1, where asin gives NaN; the clamp keeps the
// result finite.
double gs_asin(double x)
{
    return std::asin(x < -1 ? -1 : x > 1 ? 1 : x);
}

double gs_acos(double x)
{
    return std::acos(x < -1 ? -1 : x > 1 ? 1 : x);
}

double gs_sqrt(double x)
{
    return x < 0 ? 0 : std::sqrt(x);
}

double gs_sqr(double x)
{
    return x * x;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int two_digits(const char *s)
{
    return (s[0] - '0') * 10 + (s[1] - '0');
}

BOOL all_digits(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return FALSE;
    return TRUE;
}

// ddmm.mmmm (width 2) or dddmm.mmmm (width 3): degrees and minutes.
BOOL parse_angle(const char *f, size_t width, size_t min_len, const char *hemi, char negative, double *out)
{
    if (strlen(f) < min_len || !all_digits(f, width))
        return FALSE;
    // The zeroed fourth byte ends the string for atoi even at width 3. At width 2, 4807.0380 gives
    // 48 + 7.0380 / 60 = 48.1173.
    char deg[4] = {};
    memcpy(deg, f, width);
    char *end;
    double minutes = strtod(f + width, &end);
    if (end == f + width || !std::isfinite(minutes))
        return FALSE;
    *out = atoi(deg) + minutes / 60;
    // Only the negative letter flips the sign; another letter or an empty field leaves the angle
    // positive.
    if (hemi[0] == negative)
        *out = -*out;
    return TRUE;
}

BOOL parse_lat(const char *f, const char *hemi, double *out)
{
    return parse_angle(f, 2, 9, hemi, 'S', out);
}

// East is negative: longitudes are positive west.
BOOL parse_lon(const char *f, const char *hemi, double *out)
{
    return parse_angle(f, 3, 10, hemi, 'E', out);
}

BOOL parse_utctime(const char *f, GPS_sentence *s)
{
    if (strlen(f) < 6 || !all_digits(f, 6))
        return FALSE;
    s->hour = two_digits(f);
    s->minute = two_digits(f + 2);
    s->second = two_digits(f + 4);
    s->has_time = TRUE;
    return TRUE;
}

BOOL parse_utcdate(const char *f, GPS_sentence *s)
{
    if (strlen(f) < 6 || !all_digits(f, 6))
        return FALSE;
    s->day = two_digits(f);
    s->month = two_digits(f + 2);
    // The year falls within 2000 to 2099: 210814 is 21 August 2014.
    s->year = 2000 + two_digits(f + 4);
    s->has_date = TRUE;
    return TRUE;
}

double number(const char *f)
{
    return f[0] ? UTIL_atofv(f) : MVC;
}

// Fields 0 to last of a sentence's fields after its name, all present.
BOOL fields(const char *rest, int last, char (*out)[kField])
{
    for (int i = 0; i <= last; i++)
        if (!UTIL_stringfield(rest, ",", i, out[i], kField))
            return FALSE;
    return TRUE;
}

} // namespace

BYTE GPS_calc_checksum(const char *body)
{
    BYTE c = 0;
    for (const char *p = body; *p; p++)
        c ^= (BYTE)*p;
    return c;
}

void GPS_make_sentence(const char *body, char *out, size_t sz)
{
    snprintf(out, sz, "$%s*%02X\r\n", body, GPS_calc_checksum(body));
}

BOOL GPS_generic_parse(const char *line, char *body, size_t sz)
{
    if (line[0] != '$')
        return FALSE;
    const size_t n = strlen(line + 1);
    if (n <= 3)
        return FALSE;
    // Counted from the end, so the line ending must be gone before the call. In $A*41, n is 4, cs
    // points at 41 and the body is A, whose code 0x41 matches.
    const char *cs = line + 1 + n - 2;
    const int hi = hex_digit(cs[0]), lo = hex_digit(cs[1]);
    const size_t body_len = n - 3;
    if (hi < 0 || lo < 0 || body_len >= sz)
        return FALSE;
    memcpy(body, line + 1, body_len);
    body[body_len] = '\0';
    return GPS_calc_checksum(body) == hi * 16 + lo;
}

BOOL GPS_check_sentence(const char *body, GPS_sentence *s)
{
    memset(s, 0, sizeof *s);
    s->latitude = s->longitude = s->altitude = s->ground_speed = s->course_true = MVC;
    char f[14][kField];
    if (strncmp(body, "GPGGA,", 6) == 0) {
        // Set before the fields are read, so that after FALSE the caller can still tell a bad
        // position report.
        s->position_sentence = TRUE;
        if (!fields(body + 6, 13, f) || !parse_utctime(f[0], s) || !parse_lat(f[1], f[2], &s->latitude) ||
            !parse_lon(f[3], f[4], &s->longitude))
            return FALSE;
        s->valid = strcmp(f[5], "0") != 0;
        s->altitude = number(f[8]);
        return TRUE;
    }
    if (strncmp(body, "GPRMC,", 6) == 0) {
        s->position_sentence = TRUE;
        if (!fields(body + 6, 10, f) || !parse_utctime(f[0], s) || !parse_lat(f[2], f[3], &s->latitude) ||
            !parse_lon(f[4], f[5], &s->longitude) || !parse_utcdate(f[8], s))
            return FALSE;
        s->valid = strcmp(f[1], "A") == 0;
        s->ground_speed = number(f[6]);
        s->course_true = number(f[7]);
        return TRUE;
    }
    return TRUE;
}

FTIME GPS_fix_time(struct tm *date, const GPS_sentence &s)
{
    date->tm_hour = s.hour;
    date->tm_min = s.minute;
    date->tm_sec = s.second;
    if (s.has_date) {
        date->tm_mday = s.day;
        // struct tm counts months from 0 and years from 1900: August 2014 becomes 7 and 114.
        date->tm_mon = s.month - 1;
        date->tm_year = s.year - 1900;
    }
    // Works on a copy, so the held date stays as it is whatever UTIL_timegm does to its argument.
    struct tm t = *date;
    return UTIL_timegm(&t);
}

void GPS_greatcircle(double lat1, double lon1, double lat2, double lon2, double *distance, double *bearing)
{
    lat1 *= kDegToRad;
    lon1 *= kDegToRad;
    lat2 *= kDegToRad;
    lon2 *= kDegToRad;
    // Haversine formula, which stays precise for close points. From (0, 0) to (0, 1) d is 0.01745
    // and the distance 111.12 km.
    const double d = 2 * gs_asin(gs_sqrt(gs_sqr(std::sin((lat1 - lat2) / 2)) +
                                         std::cos(lat1) * std::cos(lat2) * gs_sqr(std::sin((lon1 - lon2) / 2))));
    *distance = std::fabs(d * kKmPerRadian);
    double b;
    if (*distance < 1e-14) {
        // For coinciding points sin(d) would be 0 in the division below.
        b = 0;
    } else if (std::cos(lat1) < 1e-14) {
        // At a pole cos(lat1) is practically zero; the way leads south from the north pole and
        // north from the south pole.
        b = lat1 > 0 ? M_PI : 0;
    } else {
        // acos covers only 0 to pi, the eastern half, so western points are mirrored. From (0, 0)
        // to (0, 1) it gives 90 degrees, which becomes 270.
        b = gs_acos((std::sin(lat2) - std::sin(lat1) * std::cos(d)) / (std::cos(lat1) * std::sin(d)));
        // Longitudes grow westward: a point west of us lies past south.
        if (std::sin(lon2 - lon1) > 0)
            b = 2 * M_PI - b;
    }
    *bearing = b * kRadToDeg;
    if (*bearing >= 360)
        *bearing -= 360;
}

void GPS_read_waypoints(CONF_node *node, NET_GPS_AllWaypointInfo *out)
{
    memset(out, 0, sizeof *out);
    for (NET_GPS_WaypointDef &w : out->wp)
        w.latitude = w.longitude = MVC;
    // i counts children and n_waypoints the accepted ones: a skipped child uses up one of the
    // eight tries, yet the filled entries stay packed from 0.
    for (size_t i = 0; node != NULL && i < node->n_children && i < (size_t)GPS_MAX_WAYPOINTS; i++) {
        const CONF_node *c = node->children[i];
        char lat[64], lon[64];
        if (c->value == NULL || !UTIL_stringfield(c->value, ";", 0, lat, sizeof lat) ||
            !UTIL_stringfield(c->value, ";", 1, lon, sizeof lon))
            continue;
        NET_GPS_WaypointDef &w = out->wp[out->n_waypoints++];
        UTIL_strncpynt(w.name, c->name, sizeof w.name);
        w.latitude = UTIL_atofv(lat);
        w.longitude = UTIL_atofv(lon);
    }
}

void GPS_waypoint_status(const NET_GPS_AllWaypointInfo &wp, double lat, double lon, NET_GPS_AllWaypointStatus *out)
{
    for (int i = 0; i < GPS_MAX_WAYPOINTS; i++) {
        NET_GPS_WaypointStatus &s = out->wp[i];
        // Set for each slot first, so entries past n_waypoints or without a position read as
        // missing.
        s.distance = s.bearing = MVC;
        const NET_GPS_WaypointDef &w = wp.wp[i];
        if (i < wp.n_waypoints && w.latitude != MVC && w.longitude != MVC)
            GPS_greatcircle(lat, lon, w.latitude, w.longitude, &s.distance, &s.bearing);
    }
}
