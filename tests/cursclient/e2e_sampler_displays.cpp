// The flask and PILS displays in the running console: a bus probe
// registers as each client and sends its messages; the commands come back
// to it after the operator password. One chain runs the real PILS client
// on its simulator.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "console_station.h"
#include "harness.h"
#include "net_ds/flask.h"
#include "net_ds/pils.h"
#include "pils_sim.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// The password here must stay the same as the default of entry(), which types it for every command
// that is meant to go through.
constexpr const char *kConf = "Settings;Password,sesame\n";

// The helpers return void because the ASSERT macros need it; a failed one leaves the helper alone
// and does not end the test that called it. GoogleTest builds a new fixture for each test, so
// console, probe and received messages start fresh.
class SamplerDisplays : public ::testing::Test {
protected:
    // The id serves twice: it marks the client's cell in the status display, and with the Meta key
    // it opens the window, so 'f' becomes the key "M-f".
    void open(const char *type, const char *title, char id)
    {
        ASSERT_TRUE(st.start(kConf));
        ConsoleStation::register_instrument(st.probe, type, title, id);
        TermCell c;
        // The status cell shows that the console has taken in the registration. Without this wait
        // the key could come before the console knows the client.
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
    }

    // Menu entry by its hot key, then the password.
    void entry(char key, const std::string &label, const std::string &pw = "sesame")
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(label)) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string(1, key)}));
        // Typing has to wait for the prompt, or the password's letters would go to whatever has
        // the focus before it.
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        // Returning only when the prompt is gone keeps the caller's next keys out of it.
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }

    // The commands the probe got from the console, directed with flags 0.
    size_t got(const char *msg)
    {
        // Messages already on their way get 0.2 seconds to arrive before the count. The received
        // list is not emptied, so the count is a running total for the test: a second start sample
        // is awaited as 2, not as 1.
        st.probe.pump(0.2);
        size_t n = 0;
        for (const ProbeMsg &m : st.probe.received())
            if (m.name == msg && m.flags == 0)
                n++;
        return n;
    }

    // Here n is the total since the start of the test, not the number of new messages. The copy
    // loop runs to the end of the list and overwrites each earlier match, so last holds the latest
    // one; it stays untouched when the wait fails.
    bool wait_got(const char *msg, size_t n, ProbeMsg *last = nullptr)
    {
        bool ok = wait_until([&] { return got(msg) >= n; });
        if (ok && last)
            for (const ProbeMsg &m : st.probe.received())
                if (m.name == msg)
                    *last = m;
        return ok;
    }

    // In the open dialog with the focus on its last button: up to the
    // entry, a new value, down to "Apply" and press it.
    void set_entry_and_apply(const std::string &value)
    {
        // Two steps up lead from the last button to the entry, and Enter opens it for editing.
        // Three backspaces are enough for the proposed flask number, which has two digits at most.
        ASSERT_TRUE(st.term.keys({"Up", "Up", "Enter", "BSpace", "BSpace", "BSpace"}));
        ASSERT_TRUE(st.term.type(value));
        // This Enter ends the editing only; the dialog stays open until "Apply" is pressed.
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.focus_and_press("Apply"));
    }

    // A record in which nothing is known yet, so that a test sets only the fields it is about.
    NET_FLASK_Info info()
    {
        NET_FLASK_Info in;
        memset(&in, 0, sizeof in);
        in.active_flask = -1;
        for (int i = 0; i < 12; i++) {
            // A fill time of -1 and the missing value MVC are what the display shows as blank
            // columns, as the row of flask 2 is checked for.
            in.fill_times[i] = -1;
            in.flows[i] = in.pressures[i] = MVC;
        }
        return in;
    }

    void send_info(const NET_FLASK_Info &in)
    {
        st.probe.send_struct("MSG_FLASK_INFO", MSGFLAG_BROADCAST, nullptr, in);
    }

    ConsoleStation st;
};

} // namespace

// Follows the display through its states: no status yet, comms without a record, each package
// state, and comms lost again.
TEST_F(SamplerDisplays, FlaskRowsAndWhatThePackageDoes)
{
    open("flask", "Flasks", 'f');
    ASSERT_TRUE(st.term.wait_text("Flask   Time       Flow    Pressure")) << st.term.text();
    // No status message has been sent so far, and the display has to take that as no comms.
    ASSERT_TRUE(st.term.wait_text("NO COMMS"));
    NET_FLASK_Status s{};
    strcpy(s.sernum, "42");
    s.have_comms = TRUE;
    st.probe.send_struct("MSG_FLASK_STATUS", MSGFLAG_BROADCAST, nullptr, s);
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
    // Comms are up but no flask record has come, so the state is a bare "Idle" with no last flask
    // named.
    ASSERT_TRUE(st.term.wait_text("Idle")) << st.term.text(); // row 14 is the frame's last

    NET_FLASK_Info in = info();
    // The fraction is dropped, not rounded: 1500000000 is 02:40:00, and rounding the .7 up would
    // give 02:40:01.
    in.fill_times[0] = 1500000000.7; // 02:40:00 UTC
    // Values are shown with one decimal, so 3.75 has to appear as 3.8 in the row of flask 1.
    in.flows[0] = 3.75;
    in.pressures[0] = 30.5;
    // The record counts flasks from 0 and the screen from 1, so index 4 is flask 5.
    in.active_flask = 4;
    // The state decides which value of the active flask goes into the line: the two flushing
    // states show its flow of 3.5, pressurizing shows its pressure of 12.0, and idle shows
    // neither.
    struct Row {
        NET_FLASK_FlaskState state;
        const char *text;
    } rows[] = {
        {FLASK_FLUSH_MANIFOLD, "Flask 5, flushing manifold @  3.5 lpm"},
        {FLASK_FLUSH_FLASK, "Flask 5, flushing flask @  3.5 lpm"},
        {FLASK_PRESSURIZE_FLASK, "Flask 5, pressurizing flask @ 12.0 psia"},
        {FLASK_IDLE, "Idle, last flask was 5"},
    };
    in.flows[4] = 3.5;
    in.pressures[4] = 12.0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // Only the state changes between the records, so a new text on the screen can come from
        // nothing else.
        in.active_state = r.state;
        send_info(in);
        ASSERT_TRUE(st.term.wait_text(r.text)) << st.term.text();
    }
    EXPECT_TRUE(st.term.wait_text("x 1      02:40:00    3.8    30.5    ")) << st.term.text();
    // Flask 5 has a flow and a pressure but fill_times[4] is still -1, so its time stays blank
    // while the values are drawn. The x in front is the window's side border as it reads in the
    // terminal text.
    EXPECT_TRUE(st.term.wait_text("x 5                  3.5    12.0    ")) << st.term.text();
    // Unfilled flasks: blank time, blank values.
    EXPECT_TRUE(st.term.wait_text("x 2                                                   x")) << st.term.text();

    // The last record is still idle with flask 5, yet losing comms must take that text off the
    // screen.
    s.have_comms = FALSE;
    st.probe.send_struct("MSG_FLASK_STATUS", MSGFLAG_BROADCAST, nullptr, s);
    ASSERT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
    EXPECT_TRUE(st.term.wait_no_text("Idle, last flask")) << st.term.text();
}

// The start messages are counted through the whole test, so each step expects one more than the
// step before.
TEST_F(SamplerDisplays, FlaskCommandsBehindThePassword)
{
    open("flask", "Flasks", 'f');
    NET_FLASK_Status s{};
    s.have_comms = TRUE;
    st.probe.send_struct("MSG_FLASK_STATUS", MSGFLAG_BROADCAST, nullptr, s);
    NET_FLASK_Info in = info();
    in.active_flask = 4;
    send_info(in);
    // Seeing flask 5 on the screen proves that the console has the record from which the dialog
    // works out its proposal.
    ASSERT_TRUE(st.term.wait_text("Idle, last flask was 5")) << st.term.text();

    // A refused password sends nothing: the accepted one after it is the
    // only start.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("3 Start sample"));
    ASSERT_TRUE(st.term.keys({"3"}));
    ASSERT_TRUE(st.term.wait_text("Enter password"));
    ASSERT_TRUE(st.term.type("wrong"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("Take flask")) << st.term.text();

    // Flask 5 active: flask 6 is proposed and sent as index 5.
    entry('3', "3 Start sample");
    ASSERT_TRUE(st.term.wait_text("Take flask")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Flask: 6")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ProbeMsg m;
    ASSERT_TRUE(wait_got("MSG_FLASK_START_SAMPLE", 1, &m)) << st.term.text();
    // The dialog's flask 6 goes out as index 5, one less than the number on the screen.
    EXPECT_EQ(m.as<NET_FLASK_StartSample>().sample, 5);

    // Flask 12 active: flask 1; choosing 1 sends index 0, 13 is refused.
    in.active_flask = 11;
    send_info(in);
    ASSERT_TRUE(st.term.wait_text("Idle, last flask was 12")) << st.term.text();
    entry('3', "3 Start sample");
    ASSERT_TRUE(st.term.wait_text("Flask: 1")) << st.term.text();
    // Flasks run from 1 to 12. The entry does not take 13 and keeps the proposed 1, so "Apply"
    // still sends a message, with index 0.
    set_entry_and_apply("13");
    ASSERT_TRUE(wait_got("MSG_FLASK_START_SAMPLE", 2, &m)) << st.term.text();
    EXPECT_EQ(m.as<NET_FLASK_StartSample>().sample, 0);
    entry('3', "3 Start sample");
    // A typed value other than the proposed 1: index 8 shows that the entry, not the proposal, is
    // sent.
    set_entry_and_apply("9");
    ASSERT_TRUE(wait_got("MSG_FLASK_START_SAMPLE", 3, &m)) << st.term.text();
    EXPECT_EQ(m.as<NET_FLASK_StartSample>().sample, 8);

    // The reset asks first; its cancel is focused.
    entry('2', "2 Reset sample plan");
    ASSERT_TRUE(st.term.wait_text("CONFIRM: Reset sample plan")) << st.term.text();
    // Enter presses the button that has the focus, which is the cancel, so a hasty Enter erases
    // nothing.
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("CONFIRM: Reset sample plan"));
    // The count lets messages arrive for 0.2 seconds first, so a reset already under way would be
    // seen here.
    EXPECT_EQ(got("MSG_FLASK_RESET_PLAN"), 0u);
    entry('2', "2 Reset sample plan");
    ASSERT_TRUE(st.focus_and_press("Reset sample plan and erase saved data"));
    ASSERT_TRUE(wait_got("MSG_FLASK_RESET_PLAN", 1)) << st.term.text();
    // Three accepted starts in all; one sent by the wrong password or by the resets would make it
    // four.
    EXPECT_EQ(got("MSG_FLASK_START_SAMPLE"), 3u);
}

// First the placeholders before any record, then a full record without an error, then the same one
// with an error and the valve switched.
TEST_F(SamplerDisplays, PilsRowsAndModeLine)
{
    open("pils", "Sampler", 'p');
    // 99 and 999 stand on the screen while no record has come, so they must not be taken for
    // readings.
    ASSERT_TRUE(st.term.wait_text("Carousel position:  99")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Seconds remaining: 999"));
    ASSERT_TRUE(st.term.wait_text("NO COMMS"));
    st.probe.send_struct("MSG_PILS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PILS_Status{TRUE});
    NET_PILS_Instant in;
    // Zeroing also leaves the error text empty, which is why the mode line has to end after
    // "Pause: Idle".
    memset(&in, 0, sizeof in);
    strcpy(in.mode, "Pause");
    strcpy(in.submode, "Idle");
    // Temperatures are shown in whole degrees, 25.4 as 25, while the flow keeps one decimal.
    in.T_tip = 25.4;
    in.T_heater = 100.0;
    in.Q = 12.5;
    in.sample = TRUE;
    in.tip_pos = 7;
    in.vials_left = 4;
    in.sec_rem = 120;
    st.probe.send_struct("MSG_PILS_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    for (const char *t : {"Tip (C):            25", "Heater (C):        100", "Flow (lpm):         12.5",
                          "Carousel position:   7", "Vials remaining:     4", "Valve position:     SAMPLE",
                          "Seconds remaining: 120", "Pause: Idle"})
        EXPECT_TRUE(st.term.wait_text(t)) << t << "\n" << st.term.text();
    EXPECT_TRUE(st.term.wait_no_text("Error"));
    // A text in this field adds " - Error: " and the text itself to the mode line.
    strcpy(in.error, "Tip jam");
    // The same flag gives SAMPLE when it is set and FILTER when it is not.
    in.sample = FALSE;
    st.probe.send_struct("MSG_PILS_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    EXPECT_TRUE(st.term.wait_text("Pause: Idle - Error: Tip jam")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Valve position:     FILTER"));
}

// The instrument's mode texts, long or with control characters, stay on
// the mode line inside the window; the row above and the borders stay whole.
TEST_F(SamplerDisplays, PilsModeTextsStayInsideTheirRow)
{
    open("pils", "Sampler", 'p');
    st.probe.send_struct("MSG_PILS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PILS_Status{TRUE});
    // 60 characters are more than the 48 the row can hold, so the submode after it is cut off as
    // well.
    const std::string long_mode(60, 'M');
    // Each control character turns into one blank and the rest is kept: "Pause\nNow" becomes
    // "Pause Now", and the escape in "Tip\x1b[2J jam" leaves " [2J" as plain text instead of
    // clearing the screen.
    struct Case {
        std::string mode, submode, error, shown;
    } cases[] = {
        // 48 columns inside the window.
        {long_mode, "Idle", "", long_mode.substr(0, 48)},
        {"Pause\nNow", "Id\rle", "", "Pause Now: Id le"},
        {"Run", "Fill", "Tip\x1b[2J jam", "Run: Fill - Error: Tip [2J jam"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        NET_PILS_Instant in;
        memset(&in, 0, sizeof in);
        // strcpy does not check lengths, so the texts of a new case have to fit the record's
        // fields with their closing null.
        strcpy(in.mode, c.mode.c_str());
        strcpy(in.submode, c.submode.c_str());
        strcpy(in.error, c.error.c_str());
        // A known count gives the row above the mode line a fixed text to compare.
        in.sec_rem = 120;
        st.probe.send_struct("MSG_PILS_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
        // Padding to the full 48 columns makes the comparison catch leftovers of a longer text:
        // the 16 characters of "Pause Now: Id le" need 32 blanks where the M's stood before. The
        // shown text must not exceed 48, or the unsigned difference wraps round.
        std::string want = c.shown + std::string(48 - c.shown.size(), ' ');
        ConsoleBox b;
        // The condition also fills b with the box it found, and the checks below use it.
        ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
            return console_box(l, "Sampler", &b) && console_box_row(l, b, 8) == want;
        })) << st.term.text();
        // 48 columns of text and the two side borders.
        EXPECT_EQ(b.cols, 50);
        EXPECT_EQ(b.rows, 10);
        // The text is 22 characters long; what follows it in the row is not compared.
        EXPECT_EQ(console_box_row(st.term.lines(), b, 7).substr(0, 22), "Seconds remaining: 120") << st.term.text();
    }
}

TEST_F(SamplerDisplays, PilsQueueClearAndShutdown)
{
    open("pils", "Sampler", 'p');
    // The type button steps through sample, filter and shutdown, and a third press comes back to
    // sample. Each new dialog starts at sample again, so presses are counted from there.
    struct Case {
        int presses;
        const char *label, *msg;
    } cases[] = {
        {0, "Acquire Sample", "MSG_PILS_QUEUE_SAMPLE"},
        {1, "Acquire Filter", "MSG_PILS_QUEUE_FILTER"},
        {2, "Shutdown", "MSG_PILS_QUEUE_SHUTDOWN"},
        {3, "Acquire Sample", "MSG_PILS_QUEUE_SAMPLE"},
    };
    // Two of the cases send the sample message and the probe's count is a running total, so the
    // second one has to wait for 2. The other messages occur once.
    size_t samples = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.presses);
        entry('2', "2 Queue action");
        ASSERT_TRUE(st.term.wait_text("Number to acquire:1")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Up", "Up", "Up"})); // the type button
        for (int i = 0; i < c.presses; i++)
            ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_text(c.label)) << st.term.text();
        // Down leads from the type button to the number, Enter opens it, and one backspace removes
        // the proposed 1.
        ASSERT_TRUE(st.term.keys({"Down", "Enter", "BSpace"}));
        ASSERT_TRUE(st.term.type("7"));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.focus_and_press("Apply"));
        ProbeMsg m;
        bool sample = std::string(c.msg) == "MSG_PILS_QUEUE_SAMPLE";
        ASSERT_TRUE(wait_got(c.msg, sample ? ++samples : 1, &m)) << st.term.text();
        // A shutdown in the queue has no number: the message is empty although 7 stood in the
        // entry.
        if (std::string(c.msg) == "MSG_PILS_QUEUE_SHUTDOWN")
            EXPECT_TRUE(m.payload.empty());
        else
            EXPECT_EQ(m.as<NET_PILS_Acquire>().n, 7);
    }
    entry('3', "3 Clear action queue");
    // No dialog follows the password here; the command goes out at once. The same holds for the
    // shutdown below, which is a message of its own and not the queued one.
    ASSERT_TRUE(wait_got("MSG_PILS_QUEUE_CLEAR", 1));
    entry('4', "4 Shutdown now");
    ASSERT_TRUE(wait_got("MSG_PILS_SHUTDOWN", 1));
}

// The client goes while its dialog is open: "Apply" sends nothing, not even
// to a new program of the same name.
TEST_F(SamplerDisplays, ADisplayGoneUnderItsDialogSendsNothing)
{
    ASSERT_TRUE(st.start(kConf));
    // The client is a probe of its own rather than st.probe, so that it can leave the bus and its
    // name can be taken by another.
    BusProbe pils;
    ASSERT_TRUE(pils.connect("PILS"));
    ConsoleStation::register_instrument(pils, "pils", "Sampler", 'p');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('p', &c); })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-p"}));
    ASSERT_TRUE(st.term.wait_text("Sampler"));
    entry('2', "2 Queue action");
    ASSERT_TRUE(st.term.wait_text("Number to acquire:")) << st.term.text();
    pils.disconnect();
    // The console has to notice that the client is gone before "Apply" is pressed, otherwise the
    // test would not reach the case it is about.
    ASSERT_TRUE(wait_until([&] { return !st.status_cell('p', &c); })) << st.term.text();
    BusProbe again;
    // The new program joins before "Apply", so a command addressed by the name alone would reach
    // it.
    ASSERT_TRUE(again.connect("PILS"));
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(st.term.wait_no_text("Number to acquire:"));
    // The probe waits for its own broadcast to prove that it receives messages; otherwise a count
    // of 0 would say nothing.
    again.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(again.wait_for_type("MSG_LOG_FLUSH"));
    // Half a second more for a command that comes late.
    again.pump(0.5);
    EXPECT_EQ(again.count("MSG_PILS_QUEUE_SAMPLE"), 0u);
}

// Console, client and simulator: a queued sample reaches the sampler.
TEST_F(SamplerDisplays, ChainConsolePilsSampler)
{
    // The simulator comes first because the station's settings need the path of its link for the
    // port.
    PilsSim sim;
    ASSERT_TRUE(sim.start("ttyPILS"));
    ASSERT_TRUE(st.start_station("PILS;Port," + sim.link_path() + ":9600n81\nPILS;fil;name,PILS\nPILS;IdentifierChar,p\n"
                                 "PILS;DisplayName,Sampler\n"));
    Process seriald, client;
    // The serial daemon is started before the client, whose port it serves.
    ASSERT_TRUE(start_seriald(seriald));
    ASSERT_TRUE(client.start("vak2.pils", {"PILS"}));
    ASSERT_TRUE(st.start_console(kConf));
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('p', &c); })) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"M-p"}));
    // No probe sends records in this test, so this text has come from the simulator through the
    // real client.
    ASSERT_TRUE(st.term.wait_text("Pause: Idle")) << st.term.text() << client.err();
    entry('2', "2 Queue action");
    // Nothing is edited: the dialog opens with sample and the number 1, which has to reach the
    // simulator as "acquire sample 1".
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(sim.wait_for_command("^acquire sample 1$")) << client.err();
    // The client must also end by itself on the signal.
    client.signal(SIGTERM);
    EXPECT_TRUE(client.wait_exit());
}
