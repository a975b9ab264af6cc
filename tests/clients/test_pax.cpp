// The PAX report line and the zero check, alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pax_report.h"
#include "pax_sim.h"

using vaktest::PaxModel;

TEST(PaxParse, FieldListAndShortLine)
{
    PAX_report r;
    ASSERT_TRUE(PAX_parse(PaxModel::line(0, 30, 1).c_str(), &r));
    for (int i = 0; i < PAX_N_VALUES; i++)
        EXPECT_EQ(r.in.*PAX_values[i], PaxModel::value(i)) << i;
    EXPECT_EQ(r.zero_ba, PaxModel::zero_ba(1));
    EXPECT_EQ(r.zero_bs, PaxModel::zero_bs(1));
    EXPECT_EQ(r.zero_baPhase, PaxModel::zero_phase(1));
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.countdown, 30);
    EXPECT_FALSE(PAX_parse(PaxModel::line(0, 30, 1, true).c_str(), &r)) << "ends at the mode field";
    EXPECT_FALSE(PAX_parse("", &r));
}

TEST(PaxParse, ModeFlags)
{
    const WORD want[4] = {0, PAX_FLAG_ZERO, PAX_FLAG_FLUSH, PAX_FLAG_ZERO};
    for (int mode = 0; mode < 4; mode++)
        EXPECT_EQ(PAX_mode_flag(mode), want[mode]) << mode;
}

// A zero ends at the first report outside mode 1 after one in mode 1, with
// that report's zero values; the first has no shifts.
TEST(PaxZero, DetectedAfterModeOneOnly)
{
    struct Step {
        int mode, zero_k;
        bool ends;
    } steps[] = {
        {0, 0, false}, {1, 1, false}, {1, 1, false}, {2, 1, true}, {3, 1, false}, {0, 1, false},
        {2, 1, false}, {1, 2, false}, {0, 2, true},  {1, 3, false}, {3, 3, true},
    };
    PAX_zero_state s;
    int zeros = 0;
    for (const Step &st : steps) {
        SCOPED_TRACE(&st - steps);
        PAX_report r;
        ASSERT_TRUE(PAX_parse(PaxModel::line(st.mode, 30, st.zero_k).c_str(), &r));
        NET_PAX_Zero z;
        ASSERT_EQ(PAX_zero_check(&s, r, 1000.0 + zeros, &z), st.ends);
        if (!st.ends)
            continue;
        EXPECT_EQ(z.start_time, 1000.0 + zeros);
        EXPECT_EQ(z.ba, PaxModel::zero_ba(st.zero_k));
        EXPECT_EQ(z.bs, PaxModel::zero_bs(st.zero_k));
        EXPECT_EQ(z.baPhase, PaxModel::zero_phase(st.zero_k));
        if (zeros++ == 0) {
            EXPECT_EQ(z.baShift, MVC);
            EXPECT_EQ(z.bsShift, MVC);
        } else {
            EXPECT_DOUBLE_EQ(z.baShift, -0.5);
            EXPECT_DOUBLE_EQ(z.bsShift, -1.0);
        }
    }
    EXPECT_EQ(zeros, 3);
}

// The mode and the countdown are whole numbers: one that does not fit an
// int makes the report bad (4294967297 once read as mode 1, a zero).
TEST(PaxParse, NumbersThatDoNotFitMakeTheReportBad)
{
    const std::string good = PaxModel::line(0, 30, 1);
    const size_t countdown = good.rfind(','), mode = good.rfind(',', countdown - 1);
    for (const char *big : {"4294967297", "2147483648", "-2147483649"}) {
        PAX_report r;
        const std::string as_mode = good.substr(0, mode + 1) + big + good.substr(countdown);
        const std::string as_countdown = good.substr(0, countdown + 1) + big;
        EXPECT_FALSE(PAX_parse(as_mode.c_str(), &r)) << as_mode;
        EXPECT_FALSE(PAX_parse(as_countdown.c_str(), &r)) << as_countdown;
    }
}
