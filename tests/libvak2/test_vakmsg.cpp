/*
 * Exercises the client message link against a fake server over a real socket. Each fixture test
 * starts that server, points the environment at it and connects in one of two ways: hosted, where
 * the test runs the select loop, or with the link doing its own waiting. In hosted mode traffic
 * moves while Host pumps, so tests wait through pump_until or server_gets instead of sleeping.
 * Incoming messages collect in the link's receive queue until VAKMSG_process_messages hands them
 * to the callbacks. Teardown must match the way of connecting, and the two configuration tests
 * near the end need no server at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conf.h"
#include "fake_server.h"
#include "net_ds/log.h"
#include "proc.h"
#include "rawpeer.h"
#include "stderr_capture.h"
#include "util.h"
#include "vakmsg.h"
#include "vakmsg_int.h"
#include "wait_until.h"

using vaktest::FakeMsg;
using vaktest::FakeServer;

namespace {

// A host loop run by the test itself: each pump is one pass.
struct Host {
    // The lasting sets, which the dispatch hooks update; select gets copies of them.
    fd_set rx, tx;
    int fd_max = -1;
    // Set when a hook returns FALSE, after which pump does nothing until init is called again.
    bool dead = false;

    // Has to run after each successful connect. FD_ZERO comes first because an fd_set has no
    // defined content before it, and resetting dead lets one Host serve a second connection, as
    // the filter test needs.
    void init(VAKMSG_link *l)
    {
        FD_ZERO(&rx);
        FD_ZERO(&tx);
        fd_max = -1;
        dead = false;
        VAKMSG_dispatch_init(l, &rx, &tx, &fd_max, NULL);
    }
    void pump(VAKMSG_link *l)
    {
        if (dead)
            return;
        VAKMSG_dispatch_pre_select(l, &rx, &tx, &fd_max);
        // select overwrites the sets it is given with the ready descriptors, so the lasting sets
        // would lose their entries after the first pass without these copies.
        fd_set srx = rx, stx = tx;
        // 20000 microseconds, so an idle pass ends after 20 ms and pump_until gets to test its
        // condition again.
        struct timeval to = {0, 20000};
        int r = select(fd_max + 1, &srx, &stx, NULL, &to);
        // Ready descriptors go to the post-select hook. A timeout (0) or a select error (-1) goes
        // to the loop-continue hook, which is where the silence rule is applied.
        BOOL ok = r > 0 ? VAKMSG_dispatch_post_select(l, &rx, &tx, &srx, &stx, &fd_max)
                        : VAKMSG_dispatch_loop_continue(l, &rx, &tx, &fd_max);
        dead = !ok;
    }
    // Tests the condition before each pass, so one that already holds costs no pass, and once more
    // after the deadline, so a change made by the last pass still counts.
    bool pump_until(VAKMSG_link *l, const std::function<bool()> &pred, double timeout = vaktest::kDeadline)
    {
        double end = vaktest::mono_now() + timeout;
        while (vaktest::mono_now() < end) {
            if (pred())
                return true;
            pump(l);
        }
        return pred();
    }
};

// The link record is shared by the fixture's helpers and the test body, and tests may connect,
// destroy and connect it again. A test that has already disconnected still goes through TearDown,
// which relies on a repeated disconnect doing nothing.
class ServerLink : public ::testing::Test {
protected:
    FakeServer fs;
    VAKMSG_link lnk;
    Host host;
    // Tells TearDown which of the two closing calls fits the connection.
    bool own = false;

    void SetUp() override
    {
        // Comes before the first assertion because gtest runs TearDown even when SetUp fails, and
        // closing a zero-filled record is harmless while closing one with random content is not.
        memset(&lnk, 0, sizeof lnk);
        ASSERT_TRUE(fs.start());
        // The variable takes precedence over a host given in the connect parameters, so the
        // helpers below need not name the server.
        setenv("VAK2SERVER", fs.host().c_str(), 1);
    }
    // The link is closed while the server still runs, so a termination message has somewhere to
    // go.
    void TearDown() override
    {
        if (own)
            VAKMSG_disconnect(&lnk);
        else
            VAKMSG_multi_destroy(&lnk);
        unsetenv("VAK2SERVER");
        fs.stop();
    }

    // Returns true once the handshake has been answered. VAKMSG_multi_connect alone does not get
    // that far: the answer is read by the passes that follow, so without pumping the link would
    // stay unconnected.
    bool connect_hosted(const char *name = "TESTPROG")
    {
        VAKMSG_connect_params p;
        VAKMSG_init_params(&p);
        p.id_str = name;
        if (!VAKMSG_multi_connect(&p, &lnk))
            return false;
        host.init(&lnk);
        return host.pump_until(&lnk, [&] { return VAKMSG_test_connected(&lnk) == TRUE; });
    }

    bool connect_own(const char *name = "TESTPROG")
    {
        // Set before the attempt, so that TearDown uses the matching call even when connecting
        // fails.
        own = true;
        VAKMSG_connect_params p;
        VAKMSG_init_params(&p);
        p.id_str = name;
        return VAKMSG_connect(&p, &lnk) && VAKMSG_wait_connected(&lnk);
    }

    // Pumps until the fake server holds the n-th message of a type.
    bool server_gets(NETMSG_type type, FakeMsg *out, size_t nth = 1)
    {
        bool ok = host.pump_until(&lnk, [&] { return fs.count(type) >= nth; });
        return ok && fs.wait_for(type, out, 1.0, nth);
    }
};

// Uses the link without a host loop, so the test can block in wait_for while the handshake and the
// announcement go out.
TEST_F(ServerLink, ConnectsHandshakesAndAnnouncesItself)
{
    ASSERT_TRUE(connect_own("NEPH_S11"));
    FakeMsg hs, note;
    ASSERT_TRUE(fs.wait_for(MSG_SERVER_CLIENTHANDSHAKE, &hs));
    ASSERT_NE(hs.as<NET_SERVER_ClientHandshake>(), nullptr);
    EXPECT_STREQ(hs.as<NET_SERVER_ClientHandshake>()->name, "NEPH_S11");
    EXPECT_EQ(hs.flags, 0u);
    ASSERT_TRUE(fs.wait_for(MSG_NOTIFY_CLIENT_CONNECT, &note));
    EXPECT_EQ(note.flags, MSGFLAG_BROADCAST);
    EXPECT_TRUE(note.payload.empty());
    EXPECT_EQ(fs.received().front().type, MSG_SERVER_CLIENTHANDSHAKE) << "the handshake goes first";
    // The tests pin down three answers of this call: 1 once the handshake is answered, 0 while it
    // is pending and -1 after the link has closed.
    EXPECT_EQ(VAKMSG_test_connected_ext(&lnk), 1);
}

TEST_F(ServerLink, LongProgramNameIsCutInHandshake)
{
    // Of the 40 characters 31 must survive, followed by a terminator, since the check below reads
    // the field as a C string.
    std::string name(40, 'N');
    ASSERT_TRUE(connect_hosted(name.c_str()));
    FakeMsg hs;
    ASSERT_TRUE(fs.wait_for(MSG_SERVER_CLIENTHANDSHAKE, &hs));
    EXPECT_EQ(std::string(hs.as<NET_SERVER_ClientHandshake>()->name), std::string(31, 'N'));
}

// Port 1 on the local host acts as a detector: a connect that succeeds must have used the
// environment, and one that fails naming port 1 must have used the override.
TEST_F(ServerLink, EnvironmentHostWinsUnlessEmpty)
{
    VAKMSG_connect_params p;
    VAKMSG_init_params(&p);
    p.id_str = "X";
    p.host_override = "127.0.0.1:1"; // nobody listens there
    ASSERT_TRUE(VAKMSG_multi_connect(&p, &lnk)) << "VAK2SERVER is used";
    VAKMSG_multi_destroy(&lnk);

    // Set but empty, which is a different case from an unset variable and must let the override
    // through.
    setenv("VAK2SERVER", "", 1);
    std::string err = capture_stderr([&] { EXPECT_FALSE(VAKMSG_multi_connect(&p, &lnk)); });
    EXPECT_NE(err.find("Unable to connect to remote host \"127.0.0.1\" port 1"), std::string::npos) << err;
    // A failed connect leaves the record unlinked rather than uninitialized, and the next connect
    // below reuses it without clearing it first.
    EXPECT_EQ(lnk.stat, VAKMSG_S_UNLINKED);

    // Kept in a named string because host_override holds a bare pointer, which must stay valid
    // until the connect call.
    const std::string server = fs.host();
    p.host_override = server.c_str();
    EXPECT_TRUE(VAKMSG_multi_connect(&p, &lnk)) << "an empty VAK2SERVER is ignored";
}

TEST(ServerLinkHost, HostStringSplitsOnlyAtNonZeroPort)
{
    struct Case {
        const char *in, *name;
        int port;
    };
    // The text is split when a non-zero number follows the colon; otherwise it stays whole and the
    // port is 8567. So "station:0" keeps its ":0" as part of the name, "station:12x" gives port 12
    // with the rest dropped, and "a:b:3" is not split although it ends in a number.
    const Case cases[] = {
        {"station", "station", 8567},
        {"station:9000", "station", 9000},
        {"10.0.0.1:8600", "10.0.0.1", 8600},
        {"station:0", "station:0", 8567},
        {"station:", "station:", 8567},
        {"station:abc", "station:abc", 8567},
        {"station:12x", "station", 12},
        {"a:b:3", "a:b:3", 8567},
    };
    for (const Case &c : cases) {
        char name[256];
        // Starts at a value no case expects, so a call that leaves the port untouched fails the
        // check.
        int port = -1;
        VAKMSG_split_host_str(c.in, name, sizeof name, &port);
        EXPECT_STREQ(name, c.name) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

TEST_F(ServerLink, HostLookupFailureNamesTheWholeText)
{
    // The name cannot resolve, as "invalid" is a reserved top-level domain. Because port 0 does
    // not split the text, ":0" stays part of the name that is looked up and must appear in the
    // message.
    setenv("VAK2SERVER", "no-such-host.invalid:0", 1);
    VAKMSG_connect_params p;
    VAKMSG_init_params(&p);
    std::string err = capture_stderr([&] { EXPECT_FALSE(VAKMSG_multi_connect(&p, &lnk)); });
    EXPECT_NE(err.find("Failed to find remote server host \"no-such-host.invalid:0\""), std::string::npos) << err;
}

TEST_F(ServerLink, HeartbeatsAreEchoedWithTheirIndex)
{
    // The handshake answer carries index 5, which becomes the first value that heartbeats are
    // compared with, so a heartbeat of 5 is in order.
    fs.set_auto_handshake(true, 5);
    ASSERT_TRUE(connect_hosted());
    // Equal or higher indexes pass, gaps included: 5, 6, 9. Then 3 is below 9 and is reported as
    // "3 - 9". The second 3 is silent, which shows that the reference moved down to 3, and 10
    // passes again. That makes one warning for six heartbeats.
    const uint32_t sent[] = {5, 6, 9, 3, 3, 10};
    // An ASSERT inside the lambda leaves the lambda and not the test, so the checks after the
    // capture still run when one fails.
    std::string err = capture_stderr([&] {
        for (size_t i = 0; i < sizeof sent / sizeof sent[0]; i++) {
            ASSERT_TRUE(fs.send_heartbeat(sent[i]));
            FakeMsg echo;
            // Waiting for each echo before the next send keeps the pairs aligned: the echo number
            // i + 1 belongs to sent[i].
            ASSERT_TRUE(server_gets(MSG_SERVER_HEARTBEAT, &echo, i + 1)) << i;
            ASSERT_NE(echo.as<NET_SERVER_Heartbeat>(), nullptr);
            EXPECT_EQ(echo.as<NET_SERVER_Heartbeat>()->hb_idx, sent[i]);
            EXPECT_EQ(echo.flags, 0u);
            EXPECT_EQ(echo.dest, "");
        }
    });
    EXPECT_EQ(vaktest::count_of(err, "Out of order heartbeat"), 1u) << err;
    EXPECT_NE(err.find("Out of order heartbeat: 3 - 9"), std::string::npos) << err;

    int seen = 0;
    // The callback is a plain function pointer, so the lambda captures nothing and the counter
    // travels through the user pointer.
    VAKMSG_process_messages(&lnk, [](VAKMSG_proc_msg *, void *p) { ++*(int *)p; }, &seen);
    EXPECT_EQ(seen, 0) << "heartbeats and the handshake answer are the link's own";
}

TEST_F(ServerLink, HeartbeatBelowHandshakeIndexIsReportedAndEchoed)
{
    // Shows that the very first heartbeat is already checked, against the 7 from the handshake
    // answer, and that being out of order does not suppress the echo.
    fs.set_auto_handshake(true, 7);
    ASSERT_TRUE(connect_hosted());
    std::string err = capture_stderr([&] {
        ASSERT_TRUE(fs.send_heartbeat(6));
        FakeMsg echo;
        ASSERT_TRUE(server_gets(MSG_SERVER_HEARTBEAT, &echo));
        EXPECT_EQ(echo.as<NET_SERVER_Heartbeat>()->hb_idx, 6u);
    });
    EXPECT_NE(err.find("Out of order heartbeat: 6 - 7"), std::string::npos) << err;
}

TEST_F(ServerLink, FilterRequestsCarryExactPayloads)
{
    ASSERT_TRUE(connect_hosted());
    std::string long_tags(300, 't');
    // The two filters cover opposite ends: the first fills every field, the second passes NULL for
    // nearly all of them. NULL must arrive as an empty string, and -1 stays -1 in the type field.
    DWORD a = VAKMSG_add_filter(&lnk, TRUE, "SRC*", "DEST", MSG_LOG_FLUSH, "neph", "t1,t2", "log");
    DWORD b = VAKMSG_add_filter(&lnk, FALSE, NULL, NULL, -1, NULL, long_tags.c_str(), NULL);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // Deleting one filter and clearing all of them send the same message type. The field named all
    // tells them apart, and the uid is 0 when it is TRUE.
    VAKMSG_delete_filter(&lnk, 2);
    VAKMSG_clear_filters(&lnk);

    FakeMsg f1, f2, d1, d2;
    ASSERT_TRUE(server_gets(NET_SERVER_ADDFILTER, &f1, 1));
    ASSERT_TRUE(server_gets(NET_SERVER_ADDFILTER, &f2, 2));
    ASSERT_TRUE(server_gets(NET_SERVER_DELETFILTER, &d1, 1));
    ASSERT_TRUE(server_gets(NET_SERVER_DELETFILTER, &d2, 2));

    const NET_SERVER_FilterAdd *p1 = f1.as<NET_SERVER_FilterAdd>();
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(f1.flags, 0u);
    EXPECT_EQ(f1.dest, "");
    EXPECT_EQ(p1->target, TRUE);
    EXPECT_STREQ(p1->src_match, "SRC*");
    EXPECT_STREQ(p1->dest_match, "DEST");
    EXPECT_EQ(p1->type_match, (int)MSG_LOG_FLUSH);
    EXPECT_STREQ(p1->inst_type_match, "neph");
    EXPECT_STREQ(p1->tag_match, "t1,t2");
    EXPECT_STREQ(p1->metatype_match, "log");
    EXPECT_EQ(p1->uid, 1u);

    const NET_SERVER_FilterAdd *p2 = f2.as<NET_SERVER_FilterAdd>();
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->target, FALSE);
    EXPECT_STREQ(p2->src_match, "");
    EXPECT_EQ(p2->type_match, -1);
    // The 300 characters are cut to 255 and still terminated; the neighbouring uid, checked next,
    // must be intact.
    EXPECT_EQ(std::string(p2->tag_match), std::string(255, 't')) << "cut to the field";
    EXPECT_EQ(p2->uid, 2u);

    EXPECT_EQ(d1.as<NET_SERVER_FilterDelete>()->all, FALSE);
    EXPECT_EQ(d1.as<NET_SERVER_FilterDelete>()->uid, 2u);
    EXPECT_EQ(d2.as<NET_SERVER_FilterDelete>()->all, TRUE);
    EXPECT_EQ(d2.as<NET_SERVER_FilterDelete>()->uid, 0u);

    // A new connection counts from 1 again.
    VAKMSG_multi_destroy(&lnk);
    ASSERT_TRUE(connect_hosted());
    EXPECT_EQ(VAKMSG_add_filter(&lnk, TRUE, NULL, NULL, -1, NULL, NULL, "log"), 1u);
}

TEST_F(ServerLink, InstrumentRegistrationIsKeptBroadcast)
{
    ASSERT_TRUE(connect_hosted());
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    strcpy(ii.type, "neph");
    strcpy(ii.display_name, "Nephelometer");
    ii.id_ch = 'S';
    strcpy(ii.tags[0].tag, "pm10");
    // The last of the eight tag slots, so a payload cut short would be noticed.
    strcpy(ii.tags[7].tag, "last");
    VAKMSG_register_instrument(&lnk, &ii);
    FakeMsg m;
    ASSERT_TRUE(server_gets(MSG_SERVER_INSTRUMENTINFO, &m));
    // Registration adds MSGFLAG_SAVE to the broadcast flag, unlike the connect announcement and
    // the monitor text, which are broadcast alone.
    EXPECT_EQ(m.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    EXPECT_EQ(m.ds_name, "NET_SERVER_InstrumentInfo");
    // Must hold before the comparison, because memcmp would otherwise read beyond a shorter
    // payload.
    ASSERT_EQ(m.payload.size(), sizeof ii);
    EXPECT_EQ(memcmp(m.payload.data(), &ii, sizeof ii), 0);
}

// Records the order in which the program and the library see messages.
std::vector<std::string> g_seen;

// Writes entries such as "prog:MSG_LOG_FLUSH:VAK-CONTROL" into the list shared with lib_cb, so
// that a single comparison checks both content and order. Tests clear the list first, as it
// outlives them.
void prog_cb(VAKMSG_proc_msg *m, void *)
{
    g_seen.push_back(std::string("prog:") + m->msg->name + ":" + m->src_name);
}

void lib_cb(VAKMSG_proc_msg *m, VAKMSG_link *, void *param)
{
    int *calls = (int *)param; // the link's own copy, kept between calls
    ++*calls;
    g_seen.push_back(std::string("lib:") + m->msg->name + ":" + std::to_string(*calls));
}

// The expected list shows two complete passes, with the program seeing all three messages before
// the library sees its first. Delivery does not alternate message by message.
TEST_F(ServerLink, ProgramCallbackRunsBeforeLibraryProcessors)
{
    ASSERT_TRUE(connect_hosted());
    int start = 0;
    // The size makes the link keep a copy of the counter, which is why the numbers in the
    // library's entries run 1, 2, 3 across messages.
    VAKMSG_register_library_msg_proc(&lnk, lib_cb, &start, sizeof start);
    NET_SERVER_InstrumentInfo ii{};
    strcpy(ii.type, "cpc");
    ASSERT_TRUE(fs.send(MSG_SERVER_INSTRUMENTINFO, 3, nullptr, "CPC1", &ii, sizeof ii));
    ASSERT_TRUE(fs.send(MSG_LOG_FLUSH, 1, nullptr, "VAK-CONTROL"));
    ASSERT_TRUE(fs.send(MSG_NOTIFY_CLIENT_TERMINATE, 1, nullptr, "CPC1"));
    // Serves as an end marker. The stream keeps its order, so once the echo is back the three
    // messages sent before it must have been received too.
    ASSERT_TRUE(fs.send_heartbeat(1));
    ASSERT_TRUE(host.pump_until(&lnk, [&] { return fs.count(MSG_SERVER_HEARTBEAT) == 1; }));
    EXPECT_EQ(lnk.rx_queue.count, 3) << "the heartbeat reaches neither side";

    g_seen.clear();
    VAKMSG_process_messages(&lnk, prog_cb, nullptr);
    const std::vector<std::string> want = {
        "prog:MSG_SERVER_INSTRUMENTINFO:CPC1", "prog:MSG_LOG_FLUSH:VAK-CONTROL",
        "prog:MSG_NOTIFY_CLIENT_TERMINATE:CPC1", "lib:MSG_SERVER_INSTRUMENTINFO:1",
        "lib:MSG_LOG_FLUSH:2",                   "lib:MSG_NOTIFY_CLIENT_TERMINATE:3",
    };
    EXPECT_EQ(g_seen, want);
    EXPECT_EQ(lnk.cl_rx.count, 0);
    EXPECT_EQ(lnk.cl_rx_lib.count, 0);

    g_seen.clear();
    VAKMSG_process_messages(&lnk, prog_cb, nullptr);
    EXPECT_TRUE(g_seen.empty()) << "each message is delivered once";
}

// What the server replays right after the handshake arrives before the
// program registers its processors; the process call decides.
TEST_F(ServerLink, LibraryQueueIsDecidedAtTheProcessCall)
{
    ASSERT_TRUE(connect_hosted());
    ASSERT_TRUE(fs.send(MSG_LOG_FLUSH, 1, nullptr, "VAK-CONTROL"));
    ASSERT_TRUE(host.pump_until(&lnk, [&] { return lnk.rx_queue.count == 1; }));
    int calls = 0;
    VAKMSG_register_library_msg_proc(&lnk, lib_cb, &calls, sizeof calls);
    g_seen.clear();
    // No program callback is given, yet the library processor runs, and it receives a message that
    // arrived before it was registered.
    VAKMSG_process_messages(&lnk, nullptr, nullptr);
    EXPECT_EQ(g_seen, std::vector<std::string>{"lib:MSG_LOG_FLUSH:1"});
}

// A package whose field differs from the local description: both sides get
// the message as the description reads it, and its warnings come once, not
// once for each copy of the catalogue.
TEST_F(ServerLink, AnOddPackageIsReadForBothSidesAndReportedOnce)
{
    ASSERT_TRUE(connect_hosted());
    // Static, so that the two lambdas can use it without a capture and still convert to plain
    // function pointers.
    static std::vector<double> got;
    VAKMSG_register_library_msg_proc(
        &lnk, [](VAKMSG_proc_msg *m, VAKMSG_link *, void *) { got.push_back(((NET_LOG_SetInterval *)m->pds)->interval); },
        nullptr, 0);
    NET_LOG_SetInterval v{60.0};
    const std::string pkg = vaktest::package_of(&v, "NET_LOG_SetInterval", sizeof v);
    struct {
        const char *what;
        std::string pkg;
        bool given; // the interval arrives, else it is missing
        const char *report;
    } cases[] = {
        {"as described", pkg, true, nullptr},
        {"a field renamed", vaktest::package_renamed(pkg, "interval", "intervaX"), false,
         "WARNING: Field \"intervaX\" in package of type \"NET_LOG_SetInterval\" was present in the package but "
         "not in the local description"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The capture covers reception and not processing, so the warning must come as the package
        // is read in, once, before the message is handed to either side.
        std::string err = capture_stderr([&] {
            ASSERT_TRUE(fs.send_raw(vaktest::frame_package(MSG_LOG_SET_INTERVAL_MON, MSGFLAG_BROADCAST, nullptr,
                                                           "NET_LOG_SetInterval", c.pkg)));
            // The count is 1 in both rounds because the process call at the end of each round
            // empties the queue.
            ASSERT_TRUE(host.pump_until(&lnk, [&] { return lnk.rx_queue.count == 1; }));
        });
        if (c.report)
            EXPECT_EQ(vaktest::count_of(err, c.report), 1u) << err;
        else
            EXPECT_EQ(err, "");
        got.clear();
        VAKMSG_process_messages(
            &lnk, [](VAKMSG_proc_msg *m, void *) { got.push_back(((NET_LOG_SetInterval *)m->pds)->interval); }, nullptr);
        ASSERT_EQ(got.size(), 2u) << "the program, then the library";
        // A field missing from the package must reach both readers as the missing-value mark, and
        // not as zero or a value left from the round before.
        for (double i : got) {
            if (c.given)
                EXPECT_EQ(i, 60.0);
            else
                EXPECT_TRUE(IS_MVC(i)) << i;
        }
    }
}

// The counterpart of the two processor tests: with nothing registered, the process call must leave
// neither library queue holding a copy, or a long-running program would gather messages that
// nobody reads.
TEST_F(ServerLink, NothingAccumulatesForLibraryWithoutProcessors)
{
    ASSERT_TRUE(connect_hosted());
    ASSERT_TRUE(fs.send(MSG_LOG_FLUSH, 1, nullptr, "VAK-CONTROL"));
    ASSERT_TRUE(host.pump_until(&lnk, [&] { return lnk.rx_queue.count == 1; }));
    VAKMSG_process_messages(&lnk, nullptr, nullptr);
    EXPECT_EQ(lnk.rx_lib_queue.count, 0);
    EXPECT_EQ(lnk.cl_rx_lib.count, 0);
}

TEST_F(ServerLink, RegistryFollowsRegistrationsAndDepartures)
{
    ASSERT_TRUE(connect_hosted());
    // The record starts zero-filled, so unused tag slots are empty strings. At most eight tags
    // fit.
    auto info = [](const char *type, std::vector<const char *> tags) {
        NET_SERVER_InstrumentInfo ii{};
        strcpy(ii.type, type);
        for (size_t i = 0; i < tags.size(); i++)
            strcpy(ii.tags[i].tag, tags[i]);
        return ii;
    };
    NET_SERVER_InstrumentInfo a = info("neph", {"pm10", "dry"}), b = info("cpc", {"pm1", "dry"});
    NET_SERVER_InstrumentInfo a2 = info("neph", {"pm1"});
    ASSERT_TRUE(fs.send(MSG_SERVER_INSTRUMENTINFO, 3, nullptr, "NEPH", &a, sizeof a));
    ASSERT_TRUE(fs.send(MSG_SERVER_INSTRUMENTINFO, 3, nullptr, "CPC", &b, sizeof b));
    ASSERT_TRUE(host.pump_until(&lnk, [&] { return lnk.known_insts.count == 2; }));

    NET_SERVER_InstrumentInfo got{};
    char name[32];
    EXPECT_TRUE(VAKMSG_instrument_info_by_name(&lnk, "NEPH", &got));
    EXPECT_STREQ(got.type, "neph");
    EXPECT_FALSE(VAKMSG_instrument_info_by_name(&lnk, "neph", NULL)) << "names are case-sensitive";
    EXPECT_TRUE(VAKMSG_instrument_info_by_tag(&lnk, "dry", &got, name));
    // Both instruments carry "dry", so the answer depends on order, and NEPH registered first.
    EXPECT_STREQ(name, "NEPH") << "first in registry order";
    EXPECT_STREQ(VAKMSG_name_for_tag(&lnk, "pm1"), "CPC");
    EXPECT_EQ(VAKMSG_name_for_tag(&lnk, "none"), nullptr);
    EXPECT_TRUE(VAKMSG_filter_name_and_tag(&lnk, "CPC", "dry"));
    EXPECT_FALSE(VAKMSG_filter_name_and_tag(&lnk, "CPC", "pm10"));

    // A second registration replaces the entry in place.
    ASSERT_TRUE(fs.send(MSG_SERVER_INSTRUMENTINFO, 3, nullptr, "NEPH", &a2, sizeof a2));
    // The number of entries is 2 before and after a replacement and cannot signal its arrival, so
    // the wait looks for the new tag instead.
    ASSERT_TRUE(host.pump_until(&lnk, [&] { return VAKMSG_filter_name_and_tag(&lnk, "NEPH", "pm1") == TRUE; }));
    EXPECT_EQ(lnk.known_insts.count, 2);
    // Both instruments now carry "pm1". Had the second registration been appended instead of
    // replacing the entry in place, CPC would come first and be returned.
    EXPECT_STREQ(VAKMSG_name_for_tag(&lnk, "pm1"), "NEPH") << "kept its first position";

    ASSERT_TRUE(fs.send(MSG_NOTIFY_CLIENT_TERMINATE, 1, nullptr, "NEPH"));
    ASSERT_TRUE(host.pump_until(&lnk, [&] { return lnk.known_insts.count == 1; }));
    EXPECT_FALSE(VAKMSG_instrument_info_by_name(&lnk, "NEPH", NULL));
    EXPECT_STREQ(VAKMSG_name_for_tag(&lnk, "pm1"), "CPC");
}

TEST_F(ServerLink, SilenceRuleClosesAfterThirtySeconds)
{
    ASSERT_TRUE(connect_hosted());
    // The last reception is moved into the past instead of waiting half a minute. At 29.9 seconds
    // the call below has 0.1 second to run before the limit is reached.
    lnk.last_rx_time = UTIL_ftime() - 29.9;
    EXPECT_TRUE(VAKMSG_dispatch_loop_continue(&lnk, &host.rx, &host.tx, &host.fd_max));
    EXPECT_TRUE(VAKMSG_test_connected(&lnk));

    // Saved beforehand because closing sets lnk.fh to -1, and the check on the host's set needs
    // the old number.
    int fd = lnk.fh;
    lnk.last_rx_time = UTIL_ftime() - 30.1;
    std::string err;
    err = capture_stderr([&] { EXPECT_FALSE(VAKMSG_dispatch_loop_continue(&lnk, &host.rx, &host.tx, &host.fd_max)); });
    EXPECT_NE(err.find("Socket timeout - closing"), std::string::npos);
    EXPECT_EQ(lnk.fh, -1);
    EXPECT_FALSE(FD_ISSET(fd, &host.rx));
    EXPECT_FALSE(VAKMSG_test_connected(&lnk)) << "also when the host stops calling the hooks";
    EXPECT_FALSE(VAKMSG_wait_connected(&lnk));
}

TEST_F(ServerLink, ServerTerminationClosesTheLink)
{
    ASSERT_TRUE(connect_hosted());
    // Addressed to the default name that connect_hosted uses.
    ASSERT_TRUE(fs.send(MSG_SERVER_TERMINATE, 0, "TESTPROG", nullptr));
    // The predicate watches dead itself, so the pumping ends with the pass in which a hook reports
    // the end of the link.
    std::string err = capture_stderr([&] { host.pump_until(&lnk, [&] { return host.dead; }); });
    EXPECT_TRUE(host.dead) << "a hook returned FALSE";
    EXPECT_NE(err.find("Server terminating - closing socket"), std::string::npos);
    EXPECT_EQ(VAKMSG_test_connected_ext(&lnk), -1);
    int seen = 0;
    VAKMSG_process_messages(&lnk, [](VAKMSG_proc_msg *, void *p) { ++*(int *)p; }, &seen);
    EXPECT_EQ(seen, 0);
}

TEST_F(ServerLink, OwnThreadReportsServerClosing)
{
    ASSERT_TRUE(connect_own());
    fs.close_client();
    // The loss is noticed outside the test's own calls, so the state is polled until it changes.
    EXPECT_TRUE(vaktest::wait_until([&] { return VAKMSG_test_connected(&lnk) == FALSE; }));
    EXPECT_FALSE(VAKMSG_wait_connected(&lnk));
}

TEST_F(ServerLink, DisconnectSendsTerminationPromptly)
{
    ASSERT_TRUE(connect_own());
    VAKMSG_queue_message(&lnk, MSG_LOG_FLUSH, 1, NULL, NULL, 0, NULL);
    double t0 = vaktest::mono_now();
    VAKMSG_disconnect(&lnk);
    // Below the two-second limit after which a disconnect gives up, so passing means that the
    // termination really went out instead of timing out.
    EXPECT_LT(vaktest::mono_now() - t0, 1.5);
    EXPECT_TRUE(fs.wait_for(MSG_SERVER_TERMINATE));
    EXPECT_EQ(lnk.stat, VAKMSG_S_UNINITIALIZED);
    EXPECT_EQ(lnk.thd, nullptr);
}

// What a program sends just before its end (the filter's rack shut at exit)
// leaves ahead of the termination, though its host had not framed it yet.
TEST_F(ServerLink, DisconnectSendsWhatWasQueuedBeforeIt)
{
    ASSERT_TRUE(connect_hosted());
    VAKMSG_queue_message(&lnk, MSG_LOG_FLUSH, 1, NULL, NULL, 0, NULL);
    // Atomic because the disconnecting thread writes it while the pumping thread reads it.
    std::atomic<bool> done{false};
    // The disconnect blocks until the host has sent the termination or two seconds have passed, so
    // it needs a thread of its own while this one plays the host.
    std::thread t([&] {
        VAKMSG_multi_disconnect(&lnk);
        done = true;
    });
    // Looks at the tail under the link's lock, since the other thread is adding to the queue at
    // this moment. An empty queue yields type 0.
    auto last_queued = [&] {
        VAKMSG_lock(&lnk);
        const LL_NODE *n = lnk.tx_queue.tail;
        const NETMSG_type type = n ? ((const VAKMSG_msgqueue_data *)n->data)->msg.type : (NETMSG_type)0;
        VAKMSG_unlock(&lnk);
        return type;
    };
    // The host runs once the termination is queued, as a late pass would.
    EXPECT_TRUE(vaktest::wait_until([&] { return last_queued() == MSG_SERVER_TERMINATE; }));
    host.pump_until(&lnk, [&] { return done.load(); });
    t.join();
    ASSERT_TRUE(fs.wait_for(MSG_SERVER_TERMINATE));
    std::vector<NETMSG_type> types;
    // The handshake and the connect announcement are in the record as well, so just the two types
    // whose order matters are kept.
    for (const FakeMsg &m : fs.received())
        if (m.type == MSG_LOG_FLUSH || m.type == MSG_SERVER_TERMINATE)
            types.push_back(m.type);
    EXPECT_EQ(types, (std::vector<NETMSG_type>{MSG_LOG_FLUSH, MSG_SERVER_TERMINATE}));
}

TEST_F(ServerLink, DisconnectFromMutedServerEndsWithinTwoSeconds)
{
    ASSERT_TRUE(connect_own());
    fs.set_mute(true);
    double t0 = vaktest::mono_now();
    VAKMSG_disconnect(&lnk);
    // The two-second limit plus half a second for scheduling.
    EXPECT_LT(vaktest::mono_now() - t0, 2.5);
    EXPECT_EQ(lnk.stat, VAKMSG_S_UNINITIALIZED);
}

TEST_F(ServerLink, DisconnectWithoutDispatcherGivesUpAfterTwoSeconds)
{
    ASSERT_TRUE(connect_hosted());
    double t0 = vaktest::mono_now();
    VAKMSG_multi_disconnect(&lnk); // nobody runs the hooks
    double took = vaktest::mono_now() - t0;
    // The lower bound proves that the call waited for a host pass before giving up. As no pass
    // came, the termination never left, which the count of 0 confirms.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(lnk.fh, -1);
    EXPECT_EQ(fs.count(MSG_SERVER_TERMINATE), 0u);
}

// An all-zero record counts as uninitialized, so both closing calls return silently. TearDown
// depends on this for tests that never connect or have already disconnected.
TEST_F(ServerLink, DisconnectOfZeroFilledRecordDoesNothing)
{
    std::string err = capture_stderr([&] {
        VAKMSG_disconnect(&lnk);
        VAKMSG_multi_destroy(&lnk);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(lnk.stat, VAKMSG_S_UNINITIALIZED);
}

TEST_F(ServerLink, MessagesQueuedBeforeTheAnswerFollowTheHandshake)
{
    // connect_hosted would wait for an answer that never comes, so the connect steps are spelled
    // out here.
    fs.set_auto_handshake(false);
    VAKMSG_connect_params p;
    VAKMSG_init_params(&p);
    p.id_str = "EARLY";
    ASSERT_TRUE(VAKMSG_multi_connect(&p, &lnk));
    host.init(&lnk);
    VAKMSG_queue_message(&lnk, MSG_LOG_FLUSH, 1, NULL, NULL, 0, NULL);
    FakeMsg m;
    ASSERT_TRUE(server_gets(MSG_LOG_FLUSH, &m));
    EXPECT_EQ(VAKMSG_test_connected_ext(&lnk), 0);
    std::vector<FakeMsg> r = fs.received();
    // Two messages, and no announcement among them: that one waits for the handshake answer, while
    // an ordinary queued message does not.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, MSG_SERVER_CLIENTHANDSHAKE);
    EXPECT_EQ(r[1].type, MSG_LOG_FLUSH);
}

} // namespace

namespace {

// Owns one configuration tree and frees it at the end of the scope, so section pointers taken from
// it must not be used longer.
struct Conf {
    CONF_node *root = CONF_alloc();
    ~Conf() { CONF_free(root); }
    CONF_node *section(const char *name) { return CONF_lookup_tree(root, name); }
};

TEST(ServerLinkConf, TagsAreReadFromTheProgramSection)
{
    // A named string, because the case table keeps a pointer to its text.
    const std::string f40_x = std::string(40, 'f') + ";x";
    struct Case {
        const char *name;
        const char *tags; // null: no "Tags" setting
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"blanks are stripped", " pm10 ; dry;  aux  ", {"pm10", "dry", "aux"}},
        {"nine fields give eight", "1;2;3;4;5;6;7;8;9", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"long field is cut", f40_x.c_str(), {std::string(31, 'f'), "x"}},
        {"empty fields stay empty", "a;;b", {"a", "", "b"}},
        {"no setting", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Conf conf;
        // Gives the section an entry of its own, so that it has content even in the case without
        // tags.
        CONF_set(conf.root, "NEPH;Type", "neph");
        CONF_set(conf.root, "Tags", "toplevel"); // never consulted
        if (c.tags)
            CONF_set(conf.root, "NEPH;Tags", c.tags);
        // Left unfilled on purpose of the check: VAKMSG_register_init has to empty the tag slots,
        // or the case without a setting would find random text.
        NET_SERVER_InstrumentInfo ii;
        VAKMSG_register_init(&ii);
        VAKMSG_do_tags(&ii, conf.root, conf.section("NEPH"));
        // Goes through all eight slots, so those beyond the expected list are checked to be empty.
        // In the nine-field case the "9" has no slot and is dropped.
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(std::string(ii.tags[i].tag), i < c.want.size() ? c.want[i] : "") << "slot " << i;
    }
}

TEST(ServerLinkConf, RemoteHostOfSectionWinsOverTopLevel)
{
    Conf conf;
    CONF_set(conf.root, "NEPH;Type", "neph");
    CONF_set(conf.root, "CPC;Type", "cpc");
    EXPECT_EQ(VAKMSG_get_host_str(conf.root, conf.section("NEPH")), nullptr) << "neither set";
    CONF_set(conf.root, "RemoteHost", "top:9000");
    EXPECT_STREQ(VAKMSG_get_host_str(conf.root, conf.section("NEPH")), "top:9000");
    CONF_set(conf.root, "NEPH;RemoteHost", "own");
    EXPECT_STREQ(VAKMSG_get_host_str(conf.root, conf.section("NEPH")), "own");
    // The other section has no setting of its own and must still fall back to the top level after
    // NEPH got one.
    EXPECT_STREQ(VAKMSG_get_host_str(conf.root, conf.section("CPC")), "top:9000");
    // Of 300 characters 255 are returned.
    std::string long_host(300, 'h');
    CONF_set(conf.root, "NEPH;RemoteHost", long_host.c_str());
    EXPECT_EQ(std::string(VAKMSG_get_host_str(conf.root, conf.section("NEPH"))), std::string(255, 'h'));
}

TEST_F(ServerLink, MonitorTextIsBroadcastAndCut)
{
    ASSERT_TRUE(connect_hosted());
    // The text is formatted first and cut afterwards: 9000 characters through "%s" arrive as 8191
    // and a terminator.
    std::string big(9000, 'm');
    VAKMSG_writemonitor(&lnk, 1, 1234.5, "%s", big.c_str());
    VAKMSG_writemonitor(&lnk, 0, 99.0, "Comms lost on %s", "NEPH");
    FakeMsg a, b;
    ASSERT_TRUE(server_gets(MSG_LOG_MONITOR, &a, 1));
    ASSERT_TRUE(server_gets(MSG_LOG_MONITOR, &b, 2));
    EXPECT_EQ(a.flags, MSGFLAG_BROADCAST);
    const NET_LOG_MonitorMessage *ma = a.as<NET_LOG_MonitorMessage>();
    ASSERT_NE(ma, nullptr);
    EXPECT_EQ(ma->flags, 1);
    EXPECT_EQ(ma->msgtime, 1234.5);
    EXPECT_EQ(std::string(ma->msg), std::string(8191, 'm'));
    const NET_LOG_MonitorMessage *mb = b.as<NET_LOG_MonitorMessage>();
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->flags, 0);
    EXPECT_STREQ(mb->msg, "Comms lost on NEPH");
}

} // namespace
