// The PAX client as a real process with the server, the serial daemon and
// the PAX simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/pax.h"
#include "pax_report.h"
#include "pax_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class PaxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start("ttyPAX"));
        sim_.set_period(0.2);
        ASSERT_TRUE(st_.start("vak2.paxQ", "PAX", sim_.link_path())) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_PAX_STATUS", true)) << st_.client.err();
    }

    NET_PAX_Zero zero()
    {
        ProbeMsg z;
        EXPECT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_PAX_ZERO"; }, kDeadline, &z));
        st_.probe.clear();
        return z.as<NET_PAX_Zero>();
    }

    // The record "a" of the average at t.
    std::vector<std::string> avg_record(double t)
    {
        const std::string tag = "," + std::to_string((long)t) + ",";
        std::string line;
        EXPECT_TRUE(wait_until([&] {
            for (const std::string &l : st_.records("a"))
                if (l.find(tag) != std::string::npos)
                    line = l;
            return !line.empty();
        }));
        return record_columns(line);
    }

    void wait_mode(int mode)
    {
        st_.probe.clear();
        ASSERT_TRUE(st_.probe.wait_for([&](const ProbeMsg &m) {
            return m.name == "MSG_PAX_INSTANT" && m.as<NET_PAX_Instant>().mode == mode;
        }));
    }

    PaxSim sim_;
    ClientStation st_;
};

} // namespace

// A zero and a flush: the zero message and record "c" with missing shifts,
// then shifts at the next zero; F2 6000 for that interval and 0000 for the
// next; optical averages of measure mode only.
TEST_F(PaxTest, ZeroFlushFlagsAndModeGatedAverages)
{
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_PAX_AVERAGE"));
    st_.probe.clear();
    sim_.play({1, 1, 1, 2, 2});
    NET_PAX_Zero z = zero();
    EXPECT_EQ(z.ba, PaxModel::zero_ba(1));
    EXPECT_EQ(z.bs, PaxModel::zero_bs(1));
    EXPECT_EQ(z.baPhase, PaxModel::zero_phase(1));
    EXPECT_EQ(z.baShift, MVC);
    EXPECT_EQ(z.bsShift, MVC);
    std::vector<std::string> c;
    ASSERT_TRUE(wait_until([&] { return !(c = st_.records("c")).empty(); }));
    std::vector<std::string> cc = record_columns(c.back());
    ASSERT_EQ(cc.size(), 3u);
    EXPECT_EQ(atof(cc[0].c_str()), PaxModel::zero_bs(1));
    EXPECT_EQ(atof(cc[1].c_str()), PaxModel::zero_ba(1));
    EXPECT_EQ(atof(cc[2].c_str()), PaxModel::zero_phase(1));
    EXPECT_EQ(st_.headers("BazQ_PAX;Wavelength;0,870;PAX").size(), 1u);

    wait_mode(0);
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_PAX_AVERAGE", &am));
    NET_PAX_Reading a = am.as<NET_PAX_Reading>();
    EXPECT_EQ(a.flags, 0x6000u);
    for (int i = 0; i < PAX_N_VALUES; i++)
        EXPECT_DOUBLE_EQ(a.*PAX_values[i], PaxModel::value(i)) << i;
    std::vector<std::string> r = avg_record(1500000060.0);
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[0], "0000");
    EXPECT_EQ(r[1], "6000");
    EXPECT_EQ(atof(r[3].c_str()), PaxModel::value(0)) << "BaQ";

    st_.probe.pump(0.5);
    ASSERT_TRUE(st_.new_average(1500000120.0, "MSG_PAX_AVERAGE", &am));
    EXPECT_EQ(am.as<NET_PAX_Reading>().flags, 0u);
    EXPECT_EQ(avg_record(1500000120.0)[1], "0000");

    // A flush mode's instant carries no optical values.
    sim_.play({2, 2, 1, 1, 0});
    wait_mode(2);
    NET_PAX_Instant in = st_.of("MSG_PAX_INSTANT").back().as<NET_PAX_Instant>();
    EXPECT_EQ(in.in.ba, MVC);
    EXPECT_EQ(in.ra.bs, MVC);
    EXPECT_EQ(in.in.p, PaxModel::value(4));
    EXPECT_NEAR(in.next_mode - in.start_time, 30, 1e-6);
    z = zero();
    EXPECT_DOUBLE_EQ(z.baShift, -0.5);
    EXPECT_DOUBLE_EQ(z.bsShift, -1.0);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Good lines do not reset the bad-line count: ten bad ones, good ones, then
// one more bad one end comms.
TEST_F(PaxTest, TheEleventhBadLineSinceTheStartEndsComms)
{
    sim_.play({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0});
    ASSERT_TRUE(wait_until([&] { return sim_.script_left() == 0; }));
    st_.probe.clear();
    st_.probe.pump(1.0);
    ASSERT_GE(st_.of("MSG_PAX_INSTANT").size(), 2u) << "ten bad lines keep comms";
    EXPECT_TRUE(st_.probe.monitor_texts().empty());
    sim_.play({-1});
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Excessive bad reports")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Comms lost"));
}

// Eleven bad lines end comms; silence for 20 s too; the instrument's return
// restores them.
TEST_F(PaxTest, SlowBadLinesAndSilenceEndComms)
{
    sim_.set_garbled(true);
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Excessive bad reports")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Comms lost"));
    sim_.set_garbled(false);
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Comms restored", 40.0)) << st_.client.err();
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Comms lost", 40.0)) << st_.client.err();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("PAX: Comms restored", 40.0)) << st_.client.err();
}
