/*
 * Feeds scripted samples to the averagers of avg.h and compares the results with values worked out
 * by hand, where MVC stands for a missing result. Tables of cases drive most of it: run_steps
 * replays a list of adds and clears on a fresh AVG_shifting, and the test then queries it, deletes
 * it and in places queries it again. The later tests use samples near the top of the double range,
 * first to see that an overflow reads as missing, then to see that results recover once those
 * samples leave the window. Each test sets up and releases its own averagers, so no state passes
 * between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "avg.h"

namespace {

// One step of a scripted run: add a value, or clear when clear is set.
struct Step {
    // When set, val is ignored.
    bool clear;
    double val;
};

Step add(double v) { return {false, v}; }
Step clr() { return {true, 0.0}; }

// A fresh averager with the limit, after the steps.
void run_steps(AVG_shifting *a, unsigned limit, const std::vector<Step> &steps)
{
    // Init installs the default limit of 7200, so the limit of the case has to be set after it.
    AVG_shift_init(a);
    AVG_shift_set_maxium_samples(a, limit);
    for (const Step &s : steps) {
        if (s.clear)
            AVG_shift_clear(a);
        else
            AVG_shift_add(a, s.val);
    }
}

// One scripted run with its expected results. avg and stddev cover the samples added since the
// last clear, while running covers the whole window, which can still hold samples from before that
// clear.
struct ShiftCase {
    const char *what;
    unsigned limit;
    std::vector<Step> steps;
    double avg, running, stddev;
    // Samples left in the buffer, older period included.
    unsigned held;
};

} // namespace

TEST(AvgShifting, ResultsAfterScriptedRuns)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In "clear then one" the clear leaves 1, 2, 3 as a running window of three. Adding 10 pushes
    // out the 1, so the running average is (2 + 3 + 10) / 3 = 5, while the period average is 10
    // and one sample gives no deviation. A second clear with nothing added in between makes the
    // empty period the window, so nothing is held. A limit of 0 means no limit.
    const ShiftCase cases[] = {
        {"fresh", 7200, {}, MVC, MVC, MVC, 0},
        {"one two three", 7200, {add(1), add(2), add(3)}, 2.0, 2.0, 1.0, 3},
        {"not samples", 7200, {add(1), add(MVC), add(nan), add(inf), add(-inf), add(3)}, 2.0, 2.0, std::sqrt(2.0), 2},
        {"clear then one", 7200, {add(1), add(2), add(3), clr(), add(10)}, 10.0, 15.0 / 3.0, MVC, 3},
        {"window shrinks to the period",
         7200,
         {add(1), add(2), add(3), clr(), add(10), add(10), add(10)},
         10.0,
         10.0,
         0.0,
         3},
        {"clear after clear empties the window", 7200, {add(1), add(2), clr(), clr()}, MVC, MVC, MVC, 0},
        {"cleared period is the running window", 7200, {add(4), add(6), clr()}, MVC, 5.0, MVC, 2},
        {"limit keeps newest", 3, {add(1), add(2), add(3), add(4), add(5)}, 4.0, 4.0, 1.0, 3},
        {"limit with a cleared period", 3, {add(1), add(2), add(3), clr(), add(7), add(8), add(9), add(10)}, 9.0,
         9.0, 1.0, 3},
        {"no limit", 0, {add(1), add(2), add(3), add(4), add(5)}, 3.0, 3.0, std::sqrt(2.5), 5},
    };
    for (const ShiftCase &c : cases) {
        AVG_shifting a;
        run_steps(&a, c.limit, c.steps);
        EXPECT_DOUBLE_EQ(AVG_shift_avg(&a), c.avg) << c.what;
        EXPECT_DOUBLE_EQ(AVG_shift_running_avg(&a), c.running) << c.what;
        EXPECT_DOUBLE_EQ(AVG_shift_stddev(&a), c.stddev) << c.what;
        EXPECT_EQ(a.i_insert_point, c.held) << c.what;
        AVG_shift_delete(&a);
        // A deleted averager can still be queried and answers as an empty one.
        EXPECT_EQ(AVG_shift_running_avg(&a), MVC) << c.what;
    }
}

TEST(AvgShifting, DefaultLimitBoundsTheBuffer)
{
    AVG_shifting a;
    AVG_shift_init(&a);
    EXPECT_EQ(a.n_maxium_points, 7200u);
    for (int i = 0; i < 10000; i++)
        AVG_shift_add(&a, (double)i);
    // Of the samples 0 to 9999 the newest 7200 stay, which are 2800 to 9999, so the average below
    // is the midpoint of those two ends.
    EXPECT_EQ(a.i_insert_point, 7200u);
    EXPECT_EQ(a.sz_buffer, 8192u);
    EXPECT_DOUBLE_EQ(AVG_shift_avg(&a), (2800.0 + 9999.0) / 2.0);
    AVG_shift_clear(&a);
    // At the limit, the limit and the running window each drop one sample.
    AVG_shift_add(&a, 1.0);
    EXPECT_EQ(a.i_insert_point, 7199u);
    EXPECT_DOUBLE_EQ(AVG_shift_avg(&a), 1.0);
    // The held samples lie in one piece from the start of the buffer, so the plain array function
    // over i_insert_point of them must agree with the running sums.
    EXPECT_DOUBLE_EQ(AVG_shift_running_stddev(&a), AVG_stddev(a.buffer, a.i_insert_point));
    AVG_shift_delete(&a);
    EXPECT_EQ(a.n_maxium_points, 7200u);
}

TEST(AvgFixed, RingStatistics)
{
    struct Case {
        const char *what;
        unsigned n;
        std::vector<double> vals;
        double avg, stddev, rsd, frac;
    };
    // stddev divides by n - 1 and needs three samples here, while rsd divides by n, works with two
    // and keeps the sign of the mean. In "wraps to newest" the 4 overwrites the 1, leaving 2, 3,
    // 4: mean 3, stddev sqrt(2 / 2) = 1, rsd sqrt(2 / 3) / 3. A zero mean gives 10000 instead of a
    // division by zero.
    const Case cases[] = {
        {"empty", 3, {}, MVC, MVC, MVC, 0.0},
        {"wraps to newest", 3, {1, 2, 3, 4}, 3.0, 1.0, std::sqrt(2.0 / 3.0) / 3.0, 1.0},
        {"two samples have no stddev", 3, {5, 5}, 5.0, MVC, 0.0, 2.0 / 3.0},
        {"zero mean", 4, {1, -1}, 0.0, MVC, 10000.0, 0.5},
        {"negative mean", 4, {-1, -3}, -2.0, MVC, -0.5, 0.5},
        {"missing value ignored", 4, {MVC, 2, 4, 6}, 4.0, 2.0, std::sqrt(8.0 / 3.0) / 4.0, 0.75},
    };
    for (const Case &c : cases) {
        AVG_fixed a;
        AVG_fixed_init(&a, c.n);
        for (double v : c.vals)
            AVG_fixed_add(&a, v);
        EXPECT_DOUBLE_EQ(AVG_fixed_avg(&a), c.avg) << c.what;
        EXPECT_DOUBLE_EQ(AVG_fixed_stddev(&a), c.stddev) << c.what;
        EXPECT_NEAR(AVG_fixed_rsd(&a), c.rsd, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(AVG_fixed_frac_full(&a), c.frac) << c.what;
        AVG_fixed_clear(&a);
        EXPECT_EQ(AVG_fixed_n_full(&a), 0u) << c.what;
        EXPECT_EQ(AVG_fixed_avg(&a), MVC) << c.what;
        AVG_fixed_delete(&a);
        // After the delete an add must be ignored, so the count stays at 0.
        AVG_fixed_add(&a, 1.0);
        EXPECT_EQ(AVG_fixed_n_full(&a), 0u) << c.what;
    }
}

TEST(AvgSimple, SumAndCount)
{
    AVG_simple a;
    // Clear doubles as the set-up call for this type.
    AVG_simple_clear(&a);
    EXPECT_EQ(AVG_simple_avg(&a), MVC);
    AVG_simple_add(&a, 1.0);
    AVG_simple_add(&a, MVC);
    AVG_simple_add(&a, std::numeric_limits<double>::quiet_NaN());
    AVG_simple_add(&a, 4.0);
    // MVC and NaN count neither in the sum nor in the number of samples: (1 + 4) / 2.
    EXPECT_DOUBLE_EQ(AVG_simple_avg(&a), 2.5);
    AVG_simple_clear(&a);
    EXPECT_EQ(AVG_simple_avg(&a), MVC);
}

TEST(AvgRinterval, WindowOfAnHour)
{
    AVG_rinterval w;
    AVG_rinterval_init(&w, 3600.0);
    for (int t = 0; t < 3600; t++)
        ASSERT_FALSE(AVG_rinterval_add(&w, 1000.0 + t)) << t;
    EXPECT_EQ(AVG_rinterval_count(&w), 3600u);
    // The stamp 1000 is now exactly 3600 old and leaves, so the count stays at 3600. A stamp
    // belongs to the window while its age is less than the window's length.
    EXPECT_TRUE(AVG_rinterval_add(&w, 1000.0 + 3600));
    EXPECT_EQ(AVG_rinterval_count(&w), 3600u);
    EXPECT_TRUE(AVG_rinterval_add(&w, 1000.0 + 3601));
    // Growing past the first allocation keeps every stamp.
    for (int t = 0; t < 5000; t++)
        AVG_rinterval_add(&w, 10000.0 + t * 0.5);
    // The jump to 10000 emptied the window first. The 5000 stamps half a second apart span 2499.5
    // seconds, so none of them has aged out.
    EXPECT_EQ(AVG_rinterval_count(&w), 5000u);
    // A pause longer than the window empties it.
    EXPECT_FALSE(AVG_rinterval_add(&w, 20000.0));
    EXPECT_EQ(AVG_rinterval_count(&w), 1u);
    AVG_rinterval_clear(&w);
    EXPECT_EQ(AVG_rinterval_count(&w), 0u);
    AVG_rinterval_delete(&w);
    EXPECT_EQ(AVG_rinterval_count(&w), 0u);
}

TEST(AvgStddev, ArrayOfSamples)
{
    const double v[] = {2, 4, 4, 4, 5, 5, 7, 9};
    // The mean is 5 and the squared deviations add up to 32, divided by n - 1 = 7.
    EXPECT_DOUBLE_EQ(AVG_stddev(v, 8), std::sqrt(32.0 / 7.0));
    EXPECT_EQ(AVG_stddev(v, 1), MVC);
    EXPECT_EQ(AVG_stddev(v, 0), MVC);
}

// Finite samples whose sums or squares overflow give missing results, not
// infinities, in every kind of averager.
TEST(AvgOverflow, ResultsAreMissing)
{
    AVG_shifting s;
    AVG_shift_init(&s);
    AVG_fixed f;
    AVG_fixed_init(&f, 4);
    AVG_simple a{};
    // Two of these samples already exceed the largest double when summed. Three are added so that
    // AVG_fixed has enough for a deviation, and a missing one can come from the overflow alone.
    for (int i = 0; i < 3; i++) {
        AVG_shift_add(&s, 1.7e308);
        AVG_fixed_add(&f, 1.7e308);
        AVG_simple_add(&a, 1.7e308);
    }
    EXPECT_EQ(AVG_shift_avg(&s), MVC);
    EXPECT_EQ(AVG_shift_running_avg(&s), MVC);
    EXPECT_EQ(AVG_shift_stddev(&s), MVC);
    EXPECT_EQ(AVG_shift_running_stddev(&s), MVC);
    EXPECT_EQ(AVG_fixed_avg(&f), MVC);
    EXPECT_EQ(AVG_fixed_stddev(&f), MVC);
    EXPECT_EQ(AVG_fixed_rsd(&f), MVC);
    EXPECT_EQ(AVG_simple_avg(&a), MVC);
    // The sum of these two is 0, but their squared deviations overflow.
    const double v[] = {1.7e308, -1.7e308};
    EXPECT_EQ(AVG_stddev(v, 2), MVC);
    AVG_shift_delete(&s);
    AVG_fixed_delete(&f);
}

// Once the samples that overflowed a sum have left the window, the results
// are those of the samples held.
TEST(AvgOverflow, ResultsComeBackOnceTheWindowMovesOn)
{
    const double huge = 1.7e308;
    struct Case {
        const char *what;
        unsigned limit;
        std::vector<Step> steps;
        double avg, running;
    };
    // In the first row the clear leaves a window of two, so adding 1 and 2 pushes out both huge
    // samples. The second row goes on from there: the next clear keeps 1 and 2 as the window, and
    // the 4 replaces the 1, giving (2 + 4) / 2 = 3.
    const Case cases[] = {
        {"the new period slides them out", 7200, {add(huge), add(huge), clr(), add(1), add(2)}, 1.5, 1.5},
        {"a clear drops them", 7200, {add(huge), add(huge), clr(), add(1), add(2), clr(), add(4)}, 4.0, 3.0},
        {"the limit drops them", 3, {add(huge), add(huge), add(1), add(2), add(3)}, 2.0, 2.0},
    };
    for (const Case &c : cases) {
        AVG_shifting a;
        run_steps(&a, c.limit, c.steps);
        EXPECT_DOUBLE_EQ(AVG_shift_avg(&a), c.avg) << c.what;
        EXPECT_DOUBLE_EQ(AVG_shift_running_avg(&a), c.running) << c.what;
        AVG_shift_delete(&a);
    }

    AVG_fixed f;
    AVG_fixed_init(&f, 3);
    for (double v : {huge, huge, 1.0, 2.0, 3.0})
        AVG_fixed_add(&f, v);
    EXPECT_DOUBLE_EQ(AVG_fixed_avg(&f), 2.0);
    EXPECT_DOUBLE_EQ(AVG_fixed_stddev(&f), 1.0);
    EXPECT_NEAR(AVG_fixed_rsd(&f), std::sqrt(2.0 / 3.0) / 2.0, 1e-9);
    // Squares overflow long before sums do.
    for (double v : {1e200, 5.0, 5.0, 5.0})
        AVG_fixed_add(&f, v);
    EXPECT_DOUBLE_EQ(AVG_fixed_avg(&f), 5.0);
    EXPECT_DOUBLE_EQ(AVG_fixed_rsd(&f), 0.0);
    AVG_fixed_delete(&f);
}

// The sums are taken again from the samples only when a drop cancelled
// nearly all the magnitude they held: data whose sum sits near zero keeps
// the running sums, a huge sample leaving among small ones does not.
TEST(AvgCancellation, RescanOnlyWhenADropCancelledTheMagnitudeHeld)
{
    const unsigned window = 3600;
    struct Case {
        const char *what;
        std::vector<double> values;
        double mean; // of the last `window` values
        bool rescans;
    };
    std::vector<double> alternating, huge_first;
    for (unsigned i = 0; i < 3 * window; i++)
        alternating.push_back(i % 2 ? -1.0 : 1.0);
    // Doubles near 1e20 lie 16384 apart, so adding 2 or 4 to such a sum changes nothing. Once the
    // 1e20 is subtracted the small values would be lost, and the mean of 3 is reached only by
    // summing the samples again.
    huge_first.push_back(1e20);
    for (unsigned i = 0; i < window; i++)
        huge_first.push_back(i % 2 ? 2.0 : 4.0);
    const Case cases[] = {
        {"values alternating +1 and -1", alternating, 0.0, false},
        {"1e20, then small values: the 1e20 leaves", huge_first, 3.0, true},
    };
    for (const Case &c : cases) {
        AVG_shifting s;
        AVG_shift_init(&s);
        AVG_shift_set_maxium_samples(&s, window);
        AVG_fixed f;
        AVG_fixed_init(&f, window);
        for (double v : c.values) {
            AVG_shift_add(&s, v);
            AVG_fixed_add(&f, v);
        }
        // No clear was made, so the running average spans the whole window and is comparable with
        // the ring's average.
        EXPECT_DOUBLE_EQ(AVG_shift_running_avg(&s), c.mean) << c.what;
        EXPECT_DOUBLE_EQ(AVG_fixed_avg(&f), c.mean) << c.what;
        EXPECT_EQ(s.rescans > 0, c.rescans) << c.what << ": " << s.rescans;
        EXPECT_EQ(f.rescans > 0, c.rescans) << c.what << ": " << f.rescans;
        AVG_shift_delete(&s);
        AVG_fixed_delete(&f);
    }
}
