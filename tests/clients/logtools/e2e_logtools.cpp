// vak2.flush and vak2.switchfiles as real processes: against the server
// and a client that keeps a data log, against no server, and against the
// fake server, which lets a test choose when (and whether) the echo comes.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "busprobe.h"
#include "fake_server.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/log.h"
#include "net_ds/server.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class LogToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (client_.running()) {
            client_.signal(SIGTERM);
            client_.wait_exit();
        }
        probe_.disconnect();
        if (server_.running()) {
            server_.signal(SIGTERM);
            server_.wait_exit();
        }
    }
    // The server and the port-less fixture client with its "a" series.
    void start_station()
    {
        // Buffered series, so that lines wait for a flush.
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + log_dir_ +
                                   "\nDisk;BufferSize,64\nPL1;fil;name,PL1\n"));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        ASSERT_TRUE(client_.start("vak2.fixture_portless", {"PL1"}));
        ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
            return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "PL1";
        })) << client_.err();
    }
    // The tool's run to its end.
    int run(const char *tool, const std::vector<std::string> &args, Process *p)
    {
        if (!p->start(tool, args) || !p->wait_exit())
            return -1;
        return p->exit_code();
    }

    std::string log_dir_;
    Process server_, client_;
    BusProbe probe_;
};

TEST_F(LogToolsTest, FlushPutsBufferedLinesOnDisk)
{
    start_station();
    NET_LOG_NewAverage na{};
    na.starttime = 1600000000.0;
    probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    probe_.pump(0.5);
    // Still in the client's buffer.
    ASSERT_TRUE(log_records(log_dir_, "PL1", "PL1a").empty());
    Process tool;
    EXPECT_EQ(run("vak2.flush", {}, &tool), 0) << tool.err();
    EXPECT_TRUE(wait_until([&] { return !log_records(log_dir_, "PL1", "PL1a").empty(); }));
    EXPECT_EQ(probe_.count("MSG_LOG_FLUSH", "FLUSH"), 1u);
}

TEST_F(LogToolsTest, SwitchFilesStartsNewFiles)
{
    start_station();
    ASSERT_TRUE(wait_until([&] { return log_files(log_dir_, "PL1").size() == 1; }));
    // A new file needs a new name, and names go by the second.
    probe_.pump(1.2);
    Process tool;
    EXPECT_EQ(run("vak2.switchfiles", {}, &tool), 0) << tool.err();
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &x) { return x.name == "MSG_LOG_SWITCHFILES" && x.src == "SWITCHFILES"; }, kDeadline, &m));
    EXPECT_EQ(m.flags, MSGFLAG_BROADCAST);
    EXPECT_NEAR((double)m.as<NET_LOG_SwitchFiles>().switchtime, (double)time(nullptr), 5.0);
    EXPECT_TRUE(wait_until([&] { return log_files(log_dir_, "PL1").size() == 2; }));
}

TEST_F(LogToolsTest, NoServerFailsToConnect)
{
    ASSERT_TRUE(write_vak_conf("Disk;LogDir," + log_dir_ + "\n"));
    for (const char *tool : {"vak2.flush", "vak2.switchfiles"}) {
        SCOPED_TRACE(tool);
        Process p;
        EXPECT_EQ(run(tool, {}, &p), 1);
        EXPECT_NE(p.err().find("\n\n *** Failed to connect to server\n\n"), std::string::npos) << p.err();
    }
}

TEST_F(LogToolsTest, TheEchoDecidesTheExit)
{
    struct Case {
        const char *what;
        const char *tool;
        NETMSG_type type;
        bool by_argument; // else by RemoteHost
        int end;          // 0 echo from another sender, 1 server closes, 2 SIGTERM
        int code;
    };
    const Case cases[] = {
        {"echo, host from the argument", "vak2.switchfiles", MSG_LOG_SWITCHFILES, true, 0, 0},
        {"echo, host from RemoteHost", "vak2.flush", MSG_LOG_FLUSH, false, 0, 0},
        {"server closes before the echo", "vak2.flush", MSG_LOG_FLUSH, true, 1, 1},
        {"a signal before the echo", "vak2.switchfiles", MSG_LOG_SWITCHFILES, true, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer fake;
        ASSERT_TRUE(fake.start());
        // The argument wins over a RemoteHost that leads nowhere.
        std::string remote = c.by_argument ? "127.0.0.1:1" : fake.host();
        ASSERT_TRUE(write_vak_conf("RemoteHost," + remote + "\n"));
        std::vector<std::string> args;
        if (c.by_argument)
            args.push_back(fake.host());
        Process p;
        ASSERT_TRUE(p.start(c.tool, args));
        ASSERT_TRUE(wait_until([&] { return fake.count(c.type) == 1; })) << p.err();
        EXPECT_TRUE(p.running());
        if (c.end == 0) {
            NET_LOG_SwitchFiles sf{(TIME32)time(nullptr)};
            bool with = c.type == MSG_LOG_SWITCHFILES;
            ASSERT_TRUE(fake.send(c.type, MSGFLAG_BROADCAST, nullptr, "CONTROL", with ? &sf : nullptr,
                                  with ? sizeof sf : 0));
        } else if (c.end == 1) {
            fake.close_client();
        } else {
            // Waiting for the echo, it stays idle.
            double before = p.cpu_seconds();
            wait_until([] { return false; }, 1.0);
            EXPECT_LT(p.cpu_seconds() - before, 0.5);
            ASSERT_TRUE(p.signal(SIGTERM));
        }
        ASSERT_TRUE(p.wait_exit());
        EXPECT_EQ(p.exit_code(), c.code) << p.err();
        if (c.end == 1) {
            EXPECT_NE(p.err().find("Server link closed before the message came back"), std::string::npos) << p.err();
        }
    }
}

} // namespace
