// A bus probe: a real library server link inside the test process. It
// hand-shakes under a name, sends any catalogued message, records what it
// receives (the library's process call runs in its waits), and reads the
// data log files and the monitor log that programs under test write.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vakmsg.h"
#include "wait_until.h"

namespace vaktest {

struct ProbeMsg {
    NETMSG_type type;
    std::string name; // catalogue name
    DWORD flags;
    std::string src, dest;
    std::vector<uint8_t> payload; // empty without one

    template <class T> T as() const
    {
        T v{};
        memcpy(&v, payload.data(), payload.size() < sizeof v ? payload.size() : sizeof v);
        return v;
    }
};

class BusProbe {
public:
    BusProbe() = default;
    ~BusProbe();
    BusProbe(const BusProbe &) = delete;
    BusProbe &operator=(const BusProbe &) = delete;

    // Connects to the local server (or VAK2SERVER) and waits for the
    // server's handshake answer.
    bool connect(const std::string &name);
    // Sends the termination message and closes.
    void disconnect();
    bool connected();

    // Queues a message; sz 0 and pds null for one without payload.
    void send(const char *msg_name, DWORD flags, const char *dest = nullptr, const void *pds = nullptr,
              size_t sz = 0);
    template <class T> void send_struct(const char *msg_name, DWORD flags, const char *dest, const T &v)
    {
        send(msg_name, flags, dest, &v, sizeof v);
    }
    // Accept filter on group words (the probe takes every broadcast until
    // it adds one).
    void accept_groups(const char *groups);

    // Processes what has arrived and waits until pred holds for a received
    // message (earlier ones count).
    bool wait_for(const std::function<bool(const ProbeMsg &)> &pred, double timeout_s = kDeadline,
                  ProbeMsg *out = nullptr);
    bool wait_for_type(const char *msg_name, double timeout_s = kDeadline, ProbeMsg *out = nullptr);
    // A message of one type whose payload satisfies pred (earlier ones
    // count): a state is waited for, not read at once after another message.
    template <class T>
    bool wait_for_as(const char *msg_name, const std::function<bool(const T &)> &pred, double timeout_s = kDeadline,
                     T *out = nullptr)
    {
        const std::string n = msg_name;
        ProbeMsg m;
        if (!wait_for([&](const ProbeMsg &x) { return x.name == n && pred(x.as<T>()); }, timeout_s, &m))
            return false;
        if (out)
            *out = m.as<T>();
        return true;
    }
    // Processes what arrives for quiet_s seconds.
    void pump(double quiet_s);
    std::vector<ProbeMsg> received();
    size_t count(const char *msg_name, const std::string &src = "");
    void clear();

    // Texts of the monitor messages received, in order.
    std::vector<std::string> monitor_texts();
    bool wait_monitor(const std::string &text, double timeout_s = kDeadline, size_t nth = 1);

    VAKMSG_link *link() { return &lnk_; }

private:
    void process();
    static void on_msg(VAKMSG_proc_msg *pm, void *param);
    VAKMSG_link lnk_{};
    bool up_ = false;
    std::mutex mtx_;
    std::vector<ProbeMsg> rx_;
};

// Files of a data log series in dir (base name, '_' and a time), in time
// order.
std::vector<std::string> log_files(const std::string &dir, const std::string &basename);
// All lines of every file of the series, in order.
std::vector<std::string> log_lines(const std::string &dir, const std::string &basename);
// Record lines of one record type: those that begin with "<prefix><code>,".
std::vector<std::string> log_records(const std::string &dir, const std::string &basename, const std::string &code,
                                     const std::string &prefix = "");
// The monitor log: record lines of the server's series (base name
// "RUZEDU" unless the station names another).
std::vector<std::string> monitor_log_lines(const std::string &dir, const std::string &basename = "RUZEDU");

} // namespace vaktest
