// The window manager and the status line on a real curses screen (a
// pseudo-terminal): restore, focus, panel order, moves, sizes, saving,
// colours, the status characters, the clock and a changing terminal size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "conf.h"
#include "cursdialog.h"
#include "cursterm.h"
#include "frame.h"
#include "status.h"
#include "stderr_capture.h"
#include "util.h"
#include "wins.h"

namespace {

using vaktest::CursPty;

// Drives the window manager and status line on a pseudo-terminal and checks them through the
// window structures, the configuration and the cells read back from the screen. The fixture makes
// a new g_conf for each test, while start() is a separate step so that a test can store settings
// before the windows read them. Calls and keys change the windows, but the screen shows it only
// after frame(), or after a status update and a paint. The wait test at the end sets up its own
// terminal because it needs a different input stream.
class Frame : public ::testing::Test {
protected:
    void SetUp() override { g_conf = CONF_alloc(); }
    // A failed ASSERT leaves only this function, not the test that called it. The flag is set
    // last, so TearDown runs the cleanups only when both parts came up.
    void start()
    {
        ASSERT_TRUE(WINS_init(CursPty::term_type(), pty.out(), pty.in()));
        ASSERT_TRUE(STATUS_init());
        started = true;
    }
    // Takes things down in the reverse order of start(), with the configuration last. The pointer
    // is cleared so that no later code finds the freed one.
    void TearDown() override
    {
        if (started) {
            STATUS_cleanup();
            WINS_cleanup();
        }
        CONF_free(g_conf);
        g_conf = nullptr;
    }
    // Values are passed as text because that is how the configuration holds them. The cast on the
    // closing NULL matters: in a variable argument list a bare NULL may be passed as an int and
    // not end the path.
    static void save(const char *ident, const char *x, const char *y, const char *vis)
    {
        CONF_set_va(g_conf, x, "Windows", ident, "XPos", (const char *)NULL);
        CONF_set_va(g_conf, y, "Windows", ident, "YPos", (const char *)NULL);
        CONF_set_va(g_conf, vis, "Windows", ident, "Visible", (const char *)NULL);
    }
    // getbegyx is a macro that assigns to its arguments, row first, hence no addresses and y
    // before x.
    static void pos(WINS_window *w, int *x, int *y) { getbegyx(w->win, *y, *x); }
    // Fills the window with its letter so that the screen tells which is on top.
    static void fill(WINS_window *w, char c)
    {
        // Writing the last cell can make curses report an error, as the cursor cannot advance, but
        // the character is still placed, so the result is ignored.
        int h, wd;
        getmaxyx(w->win, h, wd);
        for (int r = 0; r < h; r++)
            for (int k = 0; k < wd; k++)
                mvwaddch(w->win, r, k, (chtype)c);
    }
    // Two steps: the manager brings its panels up to date, then the terminal's contents are
    // painted for at(), find() and row() to read.
    static void frame()
    {
        WINS_update();
        CursPty::paint();
    }
    // Drops the attributes, so a comparison with a plain letter holds whatever the colour.
    static char at(int y, int x) { return (char)(CursPty::cell(y, x) & A_CHARTEXT); }

    // Rows first, then columns. Being a member, it exists before SetUp and until after TearDown.
    CursPty pty{24, 80};
    bool started = false;
};

TEST_F(Frame, RestoreFromTheConfiguration)
{
    save("A", "5", "3", "TRUE");
    save("B", "10", "4", "1");
    save("C", "2", "2", "FALSE");
    save("E", "200", "100", "t");
    save("F", "7", "", "TRUE"); // a key empty: centred, hidden
    start();
    // Centring halves the screen and the window separately: 80 / 2 - 20 / 2 = 30 and 24 / 2 - 5 /
    // 2 = 12 - 2 = 10. E is clamped to 80 - 20 = 60 and 24 - 1 - 5 = 18.
    struct {
        const char *ident;
        int x, y;
        bool visible;
    } cases[] = {
        {"A", 5, 3, true}, {"B", 10, 4, true}, {"C", 2, 2, false},
        {"D", 30, 10, false}, // nothing saved: centred
        {"E", 60, 18, true},  // pulled back onto the screen
        {"F", 30, 10, false},
    };
    WINS_window *last_visible = nullptr;
    for (auto &c : cases) {
        WINS_window *w = WINS_create(c.ident, 20, 5);
        ASSERT_NE(w, nullptr) << c.ident;
        int x, y;
        pos(w, &x, &y);
        EXPECT_EQ(x, c.x) << c.ident;
        EXPECT_EQ(y, c.y) << c.ident;
        EXPECT_EQ((bool)w->visible, c.visible) << c.ident;
        EXPECT_TRUE(w->saveable) << c.ident;
        if (c.visible)
            last_visible = w;
    }
    int focused = 0;
    // The windows are looked up again by name in a second pass, because the focus is settled only
    // once all have been created: B takes it from A, then E from B.
    for (auto &c : cases) {
        WINS_UID id = {};
        strcpy(id, c.ident);
        WINS_window *w = WINS_window_by_uid(&id);
        ASSERT_NE(w, nullptr);
        focused += w->focused;
        EXPECT_EQ(w->focused, w == last_visible) << c.ident << ": the last restored visible one has the focus";
    }
    EXPECT_EQ(focused, 1);
    // Windows without a name are numbered in order of creation. Such a number says nothing about
    // the window in another run, and they are not saveable.
    WINS_window *unnamed = WINS_create(nullptr, 10, 3);
    WINS_window *unnamed2 = WINS_create("", 10, 3);
    EXPECT_STREQ(unnamed->ident, "0");
    EXPECT_STREQ(unnamed2->ident, "1");
    EXPECT_FALSE(unnamed->saveable);
}

TEST_F(Frame, TabMovesTheFocusPastFlag4AndShowTakesItWhenNoneHasIt)
{
    start();
    WINS_window *a = WINS_create("a", 10, 3), *strip = WINS_create("strip", 10, 3), *b = WINS_create("b", 10, 3);
    // The flags are set after creation and take effect from then on.
    strip->flags = WINS_FLAG_ON_TOP | WINS_FLAG_NO_TAB;
    EXPECT_TRUE(WINS_keypress(9)) << "taken even when nothing moves";
    EXPECT_FALSE(a->focused || strip->focused || b->focused) << "TAB with all hidden does nothing";
    // WINS_FLAG_NO_TAB keeps a window out of the TAB order only; it can still be given the focus.
    WINS_show_window(strip);
    EXPECT_TRUE(strip->focused) << "shown with no focus anywhere, it takes it";
    WINS_show_window(a);
    WINS_show_window(b);
    EXPECT_FALSE(a->focused) << "a focus already held stays";
    WINS_focus_window(a);
    // The visible strip is skipped, which leaves a and b, so either key simply switches between
    // the two.
    struct {
        int key;
        WINS_window *want;
    } steps[] = {{9, b}, {9, a}, {0x20001, b}, {0x20001, a}};
    for (auto &s : steps) {
        EXPECT_TRUE(WINS_keypress(s.key));
        EXPECT_TRUE(s.want->focused) << s.want->ident;
        // Adding up the flags shows that the old window lost the focus, not just that the new one
        // gained it.
        EXPECT_EQ(a->focused + b->focused + strip->focused, 1);
    }
    EXPECT_FALSE(WINS_keypress('x'));
}

TEST_F(Frame, AHiddenFocusedWindowPassesTheFocusBackSkippingFlag2First)
{
    start();
    // The order of creation is the order of the focus search: summary, a, b, c.
    WINS_window *summary = WINS_create("summary", 10, 3), *a = WINS_create("a", 10, 3),
                *b = WINS_create("b", 10, 3), *c = WINS_create("c", 10, 3);
    summary->flags = WINS_FLAG_AT_BOTTOM;
    for (WINS_window *w : {summary, a, b, c})
        WINS_show_window(w);
    WINS_focus_window(a);
    WINS_hide_window(a);
    // The step back from a meets summary first, passes over it because a window without the flag
    // is still visible, and wraps to c.
    EXPECT_TRUE(c->focused) << "backwards from a, wrapping past the flag 2 window";
    WINS_hide_window(c);
    EXPECT_TRUE(b->focused);
    WINS_hide_window(b);
    EXPECT_TRUE(summary->focused) << "the flag 2 window when it is the only one left";
    WINS_hide_window(summary);
    EXPECT_FALSE(summary->focused);
    WINS_show_window(b);
    EXPECT_TRUE(b->focused) << "no window had the focus";
    // ESC and CTRL-W through the default key handler, only when focused.
    EXPECT_FALSE(WINS_default_keyhandler(c, 27)) << "not focused";
    EXPECT_FALSE(WINS_default_keyhandler(nullptr, 27));
    EXPECT_FALSE(WINS_default_keyhandler(b, 'q'));
    EXPECT_TRUE(WINS_default_keyhandler(b, 23));
    EXPECT_FALSE(b->visible);
}

TEST_F(Frame, Flags1And2AsTheScreenShowsThem)
{
    start();
    WINS_window *summary = WINS_create("summary", 30, 8), *disp = WINS_create("disp", 30, 8),
                *strip = WINS_create("strip", 30, 8);
    summary->flags = WINS_FLAG_AT_BOTTOM;
    strip->flags = WINS_FLAG_ON_TOP | WINS_FLAG_NO_TAB;
    // All three cover the same area, columns 10 to 39 and rows 5 to 12, so the cell at row 6,
    // column 12 lies in each and shows whichever is on top.
    for (WINS_window *w : {strip, disp, summary})
        WINS_absolute_move(w, 10, 5);
    fill(summary, 'S');
    fill(disp, 'D');
    fill(strip, 'R');
    WINS_show_window(summary);
    WINS_show_window(strip);
    // disp is shown last and would cover the strip if the order of showing alone decided.
    WINS_show_window(disp);
    frame();
    EXPECT_EQ(at(6, 12), 'R') << "flag 1 on top\n" << CursPty::screen_text();
    // The strip has to go first, or it would hide which of the other two is in front.
    WINS_hide_window(strip);
    WINS_focus_window(disp);
    frame();
    EXPECT_EQ(at(6, 12), 'D');
    WINS_focus_window(summary);
    frame();
    EXPECT_EQ(at(6, 12), 'S') << "flag 2 on top while focused";
    // TAB moves the focus from summary to disp, the only other visible window.
    WINS_keypress(9);
    frame();
    EXPECT_EQ(at(6, 12), 'D') << "and at the bottom again once not";
}

TEST_F(Frame, MovesAgainstEachEdgeStopThere)
{
    start();
    WINS_window *w = WINS_create("w", 20, 5);
    WINS_focus_window(w);
    // The window starts centred at 30, 10 and each row goes on from where the previous one
    // stopped, so the coordinate that is not being moved is checked as well. There are more
    // presses than needed, to push against the edge.
    struct {
        const char *name;
        int key, presses, x, y;
    } cases[] = {
        {"right edge", KEY_RIGHT, 80, 60, 10},
        {"bottom edge, above the status row", KEY_DOWN, 30, 60, 18},
        {"left edge", KEY_LEFT, 80, 0, 18},
        {"top edge", KEY_UP, 30, 0, 0},
    };
    for (auto &c : cases) {
        for (int i = 0; i < c.presses; i++)
            EXPECT_TRUE(WINS_default_keyhandler(w, c.key));
        int x, y;
        pos(w, &x, &y);
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }
    // Moves off the corner first, so that centring has something to undo.
    WINS_relative_move(w, 3, 2);
    WINS_center(w);
    int x, y;
    pos(w, &x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 10);
    // A null window is reported on stderr and the call returns; the test would not get to the next
    // line if it ended the program.
    std::string err = capture_stderr([] {
        WINS_relative_move(nullptr, 1, 1);
        WINS_blank_window(nullptr);
    });
    EXPECT_NE(err.find("assertion failed ("), std::string::npos) << err;
    EXPECT_NE(err.find("): win != NULL"), std::string::npos) << err;
}

TEST_F(Frame, SetSizeKeepsStateAndPosition)
{
    start();
    WINS_window *shown = WINS_create("shown", 20, 5), *hidden = WINS_create("hidden", 20, 5);
    WINS_absolute_move(shown, 50, 2);
    WINS_absolute_move(hidden, 0, 0);
    WINS_focus_window(shown);
    // At column 50 a width of 40 would reach 90, so the window moves to 80 - 40 = 40. Row 2 + 10
    // still fits above row 23 and stays.
    WINS_set_size(shown, 40, 10);
    int h, wd, x, y;
    getmaxyx(shown->win, h, wd);
    pos(shown, &x, &y);
    EXPECT_EQ(wd, 40);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(x, 40) << "moved left as far as needed";
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(shown->visible && shown->focused);
    // Comparing the curses window itself shows that an unchanged size does not even rebuild it.
    WINDOW *before = hidden->win;
    WINS_set_size(hidden, 20, 5);
    EXPECT_EQ(hidden->win, before) << "same size: nothing";
    WINS_set_size(hidden, 12, 4);
    // Filled after the resize, so the letters take up the new width: the 12 in a row found below
    // prove both the size and the showing.
    fill(hidden, 'H');
    frame();
    EXPECT_FALSE(hidden->visible);
    EXPECT_FALSE(CursPty::find("HHHH")) << "a hidden window stays hidden\n" << CursPty::screen_text();
    WINS_show_window(hidden);
    frame();
    EXPECT_TRUE(CursPty::find("HHHHHHHHHHHH"));
}

TEST_F(Frame, SavedKeysAndDelete)
{
    start();
    // The colon in the name is harmless in the lookups below, as those paths are separated by
    // semicolons.
    WINS_window *a = WINS_create("Disp:a", 20, 5), *b = WINS_create("b", 20, 5);
    // Takes the name 0, which the last row of the table looks for and must not find.
    WINS_create(nullptr, 10, 3);
    WINS_absolute_move(a, 7, 8);
    WINS_focus_window(a);
    WINS_absolute_move(b, 1, 2);
    // Writes to g_conf in memory, so the lookups can follow directly.
    WINS_save_window_setup();
    struct {
        const char *path, *want;
    } cases[] = {
        {"Windows;Disp:a;XPos", "7"}, {"Windows;Disp:a;YPos", "8"}, {"Windows;Disp:a;Visible", "TRUE"},
        {"Windows;b;XPos", "1"},      {"Windows;b;YPos", "2"},      {"Windows;b;Visible", "FALSE"},
        {"Windows;0;XPos", nullptr},
    };
    for (auto &c : cases) {
        const char *v = CONF_lookup(g_conf, c.path);
        if (c.want)
            EXPECT_STREQ(v, c.want) << c.path;
        else
            EXPECT_EQ(v, nullptr) << c.path << ": unnamed windows are not saved";
    }
    // The function returns the address inside the window and also fills the caller's copy. After
    // the delete only the copy may be used, and the lookup compares names, not addresses.
    WINS_UID copy;
    EXPECT_EQ(WINS_uid_of_window(a, &copy), &a->ident);
    EXPECT_STREQ(copy, "Disp:a");
    EXPECT_EQ(WINS_uid_of_window(nullptr, nullptr), nullptr);
    // a had the focus, and b, the only other named window, is hidden, so the focus goes to none of
    // them.
    WINS_delete(a);
    EXPECT_EQ(WINS_window_by_uid(&copy), nullptr);
    EXPECT_FALSE(b->focused) << "a hidden window does not get the focus";
    WINS_delete(nullptr);
}

TEST_F(Frame, ColoursOnAndOff)
{
    // Has to be stored before start(), which sets up the colours.
    CONF_set(g_conf, "Settings;EnableColor", "FALSE");
    start();
    // The colours each pair has when colour is on. With colour off the same pairs are all white on
    // black, so drawing code can use the same attributes in both cases.
    struct {
        short pair, fg, bg;
    } on[] = {
        {CP_WHITE_BLACK, COLOR_WHITE, COLOR_BLACK}, {CP_WHITE_BLUE, COLOR_WHITE, COLOR_BLUE},
        {CP_YELLOW_BLUE, COLOR_YELLOW, COLOR_BLUE}, {CP_YELLOW_BLACK, COLOR_YELLOW, COLOR_BLACK},
        {CP_RED_BLUE, COLOR_RED, COLOR_BLUE},       {CP_WHITE_RED, COLOR_WHITE, COLOR_RED},
    };
    for (auto &c : on) {
        short fg, bg;
        pair_content(c.pair, &fg, &bg);
        EXPECT_EQ(fg, COLOR_WHITE) << "off from the setting, pair " << c.pair;
        EXPECT_EQ(bg, COLOR_BLACK) << "off from the setting, pair " << c.pair;
    }
    // Switching at run time redefines the pairs; their numbers stay, and with them the attributes
    // already in use.
    WINS_setcolors(TRUE);
    for (auto &c : on) {
        short fg, bg;
        pair_content(c.pair, &fg, &bg);
        EXPECT_EQ(fg, c.fg) << c.pair;
        EXPECT_EQ(bg, c.bg) << c.pair;
    }
    // The attribute values the console and its displays pass around.
    EXPECT_EQ(COLOR_PAIR(CP_WHITE_BLUE), 0x200u);
    // The pair number sits from bit 8 up and bold is bit 21: pair 3 gives 0x300, and 0x200000 is
    // added for bold.
    EXPECT_EQ(A_BOLD | COLOR_PAIR(CP_YELLOW_BLUE), 0x200300u);
    EXPECT_EQ(A_BOLD | COLOR_PAIR(CP_YELLOW_BLACK), 0x200400u);
    EXPECT_EQ(COLOR_PAIR(CP_WHITE_BLACK), 0x100u);
    EXPECT_EQ(COLOR_PAIR(CP_RED_BLUE), 0x500u);
    EXPECT_EQ(CP_LAST, 7);
}

TEST_F(Frame, StatusCharactersSortedAndTheClock)
{
    start();
    // The screen behind the panels is refreshed with them.
    WINS_create("w", 10, 3);
    // Entries are added out of order, so the sorted row cannot come from the order of adding.
    STATUS_entry *b = STATUS_addentry('b', TRUE);
    STATUS_addentry('a', FALSE);
    // Takes up no column: once the 0x80 entry is deleted the row starts with C at column 0.
    STATUS_addentry(0, TRUE);
    STATUS_entry *cap = STATUS_addentry('C', TRUE);
    STATUS_addentry('~', TRUE);
    STATUS_entry *low = STATUS_addentry((char)0x80, TRUE); // below every ASCII one when signed
    STATUS_entry *b2 = STATUS_addentry('b', FALSE);
    ASSERT_NE(b, nullptr);
    STATUS_update_at(1798302750.25);
    CursPty::paint();
    std::string row = CursPty::row(23);
    // The 0x80 character is drawn as curses spells it, at the start.
    size_t first = row.find('C');
    ASSERT_NE(first, std::string::npos) << CursPty::screen_text();
    EXPECT_GT(first, 0u) << "the signed 0x80 sorts first: " << row;
    EXPECT_EQ(row.substr(first, 5), "Cabb~");
    // The clock is 34 characters and right-aligned: 80 - 34 = 46.
    EXPECT_EQ(row.substr(46), "UTC: 2026-12-26 16:32:30 360.68924");
    int ya = 23, xa = (int)first;
    EXPECT_EQ(CursPty::cell(ya, xa) & (A_BOLD | A_COLOR), A_BOLD | COLOR_PAIR(CP_YELLOW_BLACK)) << "logging";
    EXPECT_EQ(CursPty::cell(ya, xa + 1) & (A_BOLD | A_COLOR), COLOR_PAIR(CP_WHITE_BLACK)) << "not logging";
    EXPECT_EQ(CursPty::cell(23, 50) & A_COLOR, COLOR_PAIR(CP_WHITE_BLACK)) << "clock";
    // Logging follows the entry; the entry of the same character stays apart.
    STATUS_setlogging(cap, FALSE);
    STATUS_deleteentry(b);
    STATUS_deleteentry(low);
    // Clears the screen behind the panels, so that characters of the longer first row cannot
    // remain beside the shorter second one.
    erase();
    STATUS_update_at(0);
    CursPty::paint();
    row = CursPty::row(23);
    EXPECT_EQ(row.substr(0, 4), "Cab~") << row;
    // C was logging and has been switched off through its entry, so the bold must be gone.
    EXPECT_EQ(CursPty::cell(23, 0) & A_BOLD, 0u);
    EXPECT_EQ(CursPty::cell(23, 2) & A_BOLD, 0u) << "the remaining b is the one not logging";
    (void)b2;
    std::string err = capture_stderr([] { STATUS_setlogging(nullptr, TRUE); });
    EXPECT_NE(err.find("): se != NULL"), std::string::npos) << err;
}

TEST_F(Frame, ATerminalSizeChangeReachesCursesAtTheNextPass)
{
    start();
    EXPECT_EQ(LINES, 24);
    EXPECT_EQ(COLS, 80);
    // Only the terminal changes here. LINES and COLS follow in WINS_update, so code that uses them
    // in between still sees the old size.
    pty.resize(30, 100);
    WINS_update();
    EXPECT_EQ(LINES, 30);
    EXPECT_EQ(COLS, 100);
    WINS_window *w = WINS_create("w", 20, 5);
    // Clamped to the new size: 100 - 20 = 80 and 30 - 1 - 5 = 24.
    WINS_absolute_move(w, 95, 40);
    int x, y;
    pos(w, &x, &y);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 24);
    STATUS_update_at(0);
    CursPty::paint();
    // The status row has moved to row 29 and the clock to column 100 - 34 = 66.
    EXPECT_EQ(CursPty::row(29).substr(66), "UTC: 1970-01-01 00:00:00   1.00000");
    pty.resize(20, 60);
    WINS_update();
    EXPECT_EQ(LINES, 20);
    EXPECT_EQ(COLS, 60);
    // ncurses can queue KEY_RESIZE as input when the size changes, and this must not be handed on
    // as a key.
    EXPECT_FALSE(CURSKEYS_handle_keys(nullptr, nullptr)) << "no key that nobody typed";
}

// After every size change each window has the size it was made with, is
// held on the screen above the status row as far as it fits, and is whole
// again once the screen is large enough.
TEST_F(Frame, WindowsKeepTheirSizeAndStayOnTheScreenThroughSizeChanges)
{
    start();
    // The size columns are the ones each window must keep throughout; x and y are only the
    // starting place.
    struct Win {
        const char *ident;
        int cols, rows, x, y;
        WINS_window *w;
    } wins[] = {
        {"debug", 72, 19, 4, 2, nullptr},
        {"help", 60, 12, 10, 11, nullptr},
        {"edge", 80, 6, 0, 17, nullptr}, // as wide as the first screen, at its foot
        {"small", 20, 5, 55, 3, nullptr},
    };
    for (Win &w : wins) {
        w.w = WINS_create(w.ident, w.cols, w.rows);
        ASSERT_NE(w.w, nullptr);
        WINS_absolute_move(w.w, w.x, w.y);
        WINS_show_window(w.w);
    }
    // Keeps small in front for the whole test, so that its corners can be read from the screen at
    // the end of each round.
    WINS_focus_window(wins[3].w);
    // Rows, then columns. The sizes shrink, grow and pass through 8 by 30, where of the four only
    // small, 20 by 5, still fits above the status row.
    const int sizes[][2] = {{20, 60}, {24, 80}, {24, 100}, {8, 30}, {40, 100}, {24, 80}};
    for (const auto &sz : sizes) {
        pty.resize(sz[0], sz[1]);
        // The letters are written while curses still has the old size, so they have to survive the
        // change that frame() brings in.
        for (const Win &w : wins)
            fill(w.w, w.ident[0]);
        frame();
        ASSERT_EQ(LINES, sz[0]);
        ASSERT_EQ(COLS, sz[1]);
        for (const Win &w : wins) {
            SCOPED_TRACE(std::string(w.ident) + " at " + std::to_string(sz[1]) + "x" + std::to_string(sz[0]));
            int h, wd, x, y;
            getmaxyx(w.w->win, h, wd);
            pos(w.w, &x, &y);
            EXPECT_EQ(wd, w.cols);
            EXPECT_EQ(h, w.rows);
            EXPECT_GE(x, 0);
            EXPECT_GE(y, 0);
            // A window wider than the screen cannot keep its right edge on it, so then only the
            // check against 0 applies. At 60 columns help just fits, while debug and edge do not.
            // The same goes for the height below.
            if (w.cols <= COLS) {
                EXPECT_LE(x + w.cols, COLS);
            }
            if (w.rows <= LINES - 1) {
                EXPECT_LE(y + w.rows, LINES - 1) << "above the status row";
            }
        }
        // The focused window is on top, wholly on the screen.
        int x, y;
        pos(wins[3].w, &x, &y);
        EXPECT_EQ(at(y, x), 's');
        // Row y + 4 and column x + 19 are the last cell of a 20 by 5 window; with the first cell
        // it shows that nothing was cut off.
        EXPECT_EQ(at(y + 4, x + 19), 's');
    }
}

TEST_F(Frame, WaitingForInputEndsWithTheKey)
{
    start();
    // Runs into the time limit, which is short as the test has to sit it out.
    EXPECT_FALSE(WINS_wait_input(0.05)) << "nothing typed";
    ASSERT_TRUE(pty.keys("a"));
    // The limit is long but is not waited for, as the key has already been typed. The wait only
    // reports the key and leaves it for getch() to take.
    EXPECT_TRUE(WINS_wait_input(30.0));
    EXPECT_EQ(getch(), 'a');
}

// A terminal that hung up, or an input that can never give a key, is no
// input: the wait must not return at once, or the main loop spins. A hang-up
// ends the console as SIGHUP does.
TEST(WaitInput, NothingToReadIsNoInput)
{
    struct {
        const char *what;
        bool hang_up; // else /dev/null
        bool ends;
    } cases[] = {
        {"input hung up", true, true},
        {"input from /dev/null", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CursPty pty{24, 80};
        FILE *in = nullptr;
        if (c.hang_up) {
            // With the writing end closed at once, the reading end is at end of file from the
            // start, which is how a hung-up terminal looks to the reader.
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[1]);
            in = fdopen(fds[0], "r");
        } else {
            in = fopen("/dev/null", "r");
        }
        ASSERT_NE(in, nullptr);
        g_conf = CONF_alloc();
        // Cleared before each round, so that the exit asked for by the hang-up does not count for
        // /dev/null as well.
        g_util_in_signal_exit = 0;
        ASSERT_TRUE(WINS_init(CursPty::term_type(), pty.out(), in));
        EXPECT_FALSE(WINS_wait_input(0.05));
        // Only the hang-up asks for an exit; /dev/null just never gives a key.
        EXPECT_EQ(UTIL_exit_poll() != 0, c.ends);
        // Curses goes first, since it still holds the stream that is closed below.
        WINS_cleanup();
        // Cleared again so that tests run later do not find an exit pending.
        g_util_in_signal_exit = 0;
        fclose(in);
        CONF_free(g_conf);
        g_conf = nullptr;
    }
}

} // namespace
