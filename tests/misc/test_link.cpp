// The server relay between two real servers: the upstream one in a mount
// namespace of its own, reached over an authorised TCP listener; the
// downstream one on the test's local socket.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "proc.h"
#include "rawpeer.h"

using namespace vaktest;

namespace {

constexpr uint16_t kUpPort = 9100;
const std::string kUpHost = "127.0.0.1:" + std::to_string(kUpPort);

// A server is ready once its monitor log, its last start-up stage, is open.
bool monitor_log_open(const std::string &vak2)
{
    bool found = false;
    if (DIR *d = opendir((vak2 + "/log").c_str())) {
        while (dirent *e = readdir(d))
            found = found || strncmp(e->d_name, "RUZEDU_", 7) == 0;
        closedir(d);
    }
    return found;
}

bool write_server_conf(const std::string &vak2, const std::string &conf)
{
    return write_test_file(vak2 + "/etc/vak.conf", "Disk;LogDir,log\n" + conf) &&
           (mkdir(test_path(vak2 + "/log").c_str(), 0777) == 0 || errno == EEXIST);
}

NET_TEST_MsgTest1 test1(int i)
{
    NET_TEST_MsgTest1 t{};
    t.i = i;
    return t;
}

bool is_test1(const RxMsg &m, int i)
{
    return m.name == "MSG_TEST_ONE" && m.data.size() >= sizeof(NET_TEST_MsgTest1) &&
           m.as<NET_TEST_MsgTest1>().i == i;
}

const RxMsg *find_test1(const RawPeer &p, int i)
{
    for (const RxMsg &m : p.received)
        if (is_test1(m, i))
            return &m;
    return nullptr;
}

class Relay : public ::testing::Test {
protected:
    void start_upstream()
    {
        ASSERT_TRUE(write_server_conf("up", "Global;IP;Authorize;127.0.0.1,255.255.255.255\n"
                                            "Global;IP;ListenAddress;127.0.0.1," +
                                                std::to_string(kUpPort) + "\n"));
        up_ = std::make_unique<Process>();
        ASSERT_TRUE(up_->start("vak2", {},
                               {.env = {"VAK2=" + test_path("up")}, .private_run = true, .name = "vak2-up"}));
        ASSERT_TRUE(wait_until([] { return monitor_log_open(test_path("up")); })) << up_->err();
        ASSERT_TRUE(up_->running()) << up_->err();
    }
    void start_downstream()
    {
        ASSERT_TRUE(write_server_conf("down", ""));
        down_ = std::make_unique<Process>();
        ASSERT_TRUE(down_->start("vak2", {}, {.env = {"VAK2=" + test_path("down")}, .name = "vak2-down"}));
        ASSERT_TRUE(wait_until([] { return monitor_log_open(test_path("down")); })) << down_->err();
        ASSERT_TRUE(down_->running()) << down_->err();
    }
    void start_servers()
    {
        start_upstream();
        start_downstream();
    }
    // A VAK2SERVER pointing nowhere must not sway the relay.
    void start_relay(std::vector<std::string> args = {kUpHost, "-"})
    {
        relay_ = std::make_unique<Process>();
        ASSERT_TRUE(relay_->start("vak2.link", args, {.env = {"VAK2SERVER=127.0.0.1:9"}}));
    }
    // Upstream peers reach their server through its local socket.
    std::unique_ptr<RawPeer> up_peer(const std::string &name)
    {
        auto p = std::make_unique<RawPeer>();
        EXPECT_TRUE(p->connect_unix(up_->ns_path(VAK_MAIN_SOCKET))) << name;
        EXPECT_TRUE(p->handshake(name)) << name << "\n" << up_->err();
        return p;
    }
    std::unique_ptr<RawPeer> down_peer(const std::string &name)
    {
        auto p = std::make_unique<RawPeer>();
        EXPECT_TRUE(p->connect_unix()) << name;
        EXPECT_TRUE(p->handshake(name)) << name << "\n" << down_->err();
        return p;
    }
    // Both links work once the relay's own connect notice, broadcast
    // upstream, has come out downstream.
    void wait_relay_up(RawPeer &down)
    {
        ASSERT_TRUE(down.wait_for([](const RxMsg &m) {
            return m.name == "MSG_NOTIFY_CLIENT_CONNECT" && m.src == "DOWNLINK";
        })) << relay_->err();
        ASSERT_TRUE(down_->wait_stderr("-> \"DOWNLINK\"")) << down_->err();
        ASSERT_TRUE(up_->wait_stderr("-> \"UPLINK\"")) << up_->err();
    }
    // Both servers and the relay between them, with watch_ a downstream
    // peer that joined before the relay.
    void start_all()
    {
        start_servers();
        watch_ = down_peer("WATCH");
        start_relay();
        wait_relay_up(*watch_);
    }
    void expect_relay_exit(int code)
    {
        ASSERT_TRUE(relay_->wait_exit()) << relay_->err();
        EXPECT_EQ(relay_->exit_code(), code) << relay_->err();
    }

    // Cases may share one test process: leave no socket file or state
    // behind for the next one.
    void TearDown() override
    {
        for (auto *p : {&relay_, &down_, &up_})
            if (*p)
                (*p)->kill_and_reap();
        unlink(VAK_MAIN_SOCKET);
        std::error_code ec;
        std::filesystem::remove_all(test_path("up"), ec);
        std::filesystem::remove_all(test_path("down"), ec);
    }

    std::unique_ptr<Process> up_, down_, relay_;
    std::unique_ptr<RawPeer> watch_;
};

TEST_F(Relay, UpstreamBroadcastsArriveUnderTheRelaysNameWithoutPersistFlags)
{
    start_all();
    RawPeer *down = watch_.get();
    auto src = up_peer("SRC");

    struct Case {
        DWORD sent, arrived;
        const char *dest;
    } cases[] = {
        {MSGFLAG_BROADCAST, MSGFLAG_BROADCAST, nullptr},
        {MSGFLAG_BROADCAST, MSGFLAG_BROADCAST, "SOMEONE"},
        {MSGFLAG_BROADCAST | MSGFLAG_SAVE, MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr},
        {MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST, MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr},
        {MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE, MSGFLAG_BROADCAST | MSGFLAG_SAVE,
         nullptr},
    };
    int i = 0;
    for (const Case &c : cases) {
        ++i;
        SCOPED_TRACE("flags " + std::to_string(c.sent));
        ASSERT_TRUE(src->send_struct(msg_type("MSG_TEST_ONE"), c.sent, c.dest, test1(i)));
        RxMsg got;
        ASSERT_TRUE(down->wait_for([&](const RxMsg &m) { return is_test1(m, i); }, kDeadline, &got))
            << relay_->err();
        EXPECT_EQ(got.flags, c.arrived);
        EXPECT_EQ(got.src, "DOWNLINK");
        EXPECT_EQ(got.dest, c.dest ? c.dest : "");
        EXPECT_EQ(got.ds_name, "NET_TEST_MsgTest1");
    }
    // A message without payload crosses without one.
    ASSERT_TRUE(src->send(msg_type("MSG_LOG_FLUSH"), MSGFLAG_BROADCAST));
    RxMsg flush;
    ASSERT_TRUE(down->wait_for_type("MSG_LOG_FLUSH", kDeadline, &flush));
    EXPECT_EQ(flush.src, "DOWNLINK");
    EXPECT_TRUE(flush.data.empty());
    EXPECT_TRUE(flush.ds_name.empty());

    // Kept downstream for later clients: the relay's three kept copies share
    // one key there, so the last one stands, still with flags 3.
    auto late = down_peer("LATE");
    late->drain(0.5);
    const RxMsg *kept = find_test1(*late, i);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    EXPECT_EQ(kept->src, "DOWNLINK");

    // A stop request ends both links in order and at once: the downstream
    // server drops what was kept for the relay, which it would keep for a
    // persistent sender.
    double t0 = mono_now();
    ASSERT_TRUE(relay_->signal(SIGTERM));
    expect_relay_exit(0);
    EXPECT_LT(mono_now() - t0, 2.5) << relay_->err();
    EXPECT_TRUE(down_->wait_stderr("Got termination message on socket \"DOWNLINK\"")) << down_->err();
    EXPECT_TRUE(up_->wait_stderr("Got termination message on socket \"UPLINK\"")) << up_->err();
    EXPECT_TRUE(down->wait_for([](const RxMsg &m) {
        return m.name == "MSG_NOTIFY_CLIENT_TERMINATE" && m.src == "DOWNLINK";
    }));
    auto later = down_peer("LATER");
    later->drain(0.5);
    EXPECT_EQ(later->count_type("MSG_TEST_ONE"), 0u);
}

TEST_F(Relay, WhatUpstreamKeptCrossesAtTheRelaysHandshake)
{
    start_servers();
    auto src = up_peer("SRC");
    ASSERT_TRUE(src->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST,
                                 nullptr, test1(41)));
    NET_SERVER_InstrumentInfo info{};
    snprintf(info.type, sizeof info.type, "tsineph");
    snprintf(info.display_name, sizeof info.display_name, "Neph");
    ASSERT_TRUE(src->send_struct(msg_type("MSG_SERVER_INSTRUMENTINFO"), MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr,
                                 info));
    ASSERT_TRUE(src->wait_for([](const RxMsg &m) { return is_test1(m, 41); }));
    ASSERT_TRUE(src->wait_for_type("MSG_SERVER_INSTRUMENTINFO"));

    auto down = down_peer("WATCH");
    start_relay();
    RxMsg got;
    ASSERT_TRUE(down->wait_for([](const RxMsg &m) { return is_test1(m, 41); }, kDeadline, &got)) << relay_->err();
    EXPECT_EQ(got.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    EXPECT_EQ(got.src, "DOWNLINK");
    RxMsg reg;
    ASSERT_TRUE(down->wait_for_type("MSG_SERVER_INSTRUMENTINFO", kDeadline, &reg));
    EXPECT_EQ(reg.src, "DOWNLINK");
    EXPECT_STREQ(reg.as<NET_SERVER_InstrumentInfo>().type, "tsineph");
}

TEST_F(Relay, UpstreamMonitorTextsReachTheDownstreamLogOnlyWhenPassedOn)
{
    start_all();
    auto src = up_peer("SRC");
    for (BYTE flags : {0, 1}) {
        NET_LOG_MonitorMessage m{};
        m.flags = flags;
        m.msgtime = 1766318400.0;
        snprintf(m.msg, sizeof m.msg, "upstream note %d", flags);
        ASSERT_TRUE(src->send_struct(msg_type("MSG_LOG_MONITOR"), MSGFLAG_BROADCAST, nullptr, m));
    }
    ASSERT_TRUE(src->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, test1(8)));
    ASSERT_TRUE(watch_->wait_for([](const RxMsg &m) { return is_test1(m, 8); })) << relay_->err();
    EXPECT_TRUE(up_->wait_stdout("Monitor: upstream note 0\n"));
    EXPECT_TRUE(down_->wait_stdout("Monitor: upstream note 1\n")) << down_->out();
    EXPECT_EQ(down_->out().find("upstream note 0"), std::string::npos) << down_->out();
}

TEST_F(Relay, DirectedMessagesAndTheDownstreamSideDoNotCross)
{
    start_all();
    // Each side has a peer bearing the relay's other name, joined after the
    // relay, so anything directed that leaked across would reach it.
    auto down = down_peer("UPLINK");
    auto up = up_peer("DOWNLINK");

    // Upstream: addressed to the relay, plain and kept.
    ASSERT_TRUE(up->send_struct(msg_type("MSG_TEST_ONE"), 0, "UPLINK", test1(1)));
    ASSERT_TRUE(up->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_SAVE, "UPLINK", test1(2)));
    // Downstream: a broadcast, which also reaches the relay, and messages
    // addressed to it.
    ASSERT_TRUE(down->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, test1(3)));
    ASSERT_TRUE(down->send_struct(msg_type("MSG_TEST_ONE"), 0, "DOWNLINK", test1(4)));
    ASSERT_TRUE(down->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_SAVE, "DOWNLINK", test1(5)));
    ASSERT_TRUE(down->wait_for([](const RxMsg &m) { return is_test1(m, 3); }));
    // A broadcast behind them still crosses, so the relay is alive and has
    // passed the directed ones by.
    ASSERT_TRUE(up->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, test1(6)));
    ASSERT_TRUE(down->wait_for([](const RxMsg &m) { return is_test1(m, 6); })) << relay_->err();

    down->drain(0.5);
    up->drain(0.5);
    for (int i : {1, 2})
        EXPECT_EQ(find_test1(*down, i), nullptr) << i << " crossed downstream";
    for (int i : {3, 4, 5})
        EXPECT_EQ(find_test1(*up, i), nullptr) << i << " crossed upstream";
    for (const RxMsg &m : up->received)
        EXPECT_NE(m.src, "UPLINK") << m.name << " came back upstream";
    EXPECT_TRUE(relay_->running());
}

TEST_F(Relay, UpstreamStopEndsTheDownstreamLinkInOrder)
{
    start_servers();
    auto src = up_peer("SRC");
    ASSERT_TRUE(src->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, test1(7)));
    ASSERT_TRUE(src->wait_for([](const RxMsg &m) { return is_test1(m, 7); }));
    src.reset();

    auto down = down_peer("WATCH");
    start_relay();
    ASSERT_TRUE(down->wait_for([](const RxMsg &m) { return is_test1(m, 7); })) << relay_->err();

    ASSERT_TRUE(up_->signal(SIGTERM));
    ASSERT_TRUE(up_->wait_exit()) << up_->err();
    expect_relay_exit(0);
    EXPECT_TRUE(relay_->wait_stderr("Server terminating - closing socket"));
    EXPECT_TRUE(down_->wait_stderr("Got termination message on socket \"DOWNLINK\"")) << down_->err();
    // Ended in order, so the copy kept for the relay is gone downstream.
    auto late = down_peer("LATE");
    late->drain(0.5);
    EXPECT_EQ(find_test1(*late, 7), nullptr);
    EXPECT_TRUE(down_->running());
}

TEST_F(Relay, DownstreamStopEndsTheUpstreamLink)
{
    start_all();
    watch_.reset();
    ASSERT_TRUE(down_->signal(SIGTERM));
    ASSERT_TRUE(down_->wait_exit()) << down_->err();
    expect_relay_exit(0);
    EXPECT_TRUE(up_->wait_stderr("Got termination message on socket \"UPLINK\"")) << up_->err();
}

TEST_F(Relay, ArgumentAndConnectErrors)
{
    // Only the upstream server runs: nothing answers on the local socket.
    start_upstream();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> texts;
    } cases[] = {
        {{}, 1, {"Usage: vak2.link uplink downlink\n"}},
        {{kUpHost}, 1, {"Usage: vak2.link uplink downlink\n"}},
        {{"127.0.0.1:9101", kUpHost},
         3,
         {"Unable to connect to remote host \"127.0.0.1\" port 9101 - is the server running?",
          "VAKMSG_multi_connect( &msg_params, &g_uplink )"}},
        {{"-", kUpHost},
         3,
         {"Unable to connect to unix socket - is the server running?",
          "VAKMSG_multi_connect( &msg_params, &g_uplink )"}},
        {{kUpHost, "-"},
         4,
         {"Unable to connect to unix socket - is the server running?",
          "VAKMSG_multi_connect( &msg_params, &g_downlink )"}},
        {{kUpHost, "127.0.0.1:9102"},
         4,
         {"Unable to connect to remote host \"127.0.0.1\" port 9102 - is the server running?",
          "VAKMSG_multi_connect( &msg_params, &g_downlink )"}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += " " + a;
        SCOPED_TRACE("args:" + shown);
        start_relay(c.args);
        expect_relay_exit(c.code);
        for (const std::string &t : c.texts)
            EXPECT_NE(relay_->err().find(t), std::string::npos) << relay_->err();
        if (c.code == 1) {
            EXPECT_EQ(relay_->err(), c.texts[0]);
        }
    }
}

} // namespace
