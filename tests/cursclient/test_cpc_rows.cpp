// The particle counter displays' rows and status blocks as functions of
// their records, laid out on a grid of the window's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "displays/cpc_kinds.h"
#include "row_grid.h"

namespace {

using namespace rowgrid;

// A fresh record holds missing values, which leave their labels standing alone, and its
// communication flag is off. The index in the list is the window's row, so the empty first and
// last strings are rows 0 and 11, and NO COMMS stands in row 10 after 11 blanks.
TEST(CpcRows, AFresh3010ShowsLabelsBlankValuesAndNoComms)
{
    Screen s = render(CPC3010_kind, fresh<CPC3010_prv_data>(CPC3010_kind));
    std::vector<std::string> want = {"",
                                     "                 Value  StdDev",
                                     " Last Average:",
                                     " Running Avg:",
                                     " Last reading:",
                                     " Display Conc:",
                                     " T Saturator:",
                                     " T Condenser:",
                                     " Delta T:",
                                     "",
                                     "           NO COMMS",
                                     ""};
    EXPECT_EQ(s.lines, want);
    // The lines carry plain characters without their look, so blinking has to be checked through
    // the mark recorded for the text.
    const Mark *m = mark(s, "NO COMMS");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->look, CPC_LOOK_BLINK);
}

// Values too large for their field are held at its largest number: 123456.0 shows as 99999.9 and
// 1000.0 as 999.9. Delta T is saturator minus condenser, taken from the stored values and not from
// the shown ones: 1000.0 - 1.0 gives 999.0, where the shown 999.9 would give 998.9. If either
// temperature is missing, the difference stays blank.
TEST(CpcRows, ValuesNegativeTooLargeAndDeltaTWithOneTemperatureMissing)
{
    struct Case {
        const char *name;
        double conc, t_sat, t_cond;
        const char *reading, *tsat, *delta;
    } cases[] = {
        {"plain", 1234.56, 35.0, 10.25, " Last reading:  1234.6", " T Saturator:     35.0", " Delta T:         24.8"},
        {"negative", -12.34, -5.5, 10.0, " Last reading:   -12.3", " T Saturator:     -5.5", " Delta T:        -15.5"},
        {"too large", 123456.0, 1000.0, 1.0, " Last reading: 99999.9", " T Saturator:    999.9",
         " Delta T:        999.0"},
        {"condenser missing", 1.0, 30.0, MVC, " Last reading:     1.0", " T Saturator:     30.0", " Delta T:"},
        {"saturator missing", 1.0, MVC, 30.0, " Last reading:     1.0", " T Saturator:", " Delta T:"},
    };
    for (const Case &c : cases) {
        // A new record for each case, so that no reading is left over from the one before.
        auto p = fresh<CPC3010_prv_data>(CPC3010_kind);
        p.instant.concentration = c.conc;
        p.instant.T_saturator = c.t_sat;
        p.instant.T_condenser = c.t_cond;
        Screen s = render(CPC3010_kind, p);
        EXPECT_EQ(s.lines[4], c.reading) << c.name;
        EXPECT_EQ(s.lines[6], c.tsat) << c.name;
        EXPECT_EQ(s.lines[8], c.delta) << c.name;
    }
}

// The two averages come from different records: the last one from avg, the running one from the
// part inside instant. Deviations have two decimals and a limit of their own, so 3.456 shows as
// 3.46 and 1000.0 as 999.99.
TEST(CpcRows, AveragesAndRunningAveragesWithTheirDeviations)
{
    auto p = fresh<CPC3022_prv_data>(CPC3022_kind);
    p.avg.concentration = 812.34;
    p.avg.stddev_concentration = 3.456;
    p.instant.running.concentration = 800.0;
    p.instant.running.stddev_concentration = 1000.0;
    p.instant.Q = 1.5;
    Screen s = render(CPC3022_kind, p);
    EXPECT_EQ(s.lines[2], " Last Average:   812.3    3.46");
    EXPECT_EQ(s.lines[3], " Running Avg:    800.0  999.99");
    EXPECT_EQ(s.lines[10], " Q (lpm):          1.500");
}

// The status blocks with their precedence, places and looks.
TEST(CpcRows, StatusBlocks)
{
    // Row and column count from the window's corner, borders included, as in the rendered lines.
    struct Want {
        int row, col;
        const char *text;
        CPC_look look;
    };
    struct Case {
        const char *name;
        Screen s;
        std::vector<Want> want;
    };
    // These helpers start from a fresh record and replace just its status, so a difference between
    // two screens comes from the status alone. The braces fill the members by position; reordering
    // the members of a status record would silently change what the cases test.
    auto s3010 = [](BOOL comms, BOOL dip, WORD flags) {
        auto p = fresh<CPC3010_prv_data>(CPC3010_kind);
        p.status = {comms, dip, flags};
        return render(CPC3010_kind, p);
    };
    auto s3022 = [](BOOL comms, WORD flags) {
        auto p = fresh<CPC3022_prv_data>(CPC3022_kind);
        p.status = {comms, flags};
        return render(CPC3022_kind, p);
    };
    auto s3775 = [](BOOL comms, WORD flags) {
        auto p = fresh<CPC3775_prv_data>(CPC3775_kind);
        p.status = {comms, flags};
        return render(CPC3775_kind, p);
    };
    auto s3781 = [](BOOL comms, WORD flags) {
        auto p = fresh<CPC3781_prv_data>(CPC3781_kind);
        p.status = {comms, flags};
        return render(CPC3781_kind, p);
    };
    // The last argument says whether the water is full, so FALSE is the value that brings up the
    // "Water low" text.
    auto s3783 = [](BOOL comms, WORD flags, BOOL full) {
        auto p = fresh<CPC3783_prv_data>(CPC3783_kind);
        p.status = {comms, flags, full};
        return render(CPC3783_kind, p);
    };
    auto s3703 = [](BOOL comms) {
        auto p = fresh<CPC3703_prv_data>(CPC3703_kind);
        p.status = {comms};
        return render(CPC3703_kind, p);
    };
    auto spulse = [](BOOL comms) {
        auto p = fresh<CPCPULSE_prv_data>(CPCPULSE_kind);
        p.status = {comms};
        return render(CPCPULSE_kind, p);
    };
    auto sbmi = [](BOOL comms) {
        auto p = fresh<CPC_BMI1710_prv_data>(CPC_BMI1710_kind);
        p.status = {comms};
        return render(CPC_BMI1710_kind, p);
    };
    const CPC_look B = CPC_LOOK_BLINK, R = CPC_LOOK_RED, N = CPC_LOOK_NORMAL;
    // For the 3010 the order is dip switch error, then no comms, then flags; the first that
    // applies hides the rest. Its flag value 7 shows all three texts, and 4 shows VACUUM alone.
    // The 3775, 3781 and 3783 print their flags as four hex digits, and a value of 0 prints
    // nothing. On the 3783 "Water low" stands at column 1 when alone and moves to column 30 when
    // flags take the start of the row.
    std::vector<Case> cases = {
        {"3010 dip error wins over no comms", s3010(FALSE, TRUE, 7), {{10, 6, "INVALID DIP SWITCH", B}}},
        {"3010 dip error with comms", s3010(TRUE, TRUE, 0), {{10, 6, "INVALID DIP SWITCH", B}}},
        {"3010 no comms hides flags", s3010(FALSE, FALSE, 7), {{10, 11, "NO COMMS", B}}},
        {"3010 all flags",
         s3010(TRUE, FALSE, 7),
         {{9, 1, "LASER/TEMP", R}, {9, 24, "VACUUM", R}, {10, 1, "LOW BUTANOL", N}}},
        {"3010 vacuum only", s3010(TRUE, FALSE, 4), {{9, 24, "VACUUM", R}}},
        {"3010 all well", s3010(TRUE, FALSE, 0), {}},
        {"3022 no comms", s3022(FALSE, 3), {{12, 11, "NO COMMS", B}}},
        {"3022 flags", s3022(TRUE, 3), {{11, 1, "LASER/TEMP", R}, {12, 1, "LOW BUTANOL", N}}},
        {"3703 no comms", s3703(FALSE), {{5, 11, "NO COMMS", B}}},
        {"3703 comms", s3703(TRUE), {}},
        {"pulse no comms", spulse(FALSE), {{5, 11, "NO COMMS", B}}},
        {"3775 no comms", s3775(FALSE, 0x12), {{16, 11, "NO COMMS", B}}},
        {"3775 flags 0", s3775(TRUE, 0), {}},
        {"3775 flags", s3775(TRUE, 0x12), {{16, 1, "Flags:         0012", R}}},
        {"3781 flags", s3781(TRUE, 0xBEEF), {{10, 1, "Flags:         BEEF", R}}},
        {"3781 no comms", s3781(FALSE, 1), {{10, 11, "NO COMMS", B}}},
        {"3783 no comms", s3783(FALSE, 1, FALSE), {{12, 26, "NO COMMS", B}}},
        {"3783 all well", s3783(TRUE, 0, TRUE), {}},
        {"3783 flags and water low",
         s3783(TRUE, 0x0100, FALSE),
         {{12, 1, "Flags:", R}, {12, 20, " 0100", R}, {12, 30, "Water low", R}}},
        {"3783 water low only", s3783(TRUE, 0, FALSE), {{12, 1, "Water low", R}}},
        {"3783 flags only", s3783(TRUE, 2, TRUE), {{12, 1, "Flags:", R}, {12, 20, " 0002", R}}},
        {"bmi no comms", sbmi(FALSE), {{9, 24, "NO COMMS", B}}},
        {"bmi comms", sbmi(TRUE), {}},
    };
    for (const Case &c : cases) {
        // Marks follow the rows; the rows are all normal text.
        std::vector<const Mark *> got;
        // The look separates status texts from rows, except for LOW BUTANOL, which is drawn in the
        // normal look and so has to be picked out by its text.
        for (auto &m : c.s.marks)
            if (m.look != CPC_LOOK_NORMAL || m.text == "LOW BUTANOL")
                got.push_back(&m);
        // Fatal, because the loop below uses one index for both lists. It also carries the cases
        // that expect an empty list: there, any status text at all is a failure.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i]->text, c.want[i].text) << c.name;
            EXPECT_EQ(got[i]->row, c.want[i].row) << c.name << ": " << c.want[i].text;
            EXPECT_EQ(got[i]->col, c.want[i].col) << c.name << ": " << c.want[i].text;
            EXPECT_EQ(got[i]->look, c.want[i].look) << c.name << ": " << c.want[i].text;
        }
    }
}

// The label "P Nozzle (%):" has to reach the screen as data; used as a printf format, its percent
// sign would start a conversion. The pressure is shown without decimals, so 98.6 becomes 99.
TEST(CpcRows, The3783LabelsAreTextEvenWithAPercentSign)
{
    auto p = fresh<CPC3783_prv_data>(CPC3783_kind);
    p.instant.P_nozzle = 98.6;
    p.instant.liquid = 3;
    p.instant.T_growth = 12.34;
    Screen s = render(CPC3783_kind, p);
    EXPECT_EQ(s.lines[6], " T Growth (C):         12.3   P Nozzle (%):          99");
    // A missing value on the left still takes up its width, which keeps the right-hand column in
    // place.
    EXPECT_EQ(s.lines[9], " T Water (C):                 Liquid:                 3");
    EXPECT_EQ(s.lines[1], "                      Value    StdDev");
}

// Liquid starts at 0 and is therefore printed, unlike the missing readings, which leave blanks. A
// start time of -1 stands for an average not yet received.
TEST(CpcRows, The3775And3783StartWithLiquid0AndTheFull3783ShowsNoWaterLow)
{
    auto a = fresh<CPC3775_prv_data>(CPC3775_kind);
    EXPECT_EQ(a.instant.liquid, 0);
    EXPECT_EQ(a.avg.start_time, -1);
    EXPECT_EQ(a.instant.running.start_time, -1);
    EXPECT_EQ(render(CPC3775_kind, a).lines[15], " Liquid:            0");
    auto b = fresh<CPC3783_prv_data>(CPC3783_kind);
    EXPECT_EQ(b.instant.liquid, 0);
    // Full is TRUE from the start, so no water warning comes up before the instrument has
    // reported; the missing communication is what the fresh screen shows.
    EXPECT_TRUE(b.status.full);
    EXPECT_FALSE(b.status.have_comms);
}

// Mode 0 shows the instant set, 1 the running average and 2 the last average. N is given a
// different value in each set, so the number on the screen tells which one was read.
TEST(CpcRows, TheBmiModeChoosesTheReadingSet)
{
    auto p = fresh<CPC_BMI1710_prv_data>(CPC_BMI1710_kind);
    EXPECT_EQ(p.display_mode, 0);
    EXPECT_EQ(p.instant.fill_count, 0);
    EXPECT_EQ(p.instant.in.start_time, -1);
    EXPECT_EQ(p.instant.ra.start_time, -1);
    p.instant.in.N = 1.0;
    p.instant.ra.N = 2.0;
    p.avg.N = 3.0;
    // Flags are set in the instant set alone and Q1 in the last average alone. The other modes
    // must show 0000 and a blank, which proves that the whole row follows the mode and not just
    // the concentration. Here, unlike in the status blocks, zero flags are printed.
    p.instant.in.flags = 0x00A7;
    p.avg.Q1 = 0.3;
    const char *want[] = {" Concentration (cm-3):    1.0    StdDev (cm-3):", " Concentration (cm-3):    2.0    StdDev (cm-3):",
                          " Concentration (cm-3):    3.0    StdDev (cm-3):"};
    const char *flags_row[] = {" Q Sample (lpm):                 Flags:         00A7",
                               " Q Sample (lpm):                 Flags:         0000",
                               " Q Sample (lpm):          0.300  Flags:         0000"};
    for (int mode = 0; mode < 3; mode++) {
        p.display_mode = mode;
        Screen s = render(CPC_BMI1710_kind, p);
        EXPECT_EQ(s.lines[1], want[mode]) << mode;
        EXPECT_EQ(s.lines[8], flags_row[mode]) << mode;
    }
    // The labels use the same numbering as display_mode, so the two must change together.
    EXPECT_STREQ(CPC_mode_label(0), "D Displaying instantanous data");
    EXPECT_STREQ(CPC_mode_label(1), "D Displaying running average");
    EXPECT_STREQ(CPC_mode_label(2), "D Displaying last average");
    int m = 0;
    for (int i = 0; i < 3; i++)
        m = CPC_next_mode(m);
    // Three steps from mode 0 lead back to it, so the key that steps the mode can be pressed
    // without end.
    EXPECT_EQ(m, 0);
}

} // namespace
