// Zero schedule with an injected time.
#include <gtest/gtest.h>

#include <vector>

#include "nephzero.h"

namespace {

// 2024-03-05 00:00:00 UTC.
const FTIME kDay = 1709596800;

// Hours past 23 run on into the next day, so at(30, 0) is 06:00 tomorrow; the daily row below
// relies on it.
FTIME at(int h, int m, int s = 0)
{
    return kDay + h * 3600 + m * 60 + s;
}

TEST(NephZero, FirstZeroTimes)
{
    // A name gives an offset past the hour or the day, and the interval is added until the time is
    // no longer past. With "2" and "15:00" at 10:20, today's 10:15 has gone, so the result is
    // 12:15.
    struct Case {
        const char *hours; // "ZeroHours", null when absent
        const char *name;  // the "ZeroAt" child
        FTIME now;
        FTIME want;
    } cases[] = {
        {"2", "15:00", at(10, 20), at(12, 15)},
        {"1", "15:00", at(10, 20), at(11, 15)},
        {"1", "45:00", at(10, 20), at(10, 45)},
        {nullptr, "15:00", at(10, 20), at(11, 15)}, // absent: one hour
        {"0", "15:00", at(10, 20), at(11, 15)},     // not positive: one hour
        {"-3", "15:00", at(10, 20), at(11, 15)},
        {"1", "15:00", at(10, 15), at(10, 15)},     // a time equal to now stays
        {"1", "1:15:00", at(10, 20), at(11, 15)},   // hours:minutes:seconds
        {"24", "6:00:00", at(10, 20), at(30, 0)},   // daily, tomorrow
        {"2", "0:30", at(0, 0, 10), at(0, 0, 30)},  // minutes:seconds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.hours ? c.hours : "(none)") << " " << c.name);
        NEPHZERO_schedule z;
        const char *names[] = {c.name};
        NEPHZERO_build(&z, c.hours, names, 1, c.now);
        // Checked with ASSERT because the next line indexes the first element.
        ASSERT_EQ(z.next.size(), 1u);
        EXPECT_EQ(z.next[0] - kDay, c.want - kDay);
    }
}

TEST(NephZero, RepeatsEveryIntervalAndAnnouncesTheEarliest)
{
    NEPHZERO_schedule z;
    const char *names[] = {"15:00", "45:00"};
    // Each name keeps its own next time, and the index passed to NEPHZERO_fire follows the order
    // of this array.
    NEPHZERO_build(&z, "1", names, 2, at(10, 0));
    EXPECT_EQ(NEPHZERO_earliest(&z), at(10, 15));
    // The zero at 10:15 fires: it repeats at 11:15 and 10:45 is next.
    EXPECT_EQ(NEPHZERO_fire(&z, 0, at(10, 15)), at(11, 15));
    EXPECT_EQ(NEPHZERO_earliest(&z), at(10, 45));
    EXPECT_EQ(NEPHZERO_fire(&z, 1, at(10, 45)), at(11, 45));
    EXPECT_EQ(NEPHZERO_earliest(&z), at(11, 15));

    NEPHZERO_schedule two;
    const char *one[] = {"15:00"};
    // At 10:20 the first zero falls at 12:15, so firing it must give 14:15, one full interval
    // later.
    NEPHZERO_build(&two, "2", one, 1, at(10, 20));
    EXPECT_EQ(NEPHZERO_fire(&two, 0, at(12, 15)), at(14, 15));
}

TEST(NephZero, NoEntriesScheduleNothing)
{
    NEPHZERO_schedule z;
    // A null name list is allowed with a count of 0, and -1 then stands for "no zero due".
    NEPHZERO_build(&z, "1", nullptr, 0, at(10, 0));
    EXPECT_TRUE(z.next.empty());
    EXPECT_EQ(NEPHZERO_earliest(&z), -1);
}

} // namespace
