// The relay auto-tuning of the software PID loop on an injected clock: the
// state and relay output per PV sample, the cycle counts, the rule table,
// the mirrored inverse loop and the samples that must not count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "conf.h"
#include "gpid.h"

namespace {

// A recorded message, kept as raw bytes because the payload type depends on the message type.
struct Sent {
    NETMSG_type type;
    std::vector<unsigned char> data;
    template <class T> T as() const
    {
        // The copy is limited to the smaller of the two sizes and the rest stays zero, so a
        // payload shorter than T is not read past its end. The caller must check the message type
        // first.
        T v{};
        memcpy(&v, data.data(), sizeof v < data.size() ? sizeof v : data.size());
        return v;
    }
};

// The callbacks below capture nothing, so the clock they read and the records they fill have to
// live at namespace scope. The fixture resets them before each run.
FTIME g_now;
std::vector<double> g_outs;
std::vector<Sent> g_sent;
std::vector<FTIME> g_t_records;

// These stand in for the clock, the output channel, the message sender and the time record written
// when a tuning ends.
const GPID_env k_env = {
    [] { return g_now; },
    [](const char *, double v) { g_outs.push_back(v); },
    [](NETMSG_type type, DWORD, const void *d, size_t sz) {
        // The payload is copied during the call, so a record stays readable after the sender has
        // reused its buffer.
        g_sent.push_back({type, std::vector<unsigned char>((const unsigned char *)d, (const unsigned char *)d + sz)});
    },
    [](FTIME t) { g_t_records.push_back(t); },
};

class GpidTuning : public ::testing::Test {
protected:
    // Tests that loop over cases call this and TearDown themselves, so it must restore the full
    // starting condition and not count on a new fixture.
    void SetUp() override
    {
        g_now = 1000;
        g_outs.clear();
        g_sent.clear();
        g_t_records.clear();
    }
    void TearDown() override
    {
        // The loop is shut down before the configuration it was initialised with is freed.
        GPID_free();
        CONF_free(conf_);
        // A test that has called TearDown itself gets a second call from the framework; the null
        // pointer keeps that one from freeing the same tree again.
        conf_ = nullptr;
    }
    void init(bool inverse)
    {
        conf_ = CONF_alloc();
        CONF_set(conf_, "chan;PV", "PV");
        CONF_set(conf_, "chan;Out", "OUT");
        if (inverse)
            CONF_set(conf_, "Inverse", "T");
        GPID_init(&k_env, conf_);
    }
    static NET_GENERICPID_TuningRequest request(DWORD samples, DWORD runs, DWORD prime, double amp = 1.0,
                                                DWORD rule = GENERICPID_TUNE_ZN_PID)
    {
        // With a start output of 5 and an amplitude of 1 the relay switches between 6 and 4, the
        // values the script expects.
        NET_GENERICPID_TuningRequest r{};
        r.stablity_samples = samples;
        r.stablity_stddev = 0.01;
        r.num_runs = runs;
        r.num_prime = prime;
        r.start_out = 5.0;
        r.output_amp = amp;
        r.param_gen = (NET_GENERICPID_TuningParamGenType)rule;
        return r;
    }
    // One PV step a second.
    static void step(double pv)
    {
        // The clock moves first, so the first sample after the start at 1000 carries t = 1001.
        g_now += 1;
        GPID_new_input(pv, g_now);
    }
    static std::vector<NET_GENERICPID_TuningSatus> statuses()
    {
        std::vector<NET_GENERICPID_TuningSatus> v;
        for (const Sent &s : g_sent)
            if (s.type == MSG_GENERICPID_TUNING_STATUS)
                v.push_back(s.as<NET_GENERICPID_TuningSatus>());
        return v;
    }
    static size_t count(NETMSG_type type)
    {
        size_t n = 0;
        for (const Sent &s : g_sent)
            n += s.type == type;
        return n;
    }
    CONF_node *conf_ = nullptr;
};

// Two measuring cycles around the level 10: peak 13 and trough 6, then
// peak 14 and trough 8; equal-to-level samples and a missing one between.
struct Row {
    // The state is the numeric value of the tuning state after the sample, in order: 0 not tuning,
    // 1 waiting for a stable base, 2 waiting for a stable high, 3 and 4 priming down and up, 5 and
    // 6 measuring down and up.
    double pv;
    int state;
    double out;
};
// Row k, counted from 0, is fed at t = 1001 + k, so inserting a row shifts the periods the tests
// calculate from. The relay goes to 6 once the PV is below 10 and back to 4 once it is above. The
// last row ends the tuning without another switch, so the output stays at 6.
const Row k_script[] = {
    {10, 1, 5}, {10, 1, 5}, {10, 2, 6},                // ring of 3 full and flat: level 10
    {12, 2, 6}, {12, 2, 6}, {12, 3, 4},                // stable high
    {10, 3, 4}, {9, 4, 6},                             // the level itself does not switch
    {10, 4, 6}, {11, 5, 4},                            // the priming cycle ends: t = 1010
    {13, 5, 4}, {12, 5, 4}, {8, 6, 6},                 // peak 13
    {6, 6, 6},  {7, 6, 6},  {11, 5, 4},                // trough 6: cycle 1 at t = 1016
    {14, 5, 4}, {MVC, 5, 4}, {NAN, 5, 4}, {9, 6, 6}, // peak 14; missing samples do nothing
    {8, 6, 6},  {10, 6, 6}, {10.5, 0, 6},              // trough 8: cycle 2 at t = 1023, the end
};

TEST_F(GpidTuning, RelayFollowsTheScriptAndAveragesTwoCycles)
{
    // All four variants must give the same states and outputs. A negative amplitude acts like its
    // absolute value, and a request for no priming still runs one priming cycle.
    struct Case {
        const char *what;
        bool inverse;
        double amp;
        DWORD prime;
    } cases[] = {
        {"plain", false, 1.0, 1},
        {"no priming asked still primes once", false, 1.0, 0},
        {"negative amplitude", false, -1.0, 1},
        {"inverse loop, mirrored PV", true, 1.0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        init(c.inverse);
        NET_GENERICPID_TuningRequest r = request(3, 2, c.prime, c.amp);
        GPID_tuning_start(&r);
        ASSERT_EQ(g_gpid.tuning_state, GENERICPID_WAIT_BASE_STABLITY);
        ASSERT_EQ(g_outs, std::vector<double>{5.0});
        // The start itself sends one results message and the end a second, which the count after
        // the script confirms.
        ASSERT_EQ(count(MSG_GENERICPID_TUNING_RESULTS), 1u);
        int k = 0;
        for (const Row &row : k_script) {
            SCOPED_TRACE(k++);
            // Mirroring about the level 10 turns 13 into 7, which is what an inverse loop would
            // show for the same relay action. MVC is a marker and must not be mirrored; a NaN
            // stays one through the subtraction.
            double pv = c.inverse && row.pv != MVC ? 20 - row.pv : row.pv;
            size_t before = count(MSG_GENERICPID_INSTANT);
            step(pv);
            EXPECT_EQ((int)g_gpid.tuning_state, row.state);
            EXPECT_EQ(g_gpid.last_out, row.out);
            EXPECT_EQ(g_outs.back(), row.out);
            // Each sample sends exactly one instant message, including the missing ones that leave
            // the tuning alone.
            EXPECT_EQ(count(MSG_GENERICPID_INSTANT), before + 1);
        }
        const double pi = 3.14159265358979;
        // The ultimate gain is 4d / (pi * a), with d the relay amplitude and a half the swing. For
        // d = 1 and a swing of 13 - 6 = 7 that is 8 / (7 pi); the second cycle swings 14 - 8 = 6.
        double ku1 = 8 / (pi * 7), ku2 = 8 / (pi * 6);
        double p1 = 0.58824 * ku1, p2 = 0.58824 * ku2;
        const NET_GENERICPID_TuningResults &res = g_gpid.results;
        EXPECT_NEAR(res.params.p, (p1 + p2) / 2, 1e-9);
        // The cycles last 6 s (1010 to 1016) and 7 s (1016 to 1023), and the parameters are worked
        // out per cycle and then averaged.
        EXPECT_NEAR(res.params.i, 0.5 * (6 + 7) / 2, 1e-9);
        EXPECT_NEAR(res.params.d, 0.125 * (6 + 7) / 2, 1e-9);
        // For two values the sample standard deviation, with n - 1 = 1, reduces to |a - b| /
        // sqrt(2).
        EXPECT_NEAR(res.stddev.p, std::fabs(p1 - p2) / std::sqrt(2.0), 1e-9);
        EXPECT_NEAR(res.stddev.i, 0.5 / std::sqrt(2.0), 1e-9);
        EXPECT_NEAR(g_gpid.last_run.p, p2, 1e-9);
        EXPECT_EQ(g_t_records, std::vector<FTIME>{1023});
        std::vector<NET_GENERICPID_TuningSatus> st = statuses();
        // The status reports the priming count as requested, so it shows a maximum of 0 even
        // though one cycle is run.
        DWORD np = c.prime;
        // A status goes out when the state changes, not for each sample, which leaves nine for the
        // whole script. The run number rises when a cycle ends on the upward side, and the closing
        // status has both counts at 0.
        const NET_GENERICPID_TuningSatus want[] = {
            {GENERICPID_WAIT_BASE_STABLITY, 0, 1}, {GENERICPID_WAIT_HIGH_STABLITY, 0, 1},
            {GENERICPID_DOWNWARD_PRIME, 0, np},    {GENERICPID_UPWARD_PRIME, 0, np},
            {GENERICPID_DOWNWARD, 0, 2},           {GENERICPID_UPWARD, 0, 2},
            {GENERICPID_DOWNWARD, 1, 2},           {GENERICPID_UPWARD, 1, 2},
            {GENERICPID_NOTTUNING, 0, 0},
        };
        ASSERT_EQ(st.size(), std::size(want));
        for (size_t i = 0; i < st.size(); i++) {
            EXPECT_EQ(st[i].state, want[i].state) << i;
            EXPECT_EQ(st[i].run, want[i].run) << i;
            EXPECT_EQ(st[i].run_max, want[i].run_max) << i;
        }
        EXPECT_EQ(count(MSG_GENERICPID_TUNING_RESULTS), 2u);
        TearDown();
    }
}

// Feeds the script up to (not including) row n.
void feed(size_t n)
{
    // The clock carries on from where it stands, so rows match the times in the script only when
    // feeding starts right after SetUp.
    for (size_t i = 0; i < n; i++) {
        g_now += 1;
        GPID_new_input(k_script[i].pv, g_now);
    }
}

TEST_F(GpidTuning, OneRunEndsAtTheFirstCycleWithoutSpread)
{
    // A request for 0 runs behaves like 1.
    for (DWORD runs : {1u, 0u}) {
        SCOPED_TRACE(runs);
        SetUp();
        init(false);
        NET_GENERICPID_TuningRequest r = request(3, runs, 1);
        GPID_tuning_start(&r);
        // Sixteen rows end exactly with the sample at t = 1016 that completes the first cycle.
        feed(16);
        EXPECT_EQ(g_gpid.tuning_state, GENERICPID_NOTTUNING);
        EXPECT_NEAR(g_gpid.results.params.p, 0.58824 * 8 / (M_PI * 7), 1e-9);
        // A single cycle has no spread; the missing mark keeps that apart from a spread of 0,
        // which would claim perfect agreement.
        EXPECT_EQ(g_gpid.results.stddev.p, MVC);
        EXPECT_EQ(g_gpid.results.stddev.i, MVC);
        EXPECT_EQ(g_gpid.results.stddev.d, MVC);
        EXPECT_EQ(g_t_records.size(), 1u);
        NET_GENERICPID_TuningSatus last = statuses().back();
        EXPECT_EQ(last.state, GENERICPID_NOTTUNING);
        EXPECT_EQ(last.run, 0u);
        EXPECT_EQ(last.run_max, 0u);
        // Later samples go to the controller again.
        size_t ti = count(MSG_GENERICPID_TUNING_INSTANT);
        // The controller now handles the sample, so the number of tuning messages must not grow.
        step(10);
        EXPECT_EQ(count(MSG_GENERICPID_TUNING_INSTANT), ti);
        TearDown();
    }
}

TEST_F(GpidTuning, MorePrimingCyclesReturnToTheDownwardPrime)
{
    init(false);
    NET_GENERICPID_TuningRequest r = request(3, 2, 2);
    GPID_tuning_start(&r);
    feed(10);
    // The tenth row completes a priming cycle. With two requested the state goes back to 3 with
    // the low output of 4, where a single one would lead on to the measuring state 5.
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_DOWNWARD_PRIME);
    EXPECT_EQ(g_gpid.last_out, 4.0);
    NET_GENERICPID_TuningSatus st = statuses().back();
    EXPECT_EQ(st.run, 1u);
    EXPECT_EQ(st.run_max, 2u);
}

TEST_F(GpidTuning, RulesAndTheirMissingCases)
{
    struct Case {
        DWORD rule;
        double p, i, d; // factors of Ku and Pu; -1 missing
    } cases[] = {
        {GENERICPID_TUNE_TLC_PID, 0.45455, 2.2, 0.15873}, {GENERICPID_TUNE_TLC_PI, 0.3125, 2.2, 0},
        {GENERICPID_TUNE_ZN_PID, 0.58824, 0.5, 0.125},    {GENERICPID_TUNE_ZN_PI, 0.45455, 0.83333, 0},
        {GENERICPID_TUNE_ZN_P, 0.5, 0, 0},                {5, -1, -1, -1},
        {0xFFFFFFFFu, -1, -1, -1},
    };
    auto want = [](double f, double x) { return f < 0 ? MVC : f * x; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        NET_GENERICPID_Params p = GPID_tuning_rule(c.rule, 3.0, 7.0);
        EXPECT_DOUBLE_EQ(p.p, want(c.p, 3.0));
        EXPECT_DOUBLE_EQ(p.i, want(c.i, 7.0));
        EXPECT_DOUBLE_EQ(p.d, want(c.d, 7.0));
        // Without a gain only P is missing.
        p = GPID_tuning_rule(c.rule, MVC, 7.0);
        EXPECT_EQ(p.p, MVC);
        EXPECT_DOUBLE_EQ(p.i, want(c.i, 7.0));
    }

    // A rule outside the table still runs its cycles.
    init(false);
    NET_GENERICPID_TuningRequest r = request(3, 2, 1, 1.0, 7);
    GPID_tuning_start(&r);
    // The cycles are still counted and the end is recorded as usual; only the parameters and their
    // spread come out missing.
    feed(std::size(k_script));
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_NOTTUNING);
    EXPECT_EQ(g_t_records.size(), 1u);
    EXPECT_EQ(g_gpid.results.params.p, MVC);
    EXPECT_EQ(g_gpid.results.params.i, MVC);
    EXPECT_EQ(g_gpid.results.stddev.d, MVC);
}

TEST_F(GpidTuning, FlatCycleHasNoGainButKeepsItsPeriod)
{
    init(false);
    NET_GENERICPID_TuningRequest r = request(3, 2, 1);
    GPID_tuning_start(&r);
    feed(10); // state 5 at t = 1010
    // Peak and trough are equal, so the swing is 0 and the gain would be a division by zero. P is
    // therefore missing, while the period from 1010 to 1013 still gives I = 1.5 and D = 0.375.
    const double flat[] = {9, 9, 11}; // peak 9 in state 5, trough 9 in state 6
    for (double pv : flat)
        step(pv);
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_DOWNWARD);
    EXPECT_EQ(g_gpid.run, 1);
    EXPECT_EQ(g_gpid.last_run.p, MVC);
    EXPECT_DOUBLE_EQ(g_gpid.last_run.i, 0.5 * 3);
    EXPECT_DOUBLE_EQ(g_gpid.last_run.d, 0.125 * 3);
    EXPECT_EQ(g_gpid.results.params.p, MVC);
    for (const Sent &s : g_sent)
        if (s.type == MSG_GENERICPID_TUNING_INSTANT) {
            auto ti = s.as<NET_GENERICPID_TuningInstant>();
            // MVC is itself finite, so this catches an infinity or NaN reaching the messages in
            // place of the marker.
            EXPECT_TRUE(std::isfinite(ti.current.params.p));
            EXPECT_TRUE(std::isfinite(ti.last.p));
        }
}

TEST_F(GpidTuning, RingTooShortForASpreadStaysWaiting)
{
    init(false);
    // Even a perfectly constant PV does not pass as stable with a ring of two samples. The output
    // stays at its starting value until the tuning is stopped by hand.
    NET_GENERICPID_TuningRequest r = request(2, 2, 1);
    GPID_tuning_start(&r);
    for (int i = 0; i < 20; i++)
        step(10);
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_WAIT_BASE_STABLITY);
    EXPECT_EQ(g_outs, std::vector<double>{5.0});
    GPID_tuning_stop();
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_NOTTUNING);
    // Stopping by hand writes a time record too, just as a completed tuning does.
    EXPECT_EQ(g_t_records.size(), 1u);
}

TEST_F(GpidTuning, RefusedRequests)
{
    init(false);
    NET_GENERICPID_TuningRequest r = request(0, 2, 1);
    GPID_tuning_start(&r);
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_NOTTUNING);
    // A refused request leaves no trace: no state change and no message. Zero stability samples is
    // one ground for refusal, an empty output name the other.
    EXPECT_TRUE(g_sent.empty());
    // No output name: nothing to drive.
    g_gpid.chan_out[0] = '\0';
    r = request(3, 2, 1);
    GPID_tuning_start(&r);
    EXPECT_EQ(g_gpid.tuning_state, GENERICPID_NOTTUNING);
    EXPECT_TRUE(g_sent.empty());
    strcpy(g_gpid.chan_out, "OUT");
    GPID_tuning_start(&r);
    ASSERT_EQ(g_gpid.tuning_state, GENERICPID_WAIT_BASE_STABLITY);
    // A second start while tuning changes nothing.
    size_t n = g_sent.size();
    // The second request differs from the running one, so a restart would show up as further
    // messages.
    NET_GENERICPID_TuningRequest r2 = request(5, 1, 1);
    GPID_tuning_start(&r2);
    EXPECT_EQ(g_sent.size(), n);
    GPID_tuning_stop();
    // The repeated stop finds nothing running and must not add a second time record.
    GPID_tuning_stop();
    EXPECT_EQ(g_t_records.size(), 1u);
}

} // namespace
