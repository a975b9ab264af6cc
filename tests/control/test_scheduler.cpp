// The builtin registry and the think scheduler on a table of test rows,
// with the time given by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin.h"
#include "conf.h"
#include "util.h"

namespace {

// What the test rows were asked to do, in order: "<op> <entry> <time>".
std::vector<std::string> g_calls;

// The tests' zero hour. Call records show times relative to it, which keeps the expected strings
// short.
constexpr FTIME T0 = 1800000000.0;

// One block of this per entry; its size stands first in k_test. t_init does not set thinks, so
// counting from zero relies on the block being handed over zeroed.
struct TestPrv {
    char name[32];
    char mode[16];
    int thinks;
};

// %g drops trailing zeros: T0 + 10.5 becomes "think f 10.5" and T0 itself "think f 0".
std::string call(const char *op, const TestPrv *p, FTIME t)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%s %s %g", op, p->name, t - T0);
    return buf;
}

// Modes: "future" thinks every 5 s from init + 5; "once" is due at once and
// then never; "always" returns 1.0 (long past, so due at every pass);
// "early" is due at init + 2 and then never; "fail" schedules itself and
// refuses.
BOOL t_init(void *prv, BUILTIN_common_params *cp, CONF_node *, CONF_node *local, BUILTIN_running *h)
{
    TestPrv *p = (TestPrv *)prv;
    UTIL_strncpynt(p->name, local->name, sizeof p->name);
    const char *m = CONF_lookup(local, "Mode");
    UTIL_strncpynt(p->mode, m ? m : "", sizeof p->mode);
    g_calls.push_back(call("init", p, cp->curtime));
    std::string mode = p->mode;
    // Any other mode, such as "never" or none at all, schedules nothing.
    if (mode == "future")
        BUILTIN_schdule_think(h, cp->curtime + 5);
    else if (mode == "once" || mode == "fail")
        BUILTIN_schdule_think(h, 0);
    else if (mode == "always")
        BUILTIN_schdule_think(h, 1.0);
    else if (mode == "early")
        BUILTIN_schdule_think(h, cp->curtime + 2);
    // "fail" has already asked to think at once when it refuses, so the registry must drop that
    // request together with the entry.
    return mode != "fail";
}

// The return value is the next think time, and a negative one asks for no more. "future" counts
// from the time of the pass, not from the time it was due, so a late pass moves the later ones.
FTIME t_think(void *prv, BUILTIN_common_params *cp, BUILTIN_running *)
{
    TestPrv *p = (TestPrv *)prv;
    p->thinks++;
    g_calls.push_back(call("think", p, cp->curtime));
    std::string mode = p->mode;
    if (mode == "future")
        return cp->curtime + 5;
    if (mode == "always")
        return 1.0;
    return -1;
}

void t_post_init(void *prv, BUILTIN_common_params *cp, BUILTIN_running *)
{
    g_calls.push_back(call("post", (TestPrv *)prv, cp->curtime));
}

void t_msg(void *prv, BUILTIN_common_params *cp, BUILTIN_msg_params *mp, BUILTIN_running *)
{
    // The message's source name stands in for the operation, so a message from "msg" is recorded
    // as "msg a 2".
    g_calls.push_back(call(mp->pm->src_name, (TestPrv *)prv, cp->curtime));
}

// A cleanup is given no time, so T0 is used and the record ends in 0.
void t_cleanup(void *prv, BUILTIN_running *)
{
    g_calls.push_back(call("cleanup", (TestPrv *)prv, T0));
}

const BUILTIN_DECL k_test = {sizeof(TestPrv), t_init, t_post_init, t_cleanup, t_think, t_msg};
// No data and no functions: the registry has to check each pointer before it calls through it.
const BUILTIN_DECL k_bare = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
const BUILTIN_DEFN k_table[] = {{"TEST", &k_test}, {"BARE", &k_bare}};

// entry writes the configuration, init starts the registry at T0 and forgets the init calls, and
// run makes one pass and returns what that pass called. The registry's list and next time are
// globals, so TearDown must empty them for the next test.
class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        conf_ = CONF_alloc();
    }
    void TearDown() override
    {
        BUILTIN_cleanup();
        CONF_free(conf_);
    }
    // A null type or mode leaves that key out, which is how an entry without a Type is made.
    void entry(const char *name, const char *type, const char *mode = nullptr)
    {
        if (type)
            CONF_set_va(conf_, type, "Control", name, "Type", (const char *)nullptr);
        if (mode)
            CONF_set_va(conf_, mode, "Control", name, "Mode", (const char *)nullptr);
    }
    void init()
    {
        ASSERT_TRUE(BUILTIN_init_with(conf_, k_table, 2, T0));
        g_calls.clear();
    }
    std::vector<std::string> run(FTIME t)
    {
        g_calls.clear();
        BUILTIN_run_at(nullptr, t);
        return g_calls;
    }
    CONF_node *conf_ = nullptr;
};

TEST_F(Scheduler, EntriesFromTheControlSection)
{
    // Children come in name order; the Type is matched without case.
    entry("a", "test", "never");
    // This entry and the next are skipped: one has an unknown type, the other has keys but no
    // Type.
    entry("b", "nosuch");
    entry("c", nullptr, "never");
    CONF_set(conf_, "Control;c;Other", "1");
    entry("d", "TEST", "fail");
    entry("e", "Test", "never");
    entry("f", "bare");
    ASSERT_TRUE(BUILTIN_init_with(conf_, k_table, 2, T0));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init a 0", "init d 0", "init e 0"}));
    // The entries a, e and f. The bare one counts although it leaves no calls, here or in the
    // later phases.
    EXPECT_EQ(g_running_builtins.count, 3);
    // The failed entry had asked to think at once: nothing is scheduled.
    EXPECT_LT(g_next_runable, 0);

    g_calls.clear();
    BUILTIN_post_init_at(nullptr, T0 + 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"post a 1", "post e 1"}));
    g_calls.clear();
    VAKMSG_proc_msg pm{};
    pm.src_name = "msg";
    BUILTIN_distribute_msg_at(nullptr, &pm, T0 + 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"msg a 2", "msg e 2"}));
    g_calls.clear();
    BUILTIN_cleanup();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"cleanup a 0", "cleanup e 0"}));
    EXPECT_EQ(g_running_builtins.count, 0);
}

// Neither a missing section nor a Control that is a plain value without children is an error; both
// start with no entries.
TEST_F(Scheduler, NoControlSection)
{
    CONF_set(conf_, "Other;Type", "TEST");
    ASSERT_TRUE(BUILTIN_init_with(conf_, k_table, 2, T0));
    EXPECT_EQ(g_running_builtins.count, 0);
    CONF_set(conf_, "Control", "x");
    ASSERT_TRUE(BUILTIN_init_with(conf_, k_table, 2, T0));
    EXPECT_EQ(g_running_builtins.count, 0);
}

TEST_F(Scheduler, TwoEntriesOfARowKeepTheirOwnData)
{
    entry("one", "TEST", "always");
    entry("two", "TEST", "always");
    init();
    ASSERT_EQ(g_running_builtins.count, 2);
    // The list keeps the order of the configuration, so the head is "one" and the tail "two".
    BUILTIN_running *a = (BUILTIN_running *)g_running_builtins.head->data;
    BUILTIN_running *b = (BUILTIN_running *)g_running_builtins.tail->data;
    // Both entries come from the same table row; with a shared block the think counts and names
    // below would mix.
    ASSERT_NE(a->private_data, b->private_data);
    run(T0);
    run(T0 + 0.5);
    EXPECT_EQ(((TestPrv *)a->private_data)->thinks, 2);
    EXPECT_EQ(((TestPrv *)b->private_data)->thinks, 2);
    EXPECT_STREQ(((TestPrv *)a->private_data)->name, "one");
    EXPECT_STREQ(((TestPrv *)b->private_data)->name, "two");
}

TEST_F(Scheduler, ThinkTimes)
{
    entry("f", "TEST", "future");
    entry("n", "TEST", "once");
    init();
    // The earliest request wins: 0 from the "once" entry against T0 + 5 from the other.
    EXPECT_EQ(g_next_runable, 0);
    struct Step {
        FTIME at;
        std::vector<std::string> calls;
    };
    // Due at 10 but run at 10.5, the entry is next due at 15.5, so the pass at 15 calls nothing.
    // The last pass leaves T0 + 20.5.
    const Step steps[] = {
        {T0, {"think n 0"}},
        {T0 + 1, {}},
        {T0 + 4.999, {}},
        {T0 + 5, {"think f 5"}},
        {T0 + 9, {}},
        {T0 + 10.5, {"think f 10.5"}},
        {T0 + 15, {}},
        {T0 + 15.5, {"think f 15.5"}},
    };
    for (const Step &s : steps)
        EXPECT_EQ(run(s.at), s.calls) << "at T0+" << s.at - T0;
    EXPECT_EQ(g_next_runable, T0 + 20.5);
}

// The constant 1.0 keeps the next time in the past, which must not drag the other entry along: it
// waits until T0 + 5, when both run.
TEST_F(Scheduler, AlwaysDueWithTheConstantOne)
{
    entry("a", "TEST", "always");
    entry("f", "TEST", "future");
    init();
    EXPECT_EQ(run(T0), std::vector<std::string>{"think a 0"});
    EXPECT_EQ(run(T0 + 0.5), std::vector<std::string>{"think a 0.5"});
    EXPECT_EQ(run(T0 + 5).size(), 2u);
}

TEST_F(Scheduler, AnEntryNotDueStillCounts)
{
    // The early entry runs alone and asks for nothing more; the later one
    // must still be looked at when its time comes.
    entry("e", "TEST", "early");
    entry("f", "TEST", "future");
    init();
    EXPECT_EQ(run(T0 + 2), std::vector<std::string>{"think e 2"});
    // The next time is worked out over all entries, including the one that was not due in this
    // pass.
    EXPECT_EQ(g_next_runable, T0 + 5);
    EXPECT_EQ(run(T0 + 5), std::vector<std::string>{"think f 5"});
    EXPECT_EQ(run(T0 + 10), std::vector<std::string>{"think f 10"});
}

TEST_F(Scheduler, ScheduleRules)
{
    entry("s", "TEST", "never");
    init();
    BUILTIN_running *h = (BUILTIN_running *)g_running_builtins.head->data;
    // The entry's own time takes whatever is asked. The global one is the earliest time that is
    // not negative, a negative value meaning that nothing is pending.
    struct Case {
        FTIME before, t, after;
    };
    const Case cases[] = {
        {-1, T0, T0},        // nothing pending: taken
        {T0 + 5, T0, T0},    // earlier: taken
        {T0, T0 + 5, T0},    // later: kept
        {T0, 0, 0},          // due at once
        {T0, -1, T0},        // never: unchanged
        {-1, -1, -1},
    };
    for (const Case &c : cases) {
        // Set by hand, so that no row depends on what the row before left.
        g_next_runable = c.before;
        BUILTIN_schdule_think(h, c.t);
        EXPECT_EQ(h->next_think, c.t);
        EXPECT_EQ(g_next_runable, c.after) << c.before << " " << c.t;
    }
}

} // namespace
