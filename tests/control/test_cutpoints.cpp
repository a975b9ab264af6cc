// The cut-point scheduler on in-memory configurations with an injected
// clock: the current value at start, the events around each change, flush
// periods, stop and start, direct changes and the periodic status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "builtin_fixture.h"
#include "cutpoints.h"
#include "net_ds/cutpoints.h"
#include "net_ds/log.h"

using namespace vaktest;

namespace {

// Times are absolute and values are the raw cut-point numbers, so the value 2 stays visible here
// although driven() folds it into 1.
struct Change {
    FTIME t;
    int val;
    // Fractions such as 58.9 s have no exact binary form, so times are compared within a
    // microsecond. The value must match exactly.
    bool operator==(const Change &o) const { return std::abs(t - o.t) < 1e-6 && val == o.val; }
};

// googletest finds this by argument lookup and uses it in failure messages. Without std::fixed a
// large time would print in short scientific form and seconds would be lost.
std::ostream &operator<<(std::ostream &os, const Change &c)
{
    return os << std::fixed << c.t << "=" << c.val;
}

class Cutpoints : public BuiltinTable {
protected:
    Cutpoints() : BuiltinTable("Cut", "CUTPOINTS") {}
    // A step {"30:00", "coarse"} becomes the key "Cutpoint;30:00" with that value. The tests call
    // this before start().
    void schedule(std::initializer_list<std::pair<const char *, const char *>> steps)
    {
        for (const auto &s : steps)
            set(std::string("Cutpoint;") + s.first, s.second);
    }
    // Pending changes of the first kind and the second, in time order.
    std::vector<Change> events() const
    {
        // Walks the global event list and keeps the entries with one of the two schedule
        // callbacks. That filter must come before the cast of param, since another callback may
        // carry something else there.
        std::vector<Change> r;
        for (LL_NODE *n = g_eventats.head; n != nullptr; n = n->next) {
            auto *in = (EVENTAT_internal *)n->data;
            if (in->cb == CUTPOINTS_cutpoint_schedule || in->cb == CUTPOINTS_cutpoint_schedule_nodisplay)
                r.push_back({in->sched_time, ((CUTPOINTS_schedule_data *)in->param)->cp.val});
        }
        // Sorting frees the expected lists from the order in which the event list happens to hold
        // its entries.
        std::sort(r.begin(), r.end(), [](const Change &a, const Change &b) { return a.t < b.t; });
        return r;
    }
    std::vector<NET_CUTPOINTS_Status> status() const { return rec_.payloads<NET_CUTPOINTS_Status>("MSG_CUTPOINTS_STATUS"); }
    // Values driven on the impactor outputs: 1 fine, 0 the other.
    std::vector<int> driven() const
    {
        // Gives the history in sending order, not just the latest state. A test that clears
        // rec_.sent also empties this.
        std::vector<int> r;
        for (const Sent &s : digital())
            r.push_back(s.val != 0);
        return r;
    }
    // Plays a client called CONSOLE asking for a cut-point directly, outside the schedule.
    void deliver_cp(int val, FTIME now)
    {
        NET_CUTPOINTS_Cutpoint c{};
        c.val = val;
        deliver("MSG_CUTPOINTS_CHANGE_CUTPOINT", "CONSOLE", c, now);
    }
    void deliver_scanning(bool on, FTIME now)
    {
        NET_CUTPOINTS_Scanning s{};
        s.enable = on;
        deliver("MSG_CUTPOINTS_SET_SCANNING", "CONSOLE", s, now);
    }
};

// The text before the first separator decides. "FINE" in either case gives 1, while other
// non-empty text, even "1", is accepted as 0. ";fine" fails because its first field is empty.
TEST(CutpointParse, Texts)
{
    struct Case {
        const char *text;
        bool ok;
        int val;
    } cases[] = {{"FINE", true, 1}, {"fine;x", true, 1}, {"Fine,2", true, 1}, {"coarse", true, 0},
                 {"1", true, 0},    {"", false, 0},      {nullptr, false, 0}, {";fine", false, 0}};
    for (const Case &c : cases) {
        // The -7 is a value no case expects, so a parser that reports success without storing
        // anything is caught.
        CUTPOINTS_cutpoint cp{-7};
        EXPECT_EQ(CUTPOINTS_cutpoint_parse(c.text, &cp), c.ok) << (c.text ? c.text : "null");
        if (c.ok) {
            EXPECT_EQ(cp.val, c.val) << c.text;
        }
    }
}

// At 12:45 the entry last passed is 30:00, so 0 is driven at once. A fine entry makes two events,
// value 2 at 1.1 s before the nominal time and value 1 at 1.1 s after it. A coarse entry makes
// one, 1.1 s before.
TEST_F(Cutpoints, StartedAtQuarterToOne)
{
    schedule({{"00:00", "FINE"}, {"30:00", "coarse"}});
    start(utc(12, 45, 0));
    EXPECT_EQ(driven(), std::vector<int>{0});
    EXPECT_EQ(digital()[0].dest, "AnalyzerImpactor");
    EXPECT_EQ(events(), (std::vector<Change>{{utc(12, 59, 58.9), 2}, {utc(13, 0, 1.1), 1}, {utc(13, 29, 58.9), 0}}));
    ASSERT_FALSE(status().empty());
    EXPECT_EQ(status().back().cp_cur.val, 0);
    // The next change is announced with the first value of the pair, 2, but with the nominal time
    // 13:00:00 rather than 12:59:58.9.
    EXPECT_EQ(status().back().cp_next.val, 2);
    EXPECT_DOUBLE_EQ(status().back().time_next, utc(13, 0, 0));
    EXPECT_EQ(rec_.of("MSG_CUTPOINTS_SCANNING").size(), 1u);
    EXPECT_EQ(rec_.of("MSG_CUTPOINTS_STATUS")[0].flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);

    // Five events fall in this span: 12:59:58.9, 13:00:01.1, 13:29:58.9, 13:59:58.9 and
    // 14:00:01.1. With the 0 from the start that makes the six driven values below.
    run(utc(12, 59, 58), utc(14, 0, 5));
    // Each comes back hourly.
    EXPECT_EQ(events(), (std::vector<Change>{{utc(14, 29, 58.9), 0}, {utc(14, 59, 58.9), 2}, {utc(15, 0, 1.1), 1}}));
    EXPECT_EQ(driven(), (std::vector<int>{0, 1, 1, 0, 1, 1}));
}

// The current value is the one whose event passed last, looking back into the previous hour if
// need be. At 12:29:58 the 30:00 entry is still 0.9 s away, so 00:00 applies. In the last case
// 10:00 is not reached, and neither Idle nor the blank entry supplies the value, which leaves
// "50".
TEST_F(Cutpoints, CurrentValueAtStart)
{
    struct Case {
        FTIME start;
        std::vector<std::pair<const char *, const char *>> steps;
        int want;
    };
    const Case cases[] = {
        {utc(12, 10, 0), {{"00:00", "FINE"}, {"30:00", "coarse"}}, 1}, // applied without the value 2
        {utc(12, 5, 0), {{"15:00", "FINE"}}, 1},                       // the 15:00 entry of the last hour
        {utc(12, 29, 59), {{"00:00", "FINE"}, {"30:00", "coarse"}}, 0}, // passed 1.1 s early
        {utc(12, 29, 58), {{"00:00", "coarse"}, {"30:00", "FINE"}}, 0},
        {utc(12, 5, 0), {{"10:00", "coarse"}, {"50", "FINE"}, {"Idle", "coarse"}, {"x", ""}}, 1},
    };
    for (const Case &c : cases) {
        // The fixture is set up once for the whole test, so each case takes down the running table
        // and its events before their configuration is freed and replaced.
        BUILTIN_cleanup();
        EVENTAT_cleanup();
        CONF_free(conf_);
        conf_ = CONF_alloc();
        set("Type", "CUTPOINTS");
        for (const auto &s : c.steps)
            set(std::string("Cutpoint;") + s.first, s.second);
        // Without this the check for a status could be met by one from the case before.
        rec_.sent.clear();
        start(c.start);
        ASSERT_FALSE(status().empty());
        EXPECT_EQ(status().back().cp_cur.val, c.want) << std::fixed << c.start;
    }
}

// The step from 0 to 2 and the step from 2 to 1 both count as changes, so one fine entry causes
// two flushes, each ending 120 s after its own event.
TEST_F(Cutpoints, FlushOnEachChangeOfValue)
{
    set("FlushTime", "2:00");
    schedule({{"00:00", "FINE"}, {"30:00", "coarse"}});
    start(utc(12, 45, 0));
    EXPECT_TRUE(rec_.of("MSG_LOG_AVG_FLUSH").empty()); // 0 at start is no change
    run(utc(12, 59, 58), utc(13, 0, 3));
    auto fl = rec_.of("MSG_LOG_AVG_FLUSH");
    ASSERT_EQ(fl.size(), 2u);
    // The tolerance accepts an end counted from the scheduled 58.9 s as well as from a slightly
    // later clock step.
    EXPECT_NEAR(fl[0].as<NET_LOG_AVG_Flush>().flush_until, utc(12, 59, 59) + 120, 0.11);
    EXPECT_NEAR(fl[1].as<NET_LOG_AVG_Flush>().flush_until, utc(13, 0, 1.2) + 120, 0.11);
    EXPECT_EQ(fl[0].flags, MSGFLAG_BROADCAST);
}

// With no Idle entry, stopping drives nothing. Both -1 values in the status mean that no change is
// coming.
TEST_F(Cutpoints, StopWithoutIdleAndStartAgain)
{
    schedule({{"00:00", "FINE"}, {"30:00", "coarse"}});
    start(utc(12, 45, 0));
    deliver_scanning(false, utc(12, 50, 0));
    EXPECT_EQ(driven(), std::vector<int>{0}); // left as they are
    EXPECT_EQ(status().back().cp_next.val, -1);
    EXPECT_EQ(status().back().time_next, -1);
    auto sc = rec_.of("MSG_CUTPOINTS_SCANNING");
    EXPECT_FALSE(sc.back().as<NET_CUTPOINTS_Scanning>().enable);
    // Stopped, the schedule still moves cp_last.
    run(utc(12, 59, 58), utc(13, 0, 3));
    EXPECT_EQ(driven(), std::vector<int>{0});
    // Starting drives the value the schedule reached while stopped, the fine one of 13:00, without
    // waiting for 13:30.
    deliver_scanning(true, utc(13, 5, 0));
    EXPECT_EQ(driven(), (std::vector<int>{0, 1}));
    EXPECT_EQ(status().back().cp_next.val, 0);
    EXPECT_DOUBLE_EQ(status().back().time_next, utc(13, 30, 0));
}

// Starting with scanning off drives the idle value 1. Switching on applies the 00:00 entry, passed
// at 12:00, and switching off returns to idle.
TEST_F(Cutpoints, IdleValueWhileStopped)
{
    set("Cutpoint;Idle", "fine");
    set("Scanning", "false");
    schedule({{"00:00", "coarse"}});
    start(utc(12, 45, 0));
    EXPECT_EQ(driven(), std::vector<int>{1});
    EXPECT_FALSE(rec_.of("MSG_CUTPOINTS_SCANNING")[0].as<NET_CUTPOINTS_Scanning>().enable);
    deliver_scanning(true, utc(12, 46, 0));
    deliver_scanning(false, utc(12, 47, 0));
    EXPECT_EQ(driven(), (std::vector<int>{1, 0, 1}));
}

// The operator's 1 replaces the scheduled 0 and takes the time of the command as its start.
TEST_F(Cutpoints, DirectChangeHoldsUntilTheNextScheduledChange)
{
    schedule({{"00:00", "FINE"}, {"30:00", "coarse"}});
    start(utc(12, 45, 0));
    deliver_cp(1, utc(12, 46, 0));
    EXPECT_EQ(driven(), (std::vector<int>{0, 1}));
    EXPECT_DOUBLE_EQ(status().back().time_cur, utc(12, 46, 0));
    // The clock jumps past the 13:00 changes, so just the last driven value is checked, the one
    // from 13:29:58.9.
    run(utc(13, 29, 58), utc(13, 30, 0));
    EXPECT_EQ(driven().back(), 0);
}

// The 20:00 entry has no event in these 41 s, so the statuses counted are the periodic ones. The
// next would come at +55.
TEST_F(Cutpoints, StatusFromTenSecondsEveryFifteen)
{
    schedule({{"20:00", "coarse"}});
    start(utc(12, 45, 0));
    rec_.sent.clear();
    run(utc(12, 45, 0), utc(12, 45, 41));
    std::vector<NET_CUTPOINTS_Status> st = status();
    ASSERT_EQ(st.size(), 3u); // at +10, +25 and +40
    EXPECT_EQ(rec_.of("MSG_CUTPOINTS_SCANNING").size(), 3u);
    // The current value dates from the start at 12:45, not from 12:20 when its entry was passed.
    EXPECT_DOUBLE_EQ(st[0].time_cur, utc(12, 45, 0));
}

// The lone entry fires at 13:14:58.9. Its next change is then itself an hour later, at 14:15:00,
// and a status goes out although the value is still 0.
TEST_F(Cutpoints, SingleEntryNamesItselfAsTheNextChange)
{
    schedule({{"15:00", "coarse"}});
    start(utc(13, 14, 50)); // the periodic status is not due in this test
    rec_.sent.clear();
    run(utc(13, 14, 58.8), utc(13, 14, 59));
    ASSERT_EQ(status().size(), 1u);
    ASSERT_FALSE(status().empty());
    EXPECT_NEAR(status().back().time_cur, utc(13, 14, 58.9), 0.15);
    EXPECT_EQ(status().back().cp_next.val, 0);
    EXPECT_DOUBLE_EQ(status().back().time_next, utc(14, 15, 0));
}

} // namespace
