// Loopback sockets for tests: connect to a program under test, listen as a
// fake peer, and move bytes with deadlines (the byte movers work on
// terminals too, for the device end of a simulator).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wait_until.h"

namespace vaktest {

// Descriptor owned by a scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Connects to a numeric IPv4 or IPv6 address, retrying until the deadline
// while nobody listens yet. Invalid Fd on failure.
Fd tcp_connect(const std::string &addr, uint16_t port, double timeout_s = kDeadline);
// A listening socket on a numeric address (IPv6 sockets are IPv6 only).
Fd tcp_listen(const std::string &addr, uint16_t port);
// Connects to a local stream socket, retrying until the deadline.
Fd unix_connect(const std::string &path, double timeout_s = kDeadline);

bool send_all(int fd, const std::string &bytes, double timeout_s = kDeadline);
// Reads into buf until pred(buf) holds; false at the deadline or when the
// peer closes first (*closed then set).
bool read_until(int fd, std::string &buf, const std::function<bool(const std::string &)> &pred,
                double timeout_s = kDeadline, bool *closed = nullptr);
// Reads whatever arrives until quiet_s passes with nothing new; false when
// the peer closed.
bool read_quiet(int fd, std::string &buf, double quiet_s);

} // namespace vaktest
