// The station launcher with the real server, serial daemon and fixture
// client: started in order, each after the one before has shaken hands,
// stopped in reverse order. With small scripts as programs: ended ones
// reported and started again with growing pauses, failed starts told apart.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// A shell script in the test directory as a program of the station.
std::string script(const std::string &name, const std::string &body)
{
    std::string path = test_path(name);
    EXPECT_TRUE(write_test_file(name, "#!/bin/sh\n" + body));
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
}

const char kHandshake[] = "echo 'STARTUP OKAY'\n";
const std::string kSteady = std::string(kHandshake) + "exec sleep 1000 >/dev/null\n";

// Every "Started <prog> (pid N)" of the launcher's diagnostics.
std::vector<pid_t> all_started(const std::string &err)
{
    std::vector<pid_t> out;
    for (size_t at = err.find("Started "); at != std::string::npos; at = err.find("Started ", at + 1)) {
        size_t p = err.find(" (pid ", at);
        if (p != std::string::npos)
            out.push_back((pid_t)atoi(err.c_str() + p + 6));
    }
    return out;
}

// True when the texts appear in this order.
bool in_order(const std::string &hay, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &t : texts) {
        at = hay.find(t, at);
        if (at == std::string::npos)
            return false;
        at += t.size();
    }
    return true;
}

std::vector<double> numbers_in(const std::string &path)
{
    std::vector<double> out;
    std::istringstream in(read_file(path));
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

// The fixture client's instrument, streaming, and the station's configuration.
void fixture_station(FixtureSim &sim)
{
    ASSERT_TRUE(sim.start());
    sim.set_period(0.2);
    ASSERT_EQ(mkdir(test_path("log").c_str(), 0755), 0);
    ASSERT_TRUE(write_vak_conf(fixture_conf("FIX1", sim.link_path(), test_path("log"))));
}

} // namespace

TEST(Launch, StartsTheStationInOrderAndStopsItInReverse)
{
    FixtureSim sim;
    ASSERT_NO_FATAL_FAILURE(fixture_station(sim));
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

// A server killed by SIGKILL leaves its socket file: the launcher starts it
// again, it serves on a new socket, and the client, which ends with its
// link, is started again and registers anew. A second server is still
// refused while one runs.
TEST(Launch, AKilledServerIsStartedAgainAndTheStationReconnects)
{
    FixtureSim sim;
    ASSERT_NO_FATAL_FAILURE(fixture_station(sim));
    const std::string server = bin_path("vak2"), client = bin_path("vak2.fixture");
    ASSERT_TRUE(write_test_file("station", server + "\n" + bin_path("vak2.seriald") + "\n" + client + " FIX1\n"));
    Process launcher;
    ASSERT_TRUE(launcher.start("vak2.launch", {"-g", "3", "-r", "0.3", "-R", "2", test_path("station")}));
    ASSERT_TRUE(launcher.wait_stderr("Station up: 3 programs")) << launcher.err();
    auto registered = [](const ProbeMsg &m) { return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "FIX1"; };
    {
        BusProbe probe;
        ASSERT_TRUE(probe.connect("PROBE"));
        ASSERT_TRUE(probe.wait_for(registered));
    }
    const pid_t first = started_pid(launcher.err(), server);
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(launcher.wait_stderr("Restarted " + server + " (pid", 60)) << launcher.err();
    ASSERT_TRUE(launcher.wait_stderr("Restarted " + client + " (pid", 60)) << launcher.err();

    // The registration comes from the new server's client: the old one's
    // kept copies died with it.
    BusProbe probe;
    ASSERT_TRUE(wait_until([&] { return probe.connect("PROBE2"); })) << launcher.err();
    ASSERT_TRUE(probe.wait_for(registered)) << launcher.err();
    EXPECT_NE(launcher.err().find("Socket /var/run/vak/.mainsocket already exists, but ignoring and starting anyway"),
              std::string::npos)
        << launcher.err();

    Process second;
    ASSERT_TRUE(second.start("vak2", {}, {.name = "second"}));
    ASSERT_TRUE(second.wait_exit());
    EXPECT_EQ(second.exit_code(), 4);
    EXPECT_NE(second.err().find("It looks like VAK2 is already running"), std::string::npos) << second.err();
    // The refused one's look disturbed nobody: the server serves and the
    // client is still registered with it.
    BusProbe late;
    ASSERT_TRUE(late.connect("PROBE3"));
    EXPECT_TRUE(late.wait_for(registered));
    EXPECT_EQ(count_of(launcher.err(), "Restarted " + client), 1u) << launcher.err();

    ASSERT_TRUE(launcher.signal(SIGTERM));
    ASSERT_TRUE(launcher.wait_exit());
    EXPECT_EQ(launcher.exit_code(), 0) << launcher.err();
    for (pid_t p : all_started(launcher.err()))
        EXPECT_FALSE(alive(p)) << p;
}

// A program that never shakes hands: the launcher stops what it started
// (killing what ignores SIGTERM) and fails.
TEST(Launch, AProgramWithoutHandshakeStopsTheStart)
{
    mkdir(test_path("log").c_str(), 0755);
    ASSERT_TRUE(write_vak_conf("Disk;LogDir," + test_path("log") + "\n"));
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

// Programs that end after their handshake are reported with their status
// and started again; the pause doubles while they keep ending soon and
// stays short for one that ran long enough. A stop request still stops
// the station in reverse order.
TEST(Launch, EndedProgramsAreReportedAndStartedAgainWithGrowingPauses)
{
    const std::string first = script("first.sh", kSteady);
    const std::string ender = script("ender.sh", "date +%s.%N >>" + test_path("ender.starts") + "\n" + kHandshake +
                                                     "sleep 0.1\nexit 3\n");
    const std::string killed = script("killed.sh", std::string(kHandshake) + "sleep 0.1\nkill -KILL $$\n");
    // Shakes hands only the first time: its restarts fail.
    const std::string once = script("once.sh", "[ -e " + test_path("once.mark") + " ] && exit 2\ntouch " +
                                                   test_path("once.mark") + "\n" + kHandshake + "exit 0\n");
    const std::string longrun = script("longrun.sh", std::string(kHandshake) + "sleep 1.5\nexit 0\n");
    const std::string last = script("last.sh", kSteady);
    ASSERT_TRUE(write_test_file("station", first + "\n" + ender + "\n" + killed + "\n" + once + "\n" + longrun +
                                               "\n" + last + "\n"));
    Process launcher;
    ASSERT_TRUE(launcher.start("vak2.launch", {"-g", "3", "-r", "0.3", "-R", "1.2", test_path("station")}));
    ASSERT_TRUE(launcher.wait_stderr("Station up: 6 programs")) << launcher.err();
    auto again = [](const std::string &prog, const char *pause) {
        return "Starting " + prog + " again in " + pause + " s";
    };
    ASSERT_TRUE(wait_until([&] {
        std::string err = launcher.err();
        return count_of(err, "Restarted " + ender) >= 4 && count_of(err, again(longrun, "0.3")) >= 2 &&
               count_of(err, again(once, "1.2")) >= 1;
    }, 30)) << launcher.err();
    ASSERT_TRUE(launcher.signal(SIGTERM));
    ASSERT_TRUE(launcher.wait_exit());
    EXPECT_EQ(launcher.exit_code(), 0) << launcher.err();
    const std::string err = launcher.err();

    EXPECT_NE(err.find(ender + " (pid "), std::string::npos);
    EXPECT_NE(err.find(") has ended: exit status 3"), std::string::npos) << err;
    EXPECT_NE(err.find(killed + " (pid "), std::string::npos);
    EXPECT_NE(err.find(") has ended: signal 9 (Killed)"), std::string::npos) << err;
    EXPECT_NE(err.find("Restarted " + ender + " (pid "), std::string::npos) << err;
    EXPECT_TRUE(in_order(err, {again(ender, "0.3"), again(ender, "0.6"), again(ender, "1.2"), again(ender, "1.2")}))
        << err;
    EXPECT_TRUE(in_order(err, {again(killed, "0.3"), again(killed, "0.6")})) << err;
    EXPECT_TRUE(in_order(err, {again(once, "0.3"), "ended before its start-up handshake: exit status 2",
                               again(once, "0.6")}))
        << err;
    EXPECT_EQ(err.find(again(longrun, "0.6")), std::string::npos) << "it ran longer than the longest pause\n" << err;
    EXPECT_EQ(err.find("Restarted " + first), std::string::npos);

    // The pauses are waited: each start follows the end of the one before
    // (0.1 s after its start) by at least its pause.
    const std::vector<double> starts = numbers_in(test_path("ender.starts"));
    const double pauses[] = {0.3, 0.6, 1.2, 1.2};
    ASSERT_GE(starts.size(), 5u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_GE(starts[i + 1] - starts[i], 0.1 + pauses[i] - 0.02) << "start " << i + 1;

    EXPECT_TRUE(in_order(err, {"Stopping " + last, "Stopping " + first})) << err;
    EXPECT_EQ(err.find("Killing"), std::string::npos) << err;
    for (pid_t p : all_started(err))
        EXPECT_FALSE(alive(p)) << p;
}

// A start that fails says why: the exec error from the child, or how the
// program ended before its handshake. What never ran is not stopped.
TEST(Launch, AFailedStartSaysWhy)
{
    const std::string steady = script("steady.sh", kSteady);
    const std::string after = script("after.sh", kSteady);
    ASSERT_TRUE(write_test_file("plain.txt", "not a program\n"));
    struct Case {
        std::string prog, report;
        bool ran;
    };
    const Case cases[] = {
        {test_path("none/missing.sh"),
         "Unable to execute " + test_path("none/missing.sh") + ": No such file or directory", false},
        {test_path("plain.txt"), "Unable to execute " + test_path("plain.txt") + ": Permission denied", false},
        {script("early.sh", "exit 5\n"), "ended before its start-up handshake: exit status 5", true},
        {script("term.sh", "kill -TERM $$\n"), "ended before its start-up handshake: signal 15 (Terminated)", true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_test_file("station", steady + "\n" + c.prog + "\n" + after + "\n"));
        Process launcher;
        ASSERT_TRUE(launcher.start("vak2.launch", {"-g", "3", "-w", "10", test_path("station")}));
        ASSERT_TRUE(launcher.wait_exit());
        EXPECT_EQ(launcher.exit_code(), 4) << launcher.err();
        const std::string err = launcher.err();
        EXPECT_NE(err.find(c.report), std::string::npos) << err;
        EXPECT_EQ(err.find("Started " + c.prog) != std::string::npos, c.ran) << err;
        EXPECT_EQ(err.find("gave no start-up handshake"), std::string::npos) << err;
        EXPECT_EQ(err.find("Stopping " + c.prog), std::string::npos) << err;
        EXPECT_NE(err.find("Stopping " + steady), std::string::npos) << err;
        EXPECT_EQ(err.find("Started " + after), std::string::npos) << err;
        for (pid_t p : all_started(err))
            EXPECT_FALSE(alive(p)) << p;
    }
}

// A stop request while a program is still starting is no failure.
TEST(Launch, AStopWhileAProgramStartsIsNoFailure)
{
    const std::string steady = script("steady.sh", kSteady);
    const std::string slow = script("slow.sh", "exec sleep 30\n");
    ASSERT_TRUE(write_test_file("station", steady + "\n" + slow + "\n"));
    Process launcher;
    ASSERT_TRUE(launcher.start("vak2.launch", {"-g", "3", "-w", "25", test_path("station")}));
    ASSERT_TRUE(launcher.wait_stderr("Started " + slow)) << launcher.err();
    ASSERT_TRUE(launcher.signal(SIGTERM));
    ASSERT_TRUE(launcher.wait_exit(10));
    EXPECT_EQ(launcher.exit_code(), 0) << launcher.err();
    const std::string err = launcher.err();
    EXPECT_NE(err.find("Stop requested while " + slow + " was starting"), std::string::npos) << err;
    EXPECT_EQ(err.find("gave no start-up handshake"), std::string::npos) << err;
    EXPECT_EQ(err.find("Station up"), std::string::npos) << err;
    EXPECT_TRUE(in_order(err, {"Stopping " + slow, "Stopping " + steady})) << err;
    for (pid_t p : all_started(err))
        EXPECT_FALSE(alive(p)) << p;
}
