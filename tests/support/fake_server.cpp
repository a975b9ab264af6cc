/*
 * Runs a one-client server on its own thread, which polls a wake pipe, the listener and the
 * client. Test calls append framed bytes to out_ or change flags under mtx_, then write a byte to
 * the pipe so that a waiting poll starts over with the new state. Bytes from the client pass
 * through rx_ to recv_cb and on_payload, which records the message and may queue a handshake
 * reply. The waiting calls look at this shared state again and again until it fits or time runs
 * out. start() comes first, and stop() joins the thread before it closes the descriptors.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vaktest {

namespace {

// Frames one envelope with the library's own framing.
std::string frame(void *envelope, size_t len)
{
    struct Src {
        void *p;
        size_t n;
    } src{envelope, len};
    NETMSG_buffer b;
    NETMSG_init_buffer(&b);
    std::string out;
    // Hands the envelope over on the first call and nothing on later ones. Clearing src.p gives up
    // ownership, so the free() at the end releases the envelope only if it was never asked for.
    auto give = [](void **payload, size_t *n, void *param) {
        Src *s = (Src *)param;
        *payload = s->p;
        *n = s->n;
        s->p = nullptr;
        s->n = 0;
    };
    for (;;) {
        char chunk[4096];
        size_t produced = 0;
        NETMSG_generate_data(chunk, sizeof chunk, &produced, &b, give, &src);
        if (produced == 0)
            break;
        out.append(chunk, produced);
    }
    NETMSG_delete_buffer(&b);
    free(src.p);
    return out;
}

} // namespace

FakeServer::~FakeServer()
{
    stop();
}

bool FakeServer::start()
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname() reads back which one it was.
    sa.sin_port = 0;
    socklen_t sl = sizeof sa;
    // The pipe is created last, so a failure at any of these steps leaves just the listener to
    // close.
    if (bind(listen_fd_, (sockaddr *)&sa, sizeof sa) != 0 || listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, (sockaddr *)&sa, &sl) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(sa.sin_port);
    NETMSG_init_buffer(&rx_);
    // Must be set before the thread starts, since run() returns as soon as it finds it false.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

// A second call, or one without a successful start(), returns at once, so the destructor may
// follow an explicit stop().
void FakeServer::stop()
{
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (!running_)
            return;
        running_ = false;
    }
    if (write(wake_[1], "x", 1) < 0) {
    }
    // Joined without mtx_, which run() needs in order to see that running_ is false. The
    // descriptors are closed after this because the thread polls them until it ends.
    thread_.join();
    if (client_fd_ >= 0)
        close(client_fd_);
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
    client_fd_ = listen_fd_ = wake_[0] = wake_[1] = -1;
    NETMSG_delete_buffer(&rx_);
}

void FakeServer::set_auto_handshake(bool on, uint32_t handshake_index)
{
    std::lock_guard<std::mutex> g(mtx_);
    auto_handshake_ = on;
    handshake_index_ = handshake_index;
}

// The wake-up makes run() rebuild its poll set without the client. New connections are still
// accepted while muted.
void FakeServer::set_mute(bool on)
{
    {
        std::lock_guard<std::mutex> g(mtx_);
        mute_ = on;
    }
    if (write(wake_[1], "x", 1) < 0) {
    }
}

bool FakeServer::wait_client(double timeout_s)
{
    return wait_until(
        [this] {
            std::lock_guard<std::mutex> g(mtx_);
            return client_fd_ >= 0;
        },
        timeout_s);
}

// True means queued, not delivered. Accepting a client empties out_, so wait_client() should come
// before the first send.
bool FakeServer::send(NETMSG_type type, DWORD flags, const char *dest, const char *src, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    if (e == nullptr)
        return false;
    NETPACK_message m{};
    NETPACK_msg_copy_from_parameters_int(&m, type, flags, dest, src, pds, sz, pds ? e->ds_tie : nullptr);
    size_t len = 0;
    void *env = NETPACK_package_message(&m, &len);
    NETPACK_msg_free(&m);
    if (env == nullptr)
        return false;
    return send_raw(frame(env, len));
}

bool FakeServer::send_raw(const std::string &framed)
{
    {
        std::lock_guard<std::mutex> g(mtx_);
        out_ += framed;
    }
    return write(wake_[1], "x", 1) == 1;
}

bool FakeServer::send_heartbeat(uint32_t idx)
{
    NET_SERVER_Heartbeat hb{idx};
    return send(MSG_SERVER_HEARTBEAT, 0, nullptr, nullptr, &hb, sizeof hb);
}

// Drops unsent bytes too. client_gone_ is left as it was, since it records an end that run() met
// while reading.
void FakeServer::close_client()
{
    std::lock_guard<std::mutex> g(mtx_);
    if (client_fd_ >= 0)
        close(client_fd_);
    client_fd_ = -1;
    out_.clear();
}

bool FakeServer::client_gone()
{
    std::lock_guard<std::mutex> g(mtx_);
    return client_gone_;
}

std::vector<FakeMsg> FakeServer::received()
{
    std::lock_guard<std::mutex> g(mtx_);
    return received_;
}

size_t FakeServer::count(NETMSG_type type)
{
    std::lock_guard<std::mutex> g(mtx_);
    size_t n = 0;
    for (const FakeMsg &m : received_)
        n += m.type == type;
    return n;
}

// Counts from the start of received_ and takes nothing out, so the same call again finds the same
// message. To wait for a later one, raise nth or call clear_received() first. With types A, B, A
// recorded, nth = 2 for A gives the third entry.
bool FakeServer::wait_for(NETMSG_type type, FakeMsg *out, double timeout_s, size_t nth)
{
    return wait_until(
        [&] {
            std::lock_guard<std::mutex> g(mtx_);
            size_t seen = 0;
            for (const FakeMsg &m : received_) {
                if (m.type == type && ++seen == nth) {
                    if (out)
                        *out = m;
                    return true;
                }
            }
            return false;
        },
        timeout_s);
}

void FakeServer::clear_received()
{
    std::lock_guard<std::mutex> g(mtx_);
    received_.clear();
}

void FakeServer::recv_cb(const void *payload, size_t len, void *param)
{
    ((FakeServer *)param)->on_payload(payload, len);
}

// Runs on the server thread with mtx_ held.
void FakeServer::on_payload(const void *payload, size_t len)
{
    // A payload that does not unpack is dropped without a record.
    NETPACK_message m{};
    if (!NETPACK_unpack_message(payload, len, &m))
        return;
    FakeMsg f;
    f.type = m.type;
    f.flags = m.flags;
    f.dest = m.dest_name ? m.dest_name : "";
    f.src = m.src_name ? m.src_name : "";
    f.ds_name = m.ds_name ? m.ds_name : "";
    // Copied, because m is freed at the end of this method.
    if (m.pds)
        f.payload.assign((const uint8_t *)m.pds, (const uint8_t *)m.pds + m.sz_ds);
    received_.push_back(f);
    if (m.type == MSG_SERVER_CLIENTHANDSHAKE && auto_handshake_) {
        // The reply goes straight into out_: send() would lock mtx_ again, which is already held
        // here. No wake-up is needed, as run() checks out_ on its next pass.
        NET_SERVER_ServerHandshake hs{handshake_index_};
        const NETMSG_entry *e = NETPACK_find_msg_by_type(MSG_SERVER_SERVERHANDSHAKE);
        // Points into m, so m must outlive the packing of the reply, which is addressed to the
        // name the client gave.
        const char *name = m.pds ? ((const NET_SERVER_ClientHandshake *)m.pds)->name : "";
        NETPACK_message a{};
        NETPACK_msg_copy_from_parameters_int(&a, MSG_SERVER_SERVERHANDSHAKE, 0, name, nullptr, &hs, sizeof hs,
                                             e->ds_tie);
        size_t n = 0;
        void *env = NETPACK_package_message(&a, &n);
        NETPACK_msg_free(&a);
        if (env)
            out_ += frame(env, n);
    }
    NETPACK_msg_free(&m);
}

void FakeServer::run()
{
    for (;;) {
        pollfd p[3];
        int np = 0;
        bool muted, want_write;
        int cfd;
        {
            // Takes a snapshot, since poll() has to wait without the lock for test calls to get
            // in.
            std::lock_guard<std::mutex> g(mtx_);
            if (!running_)
                return;
            muted = mute_;
            cfd = client_fd_;
            want_write = !out_.empty();
        }
        p[np++] = {wake_[0], POLLIN, 0};
        p[np++] = {listen_fd_, POLLIN, 0};
        // POLLOUT is asked for only with bytes pending; an idle socket is nearly always writable
        // and would keep poll() from waiting.
        if (cfd >= 0 && !muted)
            p[np++] = {cfd, (short)(POLLIN | (want_write ? POLLOUT : 0)), 0};
        if (poll(p, (nfds_t)np, 100) < 0 && errno != EINTR)
            return;
        if (p[0].revents & POLLIN) {
            char d[64];
            // Empties the pipe, so several wake-ups count as one. The loop ends because the pipe
            // is non-blocking.
            while (read(wake_[0], d, sizeof d) > 0) {
            }
        }
        std::lock_guard<std::mutex> g(mtx_);
        if (p[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // A new client replaces the old one. Unsent bytes and a half-received frame belong
                // to the old connection and must not run into the new stream.
                if (client_fd_ >= 0)
                    close(client_fd_);
                client_fd_ = fd;
                client_gone_ = false;
                out_.clear();
                NETMSG_delete_buffer(&rx_);
                NETMSG_init_buffer(&rx_);
            }
        }
        // Without a third entry there are no client events. If the client changed while poll()
        // waited, the events belong to the old descriptor.
        if (np < 3 || client_fd_ != cfd)
            continue;
        // Hang-up and error also go through recv(), which tells the end of the stream from data
        // still to be read.
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = recv(cfd, buf, sizeof buf, 0);
            if (n > 0) {
                NETMSG_accept_data(buf, (size_t)n, &rx_, recv_cb, this);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                client_gone_ = true;
                close(cfd);
                client_fd_ = -1;
                continue;
            }
        }
        if ((p[2].revents & POLLOUT) && !out_.empty()) {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. After a partial send the rest
            // stays in out_ for the next pass.
            ssize_t n = ::send(cfd, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n > 0)
                out_.erase(0, (size_t)n);
        }
    }
}

} // namespace vaktest
