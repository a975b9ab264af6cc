// Instrument displays in the running console: the skeleton registered by a
// bus probe opens from the root menu and by ALT, follows MSG_LOG_INFO on the
// status line, stays one per source, goes with its source, and gets its
// saved position back after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_station.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/log.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class Displays : public ::testing::Test {
protected:
    ConsoleStation st;

    std::string status_row() { return st.term.lines().back(); }
    // The status line's character, with its colour.
    bool status_cell(char c, TermCell *out) { return st.status_cell(c, out); }
    // Two windows centred on top of each other: each ESC hides the
    // focused one, the one on top.
    void both_open_one_on_the_other()
    {
        std::string top;
        ASSERT_TRUE(wait_until([&] {
            std::string t = st.term.text();
            top = t.find("Skel One") != std::string::npos ? "Skel One"
                  : t.find("Skel Two") != std::string::npos ? "Skel Two"
                                                            : "";
            return !top.empty();
        })) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_text(top == "Skel One" ? "Skel Two" : "Skel One")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text("Skel")) << st.term.text();
    }
    // The console with one skeleton display, its window open.
    void open_skel()
    {
        ASSERT_TRUE(st.start());
        ConsoleStation::register_instrument(st.probe, "inst_skel", "Skel One", 'k');
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return status_cell('k', &c); }));
        ASSERT_TRUE(st.term.keys({"M-k"}));
        ASSERT_TRUE(st.term.wait_text("Skel One"));
    }
    size_t on_screen(const std::string &text) { return count_of(st.term.text(), text); }
    void close_menu()
    {
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text("Save configuration"));
    }
};

TEST_F(Displays, SkeletonOpensFromMenuAndByAltInEitherCase)
{
    ASSERT_TRUE(st.start());
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Skel One", 'k');
    BusProbe second;
    ASSERT_TRUE(second.connect("PROBE2"));
    ConsoleStation::register_instrument(second, "inst_skel", "Skel Two", 'k');
    ASSERT_TRUE(st.term.wait_screen([](const std::vector<std::string> &l) { return l.back().find("kk") == 0; }))
        << st.term.text();

    // Menu: the entries with their character.
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("k Skel One")) << st.term.text();
    EXPECT_EQ(on_screen("k Skel Two"), 1u) << st.term.text();
    close_menu();

    // ALT with the capital: no entry has 'K', both 'k' entries open.
    ASSERT_TRUE(st.term.keys({"M-K"}));
    both_open_one_on_the_other();
    // ALT with the small letter, and the menu entry.
    ASSERT_TRUE(st.term.keys({"M-k"}));
    both_open_one_on_the_other();
    ASSERT_TRUE(st.menu_choose("k Skel One"));
    ASSERT_TRUE(st.term.wait_no_text("Quit")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Skel One"));
    EXPECT_EQ(on_screen("Skel Two"), 0u) << st.term.text();
}

TEST_F(Displays, StatusFollowsLogInfoAndOneDisplayPerSource)
{
    ASSERT_TRUE(st.start());
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Skel One", 'k');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return status_cell('k', &c); })) << st.term.text();
    EXPECT_TRUE(c.bold);

    NET_LOG_Info off{FALSE};
    st.probe.send_struct("MSG_LOG_INFO", MSGFLAG_BROADCAST, nullptr, off);
    ASSERT_TRUE(wait_until([&] { return status_cell('k', &c) && !c.bold; })) << st.term.text();
    // Another source's mark changes nothing here.
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    NET_LOG_Info on{TRUE};
    other.send_struct("MSG_LOG_INFO", MSGFLAG_BROADCAST, nullptr, on);
    other.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(st.probe.wait_for_type("MSG_LOG_FLUSH"));
    ASSERT_TRUE(status_cell('k', &c));
    EXPECT_FALSE(c.bold);
    st.probe.send_struct("MSG_LOG_INFO", MSGFLAG_BROADCAST, nullptr, on);
    ASSERT_TRUE(wait_until([&] { return status_cell('k', &c) && c.bold; }));

    // Again, and as another type: still one display.
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Skel One", 'k');
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Skel Again", 'j');
    // A later registration that does show proves the earlier ones arrived.
    ConsoleStation::register_instrument(other, "inst_skel", "Other", 'o');
    ASSERT_TRUE(wait_until([&] { return status_cell('o', &c); }));
    EXPECT_EQ(count_of(status_row(), "k"), 1u) << status_row();
    EXPECT_FALSE(status_cell('j', &c));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("o Other"));
    EXPECT_EQ(on_screen("k Skel One"), 1u) << st.term.text();
    EXPECT_EQ(on_screen("Skel Again"), 0u);
    close_menu();

    // Termination takes window, status character and menu entry.
    ASSERT_TRUE(st.term.keys({"M-k"}));
    ASSERT_TRUE(st.term.wait_text("Skel One"));
    st.probe.disconnect();
    ASSERT_TRUE(st.term.wait_no_text("Skel One")) << st.term.text();
    EXPECT_FALSE(status_cell('k', &c));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("o Other"));
    EXPECT_EQ(on_screen("Skel One"), 0u);
}

TEST_F(Displays, CharacterZeroHasNoStatusAndAPlainLabel)
{
    ASSERT_TRUE(st.start());
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Nameless", 0);
    // Nothing else shows the registration: the menu is opened until it lists it.
    ASSERT_TRUE(wait_until([&] {
        if (!st.term.keys({"Enter"}) || !st.term.wait_text("Quit"))
            return false;
        if (st.term.text().find("  Nameless") != std::string::npos)
            return true;
        st.term.keys({"Escape"});
        st.term.wait_no_text("Quit");
        return false;
    })) << st.term.text();
    // Listed with the other character-0 entries, before "Client options".
    std::string t = st.term.text();
    EXPECT_LT(t.find("Nameless"), t.find("Client options"));
    std::string s = status_row();
    EXPECT_EQ(s.find("UTC"), s.find_first_not_of(' ')) << s;
}

// A display name from the bus with control characters and a high byte:
// each is one blank cell, so neither the root menu nor the display's menu
// loses a border.
TEST_F(Displays, ANameWithControlCharactersKeepsTheMenuBorders)
{
    ASSERT_TRUE(st.start());
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Bad\nname\t\x9b" "x", 'k');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return status_cell('k', &c); })) << st.term.text();
    const std::string shown = "Bad name  x";

    // The root menu has no title: its entry's row has the side lines where
    // the row of "Quit" has them.
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Quit")) << st.term.text();
    auto sides = [](const std::string &l) { return std::make_pair(l.find_first_not_of(' '), l.find_last_not_of(' ')); };
    std::string entry, quit;
    ASSERT_TRUE(wait_until([&] {
        entry = console_line_with(st.term, "k " + shown);
        quit = console_line_with(st.term, "Quit");
        return !entry.empty() && !quit.empty();
    })) << st.term.text();
    EXPECT_EQ(sides(entry), sides(quit)) << st.term.text();
    EXPECT_EQ(entry[sides(entry).second], 'x') << entry;
    close_menu();

    // The display's menu has the name on its top border.
    ASSERT_TRUE(st.term.keys({"M-k"}));
    ASSERT_TRUE(st.term.wait_text(shown)) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ConsoleBox b;
    EXPECT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
        return console_box(l, " " + shown + " ", &b) && console_box_row(l, b, 1).find("1 Hide window") != std::string::npos;
    })) << st.term.text();
}

// Identifier characters from the bus, a tab and a high byte among them:
// each takes one cell of the status line (a blank for those that have no
// cell of their own), so the others and the clock stay where they belong.
TEST_F(Displays, StatusLineIdentifierCharactersTakeOneCellEach)
{
    ASSERT_TRUE(st.start());
    BusProbe tabbed, high;
    ASSERT_TRUE(tabbed.connect("TABBED"));
    ASSERT_TRUE(high.connect("HIGH"));
    ConsoleStation::register_instrument(tabbed, "inst_skel", "Tabbed", '\t');
    ConsoleStation::register_instrument(high, "inst_skel", "High", '\x9b');
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Plain", 'k');
    // In signed order: the high byte, the tab, then 'k'.
    std::string row;
    EXPECT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
        row = l.empty() ? "" : l.back();
        return row.compare(0, 3, "  k") == 0 && row.find_first_not_of(' ', 3) == 100 - 34 &&
               row.compare(100 - 34, 5, kConsoleClock) == 0;
    })) << "[" << row << "]";
}

TEST_F(Displays, SavedPositionReturnsAfterRestart)
{
    open_skel();
    if (HasFatalFailure())
        return;
    int row0, col0;
    ASSERT_TRUE(st.term.find("Skel One", &row0, &col0));
    ASSERT_TRUE(st.term.keys({"Down", "Down", "Right"}));
    int row, col;
    ASSERT_TRUE(wait_until([&] { return st.term.find("Skel One", &row, &col) && row == row0 + 2; }))
        << st.term.text();
    ASSERT_TRUE(st.menu_choose("Save configuration"));
    ASSERT_TRUE(wait_until([&] { return read_file(st.conf_path()).find("inst_skel:PROBE") != std::string::npos; }))
        << read_file(st.conf_path());
    ASSERT_TRUE(st.stop_console());
    EXPECT_EQ(st.term.exit_status(), 0);
    st.term.stop();

    TmuxTerm again;
    ASSERT_TRUE(again.start({"vak2.cursclient", "-c", st.conf_path()}));
    // The server replays the kept registration at the handshake.
    ASSERT_TRUE(again.wait_text("Skel One")) << again.text();
    int r2, c2;
    ASSERT_TRUE(again.find("Skel One", &r2, &c2));
    EXPECT_EQ(r2, row);
    EXPECT_EQ(c2, col);
}

TEST_F(Displays, StatusLineFollowsAResize)
{
    open_skel();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(st.term.resize(60, 20));
    // The clock sits at COLS - 34 of the new last row.
    ASSERT_TRUE(st.term.wait_screen([](const std::vector<std::string> &l) {
        return l.size() == 20 && l.back().find("UTC: ") == 26;
    })) << st.term.text();
    EXPECT_NE(st.term.text().find("Skel One"), std::string::npos);
    ASSERT_TRUE(st.term.resize(100, 40));
    ASSERT_TRUE(st.term.wait_screen([](const std::vector<std::string> &l) {
        return l.size() == 40 && l.back().find("UTC: ") == 66;
    })) << st.term.text();
}

} // namespace
