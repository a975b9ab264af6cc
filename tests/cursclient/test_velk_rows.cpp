// The velk display's modes, rows and status line as functions of its
// records, read back from the window the display's own drawing writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursterm.h"
#include "displays/velk3w.h"
#include "frame.h"
#include "wins.h"

namespace {

// One curses screen for the whole program: the windows are drawn on it.
class CursesScreen : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test and TearDown once after the last, so draw()
    // can create windows at any time in between.
    void SetUp() override { ASSERT_TRUE(WINS_init(vaktest::CursPty::term_type(), pty_.out(), pty_.in())); }
    void TearDown() override { WINS_cleanup(); }

private:
    // 40 rows by 100 columns hold the largest mode window, 60 by 15, whole. As a member it
    // outlives TearDown, which still needs the terminal.
    vaktest::CursPty pty_{40, 100};
};

::testing::Environment *const g_screen = ::testing::AddGlobalTestEnvironment(new CursesScreen);

// One screen position, with the character and its attributes split apart so that text and colour
// can be checked separately.
struct Cell {
    char ch;
    chtype attr;
};

// Both vectors are indexed by row. A line may be shorter than the window is wide, so a column past
// its end can be looked up only in cells.
struct Drawn {
    std::vector<std::string> lines;       // blanks at the end cut
    std::vector<std::vector<Cell>> cells; // whole rows
};

// The mode's window drawn by the display's drawing (CPC_draw), as it
// stands afterwards.
Drawn draw(const VELK3W_prv_data &d)
{
    // The size follows from the mode in the record, so a test changes the layout just by setting
    // display_mode.
    int cols, rows;
    VELK3W_mode_size(d.display_mode, &cols, &rows);
    // The drawing gets its target through this head; everything in it but the window is zero.
    DISPLAY_inst_head h;
    memset(&h, 0, sizeof h);
    h.win = WINS_create(NULL, cols, rows);
    Drawn out;
    if (!h.win) {
        // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
        // returns one. The failure is recorded instead and the caller gets an empty result.
        ADD_FAILURE() << "no window";
        return out;
    }
    // The normal attribute is set and the window blanked before the rows are drawn over it.
    wattrset(h.win->win, FRAME_attr_normal());
    WINS_blank_window(h.win);
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    VELK3W_render(&d, &bf, CPC_draw, &h);
    SFMT_destroy_buffer(&bf);
    for (int y = 0; y < rows; y++) {
        std::string l;
        std::vector<Cell> cells;
        for (int x = 0; x < cols; x++) {
            // A chtype packs the character and its attributes into one number, and the masks take
            // them apart.
            chtype c = mvwinch(h.win->win, y, x);
            l += (char)(c & A_CHARTEXT);
            cells.push_back({(char)(c & A_CHARTEXT), c & (A_ATTRIBUTES & ~A_CHARTEXT)});
        }
        // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        l.erase(l.find_last_not_of(' ') + 1);
        out.lines.push_back(l);
        out.cells.push_back(cells);
    }
    // The window may go only now, after its cells have been copied.
    WINS_delete(h.win);
    return out;
}

// The record is filled with 0x5a before it is initialised, so a field that VELK3W_initial missed
// would hold an odd value rather than a zero that happens to look right.
VELK3W_prv_data fresh_velk()
{
    VELK3W_prv_data d;
    memset(&d, 0x5a, sizeof d);
    VELK3W_initial(&d);
    return d;
}

// Values from column 15 are written over the 15-character labels' last
// character; absorption is shown times 1e6, missing values blank.
TEST(VelkRows, Standard)
{
    VELK3W_prv_data d = fresh_velk();
    Drawn s = draw(d);
    // Even a missing value's blank field covers the label's colon.
    EXPECT_EQ(" Bap (1/Mm,1Hz)", s.lines[2]);
    EXPECT_EQ(" Spot:            0", s.lines[11]);
    // Centred in 52 columns: 52 / 2 - 8 / 2 = 22 blanks before the 8 characters.
    EXPECT_EQ(std::string(22, ' ') + "NO COMMS", s.lines[13]);
    d.status.have_comms = TRUE;
    d.instant.bap[0] = 12.5e-6;
    // A missing value in the middle must leave its column blank without pulling the third value to
    // the left.
    d.instant.bap[1] = MVC;
    d.instant.bap[2] = 1234.5e-6;
    d.avg.bap[1] = 3.25e-6;
    d.instant.Iref[0] = 123456;
    d.instant.Q = 1.5;
    d.instant.VQ = 2.25;
    d.instant.spot_index = 3;
    d.instant.flags = 0x12;
    s = draw(d);
    // The whole window is compared, so a stray character anywhere fails. Row 13 is empty now that
    // there are comms, and the flags are printed in hexadecimal.
    const std::vector<std::string> want = {
        "",
        "                  Blue       Green         Red",
        " Bap (1/Mm,1Hz)  12.50                 1234.50",
        " Bap (1/Mm,avg)               3.25",
        " Transmittance:",
        " I reference:     123456",
        " I sample:",
        " I norm RSD:",
        " Flow (slpm):     1.50        Volts:      2.2500",
        " T (C):",
        " Tcase (C):",
        " Spot:            3",
        " Flags:        0012",
        "",
        "",
    };
    EXPECT_EQ(want, s.lines);
}

TEST(VelkRows, ModesSizesAndLabels)
{
    // The next column holds the label of the key that leads on from that mode; the last mode leads
    // back to the standard display.
    struct Case {
        int cols, rows;
        const char *row3, *next;
    } cases[VELK3W_DM_COUNT] = {
        {52, 15, " Transmittance:", "D Display intensities"},
        {60, 15, " I odd ref:", "D Display intensity RSD"},
        {60, 15, " Ig odd ref:", "D Display normalized intensities"},
        {52, 13, " In spot 1:", "D Display normalized intensity RSD"},
        {52, 13, " Ing spot 1:", "D Display white filter ratio"},
        {52, 13, " Irw spot 1:", "D Display filter start ratio"},
        {52, 13, " Irz spot 1:", "D Standard display"},
    };
    VELK3W_prv_data d = fresh_velk();
    d.status.have_comms = TRUE;
    d.instant.spot_index = 5;
    d.instant.in.IB[9] = 4321;   // the odd reference is set 9
    d.instant.in.ID[0] = 17;     // the even reference set 0
    d.instant.in.InR[7] = 0.5;   // spot 8
    for (int m = 0; m < VELK3W_DM_COUNT; m++) {
        SCOPED_TRACE(m);
        d.display_mode = m;
        int cols, rows;
        VELK3W_mode_size(m, &cols, &rows);
        EXPECT_EQ(cases[m].cols, cols);
        EXPECT_EQ(cases[m].rows, rows);
        EXPECT_STREQ(cases[m].next, VELK3W_next_mode_label(m));
        Drawn s = draw(d);
        // The standard layout has one more row above, so the label is on row 4 there and on row 3
        // elsewhere. Only the label's length is compared, since values may follow it.
        EXPECT_EQ(cases[m].row3, s.lines[m == 0 ? 4 : 3].substr(0, strlen(cases[m].row3)));
        // No status line: the spot stands in its place, except in the
        // standard layout.
        if (m != 0) {
            // The spot is on the second row from the bottom: 15 - 2 = 13 or 13 - 2 = 11.
            EXPECT_EQ(" Spot: 5", s.lines[rows == 15 ? 13 : 11]);
        }
    }
    d.display_mode = VELK3W_DM_I;
    Drawn s = draw(d);
    EXPECT_EQ(" I odd ref:        4321", s.lines[3]);
    EXPECT_EQ(" I even ref:                                             17", s.lines[4]);
    d.display_mode = VELK3W_DM_In;
    // Spot 1 is on row 3, so spot 8 is on row 3 + 7 = 10.
    EXPECT_EQ(" In spot 8:                               0.5000000", draw(d).lines[10]);
}

// The status line over comms, the filter states and the error flag: where
// the drawing puts it and in which colours.
TEST(VelkRows, StatusLine)
{
    // Missing comms win over any filter state. The 0x0100 bit replaces the text in ST_PAUSE_RUN
    // and ST_REQUIRE_CHANGE, with or without other bits set; in the running, waiting and white
    // change rows that carry it, it changes nothing. A null text stands for an empty status row.
    struct Case {
        BOOL comms;
        int state;
        unsigned short flags;
        const char *text;
        CPC_look look;
        bool centred;
    } cases[] = {
        {FALSE, ST_IN_FILTER_CHANGE, 0, "NO COMMS", CPC_LOOK_BLINK, true},
        {TRUE, ST_RUN, 0x0100, nullptr, CPC_LOOK_NORMAL, false},
        {TRUE, ST_WAIT_SPOT_STABLITY, 0x0100, "Waiting for spot stability...", CPC_LOOK_NORMAL, false},
        {TRUE, ST_IN_FILTER_CHANGE, 0, "Changing filter...", CPC_LOOK_NORMAL, false},
        {TRUE, ST_IN_WHITE_CHANGE, 0x0100, "Changing white filter...", CPC_LOOK_NORMAL, false},
        {TRUE, ST_FILTER_END_WAIT_STABLITY, 0, "Waiting for filter stability...", CPC_LOOK_NORMAL, false},
        {TRUE, ST_WHITE_END_WAIT_STABLITY, 0, "Waiting for white filter stability...", CPC_LOOK_NORMAL, false},
        {TRUE, ST_PAUSE_RUN, 0, "FLOW DISABLED ON SPOT 4", CPC_LOOK_NORMAL, false},
        {TRUE, ST_PAUSE_RUN, 0x0101, "FILTER OR LED ERROR", CPC_LOOK_RED, true},
        {TRUE, ST_PAUSE_SPOT_WAIT_STABLITY, 0, "FLOW DISABLED WITH PENDING SPOT 4", CPC_LOOK_NORMAL, false},
        {TRUE, ST_REQUIRE_CHANGE, 0, "FILTER CHANGE REQUIRED", CPC_LOOK_BLINK, false},
        {TRUE, ST_REQUIRE_CHANGE, 0x0100, "FILTER OR LED ERROR", CPC_LOOK_RED, true},
        {TRUE, ST_REQUIRE_WHITE, 0, "WHITE FILTER CHECK REQUIRED", CPC_LOOK_BLINK, false},
    };
    for (const Case &c : cases) {
        VELK3W_prv_data d = fresh_velk();
        d.status.have_comms = c.comms;
        d.filter_status.status = c.state;
        // The two flow texts end in this number.
        d.filter_status.active_spot = 4;
        d.instant.flags = c.flags;
        SCOPED_TRACE(c.text ? c.text : "nothing");
        Drawn s = draw(d);
        // at() throws if draw() came back empty, where an index would read past the end.
        const std::string &row = s.lines.at(13);
        if (!c.text) {
            EXPECT_EQ("", row);
            continue;
        }
        size_t len = strlen(c.text);
        // Both halves are whole-number divisions: for the 19 characters of the error text 26 - 9 =
        // 17. The texts that are not centred start at column 1.
        int col = c.centred ? 52 / 2 - (int)len / 2 : 1;
        EXPECT_EQ(std::string((size_t)col, ' ') + c.text, row);
        chtype colour = s.cells[13][col].attr & A_COLOR;
        // Blinking and red looks share one colour pair, so this tells them from normal but not
        // from each other.
        EXPECT_EQ(c.look == CPC_LOOK_NORMAL ? COLOR_PAIR(CP_WHITE_BLUE) : COLOR_PAIR(CP_RED_BLUE), colour);
    }
}

} // namespace
