// The control daemon under children that write complete lines without
// pause, and under bursts of lines: its logging timers keep their times,
// the lines reach the bus, messages reach the children, and its memory
// stays within the bounds of what it holds for them.
#include <gtest/gtest.h>

#include <cmath>

#include "busprobe.h"
#include "control_fixture.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "station.h"

using namespace vaktest;

namespace {

constexpr const char *kCtl = "VAK-CONTROL";
constexpr const char *kTimers = "Control;Logging;Type,LOGGING\nControl;Logging;AvgInterval,2\n"
                                "Control;Logging;RotateInterval,3\n";

// What the daemon may hold for its children, from its design: the
// registry's shared bound for complete lines (16 MiB) in buffers of at
// most twice that, a message queue of 1 MiB for each child in a buffer of
// twice that, the bus queue's few thousand messages, and the program
// itself. With twenty children: 32 + 20 * 2 + some 30 MiB.
constexpr long kMostKib = 104 * 1024;

class Flood : public ::testing::Test {
protected:
    void start(const std::string &conf, const std::vector<TestChild *> &children)
    {
        ASSERT_TRUE(write_control_conf(conf));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        // The timers' messages and those addressed to the probe, not the
        // children's broadcasts.
        probe_.accept_groups("log");
        ASSERT_TRUE(start_control(ctl_, false));
        for (TestChild *c : children)
            ASSERT_TRUE(c->wait_line("MSG_SERVER_TERMINATE,SOURCE")) << ctl_.err();
    }
    // Every average and every switch from the first one on, each at its
    // scheduled time: none missing, none doubled.
    void expect_timers_on_schedule()
    {
        std::vector<FTIME> st;
        for (const ProbeMsg &m : from_control(probe_, "MSG_LOG_NEW_AVERAGE"))
            st.push_back(m.as<NET_LOG_NewAverage>().starttime);
        ASSERT_GE(st.size(), 2u);
        for (size_t i = 2; i < st.size(); i++)
            EXPECT_EQ(st[i] - st[i - 1], 2.0) << i << " of " << st.size() << std::fixed << ": " << st[i];
        std::vector<TIME32> sw;
        for (const ProbeMsg &m : from_control(probe_, "MSG_LOG_SWITCHFILES"))
            sw.push_back(m.as<NET_LOG_SwitchFiles>().switchtime);
        ASSERT_GE(sw.size(), 2u);
        for (size_t i = 1; i < sw.size(); i++)
            EXPECT_EQ(sw[i] - sw[i - 1], 3u) << i << " of " << sw.size() << ": " << sw[i];
    }
    void expect_memory_bounded()
    {
#ifndef __SANITIZE_ADDRESS__
        long hwm = status_kib(ctl_.pid(), "VmHWM:");
        EXPECT_GT(hwm, 0);
        EXPECT_LT(hwm, kMostKib) << "peak resident KiB";
#endif
    }
    void expect_in_order(const std::vector<double> &got, size_t n)
    {
        ASSERT_EQ(got.size(), n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(got[i], (double)i) << i;
    }
    Process server_, ctl_;
    BusProbe probe_;
};

struct FloodCase {
    int children;
    const char *outputs;
};

void PrintTo(const FloodCase &c, std::ostream *os)
{
    *os << c.children << " on " << c.outputs;
}

class FloodTimers : public Flood, public ::testing::WithParamInterface<FloodCase> {};

// One child on its standard output, or twenty on both outputs: the
// children are held by their pipes, the timers and the memory are not.
TEST_P(FloodTimers, SlowTimersKeepTheirTimesUnderChildrenWritingWithoutPause)
{
    const FloodCase c = GetParam();
    std::vector<TestChild> kids;
    kids.reserve((size_t)c.children);
    std::string conf = kTimers;
    for (int i = 0; i < c.children; i++) {
        kids.emplace_back("c" + std::to_string(i));
        conf += kids.back().conf();
    }
    std::vector<TestChild *> ptrs;
    for (TestChild &k : kids)
        ptrs.push_back(&k);
    ASSERT_NO_FATAL_FAILURE(start(conf, ptrs));
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_NEW_AVERAGE", 1));
    const size_t before = from_control(probe_, "MSG_LOG_NEW_AVERAGE").size();
    for (TestChild &k : kids)
        k.request(std::string("flood 12 ") + c.outputs + " MSG_CAPS_ISSUE_ZERO,,,0,");
    for (TestChild &k : kids)
        ASSERT_TRUE(wait_until([&] { return !read_file(k.dir() + "/flooded").empty(); }, 6 * kDeadline, 0.1))
            << ctl_.err().substr(0, 2000);
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_NEW_AVERAGE", before + 6, 3 * kDeadline));
    expect_timers_on_schedule();
    expect_memory_bounded();
    EXPECT_TRUE(ctl_.running());
}

INSTANTIATE_TEST_SUITE_P(Children, FloodTimers,
                         ::testing::Values(FloodCase{1, "out"}, FloodCase{20, "both"}),
                         [](const ::testing::TestParamInfo<FloodCase> &i) {
                             return std::to_string(i.param.children) + "_on_" + i.param.outputs;
                         });

// A burst of 600,000 lines while 2,000 messages go to the child: every
// message reaches it and every line the bus, in order.
TEST_F(Flood, SlowABurstWhileMessagesGoToTheChild)
{
    TestChild a("a");
    ASSERT_NO_FATAL_FAILURE(start(kTimers + a.conf(), {&a}));
    const int kLines = 600000;
    a.request("burst " + std::to_string(kLines) + " MSG_LOG_SET_INTERVAL_ROT,,PROBE,0,");
    NET_IO_MultiReal mr{};
    mr.n = 64;
    for (int i = 0; i < 64; i++) {
        snprintf(mr.chans[i].name, sizeof mr.chans[i].name, "channel_with_a_long_name_%02d", i);
        mr.chans[i].val = 1.0 / (i + 3);
    }
    const int kMsgs = 2000, kBatch = 100;
    const char *kInstantLine = "MSG_IO_INSTANT,PROBE,,0x00000001,";
    for (int i = 0; i < kMsgs; i++) {
        mr.curtime = i;
        probe_.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
        if (i % kBatch == kBatch - 1) {
            ASSERT_TRUE(wait_until([&] {
                probe_.pump(0.01);
                return a.count_lines(kInstantLine) >= (size_t)i + 1;
            }, 3 * kDeadline)) << a.count_lines(kInstantLine) << " of " << i + 1 << "\n" << ctl_.err();
        }
    }
    ASSERT_TRUE(wait_until([&] {
        probe_.pump(0.05);
        return probe_.count("MSG_LOG_SET_INTERVAL_ROT", kCtl) >= (size_t)kLines;
    }, 6 * kDeadline)) << probe_.count("MSG_LOG_SET_INTERVAL_ROT", kCtl) << " of " << kLines;
    expect_in_order(rotate_intervals(probe_), kLines);
    EXPECT_EQ(a.count_lines(kInstantLine), (size_t)kMsgs);
    EXPECT_EQ(count_of(ctl_.err(), "is not reading; message lines dropped"), 0u) << ctl_.err();
    expect_timers_on_schedule();
}

// A child that writes 600,000 lines and ends: all of them arrive, in
// order, over as many passes as they take, and the timers keep theirs.
TEST_F(Flood, SlowAChildThatWritesABurstAndEnds)
{
    TestChild a("a"), b("b");
    ASSERT_NO_FATAL_FAILURE(start(kTimers + a.conf() + b.conf(), {&a, &b}));
    const int kLines = 600000;
    a.request("burst " + std::to_string(kLines) + " MSG_LOG_SET_INTERVAL_ROT,,PROBE,0,\nexit 0");
    ASSERT_TRUE(ctl_.wait_stderr("Child exited prematurely; deleted", 6 * kDeadline));
    ASSERT_TRUE(wait_until([&] {
        probe_.pump(0.05);
        return probe_.count("MSG_LOG_SET_INTERVAL_ROT", kCtl) >= (size_t)kLines;
    }, 3 * kDeadline)) << probe_.count("MSG_LOG_SET_INTERVAL_ROT", kCtl) << " of " << kLines;
    expect_in_order(rotate_intervals(probe_), kLines);
    const size_t n = from_control(probe_, "MSG_LOG_NEW_AVERAGE").size();
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_NEW_AVERAGE", n + 2));
    expect_timers_on_schedule();
    EXPECT_EQ(count_of(ctl_.err(), "Child exited prematurely; deleted"), 1u);
}

} // namespace
