// The skeleton's port-less form as a real process: no instrument port and
// no serial daemon, the shared I/O stage, its own exit statuses, and a
// loop that stays idle while nothing happens.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "busprobe.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "net_ds/server.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr const char *kClient = "vak2.fixture_portless";

// Each test writes the configuration itself and then starts its processes, because the text and
// the moment of writing differ between cases; the fixture only supplies a fresh, writable log
// directory and the text builder.
class PortlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }

    // Takes the directory as an argument, not from log_dir_, so that a case can point the client
    // at another one. The Watch line names the two channels, T1 and T2, that the record is later
    // checked for.
    std::string conf(const std::string &log_dir)
    {
        return "Disk;StationID,tst\nDisk;LogDir," + log_dir + "\nPL1;fil;name,PL1\nPL1;Watch,T1;T2\n";
    }

    std::string log_dir_;
};

} // namespace

TEST_F(PortlessTest, RunsOnSharedVariablesAloneAndStaysIdle)
{
    ASSERT_TRUE(write_vak_conf(conf(log_dir_)));
    Process server, client;
    ASSERT_TRUE(start_server(server)) << server.err();
    ASSERT_TRUE(client.start(kClient, {"PL1"}));
    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    // Waiting for the client's own announcement proves it is on the bus before T1 goes out; a
    // broadcast sent earlier could be missed.
    ASSERT_TRUE(probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "PL1" &&
               strcmp(m.as<NET_SERVER_InstrumentInfo>().type, "portless") == 0;
    })) << client.err();

    // The registry follows another program's broadcasts.
    NET_IO_MultiReal mr{};
    // Only T1 is sent. T2 stays without a value, which is why the record is expected to show
    // 9.999e-99 for it beside T1=21.5.
    mr.n = 1;
    strcpy(mr.chans[0].name, "T1");
    mr.chans[0].val = 21.5;
    probe.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
    // Gives the client time to take in T1 before the new average asks for a record.
    probe.pump(0.5);
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(wait_until([&] { return !log_records(log_dir_, "PL1", "PL1a").empty(); })) << client.err();
    std::string rec = log_records(log_dir_, "PL1", "PL1a").front();
    EXPECT_NE(rec.find("T1=21.5 T2=9.999e-99"), std::string::npos) << rec;

    // Idle, it waits between passes instead of spinning.
    double before = client.cpu_seconds();
    // CPU time is compared, not elapsed time: a loop spinning through these 2 s would use close to
    // 2 s, far over the 0.5 s limit.
    probe.pump(2.0);
    double used = client.cpu_seconds() - before;
    EXPECT_LT(used, 0.5);

    // Left to its default action, SIGTERM would kill the process; exit status 0 and the cleanup
    // line show that it was handled.
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
    EXPECT_EQ(client.exit_code(), 0) << client.err();
    EXPECT_NE(client.err().find("Cleanup after"), std::string::npos) << client.err();
}

TEST_F(PortlessTest, StartsEndWithItsOwnStatuses)
{
    std::string ro = test_path("rolog");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    // A read-only mount refuses writes even to root, which mode bits would not. Mounting needs the
    // privilege to do so.
    ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k"), 0)
        << strerror(errno);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool server;
        std::string log_dir;
        int code; // -1: still running
        const char *diag;
    };
    const Case cases[] = {
        {"unknown prefix", {"NOPE"}, true, log_dir_, 3, "Unable to find prefix \"NOPE\", aborting"},
        {"no server", {"PL1"}, false, log_dir_, 4, "Unable to initialize serial server and message links"},
        {"unwritable log directory", {"PL1"}, true, ro, 7, "Unable to open log file"},
        {"no data log at all", {"PL1", "nolog"}, true, ro, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The server starts with the writable directory; the case's own directory is written only
        // afterwards, ahead of the client's start.
        ASSERT_TRUE(write_vak_conf("Disk;LogDir," + log_dir_ + "\n"));
        Process server, client;
        if (c.server) {
            ASSERT_TRUE(start_server(server));
        }
        ASSERT_TRUE(write_vak_conf(conf(c.log_dir)));
        ASSERT_TRUE(client.start(kClient, c.args));
        if (c.code >= 0) {
            ASSERT_TRUE(client.wait_exit());
            EXPECT_EQ(client.exit_code(), c.code) << client.err();
            EXPECT_NE(client.err().find(c.diag), std::string::npos) << client.err();
        } else {
            // Same read-only directory as the case that ends with 7; only the nolog argument
            // differs, so reaching the announcement shows that no log was opened.
            BusProbe probe;
            ASSERT_TRUE(probe.connect("PROBE"));
            ASSERT_TRUE(probe.wait_for(
                [](const ProbeMsg &m) { return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "PL1"; }))
                << client.err();
            ASSERT_TRUE(client.signal(SIGTERM));
            ASSERT_TRUE(client.wait_exit());
            EXPECT_EQ(client.exit_code(), 0) << client.err();
        }
        // Waiting for the exit matters to the next pass: "no server" expects 4 and must not find
        // the previous case's server still running.
        if (c.server) {
            server.signal(SIGTERM);
            ASSERT_TRUE(server.wait_exit());
        }
    }
}
