// The control daemon's outlet as a recorder: what the builtins and the
// external programs would have sent, in order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "netpack.h"
#include "outlet.h"

namespace vaktest {

// One record for every kind of outlet call, so that a test can check the order between messages,
// monitor texts and outputs. Which fields count depends on kind: a monitor text keeps its record
// time in val, and only digital outputs use mask.
struct Sent {
    enum Kind { MSG, MONITOR, IO_REAL, IO_DIGITAL } kind;
    NETMSG_type type;
    DWORD flags;
    std::string dest; // or the monitor text, or the output names
    // A null destination is stored as an empty string; this flag keeps the two apart.
    bool has_dest;
    std::vector<uint8_t> payload;
    double val;
    DWORD mask;

    std::string name() const
    {
        const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
        return e ? e->name : "";
    }
    // Copies at most the smaller of the two sizes into a zeroed value, so a short or absent
    // payload reads as zeros in the rest.
    template <class T> T as() const
    {
        T v{};
        memcpy(&v, payload.data(), payload.size() < sizeof v ? payload.size() : sizeof v);
        return v;
    }
};

class Recorder {
public:
    // Installs itself as the global outlet, which the destructor takes away again, so only one
    // recorder can be active at a time. The outlet holds this object's address, hence no copying.
    Recorder() : outlet_{this, on_send, on_monitor, on_io_set, on_io_set_digital, on_has_tag, nullptr} { g_control_outlet = &outlet_; }
    ~Recorder() { g_control_outlet = nullptr; }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    std::vector<Sent> sent;
    // (name, tag) pairs the tag query answers true for.
    std::vector<std::pair<std::string, std::string>> tags;
    // Returns copies, which stay valid when a test clears sent; later messages do not appear in
    // them.
    std::vector<Sent> of(const std::string &name) const
    {
        std::vector<Sent> r;
        for (const Sent &s : sent)
            if (s.kind == Sent::MSG && s.name() == name)
                r.push_back(s);
        return r;
    }

    // The payloads of one message, in order.
    template <class T> std::vector<T> payloads(const std::string &name) const
    {
        std::vector<T> r;
        for (const Sent &s : of(name))
            r.push_back(s.as<T>());
        return r;
    }

private:
    static Recorder *self(void *p) { return static_cast<Recorder *>(p); }
    static void on_send(void *p, NETMSG_type type, DWORD flags, const char *dest, const void *data, size_t size)
    {
        Sent s{Sent::MSG, type, flags, dest ? dest : "", dest != nullptr, {}, 0, 0};
        // The bytes are copied because the sender's buffer need not outlive the call.
        if (data != nullptr)
            s.payload.assign((const uint8_t *)data, (const uint8_t *)data + size);
        self(p)->sent.push_back(s);
    }
    static void on_monitor(void *p, BYTE flags, FTIME rectime, const char *text)
    {
        self(p)->sent.push_back(Sent{Sent::MONITOR, NETMSG_type{}, flags, text, false, {}, rectime, 0});
    }
    static void on_io_set(void *p, const char *name, double val)
    {
        self(p)->sent.push_back(Sent{Sent::IO_REAL, NETMSG_type{}, 0, name, false, {}, val, 0});
    }
    static void on_io_set_digital(void *p, const char *chans, DWORD val, DWORD mask)
    {
        // A double holds every 32-bit value exactly, so tests may compare val with ==.
        self(p)->sent.push_back(Sent{Sent::IO_DIGITAL, NETMSG_type{}, 0, chans, false, {}, (double)val, mask});
    }
    static BOOL on_has_tag(void *p, const char *name, const char *tag)
    {
        for (const auto &t : self(p)->tags)
            if (t.first == name && t.second == tag)
                return TRUE;
        return FALSE;
    }
    CONTROL_outlet outlet_;
};

} // namespace vaktest
