// Instrument simulators on pseudo-terminals. The framework owns the
// pseudo-terminal (opened once, raw, kept open, both ends), the thread that
// serves it, the faults and the transcript; an instrument's simulator
// derives from PtySim and supplies only its protocol through the hooks.
//
// The program under test opens link_path(), a symbolic link in the test
// directory. unplug() closes the pseudo-terminal and removes the link, as
// pulling a USB adapter removes its device node; replug() opens a new one
// and points the link at it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace vaktest {

class PtySim {
public:
    PtySim() = default;
    virtual ~PtySim();
    PtySim(const PtySim &) = delete;
    PtySim &operator=(const PtySim &) = delete;

    // Opens the pseudo-terminal, makes the link test_path(link_name) (or
    // link_name itself when it is absolute) and starts serving. Derived classes call stop() in their destructor.
    bool start(const std::string &link_name = "ttySIM0");
    void stop();
    const std::string &link_path() const { return link_; }
    bool plugged() const;

    void unplug();
    bool replug();
    // The terminal's speed as the program last set it, in bits per second
    // (0 while unplugged or for a speed not in the table).
    unsigned baud() const;

    // Faults. Silence: received bytes are still recorded but nothing is
    // answered or emitted (send() still writes). Garbled: every reply and
    // emitted line has its content scrambled, terminators kept. Delay: every
    // reply and emitted line leaves that many seconds late.
    void set_silent(bool on);
    void set_garbled(bool on);
    void set_delay(double seconds);
    // Stalled: the device stops taking bytes, as one held by its flow
    // control; what the program writes piles up in the terminal.
    void set_stalled(bool on);
    // Calls periodic_line() every period seconds and emits what it returns;
    // 0 stops it.
    void set_period(double seconds);

    // Writes bytes to the device side as they stand, in one write when the
    // terminal takes them (large blocks go in as many writes as needed);
    // dropped while unplugged.
    void send(const std::string &bytes);
    // Bytes accepted by send() or replies not yet written.
    size_t pending_output() const;

    // Transcript: every byte received, and the complete lines among them.
    std::string received() const;
    std::vector<std::string> received_lines() const;
    // Waits until at least n complete lines came: a transcript is compared
    // only once its last line can be there.
    bool wait_lines(size_t n, double timeout_s = kDeadline) const;
    // Waits until some received line matches the regular expression
    // (searched, not anchored); with `after`, only lines from that index on.
    bool wait_for_command(const std::string &regex, double timeout_s = kDeadline, size_t after = 0) const;
    size_t command_count(const std::string &regex) const;
    void clear_transcript();

    // Runs fn under the lock the hooks run under, to touch a derived
    // simulator's state from the test.
    void with_lock(const std::function<void()> &fn);

protected:
    // Hooks, called on the simulator's thread with the lock held.
    // Characters that end a received line; a run of them ends one line.
    virtual std::string line_ends() const { return "\r\n"; }
    // The reply to one received line (terminator removed); "" for none.
    virtual std::string on_line(const std::string &line);
    // Every received chunk; the default splits it into lines for on_line.
    // Override for protocols that are not line based.
    virtual std::string on_bytes(const std::string &chunk);
    // One periodic line, with its terminator; "" for none.
    virtual std::string periodic_line() { return {}; }
    // baud() for the hooks, which run with the lock held.
    unsigned baud_locked() const;
    // The scrambled form of an output under the garble fault.
    virtual std::string garble(const std::string &out);

private:
    struct Out {
        double due;
        std::string bytes;
        size_t done;
    };
    enum class Req { NONE, UNPLUG, REPLUG, STOP };

    void run();
    bool open_pty();
    void close_pty();
    void wake();
    void queue_locked(const std::string &bytes);
    void split_lines_locked(const std::string &chunk, std::string &reply);
    void serve_request();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    std::string link_;
    int master_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};
    Req req_ = Req::NONE;
    bool req_ok_ = false;
    bool running_ = false;

    bool silent_ = false, garbled_ = false, stalled_ = false;
    double delay_ = 0, period_ = 0, next_periodic_ = 0;
    std::deque<Out> out_;
    std::string partial_, line_acc_;
    std::string received_;
    std::vector<std::string> lines_;
    unsigned garble_seed_ = 12345;
};

} // namespace vaktest
