// The filter sampler's schedule, heater choice and segment volume, with
// times chosen by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "filter_calc.h"
#include "util.h"

namespace {

// 2024-03-05 plus a time of day, UTC.
FTIME at(int h, int m, double s, int day = 5)
{
    struct tm tm = {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = (int)s;
    // tm_sec holds whole seconds only, so the fraction is added after the conversion: 0.5 s
    // survives as 0.5.
    return UTIL_timegm(&tm) + (s - (int)s);
}

TEST(FilterSchedule, AlignedTimes)
{
    struct Case {
        const char *what;
        // Filled by position: period, offset into the day, then MinTime, all in seconds.
        FILTER_schedule s;
        FTIME t;
        FTIME want;
    };
    // With 6 h from 12:00 the grid also runs backwards, so 05:00 gives 06:00. With 7 h it runs
    // 00:00, 07:00, 14:00, so 09:00 gives 14:00. For MinTime, 12:00 is only 2 h after 10:00, short
    // of the 3 h asked, so one more period gives 18:00.
    const Case cases[] = {
        {"defaults after the blank period: the next midnight", {86400, 0, 0}, at(9, 0, 10), at(0, 0, 0, 6)},
        {"a day exactly at midnight: strictly after", {86400, 0, 0}, at(0, 0, 0), at(0, 0, 0, 6)},
        {"6 h grid from 12:00, at 09:00", {6 * 3600, 12 * 3600, 0}, at(9, 0, 0), at(12, 0, 0)},
        {"6 h grid counts back before the offset", {6 * 3600, 12 * 3600, 0}, at(7, 0, 0), at(12, 0, 0)},
        {"6 h grid from 12:00, at 05:00", {6 * 3600, 12 * 3600, 0}, at(5, 0, 0), at(6, 0, 0)},
        {"on the grid: strictly after", {6 * 3600, 0, 0}, at(12, 0, 0), at(18, 0, 0)},
        {"1 s grid on a whole second: the next one", {1, 0, 0}, at(9, 0, 7), at(9, 0, 8)},
        {"a hair before a grid time: that time", {6 * 3600, 0, 0}, at(12, 0, 0) - 1e-3, at(12, 0, 0)},
        {"7 h does not divide the day: from the offset on", {7 * 3600, 0, 0}, at(9, 0, 0), at(14, 0, 0)},
        {"7 h with the offset still ahead", {7 * 3600, 12 * 3600, 0}, at(9, 0, 0), at(12, 0, 0)},
        {"7 h strictly after a period's end", {7 * 3600, 0, 0}, at(14, 0, 0), at(21, 0, 0)},
        {"two days from the offset", {2 * 86400, 3600, 0}, at(9, 0, 0), at(1, 0, 0, 7)},
        {"no period: a minute on", {0, 0, 0}, at(9, 0, 0.5), at(9, 1, 0.5)},
        {"negative period: a minute on", {-5, 0, 1e6}, at(9, 0, 0), at(9, 1, 0)},
        {"MinTime pushes by a period", {6 * 3600, 0, 3 * 3600}, at(10, 0, 0), at(18, 0, 0)},
        {"MinTime already met", {6 * 3600, 0, 1 * 3600}, at(10, 0, 0), at(12, 0, 0)},
        {"MinTime -1 is none", {6 * 3600, 0, -1}, at(11, 59, 59), at(12, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison allows 4 units in the last place, about a microsecond at these epoch
        // times, so the case 1e-3 s before noon is still told apart.
        EXPECT_DOUBLE_EQ(FILTER_align_next_time(&c.s, c.t), c.want);
    }
}

TEST(FilterSchedule, TimeSettings)
{
    struct Case {
        const char *text;
        double want;
    };
    // Three parts are h:m:s, two are m:s and a bare number is seconds, so "2:30" is 150 and not
    // 9000.
    const Case cases[] = {{"1:30:00", 5400}, {"12:00:00", 43200}, {"2:30", 150}, {"86400", 86400}, {"10", 10}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(FILTER_parse_time(c.text), c.want) << c.text;
}

TEST(FilterHeaters, Choice)
{
    const double three[] = {100, 200, 400};
    const double pair[] = {150, 150};
    const double odd[] = {300, 200, 150};
    struct Case {
        const char *what;
        const double *watts;
        int n;
        double request;
        DWORD mask;
        double total;
    };
    // Bit i of the mask stands for watts[i]. For 390, 200 + 100 falls 90 short while 400 alone is
    // 10 over, so 0x4 wins. For 250, 200 and 300 are both 50 off and the lower one is taken.
    const Case cases[] = {
        {"upward 200 and downward 300 tie: upward", three, 3, 250, 0x2, 200},
        {"exact upward", three, 3, 300, 0x3, 300},
        {"downward nearer", three, 3, 390, 0x4, 400},
        {"upward nearer", three, 3, 520, 0x5, 500},
        {"equal powers: the first in the list", pair, 2, 160, 0x1, 150},
        {"downward exact after upward misses", odd, 3, 350, 0x6, 350},
        {"at the sum", three, 3, 700, 0x7, 700},
        {"above the sum", three, 3, 1000, 0x7, 700},
        {"zero", three, 3, 0, 0, 0},
        {"negative", three, 3, -5, 0, 0},
        {"missing", three, 3, MVC, 0, 0},
        {"no heaters", three, 0, 250, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no case expects, so a total of 0 must have been written by the call.
        double total = -1;
        EXPECT_EQ(FILTER_heater_choice(c.watts, c.n, c.request, &total), c.mask);
        EXPECT_DOUBLE_EQ(total, c.total);
    }
}

TEST(FilterHeaters, OnlyTheFirst32HaveBits)
{
    double watts[40];
    for (double &w : watts)
        w = 1;
    double total = 0;
    // The request exceeds the sum, so every heater with a bit is on; the total must leave out the
    // other eight.
    EXPECT_EQ(FILTER_heater_choice(watts, 40, 100, &total), 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(total, 32);
}

TEST(FilterVolume, MeanFlowTimesDuration)
{
    // 30 L/min for two minutes: 0.06 m3 on top of the old volume.
    EXPECT_DOUBLE_EQ(FILTER_segment_volume(1.0, 1000, 1120, 30.0 * 4, 4), 1.06);
    // A segment of no length, one that ends before it starts and one without flow readings each
    // leave the old volume unchanged.
    EXPECT_DOUBLE_EQ(FILTER_segment_volume(1.0, 1000, 1000, 120, 4), 1.0);
    EXPECT_DOUBLE_EQ(FILTER_segment_volume(1.0, 1000, 990, 120, 4), 1.0);
    EXPECT_DOUBLE_EQ(FILTER_segment_volume(1.0, 1000, 1120, 0, 0), 1.0);
}

} // namespace
