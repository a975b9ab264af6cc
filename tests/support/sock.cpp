/*
 * Opens sockets and moves bytes under deadlines. The connectors retry whole attempts through
 * wait_until, and success hands the descriptor out in an Fd, while failure gives an invalid one.
 * The byte movers try the transfer without blocking on sockets, fall back to plain read or write
 * for terminals, and use poll_one to wait for the time that is left.
 */
#include "sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vaktest {

namespace {

bool make_addr(const std::string &addr, uint16_t port, sockaddr_storage *ss, socklen_t *len)
{
    memset(ss, 0, sizeof *ss);
    auto *v4 = (sockaddr_in *)ss;
    auto *v6 = (sockaddr_in6 *)ss;
    // inet_pton takes numeric addresses, so a host name fails both attempts and nothing is
    // resolved.
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        *len = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        *len = sizeof *v6;
        return true;
    }
    return false;
}

int poll_one(int fd, short events, double timeout_s)
{
    struct pollfd p = {fd, events, 0};
    // The cast truncates, so one is added: 0.0004 s becomes 1 ms, not 0, which would make callers
    // spin near their deadline.
    int ms = timeout_s <= 0 ? 0 : (int)(timeout_s * 1000) + 1;
    int r;
    do {
        r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 ? p.revents : 0;
}

// Sockets and terminals alike, without blocking.
ssize_t read_some(int fd, char *buf, size_t len)
{
    ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK)
        n = read(fd, buf, len);
    return n;
}

} // namespace

Fd &Fd::operator=(Fd &&o) noexcept
{
    // On self-assignment release() would empty the object before reset() stored the descriptor
    // again; the guard skips that.
    if (this != &o)
        reset(o.release());
    return *this;
}

int Fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

Fd tcp_connect(const std::string &addr, uint16_t port, double timeout_s)
{
    sockaddr_storage ss;
    socklen_t len;
    if (!make_addr(addr, port, &ss, &len))
        return Fd();
    Fd out;
    wait_until(
        [&] {
            // A new socket for each attempt, since a socket whose connect failed is not portably
            // reusable. The failed one closes as s leaves scope.
            Fd s(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!s.ok())
                return false;
            if (connect(s.get(), (sockaddr *)&ss, len) != 0)
                return false;
            out = std::move(s);
            return true;
        },
        timeout_s, 0.02);
    return out;
}

Fd tcp_listen(const std::string &addr, uint16_t port)
{
    sockaddr_storage ss;
    socklen_t len;
    if (!make_addr(addr, port, &ss, &len))
        return Fd();
    Fd s(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.ok())
        return Fd();
    int one = 1;
    // Lets a test bind a port again while connections of an earlier listener linger in TIME_WAIT.
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ss.ss_family == AF_INET6)
        setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(s.get(), (sockaddr *)&ss, len) != 0 || listen(s.get(), 16) != 0)
        return Fd();
    return s;
}

Fd unix_connect(const std::string &path, double timeout_s)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (path.size() >= sizeof sa.sun_path)
        return Fd();
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    Fd out;
    wait_until(
        [&] {
            Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!s.ok() || connect(s.get(), (sockaddr *)&sa, sizeof sa) != 0)
                return false;
            out = std::move(s);
            return true;
        },
        timeout_s, 0.02);
    return out;
}

bool send_all(int fd, const std::string &bytes, double timeout_s)
{
    size_t done = 0;
    double end = mono_now() + timeout_s;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error; SIGPIPE would end the test
        // process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        double left = end - mono_now();
        if (left <= 0)
            return false;
        poll_one(fd, POLLOUT, left);
    }
    return true;
}

bool read_until(int fd, std::string &buf, const std::function<bool(const std::string &)> &pred, double timeout_s,
                bool *closed)
{
    if (closed)
        *closed = false;
    double end = mono_now() + timeout_s;
    char tmp[65536];
    // pred is asked before the first read, so bytes already in buf can satisfy it without waiting.
    // Reads come in chunks, so buf may hold more than pred needed.
    while (!pred(buf)) {
        double left = end - mono_now();
        if (left <= 0)
            return false;
        // A hangup or error counts as readable, because the read that follows is what tells the
        // end of the stream from remaining data.
        if (!(poll_one(fd, POLLIN, left) & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read_some(fd, tmp, sizeof tmp);
        if (n > 0) {
            buf.append(tmp, (size_t)n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            if (closed)
                *closed = true;
            return pred(buf);
        }
    }
    return true;
}

bool read_quiet(int fd, std::string &buf, double quiet_s)
{
    char tmp[65536];
    for (;;) {
        // The quiet time starts afresh after each arrival, so there is no overall limit: a peer
        // that keeps sending within quiet_s keeps the call here.
        if (!(poll_one(fd, POLLIN, quiet_s) & (POLLIN | POLLHUP | POLLERR)))
            return true;
        ssize_t n = read_some(fd, tmp, sizeof tmp);
        if (n > 0)
            buf.append(tmp, (size_t)n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
}

} // namespace vaktest
