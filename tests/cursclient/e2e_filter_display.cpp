// The filter sampler's display in the running console: a bus probe
// registers as the sampler "F21", publishes the shared variables and the
// sampler's state, and takes the commands that the menu sends after the
// password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "harness.h"
#include "net_ds/filter.h"
#include "net_ds/io.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// The fixture leaves each test with a running console, the probe registered as the sampler and the
// sampler's window open. The tests then only change what the bus carries or what is typed.
class FilterDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable list points the sampler's Q_sample at MyQ, so the flow row must follow MyQ
        // and not the name derived from F21. The password set here is the one the command test
        // types.
        ASSERT_TRUE(st.start("Settings;Password,pw\nDisplayVariables;F21;Q_sample,MyQ\n"));
        ASSERT_TRUE(f21.connect("F21"));
        ConsoleStation::register_instrument(f21, "filter", "Filter rack", 'f');
        TermCell c;
        // The cell for 'f' on the status line shows that the console has taken the registration.
        // The key that opens the window is sent only after that.
        ASSERT_TRUE(wait_until([&] { return st.status_cell('f', &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({"M-f"}));
        ASSERT_TRUE(st.term.wait_text("Filter rack")) << st.term.text();
        // Down to the bottom, below the dialogs, whose buttons share words
        // with the window's rows.
        ASSERT_TRUE(st.term.keys(std::vector<std::string>(16, "Down")));
    }

    // A screen line holds the label and, after it, the value.
    bool shows(const std::string &label, const std::string &value)
    {
        // The search for the value starts behind the label, and other text may lie between the
        // two. A label can therefore include part of its own value, and the value can belong to
        // another column of the same screen line. Both are matched as substrings.
        return st.term.wait_screen([&](const std::vector<std::string> &lines) {
            for (const std::string &l : lines) {
                size_t at = l.find(label);
                if (at != std::string::npos && l.find(value, at + label.size()) != std::string::npos)
                    return true;
            }
            return false;
        });
    }
    void publish(const std::vector<std::pair<std::string, double>> &vals)
    {
        NET_IO_MultiReal mr{};
        for (const auto &v : vals) {
            // The count mr.n doubles as the write index: the name goes in at the current index,
            // and the next statement stores the value there and moves on.
            strcpy(mr.chans[mr.n].name, v.first.c_str());
            mr.chans[mr.n++].val = v.second;
        }
        // The shared variables come from the station's own probe, not from f21, as they are not
        // messages of the sampler.
        st.probe.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
    }
    NET_FILTER_Status status(bool changing, bool done, int current, double next)
    {
        NET_FILTER_Status s{};
        // A change in progress and a finished set both imply bypass, so the flag is derived here
        // and need not be passed in.
        s.bypassed = changing || done;
        s.done = done;
        s.changing = changing;
        s.current_filter = current;
        s.time_started = 1699990000;
        s.time_next = next;
        // Each volume differs, so a row can be traced to its index: volumes[0] is 0.125 in row 1,
        // volumes[7] is 7.125 in row 8.
        for (int i = 0; i < 8; i++)
            s.volumes[i] = i + 0.125;
        s.V_bypass = 0.5;
        return s;
    }
    void open_menu_entry(const std::string &entry)
    {
        // The entry's first character is its key, so "3 Set bypass" presses 3. Waiting for the
        // whole text first also checks the wording, which matters for entry 2, whose label depends
        // on the state.
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(entry)) << st.term.text();
        ASSERT_TRUE(st.term.keys({entry.substr(0, 1)}));
    }
    void give_password(const std::string &pw)
    {
        // The prompt closes for a wrong password too, so this helper says nothing about
        // acceptance; the caller checks what follows. A failed ASSERT leaves only the helper, and
        // the test goes on, marked as failed.
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    // Waits for the nth command of that name to the sampler.
    bool command(const char *name, size_t nth = 1)
    {
        // The count runs over everything received so far, not from the moment of the call. A
        // command sent for the second time needs nth = 2, or the first one would satisfy the wait.
        return wait_until([&] {
            size_t n = 0;
            for (const ProbeMsg &m : f21.received())
                n += m.name == name && m.dest == "F21" && m.flags == 0;
            return n >= nth;
        });
    }
    size_t commands_sent()
    {
        // This takes every command with the filter prefix, whatever its flags, and does no waiting
        // of its own. A caller who wants to prove that nothing came must pump first.
        size_t n = 0;
        for (const ProbeMsg &m : f21.received())
            n += m.name.rfind("MSG_FILTER_", 0) == 0 && m.dest == "F21";
        return n;
    }

    ConsoleStation st;
    BusProbe f21;
};

TEST_F(FilterDisplay, RowsFromTheStateAndTheSharedVariables)
{
    // Before any state: bypassed, done, blanks for every value.
    EXPECT_TRUE(shows("Bypassed:", "TRUE"));
    EXPECT_TRUE(shows("Active Filter:", "DONE"));
    EXPECT_TRUE(shows("Next Filter:", "DONE"));
    EXPECT_TRUE(shows("Manual ball valve:", "OPEN"));

    std::vector<std::pair<std::string, double>> vals;
    // Names run from Pd_P21 to Pd_P28 with values 1.5 to 8.5, so row dP_n must show n + 0.5.
    for (int n = 1; n <= 8; n++)
        vals.push_back({"Pd_P2" + std::to_string(n), n + 0.5});
    vals.push_back({"T_V21", 21.5});
    vals.push_back({"U_V21", 45.5});
    vals.push_back({"T_V02", 30.5});
    vals.push_back({"MyQ", 16.5});
    vals.push_back({"Q_Q21", 99.5}); // named otherwise by DisplayVariables
    publish(vals);
    // The last filter with its change pending reads "9 at".
    NET_FILTER_Status s = status(false, false, 7, 1700000000);
    s.bypassed = FALSE;
    f21.send_struct("MSG_FILTER_STATUS", 3, nullptr, s);
    f21.send_struct("MSG_FILTER_RACK_HEAT", 3, nullptr, NET_FILTER_RackHeat{300});

    EXPECT_TRUE(shows("Next Filter:            9 at ", "2023-11-14 22:13:20")) << st.term.text();
    // Label and value come from two columns here, so this also checks that they share a screen
    // line.
    EXPECT_TRUE(shows("Active Filter:          8", "Q Filter (slpm):     16.5")) << st.term.text();
    EXPECT_TRUE(shows("dP_1 (hPa):", "1.5"));
    EXPECT_TRUE(shows("dP_8 (hPa):", "8.5"));
    EXPECT_TRUE(shows("Volume 1 (m3):", "0.125"));
    EXPECT_TRUE(shows("Volume 8 (m3):", "7.125"));
    EXPECT_TRUE(shows("Bypassed:", "FALSE"));
    EXPECT_TRUE(shows("Bypass volume (m3):", "0.500"));
    EXPECT_TRUE(shows("Sample T (c):", "21.5"));
    EXPECT_TRUE(shows("Rack T (c):", "30.5"));
    EXPECT_TRUE(shows("Sample RH (%):", "45.5"));
    EXPECT_TRUE(shows("Rack Heater (watts):", "300"));
    // No wait is needed: 99.5 travelled in the same message as the 16.5 already seen on the
    // screen.
    EXPECT_EQ(st.term.text().find("99.5"), std::string::npos);

    // Changing: the valve closed, both rows say so.
    f21.send_struct("MSG_FILTER_STATUS", 3, nullptr, status(true, false, 3, 1700000000));
    EXPECT_TRUE(shows("Active Filter:", "CHANGING"));
    EXPECT_TRUE(shows("Next Filter:", "CHANGING"));
    EXPECT_TRUE(shows("Manual ball valve:", "CLOSED"));
    // Done: no next filter.
    f21.send_struct("MSG_FILTER_STATUS", 3, nullptr, status(false, true, 0, MVC_FTIME));
    EXPECT_TRUE(shows("Active Filter:", "DONE"));
    EXPECT_TRUE(shows("Next Filter:", "DONE"));

    // A name without a digit in second place reads the station digit 2.
    ASSERT_TRUE(st.term.keys({"Escape"}));
    // The first window must be gone before the second opens, since both have the same row labels.
    ASSERT_TRUE(st.term.wait_no_text("Filter rack"));
    BusProbe fx;
    ASSERT_TRUE(fx.connect("FX1"));
    ConsoleStation::register_instrument(fx, "filter", "Other rack", 'g');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('g', &c); })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-g"}));
    ASSERT_TRUE(st.term.wait_text("Other rack")) << st.term.text();
    // FX1 has an X in second place, so the row reads Pd_P23, which is 3.5. Nothing is published
    // again: the new window shows values sent before its instrument was registered.
    EXPECT_TRUE(shows("dP_3 (hPa):", "3.5")) << st.term.text();
    EXPECT_TRUE(shows("Sample T (c):", "21.5"));
}

TEST_F(FilterDisplay, CommandsGoOutBehindThePassword)
{
    // A wrong password sends nothing.
    open_menu_entry("3 Set bypass");
    give_password("wrong");
    EXPECT_EQ(st.term.text().find("Set bypass"), std::string::npos);

    // Plain bypass.
    open_menu_entry("3 Set bypass");
    give_password("pw");
    ASSERT_TRUE(st.term.wait_text("[ ] Override locks")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Bypass"));
    ASSERT_TRUE(command("MSG_FILTER_BYPASS"));

    // Overridden release; the next dialog starts without the override.
    open_menu_entry("3 Set bypass");
    give_password("pw");
    ASSERT_TRUE(st.focus_and_press("[ ] Override locks"));
    // The mark must have changed before Unbypass is pressed, as it decides which command goes out.
    ASSERT_TRUE(st.term.wait_text("[*] Override locks")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Unbypass"));
    ASSERT_TRUE(command("MSG_FILTER_UNBYPASSOVERRIDE"));
    open_menu_entry("3 Set bypass");
    give_password("pw");
    ASSERT_TRUE(st.term.wait_text("[ ] Override locks")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Bypass"));
    ASSERT_TRUE(command("MSG_FILTER_BYPASS", 2));

    // The filter change: "Closed" begins it; while changing "Open" ends it.
    open_menu_entry("2 Filter change");
    give_password("pw");
    ASSERT_TRUE(st.term.wait_text("Manual ball valve position")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Closed"));
    ASSERT_TRUE(command("MSG_FILTER_CHANGE_BEGIN"));
    // The probe has to play the sampler's answer, because the menu follows the reported state and
    // not the command just sent. Once changing is shown, entry 2 reads "Filter start".
    f21.send_struct("MSG_FILTER_STATUS", 3, nullptr, status(true, false, 3, MVC_FTIME));
    ASSERT_TRUE(shows("Active Filter:", "CHANGING"));
    open_menu_entry("2 Filter start");
    give_password("pw");
    ASSERT_TRUE(st.term.wait_text("Manual ball valve position")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Open"));
    ASSERT_TRUE(command("MSG_FILTER_CHANGE_END"));

    // Cancelled dialogs send nothing more.
    size_t sent = commands_sent();
    open_menu_entry("3 Set bypass");
    give_password("pw");
    ASSERT_TRUE(st.focus_and_press("Cancel"));
    ASSERT_TRUE(st.term.wait_no_text("Set bypass"));
    // Half a second lets a late command arrive before the counts are compared.
    f21.pump(0.5);
    EXPECT_EQ(commands_sent(), sent);
    // The five are two bypasses, the overridden release, and the begin and end of the change. The
    // count covers the whole test, so it also shows that the wrong password sent nothing.
    EXPECT_EQ(sent, 5u);
}

} // namespace
