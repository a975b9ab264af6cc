// The GPS and flight-profile displays in the running console: bus probes
// play the GPS client and the sequencer (and once the real sequencer
// runs), the screens are read back from a tmux terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "harness.h"
#include "net_ds/gps.h"
#include "net_ds/verticalprofile.h"
#include "proc.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Builds a waypoint list from names. By default the count is the number of names; a count of zero
// or more replaces it, so a message can claim more entries than it holds.
NET_GPS_AllWaypointInfo defs(const std::vector<std::string> &names, int count = -1)
{
    NET_GPS_AllWaypointInfo w{};
    for (size_t i = 0; i < names.size() && i < 8; i++) {
        // One byte less than the field is copied, and the struct starts zeroed, so a longer name
        // is cut and still ends in a zero.
        strncpy(w.wp[i].name, names[i].c_str(), sizeof w.wp[i].name - 1);
        w.wp[i].latitude = 40 + i;
        w.wp[i].longitude = 105;
    }
    w.n_waypoints = (BYTE)(count < 0 ? names.size() : count);
    return w;
}

// Unlike a fixture with a SetUp, this one leaves starting to each test, because the console and
// server configurations differ between them.
class FlightDisplays : public ::testing::Test {
protected:
    void start(const std::string &console_conf = "", const std::string &server_conf = "")
    {
        // The station comes up before the console, and each failure prints the output of the part
        // that failed.
        ASSERT_TRUE(st.start_station(server_conf)) << st.server.err();
        ASSERT_TRUE(st.start_console(console_conf)) << st.term.text();
    }
    // A display of a probe's source, its window opened by ALT.
    void open(BusProbe &p, const char *type, const char *name, char id, const std::string &title)
    {
        // The one character id serves twice: it marks the instrument's cell on the status line
        // and, with ALT, opens its window. The title is the text awaited in that window and need
        // not be the registered name, as with "Profile" and "Schedule".
        ConsoleStation::register_instrument(p, type, name, id);
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
    }
    // Returns once the key is sent, without waiting for its effect. Where the next key depends on
    // a new screen, the test waits for that screen's text in between.
    void key(const std::string &k) { ASSERT_TRUE(st.term.keys({k})); }
    void password(const std::string &pw)
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    // Commands of the console that reached the display's source.
    size_t from_console(BusProbe &to, const char *name)
    {
        // The short pump collects what is already on its way, then the count covers all messages
        // received so far. To see a command arrive, wrap the call in wait_until; to show that none
        // came, pump longer beforehand.
        to.pump(0.05);
        size_t n = 0;
        for (const ProbeMsg &m : to.received())
            if (m.name == name && m.src == "CLIENT" && m.flags == 0)
                n++;
        return n;
    }
    bool blinks(const std::string &text)
    {
        // Bold while the tick's low bits are below 2, plain otherwise.
        bool bold = false, plain = false;
        wait_until([&] {
            TermCell c;
            // A sample without the text on the screen sets neither flag, so a vanished text cannot
            // pass for the plain phase.
            if (st.term.cell_of(text, &c))
                (c.bold ? bold : plain) = true;
            return bold && plain;
        });
        return bold && plain;
    }

    ConsoleStation st;
};

TEST_F(FlightDisplays, GpsShowsItsFixInFeetKnotsAndNauticalMiles)
{
    start();
    BusProbe gps;
    ASSERT_TRUE(gps.connect("GPS1"));
    open(gps, "gps", "Receiver", 'g', "Receiver");
    EXPECT_TRUE(st.term.wait_text("Time of fix:  NONE"));
    EXPECT_TRUE(st.term.wait_text("Waypoint:     NONE"));
    EXPECT_TRUE(blinks("NO COMMS"));

    // The first field being true takes away NO COMMS, and the second being false brings up INVALID
    // FIX. The later message with both true clears that as well.
    gps.send_struct("MSG_GPS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_GPS_Status{TRUE, FALSE});
    ASSERT_TRUE(st.term.wait_text("INVALID FIX")) << st.term.text();
    EXPECT_TRUE(st.term.wait_no_text("NO COMMS"));

    // The altitude of 100 metres reads 328.1 feet, while the speed of 123.45 is only rounded to
    // 123.5. The last field is the fix time, and zero reads as NONE.
    NET_GPS_Fixinfo f{40.0123, 105.25, 100, 123.45, 271.04, 0};
    gps.send_struct("MSG_GPS_INSTANT", MSGFLAG_BROADCAST, nullptr, f);
    ASSERT_TRUE(st.term.wait_text("Alt ft msl:   328.1")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Gnd spd kts:  123.5"));
    EXPECT_TRUE(st.term.wait_text("Time of fix:  NONE"));
    // A missing value must blank the row. The spaces in the text awaited below make sure that the
    // old 328.1 is gone.
    f.altitude = MVC;
    f.fixtime = 1700000000; // 22:13:20 UTC
    gps.send_struct("MSG_GPS_INSTANT", MSGFLAG_BROADCAST, nullptr, f);
    ASSERT_TRUE(st.term.wait_text("Time of fix:  22:13:20")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Alt ft msl:       ")) << st.term.text();
    gps.send_struct("MSG_GPS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_GPS_Status{TRUE, TRUE});
    EXPECT_TRUE(st.term.wait_no_text("INVALID FIX"));

    // Three waypoints: the first selected at once.
    gps.send_struct("MSG_GPS_WAYPOINT_DEF", MSGFLAG_BROADCAST, nullptr, defs({"HOME", "A1", "B2"}));
    NET_GPS_AllWaypointStatus ws{};
    // All slots are first marked as missing, then the three defined waypoints get values, so the
    // unused ones do not pose as real zeros.
    for (auto &w : ws.wp)
        w.distance = w.bearing = MVC;
    ws.wp[0] = {1, 10};
    ws.wp[1] = {2, 20};
    // Distances are sent in kilometres and shown in whole nautical miles: 10 / 1.852 is 5.4, which
    // reads 5.
    ws.wp[2] = {10, 300};
    gps.send_struct("MSG_GPS_WAYPOINT_STATUS", MSGFLAG_BROADCAST, nullptr, ws);
    ASSERT_TRUE(st.term.wait_text("Waypoint:    HOME")) << st.term.text();
    key("m");
    ASSERT_TRUE(st.term.wait_text("2 Waypoints")) << st.term.text();
    key("2");
    ASSERT_TRUE(st.term.wait_text("3 B2")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("1 HOME"));
    EXPECT_TRUE(st.term.wait_text("2 A1"));
    key("3");
    ASSERT_TRUE(st.term.wait_text("Waypoint:      B2")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Dist nm:       5")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Bearing:     300")) << st.term.text();

    // A new list of one: the selection moves to it.
    gps.send_struct("MSG_GPS_WAYPOINT_DEF", MSGFLAG_BROADCAST, nullptr, defs({"ONLY"}));
    ASSERT_TRUE(st.term.wait_text("Waypoint:    ONLY")) << st.term.text();

    // A count above the eight the message holds: eight buttons, no more.
    gps.send_struct("MSG_GPS_WAYPOINT_DEF", MSGFLAG_BROADCAST, nullptr,
                    defs({"W0", "W1", "W2", "W3", "W4", "W5", "W6", "W7"}, 200));
    // The new list has to be on the screen before the menu is opened, or the buttons could still
    // be those of the old one.
    st.term.wait_text("Waypoint:      W0");
    key("m");
    key("2");
    ASSERT_TRUE(st.term.wait_text("8 W7")) << st.term.text();
    int r, col;
    ASSERT_TRUE(st.term.find("8 W7", &r, &col));
    // The buttons stand one below the other, so a ninth would begin in the next line at the same
    // column.
    EXPECT_NE(st.term.lines()[r + 1].substr(col, 1), "9") << st.term.text();
    key("8");
    ASSERT_TRUE(st.term.wait_text("Waypoint:      W7")) << st.term.text();
}

TEST_F(FlightDisplays, ScheduleBeforeAnyBroadcast)
{
    start();
    BusProbe vp;
    ASSERT_TRUE(vp.connect("VPS"));
    open(vp, "verticalprofile", "Profile", 'v', "Schedule");
    EXPECT_TRUE(st.term.wait_text("Last task: NONE"));
    EXPECT_TRUE(st.term.wait_text("Events:    DISABLED"));
    int row, col;
    ASSERT_TRUE(st.term.find("Task time: ", &row, &col));
    // The label is 11 characters long, so the value starts at col + 11. Eight blanks stand where
    // HH:MM:SS would be.
    EXPECT_EQ(st.term.lines()[row].substr(col + 11, 8), std::string(8, ' '));
    ASSERT_TRUE(st.term.find("Sys time:  ", &row, &col));
    // The system clock runs on, so only its form is checked: two digits of hours after the label
    // put the first colon at col + 13.
    EXPECT_EQ(st.term.lines()[row][col + 13], ':') << st.term.lines()[row];
    EXPECT_TRUE(blinks("GPS INVALID"));

    // A broadcast of another source is not shown; the own one is.
    NET_VERTICALPROFILE_All a{};
    strcpy(a.wp_home.name, "HOME");
    a.wp_home.distance = 20;
    a.wp_home.bearing = 90;
    strcpy(a.wp_site.name, "B2");
    a.wp_site.distance = 2;
    a.wp_site.bearing = 180;
    a.enabled = TRUE;
    strcpy(a.last_task, "OnSite");
    a.last_task_time = 1700000000;
    // The copy differs from the real broadcast only in its task name, so "Other" on the screen can
    // come from nowhere else.
    NET_VERTICALPROFILE_All o = a;
    strcpy(o.last_task, "Other");
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    other.send_struct("MSG_VERTICALPROFILE_ALL", MSGFLAG_BROADCAST, nullptr, o);
    // The wait for NONE below succeeds at once if the text is still there. The pause gives the
    // console time to show the foreign broadcast, if it were to take it.
    vp.pump(0.5);
    EXPECT_TRUE(st.term.wait_text("Last task: NONE"));
    vp.send_struct("MSG_VERTICALPROFILE_ALL", MSGFLAG_BROADCAST, nullptr, a);
    ASSERT_TRUE(st.term.wait_text("Last task: OnSite")) << st.term.text();
    vp.pump(0.5);
    EXPECT_EQ(st.term.text().find("Other"), std::string::npos);
    // 20 km are 10.8 nautical miles, shown as 11, and the 2 km to the site are 1.08, shown as 1.
    // The space after that 1 rules out a longer number.
    EXPECT_TRUE(st.term.wait_text("Home:      HOME  90/11")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Site:        B2 180/1 ")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Events:    ENABLED"));
    EXPECT_TRUE(st.term.wait_text("Task time: 22:13:20"));
    EXPECT_TRUE(st.term.wait_no_text("GPS INVALID"));
}

TEST_F(FlightDisplays, ScheduleCommandsOnlyAfterThePassword)
{
    start("Settings;Password,sesame\n");
    BusProbe vp, gps;
    ASSERT_TRUE(vp.connect("VPS"));
    ASSERT_TRUE(gps.connect("GPS1"));
    open(vp, "verticalprofile", "Profile", 'v', "Schedule");
    key("m");
    ASSERT_TRUE(st.term.wait_text("2 Enable scheduled tasks")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("3 Select site waypoint"));
    EXPECT_TRUE(st.term.wait_text("4 Reset tasks to preflight state"));

    // A wrong password sends nothing.
    key("2");
    password("wrong");
    key("m");
    key("4");
    password("wrong");
    // No waypoint list yet: the right password opens nothing.
    key("m");
    key("3");
    password("sesame");
    // This pause comes before three checks for something absent, which would otherwise pass simply
    // by being early.
    vp.pump(0.5);
    EXPECT_EQ(st.term.text().find("Select waypoint"), std::string::npos);
    EXPECT_EQ(from_console(vp, "MSG_VERTICALPROFILE_SET_ENABLED"), 0u);
    EXPECT_EQ(from_console(vp, "MSG_VERTICALPROFILE_RESETTASKS"), 0u);

    key("m");
    key("2");
    password("sesame");
    ProbeMsg m;
    // The name and the sender pick the message, and its flags, destination and content are then
    // checked on the copy in m, so a wrong address fails with its actual value.
    ASSERT_TRUE(vp.wait_for(
        [](const ProbeMsg &p) { return p.name == "MSG_VERTICALPROFILE_SET_ENABLED" && p.src == "CLIENT"; }, kDeadline,
        &m));
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "VPS");
    // No broadcast has arrived, so the display counts the events as disabled and the command asks
    // for enabling. With a source that reports them enabled, the same key disables them.
    EXPECT_TRUE(m.as<NET_VERTICALPROFILE_SetEnabled>().enabled);
    key("m");
    key("4");
    password("sesame");
    ASSERT_TRUE(wait_until([&] { return from_console(vp, "MSG_VERTICALPROFILE_RESETTASKS") == 1; }));

    // Any GPS client's list; the first definition is not offered.
    gps.send_struct("MSG_GPS_WAYPOINT_DEF", MSGFLAG_BROADCAST, nullptr, defs({"HOME", "A1", "LONGNAME9"}));
    // Its registration, sent after the list, shows when the console has both.
    ConsoleStation::register_instrument(gps, "gps", "Receiver", 'g');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('g', &c); })) << st.term.text();
    key("m");
    key("3");
    password("sesame");
    ASSERT_TRUE(st.term.wait_text("Select waypoint")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("A1"));
    EXPECT_TRUE(st.term.wait_text("LONGNAME9"));
    // HOME is the first definition in the list, which the dialog leaves out.
    EXPECT_EQ(st.term.text().find("HOME"), std::string::npos) << st.term.text();
    ASSERT_TRUE(wait_until([&] { return st.term.cell_of("Cancel", &c) && c.bold; })) << "Cancel has the focus";
    ASSERT_TRUE(st.focus_and_press("LONGNAME9"));
    ASSERT_TRUE(vp.wait_for(
        [](const ProbeMsg &p) { return p.name == "MSG_VERTICALPROFILE_SET_SITE" && p.src == "CLIENT"; }, kDeadline,
        &m));
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "VPS");
    // The button carries all nine characters of the name, the command just the first seven.
    EXPECT_STREQ(m.as<NET_VERTICALPROFILE_SetWaypoint>().name, "LONGNAM");
}

TEST_F(FlightDisplays, ScheduleFollowsTheRealSequencer)
{
    // With no password in the console's configuration, the menu keys below act without a prompt.
    // The server's lines give the sequencer its window letter f and its home waypoint, which has
    // to match a name in the GPS list.
    start("", "VP;fil;name,VP\nVP;DisplayName,Flight\nVP;IdentifierChar,f\nVP;Waypoint;Home,HOME\n");
    BusProbe gps;
    ASSERT_TRUE(gps.connect("GPS1"));
    // The list is sent once, before the sequencer runs, and carries the save flag, where the other
    // tests only broadcast it.
    gps.send_struct("MSG_GPS_WAYPOINT_DEF", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, defs({"HOME", "A1", "B2"}));
    Process seq;
    ASSERT_TRUE(seq.start("vak2.verticalprofile", {"VP"}));
    TermCell c;
    // No probe registers the instrument here: the cell appears when the sequencer itself has come
    // up, so its error output is printed on failure.
    ASSERT_TRUE(wait_until([&] { return st.status_cell('f', &c); })) << st.term.text() << seq.err();
    key("M-f");
    ASSERT_TRUE(st.term.wait_text("Last task: SystemStarted")) << st.term.text() << seq.err();
    EXPECT_TRUE(st.term.wait_text("Events:    ENABLED"));
    EXPECT_TRUE(st.term.wait_text("Home:      HOME"));

    key("m");
    key("2");
    // The schedule's rows come from its source's broadcasts, so this waits for the command to
    // reach the sequencer and its new state to come back.
    ASSERT_TRUE(st.term.wait_text("Events:    DISABLED")) << st.term.text();
    key("m");
    key("3");
    ASSERT_TRUE(st.term.wait_text("Select waypoint")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("B2"));
    ASSERT_TRUE(st.term.wait_text("Site:        B2")) << st.term.text();
    // The default action of SIGTERM would kill the process. An exit code of 0 therefore shows that
    // the sequencer handled the signal and ended by itself.
    seq.signal(SIGTERM);
    ASSERT_TRUE(seq.wait_exit());
    EXPECT_EQ(seq.exit_code(), 0) << seq.err();
}

} // namespace
