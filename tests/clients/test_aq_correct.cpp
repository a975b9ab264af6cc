// The air-quality correction: standard conditions, smoothing per size cut,
// truncation factors, and the local time column with the zone's offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "aq_correct.h"

namespace {

// Feeds made-up averages of blue, green and red to AQ_correct and compares the corrected green
// with factors worked out by hand. The early tests start from a fresh AQ_state, so the first
// average is taken as it is and one factor can be checked alone. The smoothing tests make several
// calls on one state, where the order and times of the calls decide the result, and read that
// state back directly. The zone tests stand apart and check the text that AQ_append_time adds for
// a given time and TZ.
constexpr double kT0 = 1700000000.0;

// The colours are scaled by 1e-6 on the way in, while the result and the smoothed values in the
// state come back in the unscaled numbers: green 10 with factor 1.337 gives 13.37. A missing
// colour is therefore passed as MVC * 1e6, so that the scaling brings it back to MVC. The default
// T and P make the reduction to standard conditions 1.
double correct(AQ_state &s, AQ_cut cut, double t, double b, double g, double r, double T = 0, double P = 1013.25)
{
    const double bsp[3] = {b * 1e-6, g * 1e-6, r * 1e-6};
    return AQ_correct(&s, cut, t, bsp, T, P);
}

// The factor is (T + 273.15) / 273.15 * 1013.25 / P, so 27.315 degrees gives 1.1 and half the
// standard pressure gives 2. T of -100 and P of 1200 are still accepted; half a unit beyond either
// makes the result missing.
struct StpCase {
    const char *name;
    double T, P, factor;  // 0 factor: missing
};

class AqStp : public ::testing::TestWithParam<StpCase> {};

} // namespace

// Equal colours make the exponent 0, so the green factor is a (1.337).
TEST_P(AqStp, Reduction)
{
    AQ_state s;
    AQ_init(&s);
    const double v = correct(s, AQ_PM10, kT0, 10, 10, 10, GetParam().T, GetParam().P);
    if (GetParam().factor == 0)
        EXPECT_EQ(v, MVC);
    else
        EXPECT_NEAR(v, 10 * GetParam().factor * 1.337, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AqStp,
    ::testing::Values(StpCase{"standard", 0, 1013.25, 1}, StpCase{"warm", 27.315, 1013.25, 1.1},
                      StpCase{"low_pressure", 0, 506.625, 2}, StpCase{"edge_low_T", -100, 1013.25, 173.15 / 273.15},
                      StpCase{"edge_high_P", 0, 1200, 1013.25 / 1200}, StpCase{"P_9", 0, 9, 0},
                      StpCase{"T_151", 151, 1013.25, 0}, StpCase{"T_below", -100.5, 1013.25, 0},
                      StpCase{"P_high", 0, 1200.5, 0}, StpCase{"T_missing", MVC, 1013.25, 0},
                      StpCase{"P_missing", 0, MVC, 0}, StpCase{"T_nan", NAN, 1013.25, 0}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

// For pm10_sloped the exponent is ln(20/10) / ln(700/450), about 1.569, so the factor is 1.337 -
// 0.138 * 1.569, about 1.1205, and green 15 becomes about 16.81. Where blue or red is zero,
// negative or missing there is no usable logarithm, and a fixed factor applies instead: 1.29 for
// PM10 and 1.073 for PM1.
struct TruncCase {
    const char *name;
    AQ_cut cut;
    double b, g, r, factor;
};

class AqTrunc : public ::testing::TestWithParam<TruncCase> {};

} // namespace

TEST_P(AqTrunc, GreenFactor)
{
    AQ_state s;
    AQ_init(&s);
    const TruncCase &c = GetParam();
    EXPECT_NEAR(correct(s, c.cut, kT0, c.b, c.g, c.r), c.g * c.factor, 1e-9);
}

// Green's exponent comes from blue and red: ln(b/r)/ln(700/450).
INSTANTIATE_TEST_SUITE_P(
    Cases, AqTrunc,
    ::testing::Values(TruncCase{"pm10_flat", AQ_PM10, 10, 10, 10, 1.337},
                      TruncCase{"pm1_flat", AQ_PM1, 10, 10, 10, 1.152},
                      TruncCase{"pm10_sloped", AQ_PM10, 20, 15, 10, 1.337 - 0.138 * log(2.0) / log(700.0 / 450)},
                      TruncCase{"pm1_sloped", AQ_PM1, 20, 15, 10, 1.152 - 0.044 * log(2.0) / log(700.0 / 450)},
                      TruncCase{"pm10_zero_red", AQ_PM10, 10, 10, 0, 1.29},
                      TruncCase{"pm1_negative_blue", AQ_PM1, -1, 10, 10, 1.073},
                      TruncCase{"pm10_missing_blue", AQ_PM10, MVC * 1e6, 10, 10, 1.29}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AqCorrect, MissingGreenIsMissing)
{
    AQ_state s;
    AQ_init(&s);
    EXPECT_EQ(correct(s, AQ_PM10, kT0, 10, MVC * 1e6, 10), MVC);
}

namespace {

// A step of averages and the smoothed blue and red, the inputs of green's
// exponent: green (10) then reads 10 * (1.337 - 0.138 * ln(sb/sr)/ln(700/450)).
struct SmoothStep {
    double dt, b, r;     // seconds after the first; blue, red (green 10)
    double sb, sr;       // expected smoothed blue, red
};

double expect_green(double sb, double sr)
{
    return 10 * (1.337 - 0.138 * log(sb / sr) / log(700.0 / 450));
}

// A weighs the new value and B the smoothed one before it; they add up to 1, so a steady input
// stays as it is. Blue 20 followed by 40 gives about 25.67. The same weights hold for a step of 60
// s and one of 2099 s.
const double A = 0.28346868942621095, B = 0.71653131057378905;

} // namespace

TEST(AqCorrect, SmoothingResetGapAndMissing)
{
    // The rows share one state and must stay in this order. Red is 10 throughout, where smoothing
    // and reset give the same value, so blue alone tells the two apart.
    const SmoothStep steps[] = {
        {0, 20, 10, 20, 10},                                   // first: reset
        {60, 40, 10, B * 20 + A * 40, 10},                     // smoothed
        {120, MVC * 1e6, 10, B * 20 + A * 40, 10},             // missing blue: its smoothing kept
        {2159, 30, 10, B * (B * 20 + A * 40) + A * 30, 10},    // 2099 s after the last taken blue: smoothed
        {4259, 50, 10, 50, 10},                                 // 2100 s: reset
    };
    AQ_state s;
    AQ_init(&s);
    for (const SmoothStep &st : steps) {
        const double v = correct(s, AQ_PM10, kT0 + st.dt, st.b, 10, st.r);
        EXPECT_NEAR(s.previousSmooth[AQ_PM10][0], st.sb, 1e-9) << st.dt;
        EXPECT_NEAR(s.previousSmooth[AQ_PM10][2], st.sr, 1e-9) << st.dt;
        EXPECT_NEAR(v, expect_green(st.sb, st.sr), 1e-9) << st.dt;
    }
}

TEST(AqCorrect, ResetTakesAMissingValue)
{
    AQ_state s;
    AQ_init(&s);
    correct(s, AQ_PM10, kT0, MVC * 1e6, 10, 10);
    EXPECT_EQ(s.previousSmooth[AQ_PM10][0], MVC);
    // The time is stored even though the value is missing, so the next average, 60 s later, falls
    // inside the smoothing gap and depends on the check for a missing previous value.
    EXPECT_EQ(s.previousTime[AQ_PM10][0], kT0);
    // The next valid value is taken as it is, not smoothed with the missing one.
    correct(s, AQ_PM10, kT0 + 60, 20, 10, 10);
    EXPECT_EQ(s.previousSmooth[AQ_PM10][0], 20);
}

TEST(AqCorrect, CutsSmoothApart)
{
    AQ_state s;
    AQ_init(&s);
    correct(s, AQ_PM10, kT0, 20, 10, 10);
    correct(s, AQ_PM1, kT0 + 60, 40, 10, 10);
    correct(s, AQ_PM10, kT0 + 120, 40, 10, 10);
    // PM10 goes from its own 20 to about 25.67. If the PM1 average in between had shared its
    // state, the result would be about 29.73.
    EXPECT_NEAR(s.previousSmooth[AQ_PM10][0], B * 20 + A * 40, 1e-9);
    EXPECT_EQ(s.previousSmooth[AQ_PM1][0], 40);
}

namespace {

struct ZoneCase {
    const char *name, *tz;
    double t;
    const char *text;
};

class AqZone : public ::testing::TestWithParam<ZoneCase> {};

} // namespace

TEST_P(AqZone, TimeColumn)
{
    // TZ belongs to the whole process and takes effect through tzset, so the test sets UTC again
    // at its end; the check between is an EXPECT, which lets that happen after a mismatch too. In
    // a POSIX TZ text the sign counts westward: XXX-1 is an hour east and prints +01.
    setenv("TZ", GetParam().tz, 1);
    tzset();
    std::string s;
    AQ_append_time(s, GetParam().t);
    EXPECT_EQ(s, GetParam().text);
    setenv("TZ", "UTC", 1);
    tzset();
}

// 1700004600 is 2023-11-14 23:30:00 UTC; 1699920000 is 2023-11-14 00:00:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, AqZone,
    ::testing::Values(ZoneCase{"utc", "UTC0", 1700004600.9, "2023-11-14T23:30:00+00"},
                      ZoneCase{"east_over_midnight", "XXX-1", 1700004600, "2023-11-15T00:30:00+01"},
                      ZoneCase{"west_over_midnight", "XXX5", 1699920000 + 1800, "2023-11-13T19:30:00-05"},
                      ZoneCase{"half_hour_east", "XXX-5:30", 1700004600, "2023-11-15T05:00:00+05:30"},
                      ZoneCase{"half_hour_late_in_hour", "XXX-5:30", 1700004600 + 1500, "2023-11-15T05:25:00+05:30"},
                      ZoneCase{"half_hour_west", "XXX3:30", 1699920000, "2023-11-13T20:30:00-03:30"}),
    [](const auto &info) { return std::string(info.param.name); });
