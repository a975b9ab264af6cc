// The Watlow client as a real process: the server, the serial daemon,
// vak2.watlow and the simulated controller on a pseudo-terminal, watched
// through a bus probe, the controller's transcript and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/watlow.h"
#include "wait_until.h"
#include "watlow_sim.h"

using namespace vaktest;

namespace {

constexpr double kMissing = 9.999e-99;
using Lines = std::vector<std::string>;

class WatlowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyWAT")); }

    void start(const std::string &extra = "", bool wait_up = true)
    {
        ASSERT_TRUE(st_.start("vak2.watlow", "W", sim_.link_path(), extra));
        if (wait_up) {
            ASSERT_TRUE(st_.probe.wait_for(
                [](const ProbeMsg &m) { return m.name == "MSG_WATLOW_STATUS" && m.as<NET_WATLOW_Status>().have_comms; },
                30.0))
                << st_.client.err();
        }
    }

    std::vector<NET_WATLOW_Status> statuses()
    {
        std::vector<NET_WATLOW_Status> out;
        for (const ProbeMsg &m : st_.of("MSG_WATLOW_STATUS"))
            out.push_back(m.as<NET_WATLOW_Status>());
        return out;
    }

    void set(char chan, double v)
    {
        NET_WATLOW_OneChannel s{};
        s.chan = chan;
        s.val = v;
        st_.probe.send_struct("MSG_WATLOW_SET", 0, "W", s);
    }

    size_t n_commands() { return sim_.state().commands.size(); }

    // Commands from index from on, the readings and error requests aside.
    Lines since(size_t from)
    {
        Lines out, all = sim_.state().commands;
        for (size_t i = from; i < all.size(); i++)
            if (all[i] != "? SPA" && all[i] != "? SPB" && all[i] != "? ER2" && !all[i].empty())
                out.push_back(all[i]);
        return out;
    }

    bool readings(size_t n)
    {
        size_t want = sim_.count("? SPB") + n;
        return wait_until([&] { return sim_.count("? SPB") >= want; }, 30.0);
    }

    WatlowSim sim_;
    ClientStation st_;
};

} // namespace

// The start dialogue, a reading every 5 s with its transcript, the status,
// a shared variable and the average record.
TEST_F(WatlowTest, StartReadingsAndAverage)
{
    start("W;var;TA;chan,a\nW;var;Bad;chan,c\n");
    ASSERT_TRUE(readings(1));
    // The reading's last command may still be on its way.
    ASSERT_TRUE(wait_until([&] { return sim_.state().commands.size() >= 10; }));
    Lines c = sim_.state().commands;
    c.resize(10);
    EXPECT_EQ(c, (Lines{"", "", "? ER2", "= SPEE 1", "? SPA", "", "? ER2", "? SPB", "", "? ER2"}));
    std::vector<NET_WATLOW_Status> s = statuses();
    ASSERT_GE(s.size(), 2u);
    EXPECT_FALSE(s[0].have_comms) << "post_init's status first";
    EXPECT_TRUE(s.back().have_comms);
    EXPECT_EQ(s.back().err, 0);

    ProbeMsg in;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_WATLOW_INSTANT"; }, 10, &in));
    EXPECT_DOUBLE_EQ(in.as<NET_WATLOW_Channels>().chA, 21.5);
    EXPECT_DOUBLE_EQ(in.as<NET_WATLOW_Channels>().chB, -3.25);
    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_IO_INSTANT"; }, 10, &io));
    EXPECT_EQ(io.as<NET_IO_MultiReal>().n, 1u);

    // Answers that are no number, and numbers that are not finite.
    sim_.with_state([](WatlowState &w) {
        w.ch_a = "abc";
        w.ch_b = "inf";
    });
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) {
            return m.name == "MSG_WATLOW_INSTANT" && m.as<NET_WATLOW_Channels>().chB == kMissing;
        },
        15, &in));
    EXPECT_EQ(in.as<NET_WATLOW_Channels>().chA, 0.0);

    // The missing value stays out of the average.
    ProbeMsg avg;
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_WATLOW_AVERAGE", &avg));
    EXPECT_DOUBLE_EQ(avg.as<NET_WATLOW_Avg>().chB, -3.25);
    Lines cols = st_.record_at("a", 1500000000.0);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(st_.headers("$Revision: 2119 $").size(), 1u);
}

// Set-points by message and shared output; only channels A and B, and
// only values that exist.
TEST_F(WatlowTest, SetpointsAndErrorCodes)
{
    start("W;SPVar;Heat;chan,b\n");
    const struct {
        const char *what;
        char chan;
        double v;
        Lines sent;
    } cases[] = {
        {"lower-case b", 'b', 21.26, {"= SPB 21.3"}},
        {"A", 'A', -5.0, {"= SPA -5.0"}},
        {"another letter", 'C', 7.0, {}},
        {"missing", 'A', kMissing, {}},
        {"not a number", 'B', NAN, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t from = n_commands();
        size_t n_sp = st_.of("MSG_WATLOW_SETPOINTS").size();
        set(c.chan, c.v);
        if (!c.sent.empty()) {
            EXPECT_TRUE(wait_until([&] { return st_.of("MSG_WATLOW_SETPOINTS").size() > n_sp; }));
        } else {
            st_.probe.pump(1.0);
        }
        EXPECT_EQ(since(from), c.sent);
    }
    NET_WATLOW_Channels sp = st_.of("MSG_WATLOW_SETPOINTS").back().as<NET_WATLOW_Channels>();
    EXPECT_DOUBLE_EQ(sp.chA, -5.0);
    EXPECT_DOUBLE_EQ(sp.chB, 21.26);
    EXPECT_DOUBLE_EQ(sim_.state().sp_b, 21.3);

    NET_IO_Real heat{};
    strcpy(heat.name, "Heat");
    heat.val = 30.0;
    size_t from = n_commands();
    st_.probe.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, heat);
    ASSERT_TRUE(wait_until([&] { return !since(from).empty(); })) << st_.client.err();
    EXPECT_EQ(since(from), Lines{"= SPB 30.0"});

    // An error code that comes and goes: two statuses, comms kept.
    size_t n = statuses().size();
    sim_.set_error(5);
    ASSERT_TRUE(wait_until([&] { return statuses().size() > n; }, 15));
    EXPECT_EQ(statuses().back().err, 5);
    EXPECT_TRUE(statuses().back().have_comms);
    ASSERT_TRUE(readings(1));
    sim_.set_error(0);
    ASSERT_TRUE(wait_until([&] { return statuses().size() > n + 1; }, 15));
    EXPECT_EQ(statuses().back().err, 0);
    EXPECT_TRUE(statuses().back().have_comms);
    EXPECT_EQ(statuses().size(), n + 2);
    Lines texts = st_.probe.monitor_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("W: Comms lost")), 0);
}

// An error code at start keeps the controller out of use: no "= SPEE 1",
// no set-points, until the code is back to 0.
TEST_F(WatlowTest, SlowErrorCodeAtStart)
{
    sim_.set_error(3);
    start("", false);
    ASSERT_TRUE(st_.probe.wait_monitor("W: Failed to initialize comms")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_WATLOW_STATUS" && m.as<NET_WATLOW_Status>().err == 3; }));
    set('A', 12.0);
    st_.probe.pump(1.0);
    EXPECT_EQ(sim_.count("= SPEE 1"), 0u);
    sim_.set_error(0);
    ASSERT_TRUE(st_.probe.wait_monitor("W: Comms restored", 40.0)) << st_.client.err();
    EXPECT_EQ(sim_.count("= SPEE 1"), 1u);
    ASSERT_TRUE(wait_until([&] { return sim_.state().sp_a == 12.0; })) << "the stored set-point at the start";
    EXPECT_TRUE(statuses().back().have_comms);
}

// A silent controller: comms lost by the reading, restored after the
// retry pause, the set-point sent while down written at the restore.
TEST_F(WatlowTest, SlowSilentLostAndRestored)
{
    start();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("W: Comms lost", 30.0)) << st_.client.err();
    EXPECT_FALSE(statuses().back().have_comms);
    ASSERT_TRUE(st_.probe.wait_monitor("W: Comms restore failed", 30.0));
    set('B', 4.5);
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("W: Comms restored", 40.0)) << st_.client.err();
    ASSERT_TRUE(wait_until([&] { return sim_.state().sp_b == 4.5; }));
    ASSERT_TRUE(readings(1));
}

// Between readings the client sleeps; SIGTERM ends with status 0 and
// writes nothing.
TEST_F(WatlowTest, CheapAndQuietAtExit)
{
    start();
    const double c0 = st_.client.cpu_seconds(), s0 = st_.seriald.cpu_seconds(), t0 = mono_now();
    st_.probe.pump(3.0);
    const double wall = mono_now() - t0;
    EXPECT_LT(st_.client.cpu_seconds() - c0, 0.1 * wall);
    EXPECT_LT(st_.seriald.cpu_seconds() - s0, 0.1 * wall);
    size_t from = n_commands();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
    EXPECT_EQ(since(from), Lines{});
}
