// The station launcher with the real server, serial daemon and fixture
// client: started in order, each after the one before has shaken hands,
// stopped in reverse order.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "busprobe.h"
#include "fixture_sim.h"
#include "harness.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

// The pid of "Started <prog> (pid N)" in the launcher's diagnostics.
pid_t started_pid(const std::string &err, const std::string &prog)
{
    std::string lead = "Started " + prog + " (pid ";
    size_t at = err.find(lead);
    return at == std::string::npos ? -1 : (pid_t)atoi(err.c_str() + at + lead.size());
}

} // namespace

TEST(Launch, StartsTheStationInOrderAndStopsItInReverse)
{
    FixtureSim sim;
    ASSERT_TRUE(sim.start());
    sim.set_period(0.2);
    ASSERT_EQ(mkdir(test_path("log").c_str(), 0755), 0);
    ASSERT_TRUE(write_vak_conf(fixture_conf("FIX1", sim.link_path(), test_path("log"))));
    const std::string progs[] = {bin_path("vak2"), bin_path("vak2.seriald"), bin_path("vak2.fixture")};
    ASSERT_TRUE(write_test_file("station", "# demo station\n" + progs[0] + "\n\n" + progs[1] + "\n" + progs[2] +
                                               " FIX1\n"));
    Process launcher;
    ASSERT_TRUE(launcher.start("vak2.launch", {"-g", "3", test_path("station")}));
    ASSERT_TRUE(launcher.wait_stderr("Station up: 3 programs")) << launcher.err();
    ASSERT_TRUE(wait_until([&] { return sim.streaming(); }));

    // Each one was started only after the one before had shaken hands:
    // the serial daemon could not have been reached otherwise by the
    // client, and the client registered with the server.
    std::string err = launcher.err();
    size_t at_server = err.find("Started " + progs[0] + " (pid"), at_seriald = err.find("Started " + progs[1] + " (pid"),
           at_client = err.find("Started " + progs[2] + " (pid");
    ASSERT_NE(at_client, std::string::npos) << err;
    EXPECT_LT(at_server, at_seriald);
    EXPECT_LT(at_seriald, at_client);
    pid_t pids[3];
    for (int i = 0; i < 3; i++) {
        pids[i] = started_pid(err, progs[i]);
        ASSERT_GT(pids[i], 0);
        EXPECT_TRUE(alive(pids[i]));
    }
    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    ASSERT_TRUE(probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "FIX1"; }));

    // Stopped in reverse: the client leaves while the server still runs
    // (its end is announced), and the instrument is left quiet while the
    // serial daemon still runs.
    ASSERT_TRUE(launcher.signal(SIGTERM));
    ASSERT_TRUE(launcher.wait_exit());
    EXPECT_EQ(launcher.exit_code(), 0) << launcher.err();
    EXPECT_TRUE(probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_NOTIFY_CLIENT_TERMINATE" && m.src == "FIX1"; }));
    EXPECT_TRUE(sim.wait_for_command("^BYE$"));
    err = launcher.err();
    size_t stop_client = err.find("Stopping " + progs[2] + " (pid"), stop_seriald = err.find("Stopping " + progs[1] + " (pid"),
           stop_server = err.find("Stopping " + progs[0] + " (pid");
    ASSERT_NE(stop_server, std::string::npos) << err;
    EXPECT_LT(stop_client, stop_seriald);
    EXPECT_LT(stop_seriald, stop_server);
    EXPECT_EQ(err.find("Killing"), std::string::npos) << err;
    for (pid_t p : pids)
        EXPECT_FALSE(alive(p));
}

// A program that never shakes hands: the launcher stops what it started
// (killing what ignores SIGTERM) and fails.
TEST(Launch, AProgramWithoutHandshakeStopsTheStart)
{
    ASSERT_TRUE(write_vak_conf(""));
    ASSERT_TRUE(write_test_file("quiet.sh", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n"));
    ASSERT_EQ(chmod(test_path("quiet.sh").c_str(), 0755), 0);
    ASSERT_TRUE(write_test_file("station", bin_path("vak2") + "\n" + test_path("quiet.sh") + "\n" +
                                               bin_path("vak2.seriald") + "\n"));
    Process launcher;
    ASSERT_TRUE(launcher.start("vak2.launch", {"-g", "0.5", "-w", "1", test_path("station")}));
    ASSERT_TRUE(launcher.wait_exit());
    EXPECT_EQ(launcher.exit_code(), 4) << launcher.err();
    std::string err = launcher.err();
    EXPECT_NE(err.find("quiet.sh gave no start-up handshake"), std::string::npos) << err;
    EXPECT_NE(err.find("Killing " + test_path("quiet.sh")), std::string::npos) << err;
    EXPECT_EQ(err.find("Started " + bin_path("vak2.seriald") + " (pid"), std::string::npos) << err;
    pid_t server = started_pid(err, bin_path("vak2"));
    ASSERT_GT(server, 0);
    EXPECT_FALSE(alive(server));
}
