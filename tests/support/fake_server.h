// A small stand-in for the message server: a loopback TCP listener that
// speaks the framed envelope with one client at a time. It records every
// message the client sends, answers the client's handshake (unless told
// not to), and sends whatever a test asks for, stamped with a source name
// as the real server would. A client reaches it with
// VAK2SERVER=127.0.0.1:PORT (host()).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netmsg.h"
#include "netpack.h"
#include "wait_until.h"

namespace vaktest {

// One message as the fake server received it (program catalogue).
struct FakeMsg {
    NETMSG_type type;
    DWORD flags;
    std::string dest, src, ds_name;
    std::vector<uint8_t> payload; // the unpacked structure, empty without one

    template <class T> const T *as() const
    {
        return payload.size() == sizeof(T) ? reinterpret_cast<const T *>(payload.data()) : nullptr;
    }
};

class FakeServer {
public:
    FakeServer() = default;
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    // Listens on 127.0.0.1 at a free port and starts serving.
    bool start();
    void stop();
    uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Answer a client's handshake with MSG_SERVER_SERVERHANDSHAKE carrying
    // handshake_index (default on, index 1).
    void set_auto_handshake(bool on, uint32_t handshake_index = 1);
    // A hung server: it neither reads nor writes while muted.
    void set_mute(bool on);

    bool wait_client(double timeout_s = kDeadline);
    // Sends one message to the current client. src stamps the source.
    bool send(NETMSG_type type, DWORD flags, const char *dest, const char *src, const void *pds = nullptr,
              size_t sz = 0);
    bool send_heartbeat(uint32_t idx);
    // Framed bytes as they are (frame_package of rawpeer.h).
    bool send_raw(const std::string &framed);
    // Closes the connection to the current client.
    void close_client();
    // The client closed its end (end of stream seen).
    bool client_gone();

    std::vector<FakeMsg> received();
    size_t count(NETMSG_type type);
    // Waits until a message of that type has arrived (the n-th one, from 1).
    bool wait_for(NETMSG_type type, FakeMsg *out = nullptr, double timeout_s = kDeadline, size_t nth = 1);
    void clear_received();

private:
    void run();
    void on_payload(const void *payload, size_t len);
    static void recv_cb(const void *payload, size_t len, void *param);

    int listen_fd_ = -1;
    int client_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mtx_;
    bool running_ = false;
    bool auto_handshake_ = true;
    uint32_t handshake_index_ = 1;
    bool mute_ = false;
    bool client_gone_ = false;
    std::string out_; // framed bytes waiting for the client
    NETMSG_buffer rx_{};
    std::vector<FakeMsg> received_;
};

} // namespace vaktest
