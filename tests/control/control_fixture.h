// End-to-end helpers for the control daemon: the daemon as a real process,
// and the test child (vak2.testchild) as its external program.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "busprobe.h"
#include "harness.h"
#include "net_ds/log.h"
#include "proc.h"
#include "wait_until.h"

namespace vaktest {

// With startup, VAK2STARTUP asks for the start-up handshake, which is
// waited for; the daemon's standard error then goes to /dev/null.
inline bool start_control(Process &p, bool startup = true, std::vector<std::string> env = {})
{
    if (startup)
        env.push_back("VAK2STARTUP=1");
    if (!p.start("vak2.control", {}, SpawnOptions{env}))
        return false;
    return !startup || p.wait_stdout("STARTUP OKAY\n");
}

// The station configuration of a test: the server's monitor log under
// log/ of the test directory, then the given lines.
inline bool write_control_conf(const std::string &conf)
{
    mkdir(test_path("log").c_str(), 0755);
    return write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + test_path("log") + "\n" + conf);
}

inline std::vector<std::string> file_lines(const std::string &path)
{
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// One test child: its directory, its configuration lines and its requests.
class TestChild {
public:
    explicit TestChild(const std::string &name) : name_(name), dir_(test_path("child-" + name))
    {
        mkdir(dir_.c_str(), 0755);
    }
    const std::string &dir() const { return dir_; }
    // "Control;<name>;..." lines of an external entry running the child.
    std::string conf(const std::string &extra_words = "") const
    {
        return "Control;" + name_ + ";Type,External\nControl;" + name_ + ";Command," + bin_path("vak2.testchild") +
               " " + dir_ + extra_words + "\n";
    }
    void request(const std::string &cmd) const
    {
        std::ofstream f(dir_ + "/cmd", std::ios::app);
        f << cmd << "\n";
    }
    std::vector<std::string> argv() const { return file_lines(dir_ + "/argv"); }
    std::vector<std::string> lines() const { return file_lines(dir_ + "/lines"); }
    pid_t pid() const { return (pid_t)atoi(read_file(dir_ + "/pid").c_str()); }
    bool started() const { return wait_until([&] { return pid() > 0; }); }
    // Waits until a line read by the child begins with the text.
    bool wait_line(const std::string &prefix, double timeout_s = kDeadline) const
    {
        return wait_until([&] {
            for (const std::string &l : lines())
                if (l.rfind(prefix, 0) == 0)
                    return true;
            return false;
        }, timeout_s, 0.05);
    }
    size_t count_lines(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &l : lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::string name_, dir_;
};

// The messages of one type that the daemon sent, as the probe got them.
inline std::vector<ProbeMsg> from_control(BusProbe &probe, const char *name)
{
    std::vector<ProbeMsg> r;
    for (const ProbeMsg &m : probe.received())
        if (m.name == name && m.src == "VAK-CONTROL")
            r.push_back(m);
    return r;
}

inline bool wait_count(BusProbe &probe, const char *name, size_t n, double timeout_s = kDeadline)
{
    return wait_until([&] {
        probe.pump(0);
        return from_control(probe, name).size() >= n;
    }, timeout_s, 0.02);
}

// The intervals of the rotation messages from the daemon, in order: the
// tests' children write them as numbered lines.
inline std::vector<double> rotate_intervals(BusProbe &probe)
{
    std::vector<double> v;
    for (const ProbeMsg &m : from_control(probe, "MSG_LOG_SET_INTERVAL_ROT"))
        v.push_back(m.as<NET_LOG_SetInterval>().interval);
    return v;
}

// A memory figure of /proc/PID/status ("VmRSS:", "VmHWM:") in KiB; -1
// when there is none.
inline long status_kib(pid_t pid, const char *field)
{
    std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t p = st.find(field);
    return p == std::string::npos ? -1 : atol(st.c_str() + p + strlen(field));
}

// Running, and not merely a zombie waiting for its parent.
inline bool pid_alive(pid_t pid)
{
    if (pid <= 0)
        return false;
    std::string st = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = st.rfind(')');
    return close != std::string::npos && close + 2 < st.size() && st[close + 2] != 'Z';
}

} // namespace vaktest
