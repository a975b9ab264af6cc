// A reader that stops reading costs the server at most its output queue
// limit; everyone else is served as before.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "server_fixture.h"

using namespace vaktest;

namespace {

class Queues : public ServerTest {};

constexpr size_t kLimit = 1u << 20;

long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

// Flood messages carry their number in the first element; 64 KB each.
NET_TEST_MsgTest2 numbered(int n)
{
    NET_TEST_MsgTest2 t{};
    t.i[0] = n;
    t.i[16383] = n;
    return t;
}

size_t count_flood(const RawPeer &p, int below)
{
    size_t n = 0;
    for (const RxMsg &m : p.received)
        if (m.name == "MSG_TEST_TWO" && m.as<NET_TEST_MsgTest2>().i[0] < below)
            n++;
    return n;
}

TEST_F(Queues, AStalledReaderIsCutOffAloneAndCatchesUpLater)
{
    start_server("Global;OutputQueueLimit," + std::to_string(kLimit) + "\n");
    auto live = peer("LIVE");
    auto stalled = peer("STALLED");
    auto pub = peer("PUB");
    const NETMSG_type two = msg_type("MSG_TEST_TWO");
    const long rss_before = rss_kib(server().pid());
    ASSERT_GT(rss_before, 0);

    // 400 packages of 64 KB; the live reader is waited for every 8, so that
    // it never falls behind by more than its limit.
    constexpr int kFlood = 400;
    long rss_peak = rss_before;
    for (int n = 0; n < kFlood; n++) {
        NET_TEST_MsgTest2 t = numbered(n);
        ASSERT_TRUE(pub->send_struct(two, MSGFLAG_BROADCAST, nullptr, t));
        if (n % 8 == 7 || n == kFlood - 1) {
            ASSERT_TRUE(live->wait_for([n](const RxMsg &m) {
                return m.name == "MSG_TEST_TWO" && m.as<NET_TEST_MsgTest2>().i[0] == n;
            })) << n;
            // The publisher gets its own broadcasts and keeps up with them.
            pub->drain(0.02);
            pub->received.clear();
            long rss = rss_kib(server().pid());
            if (rss > rss_peak)
                rss_peak = rss;
        }
    }
    EXPECT_EQ(count_flood(*live, kFlood), (size_t)kFlood);
    // The flood is 25 MB; the stalled peer may hold its limit, plus slack
    // for the allocator and the socket buffers.
#ifndef __SANITIZE_ADDRESS__
    // (The sanitizer keeps freed frames in quarantine: no bound there.)
    EXPECT_LT(rss_peak - rss_before, (long)(kLimit / 1024) + 8 * 1024) << "KiB";
#else
    (void)rss_peak;
#endif
    ASSERT_TRUE(server().wait_stderr("Output queue of socket \"STALLED\""));
    EXPECT_EQ(count_of(server().err(), "is full"), 1u) << server().err();
    EXPECT_TRUE(server().wait_stdout("Monitor: Output queue of socket \"STALLED\"")) << server().out();

    // It reads again: the queue drains, the drop count is reported once and
    // later messages reach it.
    stalled->drain(1.0);
    const size_t got = count_flood(*stalled, kFlood);
    EXPECT_LT(got, (size_t)kFlood);
    ASSERT_TRUE(server().wait_stderr("drained,")) << server().err();
    unsigned long dropped = 0;
    const std::string err = server().err();
    const size_t at = err.find("drained, ");
    ASSERT_EQ(sscanf(err.c_str() + at, "drained, %lu", &dropped), 1);
    // Heartbeats may have been dropped as well.
    EXPECT_GE(dropped, (unsigned long)(kFlood - got));
    EXPECT_LE(dropped, (unsigned long)(kFlood - got) + 3);
    EXPECT_EQ(count_of(err, "drained,"), 1u);

    NET_TEST_MsgTest2 later = numbered(100000);
    ASSERT_TRUE(pub->send_struct(two, MSGFLAG_BROADCAST, nullptr, later));
    EXPECT_TRUE(stalled->wait_for(
        [](const RxMsg &m) { return m.name == "MSG_TEST_TWO" && m.as<NET_TEST_MsgTest2>().i[0] == 100000; }));
    EXPECT_TRUE(live->wait_for(
        [](const RxMsg &m) { return m.name == "MSG_TEST_TWO" && m.as<NET_TEST_MsgTest2>().i[0] == 100000; }));
    EXPECT_EQ(count_of(server().err(), "is full"), 1u);
}

// Small frames cost more than their bytes (their record, the allocator's
// rounding, a slot of the ring): a stalled reader of many of them still
// holds no more than the limit.
TEST_F(Queues, AStalledReaderOfSmallMessagesHoldsAtMostTheLimit)
{
    constexpr size_t kSmallLimit = 8u << 20;
    start_server("Global;OutputQueueLimit," + std::to_string(kSmallLimit) + "\n");
    auto stalled = peer("STALLED");
    auto pub = peer("PUB");
    const long rss_before = rss_kib(server().pid());
    ASSERT_GT(rss_before, 0);

    // 46-byte frames without payload, twice as many as the limit holds
    // when only their bytes are counted.
    const NETMSG_type three = msg_type("MSG_TEST_THREE");
    const std::string one = frame_message(three, 0, "STALLED", nullptr, 0, nullptr);
    const size_t n = 2 * kSmallLimit / one.size();
    std::string batch;
    for (int k = 0; k < 4096; k++)
        batch += one;
    for (size_t sent = 0; sent < n; sent += 4096)
        ASSERT_TRUE(pub->send_raw(batch));
    // Routed in order: once its own message is back, all went before it.
    ASSERT_TRUE(pub->send(three, 0, "PUB"));
    ASSERT_TRUE(pub->wait_for_type("MSG_TEST_THREE"));
    ASSERT_TRUE(server().wait_stderr("Output queue of socket \"STALLED\"")) << server().err();
    const long rss_after = rss_kib(server().pid());
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(rss_after - rss_before, (long)(kSmallLimit / 1024) + 4 * 1024) << "KiB";
#else
    (void)rss_after;
#endif
    stalled.reset();
}

// A limit that reads as no number, or one with a sign or out of range, is
// refused with a report, and the default holds.
TEST_F(Queues, AnUnreadableLimitIsRefusedAndTheDefaultHolds)
{
    const std::string report = "WARNING: Global;OutputQueueLimit";
    struct Case {
        const char *value;
        bool refused;
    } cases[] = {
        {"1048576", false}, {"65535", true}, {"many", true}, {"-1", true},
        {"+1048576", true}, {"18446744073709551616", true}, {"99999999999999999999999", true},
    };
    for (const Case &c : cases) {
        start_server(std::string("Global;OutputQueueLimit,") + c.value + "\n");
        peer("A").reset();
        stop_server();
        const std::string err = server().err();
        if (c.refused) {
            EXPECT_NE(err.find(report + " \"" + c.value + "\" is not a byte count of at least 65536, using 16777216"),
                      std::string::npos)
                << c.value << "\n" << err;
        } else {
            EXPECT_EQ(err.find(report), std::string::npos) << c.value << "\n" << err;
        }
    }
}

std::string pub_name(int n) { return "PUB" + std::to_string(n); }

// Kept messages are replayed whole, however many there are.
TEST_F(Queues, TheReplayIsNeverCut)
{
    start_server("Global;OutputQueueLimit,65536\n");
    // One kept copy per sender: 20 senders keep 1.3 MB for one name.
    constexpr int kKept = 20;
    for (int n = 0; n < kKept; n++) {
        auto pub = peer(pub_name(n));
        ASSERT_TRUE(pub->send_struct(msg_type("MSG_TEST_TWO"), MSGFLAG_SAVE, "LATE", numbered(n)));
        ASSERT_TRUE(pub->send_struct(msg_type("MSG_TEST_TWO"), 0, pub_name(n).c_str(), numbered(-1)));
        ASSERT_TRUE(pub->wait_for_type("MSG_TEST_TWO"));
    }
    auto late = peer("LATE");
    ASSERT_TRUE(late->wait_for([&](const RxMsg &) { return count_flood(*late, kKept) == (size_t)kKept; }))
        << count_flood(*late, kKept);
    EXPECT_EQ(count_of(server().err(), "is full"), 0u);
}

} // namespace
