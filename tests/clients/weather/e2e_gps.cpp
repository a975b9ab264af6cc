// The GPS client as a real process with the server, the serial daemon and
// the receiver simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>

#include "client_station.h"
#include "gps_sim.h"
#include "harness.h"
#include "net_ds/gps.h"
#include "net_ds/log.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Haversine distance (km, 6366.707 km a radian) and the initial course
// from atan2, longitudes positive west.
void expected_leg(double lat1, double lon1, double lat2, double lon2, double *d, double *b)
{
    const double r = M_PI / 180, p1 = lat1 * r, p2 = lat2 * r, dl = (lon1 - lon2) * r; // east positive
    const double a = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
    *d = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * 6366.707019493709;
    *b = std::fmod(std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) -
                                                           std::sin(p1) * std::cos(p2) * std::cos(dl)) / r + 360,
                   360);
}

class GpsTest : public ::testing::Test {
protected:
    void start(unsigned baud, const std::string &extra = "", double deadline = 30)
    {
        sim_ = std::make_unique<GpsSim>(baud);
        sim_->set_period(1.0);
        ASSERT_TRUE(sim_->start("ttyGPS"));
        ASSERT_TRUE(st_.start("vak2.gps", "GPS", sim_->link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_GPS_STATUS", true, deadline)) << st_.client.err();
    }

    std::vector<ProbeMsg> wait_count(const char *name, size_t n)
    {
        EXPECT_TRUE(wait_until([&] {
            st_.probe.pump(0.05);
            return st_.of(name).size() >= n;
        }, 30.0)) << name << " " << st_.client.err();
        return st_.of(name);
    }

    size_t status_count(bool comms, bool valid)
    {
        size_t n = 0;
        for (const ProbeMsg &m : st_.of("MSG_GPS_STATUS")) {
            NET_GPS_Status s = m.as<NET_GPS_Status>();
            n += (s.have_comms != 0) == comms && (s.valid_fix != 0) == valid;
        }
        return n;
    }

    std::unique_ptr<GpsSim> sim_;
    ClientStation st_;
};

} // namespace

// At 4800 baud: "PGRMO,,2" at the four rates, the PGRMCE trial up to the
// receiver's rate, then the configuration and "ExtraConfig" sentences, all
// with good checksums.
TEST_F(GpsTest, BaudTrialTranscriptAt4800)
{
    start(4800, "GPS;ExtraConfig;A,PGRMI,,,,,,,R\nGPS;ExtraConfig;B,PGRMC1,1,1\nGPS;ExtraConfig;C,\n", 60);
    std::vector<std::pair<unsigned, std::string>> l;
    ASSERT_TRUE(wait_until([&] { return (l = sim_->log()).size() >= 4 + 7 + 7 + 2; }));
    auto s = [](const char *body) { return GpsModel::checksummed(body); };
    const std::vector<std::pair<unsigned, std::string>> expect = {
        {1200, s("PGRMO,,2")},        {2400, s("PGRMO,,2")},        {4800, s("PGRMO,,2")},
        {9600, s("PGRMO,,2")},        {1200, s("PGRMCE,")},         {1200, s("PGRMCE,")},
        {1200, s("PGRMCE,")},         {2400, s("PGRMCE,")},         {2400, s("PGRMCE,")},
        {2400, s("PGRMCE,")},         {4800, s("PGRMCE,")},         {4800, s("PGRMC,3,,66,,,,,,A,3,10,")},
        {4800, s("PGRMO,GPGGA,1")},   {4800, s("PGRMO,GPGGA,1")},   {4800, s("PGRMO,GPGGA,1")},
        {4800, s("PGRMO,GPRMC,1")},   {4800, s("PGRMO,GPRMC,1")},   {4800, s("PGRMO,GPRMC,1")},
        {4800, s("PGRMI,,,,,,,R")},   {4800, s("PGRMC1,1,1")},
    };
    ASSERT_EQ(l.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(l[i].second, expect[i].second) << i;
        // The simulator reads the speed when it takes a line; the four
        // "PGRMO,,2" go out back to back with a rate change after each, so
        // a loaded machine may show a later rate for them. The trial waits
        // for answers at each rate, so its lines show theirs.
        if (i >= 4) {
            EXPECT_EQ(l[i].first, expect[i].first) << i;
        }
    }
    EXPECT_EQ(sim_->bad_checksums(), 0);
    EXPECT_EQ(wait_count("MSG_GPS_INSTANT", 1).size() >= 1, true);
}

// One instant a second (GGA and RMC of a second give one), the values as
// sent, waypoint distances and bearings, and an exact average record.
TEST_F(GpsTest, FixesWaypointsAndAverage)
{
    start(1200, "GPS;Waypoint;Home,40.5;105.25\nGPS;Waypoint;North,41.5;105.25\nGPS;Waypoint;South,39.5;105.25\n"
                "GPS;Waypoint;West,40.5;106.25\nGPS;Waypoint;Far,-33.9;-18.4\nGPS;Waypoint;Broken,12\n"
                "GPS;Repeater,gps.rep\n");
    // The repeater, under the base directory, carries the receiver's lines.
    const std::string rep = std::string(getenv("VAK2")) + "/gps.rep";
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = open(rep.c_str(), O_RDONLY | O_NONBLOCK)) >= 0; })) << rep;
    std::string seen;
    EXPECT_TRUE(wait_until([&] {
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n > 0)
            seen.append(b, (size_t)n);
        return seen.find("$GPRMC,") != std::string::npos;
    })) << seen;
    close(fd);
    ProbeMsg def;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_GPS_WAYPOINT_DEF", kDeadline, &def));
    NET_GPS_AllWaypointInfo wi = def.as<NET_GPS_AllWaypointInfo>();
    ASSERT_EQ(wi.n_waypoints, 5);
    // Children are kept in name order.
    EXPECT_STREQ(wi.wp[0].name, "Far");
    EXPECT_STREQ(wi.wp[1].name, "Home");

    std::vector<ProbeMsg> in = wait_count("MSG_GPS_INSTANT", 4);
    std::set<double> seconds;
    // The first fix may come from a GGA sentence, which has no speed or
    // course.
    for (size_t i = 1; i < in.size(); i++) {
        NET_GPS_Fixinfo f = in[i].as<NET_GPS_Fixinfo>();
        EXPECT_TRUE(seconds.insert(f.fixtime).second) << "two instants for one second";
        EXPECT_NEAR(f.latitude, GpsModel::kLat0, 1e-9);
        EXPECT_NEAR(f.longitude, GpsModel::kLon0, 1e-9);
        EXPECT_EQ(f.altitude, GpsModel::kAltitude);
        EXPECT_EQ(f.ground_speed, GpsModel::kSpeed) << "knots, unconverted";
        EXPECT_EQ(f.course_true, GpsModel::kCourse);
    }
    EXPECT_LE(*seconds.rbegin() - *seconds.begin(), (double)(seconds.size() + 1));

    NET_GPS_AllWaypointStatus ws = wait_count("MSG_GPS_WAYPOINT_STATUS", 2).back().as<NET_GPS_AllWaypointStatus>();
    for (int i = 0; i < wi.n_waypoints; i++) {
        double d, b;
        expected_leg(GpsModel::kLat0, GpsModel::kLon0, wi.wp[i].latitude, wi.wp[i].longitude, &d, &b);
        EXPECT_NEAR(ws.wp[i].distance, d, 1e-6) << wi.wp[i].name;
        if (d > 0) {
            EXPECT_NEAR(ws.wp[i].bearing, b, 1e-3) << wi.wp[i].name;
        }
    }
    EXPECT_EQ(ws.wp[1].distance, 0);
    EXPECT_EQ(ws.wp[1].bearing, 0);
    EXPECT_NEAR(ws.wp[2].bearing, 0, 1e-3) << "North";
    EXPECT_NEAR(ws.wp[3].bearing, 180, 1e-3) << "South";
    EXPECT_GT(ws.wp[4].bearing, 269) << "West";
    EXPECT_EQ(ws.wp[5].distance, MVC);

    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    st_.probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ProbeMsg am;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_GPS_AVERAGE", kDeadline, &am));
    NET_GPS_Fixinfo a = am.as<NET_GPS_Fixinfo>();
    EXPECT_NEAR(a.latitude, GpsModel::kLat0, 1e-9);
    // A mean of equal speeds is exact only for some counts of fixes.
    EXPECT_DOUBLE_EQ(a.ground_speed, GpsModel::kSpeed);
    std::vector<std::string> rec;
    ASSERT_TRUE(wait_until([&] { return !(rec = st_.records("a")).empty(); }));
    char st[32];
    snprintf(st, sizeof st, "%010.0f", a.fixtime);
    EXPECT_EQ(rec[0], "GPSa,TST,1500000000,2017-07-14T02:40:00Z,0000," + std::string(st) +
                          ",040.5000,0105.2500,1600.5,012.3,045.0");
}

// A "V" after valid fixes: one status {true, false} and no instant; sentences
// without a position are bad reports, the eleventh ends comms.
TEST_F(GpsTest, VoidFixOnceAndNoFixBadReports)
{
    start(1200);
    wait_count("MSG_GPS_INSTANT", 2);
    ASSERT_TRUE(wait_until([&] { st_.probe.pump(0.05); return status_count(true, true) == 1; }));
    sim_->set_fix(GpsSim::Fix::VOID);
    ASSERT_TRUE(wait_until([&] { st_.probe.pump(0.05); return status_count(true, false) == 2; }));
    const size_t instants = st_.of("MSG_GPS_INSTANT").size();
    st_.probe.pump(3.0);
    EXPECT_EQ(status_count(true, false), 2u) << "the start-up status and one for the void fix";
    EXPECT_EQ(st_.of("MSG_GPS_INSTANT").size(), instants);

    sim_->set_fix(GpsSim::Fix::NONE);
    ASSERT_TRUE(st_.probe.wait_monitor("GPS: Excessive bad reports", 30.0)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("GPS: Comms lost"));
    EXPECT_TRUE(wait_until([&] { st_.probe.pump(0.05); return status_count(false, false) >= 2; }));
    sim_->set_fix(GpsSim::Fix::VALID);
    ASSERT_TRUE(st_.probe.wait_monitor("GPS: Comms restored", 60.0)) << st_.client.err();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}
