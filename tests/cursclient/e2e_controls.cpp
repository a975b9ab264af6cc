// The bypass status and the cut-point control in the running console: every
// request's message, flags and destination, the override switch, the valve
// confirmation, the password gate, the status rows, and a cut-point source
// that goes while its password dialog is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_station.h"
#include "harness.h"
#include "net_ds/cutpoints.h"
#include "net_ds/log.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Drives a console through its terminal with keystrokes, while bus probes feed it status messages
// and record what it sends. Controls holds the station and the shared path: open_status brings up
// the bypass window, open_request goes on through menu and password to a dialog, and from_console
// waits for the resulting message. CutControls adds a probe that plays the cut-point source, so
// that requests are checked at their addressee. Keys go to whichever window has the focus, so the
// steps wait for a screen text before they press on. Where nothing may be sent, a later request is
// made to arrive first and the messages are counted after it.
constexpr const char *kConf = "Settings;Password,sesame\n";

class Controls : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the message counts of one test
    // never include those of another.
    ConsoleStation st;

    // Types right and wrong passwords alike. The last wait shows only that the dialog has closed,
    // not that the password was accepted, so the caller has to check the effect. The ASSERT macros
    // need a void function and leave only this helper, not the test that called it.
    void give_password(const std::string &pw)
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    // Until the root menu lists the entry; the menu is closed again.
    void wait_entry(const char *label)
    {
        ASSERT_TRUE(wait_until([&] {
            // A menu that does not come up in the short wait counts as a missed round and is
            // opened again, instead of ending the test.
            if (!st.term.keys({"Enter"}) || !st.term.wait_text("Quit", 2))
                return false;
            // Read before Escape, because closing the menu takes the label off the screen.
            bool found = st.term.text().find(label) != std::string::npos;
            st.term.keys({"Escape"});
            st.term.wait_no_text("Quit", 2);
            return found;
        })) << st.term.text();
    }
    // The console with the bypass status window open and focused.
    void open_status()
    {
        ASSERT_TRUE(st.start(kConf));
        // The state goes out before the wait for the menu entry. FALSE with -1 is the plain "Not
        // bypassed" row; FALSE with a time still to come gives "Bypass released" instead, as
        // StatusRows checks.
        st.probe.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_Bypass{FALSE, -1});
        wait_entry("Bypass Status");
        ASSERT_TRUE(st.menu_choose("Bypass Status"));
        ASSERT_TRUE(st.term.wait_text("Not bypassed")) << st.term.text();
    }
    // Menu entry 2 or 3 of the status window, through the password, to its
    // dialog.
    void open_request(char entry, const char *title)
    {
        // The status window must have the focus here, since "m" opens the menu of the focused
        // window.
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text("3 Set contamination")) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string(1, entry)}));
        give_password("sesame");
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
        // The title is also part of the menu entry ("2 Set bypass" contains "Set bypass"), so this
        // text is what tells the dialog from the menu. It also proves that the switch starts off.
        ASSERT_TRUE(st.term.wait_text("[ ] Override locks")) << st.term.text();
    }
    // The nth message of that name from the console has arrived.
    bool from_console(const char *name, size_t nth = 1)
    {
        // Counts from the start of the test, so nth must include earlier messages of the same
        // name. More than nth also passes; exact numbers are left to the caller.
        return wait_until([&] { return st.probe.count(name, "CLIENT") >= nth; });
    }
};

// One way through a request dialog: the menu key, whether the switch is ticked, the button,
// whether that button asks about the valve first, and the message that must come out.
struct Request {
    char entry;
    const char *title;
    bool override_locks;
    const char *button;
    bool valve;
    const char *msg;
};

TEST_F(Controls, EveryRequestWithItsFlagsAndDestination)
{
    // Two dialogs with two buttons each, with and without the switch, make eight rows. Each
    // override row stands before its plain twin, so a switch that stayed on would show at the very
    // next opening.
    const Request cases[] = {
        {'2', "Set bypass", true, "Bypass", false, "MSG_CONTAMINATION_BYPASSOVERRIDE"},
        {'2', "Set bypass", false, "Bypass", false, "MSG_CONTAMINATION_BYPASS"},
        {'2', "Set bypass", true, "Unbypass", true, "MSG_CONTAMINATION_UNBYPASSOVERRIDE"},
        {'2', "Set bypass", false, "Unbypass", true, "MSG_CONTAMINATION_UNBYPASS"},
        {'3', "Set contamination", true, "Contaminate", false, "MSG_CONTAMINATION_CONTAMINATEOVERRIDE"},
        {'3', "Set contamination", false, "Contaminate", false, "MSG_CONTAMINATION_CONTAMINATE"},
        {'3', "Set contamination", true, "Uncontaminate", false, "MSG_CONTAMINATION_UNCONTAMINATEOVERRIDE"},
        {'3', "Set contamination", false, "Uncontaminate", false, "MSG_CONTAMINATION_UNCONTAMINATE"},
    };
    open_status();
    for (const Request &c : cases) {
        SCOPED_TRACE(c.msg);
        // Every opening starts with the switch off, whatever came before.
        open_request(c.entry, c.title);
        if (c.override_locks) {
            ASSERT_TRUE(st.focus_and_press("[ ] Override locks"));
            ASSERT_TRUE(st.term.wait_text("[*] Override locks")) << st.term.text();
        }
        ASSERT_TRUE(st.focus_and_press(c.button));
        if (c.valve) {
            ASSERT_TRUE(st.term.wait_text("Open the manual ball valve now")) << st.term.text();
            ASSERT_TRUE(st.focus_and_press("Manual ball valve is open"));
        }
        // The message has to be there before the loop below looks for it; otherwise m would stay a
        // default object and the checks would say nothing about the request.
        ASSERT_TRUE(from_console(c.msg)) << st.term.text();
        ProbeMsg m;
        for (const ProbeMsg &r : st.probe.received())
            if (r.name == c.msg && r.src == "CLIENT")
                m = r;
        // These requests go to everyone: the broadcast flag, an empty destination and no payload,
        // so the name alone carries the meaning. The cut-point requests further down are addressed
        // to one source instead.
        EXPECT_EQ(m.flags, (DWORD)MSGFLAG_BROADCAST);
        EXPECT_EQ(m.dest, "");
        EXPECT_TRUE(m.payload.empty());
        // The dialog has to be gone before the next round presses "m", or the key would land in
        // it.
        ASSERT_TRUE(st.term.wait_no_text(c.title));
    }
    // from_console accepts one or more, so duplicates are caught only here, after the last round.
    for (const Request &c : cases)
        EXPECT_EQ(st.probe.count(c.msg, "CLIENT"), 1u) << c.msg;
}

TEST_F(Controls, CancelWrongPasswordAndEscapeSendNothing)
{
    open_status();
    // Cancel in the valve dialog.
    open_request('2', "Set bypass");
    ASSERT_TRUE(st.focus_and_press("Unbypass"));
    ASSERT_TRUE(st.term.wait_text("Open the manual ball valve now"));
    ASSERT_TRUE(st.focus_and_press("Cancel"));
    ASSERT_TRUE(st.term.wait_no_text("Open the manual ball valve now"));
    // A wrong password, and ESC in the password dialog.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Set bypass"));
    ASSERT_TRUE(st.term.keys({"2"}));
    // A wrong password closes the dialog just as the right one does, so this helper passes; the
    // zero counts at the end prove the refusal.
    give_password("wrong");
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Set bypass"));
    ASSERT_TRUE(st.term.keys({"2"}));
    ASSERT_TRUE(st.term.wait_text("Enter password"));
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    // ESC in the request dialog.
    open_request('2', "Set bypass");
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Set bypass"));
    // A later request arrives: nothing before it is on its way.
    open_request('3', "Set contamination");
    // Contaminate is used because its name is not among those counted below, so the marker cannot
    // be taken for one of the abandoned requests.
    ASSERT_TRUE(st.focus_and_press("Contaminate"));
    ASSERT_TRUE(from_console("MSG_CONTAMINATION_CONTAMINATE"));
    for (const char *m : {"MSG_CONTAMINATION_UNBYPASS", "MSG_CONTAMINATION_UNBYPASSOVERRIDE", "MSG_CONTAMINATION_BYPASS",
                          "MSG_CONTAMINATION_BYPASSOVERRIDE"})
        EXPECT_EQ(st.probe.count(m, "CLIENT"), 0u) << m;
}

TEST_F(Controls, StatusRows)
{
    open_status();
    // The times below are built from this one reading, so their distances stay fixed however
    // slowly the test runs.
    FTIME now = UTIL_ftime();
    // An end that passed 5 seconds ago counts as over: the row must read "Not bypassed", not
    // "Bypass released".
    st.probe.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_Bypass{FALSE, now - 5});
    st.probe.send_struct("MSG_LOG_AVG_FLUSH", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_Flush{now + 300});
    // An earlier end after a later one does not shorten the flush.
    st.probe.send_struct("MSG_LOG_AVG_FLUSH", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_Flush{now + 100});
    st.probe.send_struct("MSG_LOG_AVG_CONTAM_FLAGS", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_ContamFlags{6});
    st.probe.send_struct("MSG_LOG_AVG_CONTAMINATION", MSGFLAG_BROADCAST, nullptr,
                         NET_LOG_AVG_Contamination{TRUE, -1});
    ASSERT_TRUE(st.term.wait_text("Contaminated - Wind CNC")) << st.term.text();
    // With the end at now + 300, the countdown starts with "29" from 299 down to 290 seconds. Had
    // the later message with now + 100 won, it would start near 100 and the text would not fit.
    ASSERT_TRUE(st.term.wait_text("System flushing for 29")) << st.term.text();
    // One look is enough, since the bypass message went out before those whose effect has just
    // been seen.
    EXPECT_NE(st.term.text().find("Not bypassed"), std::string::npos) << st.term.text();

    st.probe.send_struct("MSG_LOG_AVG_CONTAM_FLAGS", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_ContamFlags{0});
    // With flags of 0 the row must stay but lose its reasons. Waiting for "Contaminated" alone
    // would pass on the old row, so the line that holds it is also checked for the dash; a screen
    // without the word keeps waiting.
    ASSERT_TRUE(st.term.wait_screen([](const std::vector<std::string> &l) {
        for (const std::string &s : l)
            if (s.find("Contaminated") != std::string::npos)
                return s.find("Contaminated -") == std::string::npos;
        return false;
    })) << st.term.text();
    st.probe.send_struct("MSG_LOG_AVG_CONTAMINATION", MSGFLAG_BROADCAST, nullptr,
                         NET_LOG_AVG_Contamination{FALSE, now + 50});
    ASSERT_TRUE(st.term.wait_text("Contamination clear - flushing for ")) << st.term.text();
    st.probe.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_Bypass{FALSE, now + 60});
    ASSERT_TRUE(st.term.wait_text("Bypass released - flushing for ")) << st.term.text();
    st.probe.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, NET_LOG_AVG_Bypass{TRUE, -1});
    // The capital B keeps this from matching "Not bypassed", and "Bypass released" does not
    // contain it, so an older row cannot satisfy the wait.
    ASSERT_TRUE(st.term.wait_text("Bypassed")) << st.term.text();
    EXPECT_EQ(st.term.text().find("Bypass released"), std::string::npos);
}

class CutControls : public Controls {
protected:
    // Not connected by the fixture: a test that plays the source connects it itself, and the
    // daemon test leaves it unused.
    BusProbe cuts;
    // Has to run before the first status is sent: a connected source alone must not bring up the
    // entry.
    void menu_absent()
    {
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_text("Quit"));
        EXPECT_EQ(st.term.text().find("Cutpoint control"), std::string::npos);
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text("Quit"));
    }
    void status(BusProbe &p, int cur)
    {
        // The menu offers the cut that is not set: cur 0 brings up "Set fine (1 um) cut", cur 1
        // "Set coarse (10 um) cut".
        p.send_struct("MSG_CUTPOINTS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CUTPOINTS_Status{{cur}, 0, {-1}, -1});
    }
    // Chooses the cut-point menu's button once the menu shows label.
    void press(const char *label, char key)
    {
        wait_entry("Cutpoint control");
        // The state shown is the latest one that reached the console.
        ASSERT_TRUE(wait_until([&] {
            if (!st.menu_choose("Cutpoint control") || !st.term.wait_text("3 Cancel"))
                return false;
            if (st.term.wait_text(label, 1))
                return true;
            st.term.keys({"Escape"});
            st.term.wait_no_text("3 Cancel");
            return false;
        })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string(1, key)}));
    }
    ProbeMsg last(BusProbe &p, const char *name)
    {
        // Without a match the default object is returned, so callers first wait until the count
        // shows an arrival.
        ProbeMsg m;
        for (const ProbeMsg &r : p.received())
            if (r.name == name && r.src == "CLIENT")
                m = r;
        return m;
    }
};

TEST_F(CutControls, ButtonsFlagsAndDestination)
{
    ASSERT_TRUE(st.start(kConf));
    ASSERT_TRUE(cuts.connect("CUTS"));
    menu_absent();
    status(cuts, 0);
    press("1 Enable cutpoint scaninng", '1');
    give_password("sesame");
    ASSERT_TRUE(wait_until([&] { return cuts.count("MSG_CUTPOINTS_SET_SCANNING", "CLIENT") == 1; }));
    ProbeMsg m = last(cuts, "MSG_CUTPOINTS_SET_SCANNING");
    // No broadcast flag and a named destination: the request goes to the source whose state the
    // menu shows.
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "CUTS");
    EXPECT_TRUE(m.as<NET_CUTPOINTS_Scanning>().enable);

    press("2 Set fine (1 um) cut", '2');
    give_password("sesame");
    ASSERT_TRUE(wait_until([&] { return cuts.count("MSG_CUTPOINTS_CHANGE_CUTPOINT", "CLIENT") == 1; }));
    // val is the cut asked for, not the present one: status 0 leads to 1 here, and status 1
    // further down leads to 0.
    EXPECT_EQ(last(cuts, "MSG_CUTPOINTS_CHANGE_CUTPOINT").as<NET_CUTPOINTS_Cutpoint>().val, 1);

    // The state of another source does not count.
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    other.send_struct("MSG_CUTPOINTS_SCANNING", MSGFLAG_BROADCAST, nullptr, NET_CUTPOINTS_Scanning{TRUE});
    cuts.send_struct("MSG_CUTPOINTS_SCANNING", MSGFLAG_BROADCAST, nullptr, NET_CUTPOINTS_Scanning{TRUE});
    status(cuts, 1);
    press("2 Set coarse (10 um) cut", '2');
    give_password("sesame");
    ASSERT_TRUE(wait_until([&] { return cuts.count("MSG_CUTPOINTS_CHANGE_CUTPOINT", "CLIENT") == 2; }));
    EXPECT_EQ(last(cuts, "MSG_CUTPOINTS_CHANGE_CUTPOINT").as<NET_CUTPOINTS_Cutpoint>().val, 0);
    press("1 Disable cutpoint scanning", '1');
    give_password("sesame");
    // Counts run on through the test: the enable request was the first, so this one makes two.
    ASSERT_TRUE(wait_until([&] { return cuts.count("MSG_CUTPOINTS_SET_SCANNING", "CLIENT") == 2; }));
    EXPECT_FALSE(last(cuts, "MSG_CUTPOINTS_SET_SCANNING").as<NET_CUTPOINTS_Scanning>().enable);
    EXPECT_EQ(other.count("MSG_CUTPOINTS_SET_SCANNING", "CLIENT"), 0u);
}

TEST_F(CutControls, SourceGoneWhilePasswordDialogOpen)
{
    ASSERT_TRUE(st.start(kConf));
    ASSERT_TRUE(cuts.connect("CUTS"));
    status(cuts, 0);
    press("2 Set fine (1 um) cut", '2');
    ASSERT_TRUE(st.term.wait_text("Enter password"));
    cuts.disconnect();
    BusProbe again;
    // The new probe takes the same name, so a request still addressed to "CUTS" would reach it and
    // be counted.
    ASSERT_TRUE(again.connect("CUTS"));
    // The password is right, so only the loss of the source can hold the request back.
    give_password("sesame");
    // The new source's own exchange arrives; the old request never does.
    status(again, 1);
    press("2 Set coarse (10 um) cut", '2');
    give_password("sesame");
    ASSERT_TRUE(wait_until([&] { return again.count("MSG_CUTPOINTS_CHANGE_CUTPOINT", "CLIENT") >= 1; }));
    // A late delivery of the old request would make this 2. The values differ as well: the old one
    // asked for 1, the new one asks for 0.
    EXPECT_EQ(again.count("MSG_CUTPOINTS_CHANGE_CUTPOINT", "CLIENT"), 1u);
    EXPECT_EQ(last(again, "MSG_CUTPOINTS_CHANGE_CUTPOINT").as<NET_CUTPOINTS_Cutpoint>().val, 0);
}

} // namespace

namespace {

// One bypass and one cut-point change through the real control daemon,
// its answer shown on the console.
TEST_F(CutControls, RoundTripThroughTheDaemon)
{
    // Station, daemon and console are started one after the other, so the console comes up only
    // after the daemon has reported its start.
    ASSERT_TRUE(st.start_station("Control;Contam;Type,CONTAMINATION\nControl;Cuts;Type,CUTPOINTS\n"
                                 "Control;Cuts;Scanning,0\n"));
    Process ctl;
    ASSERT_TRUE(ctl.start("vak2.control", {}, SpawnOptions{{"VAK2STARTUP=1"}}));
    ASSERT_TRUE(ctl.wait_stdout("STARTUP OKAY\n"));
    ASSERT_TRUE(st.start_console(kConf));
    wait_entry("Bypass Status");
    ASSERT_TRUE(st.menu_choose("Bypass Status"));
    ASSERT_TRUE(st.term.wait_text("Not bypassed")) << st.term.text();
    open_request('2', "Set bypass");
    ASSERT_TRUE(st.focus_and_press("Bypass"));
    // No probe sends a bypass state in this test, so the row changes through the daemon's answer.
    ASSERT_TRUE(st.term.wait_no_text("Not bypassed")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Bypassed")) << st.term.text();

    press("2 Set fine (1 um) cut", '2');
    give_password("sesame");
    // That the menu now offers the coarse cut proves that the fine one was reported back. Key 3 is
    // Cancel, so no second change is sent.
    press("2 Set coarse (10 um) cut", '3');
}

} // namespace
