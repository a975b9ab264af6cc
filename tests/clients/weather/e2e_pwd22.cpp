// The present-weather sensor client as a real process with the server, the
// serial daemon and the sensor simulator.
#include <gtest/gtest.h>

#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/pwd22.h"
#include "pwd22_sim.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

double field_time(const std::string &line)
{
    char f[64];
    return UTIL_stringfield(line.c_str(), ",", 2, f, sizeof f) ? atof(f) : -1;
}

class Pwd22Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_.set_period(1.0);
        ASSERT_TRUE(sim_.start("ttyPWD"));
        ASSERT_TRUE(st_.start("vak2.pwd22", "PWD", sim_.link_path())) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_PWD22_STATUS", true, 30)) << st_.client.err();
    }
    Pwd22Sim sim_;
    ClientStation st_;
};

} // namespace

// The set-up transcript; each message's record at the arrival of the one
// before, with its fields.
TEST_F(Pwd22Test, SetupAndRecords)
{
    // The status can come before the last start command is in.
    ASSERT_TRUE(sim_.wait_lines(3)) << sim_.received();
    std::vector<std::string> l = sim_.received_lines();
    EXPECT_EQ(l[0], "OPEN");
    EXPECT_EQ(l[1], "AMES 2 60");
    EXPECT_EQ(l[2], "CLOSE");
    EXPECT_EQ(sim_.received(), "OPEN\rAMES 2 60\rCLOSE\r");

    ASSERT_TRUE(wait_until([&] {
        st_.probe.pump(0.05);
        return st_.of("MSG_PWD22_REPORT").size() >= 3;
    }, 30)) << st_.client.err();
    std::vector<ProbeMsg> m = st_.of("MSG_PWD22_REPORT");
    NET_PWD22_Report r = m[1].as<NET_PWD22_Report>();
    EXPECT_EQ(r.vis_1min, 1234);
    EXPECT_STREQ(r.nws_code, "R-_");
    EXPECT_EQ(r.pwc_1hour, 63);
    EXPECT_GT(m[2].as<NET_PWD22_Report>().start_time, m[1].as<NET_PWD22_Report>().start_time);
    std::vector<std::string> a;
    ASSERT_TRUE(wait_until([&] { return (a = st_.records("a")).size() >= 3; }));
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(field_time(a[i]), (double)(long)m[i].as<NET_PWD22_Report>().start_time) << i;
    std::vector<std::string> c = record_columns(a[1]);
    std::string joined;
    for (const std::string &s : c)
        joined += (joined.empty() ? "" : ",") + s;
    EXPECT_EQ(joined, "0000,0,0,01234,12345,R-_,061,060,063,01.25,12.50,015");
}

// A message with a slash in a field ends comms; good ones restore them.
TEST_F(Pwd22Test, BadMessageEndsComms)
{
    std::string t = Pwd22Model::text();
    t.replace(2, 6, "  /234");
    sim_.set_text(t);
    ASSERT_TRUE(st_.probe.wait_monitor("PWD: Comms lost", 30)) << st_.client.err();
    sim_.set_text(Pwd22Model::text());
    ASSERT_TRUE(st_.probe.wait_monitor("PWD: Comms restored", 60)) << st_.client.err();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}
