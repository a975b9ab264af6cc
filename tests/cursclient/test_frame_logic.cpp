// The window manager's and status line's pure pieces, without a terminal.
#include <gtest/gtest.h>

#include <string>

#include "status.h"
#include "wins.h"

namespace {

// Runs literal tables of inputs and expected outputs through functions that take all they need as
// arguments, so nothing has to be initialised first. The streamed text after an expectation tells
// which row of a table failed, as the loops carry on after a mismatch.
TEST(FrameLogic, ClampingKeepsWindowsOnTheScreenAboveTheStatusRow)
{
    // The largest allowed origin is cols - w across and lines - 1 - h down: 80 - 20 = 60 and 24 -
    // 1 - 5 = 18. For the oversized window both limits are negative, and 0 wins.
    struct {
        int px, py, w, h, cols, lines, x, y;
    } cases[] = {
        {5, 3, 20, 5, 80, 24, 5, 3},      // inside
        {70, 3, 20, 5, 80, 24, 60, 3},    // past the right edge: touches it
        {60, 3, 20, 5, 80, 24, 60, 3},    // exactly at it
        {5, 19, 20, 5, 80, 24, 5, 18},    // would cover the status row
        {5, 18, 20, 5, 80, 24, 5, 18},    // the row above it is the last
        {-4, -1, 20, 5, 80, 24, 0, 0},    // negative
        {3, 3, 100, 30, 80, 24, 0, 0},    // larger than the screen
        {200, 100, 20, 5, 80, 24, 60, 18}, // a saved position off the screen
    };
    for (auto &c : cases) {
        int x, y;
        WINS_clamp_position(c.px, c.py, c.w, c.h, c.cols, c.lines, &x, &y);
        EXPECT_EQ(x, c.x) << c.px << "," << c.py;
        EXPECT_EQ(y, c.y) << c.px << "," << c.py;
    }
}

TEST(FrameLogic, FocusCandidatesWrapAndSkipTheStart)
{
    // The start need not be a candidate itself: from 3 forwards the search wraps to 0, from 1
    // backwards it also finds 0.
    const BOOL c[] = {TRUE, FALSE, TRUE, FALSE};
    struct {
        int from, dir, want;
    } cases[] = {
        {0, 1, 2}, {2, 1, 0}, {0, -1, 2}, {2, -1, 0}, {1, 1, 2}, {1, -1, 0}, {3, 1, 0}, {3, -1, 2},
    };
    for (auto &k : cases)
        EXPECT_EQ(WINS_next_candidate(c, 4, k.from, k.dir), k.want) << k.from << " " << k.dir;
    // The search goes full circle, so a sole candidate is its own successor.
    const BOOL alone[] = {FALSE, TRUE, FALSE};
    EXPECT_EQ(WINS_next_candidate(alone, 3, 1, 1), 1) << "only itself";
    const BOOL none[] = {FALSE, FALSE};
    EXPECT_EQ(WINS_next_candidate(none, 2, 0, 1), -1);
    EXPECT_EQ(WINS_next_candidate(none, 0, 0, 1), -1);
}

TEST(FrameLogic, SettingTruth)
{
    // In the rows with text dflt is the opposite of want, so a result that merely fell back to the
    // default would fail.
    struct {
        const char *v;
        BOOL dflt, want;
    } cases[] = {
        {nullptr, TRUE, TRUE}, {nullptr, FALSE, FALSE}, {"TRUE", FALSE, TRUE}, {"true", FALSE, TRUE},
        {"tx", FALSE, TRUE},   {"1", FALSE, TRUE},      {"0.5", FALSE, TRUE},  {"-2", FALSE, TRUE},
        {"0", TRUE, FALSE},    {"FALSE", TRUE, FALSE},  {"yes", TRUE, FALSE},  {"", TRUE, FALSE},
    };
    for (auto &c : cases)
        EXPECT_EQ(WINS_conf_truth(c.v, c.dflt), c.want) << (c.v ? c.v : "(absent)");
}

TEST(FrameLogic, DayFractionAndClockText)
{
    // Days count from 1 at midnight on January 1, so noon is 1 + 43200 / 86400 = 1.5.
    struct {
        FTIME t;
        double day;
        const char *text;
    } cases[] = {
        {0.0, 1.0, "UTC: 1970-01-01 00:00:00   1.00000"},
        {43200.0, 1.5, "UTC: 1970-01-01 12:00:00   1.50000"},
        // 2024-12-31 18:00:00.5, a leap year's last day
        {1735668000.5, 366.75 + 0.5 / 86400, "UTC: 2024-12-31 18:00:00 366.75001"},
        // 2026-12-26 16:32:30.25
        {1798302750.25, 360 + 16 / 24.0 + 32 / 1440.0 + 30.25 / 86400, "UTC: 2026-12-26 16:32:30 360.68924"},
    };
    for (auto &c : cases) {
        EXPECT_NEAR(STATUS_day_fraction(c.t), c.day, 1e-9) << c.text;
        char buf[64];
        STATUS_format_clock(c.t, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
        // The date part takes 24 characters and the day a field of 10, so the length stays 34 for
        // one-digit and three-digit days.
        EXPECT_EQ(strlen(buf), 34u);
    }
}

} // namespace
