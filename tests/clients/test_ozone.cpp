// The ozone monitor's model table, durations and schedules.
#include <gtest/gtest.h>

#include <ctime>

#include "ozone_sched.h"

namespace {

// 2026-12-23 is a Wednesday.
FTIME utc(int mday, int h, int m, int s = 0)
{
    struct tm tm = {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = mday;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return (FTIME)timegm(&tm);
}

TEST(OzoneSchedule, DurationsAndModels)
{
    const struct {
        const char *text;
        double s;
    } d[] = {{"720", 720}, {"12:00", 720}, {"0:12:00", 720}, {"1:x:5", 65}, {"", 0}, {"2.5", 2.5}};
    for (const auto &c : d)
        EXPECT_DOUBLE_EQ(OZONE_duration(c.text), c.s) << c.text;
    EXPECT_EQ(OZONE_model_named("49i")->id, 0xB1);
    EXPECT_EQ(OZONE_model_named("42C")->id, 0xAA);
    EXPECT_EQ(OZONE_model_named("42cps")->id, 0xBB);
    EXPECT_STREQ(OZONE_model_named("nope")->name, "42C");
    EXPECT_STREQ(OZONE_model_named(nullptr)->name, "42C");
}

TEST(OzoneSchedule, FirstTimes)
{
    const FTIME now = utc(23, 10, 0);   // Wednesday 10:00
    const struct {
        const char *child;
        bool weekly;
        FTIME want;
    } cases[] = {
        {"12:00", false, utc(24, 0, 12)},        // minutes and seconds: tomorrow 00:12
        {"12:00:00", false, utc(23, 12, 0)},     // noon today
        {"9:00:00", false, utc(24, 9, 0)},       // already past: tomorrow
        {"3:14:30:00", true, utc(23, 14, 30)},   // Wednesday 14:30
        {"3,14:30:00", true, utc(23, 14, 30)},
        {"0", true, utc(27, 0, 0)},              // Sunday 00:00, this week's is past
        {"3:9:00:00", true, utc(30, 9, 0)},      // past this week: next Wednesday
    };
    for (const auto &c : cases) {
        FTIME got = c.weekly ? OZONE_first_weekly(now, c.child) : OZONE_first_daily(now, OZONE_duration(c.child));
        EXPECT_EQ(got, c.want) << c.child;
    }
}

// A pressure reply of any size gives hPa or the missing value, never an
// infinity.
TEST(OzoneReplies, PressureInHectopascals)
{
    const struct {
        double mmhg, hpa;
    } cases[] = {{750.0, 999.9177600}, {0.0, 0.0}, {MVC, MVC}, {1.35e308, MVC}, {-1.35e308, MVC}};
    for (const auto &c : cases)
        EXPECT_NEAR(OZONE_pressure_hpa(c.mmhg), c.hpa, 1e-6) << c.mmhg;
}

} // namespace
