// The PILS client as a real process with the server, the serial daemon,
// the sampler simulator and a bus probe.
#include <gtest/gtest.h>

#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/pils.h"
#include "pils_sim.h"
#include "stamps.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class PilsTest : public ::testing::Test {
protected:
    void start()
    {
        ASSERT_TRUE(sim_.start("ttyPILS"));
        ASSERT_TRUE(st_.start("vak2.pils", "PILS", sim_.link_path())) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_PILS_STATUS", true)) << st_.client.err();
    }

    void queue(const char *msg, int n)
    {
        NET_PILS_Acquire a{n};
        st_.probe.send_struct(msg, 0, "PILS", a);
    }

    // Waits for count more instants from now on.
    bool next_instants(size_t count, NET_PILS_Instant *last = nullptr)
    {
        size_t have = st_.of("MSG_PILS_INSTANT").size();
        bool ok = wait_until([&] {
            st_.probe.pump(0.1);
            return st_.of("MSG_PILS_INSTANT").size() >= have + count;
        });
        if (ok && last)
            *last = st_.of("MSG_PILS_INSTANT").back().as<NET_PILS_Instant>();
        return ok;
    }

    PilsSim sim_;
    ClientStation st_;
};

} // namespace

// A poll every 5 s, each report published and logged; "NONE" is an empty
// error.
TEST_F(PilsTest, PollsEveryFiveSeconds)
{
    sim_.set_field(1, "Acquire");
    sim_.set_field(2, "Vial");
    start();
    NET_PILS_Instant b;
    const size_t first = st_.of("MSG_PILS_INSTANT").size();
    ASSERT_TRUE(next_instants(3, &b)) << st_.client.err();
    // Each stamped when its reply came: on the 5 s grid as a mean, which a
    // late reply moves little, as the grid does not drift with it.
    std::vector<ProbeMsg> in = st_.of("MSG_PILS_INSTANT");
    in.erase(in.begin(), in.begin() + (std::ptrdiff_t)first);
    EXPECT_NEAR(mean_spacing(stamps_of(in, &NET_PILS_Instant::start_time)), 5.0, 2.0);
    EXPECT_STREQ(b.mode, "Acquire");
    EXPECT_STREQ(b.error, "");
    EXPECT_EQ(b.tip_pos, 3);
    EXPECT_EQ(st_.of("MSG_PILS_INSTANT").back().flags, 1u);
    std::vector<std::string> i = st_.record_at("i", b.start_time);
    ASSERT_EQ(i.size(), 10u);
    EXPECT_EQ(i[4], "Acquire");
    EXPECT_EQ(i[5], "Vial");
    EXPECT_EQ(i[6], "") << "\"NONE\" is logged as an empty text";
    EXPECT_EQ(i[7], "03");
    EXPECT_EQ(sim_.command_count("^status$"), st_.of("MSG_PILS_INSTANT").size());
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// In "Pause" the queued sample and filter go out at successive reports,
// each with its "c" record; the queue message brings the poll forward.
TEST_F(PilsTest, QueuedCommandsInPause)
{
    sim_.set_acquire_hold(0);
    start();
    ASSERT_TRUE(next_instants(1)) << st_.client.err();
    queue("MSG_PILS_QUEUE_SAMPLE", 2);
    queue("MSG_PILS_QUEUE_FILTER", 1);
    ASSERT_TRUE(sim_.wait_for_command("^acquire sample 2$", 3.0)) << "within one exchange, not the next poll";
    ASSERT_TRUE(sim_.wait_for_command("^acquire filter 1$")) << st_.client.err();
    std::vector<std::string> c;
    ASSERT_TRUE(wait_until([&] { return (c = st_.records("c")).size() == 2; }));
    EXPECT_NE(c[0].find("Issued: acquire sample 2"), std::string::npos) << c[0];
    EXPECT_NE(c[1].find("Issued: acquire filter 1"), std::string::npos) << c[1];
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A head that the state does not allow holds the entries behind it until
// cleared; the immediate shutdown empties the queue and goes out at once.
TEST_F(PilsTest, AWaitingHeadAndTheImmediateShutdown)
{
    sim_.set_field(1, "Acquire");
    sim_.set_field(6, "Filter");
    start();
    st_.probe.send("MSG_PILS_QUEUE_SHUTDOWN", 0, "PILS");
    queue("MSG_PILS_QUEUE_FILTER", 1); // allowed alone while not sampling
    ASSERT_TRUE(next_instants(2)) << st_.client.err();
    EXPECT_EQ(sim_.command_count("^(shutdown|acquire)"), 0u);
    st_.probe.send("MSG_PILS_QUEUE_CLEAR", 0, "PILS");
    queue("MSG_PILS_QUEUE_FILTER", 3);
    ASSERT_TRUE(sim_.wait_for_command("^acquire filter 3$")) << st_.client.err();

    queue("MSG_PILS_QUEUE_SAMPLE", 4); // waits: not sampling
    st_.probe.send("MSG_PILS_SHUTDOWN", 0, "PILS");
    ASSERT_TRUE(sim_.wait_for_command("^shutdown$")) << st_.client.err();
    sim_.set_field(1, "Pause");
    ASSERT_TRUE(next_instants(2)) << st_.client.err();
    EXPECT_EQ(sim_.command_count("^acquire sample"), 0u) << "the queue was emptied";
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A ten-field report ends the comms; the queue outlives them.
TEST_F(PilsTest, SlowAShortReportEndsCommsAndTheQueueStays)
{
    sim_.set_field(1, "Acquire");
    sim_.set_field(6, "Filter");
    start();
    queue("MSG_PILS_QUEUE_SAMPLE", 2);
    ASSERT_TRUE(next_instants(1)) << st_.client.err();
    size_t instants = st_.of("MSG_PILS_INSTANT").size();
    sim_.set_short_reports(true);
    ASSERT_TRUE(st_.probe.wait_monitor("PILS: Comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_PILS_STATUS", false));
    EXPECT_EQ(st_.of("MSG_PILS_INSTANT").size(), instants) << "no instant from a bad report";
    sim_.set_short_reports(false);
    sim_.set_field(1, "Pause");
    ASSERT_TRUE(st_.probe.wait_monitor("PILS: Comms restored", 45.0)) << st_.client.err();
    ASSERT_TRUE(sim_.wait_for_command("^acquire sample 2$")) << st_.client.err();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}
