// The logging timers builtin with an injected clock: the aligned times,
// the four messages and the interval changes.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "builtin.h"
#include "builtin_fixture.h"
#include "builtins.h"
#include "conf.h"
#include "diag_lines.h"
#include "eventat.h"
#include "logging.h"
#include "net_ds/log.h"
#include "netpack.h"
#include "recorder.h"
#include "stderr_capture.h"

using namespace vaktest;

namespace {

// The result is the next multiple of the interval, counted from midnight, that lies after the
// whole second holding now. For 12:34:56.5 and 10 s that is 12:35:00. The last argument of utc is
// the day; 22 is the day after the default one.
TEST(LogAlign, Times)
{
    struct Case {
        FTIME now;
        double interval;
        FTIME want;
    };
    const Case cases[] = {
        {utc(12, 0, 59.3), 60, utc(12, 1, 0)},
        {utc(12, 1, 0), 60, utc(12, 2, 0)},        // on a boundary: the next one
        {utc(12, 1, 0.4), 60, utc(12, 2, 0)},      // in the boundary's second
        {utc(12, 34, 56.5), 10, utc(12, 35, 0)},
        {utc(12, 0, 1), 7, utc(0, 0, 0) + 43204},  // counted from midnight: 6172 * 7
        {utc(12, 0, 0.2), 0.5, utc(12, 0, 1)},     // 12:00:00.5 is in now's second
        {utc(23, 59, 59.9), 2, utc(0, 0, 0, 22)},
        {utc(12, 0, 0), 86400, utc(0, 0, 0, 22)},
        {utc(0, 0, 0), 86400, utc(0, 0, 0, 22)},
        {utc(12, 0, 0), 172800, utc(0, 0, 0, 22)}, // a day or more: next midnight
    };
    // std::fixed prints these large times in full; the default six digits would hide the seconds.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(LOG_align_time(c.now, c.interval), c.want)
            << std::fixed << c.now << " / " << c.interval;
}

// A test writes settings with set, starts the builtin at a chosen time, then steps the event queue
// with run. What the timers broadcast collects in rec_, and starttimes and switchtimes read it
// back in the order sent.
class Logging : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The event queue has to exist before start, since the builtin puts its timers there.
        EVENTAT_init();
        conf_ = CONF_alloc();
        set("Type", "LOGGING");
    }
    void TearDown() override
    {
        // The builtins go first, while their configuration and the event queue still exist. Some
        // tests have already cleaned up by themselves, so this call may find nothing running.
        BUILTIN_cleanup();
        CONF_free(conf_);
        EVENTAT_cleanup();
    }
    // The path of keys ends at a null; the cast gives that null the pointer type a variadic reader
    // expects. Settings must be in place before start, which reads them.
    void set(const char *key, const char *value) { CONF_set_va(conf_, value, "Control", "Logging", key, (const char *)nullptr); }
    void start(FTIME now)
    {
        // The count is one because the fixture configures a single entry. A failed ASSERT leaves
        // this helper but not the test that called it.
        ASSERT_TRUE(BUILTIN_init_with(conf_, g_builtin_decls, g_n_builtin_decls, now));
        ASSERT_EQ(g_running_builtins.count, 1);
    }
    // Runs the timed events at each step of dt up to until.
    void run(FTIME from, FTIME until, double dt = 0.25)
    {
        // Quarter-second steps add without rounding at these magnitudes, so both ends are visited
        // when they lie a whole number of steps apart. An event due between two steps fires at the
        // later one.
        for (FTIME t = from; t <= until + 1e-9; t += dt)
            EVENTAT_run(t);
    }
    // Hands the message straight to the running builtins with a time of the test's choosing,
    // without a bus. The payload is a local variable, so pds is good only until this call returns.
    void set_interval(NETMSG_type type, double v, FTIME now)
    {
        NET_LOG_SetInterval si{};
        si.interval = v;
        VAKMSG_proc_msg pm{};
        pm.msg = NETPACK_find_msg_by_type(type);
        pm.dsd = NETPACK_find_ds("NET_LOG_SetInterval");
        pm.pds = &si;
        pm.flags = MSGFLAG_BROADCAST;
        pm.src_name = "PROBE";
        BUILTIN_distribute_msg_at(nullptr, &pm, now);
    }
    std::vector<FTIME> starttimes()
    {
        std::vector<FTIME> r;
        for (const Sent &s : rec_.of("MSG_LOG_NEW_AVERAGE"))
            r.push_back(s.as<NET_LOG_NewAverage>().starttime);
        return r;
    }
    std::vector<FTIME> switchtimes()
    {
        std::vector<FTIME> r;
        for (const Sent &s : rec_.of("MSG_LOG_SWITCHFILES"))
            r.push_back(s.as<NET_LOG_SwitchFiles>().switchtime);
        return r;
    }
    Recorder rec_;
    CONF_node *conf_ = nullptr;
};

// The message names the start of the average that has just ended. Started at 12:00:59.3, the first
// timer fires at 12:01:00 and names the start time less one interval, 11:59:59.3; the one at
// 12:02:00 names 12:01:00. The passes fall at other fractions of a second, so the exact 12:01:00
// shows that the scheduled time is used.
TEST_F(Logging, AveragesFromOneIntervalBeforeTheStart)
{
    set("AvgInterval", "60");
    start(utc(12, 0, 59.3));
    run(utc(12, 0, 59.3), utc(12, 2, 30));
    EXPECT_EQ(starttimes(), (std::vector<FTIME>{utc(11, 59, 59.3), utc(12, 1, 0)}));
    for (const Sent &s : rec_.sent) {
        EXPECT_EQ(s.flags, MSGFLAG_BROADCAST);
        EXPECT_FALSE(s.has_dest);
    }
}

TEST_F(Logging, DefaultsAndTheFourMessages)
{
    set("FlushInterval", "0:30");
    start(utc(23, 44, 0));
    // The window is 32 minutes long: 32 averages, from 23:45 to 00:16, and 64 flushes, from
    // 23:44:30 to 00:16:00. The second average goes out at 23:46 and so names 23:45.
    run(utc(23, 44, 0), utc(0, 16, 0, 22), 1.0);
    // Monitor records every 15 min, a switch at midnight, averages every
    // minute, a flush every 30 s.
    std::vector<FTIME> mon;
    for (const Sent &s : rec_.of("MSG_LOG_MONITOR_RECORD"))
        mon.push_back(s.as<NET_LOG_MonitorSnapshot>().montime);
    EXPECT_EQ(mon, (std::vector<FTIME>{utc(23, 45, 0), utc(0, 0, 0, 22), utc(0, 15, 0, 22)}));
    EXPECT_EQ(switchtimes(), std::vector<FTIME>{utc(0, 0, 0, 22)});
    EXPECT_EQ(starttimes().size(), 32u);
    EXPECT_EQ(starttimes()[1], utc(23, 45, 0));
    EXPECT_EQ(rec_.of("MSG_LOG_FLUSH").size(), 64u);
    EXPECT_TRUE(rec_.of("MSG_LOG_FLUSH")[0].payload.empty());
}

// The average that ends at a switch goes out before it, so that each
// client writes it into the file that was open while it ran.
TEST_F(Logging, TheAverageEndingAtASwitchGoesOutFirst)
{
    set("RotateInterval", "0:20");
    set("AvgInterval", "10");
    // The first aligned time for both timers is 23:59:40. The average sent then is named after the
    // start less one interval, second -40, and has to come before "switch -20", which is due at
    // the same moment.
    start(utc(23, 59, 30));
    run(utc(23, 59, 30), utc(0, 0, 41, 22));
    // Seconds from midnight: the switch's time, the average's start.
    auto rel = [](double t) { return std::to_string((long)(t - utc(0, 0, 0, 22))); };
    std::vector<std::string> order;
    for (const Sent &s : rec_.sent)
        if (s.name() == "MSG_LOG_SWITCHFILES")
            order.push_back("switch " + rel(s.as<NET_LOG_SwitchFiles>().switchtime));
        else if (s.name() == "MSG_LOG_NEW_AVERAGE")
            order.push_back("average " + rel(s.as<NET_LOG_NewAverage>().starttime));
    EXPECT_EQ(order, (std::vector<std::string>{"average -40", "switch -20", "average -20", "average -10", "switch 0",
                                               "average 0", "average 10", "switch 20", "average 20", "average 30",
                                               "switch 40"}));
}

// Zero and negative settings give the daily switch at midnight. Eight hours are counted from
// midnight, so a start at noon switches first at 16:00, not at 20:00.
TEST_F(Logging, RotateIntervals)
{
    struct Case {
        const char *setting;
        std::vector<FTIME> want;
    };
    const Case cases[] = {
        {"48:00:00", {utc(0, 0, 0, 22), utc(0, 0, 0, 24)}}, // two days, from the next midnight
        {"0", {utc(0, 0, 0, 22), utc(0, 0, 0, 23), utc(0, 0, 0, 24)}},
        {"-5", {utc(0, 0, 0, 22), utc(0, 0, 0, 23), utc(0, 0, 0, 24)}},
        {"8:00:00", {utc(16, 0, 0), utc(0, 0, 0, 22), utc(8, 0, 0, 22), utc(16, 0, 0, 22), utc(0, 0, 0, 23),
                     utc(8, 0, 0, 23), utc(16, 0, 0, 23), utc(0, 0, 0, 24)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        // One recorder serves all the rows, so the messages of the row before must go.
        rec_.sent.clear();
        set("RotateInterval", c.setting);
        start(utc(12, 0, 0));
        // Ten-minute steps keep two and a half days cheap, and each expected switch time still
        // falls on a step.
        run(utc(12, 0, 0), utc(0, 0, 0, 24), 600);
        EXPECT_EQ(switchtimes(), c.want);
        // Without this the next start would find the old entry still running.
        BUILTIN_cleanup();
    }
}

// Calls the timer's handler directly. The scheduled time is 1700000000.7 and the pass comes at .8.
// The message carries the time cut to 1700000000, while the repeat is the scheduled time plus 3,
// fraction kept: 1700000003.7. Lateness does not add up.
TEST_F(Logging, SwitchTimeInWholeSeconds)
{
    LOG_prv_data pd{};
    pd.rotate_interval = 3;
    LOG_event_data ed{&pd};
    EVENTAT_params p{1700000000.7, 1700000000.8};
    // Starts at -1, so the repeat time seen below must have been written by the handler.
    EVENTAT_action a{-1};
    LOG_event_rotate(&p, &a, &ed);
    EXPECT_EQ(switchtimes(), std::vector<FTIME>{1700000000});
    EXPECT_DOUBLE_EQ(a.repeat_time, 1700000003.7);
}

TEST_F(Logging, FlushIntervalSettings)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *setting; // null: absent
        size_t flushes;
    };
    // The setting "5" gives 6 flushes up to 12:00:30. The message then changes it to 2 s, which
    // gives 15 more from 12:00:32 to 12:01:00, 21 in all; the infinite interval sent after it is
    // ignored. In "1e308:1e308" the minutes times 60 overflow to infinity, which starts no timer.
    const Case cases[] = {
        {nullptr, 0}, {"0", 0}, {"-3", 0}, {"1e308:1e308", 0}, {"nan", 0}, {"5", 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "absent");
        rec_.sent.clear();
        CONF_set_va(conf_, c.setting, "Control", "Logging", "FlushInterval", (const char *)nullptr);
        start(utc(12, 0, 0));
        run(utc(12, 0, 0), utc(12, 0, 30));
        // A set-interval message stores the interval but starts no timer.
        set_interval(MSG_LOG_SET_INTERVAL_FLS, 2, utc(12, 0, 30));
        set_interval(MSG_LOG_SET_INTERVAL_FLS, inf, utc(12, 0, 30));
        run(utc(12, 0, 30), utc(12, 1, 0));
        EXPECT_EQ(rec_.of("MSG_LOG_FLUSH").size(), c.flushes);
        BUILTIN_cleanup();
    }
}

// The default of 60 s would first fire at 12:35:00, so nothing has gone out by 12:34:56.5. The
// change to 10 s realigns the timer, here to the same 12:35:00, and that message keeps the old
// start, 12:33:00.
TEST_F(Logging, SetIntervalAvg)
{
    start(utc(12, 34, 0));
    run(utc(12, 34, 0), utc(12, 34, 56.5));
    ASSERT_EQ(starttimes().size(), 0u);
    set_interval(MSG_LOG_SET_INTERVAL_AVG, 10, utc(12, 34, 56.5));
    run(utc(12, 34, 56.5), utc(12, 35, 30));
    // The first one still names the average that was running.
    EXPECT_EQ(starttimes(), (std::vector<FTIME>{utc(12, 33, 0), utc(12, 35, 0), utc(12, 35, 10), utc(12, 35, 20)}));

    // Same interval, 0, negative or not finite: the schedule stays.
    const double bad[] = {10, 0, -5, std::numeric_limits<double>::infinity(), std::nan("")};
    for (double v : bad)
        set_interval(MSG_LOG_SET_INTERVAL_AVG, v, utc(12, 35, 31));
    rec_.sent.clear();
    // The averages due at 12:35:40 and 12:35:50 still come on time and name the starts ten seconds
    // earlier.
    run(utc(12, 35, 31), utc(12, 35, 50));
    EXPECT_EQ(starttimes(), (std::vector<FTIME>{utc(12, 35, 30), utc(12, 35, 40)}));
}

// The new intervals are aligned from midnight, not from the message at 12:00:03: 20 s gives
// 12:00:20 and 15 s gives 12:00:15. Left on its default, the switch would wait for midnight.
TEST_F(Logging, SetIntervalOtherTimers)
{
    set("FlushInterval", "60");
    start(utc(12, 0, 0.5));
    set_interval(MSG_LOG_SET_INTERVAL_ROT, 20, utc(12, 0, 3));
    set_interval(MSG_LOG_SET_INTERVAL_MON, 15, utc(12, 0, 3));
    set_interval(MSG_LOG_SET_INTERVAL_FLS, 25, utc(12, 0, 3));
    run(utc(12, 0, 3), utc(12, 0, 50));
    EXPECT_EQ(switchtimes(), (std::vector<FTIME>{utc(12, 0, 20), utc(12, 0, 40)}));
    std::vector<FTIME> mon;
    for (const Sent &s : rec_.of("MSG_LOG_MONITOR_RECORD"))
        mon.push_back(s.as<NET_LOG_MonitorSnapshot>().montime);
    EXPECT_EQ(mon, (std::vector<FTIME>{utc(12, 0, 15), utc(12, 0, 30), utc(12, 0, 45)}));
    EXPECT_EQ(rec_.of("MSG_LOG_FLUSH").size(), 2u); // 12:00:25, 12:00:50
    // Messages without a payload change nothing.
    VAKMSG_proc_msg pm{};
    // pds stays null, so the handler has to look for a payload before reading an interval from it.
    // The 20 s schedule goes on, with 12:01:00 next.
    pm.msg = NETPACK_find_msg_by_type(MSG_LOG_SET_INTERVAL_ROT);
    BUILTIN_distribute_msg_at(nullptr, &pm, utc(12, 0, 50));
    rec_.sent.clear();
    run(utc(12, 0, 50), utc(12, 1, 0));
    EXPECT_EQ(switchtimes(), std::vector<FTIME>{utc(12, 1, 0)});
}

// An interval below a second would fire at every pass of the main loop:
// refused with a report, configured or by message; the timer keeps its own.
TEST_F(Logging, IntervalsBelowASecondAreRefused)
{
    struct Case {
        const char *key;
        NETMSG_type type;
        const char *sent; // what its timer broadcasts
        size_t by_conf;   // in two minutes, with the key refused
        size_t by_msg;    // the same, with the message refused
    };
    // The window from 12:00:00.5 to 12:02:00.5 holds two averages at the default minute and four
    // flushes at 30 s. The default monitor and switch times fall outside it, hence the zeros.
    const Case cases[] = {
        {"AvgInterval", MSG_LOG_SET_INTERVAL_AVG, "MSG_LOG_NEW_AVERAGE", 2, 2},
        {"MonitorInterval", MSG_LOG_SET_INTERVAL_MON, "MSG_LOG_MONITOR_RECORD", 0, 0},
        {"RotateInterval", MSG_LOG_SET_INTERVAL_ROT, "MSG_LOG_SWITCHFILES", 0, 0},
        {"FlushInterval", MSG_LOG_SET_INTERVAL_FLS, "MSG_LOG_FLUSH", 0, 4}, // refused: no timer; by message: 30 s
    };
    // An entry with this one setting.
    auto fresh = [&](const char *key, const char *value) {
        // A whole new configuration, so that no key of an earlier row stays behind. It is called
        // while no builtin is running, and TearDown frees whichever configuration is current.
        CONF_free(conf_);
        conf_ = CONF_alloc();
        set("Type", "LOGGING");
        set(key, value);
        rec_.sent.clear();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        fresh(c.key, "0.001");
        std::string err = capture_stderr([&] { start(utc(12, 0, 0.5)); });
        EXPECT_EQ(diag_texts(err), std::vector<std::string>{std::string(c.key) + " of 0.001 s is below 1 s; refused"});
        run(utc(12, 0, 0.5), utc(12, 2, 0.5));
        EXPECT_EQ(rec_.of(c.sent).size(), c.by_conf);
        BUILTIN_cleanup();

        fresh("FlushInterval", "0:30");
        start(utc(12, 0, 0.5));
        // The same refusal by message, against a timer that already runs with a good interval.
        err = capture_stderr([&] { set_interval(c.type, 0.001, utc(12, 0, 0.5)); });
        // The report names the message here, where the one from the configuration names the key.
        const NETMSG_entry *e = NETPACK_find_msg_by_type(c.type);
        EXPECT_EQ(diag_texts(err), std::vector<std::string>{std::string(e->name) + " of 0.001 s is below 1 s; refused"});
        run(utc(12, 0, 0.5), utc(12, 2, 0.5));
        EXPECT_EQ(rec_.of(c.sent).size(), c.by_msg);
        BUILTIN_cleanup();
    }
}

} // namespace
