// The Love PID client as a real process: the server, the serial daemon,
// vak2.lovepid and a bus of simulated controllers on a pseudo-terminal,
// watched through a bus probe, the controllers' transcripts and the log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "love_sim.h"
#include "net_ds/io.h"
#include "net_ds/lovepid.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr double kMissing = 9.999e-99;

class LovePidTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyLOVE")); }

    // Controllers 31 (one decimal), 101 (manual output) and 32 (two
    // decimals, lower-case replies).
    void start(const std::string &extra = "", bool wait_up = true)
    {
        sim_.add(0x31, 1);
        sim_.add(0x101, 1);
        sim_.add(0x32, 2);
        sim_.with_ctl(0x31, [](LoveCtl &c) {
            c.status = 0;
            c.pv = 21.5;
        });
        sim_.with_ctl(0x101, [](LoveCtl &c) { c.eeprom = "00"; });
        sim_.with_ctl(0x32, [](LoveCtl &c) {
            c.lower = true;
            c.status = 0x4 | 0x8;
            c.pv = -3.25;
            c.sp = 4.5;
        });
        ASSERT_TRUE(st_.start("vak2.lovepid", "LP", sim_.link_path(),
                              "LP;Controls,31;100;101;32;400\nLP;101;ManualOutput,T\nLP;031;SPInit,20.5\nLP;101;SPInit,20.5\n" + extra));
        if (wait_up) {
            ASSERT_TRUE(wait_up_all()) << st_.client.err();
        }
    }

    bool wait_up_all()
    {
        return st_.probe.wait_for(
            [](const ProbeMsg &m) {
                if (m.name != "MSG_LOVEPID_STATUS")
                    return false;
                NET_LOVEPID_Status s = m.as<NET_LOVEPID_Status>();
                return s.have_comms[0] && s.have_comms[1] && s.have_comms[2];
            },
            30.0);
    }

    NET_LOVEPID_Status last_status()
    {
        std::vector<ProbeMsg> v = st_.of("MSG_LOVEPID_STATUS");
        return v.empty() ? NET_LOVEPID_Status{} : v.back().as<NET_LOVEPID_Status>();
    }

    void set(WORD addr, double sp)
    {
        NET_LOVEPID_Setpoint s{};
        s.sp = sp;
        s.addr = addr;
        st_.probe.send_struct("MSG_LOVEPID_SET", 0, "LP", s);
    }

    // Waits until the controller took n more process-value reads.
    bool polls(unsigned addr, size_t n)
    {
        size_t want = sim_.count(addr, "00") + n;
        return wait_until([&] { return sim_.count(addr, "00") >= want; });
    }

    std::vector<std::string> since(unsigned addr, size_t from, bool with_polls = false)
    {
        std::vector<std::string> out, all = sim_.commands(addr);
        for (size_t i = from; i < all.size(); i++)
            if (with_polls || (all[i] != "00" && all[i] != "0100"))
                out.push_back(all[i]);
        return out;
    }

    LoveSim sim_;
    ClientStation st_;
};

} // namespace

// Start transcripts by status digit, mode and EEPROM state; the instant
// values every second, set-points every 5 s, the status, a shared variable
// and the average record.
TEST_F(LovePidTest, StartPollsAndAverage)
{
    start("LP;var;T1;chan,31\nLP;var;S2;chan,32:setpoint\nLP;var;Nope;chan,45\n");
    std::vector<std::string> a = sim_.commands(0x31);
    a.resize(5);
    EXPECT_EQ(a, (std::vector<std::string>{"00", "0400", "032C", "031A", "0200020500"}));
    std::vector<std::string> m = sim_.commands(0x101);
    m.resize(5);
    EXPECT_EQ(m, (std::vector<std::string>{"00", "0409", "032C", "0441", "0266020500"}))
        << "manual mode, EEPROM write enabled, the set-point as output";
    std::vector<std::string> b = sim_.commands(0x32);
    b.resize(2);
    EXPECT_EQ(b, (std::vector<std::string>{"00", "0408"}));
    EXPECT_EQ(sim_.ctl(0x32).eeprom_writes, 0);

    NET_LOVEPID_Status s = last_status();
    const WORD addrs[4] = {0x31, 0x101, 0x32, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(s.addrs[i], addrs[i]) << i;
    EXPECT_FALSE(s.have_comms[3]);

    // One instant a second, stamped with the poll's scheduled time.
    st_.probe.clear();
    ASSERT_TRUE(wait_until([&] { return st_.of("MSG_LOVEPID_INSTANT").size() >= 4; }));
    std::vector<ProbeMsg> in = st_.of("MSG_LOVEPID_INSTANT");
    double t0 = in[0].as<NET_LOVEPID_Instant>().start_time, t3 = in[3].as<NET_LOVEPID_Instant>().start_time;
    EXPECT_NEAR(t3 - t0, 3.0, 0.05);
    NET_LOVEPID_Instant last = in.back().as<NET_LOVEPID_Instant>();
    EXPECT_DOUBLE_EQ(last.pv[0], 21.5);
    EXPECT_DOUBLE_EQ(last.pv[2], -3.25);
    EXPECT_EQ(last.pv[3], kMissing);

    ProbeMsg sp;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) { return x.name == "MSG_LOVEPID_SETPOINTS"; }, 10.0, &sp));
    NET_LOVEPID_Setpoints sps = sp.as<NET_LOVEPID_Setpoints>();
    EXPECT_DOUBLE_EQ(sps.sp[0], 20.5);
    EXPECT_DOUBLE_EQ(sps.sp[1], 20.5) << "manual output kept as its set-point";
    EXPECT_DOUBLE_EQ(sps.sp[2], 4.5);
    EXPECT_EQ(sim_.count(0x101, "0100"), 0u) << "no set-point read in manual mode";
    size_t reads = sim_.count(0x31, "0100");
    ASSERT_TRUE(wait_until([&] { return sim_.count(0x31, "0100") > reads; }, 10.0));
    EXPECT_GE(sim_.count(0x31, "00") - 1, 4u) << "five polls a set-point read";

    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) { return x.name == "MSG_IO_INSTANT"; }, kDeadline, &io));
    NET_IO_MultiReal r = io.as<NET_IO_MultiReal>();
    ASSERT_EQ(r.n, 2u) << "an address not configured defines nothing";

    const double t = 1500000000.0;
    ProbeMsg avg;
    ASSERT_TRUE(st_.new_average(t, "MSG_LOVEPID_AVERAGE", &avg));
    EXPECT_NEAR(avg.as<NET_LOVEPID_Avg>().pv[0], 21.5, 1e-9);
    std::vector<std::string> cols = st_.record_at("a", t);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[1], "04.50");
    EXPECT_EQ(cols[2], "21.50");
    EXPECT_EQ(st_.headers("$Revision: 3716 $").size(), 1u);
}
