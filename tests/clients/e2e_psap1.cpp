// vak2.psap and vak2.psapG as real processes with the server, the serial
// daemon and the one-wavelength simulator; the bus probe stands in for the
// console and the control daemon's averages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/psap.h"
#include "psap1_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

struct Program {
    const char *bin;
    const char *w;  // column letter
};

class Psap1Test : public ::testing::TestWithParam<Program> {
protected:
    void start()
    {
        ASSERT_TRUE(sim_.start("ttyPSAP"));
        sim_.set_period(0.1);
        ASSERT_TRUE(st_.start(GetParam().bin, "PSAP", sim_.link_path())) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_PSAP_STATUS", true)) << st_.client.err();
    }
    bool filter_status(bool changing, double timeout = kDeadline)
    {
        return st_.probe.wait_for(
            [&](const ProbeMsg &p) {
                return p.name == "MSG_PSAP_FILTERSTATUS" && p.as<NET_PSAP_FilterStatus>().changing_filter == changing;
            },
            timeout);
    }

    Psap1Sim sim_;
    ClientStation st_;
};

} // namespace

// A known absorption in the average, the common average (green) and record
// "a"; the set command, a broadcast from another name ignored.
TEST_P(Psap1Test, AveragesAndSetCommand)
{
    start();
    ASSERT_TRUE(st_.new_average(1700000000.0, "MSG_PSAP_AVERAGE"));
    st_.probe.pump(2.0);
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1700000060.0, "MSG_PSAP_AVERAGE", &am));
    const double bap = sim_.model().bap;
    EXPECT_NEAR(bap, am.as<NET_PSAP_Avg>().bapG, bap * 0.01);
    ProbeMsg cm;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &p) { return p.name == "MSG_COMMON_PSAP_AVERAGE" && p.as<double>() == 1700000060.0; },
        kDeadline, &cm));
    const NET_COMMON_PSAP_Avg ca = cm.as<NET_COMMON_PSAP_Avg>();
    EXPECT_EQ(am.as<NET_PSAP_Avg>().bapG, ca.avg.bap[1]);
    EXPECT_TRUE(IS_MVC(ca.avg.bap[0]) && IS_MVC(ca.avg.bap[2]));
    std::vector<std::string> r = st_.record_at("a", 1700000060.0);
    ASSERT_EQ(6u, r.size());
    EXPECT_NEAR(bap * 1e6, atof(r[3].c_str()), bap * 1e6 * 0.01);
    EXPECT_EQ(1u, st_.headers(std::string("Ba") + GetParam().w + "_PSAP;Wavelength;0,").size());

    NET_PSAP_FilterStatus on{TRUE};
    st_.probe.send_struct("MSG_PSAP_SETFILTERSATUS", MSGFLAG_BROADCAST, nullptr, on);
    EXPECT_FALSE(filter_status(true, 2.0));
    st_.probe.send_struct("MSG_PSAP_SETFILTERSATUS", 0, "PSAP", on);
    ASSERT_TRUE(filter_status(true));
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// The filter identifier and length come only from the kept information,
// which the server replays to a restarted client.
TEST_P(Psap1Test, RestartKeepsTheFilter)
{
    start();
    NET_PSAP_FilterInfo fi{4321, 100.0};
    st_.probe.send_struct("MSG_PSAP_FILTERINFO", 0, "PSAP", fi);  // not kept: only the client's own copy is
    ASSERT_TRUE(st_.new_average(1700000000.0, "MSG_PSAP_AVERAGE"));
    st_.probe.pump(2.0);
    ASSERT_TRUE(st_.new_average(1700000060.0, "MSG_PSAP_AVERAGE"));
    std::vector<std::string> r = st_.record_at("a", 1700000060.0);
    ASSERT_EQ(6u, r.size());
    EXPECT_EQ("4321", r[2]);
    const double L = atof(r[5].c_str());
    EXPECT_GT(L, 100.0);
    st_.client.kill_and_reap();
    st_.probe.clear();
    ASSERT_TRUE(st_.client.start(GetParam().bin, {"PSAP"}));
    ASSERT_TRUE(st_.wait_status("MSG_PSAP_STATUS", true)) << st_.client.err();
    ASSERT_TRUE(st_.new_average(1700000120.0, "MSG_PSAP_AVERAGE"));
    r = st_.record_at("a", 1700000120.0);
    ASSERT_EQ(6u, r.size());
    EXPECT_EQ("4321", r[2]);
    EXPECT_GE(atof(r[5].c_str()), L);
}

TEST_P(Psap1Test, BadLinesEndComms)
{
    start();
    st_.probe.clear();
    sim_.set_garbled(true);
    ASSERT_TRUE(st_.wait_status("MSG_PSAP_STATUS", false));
    EXPECT_TRUE(st_.probe.wait_monitor("PSAP: Excessive bad reports"));
}

INSTANTIATE_TEST_SUITE_P(Programs, Psap1Test,
                         ::testing::Values(Program{"vak2.psap", "O"}, Program{"vak2.psapG", "G"}),
                         [](const auto &i) { return std::string(i.param.w); });
