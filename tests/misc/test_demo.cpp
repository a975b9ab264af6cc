// The demo station as an operator meets it: scripts/demo.sh run from a
// clone (its build step stubbed, the build's programs linked in), with a
// data directory whose name holds a blank, '&' and '|'. A closed terminal
// (SIGHUP to the script) stops the whole station, so that the next demo
// starts; a second demo while one runs, also while its server is being
// started again, is refused before it builds and leaves the running one
// alone; an ended program is reported and started again; what a killed
// script left running, the next demo stops. At work,
// every instrument logs averages, the station summary carries them, the
// wind's swing into the town's sector flags contaminated averages, and a
// bypass keeps the analysers' samples out of theirs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "busprobe.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/log.h"
#include "proc.h"
#include "util.h"
#include "wait_until.h"

#ifndef VAK_SOURCE_DIR
#error "VAK_SOURCE_DIR must name the source tree"
#endif

using namespace vaktest;
namespace fs = std::filesystem;

namespace {

// The instruments' data logs, by their configuration names.
const char *const kLogs[] = {"NEPH", "CPC", "PSAP", "CCN", "CR", "WIND"};

// The clone's build step: each run is a line of build/setup.log, telling
// whether a demo held this machine's lock meanwhile.
const char kSetupStub[] = "#!/bin/sh\n"
                          "cd \"$(dirname \"$0\")/..\"\n"
                          "if flock -n /var/run/vak/.demo.lock true; then echo unlocked; else echo locked; fi "
                          ">>build/setup.log\n";

std::string setup_runs()
{
    return read_file(test_path("clone/build/setup.log"));
}

// The files the demo uses, as a fresh clone has them (the configuration
// through `edit` when given); the build is the test's own.
std::string make_clone(const std::function<std::string(std::string)> &edit = nullptr)
{
    const std::string root = test_path("clone");
    const std::string src = VAK_SOURCE_DIR;
    fs::create_directories(root + "/scripts");
    fs::create_directories(root + "/etc/demo");
    fs::create_directories(root + "/build");
    fs::copy_file(src + "/scripts/demo.sh", root + "/scripts/demo.sh");
    const std::string conf = read_file(src + "/etc/demo/vak.conf");
    EXPECT_TRUE(write_test_file("clone/etc/demo/vak.conf", edit ? edit(conf) : conf));
    fs::copy_file(src + "/etc/dmtmodel_default.inp", root + "/etc/dmtmodel_default.inp");
    EXPECT_TRUE(write_test_file("clone/scripts/setup.sh", kSetupStub));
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

// The station's process running `comm`, or -1.
pid_t station_process(const std::string &station, const std::string &comm)
{
    for (pid_t pid : station_processes(station))
        if (read_file("/proc/" + std::to_string(pid) + "/comm") == comm + "\n")
            return pid;
    return -1;
}

// Gone, or a zombie that holds nothing open any more.
bool ended(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t at = stat.rfind(") ");
    return at == std::string::npos || stat.compare(at + 2, 1, "Z") == 0;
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

// `text` with its one line `from` made `to`.
std::string replace_line(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from + "\n");
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The average records of one instrument's data log, and how many of them
// carry a contamination flag (0x0001, 0x0002 or 0x0004 of the system
// flags, each log's first column after the time).
struct Averages {
    bool flags_first = false; // as the column header says
    size_t records = 0, contaminated = 0;
};

Averages averages(const std::string &dir, const std::string &name)
{
    Averages out;
    const std::string code = name + "a";
    for (const std::string &l : log_lines(dir, name))
        if (l.rfind("!row;colhdr;" + code + ",", 0) == 0)
            out.flags_first = l.find(";DateTime;F1_" + name + ";") != std::string::npos ||
                              l.find(";DateTime;F_" + name + ";") != std::string::npos;
    for (const std::string &l : log_records(dir, name, code)) {
        std::vector<std::string> r = record_columns(l);
        if (!out.flags_first || r.empty())
            continue;
        out.records++;
        if (strtoul(r[0].c_str(), nullptr, 16) & 0x0007)
            out.contaminated++;
    }
    return out;
}

// A record line's epoch, its third field.
long record_epoch(const std::string &line)
{
    char f[32];
    return UTIL_stringfield(line.c_str(), ",", 2, f, sizeof f) ? atol(f) : -1;
}

// A logged missing value: nines, with a point.
bool is_missing(const std::string &v)
{
    return !v.empty() && v.find_first_not_of("9.") == std::string::npos;
}

bool carries_values(const NET_DISPAGGREGATOR_One &q)
{
    return q.in != MVC && q.full_avg != MVC && q.min != MVC && q.max != MVC;
}

// The demos' directories of simulator links in /run/vak.
size_t link_dirs()
{
    size_t n = 0;
    for (const auto &e : fs::directory_iterator("/run/vak"))
        n += e.path().filename().string().rfind("demo.", 0) == 0;
    return n;
}

bool nothing_left_in_run_vak()
{
    for (const auto &e : fs::directory_iterator("/run/vak"))
        if (e.path().filename() == ".mainsocket" || e.path().filename().string().rfind("demo.", 0) == 0)
            return false;
    return true;
}

// Waits until `enough` holds for every instrument's data log, flushed
// before each look; `seen` says what the last look found.
bool every_log(BusProbe &probe, std::string &seen, const std::function<bool(const char *, std::string &)> &enough)
{
    return wait_until(
        [&] {
            probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
            probe.pump(0.2);
            bool all = true;
            seen.clear();
            for (const char *name : kLogs)
                all = enough(name, seen) && all;
            return all;
        },
        180);
}

// A demo on "data" with "other" at hand for a second one; what either
// leaves running goes with the test.
struct TwoDirectories {
    const std::string data = test_path("data");
    const std::string other = test_path("other");
    const std::string station = data + "/.station";
    StationReaper reaper{station}, other_reaper{other + "/.station"};
};

// The demo started and up.
::testing::AssertionResult up(Process &p, const std::string &demo, const std::string &data, const char *name,
                              double timeout = 60)
{
    if (!p.start(demo, {data}, {.name = name}))
        return ::testing::AssertionFailure() << "cannot start " << demo;
    if (!p.wait_stdout("Press Ctrl-C to stop.", timeout))
        return ::testing::AssertionFailure() << p.out() << p.err();
    return ::testing::AssertionSuccess();
}

// `sig` to a running demo's script stops its whole station, in order.
void expect_stops_on(Process &demo, int sig, const std::string &station)
{
    ASSERT_TRUE(demo.signal(sig));
    ASSERT_TRUE(demo.wait_exit(60));
    EXPECT_EQ(demo.exit_code(), 0) << demo.out() << demo.err();
    EXPECT_EQ(station_processes(station), std::vector<pid_t>{}) << read_file(station + "/launch.log");
    EXPECT_TRUE(nothing_left_in_run_vak());
}

} // namespace

TEST(Demo, SlowAClosedTerminalStopsTheStationAndTheNextDemoStarts)
{
    const std::string demo = make_clone();
    const std::string data = test_path("data dir & |x");
    const std::string station = data + "/.station";
    StationReaper reaper{station};

    Process first;
    ASSERT_TRUE(up(first, demo, data, "demo1"));
    EXPECT_NE(first.out().find("data log:    " + data + "/NEPH_"), std::string::npos) << first.out();
    const std::string conf = read_file(station + "/etc/vak.conf");
    EXPECT_NE(conf.find("Disk;LogDir,\"" + data + "\"\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("scripts/demo.sh fills in @LOGDIR@ and @TTYDIR@"), std::string::npos) << "comment kept\n"
                                                                                             << conf;
    for (const char *name : kLogs)
        EXPECT_NE(first.out().find("data log:    " + data + "/" + name + "_"), std::string::npos) << first.out();
    EXPECT_GE(station_processes(station).size(), 15u)
        << "five simulators, launcher, server, control and serial daemons, six clients";
    EXPECT_EQ(setup_runs(), "locked\n") << "built while holding the machine's demo lock";

    // A second demo meanwhile, on the same data directory or on another, is
    // refused before it builds or writes anything: the running station's
    // programs, configuration and log stay as they are (the restart below
    // reads them).
    const std::string programs = read_file(station + "/programs");
    const std::string log = read_file(station + "/launch.log");
    const std::string other = test_path("other");
    struct Refusal {
        std::string data;
        std::string says;
    };
    const Refusal refusals[] = {
        {data, "demo: a station is running on this data directory (scripts/demo.sh, pid " +
                   std::to_string(first.pid()) + ")"},
        {other, "demo: a station is running on this machine (scripts/demo.sh, pid " + std::to_string(first.pid()) +
                    ", data directory " + data + ")"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.data);
        Process again;
        ASSERT_TRUE(again.start(demo, {r.data}, {.name = "again"}));
        ASSERT_TRUE(again.wait_exit(60));
        EXPECT_EQ(again.exit_code(), 1) << again.out() << again.err();
        EXPECT_NE(again.err().find(r.says), std::string::npos) << again.err();
        EXPECT_NE(again.err().find("Stop it first"), std::string::npos) << again.err();
        EXPECT_EQ(again.out(), "");
        EXPECT_EQ(setup_runs(), "locked\n") << "a refused demo builds nothing";
    }
    EXPECT_FALSE(fs::exists(other)) << "nothing written for the refused station";
    EXPECT_EQ(read_file(station + "/etc/vak.conf"), conf);
    EXPECT_EQ(read_file(station + "/programs"), programs);
    const std::string log_now = read_file(station + "/launch.log");
    EXPECT_EQ(log_now.compare(0, log.size(), log), 0) << "the log goes on where it was\n" << log_now;
    EXPECT_EQ(log_now.find('\0'), std::string::npos);
    EXPECT_EQ(link_dirs(), 1u) << "the running demo's only";

    // An ended program is reported by the demo and comes back.
    pid_t neph = started_pid(read_file(station + "/launch.log"), "vak2.neph");
    ASSERT_GT(neph, 0);
    ASSERT_EQ(kill(neph, SIGKILL), 0);
    EXPECT_TRUE(first.wait_stdout("demo: vak2.neph (pid " + std::to_string(neph) + ") has ended: signal 9 (Killed)",
                                  30))
        << first.out();
    EXPECT_TRUE(first.wait_stdout("demo: Restarted vak2.neph (pid ", 30)) << first.out();

    // The terminal closes: the script stops the station before it ends.
    expect_stops_on(first, SIGHUP, station);
    EXPECT_EQ(read_file(station + "/launch.log").find("Killing"), std::string::npos);

    Process second;
    ASSERT_TRUE(up(second, demo, data, "demo2"));
    EXPECT_EQ(second.err().find("already running"), std::string::npos) << second.err();
    expect_stops_on(second, SIGTERM, station);
}

// The launcher, held stopped once its server is killed, keeps open the gap
// in which nothing answers on the station's socket. Averages end every 10 s.
TEST(Demo, SlowADemoElsewhereIsRefusedWhileTheServerIsStartedAgain)
{
    const std::string demo = make_clone([](std::string conf) {
        return replace_line(conf, "Control;Logging;AvgInterval,60", "Control;Logging;AvgInterval,10");
    });
    const TwoDirectories dirs;
    const std::string &data = dirs.data, &other = dirs.other, &station = dirs.station;

    Process first;
    ASSERT_TRUE(up(first, demo, data, "demo1"));
    const pid_t launcher = station_process(station, "vak2.launch");
    const pid_t server = started_pid(read_file(station + "/launch.log"), "vak2");
    ASSERT_GT(launcher, 0);
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(launcher, SIGSTOP), 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return ended(server); }));

    Process again;
    ASSERT_TRUE(again.start(demo, {other}, {.name = "again"}));
    const bool refused = again.wait_exit(60);
    ASSERT_EQ(kill(launcher, SIGCONT), 0);
    ASSERT_TRUE(refused) << again.out() << again.err();
    EXPECT_EQ(again.exit_code(), 1) << again.out() << again.err();
    EXPECT_NE(again.err().find("demo: a station is running on this machine (scripts/demo.sh, pid " +
                               std::to_string(first.pid()) + ", data directory " + data + ")"),
              std::string::npos)
        << again.err();
    EXPECT_FALSE(fs::exists(other)) << "nothing written for the refused station";
    EXPECT_EQ(setup_runs(), "locked\n") << "a refused demo builds nothing";

    // The station comes back whole: every instrument logs averages again.
    ASSERT_TRUE(first.wait_stdout("demo: Restarted vak2 (pid ", 60)) << first.out();
    const long restarted = (long)time(nullptr);
    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    std::string seen;
    const bool logging = every_log(probe, seen, [&](const char *name, std::string &out) {
        size_t n = 0;
        for (const std::string &l : log_records(data, name, std::string(name) + "a"))
            n += record_epoch(l) >= restarted;
        out += std::string(name) + ": " + std::to_string(n) + " averages since the restart\n";
        return n > 0;
    });
    const std::string log = read_file(station + "/launch.log");
    EXPECT_TRUE(logging) << seen << log;
    EXPECT_EQ(log.find("Unable to connect to serial server socket"), std::string::npos) << log;
    probe.disconnect();

    expect_stops_on(first, SIGTERM, station);
}

// A script killed alone leaves its station running (the launcher and the
// simulators are in sessions of their own); a demo on another directory
// stops it before it starts its own.
TEST(Demo, SlowTheNextDemoStopsWhatAKilledScriptLeftRunning)
{
    const std::string demo = make_clone();
    const TwoDirectories dirs;
    const std::string &data = dirs.data, &other = dirs.other, &station = dirs.station;

    Process first;
    ASSERT_TRUE(up(first, demo, data, "demo1"));
    ASSERT_TRUE(first.signal(SIGKILL));
    ASSERT_TRUE(first.wait_exit());
    ASSERT_GT(station_process(station, "vak2.nephsim"), 0) << "the station outlives its script";

    Process next;
    ASSERT_TRUE(up(next, demo, other, "demo2", 120));
    EXPECT_NE(next.out().find("demo: a demo that was killed left its station on " + data +
                              " running: stopping its launcher vak2.launch (pid "),
              std::string::npos)
        << next.out();
    EXPECT_EQ(station_processes(station), std::vector<pid_t>{}) << "no simulator or program of the killed demo";
    EXPECT_EQ(link_dirs(), 1u) << "the new demo's only";
    EXPECT_EQ(read_file(station + "/launch.log").find("Killing"), std::string::npos) << "stopped in order";

    expect_stops_on(next, SIGTERM, other + "/.station");
}

// Shortened by its configuration: the wind swings once in 40 s, averages
// end every 10 s.
TEST(Demo, SlowEveryInstrumentAveragesTheSummaryCarriesThemAndContaminationIsFlagged)
{
    const std::string demo = make_clone([](std::string conf) {
        conf = replace_line(conf, "Demo;WindPeriod,300", "Demo;WindPeriod,40");
        return replace_line(conf, "Control;Logging;AvgInterval,60", "Control;Logging;AvgInterval,10");
    });
    const std::string data = test_path("data");
    const std::string station = data + "/.station";
    StationReaper reaper{station};

    Process p;
    ASSERT_TRUE(up(p, demo, data, "demo"));
    EXPECT_NE(p.out().find("once in 40 s"), std::string::npos) << p.out();

    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    ProbeMsg last;
    const bool summary = probe.wait_for(
        [&](const ProbeMsg &m) {
            if (m.src != "VAK-CONTROL" || m.name != "MSG_DISPAGGREGATOR_ALL")
                return false;
            last = m;
            const NET_DISPAGGREGATOR_All a = m.as<NET_DISPAGGREGATOR_All>();
            bool all = carries_values(a.cncc) && carries_values(a.wind_s) && carries_values(a.wind_d);
            for (int c = 0; c < 3; c++)
                all = all && carries_values(a.bap[c]) && carries_values(a.bsp[c]);
            return all;
        },
        120);
    const NET_DISPAGGREGATOR_All a = last.as<NET_DISPAGGREGATOR_All>();
    EXPECT_TRUE(summary) << "cncc " << a.cncc.full_avg << ", bap " << a.bap[1].full_avg << ", bsp "
                         << a.bsp[1].full_avg << ", wind " << a.wind_s.full_avg << " m/s " << a.wind_d.full_avg
                         << " deg\n"
                         << read_file(station + "/launch.log");
    EXPECT_EQ(std::string((const char *)a.station), "DMO");

    // Every instrument's averages, and contaminated ones among them: the
    // wind crosses the sector on each swing.
    std::string seen;
    const bool flagged = every_log(probe, seen, [&](const char *name, std::string &out) {
        const Averages av = averages(data, name);
        out += std::string(name) + ": " + std::to_string(av.records) + " averages, " +
                std::to_string(av.contaminated) + " contaminated\n";
        return av.records > 0 && av.contaminated > 0;
    });
    EXPECT_TRUE(flagged) << seen << read_file(station + "/launch.log");

    // A bypass by hand, as the console's bypass display sets it: the
    // analysers behind the valve keep its samples out of their averages,
    // the logger and the wind average on. Seen in an average whose interval
    // began after the bypass and was clean.
    probe.send("MSG_CONTAMINATION_BYPASS", MSGFLAG_BROADCAST);
    ASSERT_TRUE(probe.wait_for(
        [](const ProbeMsg &m) {
            return m.src == "VAK-CONTROL" && m.name == "MSG_LOG_AVG_BYPASS" &&
                   m.as<NET_LOG_AVG_Bypass>().bypassed;
        },
        30));
    const long bypassed_at = (long)time(nullptr) + 1;
    // The clean averages begun in the bypass, by log.
    auto bypassed_records = [&](const char *name) {
        std::vector<std::vector<std::string>> out;
        for (const std::string &l : log_records(data, name, std::string(name) + "a")) {
            std::vector<std::string> r = record_columns(l);
            if (record_epoch(l) >= bypassed_at && !r.empty() && r[0] == "0000")
                out.push_back(r);
        }
        return out;
    };
    const char *const kBehind[] = {"NEPH", "CPC"};
    const bool clean = wait_until(
        [&] {
            probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
            probe.pump(0.2);
            for (const char *name : kBehind)
                if (bypassed_records(name).empty())
                    return false;
            return !bypassed_records("WIND").empty();
        },
        180);
    ASSERT_TRUE(clean) << read_file(station + "/launch.log");
    for (const char *name : kBehind) {
        const std::vector<std::string> r = bypassed_records(name)[0];
        for (size_t c = 2; c < r.size(); c++)
            EXPECT_TRUE(is_missing(r[c])) << name << " column " << c << ": " << r[c];
    }
    const std::vector<std::string> wind = bypassed_records("WIND")[0];
    ASSERT_GE(wind.size(), 3u);
    EXPECT_FALSE(is_missing(wind[1])) << "wind speed";

    probe.disconnect();
    expect_stops_on(p, SIGINT, station);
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
