/*
 * One thread serves the terminal: it carries out plug requests, queues periodic lines, writes what
 * is due, and passes what it reads to the transcript and then to the hooks. All state is shared
 * under one mutex, which the thread gives up only while it polls, so hooks run with it held and
 * must not call the public methods that lock it again. Other threads change state under the mutex
 * and write to a pipe to cut the poll short. Replies and periodic lines go through queue_locked(),
 * where the faults apply; send() goes round it.
 */
#include "ptysim.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <termios.h>
#include <unistd.h>

#include "harness.h"

namespace vaktest {

PtySim::~PtySim()
{
    stop();
}

bool PtySim::start(const std::string &link_name)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_)
        return false;
    link_ = !link_name.empty() && link_name[0] == '/' ? link_name : test_path(link_name);
    // Non-blocking at both ends: wake() must not hang on a full pipe while it holds the mutex, and
    // the loop that empties the pipe must end when nothing is left.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (!open_pty()) {
        close(wake_[0]);
        close(wake_[1]);
        return false;
    }
    running_ = true;
    // The new thread first waits for the mutex held here, so it starts its loop only after start()
    // has returned.
    thread_ = std::thread([this] { run(); });
    return true;
}

void PtySim::stop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
        return;
    req_ = Req::STOP;
    wake();
    // The thread needs the mutex to come back from its poll and see STOP, so joining with it held
    // would deadlock.
    lock.unlock();
    thread_.join();
    lock.lock();
    close_pty();
    close(wake_[0]);
    close(wake_[1]);
    running_ = false;
    // Without this reset, a later start() would give a thread that sees STOP and ends at once.
    req_ = Req::NONE;
}

bool PtySim::plugged() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return master_ >= 0;
}

unsigned PtySim::baud() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return baud_locked();
}

unsigned PtySim::baud_locked() const
{
    struct termios t;
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
        return 0;
    static const struct {
        speed_t code;
        unsigned bps;
    } kSpeeds[] = {{B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},     {B4800, 4800},
                   {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600},   {B115200, 115200}};
    const speed_t sp = cfgetospeed(&t);
    for (const auto &s : kSpeeds)
        if (s.code == sp)
            return s.bps;
    return 0;
}

// The thread alone touches the terminal once it runs, so plugging is a
// request that it carries out.
void PtySim::unplug()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
        return;
    req_ = Req::UNPLUG;
    wake();
    // The thread sets the request back to NONE once it is carried out, so the terminal is closed
    // and the link removed when this returns.
    cv_.wait(lock, [&] { return req_ == Req::NONE; });
}

bool PtySim::replug()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
        return false;
    req_ = Req::REPLUG;
    wake();
    cv_.wait(lock, [&] { return req_ == Req::NONE; });
    return req_ok_;
}

void PtySim::set_silent(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}

void PtySim::set_garbled(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    garbled_ = on;
}

void PtySim::set_stalled(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = on;
    // The events to poll for are chosen before each poll, so the one in progress has to be cut
    // short for the change to take hold at once.
    wake();
}

void PtySim::set_delay(double seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = seconds;
}

void PtySim::set_period(double seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    period_ = seconds;
    // The first line comes a full period from now, also when the period is merely set again.
    next_periodic_ = mono_now() + seconds;
    wake();
}

void PtySim::send(const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (master_ < 0)
        return;
    // A due time of 0 is already past, so the delay does not apply, but the bytes still wait
    // behind entries queued earlier.
    out_.push_back(Out{0, bytes, 0});
    wake();
}

size_t PtySim::pending_output() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Out &o : out_)
        n += o.bytes.size() - o.done;
    return n;
}

std::string PtySim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> PtySim::received_lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool PtySim::wait_lines(size_t n, double timeout_s) const
{
    return wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_.size() >= n;
        },
        timeout_s);
}

bool PtySim::wait_for_command(const std::string &regex, double timeout_s, size_t after) const
{
    std::regex re(regex);
    return wait_until(
        [&] {
            // Locked for each look only, since the thread needs the mutex between looks to add
            // lines.
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = after; i < lines_.size(); i++)
                if (std::regex_search(lines_[i], re))
                    return true;
            return false;
        },
        timeout_s);
}

size_t PtySim::command_count(const std::string &regex) const
{
    std::regex re(regex);
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string &l : lines_)
        n += std::regex_search(l, re);
    return n;
}

void PtySim::clear_transcript()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    lines_.clear();
    // Only the transcript is cleared. partial_ stays, so a command cut in two by this call still
    // reaches on_line() whole, while the transcript shows just its second part.
    line_acc_.clear();
}

void PtySim::with_lock(const std::function<void()> &fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fn();
}

std::string PtySim::on_line(const std::string &)
{
    return {};
}

std::string PtySim::on_bytes(const std::string &chunk)
{
    std::string reply;
    split_lines_locked(chunk, reply);
    return reply;
}

std::string PtySim::garble(const std::string &out)
{
    std::string g = out;
    for (char &c : g) {
        if (c == '\r' || c == '\n')
            continue;
        garble_seed_ = garble_seed_ * 1103515245u + 12345u;
        // Gives 0x21 to 0xFE (0x21 + 221), so no scrambled character can become a CR or LF and the
        // line structure holds. The seed runs on between calls, so equal lines are scrambled
        // differently.
        c = (char)(0x21 + (garble_seed_ >> 16) % 0xDE);
    }
    return g;
}

void PtySim::split_lines_locked(const std::string &chunk, std::string &reply)
{
    const std::string ends = line_ends();
    for (char c : chunk) {
        if (ends.find(c) == std::string::npos) {
            // Kept between chunks: "OP" followed by "EN\r" gives a single on_line("OPEN").
            partial_ += c;
            continue;
        }
        // Skips the empty piece between terminators, so "\r\n" does not count as a second line.
        if (partial_.empty())
            continue;
        std::string line;
        line.swap(partial_);
        reply += on_line(line);
    }
}

void PtySim::queue_locked(const std::string &bytes)
{
    if (bytes.empty() || silent_)
        return;
    // The delay and the garbling are fixed when the bytes are queued; changing either later leaves
    // waiting entries as they are.
    out_.push_back(Out{mono_now() + delay_, garbled_ ? garble(bytes) : bytes, 0});
}

void PtySim::wake()
{
    char c = 0;
    (void)!write(wake_[1], &c, 1);
}

bool PtySim::open_pty()
{
    int m, s;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
        return false;
    struct termios t;
    if (tcgetattr(s, &t) == 0) {
        // Raw mode turns off echo and the translation of line ends, so bytes pass unchanged until
        // the program applies its own settings.
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
    }
    // The thread writes with the mutex held, so a full terminal must return an error instead of
    // blocking.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    char name[64];
    if (ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        close(s);
        return false;
    }
    // Re-pointed atomically, so the program never sees a missing link
    // during a replug.
    std::string tmp = link_ + ".new";
    // A link left under the temporary name would make symlink() fail.
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0) {
        unlink(tmp.c_str());
        close(m);
        close(s);
        return false;
    }
    master_ = m;
    slave_ = s;
    return true;
}

void PtySim::close_pty()
{
    if (master_ < 0)
        return;
    unlink(link_.c_str());
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    // Output and half-received lines belong to the old connection and must not run into the next
    // one; the finished transcript is kept.
    out_.clear();
    partial_.clear();
    line_acc_.clear();
}

void PtySim::serve_request()
{
    switch (req_) {
    case Req::UNPLUG:
        close_pty();
        req_ok_ = true;
        break;
    case Req::REPLUG:
        // Harmless when already unplugged. When still plugged, the old terminal goes first, so the
        // program's open descriptor does not carry over to the new one.
        close_pty();
        req_ok_ = open_pty();
        break;
    default:
        return;
    }
    req_ = Req::NONE;
    cv_.notify_all();
}

void PtySim::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    char buf[4096];
    while (req_ != Req::STOP) {
        serve_request();
        double now = mono_now();
        if (period_ > 0 && now >= next_periodic_) {
            // Counted from now and not from the missed due time, so a late thread does not send a
            // burst to catch up. Periods spent silent or unplugged are skipped without calling the
            // hook, so a model does not advance in them.
            next_periodic_ = now + period_;
            if (master_ >= 0 && !silent_)
                queue_locked(periodic_line());
        }
        // Write what is due, oldest first; a partial write waits for room.
        while (master_ >= 0 && !out_.empty() && out_.front().due <= now) {
            Out &o = out_.front();
            ssize_t n = write(master_, o.bytes.data() + o.done, o.bytes.size() - o.done);
            // The entry stays at the front with its done count, and the next round goes on from
            // there.
            if (n <= 0)
                break;
            o.done += (size_t)n;
            if (o.done < o.bytes.size())
                break;
            out_.pop_front();
        }
        double wait = 0.05;
        if (period_ > 0 && next_periodic_ - now < wait)
            wait = next_periodic_ - now;
        if (!out_.empty() && out_.front().due > now && out_.front().due - now < wait)
            wait = out_.front().due - now;
        struct pollfd pfd[2] = {{wake_[0], POLLIN, 0}, {master_, (short)(stalled_ ? 0 : POLLIN), 0}};
        // Asked for only when a due entry is left over; a terminal with room would otherwise end
        // every poll at once.
        if (!out_.empty() && out_.front().due <= now)
            pfd[1].events |= POLLOUT;
        int nfds = master_ >= 0 ? 2 : 1;
        lock.unlock();
        // The added millisecond rounds up: 0.0104 s becomes 11 ms, so the poll does not end just
        // short of the due time and spin.
        int r = poll(pfd, (nfds_t)nfds, wait > 0 ? (int)(wait * 1000) + 1 : 0);
        lock.lock();
        if (r <= 0)
            continue;
        if (pfd[0].revents & POLLIN)
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        // Flags and requests may have changed while the mutex was free. A pending request goes
        // first, so nothing more is read from a terminal about to be closed.
        if (nfds < 2 || master_ < 0 || stalled_ || !(pfd[1].revents & POLLIN) || req_ != Req::NONE)
            continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            continue;
        std::string chunk(buf, (size_t)n);
        received_ += chunk;
        const std::string ends = line_ends();
        for (char c : chunk) {
            if (ends.find(c) != std::string::npos) {
                // A run of terminators adds one line, and empty lines are never recorded.
                if (!line_acc_.empty())
                    lines_.push_back(std::move(line_acc_));
                line_acc_.clear();
            } else {
                line_acc_ += c;
            }
        }
        // The mutex is held from the read to the queueing, so a test that sees a line in the
        // transcript finds its reply already queued.
        std::string reply = on_bytes(chunk);
        queue_locked(reply);
    }
}

} // namespace vaktest
