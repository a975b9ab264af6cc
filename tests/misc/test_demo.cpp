// The demo station as an operator meets it: scripts/demo.sh run from a
// clone (its build step stubbed, the build's programs linked in), with a
// data directory whose name holds a blank, '&' and '|'. A closed terminal
// (SIGHUP to the script) stops the whole station, so that the next demo
// starts; an ended program is reported and started again.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "proc.h"
#include "wait_until.h"

#ifndef VAK_SOURCE_DIR
#error "VAK_SOURCE_DIR must name the source tree"
#endif

using namespace vaktest;
namespace fs = std::filesystem;

namespace {

// The files the demo uses, as a fresh clone has them; the build is the
// test's own.
std::string make_clone()
{
    const std::string root = test_path("clone");
    const std::string src = VAK_SOURCE_DIR;
    fs::create_directories(root + "/scripts");
    fs::create_directories(root + "/etc/demo");
    fs::create_directories(root + "/build");
    fs::copy_file(src + "/scripts/demo.sh", root + "/scripts/demo.sh");
    fs::copy_file(src + "/etc/demo/vak.conf", root + "/etc/demo/vak.conf");
    EXPECT_TRUE(write_test_file("clone/scripts/setup.sh", "#!/bin/sh\nexit 0\n"));
    EXPECT_EQ(chmod((root + "/scripts/setup.sh").c_str(), 0755), 0);
    fs::create_directory_symlink(bin_dir(), root + "/build/bin");
    return root + "/scripts/demo.sh";
}

// Processes whose environment names this station: every program of the
// demo's station, the simulator and the launcher among them.
std::vector<pid_t> station_processes(const std::string &station)
{
    const std::string want = "VAK2=" + station;
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string env = read_file(std::string("/proc/") + e->d_name + "/environ");
        for (size_t at = 0; at < env.size();) {
            size_t end = env.find('\0', at);
            if (end == std::string::npos)
                end = env.size();
            if (env.compare(at, end - at, want) == 0) {
                out.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    closedir(d);
    return out;
}

// The pid of the last "Started <prog> (pid N)" in the launcher's log.
pid_t started_pid(const std::string &log, const std::string &prog)
{
    const std::string lead = "Started " + prog + " (pid ";
    size_t at = log.rfind(lead);
    return at == std::string::npos ? -1 : (pid_t)atoi(log.c_str() + at + lead.size());
}

// Whatever a failing demo leaves of its station goes with the test.
struct StationReaper {
    std::string station;
    ~StationReaper()
    {
        for (pid_t pid : station_processes(station))
            kill(pid, SIGKILL);
    }
};

bool nothing_left_in_run_vak()
{
    for (const auto &e : fs::directory_iterator("/run/vak"))
        if (e.path().filename() == ".mainsocket" || e.path().filename().string().rfind("demo.", 0) == 0)
            return false;
    return true;
}

} // namespace

TEST(Demo, SlowAClosedTerminalStopsTheStationAndTheNextDemoStarts)
{
    const std::string demo = make_clone();
    const std::string data = test_path("data dir & |x");
    const std::string station = data + "/.station";
    StationReaper reaper{station};

    Process first;
    ASSERT_TRUE(first.start(demo, {data}, {.name = "demo1"}));
    ASSERT_TRUE(first.wait_stdout("Press Ctrl-C to stop.", 60)) << first.out() << first.err();
    EXPECT_NE(first.out().find("data log:    " + data + "/NEPH_"), std::string::npos) << first.out();
    const std::string conf = read_file(station + "/etc/vak.conf");
    EXPECT_NE(conf.find("Disk;LogDir,\"" + data + "\"\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("scripts/demo.sh fills in @LOGDIR@ and @PORT@"), std::string::npos) << "comment kept\n"
                                                                                           << conf;
    EXPECT_GE(station_processes(station).size(), 5u) << "simulator, launcher, server, serial daemon, client";

    // An ended program is reported by the demo and comes back.
    pid_t neph = started_pid(read_file(station + "/launch.log"), "vak2.neph");
    ASSERT_GT(neph, 0);
    ASSERT_EQ(kill(neph, SIGKILL), 0);
    EXPECT_TRUE(first.wait_stdout("demo: vak2.neph (pid " + std::to_string(neph) + ") has ended: signal 9 (Killed)",
                                  30))
        << first.out();
    EXPECT_TRUE(first.wait_stdout("demo: Restarted vak2.neph (pid ", 30)) << first.out();

    // The terminal closes: the script stops the station before it ends.
    ASSERT_TRUE(first.signal(SIGHUP));
    ASSERT_TRUE(first.wait_exit(60));
    EXPECT_EQ(first.exit_code(), 0) << first.out() << first.err();
    EXPECT_EQ(station_processes(station), std::vector<pid_t>{}) << read_file(station + "/launch.log");
    EXPECT_TRUE(nothing_left_in_run_vak());
    EXPECT_EQ(read_file(station + "/launch.log").find("Killing"), std::string::npos);

    Process second;
    ASSERT_TRUE(second.start(demo, {data}, {.name = "demo2"}));
    ASSERT_TRUE(second.wait_stdout("Press Ctrl-C to stop.", 60)) << second.out() << second.err();
    EXPECT_EQ(second.err().find("already running"), std::string::npos) << second.err();
    ASSERT_TRUE(second.signal(SIGTERM));
    ASSERT_TRUE(second.wait_exit(60));
    EXPECT_EQ(second.exit_code(), 0) << second.out() << second.err();
    EXPECT_EQ(station_processes(station), std::vector<pid_t>{});
    EXPECT_TRUE(nothing_left_in_run_vak());
}

TEST(Demo, RefusesADataDirectoryTheConfigurationCannotHold)
{
    const std::string demo = make_clone();
    const std::string data = test_path("data#1");
    Process p;
    ASSERT_TRUE(p.start(demo, {data}));
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.exit_code(), 1);
    EXPECT_NE(p.err().find("holds a '#' or a line break"), std::string::npos) << p.err();
    EXPECT_FALSE(fs::exists(data));
}
