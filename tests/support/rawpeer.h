// A bare message-bus peer for tests: frames and unframes envelopes itself,
// so a test can speak to the server exactly, including wrongly.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netmsg.h"
#include "netpack.h"
#include "sock.h"

namespace vaktest {

struct RxMsg {
    int type = -1;
    std::string name;
    DWORD flags = 0;
    std::string dest, src, ds_name;
    std::vector<unsigned char> data;
    std::string package; // the payload package as it arrived

    template <typename T> T as() const
    {
        T v{};
        memcpy(&v, data.data(), data.size() < sizeof v ? data.size() : sizeof v);
        return v;
    }
};

// One framed envelope, as a program's library would send it.
std::string frame_envelope(const std::string &envelope);
std::string frame_message(NETMSG_type type, DWORD flags, const char *dest, const void *pds, size_t sz,
                          const char *ds_name);
template <typename T> std::string frame_struct(NETMSG_type type, DWORD flags, const char *dest, const T &v)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    return frame_message(type, flags, dest, &v, sizeof v, e ? e->ds_tie : nullptr);
}
// NETMSG_type of a catalogue name; aborts the test when unknown.
NETMSG_type msg_type(const char *name);
// A framed message around a package made by hand (pkg empty: none).
std::string frame_package(NETMSG_type type, DWORD flags, const char *dest, const char *ds_name,
                          const std::string &pkg);
// A structure's package as the program packs it.
std::string package_of(const void *v, const char *ds_name, size_t size);
// The package with one field's name changed to another of the same length,
// as a sender with another version of the structure sends it.
std::string package_renamed(const std::string &pkg, const std::string &from, const std::string &to);

class RawPeer {
public:
    RawPeer() { NETMSG_init_buffer(&rx_); }
    ~RawPeer() { NETMSG_delete_buffer(&rx_); }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;
    bool connect_unix(const std::string &path = VAK_MAIN_SOCKET, double timeout_s = kDeadline);
    // From a chosen local address (127.0.0.2 for a refused peer).
    bool connect_tcp(const std::string &addr, uint16_t port, const std::string &local_addr = "",
                     double timeout_s = kDeadline);
    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }

    bool send_raw(const std::string &bytes) { return send_all(fd_.get(), bytes); }
    bool send(NETMSG_type type, DWORD flags, const char *dest = nullptr, const void *pds = nullptr, size_t sz = 0,
              const char *ds_name = nullptr)
    {
        return send_raw(frame_message(type, flags, dest, pds, sz, ds_name));
    }
    template <typename T> bool send_struct(NETMSG_type type, DWORD flags, const char *dest, const T &v)
    {
        return send_raw(frame_struct(type, flags, dest, v));
    }
    // Sends the client handshake and waits for the server's answer.
    bool handshake(const std::string &name, double timeout_s = kDeadline);
    // Echoes every heartbeat while waiting, as a live program does.
    bool echo_heartbeats = true;

    // Waits for a message matching pred (already received ones count).
    bool wait_for(const std::function<bool(const RxMsg &)> &pred, double timeout_s = kDeadline,
                  RxMsg *out = nullptr);
    bool wait_for_type(const char *name, double timeout_s = kDeadline, RxMsg *out = nullptr);
    // Everything that arrives within quiet_s, into received.
    void drain(double quiet_s);
    // True once the server closed the connection (waits up to timeout_s).
    bool wait_closed(double timeout_s = kDeadline);
    size_t count_type(const char *name) const;

    std::vector<RxMsg> received;
    uint32_t handshake_hb_idx = 0;

private:
    bool pump(double timeout_s);
    static void on_frame(const void *payload, size_t len, void *param);
    Fd fd_;
    NETMSG_buffer rx_{};
    bool closed_ = false;
};

} // namespace vaktest
