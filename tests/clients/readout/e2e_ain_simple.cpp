// The line-parsing analog-input client as a real process: the server, the
// serial daemon, vak2.ain_simple and a line instrument on a pseudo-terminal,
// watched through a bus probe, the simulator's transcript and the data log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "line_sim.h"
#include "net_ds/ainsimple.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr double kMissing = 9.999e-99;

class AinSimpleTest : public ::testing::Test {
protected:
    void start(const LineSim::Format &f, const std::string &extra, bool wait_up = true)
    {
        sim_.set_format(f);
        ASSERT_TRUE(sim_.start("ttyAS"));
        ASSERT_TRUE(st_.start("vak2.ain_simple", "AS", sim_.link_path(), extra)) << st_.client.err();
        if (wait_up) {
            ASSERT_TRUE(st_.wait_status("MSG_AINSIMPLE_STATUS", true)) << st_.client.err();
        }
    }

    NET_AINSIMPLE_Instant next_instant()
    {
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type("MSG_AINSIMPLE_INSTANT", kDeadline, &m)) << st_.client.err();
        return m.as<NET_AINSIMPLE_Instant>();
    }

    size_t instants() { return st_.of("MSG_AINSIMPLE_INSTANT").size(); }

    LineSim sim_;
    ClientStation st_;
};

// Start-up strings with their delay (an escaped NUL byte goes out), the
// flush, the first line read without a poll, then a poll before every read;
// values, variables through "cal", the records.
TEST_F(AinSimpleTest, StartPollValuesAndRecords)
{
    LineSim::Format f;
    f.n_ch = 3;
    f.sep = ",";
    f.lead = "#>";
    f.quoted = true;
    f.text_ch = 2;
    f.answers = {"GO\r", "\x05"};
    // The answers come well after the start's flush.
    sim_.set_delay(2.0);
    start(f,
          "AS;CountAIChannels,3\nAS;Parser;Delimiter,\\;\nAS;Parser;SkipCharacters,2\n"
          "AS;Parser;Start;Send;a,GO\\r\nAS;Parser;Start;Send;b,\\x00Z\nAS;Parser;Start;Send;c,\n"
          "AS;Parser;Start;SendDelay,0.5\nAS;Parser;Start;FlushDelay,0.2\nAS;Parser;Poll,\\x05\n"
          "AS;var;Flow;chan,1\nAS;var;Flow;cal,1;2\nAS;var;Far;chan,3\nAS;var;Zero;chan,0\n"
          "AS;record;m,F;Zero\n");
    std::vector<std::pair<double, std::string>> c = sim_.chunks();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0].second, "GO\r");
    EXPECT_EQ(c[1].second, std::string("\0Z", 2));
    EXPECT_GE(c[1].first - c[0].first, 0.4) << "the send delay";
    std::string rx = sim_.received();
    ASSERT_GE(rx.size(), 5u);
    EXPECT_EQ(rx.substr(0, 5), std::string("GO\r\0Z", 5)) << "no poll before the start's line";

    NET_AINSIMPLE_Instant in = next_instant();
    EXPECT_EQ(in.analog_in.n_ch, 3);
    EXPECT_TRUE(LineSim::is_value_of(0, in.analog_in.ch[0])) << in.analog_in.ch[0];
    EXPECT_TRUE(LineSim::is_value_of(1, in.analog_in.ch[1])) << in.analog_in.ch[1];
    EXPECT_EQ(in.analog_in.ch[2], kMissing) << "a text field is missing";
    EXPECT_EQ(in.analog_in.ch[3], kMissing);
    EXPECT_EQ(in.ra_analog_in.ch[2], kMissing);

    // Every read after the start's is polled: each line answers a poll.
    ASSERT_TRUE(wait_until([&] {
        std::string r = sim_.received();
        return std::count(r.begin(), r.end(), '\x05') >= 3;
    })) << st_.client.err() << testing::PrintToString(sim_.received()) << sim_.lines_sent();
    std::string r = sim_.received();
    // A poll whose answer is still on its way may count one ahead.
    EXPECT_NEAR((double)std::count(r.begin(), r.end(), '\x05') + 1, (double)sim_.lines_sent(), 1.0)
        << "one line for the start command, one for each poll";

    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_IO_INSTANT" && m.src == "AS"; }, kDeadline, &io));
    NET_IO_MultiReal v = io.as<NET_IO_MultiReal>();
    ASSERT_EQ(v.n, 2u) << "channel 3 is past CountAIChannels";
    EXPECT_STREQ(v.chans[0].name, "Flow");
    EXPECT_TRUE(LineSim::is_value_of(1, (v.chans[0].val - 1) / 2)) << v.chans[0].val;
    EXPECT_STREQ(v.chans[1].name, "Zero");

    NET_LOG_MonitorSnapshot ms{};
    ms.montime = 1500000000.0;
    st_.probe.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    std::vector<std::string> m = st_.record_at("m", 1500000000.0);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "0000");

    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_AINSIMPLE_AVERAGE", &am));
    NET_AINSIMPLE_Avg avg = am.as<NET_AINSIMPLE_Avg>();
    EXPECT_EQ(avg.ain.n_ch, 3);
    EXPECT_GT(avg.ain.ch[1], 10.9);
    EXPECT_LT(avg.ain.ch[1], 11.9);
    EXPECT_EQ(avg.ain.ch[2], kMissing);
    std::vector<std::string> a = st_.record_at("a", 1500000060.0);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "0000");
    double flow = std::stod(a[1]);
    EXPECT_GT(flow, 22.9);
    EXPECT_LT(flow, 24.9);
    EXPECT_EQ(st_.headers("revision"),
              (std::vector<std::string>{"!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:03"}));
    ASSERT_EQ(st_.headers("colhdr;ASa").size(), 1u);
    EXPECT_NE(st_.headers("colhdr;ASa")[0].find(";F_AS;Flow_AS;Zero_AS"), std::string::npos)
        << st_.headers("colhdr;ASa")[0];
}

// Without record configuration the monitor record has no columns.
TEST_F(AinSimpleTest, MonitorRecordOnlyThroughConfiguration)
{
    LineSim::Format f;
    f.n_ch = 2;
    sim_.set_period(0.5);
    start(f, "AS;CountAIChannels,2\nAS;Parser;Start;FlushDelay,0\n");
    NET_AINSIMPLE_Instant in = next_instant();
    EXPECT_TRUE(LineSim::is_value_of(1, in.analog_in.ch[1])) << in.analog_in.ch[1];
    NET_LOG_MonitorSnapshot ms{};
    ms.montime = 1500000000.0;
    st_.probe.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_AINSIMPLE_AVERAGE"));
    EXPECT_EQ(st_.record_at("a", 1500000060.0), (std::vector<std::string>{"0000"})) << "no var: the column F";
    for (const std::string &l : st_.records("m"))
        EXPECT_TRUE(record_columns(l).empty()) << l;
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}

// The eleventh bad line since comms start, with good lines between, loses
// comms; the instants stop while comms are down; silence loses comms and
// the next start attempt follows 10 s after a failed one.
TEST_F(AinSimpleTest, SlowBadReportsAndSilence)
{
    LineSim::Format f;
    f.n_ch = 2;
    f.bad_every = 2;
    sim_.set_period(0.25);
    const double t0 = mono_now();
    start(f, "AS;CountAIChannels,2\nAS;Parser;Start;FlushDelay,0\nAS;Parser;Timeout,2\n");
    EXPECT_GE(mono_now() - t0, 2.0) << "2 s before the first start";
    // A line every 0.25 s, every other one bad: the eleventh bad one comes
    // after some 5 s.
    ASSERT_TRUE(st_.probe.wait_monitor("AS: Excessive bad reports")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_AINSIMPLE_STATUS", false)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("AS: Comms lost")) << st_.client.err();
    int lines = sim_.lines_sent();
    EXPECT_GE(lines, 21) << "eleven bad lines among good ones";

    // Good lines only from now on; comms come back at once.
    f.bad_every = 0;
    sim_.set_format(f);
    ASSERT_TRUE(st_.probe.wait_monitor("AS: Comms restored")) << st_.client.err();
    ASSERT_TRUE(wait_until([&] { return instants() >= 3; })) << st_.client.err();

    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("AS: Comms lost", kDeadline, 2)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("AS: Comms restore failed")) << st_.client.err();
    const double failed = mono_now();
    st_.probe.pump(0.5);
    size_t n = instants();
    st_.probe.pump(2.0);
    EXPECT_EQ(instants(), n) << "no instants while comms are down";
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("AS: Comms restored", 30.0, 2)) << st_.client.err();
    EXPECT_GE(mono_now() - failed, 9.0) << "the retry wait";
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}

// More channels than the table holds is refused at start-up.
TEST_F(AinSimpleTest, TooManyChannelsRefused)
{
    LineSim::Format f;
    ASSERT_TRUE(sim_.start("ttyAS"));
    ASSERT_TRUE(st_.start("vak2.ain_simple", "AS", sim_.link_path(), "AS;CountAIChannels,65\n"))
        << st_.client.err();
    ASSERT_TRUE(st_.client.wait_exit()) << st_.client.err();
    EXPECT_EQ(st_.client.exit_code(), 3);
    EXPECT_NE(st_.client.err().find("CountAIChannels"), std::string::npos) << st_.client.err();
}

} // namespace
