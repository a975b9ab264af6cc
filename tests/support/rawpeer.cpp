/*
 * Builds protocol frames by hand and exchanges them over a plain socket, so a test can also send
 * what a regular client would not. There is no thread: bytes are read only inside pump(), which
 * feeds them to the frame parser, and on_frame() adds each unpacked message to received. The
 * waiting methods all call pump() in short slices until their condition or deadline is met.
 * Messages stay in received after they are matched, across reconnects too.
 */
#include "rawpeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netmsg.h"

namespace vaktest {

std::string frame_envelope(const std::string &envelope)
{
    // At least one byte, since malloc(0) may return null.
    void *copy = malloc(envelope.size() ? envelope.size() : 1);
    memcpy(copy, envelope.data(), envelope.size());
    std::string out(envelope.size() + NETMSG_HEADER_SIZE, '\0');
    // The buffer has room for one header and the payload, and is then cut to the length the
    // framing reports.
    out.resize(NETMSG_frame_one(copy, envelope.size(), out.data(), out.size()));
    return out;
}

std::string frame_package(NETMSG_type type, DWORD flags, const char *dest, const char *ds_name,
                          const std::string &pkg)
{
    // The package is taken as it is, so its contents need not agree with the type and ds_name
    // given beside it.
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    m.type = type;
    m.flags = flags;
    m.dest_name = (char *)dest;
    m.ds_name = (char *)ds_name;
    size_t len = 0;
    void *env = NETPACK_package_message_with(&m, pkg.empty() ? nullptr : pkg.data(), pkg.size(), &len);
    if (!env)
        return std::string();
    std::string out = frame_envelope(std::string((const char *)env, len));
    free(env);
    return out;
}

std::string package_of(const void *v, const char *ds_name, size_t size)
{
    size_t len = 0;
    void *p = NETPACK_package_ds(v, ds_name, size, &len);
    std::string s(p ? (const char *)p : "", p ? len : 0);
    free(p);
    return s;
}

std::string package_renamed(const std::string &pkg, const std::string &from, const std::string &to)
{
    // Only the first occurrence is replaced, and only by a name of equal length, so that every
    // other byte keeps its offset. Otherwise the package comes back unchanged, which the caller
    // can tell only by comparing.
    size_t at = pkg.find(from);
    if (at == std::string::npos || from.size() != to.size())
        return pkg;
    return std::string(pkg).replace(at, from.size(), to);
}

std::string frame_message(NETMSG_type type, DWORD flags, const char *dest, const void *pds, size_t sz,
                          const char *ds_name)
{
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    NETPACK_msg_copy_from_parameters_int(&m, type, flags, dest, nullptr, pds, sz, pds ? ds_name : nullptr);
    size_t len = 0;
    void *env = NETPACK_package_message(&m, &len);
    NETPACK_msg_free(&m);
    if (!env)
        return std::string();
    std::string e((const char *)env, len);
    free(env);
    return frame_envelope(e);
}

NETMSG_type msg_type(const char *name)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_name(name);
    if (!e) {
        // Marks the test as failed but does not end it; the caller goes on with type 0.
        ADD_FAILURE() << "no catalogue row " << name;
        return (NETMSG_type)0;
    }
    return (NETMSG_type)e->msg;
}

bool RawPeer::connect_unix(const std::string &path, double timeout_s)
{
    fd_ = unix_connect(path, timeout_s);
    closed_ = false;
    // Drops a partial frame of the previous connection, which would otherwise be joined to the
    // first bytes of this one.
    NETMSG_delete_buffer(&rx_);
    return fd_.ok();
}

bool RawPeer::connect_tcp(const std::string &addr, uint16_t port, const std::string &local_addr, double timeout_s)
{
    closed_ = false;
    NETMSG_delete_buffer(&rx_);
    if (local_addr.empty()) {
        fd_ = tcp_connect(addr, port, timeout_s);
        return fd_.ok();
    }
    double end = mono_now() + timeout_s;
    do {
        // A new socket for each try, because one whose connect() failed cannot portably be used
        // again. The local port stays 0, so the system picks one.
        Fd s(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in la{}, ra{};
        la.sin_family = AF_INET;
        inet_pton(AF_INET, local_addr.c_str(), &la.sin_addr);
        ra.sin_family = AF_INET;
        ra.sin_port = htons(port);
        inet_pton(AF_INET, addr.c_str(), &ra.sin_addr);
        if (bind(s.get(), (sockaddr *)&la, sizeof la) == 0 && connect(s.get(), (sockaddr *)&ra, sizeof ra) == 0) {
            fd_ = std::move(s);
            return true;
        }
        usleep(20000);
    } while (mono_now() < end);
    return false;
}

void RawPeer::on_frame(const void *payload, size_t len, void *param)
{
    RawPeer *self = (RawPeer *)param;
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    // A payload that does not unpack leaves no entry in received, so tests cannot wait for it.
    if (!NETPACK_unpack_message(payload, len, &m))
        return;
    RxMsg r;
    r.type = (int)m.type;
    const NETMSG_entry *e = NETPACK_find_msg_by_type(m.type);
    r.name = e ? e->name : "";
    r.flags = m.flags;
    r.dest = m.dest_name ? m.dest_name : "";
    r.src = m.src_name ? m.src_name : "";
    r.ds_name = m.ds_name ? m.ds_name : "";
    if (m.pds)
        r.data.assign((unsigned char *)m.pds, (unsigned char *)m.pds + m.sz_ds);
    // Unpacked a second time to get at the package bytes as they came, beside the decoded
    // structure in data. They are copied before the message is freed.
    NETPACK_received rx;
    if (NETPACK_receive_message(payload, len, &rx)) {
        r.package.assign((const char *)rx.pkg, rx.pkg_len);
        NETPACK_msg_free(&rx.msg);
    }
    if (self->echo_heartbeats && r.name == "MSG_SERVER_HEARTBEAT")
        send_all(self->fd_.get(), frame_message(m.type, 0, nullptr, m.pds, m.sz_ds, m.ds_name));
    NETPACK_msg_free(&m);
    self->received.push_back(std::move(r));
}

bool RawPeer::pump(double timeout_s)
{
    if (closed_ || !fd_.ok())
        return false;
    pollfd p = {fd_.get(), POLLIN, 0};
    int r = poll(&p, 1, (int)(timeout_s * 1000));
    // A timeout counts as success: true means that the connection can still be used, not that a
    // message came.
    if (r <= 0)
        return r == 0;
    char buf[65536];
    ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
    // Zero is an orderly close by the peer and a negative value an error such as a reset; both end
    // the connection for good.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    // A read may end in the middle of a frame or hold several, so rx_ lives on between calls and
    // on_frame() may run any number of times here.
    NETMSG_accept_data(buf, (size_t)n, &rx_, on_frame, this);
    return true;
}

bool RawPeer::wait_for(const std::function<bool(const RxMsg &)> &pred, double timeout_s, RxMsg *out)
{
    double end = mono_now() + timeout_s;
    // Starts with the oldest message, so one received before the call matches at once, and a
    // second wait for the same type finds the same message again.
    size_t seen = 0;
    for (;;) {
        for (; seen < received.size(); seen++)
            if (pred(received[seen])) {
                if (out)
                    *out = received[seen];
                return true;
            }
        double left = end - mono_now();
        // Checked after the scan, so messages that came just before the close are still looked at.
        if (left <= 0 || closed_)
            return false;
        pump(left < 0.05 ? left : 0.05);
    }
}

bool RawPeer::wait_for_type(const char *name, double timeout_s, RxMsg *out)
{
    return wait_for([&](const RxMsg &m) { return m.name == name; }, timeout_s, out);
}

bool RawPeer::handshake(const std::string &name, double timeout_s)
{
    NET_SERVER_ClientHandshake hs;
    memset(&hs, 0, sizeof hs);
    // Copies at most one byte less than the field; the memset above supplies the terminating zero,
    // and a longer name is cut.
    strncpy(hs.name, name.c_str(), sizeof hs.name - 1);
    if (!send_struct(msg_type("MSG_SERVER_CLIENTHANDSHAKE"), 0, nullptr, hs))
        return false;
    RxMsg ans;
    if (!wait_for_type("MSG_SERVER_SERVERHANDSHAKE", timeout_s, &ans))
        return false;
    handshake_hb_idx = ans.as<NET_SERVER_ServerHandshake>().hb_idx;
    return true;
}

void RawPeer::drain(double quiet_s)
{
    double last = mono_now();
    while (!closed_ && mono_now() - last < quiet_s) {
        size_t before = received.size();
        pump(0.02);
        // Only a complete message restarts the quiet time; bytes of an unfinished frame do not.
        // Messages that keep coming closer together than quiet_s keep this going.
        if (received.size() != before)
            last = mono_now();
    }
}

bool RawPeer::wait_closed(double timeout_s)
{
    double end = mono_now() + timeout_s;
    // Messages that arrive in the meantime are still read and kept, since the close shows only
    // after the data before it.
    while (!closed_ && mono_now() < end)
        pump(0.05);
    return closed_;
}

size_t RawPeer::count_type(const char *name) const
{
    size_t n = 0;
    for (const RxMsg &m : received)
        n += m.name == name;
    return n;
}

} // namespace vaktest
