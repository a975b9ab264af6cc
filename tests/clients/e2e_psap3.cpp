// The three-wavelength PSAP client as a real process with the server, the
// serial daemon and the simulator; the bus probe stands in for the console
// and the control daemon's averages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/psap3.h"
#include "psap3_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class Psap3Test : public ::testing::Test {
protected:
    void start(const std::string &extra = "")
    {
        Psap3Model m;
        m.L = 10000;
        sim_.set_model(m);
        ASSERT_TRUE(sim_.start("ttyPSAP"));
        sim_.set_period(0.1);
        ASSERT_TRUE(st_.start("vak2.psap3", "PSAP3", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_PSAP3_STATUS", true)) << st_.client.err();
    }

    bool filter_status(bool changing, double timeout = kDeadline)
    {
        return st_.probe.wait_for(
            [&](const ProbeMsg &p) {
                return p.name == "MSG_PSAP3_FILTERSTATUS" && p.as<NET_PSAP3_FilterStatus>().changing_filter == changing;
            },
            timeout);
    }


    Psap3Sim sim_;
    ClientStation st_;
};

} // namespace

// A known absorption in the PSAP average, the common average and record "a",
// with the filter time from the raw block.
TEST_F(Psap3Test, AveragesAndRecords)
{
    start("PSAP3;Cal;Q,\"0.0,0.8\"\n");
    ASSERT_TRUE(wait_until([&] { return !st_.records("n").empty(); }));  // the filter start was reported
    ASSERT_TRUE(st_.new_average(1700000000.0, "MSG_PSAP3_AVERAGE"));
    st_.probe.pump(2.0);
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1700000060.0, "MSG_PSAP3_AVERAGE", &am));
    const Psap3Model m = sim_.model();
    const NET_PSAP3_Avg a = am.as<NET_PSAP3_Avg>();
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(m.bap[c] / 0.8, a.bap[c], 1e-9) << c;
        EXPECT_NEAR(m.tr(c), a.tr[c], 2e-3) << c;
    }
    ProbeMsg cm;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &p) { return p.name == "MSG_COMMON_PSAP_AVERAGE" && p.as<double>() == 1700000060.0; },
        kDeadline, &cm));
    EXPECT_EQ(cm.as<NET_COMMON_PSAP_Avg>().avg.bap[1], a.bap[1]);
    std::vector<std::string> r = st_.record_at("a", 1700000060.0);
    ASSERT_EQ(10u, r.size());
    EXPECT_EQ("1767268800", r[2]) << "Ff";
    EXPECT_NEAR(m.bap[0] / 0.8 * 1e6, atof(r[3].c_str()), 0.01);
    EXPECT_GT(atof(r[9].c_str()), 0.0) << "L";
    EXPECT_EQ(1u, st_.headers("BaB_PSAP3;Wavelength;0,467;PSAP-3W").size());
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// The set command from the console; a broadcast from another name is ignored.
TEST_F(Psap3Test, SetCommand)
{
    start();
    NET_PSAP3_FilterStatus on{TRUE};
    st_.probe.send_struct("MSG_PSAP3_SETFILTERSATUS", MSGFLAG_BROADCAST, nullptr, on);
    EXPECT_FALSE(filter_status(true, 2.0));
    st_.probe.send_struct("MSG_PSAP3_SETFILTERSATUS", 0, "PSAP3", on);
    ASSERT_TRUE(filter_status(true));
    EXPECT_TRUE(st_.probe.wait_for([](const ProbeMsg &p) {
        return p.name == "MSG_PSAP3_INSTANT" && IS_MVC(p.as<NET_PSAP3_Instant>().bap[0]);
    }));
    NET_PSAP3_FilterStatus off{FALSE};
    st_.probe.send_struct("MSG_PSAP3_SETFILTERSATUS", 0, "PSAP3", off);
    ASSERT_TRUE(filter_status(false));
}

// After a kill the kept filter information restores length and
// normalisation: no new "n" record.
TEST_F(Psap3Test, RestartKeepsTheFilter)
{
    start();
    ASSERT_TRUE(wait_until([&] { return st_.records("n").size() == 1; }));
    ASSERT_TRUE(st_.new_average(1700000000.0, "MSG_PSAP3_AVERAGE"));
    st_.probe.pump(2.0);
    ASSERT_TRUE(st_.new_average(1700000060.0, "MSG_PSAP3_AVERAGE"));
    const double L = atof(st_.record_at("a", 1700000060.0)[9].c_str());
    ASSERT_GT(L, 0.0);
    st_.client.kill_and_reap();
    st_.probe.clear();
    ASSERT_TRUE(st_.client.start("vak2.psap3", {"PSAP3"}));
    ASSERT_TRUE(st_.wait_status("MSG_PSAP3_STATUS", true)) << st_.client.err();
    // Two passes of the filter start in the raw block.
    sim_.with_lock([] {});
    const Psap3Model before = sim_.model();
    ASSERT_TRUE(wait_until([&] { return sim_.model().L > before.L + 130 * (1.0 / 60000) / 1.781e-5; }, 30.0));
    ASSERT_TRUE(st_.new_average(1700000120.0, "MSG_PSAP3_AVERAGE"));
    st_.probe.pump(1.0);
    ASSERT_TRUE(st_.new_average(1700000180.0, "MSG_PSAP3_AVERAGE"));
    EXPECT_GE(atof(st_.record_at("a", 1700000180.0)[9].c_str()), L);
    EXPECT_EQ(1u, st_.records("n").size());
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Eleven bad lines end comms; good lines start them again.
TEST_F(Psap3Test, BadLinesEndComms)
{
    start();
    st_.probe.clear();
    sim_.set_garbled(true);
    ASSERT_TRUE(st_.wait_status("MSG_PSAP3_STATUS", false));
    EXPECT_TRUE(st_.probe.wait_monitor("PSAP3: Excessive bad reports"));
    sim_.set_garbled(false);
    ASSERT_TRUE(st_.wait_status("MSG_PSAP3_STATUS", true));
}

// The line reader keeps 255 characters: the last digit of a filter start
// that ends a 255-character line still counts.
TEST_F(Psap3Test, FullLengthLine)
{
    start();
    ASSERT_TRUE(wait_until([&] { return st_.records("n").size() == 1; }));
    sim_.set_period(0);
    st_.probe.pump(0.5);
    const std::string tail = " 10 8 6 0.9 0.9 0.9 1.0 0 0 0 \"4,0,0,0,0,0,0,260505050505";
    const std::string line = std::string(255 - tail.size(), 'X') + tail;
    ASSERT_EQ(255u, line.size());
    sim_.send(line + "\r\n");
    struct tm tm {};
    tm.tm_year = 126;
    tm.tm_mon = 4;
    tm.tm_mday = 5;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 5;
    const std::string ff = std::to_string((long long)timegm(&tm));
    EXPECT_TRUE(wait_until([&] {
        for (const std::string &l : st_.records("n"))
            if (record_columns(l)[0] == ff)
                return true;
        return false;
    }));
}
