// The Brooks 0254 client as a real process: the server, the serial daemon,
// vak2.brooks0254 and the read-out simulator on a pseudo-terminal, watched
// through a bus probe, the simulator's transcript, the data log and the
// monitor log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brooks_sim.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/brooks0254.h"
#include "net_ds/io.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// The tests compare with this by exact equality, so it has to be the same double the client stores
// for a channel without a number.
constexpr double kMissing = 9.999e-99;

// Commands sit at even places and the acknowledgement "AZA" of each reply at odd ones, so eight
// commands make sixteen lines. The order is part of the check, as the whole list is compared with
// the transcript.
const std::vector<std::string> kCycle = {"AZ.02P01?", "AZA", "AZ.04P01?", "AZA", "AZ.06P01?", "AZA",
                                         "AZ.08P01?", "AZA", "AZ.01K",    "AZA", "AZ.03K",    "AZA",
                                         "AZ.05K",    "AZA", "AZ.07K",    "AZA"};

// The simulator starts in SetUp, since the client needs its link path; each test then calls
// start() with its own settings, after any simulator setting that the first replies must already
// show.
class BrooksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyBR")); }

    // A failed ASSERT in here leaves only this helper, not the test that called it. On success the
    // client has reported comms up.
    void start(const std::string &extra)
    {
        ASSERT_TRUE(st_.start("vak2.brooks0254", "BR", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_BROOKS0254_STATUS", true)) << st_.client.err();
    }

    // Old messages are cleared first, so the instant returned arrived after the call. Anything a
    // test wants from earlier messages must be read before this. EXPECT is used because ASSERT
    // cannot return from a function with a result.
    NET_BROOKS0254_Instant next_instant()
    {
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type("MSG_BROOKS0254_INSTANT", kDeadline, &m)) << st_.client.err();
        return m.as<NET_BROOKS0254_Instant>();
    }

    // The transcript from index from on, waited for until it holds n lines.
    std::vector<std::string> lines_from(size_t from, size_t n)
    {
        std::vector<std::string> l;
        wait_until([&] {
            l = sim_.received_lines();
            return l.size() >= from + n;
        });
        // On a timeout the whole transcript comes back instead of the slice, so the caller's
        // comparison fails and prints what was really heard.
        if (l.size() < from + n)
            return l;
        return std::vector<std::string>(l.begin() + (long)from, l.begin() + (long)(from + n));
    }

    // Members are destroyed in reverse order, so the station goes before the simulator it is
    // linked to.
    BrooksSim sim_;
    ClientStation st_;
};

// The start transcript, a cycle's eight commands with their
// acknowledgements, the values and variables, the firmware line only in
// the monitor log, the resend request and the record.
TEST_F(BrooksTest, StartCycleValuesAndRecords)
{
    sim_.set_pv(2, "OVER");
    sim_.set_lower_hex(true);
    // Channels count from 0 and the last is 3, so "Far" on channel 4 must yield neither a variable
    // nor a column.
    start("BR;var;Flow;chan,1\nBR;var;Flow;cal,1;2\nBR;var;Far;chan,4\n");
    // Three start lines and the list twice make 3 + 2 * 16 = 35 lines, so the step from the last
    // acknowledgement back to the first command is checked too.
    std::vector<std::string> want = {"\033AZ", "AZI", "AZA"};
    want.insert(want.end(), kCycle.begin(), kCycle.end());
    want.insert(want.end(), kCycle.begin(), kCycle.end());
    EXPECT_EQ(lines_from(0, want.size()), want) << "start, then one cycle";

    EXPECT_GE(st_.of("MSG_IO_RESEND_DIGITAL").size(), 1u);
    // The first status must say that comms are down. It is read here, before next_instant() clears
    // the probe.
    std::vector<ProbeMsg> status = st_.of("MSG_BROOKS0254_STATUS");
    ASSERT_GE(status.size(), 2u);
    EXPECT_FALSE(status[0].as<NET_BROOKS0254_Status>().have_comms);
    EXPECT_EQ(status[0].flags, 3u);

    NET_BROOKS0254_Instant in = next_instant();
    EXPECT_EQ(in.pv.ch[0], 1.5);
    EXPECT_EQ(in.pv.ch[1], 2.5);
    EXPECT_EQ(in.pv.ch[2], kMissing) << "no number";
    EXPECT_EQ(in.pv.ch[3], 4.5);
    EXPECT_EQ(in.ra_pv.ch[0], 1.5);
    EXPECT_EQ(in.ra_pv.ch[2], kMissing);

    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_IO_INSTANT" && m.src == "BR"; }, kDeadline, &io));
    NET_IO_MultiReal v = io.as<NET_IO_MultiReal>();
    ASSERT_EQ(v.n, 1u) << "channel 4 makes no variable";
    EXPECT_STREQ(v.chans[0].name, "Flow");
    // The calibration 1;2 is offset and slope: 1 + 2 * 2.5 = 6.
    EXPECT_EQ(v.chans[0].val, 6.0);

    const std::string fw = "BR: Brooks 0254 with firmware version V2.07 started comms";
    // The flush is sent again on each try, so a line logged after an earlier flush is still found.
    EXPECT_TRUE(wait_until([&] {
        st_.probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        for (const std::string &l : monitor_log_lines(st_.log_dir))
            if (l.find(fw) != std::string::npos)
                return true;
        return false;
    })) << "the firmware line in the monitor log";
    for (const std::string &t : st_.probe.monitor_texts())
        EXPECT_EQ(t.find("firmware"), std::string::npos) << t;

    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_BROOKS0254_AVERAGE", &am));
    NET_BROOKS0254_Avg avg = am.as<NET_BROOKS0254_Avg>();
    EXPECT_EQ(avg.pv.ch[1], 2.5);
    EXPECT_EQ(avg.pv.ch[2], kMissing);
    // The flags column comes first, then "Flow" as 6 in its padded format; "Far" adds nothing.
    EXPECT_EQ(st_.record_at("a", 1500000060.0), (std::vector<std::string>{"0000", "006.0000"}));
    ASSERT_EQ(st_.headers("colhdr;BRa").size(), 1u);
    EXPECT_NE(st_.headers("colhdr;BRa")[0].find(";F1_BR;Flow_BR"), std::string::npos) << st_.headers("colhdr;BRa")[0];
    EXPECT_EQ(st_.headers("colhdr;BRa")[0].find("Far"), std::string::npos);
    EXPECT_EQ(st_.headers("revision"),
              (std::vector<std::string>{"!fil;vak2;revision,$Revision: 4374 $ Aug 21 2014 14:24:03"}));
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}

// A bad checksum is answered "AZN" and the repeat read; a reply without
// "AZ" makes the command go out again; four bad replies lose comms, and
// the start follows after the short pause.
TEST_F(BrooksTest, BadRepliesRepeatsAndLoss)
{
    start("");
    // The start and two cycles give 1 + 8 + 8 = 17 acknowledgements, so at 20 the client is in its
    // steady cycle before replies are spoiled.
    ASSERT_TRUE(wait_until([&] { return sim_.acks() >= 20; })) << st_.client.err();

    // Taken before the fault is set, so that the search covers only later lines.
    size_t from = sim_.received_lines().size();
    sim_.set_bad_sums(1);
    ASSERT_TRUE(wait_until([&] { return sim_.naks() >= 1; })) << st_.client.err();
    std::vector<std::string> l = lines_from(from, 4);
    ASSERT_EQ(l.size(), 4u);
    // The "AZN" moves with the moment of the snapshot: after an acknowledgement the lines run
    // command, "AZN", "AZA"; after a command an "AZA" comes first and shifts them by one.
    for (size_t i = 0; i + 2 < l.size(); i++) {
        if (l[i + 1] == "AZN") {
            EXPECT_EQ(l[i + 2], "AZA") << "the repeat is acknowledged";
        }
    }

    from = sim_.received_lines().size();
    sim_.set_no_start(1);
    // In a normal cycle an "AZA" stands between any two commands, so two equal neighbours other
    // than "AZA" can only be a resend.
    ASSERT_TRUE(wait_until([&] {
        std::vector<std::string> r = sim_.received_lines();
        for (size_t i = from; i + 1 < r.size(); i++)
            if (r[i] != "AZA" && r[i] == r[i + 1])
                return true;
        return false;
    })) << "the command sent twice";

    st_.probe.clear();
    sim_.set_bad_sums(4);
    ASSERT_TRUE(st_.probe.wait_monitor("BR: Comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_BROOKS0254_STATUS", false)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("BR: Comms restored")) << st_.client.err();
    // The counter runs over the whole test: one from the single bad checksum and four from this
    // loss. The reply without "AZ" must add none, as it is met by a resend.
    EXPECT_EQ(sim_.naks(), 1 + 4) << "each of the four bad replies is answered AZN";
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}

} // namespace
