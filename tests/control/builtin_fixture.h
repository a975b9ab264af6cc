// One builtin entry on an in-memory configuration tree, with the recording
// outlet, an injected clock and I/O values fed through the library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "builtin.h"
#include "conf.h"
#include "eventat.h"
#include "io.h"
#include "net_ds/io.h"
#include "netpack.h"
#include "recorder.h"

namespace vaktest {

// Runs a single builtin entry in the test's own process, with the caller supplying the time of
// each step. A test sets configuration keys, calls start, then feeds bus messages or I/O values
// and advances the clock with think or run. What the entry sends collects in the recorder, which
// the filters at the end read. Keys the entry reads at init must be set before start.
inline FTIME utc(int h, int mi, double s, int day = 21)
{
    struct tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return (FTIME)timegm(&tm) + s;
}

class BuiltinTable : public ::testing::Test {
protected:
    // The entry's node is "Control;<entry>"; its Type is type.
    BuiltinTable(const char *entry, const char *type) : entry_(entry)
    {
        EVENTAT_init();
        IO_init();
        conf_ = CONF_alloc();
        set("Type", type);
    }
    // The entry is cleaned up first, while the configuration, I/O and timed events still exist.
    // The recorder is a member and so outlives this body.
    ~BuiltinTable() override
    {
        BUILTIN_cleanup();
        CONF_free(conf_);
        IO_cleanup();
        EVENTAT_cleanup();
    }
    void set(const std::string &key, const char *value)
    {
        CONF_set(conf_, ("Control;" + entry_ + ";" + key).c_str(), value);
    }
    void set_root(const char *path, const char *value) { CONF_set(conf_, path, value); }
    // Init (at now) and post-init (at post, when given).
    void start(FTIME now, FTIME post = -1)
    {
        ASSERT_TRUE(BUILTIN_init_with(conf_, g_builtin_decls, g_n_builtin_decls, now));
        // prv takes the head of the list, so there must be exactly one entry. A failed assertion
        // leaves start but not the calling test.
        ASSERT_EQ(g_running_builtins.count, 1);
        if (post >= 0)
            BUILTIN_post_init_at(nullptr, post);
    }
    void *prv() const { return ((BUILTIN_running *)g_running_builtins.head->data)->private_data; }
    void deliver(const char *type, const char *src, const void *payload, FTIME now)
    {
        VAKMSG_proc_msg pm{};
        pm.msg = NETPACK_find_msg_by_name(type);
        ASSERT_NE(pm.msg, nullptr) << type;
        pm.flags = MSGFLAG_BROADCAST;
        pm.src_name = src;
        pm.pds = const_cast<void *>(payload);
        BUILTIN_distribute_msg_at(nullptr, &pm, now);
    }
    // Pass the payload as an object: a typed pointer would match this template too, and the
    // pointer's own bytes would be delivered. The cast below picks the other overload instead of
    // this one again.
    template <class T> void deliver(const char *type, const char *src, const T &payload, FTIME now)
    {
        deliver(type, src, (const void *)&payload, now);
    }
    // A real I/O value as another program's MSG_IO_INSTANT.
    void io(const char *name, double val)
    {
        NET_IO_MultiReal mr{};
        // The structure is zeroed and the last byte left alone, so a longer name is cut but still
        // terminated.
        strncpy(mr.chans[0].name, name, sizeof mr.chans[0].name - 1);
        mr.chans[0].val = val;
        mr.n = 1;
        VAKMSG_proc_msg pm{};
        pm.msg = NETPACK_find_msg_by_name("MSG_IO_INSTANT");
        pm.flags = MSGFLAG_BROADCAST;
        pm.src_name = "IODEV";
        pm.pds = &mr;
        IO_message_proc(&pm, nullptr);
    }
    // One scheduler pass without the timed events, which need run.
    void think(FTIME now) { BUILTIN_run_at(nullptr, now); }
    // The scheduler and the timed events at each step of dt.
    void run(FTIME from, FTIME until, double dt = 0.1)
    {
        for (FTIME t = from; t <= until + 1e-9; t += dt) {
            BUILTIN_run_at(nullptr, t);
            EVENTAT_run(t);
        }
    }
    std::vector<Sent> digital() const
    {
        std::vector<Sent> r;
        for (const Sent &s : rec_.sent)
            if (s.kind == Sent::IO_DIGITAL)
                r.push_back(s);
        return r;
    }
    std::vector<std::string> monitor_texts() const
    {
        std::vector<std::string> r;
        // For a monitor message the recorder holds the text in dest.
        for (const Sent &s : rec_.sent)
            if (s.kind == Sent::MONITOR)
                r.push_back(s.dest);
        return r;
    }

    Recorder rec_;
    CONF_node *conf_ = nullptr;
    std::string entry_;
};

} // namespace vaktest
