// The nephelometer displays in the running console: bus probes register as
// each make and send its messages; the commands and the span-check
// messages come back to them after the operator password. One chain runs
// the real TSI client on its simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "console_station.h"
#include "harness.h"
#include "station.h"
#include "proc.h"
#include "nephtsi_sim.h"
#include "display.h"
#include "net_ds/common.h"
#include "net_ds/log.h"
#include "net_ds/neph.h"
#include "net_ds/nephaurora3000.h"
#include "net_ds/nephm903.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Drives a real console in a terminal by key presses and checks both the screen text and the
// messages that arrive on the bus. In the NephDisplays tests the test process plays the
// instruments: it registers probes, sends made-up status, data and phase messages, then reads back
// what the console sent. The NephChain test puts the client and a simulator in their place.
// Helpers wait for the screen after the keys they send, since the console runs as a separate
// process. Dialog helpers count Tabs from the last widget and leave the focus there, so edits can
// follow one another.
constexpr const char *kConf = "Settings;Password,sesame\n";
// The fraction shows that displayed times are cut to the whole second, not rounded: rounding would
// give 02:40:01 where the tests expect 02:40:00.
constexpr FTIME kT = 1500000000.7; // 02:40:00 UTC

// Sets n consecutive doubles to the missing-value code, so a struct passed through a cast must
// hold nothing but doubles.
void missing(double *v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        v[i] = MVC;
}

// A row that holds the label and, after it, the value.
bool wait_row(TmuxTerm &term, const std::string &label, const std::string &value, double timeout_s = kDeadline)
{
    // The predicate is run on screen after screen until it holds or the time runs out, so a value
    // that is drawn late still passes.
    return term.wait_screen(
        [&](const std::vector<std::string> &rows) {
            for (const std::string &r : rows) {
                size_t at = r.find(label);
                // The search for the value starts after the label, so text inside the label cannot
                // match. It is a plain substring test: "2.0" would also be found in "12.0", and a
                // value of several columns must have the exact spacing between them.
                if (at != std::string::npos && r.find(value, at + label.size()) != std::string::npos)
                    return true;
            }
            return false;
        },
        timeout_s);
}

// Works for right and wrong passwords alike, since the dialog closes on both. It returns void
// because gtest's ASSERT macros need that; a failed ASSERT leaves this function but not its
// caller.
void password(TmuxTerm &term, const std::string &pw)
{
    ASSERT_TRUE(term.wait_text("Enter password")) << term.text();
    ASSERT_TRUE(term.type(pw));
    ASSERT_TRUE(term.keys({"Enter"}));
    // Keys sent while the dialog is still open would go into it, so the caller's next keys have to
    // wait until it is gone.
    ASSERT_TRUE(term.wait_no_text("Enter password"));
}

// Menu entry by its hot key, then the password.
void menu_entry(TmuxTerm &term, char key, const std::string &label, const std::string &pw)
{
    ASSERT_TRUE(term.keys({"m"}));
    // The labels passed in begin with the hot key, as in "3 Start zero now". If the menu were
    // numbered differently, the test would stop here and not press the key of another entry.
    ASSERT_TRUE(term.wait_text(label)) << term.text();
    ASSERT_TRUE(term.keys({std::string(1, key)}));
    password(term, pw);
}

// In a dialog of n widgets with the focus on the last: Tab (one byte,
// unlike the arrows' escape sequences) round to widget index, a new text in
// its entry, and round again to the last.
void tab_edit(TmuxTerm &term, int n, int index, const std::string &value)
{
    // The first Tab wraps from the last widget to widget 0, so index + 1 Tabs land on index. With
    // n = 22 and index = 3, four Tabs go 21, 0, 1, 2, 3.
    std::vector<std::string> k(index + 1, "Tab");
    k.push_back("Enter");
    // Enter has opened the entry with its old text in it, and the backspaces clear that. Fourteen
    // is enough for the longest value edited here, the nine characters of "2.000e-03"; a longer
    // old text would leave its start in front of the new one.
    for (int i = 0; i < 14; i++)
        k.push_back("BSpace");
    ASSERT_TRUE(term.keys(k));
    ASSERT_TRUE(term.type(value));
    std::vector<std::string> back = {"Enter"};
    // Returns the focus to widget n - 1, which the next call counts from. For n = 22 and index = 3
    // that is 18 Tabs, from 3 to 21.
    back.insert(back.end(), n - 1 - index, "Tab");
    ASSERT_TRUE(term.keys(back));
}

// gtest builds a new fixture for each test, so no registration, saved message or console state
// passes from one test to the next.
class NephDisplays : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(st.start(kConf)); }

    // Registers p as a make, waits for its status-line entry and focuses it.
    void open(BusProbe &p, const char *type, const char *title, char id)
    {
        ConsoleStation::register_instrument(p, type, title, id);
        TermCell c;
        // The console must have taken up the registration before the focus key can select the
        // display. The cell's content is not used, just the fact that it is there.
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        focus(id, title);
    }

    void focus(char id, const char *title)
    {
        // "M-" is tmux's notation for a key pressed with Meta, so id must be the character the
        // instrument was registered with.
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
    }

    bool wait_row(const std::string &label, const std::string &value)
    {
        // The leading :: is needed, because the member of the same name hides the free function
        // inside the class.
        return ::wait_row(st.term, label, value);
    }

    std::unique_ptr<BusProbe> probe(const char *name)
    {
        auto p = std::make_unique<BusProbe>();
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The
        // caller owns the probe and must keep it for as long as the instrument should stay on the
        // bus.
        EXPECT_TRUE(p->connect(name));
        return p;
    }

    void entry(char key, const std::string &label, const std::string &pw = "sesame")
    {
        // The default password is the one kConf gives the console; tests pass another to see a
        // command held back.
        menu_entry(st.term, key, label, pw);
    }

    // The station's state reaches the console on its own link: the begin
    // is tried again until the dialog that state asks for opens.
    void begin_until(char key, const std::string &label, const std::string &want, const std::string &other)
    {
        bool ok = wait_until([&] {
            entry(key, label);
            // Waits for either dialog, so that the unwanted one is noticed as soon as it opens and
            // not after a full timeout. The screen is then searched again to tell which of the two
            // it was.
            if (st.term.wait_screen(
                    [&](const std::vector<std::string> &rows) {
                        for (const std::string &r : rows)
                            if (r.find(want) != std::string::npos || r.find(other) != std::string::npos)
                                return true;
                        return false;
                    }) &&
                st.term.text().find(want) != std::string::npos)
                return true;
            // The unwanted dialog has to be closed before the next try, or the "m" that opens the
            // menu would go to the dialog.
            st.term.keys({"Escape"});
            st.term.wait_no_text(other);
            return false;
        });
        ASSERT_TRUE(ok) << st.term.text();
    }

    std::vector<ProbeMsg> got(BusProbe &p, const char *msg)
    {
        // Pumping takes in what has arrived on the probe's connection. The source filter then
        // keeps the console's messages and drops those of other senders. Nothing is removed from
        // the probe, so counts grow through a test until clear() is called.
        p.pump(0.2);
        std::vector<ProbeMsg> v;
        for (const ProbeMsg &m : p.received())
            if (m.name == msg && m.src == "CLIENT")
                v.push_back(m);
        return v;
    }

    bool wait_got(BusProbe &p, const char *msg, size_t n)
    {
        // Waits for at least n messages. Where a test needs an exact number, it checks the size of
        // got() afterwards, so that a surplus message is noticed.
        return wait_until([&] { return got(p, msg).size() >= n; });
    }

    void comms(BusProbe &p, const char *msg)
    {
        // The same one-flag struct goes out under each make's own status message name. It is sent
        // with MSGFLAG_SAVE, unlike the data and results messages.
        NET_NEPH_Status s{TRUE};
        p.send_struct(msg, MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, s);
    }

    void phase(BusProbe &p, unsigned ph, FTIME next)
    {
        // The cast lets a test send a number outside the enumeration, such as 9, to see how the
        // display treats an unknown phase. The saved flag matters to SpancheckAcrossMakes, where a
        // console started later must still show the phase.
        NET_COMMON_Neph_SpancheckPhase m{(NET_COMMON_Neph_SpancheckPhaseID)ph, next};
        p.send_struct("MSG_COMMON_NEPH_SPANCHECK_PHASE", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, m);
    }

    void results(BusProbe &p, double avg_err)
    {
        // The average error is passed in and not derived from the per-colour errors of -1.5, so
        // each display can be given its own and the mean over several displays can be checked.
        NET_COMMON_Neph_SpancheckResults r;
        memset(&r, 0, sizeof r);
        for (int i = 0; i < 3; i++) {
            r.bsgCO2[i] = 2.5e-5;
            r.bbsgCO2[i] = 1.25e-5;
            r.pcterrTS[i] = r.pcterrBS[i] = -1.5;
        }
        r.avgErr = avg_err;
        p.send_struct("MSG_COMMON_NEPH_SPANCHECK_RESULTS", MSGFLAG_BROADCAST, nullptr, r);
    }

    // The station's state as the contamination builtin broadcasts it.
    void station(BusProbe &ctl, bool bypassed, bool contaminated)
    {
        NET_LOG_AVG_Bypass b{(BOOL)bypassed, -1};
        NET_LOG_AVG_Contamination c{(BOOL)contaminated, -1};
        ctl.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, b);
        ctl.send_struct("MSG_LOG_AVG_CONTAMINATION", MSGFLAG_BROADCAST, nullptr, c);
        // The pump does not prove that the console has the new state, as that travels on another
        // connection. A test that depends on it has to go through begin_until.
        ctl.pump(0.3);
    }

    void set_field(int n, int index, const std::string &value)
    {
        tab_edit(st.term, n, index, value);
    }

    // Its built-in probe is on the bus under the name PROBE and plays the TSI instrument, so
    // commands to that display carry PROBE as their destination.
    ConsoleStation st;
};

NET_NEPH_Instant instant()
{
    NET_NEPH_Instant in;
    memset(&in, 0, sizeof in);
    // The count blocks are filled as plain arrays of doubles. The size of in.pc serves for both,
    // so the running block must have the same layout.
    missing((double *)&in.pc, sizeof in.pc / sizeof(double));
    missing((double *)&in.running.pc, sizeof in.pc / sizeof(double));
    // Scattering is per metre here and shown per megametre, a factor of 1e6: the three instant
    // values appear as 25.0, 50.0 and 75.0, the running ones as 10.0 and 2.0. The instant and
    // running sets differ so that the screen tells which mode is shown.
    for (int i = 0; i < 3; i++) {
        in.s.bsp[i] = 2.5e-5 * (i + 1);
        in.s.bbsp[i] = MVC;
        in.running.s.bsp[i] = 1e-5;
        in.running.s.bbsp[i] = 2e-6;
    }
    // A single count that is not missing; the counts view prints it as 1.23e+04.
    in.pc.sampTS[0] = 12345;
    in.T_neph = 21.5;
    in.P_neph = 1013.2;
    in.running.T_neph = 19.5;
    in.sec_left = 42;
    in.lamp_V = 12.25;
    return in;
}

// The TSI-type display on the real chain: the server, the serial daemon,
// vak2.neph and the TSI simulator.
class NephChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator comes first because the station's configuration needs the path of its
        // link. Server, serial daemon, console and client follow, each relying on what was started
        // before it.
        ASSERT_TRUE(sim.start("ttyNEPH"));
        // A short zero keeps the wait for the start-up zero brief. The report period set below
        // gives about eight reports in a two-second phase.
        sim.set_zero_duration(1.0);
        // Enough reports in a span check's 2 s phases.
        sim.set_report_period(0.25);
        // The identifier character is the one the status cell and the focus key use below, and the
        // display name is what the results window prints as "Neph:".
        std::string conf = fixture_conf("NEPH", sim.link_path(), test_path("log")) +
                           "NEPH;Config;UnpolledDelay,0.2\nNEPH;IdentifierChar,n\nNEPH;DisplayName,Neph\n";
        ASSERT_TRUE(st.start_station(conf)) << st.server.err();
        ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
        ASSERT_TRUE(st.start_console("Settings;Password,sesame\n")) << st.term.text();
        ASSERT_TRUE(client.start("vak2.neph", {"NEPH"}));
        TermCell c;
        // The status entry appears once the client has registered, which takes longer than for a
        // probe, hence the 30 seconds.
        ASSERT_TRUE(wait_until([&] { return st.status_cell('n', &c); }, 30.0)) << st.term.text() << client.err();
        ASSERT_TRUE(st.term.keys({"M-n"}));
        ASSERT_TRUE(st.term.wait_text("Mode:", 30.0)) << st.term.text();
    }

    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT in SetUp has failed, so the client may not have
        // been started. It is stopped while the daemon, the server and the simulator still run.
        if (client.running()) {
            client.signal(SIGTERM);
            client.wait_exit();
        }
    }

    bool wait_row(const std::string &label, const std::string &value, double timeout_s = kDeadline)
    {
        return ::wait_row(st.term, label, value, timeout_s);
    }

    void entry(char key, const std::string &label, const std::string &pw = "sesame")
    {
        menu_entry(st.term, key, label, pw);
    }

    void set_field(int n, int index, const std::string &value)
    {
        tab_edit(st.term, n, index, value);
    }

    bool config_arrives(const std::function<bool(const NET_NEPH_Config &)> &pred)
    {
        // Configurations that do not satisfy pred are passed over, so an earlier state of the
        // instrument does not end the wait. The name is tested first, as the payload may be read
        // as this struct only for that message.
        return st.probe.wait_for(
            [&](const ProbeMsg &m) { return m.name == "MSG_NEPH_CONFIG" && pred(m.as<NET_NEPH_Config>()); }, 30.0);
    }

    // Members are destroyed in reverse order: the two processes first, then the station, and the
    // simulator last.
    NephTsiSim sim;
    ConsoleStation st;
    Process seriald, client;
};

} // namespace

TEST_F(NephDisplays, TsiScreensInEveryViewAndMode)
{
    open(st.probe, "neph", "Neph One", 'n');
    // Fresh: every value missing, the mode and flags of before the first
    // report, no comms.
    ASSERT_TRUE(st.term.wait_text("Mode:               9999")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Flags:              FFFF")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("NO COMMS"));
    EXPECT_TRUE(st.term.wait_text("   BLUE       GREEN           RED")) << st.term.text();

    // With comms up but no data yet, the notice goes away; the values sent next then have a live
    // display to appear on.
    comms(st.probe, "MSG_NEPH_STATUS");
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
    st.probe.send_struct("MSG_NEPH_INSTANT", MSGFLAG_BROADCAST, nullptr, instant());
    NET_NEPH_ZeroSchedule zs{kT};
    // Each entry continues from the state the one before left. "S" switches the counts view on and
    // then off again; "m" and "2" step from instant to running average, to last average and back
    // to instant. The strings in shown are pairs of label and value.
    struct Screen {
        std::vector<std::string> keys;
        std::vector<std::string> shown;
    } screens[] = {
        // Instant, scattering in Mm-1; a missing value is not multiplied.
        {{}, {"Bsp:", "25.0        50.0          75.0", "Sample T:", "21.5", "P hPa:", "1013.2", "Sec rem:", "42",
              "Lamp V:", "12.25"}},
        {{"S"}, {"SampTS:", "1.23e+04"}},
        {{"S", "m", "2"}, {"Bsp:", "10.0        10.0          10.0", "Bbsp:", "2.0", "Sample T:", "19.5"}},
        {{"m", "2"}, {"Sec rem:", "42"}}, // last average: none yet, but the instrument's seconds
        {{"m", "2"}, {"Bsp:", "25.0"}},
    };
    st.probe.send_struct("MSG_NEPH_ZEROSCHEDULE", MSGFLAG_BROADCAST, nullptr, zs);
    ASSERT_TRUE(st.term.wait_text("Next zero:      02:40:00")) << st.term.text();
    for (const Screen &s : screens) {
        SCOPED_TRACE(s.shown[0]);
        for (const std::string &k : s.keys) {
            ASSERT_TRUE(st.term.keys({k}));
            // Waiting for the menu before sending "2" makes a menu that failed to open show up
            // here and not as a wrong value later.
            if (k == "m") {
                ASSERT_TRUE(st.term.wait_text("1 Hide window")) << st.term.text();
            }
        }
        // Choosing an entry closes the menu by itself. The rows are read once it is gone, so that
        // it cannot cover them.
        ASSERT_TRUE(st.term.wait_no_text("1 Hide window"));
        for (size_t i = 0; i + 1 < s.shown.size(); i += 2)
            EXPECT_TRUE(wait_row(s.shown[i], s.shown[i + 1])) << s.shown[i] << "\n" << st.term.text();
    }
    // The menu names the mode it is in; after three presses it is back.
    ASSERT_TRUE(st.term.keys({"m"}));
    EXPECT_TRUE(st.term.wait_text("2 Displaying instantanous data")) << st.term.text();
    // A check for something absent has to use up its whole timeout, so it is kept to half a
    // second. The menu is known to be open from the line before.
    EXPECT_FALSE(st.term.wait_text("6 Show spancheck window", 0.5));
    ASSERT_TRUE(st.term.keys({"Escape"}));

    // Span-check phases on the status line; a phase past the table shows
    // the last name and only the window's title.
    phase(st.probe, 2, kT);
    ASSERT_TRUE(st.term.wait_text("SPANCHECK: FLUSH CO2 UNTIL 02:40:00")) << st.term.text();
    phase(st.probe, 9, kT);
    ASSERT_TRUE(st.term.wait_text("SPANCHECK: SAMPLE AIR UNTIL 02:40:00")) << st.term.text();
    // Phase 9 counts as a span check in progress although it has no name of its own: the menu
    // offers the abort and the window entry.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("5 Abort spancheck")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"6"}));
    ASSERT_TRUE(st.term.wait_text("Neph One spancheck")) << st.term.text();
    EXPECT_FALSE(st.term.wait_text("No spancheck done", 0.5));
    // Enter does not hide it while a span check runs: the console has it
    // and opens the root menu.
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Online log entry")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Online log entry")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Neph One spancheck"));
    // Phase 0 ends the span check, and from then on Enter does close the window.
    phase(st.probe, 0, -1);
    ASSERT_TRUE(st.term.wait_text("No spancheck done or in progress.")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Enter"}));
    EXPECT_TRUE(st.term.wait_no_text("Neph One spancheck")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Next zero:      02:40:00")) << st.term.text();

    NET_NEPH_Status off{FALSE};
    // Losing comms must also take down the line with the next zero time, which was still shown a
    // moment ago.
    st.probe.send_struct("MSG_NEPH_STATUS", MSGFLAG_BROADCAST, nullptr, off);
    ASSERT_TRUE(st.term.wait_text("NO COMMS"));
    EXPECT_TRUE(st.term.wait_no_text("Next zero:"));
}

TEST_F(NephDisplays, AuroraAndM903Screens)
{
    auto a = probe("AURORA");
    auto m = probe("M903");
    // The title and the identifier are free choices of the test; the type string is what selects
    // the make's display.
    open(*a, "neph_aurora3000", "Aurora", 'a');
    NET_NEPHAURORA3000_Instant in;
    memset(&in, 0, sizeof in);
    for (int i = 0; i < 3; i++) {
        // This make sends scattering already per megametre, so 25.3 is shown as it is. The other
        // two makes send it per metre.
        in.s.bsp[i] = 25.3;
        in.s.bbsp[i] = MVC;
        in.c.total[i] = 1234;
        in.c.back[i] = in.c.ref[i] = 7;
    }
    in.c.dark = 99;
    in.T_cell = 30.5;
    comms(*a, "MSG_NEPHAURORA3000_STATUS");
    a->send_struct("MSG_NEPHAURORA3000_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    ASSERT_TRUE(wait_row("Bsp:", "25.3        25.3          25.3")) << st.term.text();
    EXPECT_TRUE(wait_row("Cell T:", "30.5")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Flags:              FFFF")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"s"}));
    ASSERT_TRUE(st.term.wait_text("NTotal:")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("NDark:")) << st.term.text();
    EXPECT_FALSE(st.term.wait_text("BspBKShift:", 0.5));
    phase(*a, 4, kT);
    ASSERT_TRUE(st.term.wait_text("SPANCHECK: FLUSH AIR (SAMPLE) UNTIL 02:40:00")) << st.term.text();

    open(*m, "nephM903", "Em Nine", 'e');
    ASSERT_TRUE(st.term.wait_text(" Instant  Average")) << st.term.text();
    NET_NEPHM903_Instant mi;
    memset(&mi, 0, sizeof mi);
    // Per metre again: 2.53e-5 becomes 25.3 in the instant column and the running 1e-6 becomes 1.0
    // in the average column.
    mi.bspg = 2.53e-5;
    mi.greenref = MVC;
    mi.running.bspg = 1e-6;
    mi.running.greenref = MVC;
    mi.T_inlet = 22.5;
    mi.P = 850.5;
    comms(*m, "MSG_NEPHM903_STATUS");
    m->send_struct("MSG_NEPHM903_INSTANT", MSGFLAG_BROADCAST, nullptr, mi);
    ASSERT_TRUE(wait_row("Bs (1/Mm):", "25.3      1.0")) << st.term.text();
    EXPECT_TRUE(wait_row("T inlet (C):", "22.5")) << st.term.text();
    EXPECT_TRUE(wait_row("P (hPa):", "850.5")) << st.term.text();
    // No counts view, no zero line: nothing of them in the window once "s"
    // has been taken (keys go in order, so the move after it tells).
    ConsoleBox before, after;
    ASSERT_TRUE(console_box(st.term.lines(), "Em Nine", &before)) << st.term.text();
    ASSERT_TRUE(st.term.keys({"s", "Right"}));
    ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
        // The window one column further right proves that "Right" was handled, and so "s" before
        // it. An immediate check for absent text could pass just because the key had not been read
        // yet.
        return console_box(l, "Em Nine", &after) && after.col == before.col + 1;
    })) << st.term.text();
    std::vector<std::string> rows = st.term.lines();
    // Starts at 1 and stops before the last row to leave out the border. Searching inside this box
    // matters because the Aurora display, with its counts view on, may be on the screen too.
    for (int r = 1; r < after.rows - 1; r++) {
        std::string row = console_box_row(rows, after, r);
        EXPECT_EQ(row.find("NTotal"), std::string::npos) << row;
        EXPECT_EQ(row.find("BK"), std::string::npos) << row;
    }
    phase(*m, 3, kT);
    ASSERT_TRUE(st.term.wait_text("S. CO2 UNTIL 02:40:00")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    // Without zero and parameter commands, this menu's numbers differ from the TSI one, where the
    // abort is 5 and the window 6.
    ASSERT_TRUE(st.term.wait_text("2 Abort spancheck")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("3 Show spancheck window")) << st.term.text();
    EXPECT_EQ(st.term.text().find("Start zero"), std::string::npos);
    ASSERT_TRUE(st.term.keys({"Escape"}));
}

TEST_F(NephDisplays, TsiCommandsBehindThePassword)
{
    open(st.probe, "neph", "Neph One", 'n');
    comms(st.probe, "MSG_NEPH_STATUS");
    // A wrong password sends nothing: the right one after it is the only
    // zero.
    entry('3', "3 Start zero now", "wrong");
    entry('3', "3 Start zero now");
    ASSERT_TRUE(wait_got(st.probe, "MSG_NEPH_ISSUE_ZERO", 1));
    std::vector<ProbeMsg> z = got(st.probe, "MSG_NEPH_ISSUE_ZERO");
    // Exactly one message after two attempts shows that the wrong password sent nothing.
    ASSERT_EQ(z.size(), 1u);
    // Zero flags and a named destination mean that the command goes to this one instrument and is
    // neither broadcast nor saved.
    EXPECT_EQ(z[0].flags, 0u);
    EXPECT_EQ(z[0].dest, "PROBE");

    // The fields the dialog leaves alone are compared one by one after "Apply", so this struct is
    // the reference for what must come back unchanged.
    NET_NEPH_Config cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.smz = 2;
    cfg.sta = 300;
    cfg.stb = 62;
    cfg.stp = 3600;
    cfg.stz = 300;
    cfg.smb = TRUE;
    cfg.sp = 75;
    cfg.l = TRUE;
    cfg.b = 255;
    cfg.svb = 900;
    // Index 1 holds K2 and index 3 holds K4, so K2 starts at 0.002, shown as 2.000e-03. K4 is then
    // overwritten with 0.5.
    for (int i = 0; i < 4; i++)
        cfg.skb[i] = cfg.skg[i] = cfg.skr[i] = 0.001 * (i + 1);
    cfg.skb[3] = cfg.skg[3] = cfg.skr[3] = 0.5;
    st.probe.send_struct("MSG_NEPH_CONFIG", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, cfg);
    st.probe.pump(0.3);

    // STP above the 16-bit field is refused, 32767 passes; K2 takes its
    // nine printed characters; the valve button steps to "off".
    entry('4', "4 Change parameters");
    ASSERT_TRUE(st.term.wait_text("Change paramters")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("K2 B: 2.000e-03")) << st.term.text();
    // Positions in the dialog's Tab order, counted from 0. They have to be changed together with
    // the dialog, as do the Tab counts for the lamp, valve and "Apply" buttons.
    const int n = 22, stp = 3, k2b = 11;
    set_field(n, stp, "40000");
    EXPECT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 3600")) << st.term.text();
    set_field(n, stp, "32767");
    EXPECT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 32767")) << st.term.text();
    set_field(n, k2b, "2.345e-3");
    EXPECT_TRUE(st.term.wait_text("K2 B: 2.345e-03")) << st.term.text();
    // The valve button is widget 19, "Apply" 20.
    ASSERT_TRUE(st.term.keys(std::vector<std::string>(20, "Tab")));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Zero valve off")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Tab", "Enter"}));
    // The valve message is sent after the configuration, so once it is here the configuration can
    // be read without a further wait.
    ASSERT_TRUE(wait_got(st.probe, "MSG_NEPH_OVERRIDEPARAMS", 1)) << st.term.text();
    std::vector<ProbeMsg> all = got(st.probe, "MSG_NEPH_SETCONFIG");
    ASSERT_EQ(all.size(), 1u);
    NET_NEPH_Config sent = all[0].as<NET_NEPH_Config>();
    EXPECT_EQ(all[0].flags, 0u);
    EXPECT_EQ(all[0].dest, "PROBE");
    EXPECT_EQ(sent.smz, 2);
    EXPECT_EQ(sent.sta, 300);
    EXPECT_EQ(sent.stb, 62);
    EXPECT_EQ(sent.stp, 32767);
    EXPECT_EQ(sent.svb, 900);
    EXPECT_EQ(sent.b, 255);
    EXPECT_TRUE(sent.smb);
    EXPECT_TRUE(sent.l);
    // Only the blue K2 was edited; the green K2 and the red K4 must return with the values sent
    // in.
    EXPECT_DOUBLE_EQ(sent.skb[1], 2.345e-3);
    EXPECT_DOUBLE_EQ(sent.skg[1], 2e-3);
    EXPECT_DOUBLE_EQ(sent.skr[3], 0.5);
    // The first and third constants go out as missing, even though the instrument reported 0.001
    // and 0.003 for them.
    EXPECT_EQ(sent.skb[0], MVC);
    EXPECT_EQ(sent.skg[2], MVC);
    // The valve after the configuration.
    size_t i_cfg = 0, i_valve = 0, i = 0;
    // Notes the positions of both messages in the order of arrival. Both start at 0, so the
    // comparison below also fails if the valve message is absent.
    for (const ProbeMsg &m : st.probe.received()) {
        if (m.name == "MSG_NEPH_SETCONFIG")
            i_cfg = i;
        if (m.name == "MSG_NEPH_OVERRIDEPARAMS") {
            i_valve = i;
            EXPECT_EQ(m.as<NET_NEPH_OverrideParams>().v, 0);
        }
        i++;
    }
    EXPECT_LT(i_cfg, i_valve);

    // With the valve left alone only the configuration goes; the lamp
    // toggle is carried.
    entry('4', "4 Change parameters");
    ASSERT_TRUE(st.term.keys(std::vector<std::string>(19, "Tab"))); // the lamp, widget 18
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Lamp OFF"));
    // Two Tabs lead from the lamp, 18, past the valve button, 19, to "Apply", 20.
    ASSERT_TRUE(st.term.keys({"Tab", "Tab", "Enter"}));
    ASSERT_TRUE(wait_got(st.probe, "MSG_NEPH_SETCONFIG", 2));
    EXPECT_FALSE(got(st.probe, "MSG_NEPH_SETCONFIG")[1].as<NET_NEPH_Config>().l);
    // The count still includes the message from the first round, so 1 means that no second one was
    // sent.
    EXPECT_EQ(got(st.probe, "MSG_NEPH_OVERRIDEPARAMS").size(), 1u);

    // A display gone while its password dialog is open sends nothing.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("3 Start zero now"));
    ASSERT_TRUE(st.term.keys({"3"}));
    ASSERT_TRUE(st.term.wait_text("Enter password"));
    // Dropping the connection removes the display while the password dialog that belongs to it is
    // still open.
    st.probe.disconnect();
    ASSERT_TRUE(st.term.wait_no_text("Neph One")) << st.term.text();
    ASSERT_TRUE(st.term.type("sesame"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    // The new probe takes the old name, so a zero directed to that instrument would arrive here
    // and be counted.
    auto again = probe("PROBE");
    again->pump(1.0);
    EXPECT_EQ(again->count("MSG_NEPH_ISSUE_ZERO"), 0u);
}

TEST_F(NephDisplays, PassiveMenuHasNoCommands)
{
    open(st.probe, "neph_passive", "Listener", 'l');
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("S Display counts")) << st.term.text();
    // The menu is already on the screen at this point, so the text that is missing from it can be
    // checked at once.
    EXPECT_EQ(st.term.text().find("3 Start zero"), std::string::npos);
    EXPECT_EQ(st.term.text().find("spancheck"), std::string::npos);
    ASSERT_TRUE(st.term.keys({"S"}));
    ASSERT_TRUE(st.term.wait_text("SampTS:")) << st.term.text();
}

TEST_F(NephDisplays, SpancheckAcrossMakes)
{
    auto a = probe("AURORA");
    auto m = probe("M903");
    // A probe that registers no instrument: it sees broadcasts, and a directed message must not
    // reach it.
    auto ctl = probe("CONTROL");
    open(*m, "nephM903", "Em Nine", 'e');
    open(*a, "neph_aurora3000", "Aurora", 'a');
    open(st.probe, "neph", "Neph One", 'n');

    // Bypassed, then contaminated: every make refuses the begin.
    struct Refusal {
        // The begin entry has a different number in each make's menu, so key and label are listed
        // together.
        char id;
        const char *title;
        char key;
        const char *label;
    } makes[] = {{'n', "Neph One", '5', "5 Begin spancheck"},
                 {'a', "Aurora", '4', "4 Begin spancheck"},
                 {'e', "Em Nine", '2', "2 Begin spancheck"}};
    for (int state = 0; state < 2; state++) {
        // One state at a time: the first round is bypassed and not contaminated, the second the
        // reverse, so each is shown to be enough for a refusal.
        station(*ctl, state == 0, state == 1);
        for (const Refusal &r : makes) {
            SCOPED_TRACE(std::string(r.title) + (state ? " contaminated" : " bypassed"));
            focus(r.id, r.title);
            begin_until(r.key, r.label, "Can't initiate a spancheck while bypassed/contaminated.",
                        "Configure spancheck");
            ASSERT_TRUE(st.term.keys({"Enter"}));
            ASSERT_TRUE(st.term.wait_no_text("Spancheck Error"));
        }
    }
    station(*ctl, false, false);

    // No selection: one broadcast with the end times from the key press.
    focus('n', "Neph One");
    // The roles are swapped compared with the loop above: the dialog is wanted now, and an error
    // means that the cleared state has not reached the console yet.
    begin_until('5', "5 Begin spancheck", "Configure spancheck", "Spancheck Error");
    EXPECT_TRUE(st.term.wait_text("Air flush time (sec):180")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Select nephelometers to spancheck...")) << st.term.text();
    // The issue carries absolute times counted from the key press, so the press is bracketed by
    // two clock readings. The lower bound allows two seconds more.
    FTIME before = UTIL_ftime();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    ProbeMsg iss;
    ASSERT_TRUE(ctl->wait_for_type("MSG_COMMON_NEPH_SPANCHECK_ISSUE", kDeadline, &iss));
    FTIME after = UTIL_ftime();
    EXPECT_EQ(iss.flags, MSGFLAG_BROADCAST);
    NET_COMMON_Neph_SpancheckIssue e = iss.as<NET_COMMON_Neph_SpancheckIssue>();
    EXPECT_GE(e.end_init_air_flush, before + 180 - 2);
    EXPECT_LE(e.end_init_air_flush, after + 180);
    // Differences between successive end times give the phase lengths: 600 s of CO2 flush, 300 s
    // of CO2, 180 s of air flush and 600 s of air. The air flush time is used twice, at the start
    // and again after the CO2.
    EXPECT_DOUBLE_EQ(e.end_init_co2_flush - e.end_init_air_flush, 600);
    EXPECT_DOUBLE_EQ(e.end_co2_sample - e.end_init_co2_flush, 300);
    EXPECT_DOUBLE_EQ(e.end_sample_air_flush - e.end_co2_sample, 180);
    EXPECT_DOUBLE_EQ(e.end_air_sample - e.end_sample_air_flush, 600);
    ProbeMsg dur;
    ASSERT_TRUE(ctl->wait_for_type("MSG_COMMON_NEPH_SPANCHECK_DURATION", kDeadline, &dur));
    EXPECT_EQ(dur.flags, 7u);
    // The span-check window of the display it was begun from has focus.
    EXPECT_TRUE(st.term.wait_text("Neph One spancheck")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("Neph One spancheck"));

    // With a selection, one directed issue to each still-selected display;
    // new durations.
    for (BusProbe *p : {&st.probe, a.get(), m.get(), ctl.get()})
        p->clear();
    focus('n', "Neph One");
    entry('5', "5 Begin spancheck");
    ASSERT_TRUE(st.term.wait_text("Configure spancheck")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Select nephelometers to spancheck..."));
    // All displays start out selected, so the test takes one away rather than choosing the others.
    ASSERT_TRUE(st.term.wait_text("[*] Em Nine")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("[*] Aurora")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("[*] Em Nine"));
    ASSERT_TRUE(st.term.wait_text("[ ] Em Nine")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Close"));
    // The unmarked entry is text of the selection dialog, so its disappearance tells that the
    // dialog has closed.
    ASSERT_TRUE(st.term.wait_no_text("[ ] Em Nine"));
    // The begin dialog's focus is back on its selection button: on to
    // "Cancel", the last.
    ASSERT_TRUE(st.term.keys({"Tab", "Tab"}));
    // Durations 11, 22, 33, 44 in the four entries from the top.
    for (int row = 0; row < 4; row++)
        set_field(7, row, std::to_string(11 * (row + 1)));
    ASSERT_TRUE(st.term.wait_text("Air flush time (sec):11")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    ASSERT_TRUE(ctl->wait_for_type("MSG_COMMON_NEPH_SPANCHECK_DURATION", kDeadline, &dur));
    NET_COMMON_Neph_SpancheckDuration d = dur.as<NET_COMMON_Neph_SpancheckDuration>();
    // The entries are not in the order in which the phases run. Four different numbers make a
    // mix-up between them visible.
    EXPECT_EQ(d.air_flush, 11);
    EXPECT_EQ(d.air_sample, 22);
    EXPECT_EQ(d.co2_flush, 33);
    EXPECT_EQ(d.co2_sample, 44);
    ASSERT_TRUE(wait_got(*a, "MSG_COMMON_NEPH_SPANCHECK_ISSUE", 1));
    ASSERT_TRUE(wait_got(st.probe, "MSG_COMMON_NEPH_SPANCHECK_ISSUE", 1));
    // Extra time for a wrong message to arrive before its absence is checked. The probes were
    // cleared earlier, as the first broadcast would otherwise be counted.
    m->pump(0.5);
    EXPECT_EQ(got(*m, "MSG_COMMON_NEPH_SPANCHECK_ISSUE").size(), 0u);
    EXPECT_EQ(got(*ctl, "MSG_COMMON_NEPH_SPANCHECK_ISSUE").size(), 0u);
    ProbeMsg to_a = got(*a, "MSG_COMMON_NEPH_SPANCHECK_ISSUE")[0];
    EXPECT_EQ(to_a.flags, 0u);
    EXPECT_EQ(to_a.dest, "AURORA");
    e = to_a.as<NET_COMMON_Neph_SpancheckIssue>();
    // Measured from the end of the first air flush: 33 of CO2 flush, 44 of CO2, 11 of air flush
    // and 22 of air make 110 seconds.
    EXPECT_DOUBLE_EQ(e.end_air_sample - e.end_init_air_flush, 33 + 44 + 11 + 22);

    // The M903's line in the debug window: its begin broadcasts.
    focus('e', "Em Nine");
    entry('2', "2 Begin spancheck");
    ASSERT_TRUE(st.term.wait_text("Configure spancheck")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    // The earlier selection does not carry over: the M903, which was left out then, gets this
    // issue.
    ASSERT_TRUE(wait_got(*m, "MSG_COMMON_NEPH_SPANCHECK_ISSUE", 1));
    ASSERT_TRUE(st.term.keys({"F5"}));
    // The debug line lists the durations in the order the phases run, unlike the dialog: air
    // flush, CO2 flush, CO2, air.
    ASSERT_TRUE(st.term.wait_text(" 11.000000 33.000000 44.000000 22.000000")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Last interpreted")) << st.term.text();

    // Abort from one display reaches every client as a broadcast.
    comms(*a, "MSG_NEPHAURORA3000_STATUS");
    // A running phase turns this menu's begin entry into the abort, under the same number 4.
    phase(*a, 2, kT);
    focus('a', "Aurora");
    ASSERT_TRUE(st.term.wait_text("SPANCHECK: FLUSH CO2 UNTIL 02:40:00")) << st.term.text();
    entry('4', "4 Abort spancheck");
    ASSERT_TRUE(ctl->wait_for_type("MSG_COMMON_NEPH_SPANCHECK_ABORT", kDeadline, &iss));
    EXPECT_EQ(iss.flags, MSGFLAG_BROADCAST);

    // A console started later starts from the last durations and shows the
    // kept phase.
    ASSERT_TRUE(st.stop_console());
    // The old terminal is stopped as well, so that the text looked for below can come only from
    // the new console.
    st.term.stop();
    ASSERT_TRUE(st.start_console(kConf));
    // The instruments have stayed registered throughout, so they are focused without being opened
    // again.
    focus('a', "Aurora");
    ASSERT_TRUE(st.term.wait_text("SPANCHECK: FLUSH CO2 UNTIL 02:40:00")) << st.term.text();
    focus('n', "Neph One");
    entry('5', "5 Begin spancheck");
    ASSERT_TRUE(st.term.wait_text("Air flush time (sec):11")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("CO2 measure time (sec):44")) << st.term.text();
}

TEST_F(NephDisplays, ResultsInTheSpancheckAndResultsWindows)
{
    auto a = probe("AURORA");
    open(*a, "neph_aurora3000", "Aurora", 'a');
    open(st.probe, "neph", "Neph One", 'n');
    results(st.probe, 2.0);
    NET_NEPH_SpancheckCalibration cal;
    for (int i = 0; i < 3; i++) {
        cal.k2[i] = 2.345e-3;
        cal.k4[i] = 0.5;
    }
    // K2 and K4 come in a message of their own, apart from the results, and the windows have to
    // bring the two together.
    st.probe.send_struct("MSG_NEPH_SPANCALIBRATION", MSGFLAG_BROADCAST, nullptr, cal);
    results(*a, 4.0);
    ASSERT_TRUE(st.term.wait_text("Spancheck Results")) << st.term.text();
    // The mean of the two displays' own averages: (2.0 + 4.0) / 2 = 3.00.
    ASSERT_TRUE(st.term.wait_text("Average error of all nephs:  3.00")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Neph One:")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("      K2:+2.345e-03 +2.345e-03 +2.345e-03")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Press enter to close this window.")) << st.term.text();
    // The list in name order: AURORA before PROBE.
    int ra, rn, c;
    ASSERT_TRUE(st.term.find("Aurora:", &ra, &c));
    ASSERT_TRUE(st.term.find("Neph One:", &rn, &c));
    // The Aurora comes first on the screen because the bus names are sorted, not the titles or the
    // arrival of the results, where the TSI probe was first.
    EXPECT_LT(ra, rn);
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_no_text("Spancheck Results")) << st.term.text();

    // The display's own window: its results with K2 and K4, then closed
    // with Enter.
    focus('n', "Neph One");
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("6 Show spancheck window")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"6"}));
    ASSERT_TRUE(st.term.wait_text("Neph One spancheck")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("  BsgCO2:+2.500e-05")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("      K4:+5.000e-01")) << st.term.text();
    // The display's own average of 2.00, not the 3.00 over both displays.
    EXPECT_TRUE(st.term.wait_text("Average error:  2.00")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Press enter to close this window.")) << st.term.text();
    // No span check is running here, so Enter closes the window and does not pass on to the
    // console.
    ASSERT_TRUE(st.term.keys({"Enter"}));
    EXPECT_TRUE(st.term.wait_no_text("Neph One spancheck")) << st.term.text();
}

// Registered names with control characters, tabs and high bytes: each is
// one blank cell on the name's row, and the results window stays whole.
TEST_F(NephDisplays, NamesFromTheBusStayInsideTheResultsWindow)
{
    // In the first name the newline gives one blank and the tab and high byte two more. In the
    // second, 3 tabs and 25 high bytes give 28 blanks before "end:".
    struct Case {
        const char *src;
        std::string name, shown;
    } cases[] = {
        {"NEPHA", "Bad\nname\t\x9b" "x", "Bad name  x:"},
        {"NEPHB", "\t\t\t" + std::string(25, '\x9b') + "end", std::string(28, ' ') + "end:"},
    };
    // Holds the probes until the end of the test, so that both instruments are still registered
    // when the results window is drawn.
    std::vector<std::unique_ptr<BusProbe>> probes;
    char id = 'n';
    for (const Case &c : cases) {
        probes.push_back(probe(c.src));
        ConsoleStation::register_instrument(*probes.back(), "neph", c.name.c_str(), id++);
    }
    // Results are sent after both registrations, so both names are known when the window lists
    // them.
    for (auto &p : probes)
        results(*p, 2.0);
    ConsoleBox b;
    std::vector<std::string> inside;
    EXPECT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
        // 77 columns less the two border cells leave 75 for text, and 16 rows leave 14. A tab or
        // newline that got through to the terminal would shift cells and break this frame.
        if (!console_box(l, "Spancheck Results", &b) || b.cols != 77 || b.rows != 16)
            return false;
        // The predicate may run on several screens, so rows kept from an earlier one must go.
        inside.clear();
        for (int r = 1; r < b.rows - 1; r++)
            inside.push_back(console_box_row(l, b, r));
        // Each name is padded to the full 75 cells and compared with whole rows, which also
        // catches stray characters behind it.
        for (const Case &c : cases)
            if (std::find(inside.begin(), inside.end(), c.shown + std::string(75 - c.shown.size(), ' ')) ==
                inside.end())
                return false;
        return true;
    })) << st.term.text();
}

TEST_F(NephChain, SimulatorValuesCommandsAndASpancheck)
{
    // The simulator's conditions and mode; the counts view and the modes.
    ASSERT_TRUE(wait_row("Sample T:", "22.0", 30.0)) << st.term.text();
    EXPECT_TRUE(wait_row("Mode:", "NBXX")) << st.term.text();
    EXPECT_TRUE(wait_row("Lamp V:", "11.50")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"S"}));
    ASSERT_TRUE(wait_row("CalTS:", "1.00e+06")) << st.term.text();
    // The first key leaves the counts view, so that the temperature row can be checked again at
    // the end.
    ASSERT_TRUE(st.term.keys({"S", "m"}));
    ASSERT_TRUE(st.term.wait_text("2 Displaying instantanous data")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"2"}));
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Displaying running average")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(wait_row("Sample T:", "22.0")) << st.term.text();

    // Zero: a wrong password sends nothing, the right one zeroes. The
    // client refuses a zero while one runs: wait for the start-up one.
    ASSERT_TRUE(st.probe.wait_for_type("MSG_NEPH_ZERO", 30.0)) << client.err();
    ASSERT_TRUE(wait_row("Mode:", "NBXX")) << st.term.text();
    // Commands are searched from this position on, which leaves out the start-up zero.
    size_t before = sim.received_lines().size();
    entry('3', "3 Start zero now", "wrong");
    // The anchors match a line that is just "Z". The full two seconds pass here, giving a wrongly
    // sent command time to arrive.
    EXPECT_FALSE(sim.wait_for_command("^Z$", 2.0, before));
    entry('3', "3 Start zero now");
    ASSERT_TRUE(sim.wait_for_command("^Z$", 30.0, before)) << client.err();

    // The parameter dialog: settings commands and the valve, and the
    // configuration comes back.
    ASSERT_TRUE(st.probe.wait_for_type("MSG_NEPH_CONFIG", 30.0));
    ASSERT_TRUE(wait_row("Mode:", "NBXX")) << st.term.text();
    // Taken afresh, so that the checks below see just the commands that follow from this dialog.
    before = sim.received_lines().size();
    entry('4', "4 Change parameters");
    ASSERT_TRUE(st.term.wait_text("Change paramters")) << st.term.text();
    const int n = 22, stp = 3, sp = 5, k2b = 11;
    set_field(n, stp, "30000");
    set_field(n, sp, "80");
    set_field(n, k2b, "2.345e-3");
    ASSERT_TRUE(st.term.wait_text("K2 B: 2.345e-03")) << st.term.text();
    // The valve button is widget 19, "Apply" 20.
    ASSERT_TRUE(st.term.keys(std::vector<std::string>(20, "Tab")));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Zero valve off"));
    ASSERT_TRUE(st.term.keys({"Tab", "Enter"}));
    // Requires all three edits in one configuration, so one read while the settings are still
    // being sent does not pass. K2 is compared with a tolerance because it has gone through
    // printed text.
    ASSERT_TRUE(config_arrives([](const NET_NEPH_Config &c) {
        return c.stp == 30000 && c.sp == 80 && std::fabs(c.skb[1] - 2.345e-3) < 1e-9;
    })) << client.err();
    EXPECT_TRUE(sim.wait_for_command("^STP30000$", kDeadline, before));
    EXPECT_TRUE(sim.wait_for_command("^SP80$", kDeadline, before));
    EXPECT_TRUE(sim.wait_for_command("^VN$", kDeadline, before));
    // Looks into the simulator itself: row 0 is blue and index 1 is K2, so the edited value has
    // reached the instrument's side.
    EXPECT_NEAR(sim.model().s.k[0][1], 2.345e-3, 1e-9);

    // STP past the 16-bit field is refused, 32767 passes.
    entry('4', "4 Change parameters");
    ASSERT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 30000")) << st.term.text();
    set_field(n, stp, "40000");
    EXPECT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 30000")) << st.term.text();
    set_field(n, stp, "32767");
    ASSERT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 32767")) << st.term.text();
    // From the last widget, 21, the 21 Tabs lead through 0 to "Apply" at 20.
    std::vector<std::string> to_apply(n - 1, "Tab");
    to_apply.push_back("Enter");
    ASSERT_TRUE(st.term.keys(to_apply));
    // The configuration on the bus carries the 32767 that was entered, while the simulator ends up
    // with one less, as checked below.
    ASSERT_TRUE(config_arrives([](const NET_NEPH_Config &c) { return c.stp == 32767; })) << client.err();
    // The client holds it to the instrument's own range.
    EXPECT_EQ(sim.model().s.stp, 32766);

    // A span check of 2 s phases: the phases with their UTC end times,
    // then the results window with the client's results and K2 and K4.
    ASSERT_TRUE(wait_row("Mode:", "NBXX", 30.0)) << st.term.text();
    entry('5', "5 Begin spancheck");
    ASSERT_TRUE(st.term.wait_text("Configure spancheck")) << st.term.text();
    // Six widgets and not seven: with a single nephelometer on the bus there is no selection
    // button.
    for (int i = 0; i < 4; i++)
        set_field(6, i, "2");
    // This is the entry edited last, so all four are done. The space after the 2 rules out a
    // longer number that begins with the same digit.
    ASSERT_TRUE(st.term.wait_text("CO2 measure time (sec):2 ")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    ProbeMsg iss;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_COMMON_NEPH_SPANCHECK_ISSUE", kDeadline, &iss));
    // The texts expected below are built from the times in the message itself, so they do not
    // depend on when the key was pressed.
    NET_COMMON_Neph_SpancheckIssue e = iss.as<NET_COMMON_Neph_SpancheckIssue>();
    char until[16];
    DISPLAY_utc_time(e.end_init_air_flush, until, sizeof until);
    // The span-check window has the focus and lies over the status line.
    EXPECT_TRUE(st.term.wait_text(std::string("The CO2 span check will begin at ") + until, 30.0))
        << st.term.text();
    DISPLAY_utc_time(e.end_co2_sample, until, sizeof until);
    EXPECT_TRUE(st.term.wait_text(std::string("CO2 will be sampled until ") + until, 60.0)) << st.term.text();
    DISPLAY_utc_time(e.end_air_sample, until, sizeof until);
    EXPECT_TRUE(st.term.wait_text(std::string("Air will be sampled until ") + until, 60.0)) << st.term.text();
    ProbeMsg cal;
    // Five phases of two seconds take about ten; the long limit leaves room for the client to work
    // out and send its results.
    ASSERT_TRUE(st.probe.wait_for_type("MSG_NEPH_SPANCALIBRATION", 90.0, &cal)) << client.err();
    ASSERT_TRUE(st.term.wait_text("Spancheck Results")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Neph:")) << st.term.text();
    // Only the leading digits are compared, as the constants come from simulated measurements and
    // the later digits may vary.
    EXPECT_TRUE(st.term.wait_text("      K2:+2.0")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("      K4:+5.0")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Average error of all nephs:  0.0")) << st.term.text();
}
