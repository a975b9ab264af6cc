// The software PID display in the running console: with the real client
// for the layouts and the menu's fifth entry, and with a bus probe
// registered as the loop for the commands the dialogs send.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "net_ds/genericpid.h"
#include "proc.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the console in a terminal and checks both what it draws and what it sends. The first test
// lets the real client feed the display and follows the window from its idle layout to the tuning
// layout and back. The second registers the fixture's probe as the loop, feeds it fixed readings,
// and reads the resulting commands from the probe's list of received messages. Dialogs are reached
// the same way throughout: open the menu, press a digit, answer the password prompt if one is set,
// then press a button. Steps wait for the text of the previous one, because keys go to whatever
// window has the focus.
class GenericPidDisplay : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the message counts below start from zero
    // and no window or process state carries over.
    ConsoleStation st;

    // Looks at the screen once and does not wait. A check that text is absent means something only
    // after a wait for the redraw that would have shown it.
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
    // The window's row under the one that holds text.
    std::string row_below(const std::string &text)
    {
        // The result is the whole terminal row, not just the window's part. It is empty when the
        // text is missing or on the last row, so a check that something is absent from the result
        // would then pass; wait for the text first.
        int row, col;
        if (!st.term.find(text, &row, &col))
            return "";
        std::vector<std::string> l = st.term.lines();
        return row + 1 < (int)l.size() ? l[row + 1] : "";
    }
    // Needs the display window focused. Waiting for the first entry ensures that the digit pressed
    // next reaches the menu and not the display.
    void open_menu()
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text("1 Hide window")) << st.term.text();
    }
    // The prompt closes for a wrong password as well, so returning from here does not mean the
    // password was accepted. The caller has to check what opens next.
    void give_password(const std::string &pw)
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
};

TEST_F(GenericPidDisplay, LayoutsFollowTheRealClient)
{
    // The first argument is the console's own settings, left empty here, so no password is asked
    // for in this test. The second configures the loop, with a 20-character channel name to
    // exercise the cut.
    ASSERT_TRUE(st.start("", "GP1;fil;name,GP1\nGP1;chan;PV,ABCDEFGHIJKLMNOPQRST\nGP1;chan;Out,OUT\n"
                             "GP1;DisplayName,Loop One\nGP1;IdentifierChar,p\nGP1;SP,5\nGP1;P,1\n"));
    Process client;
    ASSERT_TRUE(client.start("vak2.genericpid", {"GP1"}));
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('p', &c); })) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"M-p"}));
    ASSERT_TRUE(st.term.wait_text("Loop One")) << st.term.text();
    // The name is cut to 16 characters; idle, row 4 holds the terms.
    ASSERT_TRUE(st.term.wait_text("xABCDEFGHIJKLMNOP: ")) << st.term.text();
    // P is the 16th letter, so a match that runs on to Q would mean that a 17th character was
    // drawn.
    EXPECT_FALSE(has("ABCDEFGHIJKLMNOPQ"));
    ASSERT_TRUE(st.term.wait_text("x             OUT: ")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("SP:  5.0000e+00")) << st.term.text();
    EXPECT_NE(row_below("SP:  5.0000e+00").find("I: "), std::string::npos) << st.term.text();
    EXPECT_FALSE(has("Status:"));

    // The fifth entry starts a tuning while none runs.
    open_menu();
    ASSERT_TRUE(st.term.wait_text("5 Start tuning sequence")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"5"}));
    ASSERT_TRUE(st.term.wait_text("Start tuning sequence")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    // The misspelling is the text as the console shows it, and the match depends on it.
    ASSERT_TRUE(st.term.wait_text("Status:      Waiting baseline stablity")) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.wait_text("Run          1/1")) << st.term.text();
    // Grown to the tuning layout: the separator follows the set point.
    std::string below = row_below("SP:  5.0000e+00");
    EXPECT_EQ(below.find("I: "), std::string::npos) << st.term.text();
    // Line drawing as the terminal gives it: tee, line, tee.
    EXPECT_NE(below.find("tqqqqqqqqqq"), std::string::npos) << st.term.text();
    EXPECT_NE(below.find("qqqqqqu"), std::string::npos) << st.term.text();
    EXPECT_TRUE(has("LastRun  P:"));

    open_menu();
    ASSERT_TRUE(st.term.wait_text("5 Stop tuning sequence")) << st.term.text();
    // Stopping opens no dialog: the key alone ends the tuning, and the status line disappears once
    // the client has reported it.
    ASSERT_TRUE(st.term.keys({"5"}));
    ASSERT_TRUE(st.term.wait_no_text("Status:")) << st.term.text();
    EXPECT_NE(row_below("SP:  5.0000e+00").find("I: "), std::string::npos) << st.term.text();
    open_menu();
    ASSERT_TRUE(st.term.wait_text("5 Start tuning sequence")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));

    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
}

TEST_F(GenericPidDisplay, DialogsSendAfterThePassword)
{
    ASSERT_TRUE(st.start("Settings;Password,sesame\n"));
    // From here the probe stands in for the loop, so commands from the dialogs are addressed to it
    // and stay in its list for inspection.
    ConsoleStation::register_instrument(st.probe, "genericpid", "Probe PID", 'x');
    NET_GENERICPID_Info info{};
    strcpy(info.chan_pv, "T_in");
    strcpy(info.chan_out, "Heat");
    info.params.params = {1.5, 20.0, 0.25};
    info.params.min = {-1.0, MVC, -2.0};
    info.params.max = {1.0, MVC, 2.0};
    st.probe.send_struct("MSG_GENERICPID_INFO", MSGFLAG_BROADCAST, nullptr, info);
    // The third value, 2.0, is the output from which the tuning dialog derives its defaults.
    NET_GENERICPID_Instant in{1.0, 20.0, 2.0, 0.5, MVC};
    st.probe.send_struct("MSG_GENERICPID_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    st.probe.send_struct("MSG_GENERICPID_SETPOINT", MSGFLAG_BROADCAST, nullptr, NET_GENERICPID_Setpoint{7.5});
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('x', &c); })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-x"}));
    ASSERT_TRUE(st.term.wait_text("SP:  7.5000e+00")) << st.term.text();
    // Filters everything received so far by message name and by the console's bus name. The list
    // keeps growing in order of arrival, so later checks wait for a higher count and index [1] is
    // the second request.
    auto from_console = [&](const char *name) {
        std::vector<ProbeMsg> out;
        for (const ProbeMsg &m : st.probe.received())
            if (m.name == name && m.src == "CLIENT")
                out.push_back(m);
        return out;
    };

    // A refused password sends nothing.
    open_menu();
    ASSERT_TRUE(st.term.keys({"2"}));
    give_password("wrong");
    EXPECT_FALSE(has("Change setpoint"));

    // "Begin" with the defaults: runs 8, priming 2, the output 2 as start,
    // a quarter of it as amplitude, 120 samples within 0.5 % of it.
    open_menu();
    ASSERT_TRUE(st.term.keys({"5"}));
    give_password("sesame");
    ASSERT_TRUE(st.term.wait_text("Calculation method: Tyreus-Luyben PID")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    ASSERT_TRUE(wait_until([&] { return from_console("MSG_GENERICPID_TUNING_START").size() == 1; }));
    EXPECT_TRUE(from_console("MSG_GENERICPID_SET").empty());
    auto req = from_console("MSG_GENERICPID_TUNING_START")[0];
    // Zero flags and a named destination mean the command goes to this one loop and is not
    // broadcast like the readings.
    EXPECT_EQ(req.flags, 0u);
    EXPECT_EQ(req.dest, "PROBE");
    auto r = req.as<NET_GENERICPID_TuningRequest>();
    EXPECT_EQ(r.num_runs, 8u);
    EXPECT_EQ(r.num_prime, 2u);
    EXPECT_EQ(r.stablity_samples, 120u);
    // With the output at 2.0 the amplitude is 2.0 * 0.25 = 0.5 and the allowed deviation is 2.0 *
    // 0.005 = 0.01.
    EXPECT_DOUBLE_EQ(r.start_out, 2.0);
    EXPECT_DOUBLE_EQ(r.output_amp, 0.5);
    EXPECT_DOUBLE_EQ(r.stablity_stddev, 0.01);
    EXPECT_EQ(r.param_gen, GENERICPID_TUNE_TLC_PID);

    // The chosen method.
    open_menu();
    ASSERT_TRUE(st.term.keys({"5"}));
    give_password("sesame");
    // The button's label includes the current method, so it has to be searched for with the
    // default's name, and the new label confirms the choice.
    ASSERT_TRUE(st.focus_and_press("Calculation method: Tyreus-Luyben PID"));
    ASSERT_TRUE(st.term.wait_text("Ziegler-Nichols P")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Ziegler-Nichols PID"));
    ASSERT_TRUE(st.term.wait_text("Calculation method: Ziegler-Nichols PID")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    ASSERT_TRUE(wait_until([&] { return from_console("MSG_GENERICPID_TUNING_START").size() == 2; }));
    EXPECT_EQ(from_console("MSG_GENERICPID_TUNING_START")[1].as<NET_GENERICPID_TuningRequest>().param_gen,
              GENERICPID_TUNE_ZN_PID);

    // Limits: P turned off sends both missing; D twice stays on.
    open_menu();
    ASSERT_TRUE(st.term.keys({"4"}));
    give_password("sesame");
    ASSERT_TRUE(st.term.wait_text("Change PID Parameters")) << st.term.text();
    EXPECT_TRUE(has("[ ] Limit I"));
    ASSERT_TRUE(st.focus_and_press("[*] Limit P"));
    ASSERT_TRUE(st.term.wait_text("[ ] Limit P")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("[*] Limit D"));
    ASSERT_TRUE(st.term.wait_text("[ ] Limit D")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("[ ] Limit D"));
    ASSERT_TRUE(st.term.wait_text("[*] Limit D")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(wait_until([&] { return from_console("MSG_GENERICPID_SET_PARMS").size() == 1; }));
    // The message carries the complete parameter set, so the gains must come back unchanged
    // although only limits were touched.
    auto cp = from_console("MSG_GENERICPID_SET_PARMS")[0].as<NET_GENERICPID_ControllerParams>();
    EXPECT_DOUBLE_EQ(cp.params.p, 1.5);
    EXPECT_DOUBLE_EQ(cp.params.i, 20.0);
    EXPECT_DOUBLE_EQ(cp.params.d, 0.25);
    EXPECT_EQ(cp.min.p, MVC);
    EXPECT_EQ(cp.max.p, MVC);
    EXPECT_EQ(cp.min.i, MVC);
    EXPECT_EQ(cp.max.i, MVC);
    // Turning the D limit off and on again brings back -2 and 2, so clearing the box must not
    // discard the numbers.
    EXPECT_DOUBLE_EQ(cp.min.d, -2.0);
    EXPECT_DOUBLE_EQ(cp.max.d, 2.0);

    // Reset confirms first, then asks for the password.
    open_menu();
    ASSERT_TRUE(st.term.keys({"3"}));
    ASSERT_TRUE(st.term.wait_text("Confirm PID Reset")) << st.term.text();
    EXPECT_FALSE(has("Enter password"));
    ASSERT_TRUE(st.focus_and_press("Reset PID control"));
    give_password("sesame");
    ASSERT_TRUE(wait_until([&] { return from_console("MSG_GENERICPID_RESET").size() == 1; }));
    EXPECT_TRUE(from_console("MSG_GENERICPID_RESET")[0].payload.empty());

    // The set point as shown.
    open_menu();
    ASSERT_TRUE(st.term.keys({"2"}));
    give_password("sesame");
    ASSERT_TRUE(st.term.wait_text("Change setpoint")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(wait_until([&] { return from_console("MSG_GENERICPID_SET").size() == 1; }));
    // This dialog sends on "Apply" even when the value was not edited, so the 7.5 broadcast at the
    // start comes back.
    EXPECT_DOUBLE_EQ(from_console("MSG_GENERICPID_SET")[0].as<NET_GENERICPID_Setpoint>().sp, 7.5);
}

} // namespace
