// The METAR client as a real process with the server, the serial daemon and
// a report source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "metar_sim.h"
#include "net_ds/metar.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class MetarTest : public ::testing::Test {
protected:
    void start(const std::string &extra, double period = 1.0)
    {
        sim_.set_period(period);
        ASSERT_TRUE(sim_.start("ttyMETAR"));
        ASSERT_TRUE(st_.start("vak2.metar", "METAR", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_METAR_STATUS", true, 30)) << st_.client.err();
    }
    std::vector<ProbeMsg> reports(size_t n)
    {
        EXPECT_TRUE(wait_until([&] {
            st_.probe.pump(0.05);
            return st_.of("MSG_METAR_REPORT").size() >= n;
        }, 30)) << st_.client.err();
        return st_.of("MSG_METAR_REPORT");
    }
    MetarSim sim_;
    ClientStation st_;
};

} // namespace

// Noise before "METAR ", "=" as the delimiter, the station 1000 m up.
TEST_F(MetarTest, NoiseCustomDelimiterAndRecord)
{
    sim_.set_report("\r\nxx MMETA noise ", "METAR KDEN 121853Z AUTO 27015G25KT 10SM M05/M08 A2992", "=");
    start("METAR;Timebase,5\nMETAR;Delimiters,3D\nMETAR;Altitude,1000\n");
    std::vector<ProbeMsg> m = reports(2);
    NET_METAR_Report r = m[1].as<NET_METAR_Report>();
    EXPECT_NEAR(r.WS, 7.72, 0.005);
    EXPECT_EQ(r.WD, 270);
    EXPECT_EQ(r.T, -5);
    EXPECT_EQ(r.TD, -8);
    EXPECT_NEAR(r.P, std::pow(std::pow(2992, 0.1903) - 0.01313, 5.254860746190226) / 100 * 33.86389, 1e-9)
        << "reduced for 1000 m";
    EXPECT_GT(r.start_time, m[0].as<NET_METAR_Report>().start_time);
    std::vector<std::string> a;
    ASSERT_TRUE(wait_until([&] { return (a = st_.records("a")).size() >= 2; }));
    std::vector<std::string> c = record_columns(a[1]);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0], "0000");
    EXPECT_EQ(c[1], "07.717");
    EXPECT_EQ(c[2], "270.00");
    EXPECT_EQ(c[3], "-05.0");
    EXPECT_EQ(c[4], "-08.0");
}

// A report of today's shape: the temperature found past a runway range, a
// fraction of a mile and a doubled blank; slashes and a left-out dew point
// give missing values, and so does an altimeter of slashes with the
// station up: no NaN in message or record.
TEST_F(MetarTest, RealShapedReportGivesItsValuesOrMissing)
{
    sim_.set_report("", "METAR KSEA 121853Z AUTO  /////KT 1/2SM R16L/2400V4000FT FG M02/ A////", "\r\n");
    start("METAR;Timebase,5\nMETAR;Altitude,1000\n");
    NET_METAR_Report r = reports(1)[0].as<NET_METAR_Report>();
    EXPECT_EQ(r.WS, MVC);
    EXPECT_EQ(r.WD, MVC);
    EXPECT_EQ(r.T, -2);
    EXPECT_EQ(r.TD, MVC);
    EXPECT_EQ(r.P, MVC);
    std::vector<std::string> a;
    ASSERT_TRUE(wait_until([&] { return !(a = st_.records("a")).empty(); }));
    EXPECT_EQ(a.back().find("nan"), std::string::npos) << a.back();
    EXPECT_NE(a.back().find("-02.0"), std::string::npos) << a.back();
}

// A report without its delimiter waits until twice the time base, then
// comms end; whole reports bring them back.
TEST_F(MetarTest, NoDelimiterWaitsUntilTheLimit)
{
    start("METAR;Timebase,3\n");
    sim_.set_period(0);
    st_.probe.pump(0.5);
    st_.probe.clear();
    const double t0 = mono_now();
    sim_.send("METAR KDEN 121853Z 27015KT M05/M08 A2992");
    ASSERT_TRUE(st_.probe.wait_monitor("METAR: Comms lost", 30)) << st_.client.err();
    EXPECT_GT(mono_now() - t0, 4.0) << "gave up before the limit of 6 s";
    EXPECT_TRUE(st_.of("MSG_METAR_REPORT").empty());
    sim_.set_period(1.0);
    ASSERT_TRUE(st_.probe.wait_monitor("METAR: Comms restored", 60)) << st_.client.err();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A quiet line costs almost no processor time.
TEST_F(MetarTest, SlowQuietMinuteCostsLittleCpu)
{
    start("METAR;Timebase,10\n");
    sim_.set_period(0);
    const double cpu0 = proc_cpu_seconds(st_.client.pid());
    st_.probe.pump(60.0);
    const double used = proc_cpu_seconds(st_.client.pid()) - cpu0;
    EXPECT_LT(used, 2.0);
    fprintf(stderr, "client cpu seconds over the minute: %.2f\n", used);
}
