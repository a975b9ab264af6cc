// The MAAP client as a real process with the server, the serial daemon and
// the simulator; the bus probe stands in for the console and the control
// daemon's averages. Every comms start takes some 22 s of the instrument's
// own waits, so the cases are slow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/log.h"
#include "net_ds/maap.h"
#include "maap_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr double kStart = 90.0;  // a retry wait and a comms start, on a loaded machine

class MaapTest : public ::testing::Test {
protected:
    void start()
    {
        ASSERT_TRUE(sim_.start("ttyMAAP"));
        ASSERT_TRUE(st_.start("vak2.maap", "MAAP", sim_.link_path())) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_MAAP_STATUS", true, kStart)) << st_.client.err();
    }
    bool restart()
    {
        st_.client.kill_and_reap();
        st_.probe.clear();
        return st_.client.start("vak2.maap", {"MAAP"}) && st_.wait_status("MSG_MAAP_STATUS", true, kStart);
    }
    // The next filter state the client sends after a few polls (not the
    // server's replay of the kept one).
    NET_MAAP_Filter next_filter()
    {
        EXPECT_TRUE(wait_until([&] { return st_.of("MSG_MAAP_REPORT").size() >= 3; }));
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for(
            [](const ProbeMsg &p) { return p.name == "MSG_MAAP_FILTER" && p.src == "MAAP"; }, kDeadline, &m));
        return m.payload.empty() ? NET_MAAP_Filter{-2, 0, 0} : m.as<NET_MAAP_Filter>();
    }
    void new_average(double t)
    {
        NET_LOG_NewAverage na{};
        na.starttime = t;
        st_.probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    }

    MaapSim sim_;
    ClientStation st_;
};

} // namespace

// The start transcript, the monitor text, a known absorption in the report,
// the common average and record "a", status only on a change, and the spot
// advance while comms are up.
TEST_F(MaapTest, SlowStartPollsAndAverages)
{
    start();
    const std::vector<std::string> want = {"d1 0", "d2 0", "d3 0", "#", "#", "v", "Z", "K0 0", "K2 100",
                                           "K3 0", "K1 70",  "K4 1000", "KN 0", "KM 1", "JD"};
    std::vector<std::string> got = sim_.received_lines();
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(0u, got[i].rfind(want[i], 0)) << i << ": " << got[i];
    EXPECT_EQ(13u, got[6].size()) << got[6];
    // Flags 0: the server keeps the text in its monitor log.
    EXPECT_TRUE(wait_until([&] {
        return st_.server.out().find("Monitor: MAAP: MAAP serial number 147 with firmware 1.32 started comms") !=
               std::string::npos;
    }));

    ProbeMsg rm;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_MAAP_REPORT", kDeadline, &rm));
    const NET_MAAP_Report r = rm.as<NET_MAAP_Report>();
    EXPECT_DOUBLE_EQ(6.6 * 2.5, r.abs);
    EXPECT_DOUBLE_EQ(1000.0 / 60, r.Q);
    EXPECT_DOUBLE_EQ(1003.5, r.P_amb);
    ProbeMsg cm;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_COMMON_PSAP_AVERAGE", kDeadline, &cm));
    EXPECT_NEAR(6.6 * 2.5e-6, cm.as<NET_COMMON_PSAP_Avg>().avg.bap[2], 1e-15);

    new_average(1700000000.0);
    st_.probe.pump(2.0);
    new_average(1700000060.0);
    std::vector<std::string> a = st_.record_at("a", 1700000060.0);
    ASSERT_EQ(26u, a.size());
    EXPECT_EQ("000000", a[1]) << "F2";
    EXPECT_EQ("0016.50", a[5]) << "BaR";
    EXPECT_EQ("0002.50", a[9]) << "X";
    EXPECT_EQ("1003.50", a[21]) << "P3";
    EXPECT_EQ(1u, st_.headers("BaR_MAAP;Wavelength;0,670;MAAP").size());
    EXPECT_EQ(1u, st_.headers("Ipz3R_MAAP;Wavelength;0,670;MAAP").size());
    EXPECT_TRUE(st_.headers("P1_MAAP;Wavelength").empty());

    // Error words: one status per change.
    const size_t before = st_.of("MSG_MAAP_STATUS").size();
    sim_.set_errors(0x0001, 0x0002, 0x0003, 0x0004, 0x0040);
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &p) {
        return p.name == "MSG_MAAP_STATUS" && p.as<NET_MAAP_Status>().global_errors == 0x40;
    }));
    const size_t polls = st_.of("MSG_MAAP_REPORT").size();
    ASSERT_TRUE(wait_until([&] { return st_.of("MSG_MAAP_REPORT").size() >= polls + 3; }));
    std::vector<ProbeMsg> s = st_.of("MSG_MAAP_STATUS");
    ASSERT_EQ(before + 1, s.size());
    EXPECT_EQ(0x00030004u, s.back().as<NET_MAAP_Status>().detailed_errors1);
    EXPECT_EQ(0x00010002u, s.back().as<NET_MAAP_Status>().detailed_errors2);

    // The advance restarts the spot: a new identifier.
    const NET_MAAP_Filter f0 = next_filter();
    ASSERT_GT(f0.filter_time, 0);
    st_.probe.send("MSG_MAAP_ADVANCE", 0, "MAAP");
    ASSERT_TRUE(wait_until([&] { return sim_.model().advances == 1; }));
    ASSERT_TRUE(st_.probe.wait_for([&](const ProbeMsg &p) {
        return p.name == "MSG_MAAP_FILTER" && p.as<NET_MAAP_Filter>().filter_time > f0.filter_time;
    }));
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// After a kill the server's kept filter state continues the spot with the
// same identifier; a kept volume above the instrument's starts a new spot.
TEST_F(MaapTest, SlowRestartKeepsTheSpot)
{
    start();
    const NET_MAAP_Filter f0 = next_filter();
    ASSERT_GT(f0.filter_time, 0);
    ASSERT_TRUE(restart()) << st_.client.err();
    const NET_MAAP_Filter f1 = next_filter();
    EXPECT_EQ(f0.filter_time, f1.filter_time);
    EXPECT_GT(f1.length, f0.length);

    st_.client.kill_and_reap();
    sim_.set_volume(0.001);
    st_.probe.clear();
    ASSERT_TRUE(st_.client.start("vak2.maap", {"MAAP"}));
    ASSERT_TRUE(st_.wait_status("MSG_MAAP_STATUS", true, kStart));
    const NET_MAAP_Filter f2 = next_filter();
    EXPECT_GT(f2.filter_time, f1.filter_time);
    // From 0 at the new spot (its first poll counts 60 s of flow, 83 m), not
    // the kept spot's 1250 m and more.
    EXPECT_LT(f2.length, 200.0);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A missing answer drops comms; the advance then does nothing, and the
// start-up runs again once the instrument answers.
TEST_F(MaapTest, SlowMissingAnswerRestartsStartUp)
{
    start();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.wait_status("MSG_MAAP_STATUS", false));
    EXPECT_TRUE(st_.probe.wait_monitor("MAAP: Comms lost"));
    // A whole start without answers; the next one follows the retry wait.
    ASSERT_TRUE(st_.probe.wait_monitor("MAAP: Comms restore failed", kStart));
    st_.probe.send("MSG_MAAP_ADVANCE", 0, "MAAP");
    st_.probe.pump(1.0);
    const size_t mark = sim_.received_lines().size();
    sim_.set_silent(false);
    EXPECT_TRUE(sim_.wait_for_command("^d1 0$", kStart, mark));
    ASSERT_TRUE(st_.wait_status("MSG_MAAP_STATUS", true, kStart));
    EXPECT_EQ(0u, sim_.command_count("^F$"));
    EXPECT_EQ(0, sim_.model().advances);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}
