// The CAPS report line, its status code, the baseline records and the zero
// schedule, alone with injected time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caps_report.h"
#include "eventat.h"

namespace {

// Builds report lines of nine comma-separated fields, with the status code and the baseline last,
// and runs them through CAPS_parse. The parsed report then goes on to CAPS_flags or to the
// baseline check, which keeps its state from one report to the next. The schedule tests use no
// report: they plan zeros from a given start time and let EVENTAT_run fire what is due at the
// times they choose. What fired and what was announced is gathered in two globals that the fixture
// clears before each test.
std::string line(const std::string &status, double baseline = 3.0)
{
    return "1,25.5,1000,760,298.15,850,0," + status + "," + std::to_string(baseline);
}

} // namespace

TEST(CapsParse, FieldsAndConversions)
{
    CAPS_report r;
    ASSERT_TRUE(CAPS_parse(line("10010").c_str(), &r));
    EXPECT_EQ(r.ext, 25.5);
    EXPECT_EQ(r.loss, 1000);
    // Pressure is converted from Torr to hPa, here to about 1013.25, and temperature from kelvin
    // to Celsius, 298.15 - 273.15 = 25.
    EXPECT_DOUBLE_EQ(r.press, 760 * 1.33322);
    EXPECT_DOUBLE_EQ(r.temp, 25.0);
    EXPECT_EQ(r.signal, 850);
    EXPECT_EQ(r.baseline, 3.0);
    ASSERT_TRUE(CAPS_parse("1,2,3,,,6,0,10010,8", &r));
    EXPECT_EQ(r.press, 0) << "an empty field reads 0, as the conversion gives";
    ASSERT_TRUE(CAPS_parse("1,2,3,nan,inf,6,0,10010,8", &r));
    EXPECT_EQ(r.press, MVC) << "missing stays missing";
    EXPECT_EQ(r.temp, MVC);
    // 1.7e308 * 1.33322 is about 2.27e308, beyond the largest double, so the pressure is missing.
    // Taking 273.15 from -1.7e308 is lost in rounding, so the temperature comes back unchanged.
    ASSERT_TRUE(CAPS_parse("1,2,3,1.7e308,-1.7e308,6,0,10010,8", &r));
    EXPECT_EQ(r.press, MVC) << "Torr to hPa overflows";
    EXPECT_EQ(r.temp, -1.7e308);
    EXPECT_FALSE(CAPS_parse("1,2,3,4,5,6,0,10010", &r)) << "no field 8";
}

// Status codes: the digits after any leading text, clamped; too short
// rejected.
TEST(CapsParse, StatusCodes)
{
    // Clamping shows in two rows: 99090 gives 0x0022, the bits that a 2 in the first place (21010)
    // and a 2 in the second (12010) give, and the slash in 1/010, the character just before 0 in
    // ASCII, counts as 0. Four digits are too few, with or without text in front.
    struct Case {
        const char *code;
        bool ok;
        WORD flags;
    } cases[] = {
        {"00000", true, 0x0050},   {"11010", true, 0x0001},   {"12010", true, 0x0002},
        {"21010", true, 0x0021},   {"99090", true, 0x0022},   {"S:10110", true, 0x0000},
        {"1/010", true, 0x0000},   {"0000", false, 0},        {"abc1234", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        CAPS_report r;
        ASSERT_EQ(CAPS_parse(line(c.code).c_str(), &r), c.ok);
        if (c.ok) {
            EXPECT_EQ(CAPS_flags(r), c.flags);
        }
    }
}

// Baselines: the first report outside a period after start, then each end
// of a period with the shift to the one before; comms loss ends none.
TEST(CapsBaseline, RecordedAfterStartAfterPeriodsNotAfterCommsLoss)
{
    // The rows run on one state, so each depends on those before it. The shift is taken from the
    // last recorded baseline, not the last one seen: 3.5 - 3.0 = 0.5, then 4.0 - 3.5 = 0.5,
    // although 3.6 and 3.7 came between. A row that records nothing leaves the earlier shift in
    // place.
    struct Step {
        const char *status;
        double baseline;
        bool comms_lost_before;
        bool recorded;
        double shift;
    } steps[] = {
        {"11010", 2.0, false, false, MVC}, // a period at start
        {"10010", 3.0, false, true, MVC},  // first outside: no shift yet
        {"10010", 3.1, false, false, MVC},
        {"11010", 3.2, false, false, MVC},
        {"12010", 3.3, false, false, MVC},
        {"10010", 3.5, false, true, 0.5},
        {"10010", 3.6, true, false, 0.5},
        {"11010", 3.7, false, false, 0.5},
        {"10010", 4.0, false, true, 0.5},
        {"11010", 4.0, false, false, 0.5},
        {"10010", 4.5, true, false, 0.5}, // lost during a period
    };
    CAPS_baseline_state s;
    for (const Step &st : steps) {
        // &st - steps is the row's index; it labels a failure and, added to 100, serves as the
        // report's time.
        SCOPED_TRACE(&st - steps);
        if (st.comms_lost_before)
            CAPS_baseline_comms_lost(&s);
        CAPS_report r;
        ASSERT_TRUE(CAPS_parse(line(st.status, st.baseline).c_str(), &r));
        ASSERT_EQ(CAPS_baseline_check(&s, r, 100.0 + (&st - steps)), st.recorded);
        if (st.recorded) {
            EXPECT_EQ(s.zero.baseline, st.baseline);
            EXPECT_EQ(s.zero.start_time, 100.0 + (&st - steps));
        }
        if (st.shift == MVC)
            EXPECT_EQ(s.zero.shift, MVC);
        else
            EXPECT_NEAR(s.zero.shift, st.shift, 1e-9);
    }
}

namespace {

// The hooks are handed no context, so what they see has to be kept in globals.
std::vector<FTIME> g_announced;
int g_zeros;

BOOL count_zero()
{
    g_zeros++;
    return TRUE;
}

void announce(FTIME t)
{
    g_announced.push_back(t);
}

const CAPS_zero_hooks kHooks = {count_zero, announce};

class CapsSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        EVENTAT_init();
        g_announced.clear();
        g_zeros = 0;
    }
    void TearDown() override { EVENTAT_cleanup(); }
    NEPHZERO_schedule z_;
};

const FTIME kDay = 1766707200; // 2025-12-26T00:00:00Z

} // namespace

// ZeroHours 6 with zeros at 0 and 3:00:00, started at 10:30: 12:00, then
// 15:00, then 18:00, each announcing the next.
TEST_F(CapsSchedule, SixHoursFromHalfPastTen)
{
    // Six-hour intervals counted from midnight, with zeros 0 and 3 hours into each, put a zero at
    // every third hour. From 10:30 the next is 12:00, so the run at 11:00 must fire nothing.
    const char *names[] = {"0", "3:00:00"};
    CAPS_schedule_zeros(&z_, "6", names, 2, kDay + 10.5 * 3600, &kHooks);
    EXPECT_EQ(NEPHZERO_earliest(&z_), kDay + 12 * 3600);
    EVENTAT_run(kDay + 11 * 3600);
    EXPECT_EQ(g_zeros, 0);
    EVENTAT_run(kDay + 12 * 3600);
    EXPECT_EQ(g_zeros, 1);
    EVENTAT_run(kDay + 15 * 3600);
    EXPECT_EQ(g_zeros, 2);
    EVENTAT_run(kDay + 18 * 3600);
    EXPECT_EQ(g_zeros, 3);
    EXPECT_EQ(g_announced, (std::vector<FTIME>{kDay + 15 * 3600, kDay + 18 * 3600, kDay + 21 * 3600}));
}

TEST_F(CapsSchedule, AZeroOnTheStartSecondFiresAtOnce)
{
    // Offsets count from the interval's start within the day.
    const char *names[] = {"30:00"};
    // The one-hour interval began at 10:00, and 30 minutes into it is exactly the start time. A
    // zero due at that very second still counts and is not put off to 11:30.
    const FTIME now = kDay + 10.5 * 3600;
    CAPS_schedule_zeros(&z_, "1", names, 1, now, &kHooks);
    EVENTAT_run(now);
    EXPECT_EQ(g_zeros, 1);
    EXPECT_EQ(g_announced, (std::vector<FTIME>{now + 3600}));
}

TEST_F(CapsSchedule, NoZeroAtSchedulesNothing)
{
    CAPS_schedule_zeros(&z_, "2", nullptr, 0, kDay, &kHooks);
    // -1 stands for no zero planned.
    EXPECT_EQ(NEPHZERO_earliest(&z_), -1);
    EVENTAT_run(kDay + 86400);
    EXPECT_EQ(g_zeros, 0);
    EXPECT_TRUE(g_announced.empty());
}
