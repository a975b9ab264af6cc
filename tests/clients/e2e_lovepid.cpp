// The Love PID client as a real process: the server, the serial daemon,
// vak2.lovepid and a bus of simulated controllers on a pseudo-terminal,
// watched through a bus probe, the controllers' transcripts and the log.
#include <gtest/gtest.h>

#include <algorithm>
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

// Set-points by message and shared output: the scaled digits and sign, the
// exact decimals, the manual output, refusals, and values never written.
TEST_F(LovePidTest, SetpointsReachTheControllers)
{
    start("LP;SPVar;Heat;chan,32\nLP;SPVar;Heat;cal,1;2\n");
    const struct {
        const char *what;
        unsigned addr;
        double sp;
        std::vector<std::string> frames;
        const char *monitor;
    } cases[] = {
        {"negative, one decimal", 0x31, -12.5, {"031A", "0200012511"}, nullptr},
        {"exact at two decimals", 0x32, 0.29, {"031A", "0200002900"}, nullptr},
        {"largest", 0x31, 999.9, {"031A", "0200999900"}, nullptr},
        {"manual output", 0x101, 50.0, {"0266050000"}, nullptr},
        {"scales above 9999", 0x31, 1200.0, {"031A"}, "LP: 031 setpoint out of range (1200.00)"},
        {"manual above 999.9", 0x101, 1000.0, {}, "LP: Manual output out of range (1000.0)"},
        {"missing", 0x31, kMissing, {}, nullptr},
        {"not a number", 0x32, NAN, {}, nullptr},
        {"infinite", 0x101, INFINITY, {}, nullptr},
        {"unknown address", 0x33, 5.0, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t from[3] = {sim_.commands(0x31).size(), sim_.commands(0x101).size(), sim_.commands(0x32).size()};
        set((WORD)c.addr, c.sp);
        if (c.monitor != nullptr) {
            EXPECT_TRUE(st_.probe.wait_monitor(c.monitor)) << st_.client.err();
        }
        if (!c.frames.empty()) {
            size_t k = c.addr == 0x31 ? 0 : c.addr == 0x101 ? 1 : 2;
            EXPECT_TRUE(wait_until([&] { return since(c.addr, from[k]).size() >= c.frames.size(); }));
        }
        // Every poll goes round all three.
        ASSERT_TRUE(polls(0x31, c.frames.empty() ? 2 : 1));
        for (unsigned a : {0x31u, 0x101u, 0x32u}) {
            size_t k = a == 0x31 ? 0 : a == 0x101 ? 1 : 2;
            EXPECT_EQ(since(a, from[k]), a == c.addr ? c.frames : std::vector<std::string>{}) << std::hex << a;
        }
    }
    EXPECT_DOUBLE_EQ(sim_.ctl(0x31).sp, 999.9);
    EXPECT_DOUBLE_EQ(sim_.ctl(0x32).sp, 0.29);
    EXPECT_DOUBLE_EQ(sim_.ctl(0x101).manual_out, 50.0);
    NET_LOVEPID_Status s = last_status();
    EXPECT_TRUE(s.have_comms[0] && s.have_comms[1] && s.have_comms[2]) << "refusals keep comms";

    // The shared output through its calibration: 1 + 2 * 3.
    NET_IO_Real heat{};
    strcpy(heat.name, "heat");
    heat.val = 3.0;
    size_t from = sim_.commands(0x32).size();
    st_.probe.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, heat);
    ASSERT_TRUE(wait_until([&] { return since(0x32, from).size() >= 2; })) << st_.client.err();
    EXPECT_EQ(since(0x32, from), (std::vector<std::string>{"031A", "0200070000"}));
}

// "0.5" puts a controller in manual-output mode; every manual output
// written is announced with the set-points at once; a decimal-places reply
// out of range is asked for a second time.
TEST_F(LovePidTest, ManualOutputsAnnouncedAndPlacesAskedTwice)
{
    start("LP;32;ManualOutput,0.5\n");
    EXPECT_EQ(sim_.count(0x32, "0408"), 0u) << "manual mode kept: " << ::testing::PrintToString(sim_.commands(0x32));
    size_t from = sim_.commands(0x32).size();
    set(0x32, 10.0);
    ASSERT_TRUE(wait_until([&] { return !since(0x32, from).empty(); })) << st_.client.err();
    EXPECT_EQ(since(0x32, from), std::vector<std::string>{"0266010000"});

    st_.probe.clear();
    from = sim_.commands(0x101).size();
    for (double v : {10.0, 20.0, 30.0})
        set(0x101, v);
    ASSERT_TRUE(wait_until([&] { return since(0x101, from).size() >= 3; })) << st_.client.err();
    EXPECT_EQ(since(0x101, from), (std::vector<std::string>{"0266010000", "0266020000", "0266030000"}));
    for (double v : {10.0, 20.0, 30.0})
        EXPECT_TRUE(st_.probe.wait_for([&](const ProbeMsg &m) {
            return m.name == "MSG_LOVEPID_SETPOINTS" && m.as<NET_LOVEPID_Setpoints>().sp[1] == v;
        })) << v;

    sim_.with_ctl(0x31, [](LoveCtl &c) { c.bad_places = 1; });
    from = sim_.commands(0x31).size();
    set(0x31, 12.5);
    ASSERT_TRUE(wait_until([&] { return since(0x31, from).size() >= 3; })) << st_.client.err();
    EXPECT_EQ(since(0x31, from), (std::vector<std::string>{"031A", "031A", "0200012500"}));
    EXPECT_DOUBLE_EQ(sim_.ctl(0x31).sp, 12.5);
    ASSERT_TRUE(polls(0x31, 1));
    for (const ProbeMsg &m : st_.of("MSG_LOVEPID_STATUS"))
        EXPECT_TRUE(m.as<NET_LOVEPID_Status>().have_comms[0]) << "comms kept";
}

// An error reply drops the controller with its text in the status; one
// that answers with the status digit alone at start still starts.
TEST_F(LovePidTest, ErrorRepliesAndShortStatus)
{
    sim_.add(0x34, 1);
    sim_.with_ctl(0x34, [](LoveCtl &c) { c.status_digit_only = true; });
    start("LP;Controls,31;34\n", false);
    ASSERT_TRUE(wait_until([&] { return sim_.count(0x34, "032C") >= 1; })) << "the start goes past the status";
    EXPECT_EQ(since(0x34, 0, true)[1], "032C") << "status digit 4: no 0400";
    sim_.with_ctl(0x34, [](LoveCtl &c) { c.status_digit_only = false; });
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) {
            return m.name == "MSG_LOVEPID_STATUS" && m.as<NET_LOVEPID_Status>().have_comms[0] &&
                   m.as<NET_LOVEPID_Status>().have_comms[1];
        },
        30.0));

    // The poll and both tries of the restart: the status goes out between
    // the restart and the next pass.
    sim_.with_ctl(0x31, [](LoveCtl &c) {
        c.errors = 3;
        c.error_text = "OVERRANGE";
    });
    ASSERT_TRUE(st_.probe.wait_monitor("LP: 031 comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_LOVEPID_STATUS" && !m.as<NET_LOVEPID_Status>().have_comms[0] &&
               std::string(m.as<NET_LOVEPID_Status>().error[0].error) == "OVERRANGE";
    }));
    EXPECT_TRUE(st_.probe.wait_monitor("LP: 031 comms restore failed"));
    EXPECT_TRUE(polls(0x34, 2)) << "the other goes on";
}

// A silent controller is lost and retried on its own while the others go
// on; a set-point sent while it is down goes out at its restore.
TEST_F(LovePidTest, SlowSilentControllerLostAndRestored)
{
    start();
    sim_.set_silent(0x32, true);
    ASSERT_TRUE(st_.probe.wait_monitor("LP: 032 comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("LP: 032 comms restore failed", 30.0));
    size_t from = sim_.commands(0x32).size();
    set(0x32, 7.25);
    ASSERT_TRUE(polls(0x31, 3)) << "the others keep polling";
    ASSERT_TRUE(polls(0x101, 1));
    EXPECT_EQ(since(0x32, from), std::vector<std::string>{});
    // The status goes out after the text, later in the pass.
    NET_LOVEPID_Status s{};
    EXPECT_TRUE(st_.probe.wait_for_as<NET_LOVEPID_Status>(
        "MSG_LOVEPID_STATUS",
        [](const NET_LOVEPID_Status &x) { return x.have_comms[0] && x.have_comms[1] && !x.have_comms[2]; },
        kDeadline, &s));
    EXPECT_STREQ(s.error[2].error, "");

    sim_.set_silent(0x32, false);
    ASSERT_TRUE(st_.probe.wait_monitor("LP: 032 comms restored", 30.0)) << st_.client.err();
    ASSERT_TRUE(wait_until([&] { return sim_.ctl(0x32).sp == 7.25; })) << "written at the restore";
    std::vector<std::string> texts = st_.probe.monitor_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("LP: 032 comms restore failed")), 1)
        << "one restore failure reported";
}

// Between polls the client sleeps rather than spins; SIGTERM ends with status 0 and
// writes nothing more to the controllers.
TEST_F(LovePidTest, CheapAndQuietAtExit)
{
    start();
    const double c0 = st_.client.cpu_seconds(), s0 = st_.seriald.cpu_seconds(), t0 = mono_now();
    ASSERT_TRUE(polls(0x31, 4));
    const double wall = mono_now() - t0;
    EXPECT_LT(st_.client.cpu_seconds() - c0, 0.1 * wall);
    EXPECT_LT(st_.seriald.cpu_seconds() - s0, 0.1 * wall);
    size_t from[3] = {sim_.commands(0x31).size(), sim_.commands(0x101).size(), sim_.commands(0x32).size()};
    ASSERT_TRUE(st_.stop()) << st_.client.err();
    EXPECT_EQ(since(0x31, from[0]), std::vector<std::string>{});
    EXPECT_EQ(since(0x101, from[1]), std::vector<std::string>{});
    EXPECT_EQ(since(0x32, from[2]), std::vector<std::string>{});
}
