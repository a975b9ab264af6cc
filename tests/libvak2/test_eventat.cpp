/*
 * Runs the event list against a clock the tests choose and checks order, repeats, deletion and
 * lookup. Callbacks append to g_log.runs, mostly as name@due time, and the tests compare that log
 * and g_eventats.count after passes of EVENTAT_run. The event list and the log are global, so the
 * fixture sets up the one and empties the other before a test and cleans the list up after it. A
 * callback that needs an event pointer gets it written into the list's copy of its parameter,
 * since the pointer exists only after the add.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventat.h"
#include "util.h"

namespace {

struct Log {
    std::vector<std::string> runs;
};
Log g_log;

struct Tag {
    char name[8];
    double interval;   // > 0: repeat at due time plus this
    EVENTAT_event *ev; // for self-deletion
};

void record(EVENTAT_params *p, EVENTAT_action *a, void *param)
{
    Tag *t = (Tag *)param;
    g_log.runs.push_back(std::string(t->name) + "@" + std::to_string((long)p->sched_time));
    // The next due time counts from sched_time, not from the time of the pass: an event due at
    // 1060 and run at 1075 repeats at 1120, not 1135.
    if (t->interval > 0)
        a->repeat_time = p->sched_time + t->interval;
}

void other_cb(EVENTAT_params *, EVENTAT_action *, void *) {}

class Eventat : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EVENTAT_init();
        g_log.runs.clear();
    }
    void TearDown() override { EVENTAT_cleanup(); }

    EVENTAT_event *add(double at, const char *name, double interval = 0)
    {
        Tag t = {};
        snprintf(t.name, sizeof t.name, "%s", name);
        t.interval = interval;
        // t dies when add returns and record reads it at a later pass, so this relies on
        // EVENTAT_add taking a copy of the sizeof t bytes.
        return EVENTAT_add(at, record, &t, sizeof t);
    }
};

} // namespace

TEST_F(Eventat, DueEventsRunOnceInOrderOfAdding)
{
    add(200, "b");
    add(100, "a");
    add(150, "c");
    add(500, "late");
    EVENTAT_run(300);
    EXPECT_EQ(g_log.runs, (std::vector<std::string>{"b@200", "a@100", "c@150"}));
    EVENTAT_run(400);
    EXPECT_EQ(g_log.runs.size(), 3u);
    EXPECT_EQ(g_eventats.count, 1);
    EVENTAT_run(500);
    EXPECT_EQ(g_log.runs.back(), "late@500");
    EXPECT_EQ(g_eventats.count, 0);
}

TEST_F(Eventat, RepeatingEventKeepsItsCadenceHoweverLateTheRun)
{
    add(1000, "r", 60);
    // Passes called late and irregularly: one run a pass, each due on the
    // 60 s grid of the first, none lost.
    for (double now : {1000.0, 1075.0, 1130.0, 1300.0, 1301.0, 1420.0, 1420.5, 1421.0})
        EVENTAT_run(now);
    // The pass at 1300 is late for 1180, 1240 and 1300 but runs only r@1180; the passes at 1301
    // and 1420 take the next two.
    EXPECT_EQ(g_log.runs, (std::vector<std::string>{"r@1000", "r@1060", "r@1120", "r@1180", "r@1240", "r@1300",
                                                    "r@1360", "r@1420"}));
    EVENTAT_event *ev = g_eventats.head;
    EXPECT_EQ(EVENTAT_timeofevent(ev), 1480.0);
}

TEST_F(Eventat, RunWithZeroMeansNow)
{
    // Read before the pass, so past is due whatever the pass takes for now, while an hour keeps
    // future out of it.
    FTIME now = UTIL_ftime();
    add(now - 1, "past");
    add(now + 3600, "future");
    EVENTAT_run(0);
    EXPECT_EQ(g_log.runs.size(), 1u);
    EXPECT_EQ(g_log.runs[0].rfind("past@", 0), 0u);
}

namespace {

void adds_two(EVENTAT_params *p, EVENTAT_action *, void *)
{
    g_log.runs.push_back("adder");
    Tag t = {};
    snprintf(t.name, sizeof t.name, "due");
    EVENTAT_add(p->cur_time, record, &t, sizeof t);
    snprintf(t.name, sizeof t.name, "later");
    EVENTAT_add(p->cur_time + 10, record, &t, sizeof t);
}

void deletes_self(EVENTAT_params *p, EVENTAT_action *a, void *param)
{
    Tag *t = (Tag *)param;
    g_log.runs.push_back("self@" + std::to_string((long)p->sched_time));
    // A running event has no due time to show, so -1.0 is expected here; anything else adds an
    // entry that breaks the exact comparison of the log.
    if (EVENTAT_timeofevent(t->ev) != -1.0)
        g_log.runs.push_back("due time visible while running");
    EVENTAT_delete(t->ev);
    a->repeat_time = p->sched_time + 1; // must not revive it
}

void deletes_next(EVENTAT_params *, EVENTAT_action *, void *param)
{
    g_log.runs.push_back("killer");
    EVENTAT_delete(((Tag *)param)->ev);
}

} // namespace

TEST_F(Eventat, EventsAddedDuringAPassRunInThatPassWhenDue)
{
    EVENTAT_add(100, adds_two, nullptr, 0);
    EVENTAT_run(100);
    EXPECT_EQ(g_log.runs, (std::vector<std::string>{"adder", "due@100"}));
    // What is left is later, due at 110; adder and due are gone after their single run.
    EXPECT_EQ(g_eventats.count, 1);
    EVENTAT_run(110);
    EXPECT_EQ(g_log.runs.back(), "later@110");
}

TEST_F(Eventat, DeletedEventsNeverRunAgain)
{
    // Deleted by its own callback, even though it asked to repeat.
    Tag t = {};
    EVENTAT_event *self = EVENTAT_add(100, deletes_self, &t, sizeof t);
    ((Tag *)EVENTAT_paramofevent(self))->ev = self;
    EVENTAT_run(100);
    // A repeat would be due at 101, so these two passes would show it.
    EVENTAT_run(200);
    EVENTAT_run(300);
    EXPECT_EQ(g_log.runs, (std::vector<std::string>{"self@100"}));
    EXPECT_EQ(g_eventats.count, 0);

    // Deleted by an earlier callback of the same pass.
    g_log.runs.clear();
    Tag k = {};
    // The killer is added first and so runs first; were the order turned round, victim would have
    // run before its deletion.
    EVENTAT_event *killer = EVENTAT_add(100, deletes_next, &k, sizeof k);
    EVENTAT_event *victim = add(100, "victim");
    ((Tag *)EVENTAT_paramofevent(killer))->ev = victim;
    EVENTAT_run(100);
    EXPECT_EQ(g_log.runs, (std::vector<std::string>{"killer"}));
    EXPECT_EQ(g_eventats.count, 0);

    // Deleted from outside: invisible at once, freed at the next pass.
    g_log.runs.clear();
    EVENTAT_event *ev = add(500, "gone");
    EVENTAT_delete(ev);
    EXPECT_EQ(EVENTAT_timeofevent(ev), -1.0);
    EXPECT_EQ(EVENTAT_paramofevent(ev), nullptr);
    EXPECT_EQ(EVENTAT_findnext(EVENTAT_match_callback, (void *)record), nullptr);
    // The deleted event still counts until a pass removes it; after that pass ev must not be used.
    EXPECT_EQ(g_eventats.count, 1);
    EVENTAT_run(1000);
    EXPECT_TRUE(g_log.runs.empty());
    EXPECT_EQ(g_eventats.count, 0);
    EVENTAT_delete(nullptr);
    EVENTAT_reschedule(nullptr, 5);
}

TEST_F(Eventat, FindNextEarliestOfACallback)
{
    EXPECT_EQ(EVENTAT_findnext(EVENTAT_match_callback, (void *)record), nullptr);
    add(300, "x");
    EVENTAT_event *early = add(200, "y");
    EVENTAT_event *other = EVENTAT_add(100, other_cb, nullptr, 0);
    EVENTAT_event *same = add(200, "z");
    EXPECT_EQ(EVENTAT_findnext(EVENTAT_match_callback, (void *)record), same) << "equal times: added last wins";
    EXPECT_EQ(EVENTAT_findnext(EVENTAT_match_callback, (void *)other_cb), other);
    // Moves y from 200 to 150, ahead of z, which won the tie before.
    EVENTAT_reschedule(early, 150);
    EXPECT_EQ(EVENTAT_findnext(EVENTAT_match_callback, (void *)record), early);
    EXPECT_EQ(EVENTAT_timeofevent(early), 150.0);
    EXPECT_EQ(EVENTAT_paramofevent(other), nullptr);
    EXPECT_STREQ(((Tag *)EVENTAT_paramofevent(early))->name, "y");
    EXPECT_EQ(EVENTAT_add(1, nullptr, nullptr, 0), nullptr);
}
