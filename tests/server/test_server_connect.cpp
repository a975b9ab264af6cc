// Start-up, handshake, heartbeat and the socket file's ownership.
#include <csignal>
#include <cstring>

#include "server_fixture.h"

using namespace vaktest;

namespace {

class Connect : public ServerTest {};

TEST_F(Connect, HandshakeGivesNextHeartbeatAndEchoesStayInSync)
{
    start_server();
    auto a = peer("A");
    EXPECT_EQ(a->handshake_hb_idx, 1u);
    // The first heartbeat comes about 5 s after start and carries the index
    // the handshake announced; the following one the next index.
    RxMsg hb1, hb2;
    ASSERT_TRUE(a->wait_for_type("MSG_SERVER_HEARTBEAT", 10, &hb1));
    EXPECT_EQ(hb1.as<NET_SERVER_Heartbeat>().hb_idx, 1u);
    EXPECT_EQ(hb1.flags, 0u);
    ASSERT_TRUE(a->wait_for([](const RxMsg &m) {
        return m.name == "MSG_SERVER_HEARTBEAT" && m.as<NET_SERVER_Heartbeat>().hb_idx == 2;
    }, 10, &hb2));
    a->drain(0.3);
    EXPECT_EQ(count_of(server().err(), "Lost heartbeat sync"), 0u) << server().err();
}

TEST_F(Connect, SkippedEchoIsReportedButNotClosed)
{
    start_server();
    auto a = peer("A");
    auto heartbeat = [&](uint32_t idx) {
        return a->wait_for([&](const RxMsg &m) {
            return m.name == "MSG_SERVER_HEARTBEAT" && m.as<NET_SERVER_Heartbeat>().hb_idx == idx;
        }, 10);
    };
    // Echo the first, skip the second, echo the third.
    ASSERT_TRUE(heartbeat(1));
    a->echo_heartbeats = false;
    ASSERT_TRUE(heartbeat(2));
    a->echo_heartbeats = true;
    ASSERT_TRUE(heartbeat(3));
    ASSERT_TRUE(server().wait_stderr("Lost heartbeat sync on socket \"A\""));
    // Still routed: a broadcast to itself comes back.
    NET_TEST_MsgTest1 t{};
    t.i = 7;
    ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, t));
    EXPECT_TRUE(a->wait_for_type("MSG_TEST_ONE"));
}

TEST_F(Connect, SecondInstanceRefusedUnlessForced)
{
    start_server();
    Process second;
    ASSERT_TRUE(second.start("vak2", {}, {.name = "second"}));
    ASSERT_TRUE(second.wait_exit());
    EXPECT_EQ(second.exit_code(), 4);
    EXPECT_NE(second.err().find("It looks like VAK2 is already running - socket /var/run/vak/.mainsocket already "
                                "exists."),
              std::string::npos)
        << second.err();

    // A forced instance replaces the socket; the older one, stopping, must
    // not remove the newer one's socket file.
    Process forced;
    ASSERT_TRUE(forced.start("vak2", {"-f"}, {.name = "forced"}));
    ASSERT_TRUE(forced.wait_stderr("Socket /var/run/vak/.mainsocket already exists, but ignoring and starting anyway"));
    RawPeer p;
    ASSERT_TRUE(wait_until([&] { return p.connect_unix(VAK_MAIN_SOCKET, 1) && p.handshake("P", 2); }));
    ASSERT_TRUE(server().signal(SIGTERM));
    ASSERT_TRUE(server().wait_exit());
    EXPECT_TRUE(socket_exists()) << "the first instance removed the forced instance's socket";
    ASSERT_TRUE(forced.signal(SIGTERM));
    ASSERT_TRUE(forced.wait_exit());
    EXPECT_FALSE(socket_exists());
}

// A server killed by a signal leaves its socket file behind. The next one
// finds no server accepting on it, removes it and serves, as with -f; while
// that one runs, another is still refused.
TEST_F(Connect, AStaleSocketFileIsReplaced)
{
    const std::string refused = "It looks like VAK2 is already running";
    start_server();
    auto a = peer("A");
    ASSERT_TRUE(server().signal(SIGKILL));
    ASSERT_TRUE(server().wait_exit());
    a.reset();
    ASSERT_TRUE(socket_exists()) << "a killed server left no socket file";

    Process next;
    ASSERT_TRUE(next.start("vak2", {}, {.name = "next"}));
    RawPeer p;
    ASSERT_TRUE(wait_until([&] { return p.connect_unix(VAK_MAIN_SOCKET, 1) && p.handshake("P", 2); }))
        << next.err();
    EXPECT_NE(next.err().find("Socket /var/run/vak/.mainsocket already exists, but ignoring and starting anyway"),
              std::string::npos)
        << next.err();
    EXPECT_EQ(next.err().find(refused), std::string::npos) << next.err();

    Process third;
    ASSERT_TRUE(third.start("vak2", {}, {.name = "third"}));
    ASSERT_TRUE(third.wait_exit());
    EXPECT_EQ(third.exit_code(), 4);
    EXPECT_NE(third.err().find(refused), std::string::npos) << third.err();
    // The refused one's look left the running one serving.
    NET_TEST_MsgTest1 t{};
    t.i = 3;
    ASSERT_TRUE(p.send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, t));
    EXPECT_TRUE(p.wait_for_type("MSG_TEST_ONE"));
    ASSERT_TRUE(next.signal(SIGTERM));
    ASSERT_TRUE(next.wait_exit());
    EXPECT_EQ(next.exit_code(), 0);
    EXPECT_FALSE(socket_exists());
}

TEST_F(Connect, UsageAndExitCodes)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *conf; // null: no configuration file
        int code;
        const char *text;
    } cases[] = {
        {"help", {"-x", "-h"}, "", 0, "\t-f\tIgnore existing instance detection\n\t-h\tDisplay this help\n"},
        {"no configuration", {}, nullptr, 2, "assertion failed (main.cpp"},
        {"monitor log cannot open", {}, "Disk;LogDir,/nonexistent/dir\n", 4, "MONITOR_init(conf)"},
    };
    for (const Case &c : cases) {
        unlink((vak2_dir() + "/etc/vak.conf").c_str());
        if (c.conf) {
            ASSERT_TRUE(write_vak_conf(c.conf));
        }
        Process p;
        ASSERT_TRUE(p.start("vak2", c.args, {.name = c.what}));
        ASSERT_TRUE(p.wait_exit()) << c.what;
        EXPECT_EQ(p.exit_code(), c.code) << c.what << "\n" << p.err();
        EXPECT_NE(p.err().find(c.text), std::string::npos) << c.what << "\n" << p.err();
        EXPECT_FALSE(socket_exists()) << c.what << ": a failed start left its socket file";
    }
}

TEST_F(Connect, StopsAtOnceWithoutClientsAndWithin2sWithAHungOne)
{
    start_server();
    // A connection that never reads: the terminate message cannot be
    // delivered, so the server gives up after 2 s.
    RawPeer hung;
    ASSERT_TRUE(hung.connect_unix());
    ASSERT_TRUE(hung.handshake("HUNG"));
    double t0 = mono_now();
    ASSERT_TRUE(server().signal(SIGTERM));
    ASSERT_TRUE(server().wait_exit(5));
    double took = mono_now() - t0;
    EXPECT_EQ(server().exit_code(), 0);
    EXPECT_LT(took, 3.0);
    // The hung peer was sent the terminate message instead of anything queued.
    EXPECT_TRUE(hung.wait_for_type("MSG_SERVER_TERMINATE", 2));
}

} // namespace
