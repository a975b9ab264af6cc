// The velk display in the running console: a bus probe registers as the
// velk client and sends its messages; screens come from tmux, the commands
// back to the probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "harness.h"
#include "net_ds/velk3w.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// give_password() types this same word, so the setting and the helper have to change together.
constexpr const char *kConf = "Settings;Password,sesame\n";
// The tests send these as the status field of MSG_VELK3W_FILTERSTATUS. IN_FILTER puts "Changing
// filter..." on the screen, IN_WHITE "Changing white filter..." and REQUIRE_CHANGE "FILTER CHANGE
// REQUIRED".
enum { RUN = 0, IN_FILTER = 2, IN_WHITE = 3, REQUIRE_CHANGE = 8 };

// A test begins with the Velk window open and still showing "NO COMMS", so one that needs a live
// instrument calls comms() first. The helpers that use ASSERT_* return void because those macros
// leave the function with a plain return.
class VelkDisplay : public ::testing::Test {
protected:
    ConsoleStation st;
    BusProbe p;

    void SetUp() override
    {
        ASSERT_TRUE(st.start(kConf));
        ASSERT_TRUE(p.connect("VELK"));
        ConsoleStation::register_instrument(p, "velk3w", "Velk one", 'v');
        // The status cell for 'v' shows that the console has taken in the registration. Pressing
        // M-v before that could reach a console that has no such display yet.
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return st.status_cell('v', &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({"M-v"}));
        ASSERT_TRUE(st.term.wait_text("Velk one")) << st.term.text();
    }
    // Looks at the screen as it is now, without waiting, so call it after a wait_text() has shown
    // that the expected drawing is there.
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
    void state(int s)
    {
        NET_VELK3W_FilterStatus fs{};
        fs.status = s;
        // Fixed at 2, which is where the "SPOT 2" of the flow message in the status line test
        // comes from.
        fs.active_spot = 2;
        p.send_struct("MSG_VELK3W_FILTERSTATUS", MSGFLAG_BROADCAST, nullptr, fs);
    }
    void comms()
    {
        p.send_struct("MSG_VELK3W_STATUS", MSGFLAG_BROADCAST, nullptr, NET_VELK3W_Status{TRUE});
        // Waiting here means the status has been handled before the test sends its next keys.
        ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
    }
    void give_password()
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type("sesame"));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        // The prompt has to be gone before the caller goes on, or the next keys would be typed
        // into the password field.
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    // Opens the menu, checks its buttons and presses key.
    void menu(const std::vector<std::string> &labels, const std::string &key, bool password = true)
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        // The labels are awaited before the key goes out, so the key reaches an open menu. They
        // carry their leading key character, which checks the key binding along with the text.
        for (const std::string &l : labels)
            ASSERT_TRUE(st.term.wait_text(l)) << l << "\n" << st.term.text();
        ASSERT_TRUE(st.term.keys({key}));
        if (password)
            give_password();
    }
    size_t sent(const char *name)
    {
        // Counts over all that the probe has received since the test began, not since the last
        // call, so the expected numbers add up within a test. The checks on flags, destination and
        // payload run again for every match whenever wait_sent() polls.
        size_t n = 0;
        for (const ProbeMsg &m : p.received())
            if (m.name == name && m.src == "CLIENT") {
                EXPECT_EQ(0u, m.flags);
                EXPECT_EQ("VELK", m.dest);
                EXPECT_TRUE(m.payload.empty());
                n++;
            }
        return n;
    }
    // Passes on n or more, so it does not notice a surplus message; tests that care compare sent()
    // for equality afterwards.
    bool wait_sent(const char *name, size_t n) { return wait_until([&] { return sent(name) >= n; }); }
    // The window's size from its frame: the top border holds the title.
    bool window_size(int *cols, int *rows)
    {
        std::vector<std::string> l = st.term.lines();
        for (size_t r = 0; r < l.size(); r++) {
            size_t t = l[r].find("Velk one");
            if (t == std::string::npos)
                continue;
            // The frame is read as line-drawing letters: 'l' is the upper left corner, 'k' the
            // upper right and 'm' the lower left. The search for 'k' starts 8 characters on, past
            // "Velk one", because the title holds a 'k' of its own. Corners in columns 10 and 69
            // give 69 - 10 + 1 = 60 columns.
            size_t a = l[r].rfind('l', t), b = l[r].find('k', t + 8);
            if (a == std::string::npos || b == std::string::npos)
                return false;
            *cols = (int)(b - a + 1);
            size_t e = r + 1;
            // Follows the left border down to its lower corner. The length test comes first
            // because a screen line may be shorter than the border's column.
            while (e < l.size() && a < l[e].size() && l[e][a] != 'm')
                e++;
            *rows = (int)(e - r + 1);
            return true;
        }
        return false;
    }
};

// 'D' through the seven modes and back: sizes, titles and the spot row.
TEST_F(VelkDisplay, DisplayModes)
{
    comms();
    NET_VELK3W_Instant in;
    memset(&in, 0, sizeof in);
    in.spot_index = 6;
    in.in.IB[9] = 4321;
    p.send_struct("MSG_VELK3W_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    // Seeing the spot number proves that the record has arrived, so the modes below are drawn from
    // it.
    ASSERT_TRUE(st.term.wait_text("Spot:            6")) << st.term.text();
    // The leading 'x' in the rows is the line-drawing letter of the left border, which pins the
    // text to the window's first inner column.
    struct Mode {
        const char *title;
        int cols, rows;
        const char *row;
    } modes[] = {
        {"Raw Intensities", 60, 15, "xI odd ref:        4321"},
        {"Raw Intensity RSD", 60, 15, "xIg spot 8:"},
        {"Normalized Intensities", 52, 13, "xIn spot 8:"},
        {"Normalized Intensity RSD", 52, 13, "xIng spot 1:"},
        {"Intensity White Filter Ratio", 52, 13, "xIrw spot 1:"},
        {"Intensity Filter Start Ratio", 52, 13, "xIrz spot 1:"},
        {"Bap (1/Mm,avg)", 52, 15, "xFlags:"},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.title);
        ASSERT_TRUE(st.term.keys({"d"}));
        ASSERT_TRUE(st.term.wait_text(m.title)) << st.term.text();
        ASSERT_TRUE(st.term.wait_text(m.row)) << st.term.text();
        int cols = 0, rows = 0;
        // The size is polled rather than read once, since the title and row can be on the screen
        // before the new frame is complete.
        ASSERT_TRUE(wait_until([&] { return window_size(&cols, &rows) && cols == m.cols && rows == m.rows; }))
            << cols << "x" << rows << "\n" << st.term.text();
        // True for the first six modes. The last one, 52 by 15, is the one left out.
        if (m.cols == 60 || m.rows == 13) {
            EXPECT_TRUE(has("xSpot: 6")) << st.term.text();
        }
    }
    // The menu names the next mode and selects it.
    menu({"D Display intensities", "5 Set flow override"}, "D", false);
    // The loop has used up the seven modes, so this eighth step has to wrap round to the first
    // title.
    ASSERT_TRUE(st.term.wait_text("Raw Intensities")) << st.term.text();
}

// Menus per state and every command, with both question paths.
TEST_F(VelkDisplay, Commands)
{
    comms();
    state(RUN);
    menu({"2 Start filter change", "3 Start white filter check", "4 Advance Spot", "5 Set flow override"}, "2");
    ASSERT_TRUE(wait_sent("MSG_VELK3W_FILTERCHANGE", 1)) << st.term.text();
    menu({"3 Start white filter check"}, "3");
    ASSERT_TRUE(wait_sent("MSG_VELK3W_WHITECHANGE", 1)) << st.term.text();
    menu({"4 Advance Spot"}, "4");
    ASSERT_TRUE(wait_sent("MSG_VELK3W_SPOTADVANCE", 1)) << st.term.text();

    // In a filter change: the switch to white asks nothing; the stop asks.
    state(IN_FILTER);
    // The new state must be on the screen before the menu is opened, because the menu's entries
    // depend on it.
    ASSERT_TRUE(st.term.wait_text("Changing filter...")) << st.term.text();
    menu({"2 Stop filter change", "3 Switch to white filter check"}, "3");
    // The count is 2 because the check started from RUN has already sent one.
    ASSERT_TRUE(wait_sent("MSG_VELK3W_WHITECHANGE", 2)) << st.term.text();
    EXPECT_FALSE(has("4 Advance Spot"));
    menu({"2 Stop filter change"}, "2");
    ASSERT_TRUE(st.term.wait_text("Have you finished changing the filter?")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Enter"}));  // "No" has the focus
    ASSERT_TRUE(st.term.wait_no_text("Have you finished"));
    menu({"2 Stop filter change"}, "2");
    ASSERT_TRUE(st.term.wait_text("Have you finished changing the filter?")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Yes"));
    // Stopping sends the same message as starting, so the count goes from 1 to 2 here and to 3
    // after the white change.
    ASSERT_TRUE(wait_sent("MSG_VELK3W_FILTERCHANGE", 2)) << st.term.text();

    // In a white change the one stop button asks too.
    state(IN_WHITE);
    ASSERT_TRUE(st.term.wait_text("Changing white filter...")) << st.term.text();
    menu({"2 Stop white filter change"}, "2");
    EXPECT_FALSE(has("3 Switch"));
    ASSERT_TRUE(st.term.wait_text("Have you finished changing the filter?")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Yes"));
    ASSERT_TRUE(wait_sent("MSG_VELK3W_FILTERCHANGE", 3)) << st.term.text();
    // Still 2: stopping a white change goes out as MSG_VELK3W_FILTERCHANGE, not as a second kind
    // of stop.
    EXPECT_EQ(2u, sent("MSG_VELK3W_WHITECHANGE"));
    EXPECT_EQ(1u, sent("MSG_VELK3W_SPOTADVANCE"));
}

// The flow dialog opens with the toggle off every time; plain and
// override messages.
TEST_F(VelkDisplay, FlowDialog)
{
    comms();
    // Toggle and button together select one of four messages. A plain case follows an override
    // case, so finding "[ ]" again shows that the toggle was not carried over.
    struct Case {
        bool toggle;
        const char *button, *msg;
    } cases[] = {
        {false, "Enable Flow", "MSG_VELK3W_FLOW"},
        {true, "Disable Flow", "MSG_VELK3W_NOFLOWOVERRIDE"},
        {false, "Disable Flow", "MSG_VELK3W_NOFLOW"},
        {true, "Enable Flow", "MSG_VELK3W_FLOWOVERRIDE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        menu({"5 Set flow override"}, "5");
        ASSERT_TRUE(st.term.wait_text("Set Flow Status")) << st.term.text();
        ASSERT_TRUE(st.term.wait_text("[ ] Override locks")) << st.term.text();
        if (c.toggle) {
            ASSERT_TRUE(st.focus_and_press("[ ] Override locks"));
            // The mark must have changed before the button is pressed, as the toggle decides which
            // message the button sends.
            ASSERT_TRUE(st.term.wait_text("[*] Override locks")) << st.term.text();
        }
        ASSERT_TRUE(st.focus_and_press(c.button));
        ASSERT_TRUE(wait_sent(c.msg, 1)) << st.term.text();
        ASSERT_TRUE(st.term.wait_no_text("Set Flow Status"));
    }
    // Counted after all four cases, so an override that also sent its plain message would show up
    // as a 2.
    for (const Case &c : cases)
        EXPECT_EQ(1u, sent(c.msg)) << c.msg;
    // Cancel sends nothing.
    menu({"5 Set flow override"}, "5");
    ASSERT_TRUE(st.term.wait_text("Set Flow Status")) << st.term.text();
    // Enter without moving the focus takes Cancel, the button that has it when the dialog opens.
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("Set Flow Status"));
    // There is no message to wait for, so half a second is allowed for an unwanted one to arrive
    // before counting.
    st.probe.pump(0.5);
    EXPECT_EQ(1u, sent("MSG_VELK3W_FLOW"));
}

// A state that turns into "required" brings the hidden window back once;
// the status line follows comms, states and the flag word.
TEST_F(VelkDisplay, RequiredStateFocusesOnceAndStatusLine)
{
    ASSERT_TRUE(st.term.wait_text("NO COMMS"));
    comms();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Velk one")) << st.term.text();
    state(REQUIRE_CHANGE);
    ASSERT_TRUE(st.term.wait_text("FILTER CHANGE REQUIRED")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Velk one")) << st.term.text();
    // The same state again is not a change, so the window that was just hidden has to stay hidden.
    state(REQUIRE_CHANGE);
    // Sent after the state as a marker: once st.probe has seen it, the further second gives the
    // console time to react before the absence is checked.
    p.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    st.probe.wait_for_type("MSG_LOG_FLUSH");
    st.probe.pump(1.0);
    EXPECT_FALSE(has("Velk one")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-v"}));
    ASSERT_TRUE(st.term.wait_text("FILTER CHANGE REQUIRED")) << st.term.text();
    NET_VELK3W_Instant in;
    memset(&in, 0, sizeof in);
    // With this bit set the error text replaces "FILTER CHANGE REQUIRED", although the required
    // state still holds.
    in.flags = 0x0100;
    p.send_struct("MSG_VELK3W_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    ASSERT_TRUE(st.term.wait_text("FILTER OR LED ERROR")) << st.term.text();
    state(6);
    EXPECT_TRUE(st.term.wait_text("FILTER OR LED ERROR")) << st.term.text();
    in.flags = 0;
    p.send_struct("MSG_VELK3W_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    ASSERT_TRUE(st.term.wait_text("FLOW DISABLED ON SPOT 2")) << st.term.text();
    // Losing comms outranks the flow message, although state 6 has not been withdrawn.
    p.send_struct("MSG_VELK3W_STATUS", MSGFLAG_BROADCAST, nullptr, NET_VELK3W_Status{FALSE});
    ASSERT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
}

} // namespace
