// The console's general displays in a real terminal: the recent-errors
// strip, help paging, the online log entry into the server's monitor log,
// messaging between two consoles, and the raw-data display.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "harness.h"
#include "net_ds/log.h"
#include "net_ds/message.h"
#include "net_ds/rawdatarec.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class General : public ::testing::Test {
protected:
    ConsoleStation st;

    void monitor(const char *text, BYTE flags = 1)
    {
        static NET_LOG_MonitorMessage m;
        memset(&m, 0, sizeof m);
        m.flags = flags;
        m.msgtime = UTIL_ftime();
        strncpy(m.msg, text, sizeof m.msg - 1);
        st.probe.send_struct("MSG_LOG_MONITOR", MSGFLAG_BROADCAST, nullptr, m);
    }
    int row_of(const std::string &needle)
    {
        std::vector<std::string> l = st.term.lines();
        for (size_t i = 0; i < l.size(); i++)
            if (l[i].find(needle) != std::string::npos)
                return (int)i;
        return -1;
    }
};

TEST_F(General, RecentErrorsStrip)
{
    ASSERT_TRUE(st.start("Settings;ErrorDisplayTime,1.5\n"));
    for (int i = 1; i <= 5; i++)
        monitor(("error number " + std::to_string(i)).c_str());
    ASSERT_TRUE(st.term.wait_text("error number 5")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Recent Errors"));
    std::string t = st.term.text();
    EXPECT_EQ(t.find("error number 1"), std::string::npos) << t;
    // Oldest first, on the four rows above the status line's border.
    EXPECT_EQ(row_of("error number 2") + 3, row_of("error number 5"));
    EXPECT_EQ(row_of("error number 5"), (int)st.term.lines().size() - 3);
    // It hides itself after the display time.
    ASSERT_TRUE(st.term.wait_no_text("Recent Errors")) << st.term.text();

    // Bit 0 clear is ignored; a control character cannot leave its row.
    monitor("quiet text", 0);
    monitor("loud\x1b[2J\ntext");
    ASSERT_TRUE(st.term.wait_text("loud [2J text")) << st.term.text();
    EXPECT_EQ(st.term.text().find("quiet text"), std::string::npos);

    // CTRL-E pins it open through later texts, and hides it again.
    ASSERT_TRUE(st.term.wait_no_text("Recent Errors"));
    ASSERT_TRUE(st.term.keys({"C-e"}));
    ASSERT_TRUE(st.term.wait_text("Recent Errors"));
    monitor("while pinned");
    ASSERT_TRUE(st.term.wait_text("while pinned"));
    EXPECT_FALSE(st.term.wait_no_text("Recent Errors", 3.0));
    ASSERT_TRUE(st.term.keys({"C-e"}));
    ASSERT_TRUE(st.term.wait_no_text("Recent Errors"));
    // Unpinned, the next text hides after the display time again.
    monitor("after the pin");
    ASSERT_TRUE(st.term.wait_text("after the pin")) << st.term.text();
    EXPECT_TRUE(st.term.wait_no_text("Recent Errors")) << st.term.text();
}

// Shrinking and growing the terminal: each window keeps its own size and
// its borders, stays above the status row where it fits, is whole again
// at the first size, and the focused one still takes the keys.
TEST_F(General, WindowsKeepTheirSizeThroughTerminalSizeChanges)
{
    ASSERT_TRUE(st.start());
    struct Win {
        const char *title;
        int cols, rows;
        const char *key;  // opens it, or
        const char *menu; // the root-menu entry that does
    } wins[] = {
        {"Debug", 72, 19, "F5", nullptr},
        {"Help", 60, 12, "F1", nullptr},
        {"Online Log Entry", 60, 7, "F12", nullptr},
        {"Messaging", 60, 15, nullptr, "Messaging"},
    };
    const std::vector<std::pair<int, int>> sizes = {{60, 20}, {100, 40}, {80, 24}, {30, 8}, {100, 40}};
    for (const Win &w : wins) {
        SCOPED_TRACE(w.title);
        if (w.menu) {
            ASSERT_TRUE(st.menu_choose(w.menu));
        } else {
            ASSERT_TRUE(st.term.keys({w.key}));
        }
        ConsoleBox b;
        for (auto [cols, rows] : sizes) {
            SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
            ASSERT_TRUE(st.term.resize(cols, rows));
            bool fits = w.cols <= cols && w.rows <= rows - 1;
            ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
                // The clock at its new place: the console has followed.
                if ((int)l.size() != rows || (cols >= 34 && l.back().find(kConsoleClock) != (size_t)cols - 34))
                    return false;
                return !fits || (console_box(l, w.title, &b) && b.cols == w.cols && b.rows == w.rows &&
                                 b.row + b.rows <= rows - 1 && b.col + b.cols <= cols);
            })) << st.term.text();
        }
        if (std::string(w.title) == "Messaging") {
            // Still focused and on the screen: typed text shows on its entry row.
            ASSERT_TRUE(st.term.type("after the sizes"));
            ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
                return console_box(l, w.title, &b) && console_box_row(l, b, 13).find("after the sizes") == 0;
            })) << st.term.text();
            ASSERT_TRUE(st.term.keys({"BSpace"}));
            ASSERT_TRUE(st.term.wait_no_text("after the sizes"));
        }
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) { return !console_box(l, w.title, &b); }))
            << st.term.text();
    }
}

TEST_F(General, HelpPagingStopsAtTheEnd)
{
    ASSERT_TRUE(st.start());
    ASSERT_TRUE(st.term.keys({"F1"}));
    ASSERT_TRUE(st.term.wait_text("General keystrokes")) << st.term.text();
    EXPECT_EQ(st.term.text().find("CTRL-D"), std::string::npos);
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(st.term.keys({"NPage"}));
    // Line 16, the last, on the last text row: line 14 two rows above it.
    ASSERT_TRUE(wait_until([&] {
        int top = row_of("qHelpq");
        return top >= 0 && row_of("Cycles window focus") == top + 8;
    })) << st.term.text();
    EXPECT_EQ(st.term.text().find("General keystrokes"), std::string::npos);
    ASSERT_TRUE(st.term.keys({"PPage", "PPage"}));
    ASSERT_TRUE(wait_until([&] { return row_of("Use PGUP/PGDN to scroll") == row_of("qHelpq") + 1; }))
        << st.term.text();
    EXPECT_EQ(st.term.text().find("Cycles window focus"), std::string::npos);
    ASSERT_TRUE(st.term.keys({"F1"}));
    ASSERT_TRUE(st.term.wait_no_text("Cycles window focus"));
}

TEST_F(General, OnlineLogEntry)
{
    ASSERT_TRUE(st.start());
    // Blanks are not sent, and the window still closes.
    ASSERT_TRUE(st.term.keys({"F12"}));
    ASSERT_TRUE(st.term.wait_text("Online Log Entry"));
    ASSERT_TRUE(st.term.type("   "));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("Online Log Entry"));
    ASSERT_TRUE(st.menu_choose("Online log entry"));
    ASSERT_TRUE(st.term.wait_text("Online Log Entry"));
    ASSERT_TRUE(st.term.type("filter changed by hand"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("Online Log Entry"));
    std::vector<std::string> lines;
    ASSERT_TRUE(wait_until([&] {
        lines = monitor_log_lines(st.log_dir);
        for (const std::string &l : lines)
            if (l.find("USER: filter changed by hand") != std::string::npos)
                return true;
        return false;
    })) << st.log_dir;
    for (const std::string &l : lines)
        EXPECT_EQ(l.find("USER:  "), std::string::npos) << l;
    // The entry reaches no program.
    EXPECT_EQ(st.probe.monitor_texts().size(), 0u);

    // A long text shows its last 232 characters.
    ASSERT_TRUE(st.term.keys({"F12"}));
    ASSERT_TRUE(st.term.wait_text("Online Log Entry"));
    ASSERT_TRUE(st.term.type(std::string(68, 'a') + std::string(231, 'b') + "c"));
    ASSERT_TRUE(st.term.wait_text("bbbc")) << st.term.text();
    std::string t = st.term.text();
    // Nothing of the head; the tail fills the four rows, ending at the last.
    EXPECT_EQ(t.find("aa"), std::string::npos) << t;
    int bar = row_of("Press ENTER to make entry");
    ASSERT_GE(bar, 4);
    for (int r = bar - 4; r < bar; r++)
        EXPECT_NE(st.term.lines()[r].find(std::string(57, 'b')), std::string::npos) << t;
    EXPECT_NE(st.term.lines()[bar - 1].find("bc"), std::string::npos) << t;
    ASSERT_TRUE(st.term.keys({"Escape"}));
}

TEST_F(General, MessagingBetweenTwoConsoles)
{
    ASSERT_TRUE(st.start());
    TmuxTerm other;
    ASSERT_TRUE(write_test_file("other.conf", ""));
    ASSERT_TRUE(other.start({"vak2.cursclient", "-c", test_path("other.conf")}));
    ASSERT_TRUE(other.wait_text(kConsoleClock));
    ASSERT_TRUE(st.menu_choose("Messaging"));
    ASSERT_TRUE(st.term.wait_text("qMessagingq"));
    ASSERT_TRUE(st.term.type("hello from one"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    // The sender's own window and the other console's, which opens.
    ASSERT_TRUE(st.term.wait_text("hello from one"));
    ASSERT_TRUE(other.wait_text("hello from one")) << other.text();
    ASSERT_TRUE(other.wait_text("qMessagingq"));

    std::string longer;
    for (int i = 0; i < 100; i++)
        longer += (char)('A' + i % 26);
    ASSERT_TRUE(st.term.type(longer));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(other.wait_text(longer.substr(0, 49))) << other.text();
    std::vector<std::string> l = other.lines();
    int r = -1;
    for (size_t i = 0; i < l.size(); i++)
        if (l[i].find(longer.substr(0, 49)) != std::string::npos)
            r = (int)i;
    ASSERT_GE(r, 0);
    EXPECT_NE(l[r + 1].find(longer.substr(49, 49)), std::string::npos) << other.text();
    EXPECT_NE(l[r + 2].find(longer.substr(98)), std::string::npos) << other.text();
    EXPECT_EQ(l[r + 1].find(longer.substr(49, 49)), l[r].find(longer.substr(0, 49)));
}

TEST_F(General, RawDataEachLineOnceInTimeOrder)
{
    ASSERT_TRUE(st.start());
    ConsoleStation::register_instrument(st.probe, "rawdatarec", "Raw lines", 'r');
    ASSERT_TRUE(wait_until([&] { return st.term.lines().back().find('r') == 0; })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-r"}));
    ASSERT_TRUE(st.term.wait_text("Raw lines"));

    static NET_RAWDATAREC_Lines rl;
    memset(&rl, 0, sizeof rl);
    const FTIME t0 = 1799971200.0 + 3600; // 01:00:00 UTC
    const int order[4] = {2, 0, 3, 1};
    for (int i = 0; i < 4; i++) {
        rl.lines[i].reptime = t0 + order[i];
        snprintf(rl.lines[i].line, sizeof rl.lines[i].line, "line %d", order[i]);
    }
    st.probe.send_struct("MSG_RAWDATAREC_LINES", MSGFLAG_BROADCAST, nullptr, rl);
    ASSERT_TRUE(st.term.wait_text("01:00:03 line 3")) << st.term.text();
    for (int i = 0; i < 4; i++) {
        std::string s = "01:00:0" + std::to_string(i) + " line " + std::to_string(i);
        EXPECT_EQ(row_of(s), row_of("01:00:00 line 0") + i) << s << "\n" << st.term.text();
    }
    // Again with one new slot: only that one is added, with its long line
    // wrapped and its control characters blank.
    rl.lines[1].reptime = t0 + 4;
    std::string longline = "X\x1b[H" + std::string(100, 'y');
    snprintf(rl.lines[1].line, sizeof rl.lines[1].line, "%s", longline.c_str());
    st.probe.send_struct("MSG_RAWDATAREC_LINES", MSGFLAG_BROADCAST, nullptr, rl);
    ASSERT_TRUE(st.term.wait_text("01:00:04 X [H")) << st.term.text();
    EXPECT_EQ(count_of(st.term.text(), "line 2"), 1u);
    int r = row_of("01:00:04 X [H");
    EXPECT_EQ(r, row_of("01:00:03 line 3") + 1);
    std::string next = st.term.lines()[r + 1];
    // The rest goes on at column 10 of the window.
    size_t left = st.term.lines()[r].find("01:00:04");
    EXPECT_EQ(next.find('y'), left + 10) << st.term.text();
}

} // namespace
