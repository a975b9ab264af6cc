// The CAPS client as a real process with the server, the serial daemon and
// the CAPS simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "caps_sim.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/caps.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class CapsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyCAPS")); }
    void start(const std::string &extra = "", bool wait = true)
    {
        ASSERT_TRUE(st_.start("vak2.capsG", "CAPS", sim_.link_path(), extra)) << st_.client.err();
        if (wait) {
            ASSERT_TRUE(st_.wait_status("MSG_CAPS_STATUS", true)) << st_.client.err();
        }
    }
    // The commands received, ESC removed.
    std::vector<std::string> commands(size_t from = 0)
    {
        std::vector<std::string> out, all = sim_.received_lines();
        for (size_t i = from; i < all.size(); i++)
            if (!all[i].empty() && all[i][0] == '\x1b')
                out.push_back(all[i].substr(1));
        return out;
    }
    NET_CAPS_Zero zero()
    {
        ProbeMsg z;
        EXPECT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_CAPS_ZERO"; }, kDeadline, &z));
        st_.probe.clear();
        return z.as<NET_CAPS_Zero>();
    }
    CapsSim sim_;
    ClientStation st_;
};

// The transcript of a start with the zero and flush lengths; the clock.
TEST_F(CapsTest, StartTranscriptWithLengthsZerosAndAverages)
{
    const time_t launched = time(nullptr);
    start("CAPS;ZeroLength,1:30\nCAPS;FlushLength,30\n");
    const time_t started = time(nullptr);
    // The status can come before the last start command is in.
    std::vector<std::string> c;
    ASSERT_TRUE(wait_until([&] { return (c = commands()).size() >= 8; })) << sim_.received();
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], "q");
    EXPECT_EQ(c[1], "Q");
    EXPECT_EQ(c[4], "h");
    EXPECT_EQ(c[5], "G");
    EXPECT_EQ(c[6], "M 8 90");
    EXPECT_EQ(c[7], "M 7 30");
    struct tm tm = {};
    ASSERT_EQ(sscanf(c[2].c_str(), "D %d/%d/%d", &tm.tm_mon, &tm.tm_mday, &tm.tm_year), 3) << c[2];
    ASSERT_EQ(sscanf(c[3].c_str(), "T %d:%d:%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec), 3) << c[3];
    EXPECT_EQ(c[3].size(), 10u);
    tm.tm_mon -= 1;
    tm.tm_year -= 1900;
    // The client's time during its start, whatever the start took.
    EXPECT_GE(timegm(&tm), launched);
    EXPECT_LE(timegm(&tm), started);

    // No ZeroAt: nothing scheduled.
    ProbeMsg zs;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_CAPS_ZEROSCHEDULE"; }, kDeadline,
                                   &zs));
    EXPECT_EQ(zs.as<NET_CAPS_ZeroSchedule>().time_next, -1);

    // The first report outside a baseline period records the baseline.
    NET_CAPS_Zero z = zero();
    EXPECT_EQ(z.baseline, 3.0);
    EXPECT_EQ(z.shift, MVC);

    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_CAPS_AVERAGE"));
    const size_t before = sim_.received_lines().size();
    st_.probe.send("MSG_CAPS_ISSUE_ZERO", 0, "CAPS");
    ASSERT_TRUE(sim_.wait_for_command("^\x1bZ$", kDeadline, before));
    z = zero();
    EXPECT_EQ(z.baseline, 3.5);
    EXPECT_DOUBLE_EQ(z.shift, 0.5);
    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("c")).size() == 2; }));
    EXPECT_EQ(record_columns(recs.back()), (std::vector<std::string>{"0003.500"}));

    // The baseline period's extinction feeds no average, its flag shows.
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_CAPS_AVERAGE", &am));
    NET_CAPS_Reading a = am.as<NET_CAPS_Reading>();
    const CapsModel m = sim_.model();
    EXPECT_DOUBLE_EQ(a.ext, m.ext);
    EXPECT_DOUBLE_EQ(a.press, m.torr * 1.33322);
    EXPECT_DOUBLE_EQ(a.temp, 25.0);
    EXPECT_EQ(a.flags, 0u) << "the last report's flags";
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("a")).size() == 2; }));
    EXPECT_EQ(record_columns(recs.back()),
              (std::vector<std::string>{"0000", "0000", "0025.500", "25.00", "1013.25"}));
    EXPECT_EQ(st_.headers("BeG_CAPS;Wavelength;0,532;Aerodyne CAPS").size(), 1u);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Without the lengths no "M" command goes out; a zero scheduled two seconds
// after the start is written and the next one announced.
TEST_F(CapsTest, ScheduledZeroWrittenAndAnnounced)
{
    const time_t now = time(nullptr);
    const long at = (long)(now % 3600) + 4;
    char offset[32];
    snprintf(offset, sizeof offset, "%ld:%02ld", at / 60, at % 60);
    start(std::string("CAPS;ZeroHours,1\nCAPS;ZeroAt;") + offset + ",1\n");
    const FTIME due = (FTIME)(now - now % 3600 + at);
    for (const std::string &c : commands())
        EXPECT_NE(c[0], 'M') << c;
    ProbeMsg zs;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_CAPS_ZEROSCHEDULE"; }, kDeadline,
                                   &zs));
    EXPECT_EQ(zs.as<NET_CAPS_ZeroSchedule>().time_next, due);
    st_.probe.clear();
    ASSERT_TRUE(sim_.wait_for_command("^\x1bZ$", 20.0)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_CAPS_ZEROSCHEDULE"; }, kDeadline,
                                   &zs));
    EXPECT_EQ(zs.as<NET_CAPS_ZeroSchedule>().time_next, due + 3600);
    EXPECT_GE(time(nullptr), (time_t)due);
}

// The interpreter shown too late: the start fails and the retry succeeds.
TEST_F(CapsTest, SlowInterpreterNotShownWithin20s)
{
    sim_.set_interpreter_delay(23.0);
    start("", false);
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Failed to initialize comms", 40.0)) << st_.client.err();
    sim_.set_interpreter_delay(0.3);
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Comms restored", 40.0)) << st_.client.err();
    EXPECT_GE(sim_.command_count("^\x1bQ$"), 2u);
}

// Eleven bad lines end comms; a zero asked for then is not written;
// silence ends comms too; the instrument's return restores them.
TEST_F(CapsTest, SlowBadLinesSilenceAndZeroWithoutComms)
{
    start();
    sim_.set_garbled(true);
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Excessive bad reports")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Comms lost"));
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Comms restore failed", 40.0));
    const size_t z_before = sim_.command_count("^\x1bZ$");
    st_.probe.send("MSG_CAPS_ISSUE_ZERO", 0, "CAPS");
    st_.probe.pump(1.0);
    EXPECT_EQ(sim_.command_count("^\x1bZ$"), z_before);
    sim_.set_garbled(false);
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Comms restored", 40.0)) << st_.client.err();
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Comms lost", 20.0)) << st_.client.err();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("CAPS: Comms restored", 60.0)) << st_.client.err();
}

} // namespace
