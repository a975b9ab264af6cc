// NMEA sentences, the great circle and the waypoints of the GPS client.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "gps_nmea.h"

namespace {

// Frames a body with "$", "*" and its checksum digits, then cuts the carriage return and line feed
// that GPS_make_sentence puts at the end.
std::string sentence(const std::string &body)
{
    char s[300];
    GPS_make_sentence(body.c_str(), s, sizeof s);
    std::string l = s;
    return l.substr(0, l.size() - 2); // as the line reader hands it over
}

// The latitude has nine characters and the longitude ten, because GPS_check_sentence refuses one
// character less in either.
const char *const kGga = "GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,";

// The checksum covers the body without "$" and "*". The fixed 0x47 pins the calculation; the
// second half gets its expected digits from the same function, so it checks the framing.
TEST(GpsSentence, ChecksumOfAKnownSentence)
{
    // The widely quoted GGA example carries checksum 47.
    EXPECT_EQ(GPS_calc_checksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0x47);
    char s[64];
    GPS_make_sentence("PGRMO,,2", s, sizeof s);
    char expect[64];
    snprintf(expect, sizeof expect, "$PGRMO,,2*%02X\r\n", GPS_calc_checksum("PGRMO,,2"));
    EXPECT_STREQ(s, expect);
}

// GPS_generic_parse checks the frame and hands out the body, from which GPS_check_sentence then
// reads the fields. Degrees and minutes become degrees: 4807.0380 N is 48 + 7.038 / 60 = 48.1173,
// and 01131.0000 E is -(11 + 31 / 60) = -11.516667.
TEST(GpsSentence, GgaExampleEastIsNegative)
{
    char body[256];
    ASSERT_TRUE(GPS_generic_parse(sentence(kGga).c_str(), body, sizeof body));
    GPS_sentence s;
    ASSERT_TRUE(GPS_check_sentence(body, &s));
    EXPECT_TRUE(s.position_sentence);
    EXPECT_TRUE(s.valid);
    EXPECT_NEAR(s.latitude, 48.1173, 1e-9);
    EXPECT_NEAR(s.longitude, -11.516667, 1e-6);
    EXPECT_EQ(s.altitude, 545.4);
    EXPECT_EQ(s.hour * 10000 + s.minute * 100 + s.second, 123519);
    // GGA carries a time but no date and no speed, so the speed must be the missing value, not 0.
    EXPECT_FALSE(s.has_date);
    EXPECT_EQ(s.ground_speed, MVC);
}

TEST(GpsSentence, RejectedLines)
{
    std::string altered = sentence(kGga);
    // Writing '0', or '1' where a '0' stood, changes the digit whatever the checksum is.
    altered[altered.size() - 1] = altered[altered.size() - 1] == '0' ? '1' : '0';
    const std::string cases[] = {
        altered,
        std::string(kGga), // no "$" and no checksum
        "$AB*",
        sentence(kGga).substr(0, sentence(kGga).size() - 1) + "G", // not hexadecimal
    };
    for (const std::string &c : cases) {
        char body[256];
        EXPECT_FALSE(GPS_generic_parse(c.c_str(), body, sizeof body)) << c;
    }
    char body[256];
    std::string lower = sentence("GPGSV,1");
    for (char &ch : lower)
        ch = (char)tolower(ch);
    EXPECT_TRUE(GPS_generic_parse(("$GPGSV,1*" + lower.substr(lower.size() - 2)).c_str(), body, sizeof body))
        << "lower-case checksum digits";
}

struct FieldCase {
    const char *what;
    const char *body;
    bool ok;
};

TEST(GpsSentence, FieldLengthRules)
{
    // Bodies come without frame or checksum. An empty last field still counts as present: the GGA
    // text passes with its two trailing commas and fails when cut after the "M". Sentences other
    // than GGA and RMC need not have these fields.
    const FieldCase cases[] = {
        {"GGA latitude of eight characters", "GPGGA,123519,4807.038,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,", false},
        {"GGA longitude of nine characters", "GPGGA,123519,4807.0380,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false},
        {"GGA time of five characters", "GPGGA,12351,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,", false},
        {"GGA without field 13", "GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M", false},
        {"GGA without a position", "GPGGA,123519,,,,,0,00,,,M,,M,,", false},
        {"RMC", "GPRMC,123519,A,4807.0380,N,01131.0000,W,022.4,084.4,230394,003.1,W", true},
        {"RMC date of five characters", "GPRMC,123519,A,4807.0380,N,01131.0000,W,022.4,084.4,23039,003.1,W", false},
        {"RMC without field 10", "GPRMC,123519,A,4807.0380,N,01131.0000,W,022.4,084.4,230394,003.1", false},
        {"RMC without a position", "GPRMC,123519,V,,,,,,,230394,,", false},
        {"another sentence", "GPGSV,3,1,11", true},
    };
    for (const FieldCase &c : cases) {
        GPS_sentence s;
        EXPECT_EQ(GPS_check_sentence(c.body, &s), c.ok) << c.what;
    }
    // Status V with a position is accepted and only clears valid; V without a position is refused
    // in the table above.
    GPS_sentence s;
    ASSERT_TRUE(GPS_check_sentence("GPRMC,123519,V,4807.0380,S,01131.0000,W,022.4,084.4,230394,003.1,W", &s));
    EXPECT_FALSE(s.valid);
    EXPECT_NEAR(s.latitude, -48.1173, 1e-9);
    EXPECT_NEAR(s.longitude, 11.516667, 1e-6) << "west is positive";
    EXPECT_EQ(s.ground_speed, 22.4) << "knots, as received";
    EXPECT_EQ(s.course_true, 84.4);
    // The two-digit year gets 2000 added, so 94 reads as 2094: 23 * 10000 + 3 * 100 + 2094 on both
    // sides.
    EXPECT_EQ(s.day * 10000 + s.month * 100 + s.year, 230394 - 94 + 2094);
}

// A negative distance means that the distance is not checked and the bearing only loosely.
struct CircleCase {
    const char *what;
    double lat2, lon2, distance, bearing;
};

TEST(GpsGreatCircle, Directions)
{
    // deg is the arc of one degree on a sphere of this radius, about 111.12. At latitude 45 a step
    // of one degree along the parallel turns the initial course by about 0.35 degrees, which the
    // wide tolerance of 0.5 lets through.
    const double lat = 45, lon = 10, deg = 6366.707019493709 * M_PI / 180;
    const CircleCase cases[] = {
        {"same point", lat, lon, 0, 0},
        {"north", lat + 1, lon, deg, 0},
        {"south", lat - 1, lon, deg, 180},
        {"east (longitude smaller)", lat, lon - 1, -1, 90},
        {"west (longitude larger)", lat, lon + 1, -1, 270},
    };
    for (const CircleCase &c : cases) {
        double d, b;
        GPS_greatcircle(lat, lon, c.lat2, c.lon2, &d, &b);
        if (c.distance >= 0) {
            EXPECT_NEAR(d, c.distance, 1e-6) << c.what;
        }
        // Along a parallel the initial course leans off 90 by a little.
        EXPECT_NEAR(b, c.bearing, c.distance >= 0 ? 1e-4 : 0.5) << c.what;
        // The range is half open: due north must come out as 0, not as 360 or a tiny negative
        // angle.
        EXPECT_GE(b, 0) << c.what;
        EXPECT_LT(b, 360) << c.what;
    }
    double d, b;
    // The equator is itself a great circle, so here the course is exactly 90 and the distance a
    // quarter of the circumference.
    GPS_greatcircle(0, 0, 0, -90, &d, &b);
    EXPECT_NEAR(d, 6366.707019493709 * M_PI / 2, 1e-6);
    EXPECT_NEAR(b, 90, 1e-9);
}

TEST(GpsWaypoints, FirstEightChildrenWithBothFields)
{
    CONF_node *root = CONF_alloc();
    char name[16], value[32];
    for (int i = 0; i < 10; i++) {
        snprintf(name, sizeof name, "Waypoint;W%d", i);
        snprintf(value, sizeof value, "%d.5;-%d.25", 40 + i, i);
        CONF_set(root, name, value);
    }
    // W3 still uses up one of the eight places, so W8 does not move in. The good entries close the
    // gap: W4 lands in slot 3 and W7 in slot 6.
    CONF_set(root, "Waypoint;W3", "41");
    NET_GPS_AllWaypointInfo wp;
    GPS_read_waypoints(CONF_lookup_tree(root, "Waypoint"), &wp);
    ASSERT_EQ(wp.n_waypoints, 7) << "W3 lacks its longitude; W8 and W9 are beyond eight";
    EXPECT_STREQ(wp.wp[0].name, "W0");
    EXPECT_STREQ(wp.wp[3].name, "W4");
    EXPECT_STREQ(wp.wp[6].name, "W7");
    EXPECT_EQ(wp.wp[6].latitude, 47.5);
    EXPECT_EQ(wp.wp[6].longitude, -7.25);
    EXPECT_STREQ(wp.wp[7].name, "");
    EXPECT_EQ(wp.wp[7].latitude, MVC);

    NET_GPS_AllWaypointStatus st;
    // The position is that of W7, so slot 6 must give exactly 0 for both values; the unused slot 7
    // must stay missing instead of being measured.
    GPS_waypoint_status(wp, 47.5, -7.25, &st);
    EXPECT_EQ(st.wp[6].distance, 0);
    EXPECT_EQ(st.wp[6].bearing, 0);
    EXPECT_GT(st.wp[0].distance, 0);
    EXPECT_EQ(st.wp[7].distance, MVC);
    EXPECT_EQ(st.wp[7].bearing, MVC);
    CONF_free(root);
}

} // namespace
