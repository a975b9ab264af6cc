// The sequencer's tasks on an injected clock: what runs when, what each
// task sends and switches, in which order, and what the state broadcast
// carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_ds/log.h"
#include "net_ds/pils.h"
#include "netpack.h"
#include "stderr_capture.h"
#include "vp_tasks.h"

namespace {

// Drives one VP_sequencer through direct calls, with no bus and no real time. The functions in kIo
// replace its outputs and its tag lookup: they append short texts to g_out, so one list shows
// commands, digital outputs and records in their true order, or look into g_tagged. Both lists are
// globals because kIo's functions get no context pointer, and SetUp empties them. A test fills the
// tree with set, calls build, then feeds messages through deliver and time through VP_pass, and
// reads g_out, the tasks in s_ or VP_state.
std::vector<std::string> g_out;
std::vector<std::string> g_tagged; // sources registered with a tag, as "src/tag"

std::string name_of(NETMSG_type t)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(t);
    return e ? e->name : "?";
}

void fake_send(NETMSG_type type, const void *data, size_t sz)
{
    std::string s = name_of(type);
    // The argument is spelled out where the tests check its value. Other messages with data get
    // "+payload", so one expected bare, such as MSG_NEPH_ISSUE_ZERO, would fail its comparison if
    // it carried some.
    if (type == MSG_PILS_QUEUE_FILTER || type == MSG_PILS_QUEUE_SAMPLE)
        s += " n=" + std::to_string(((const NET_PILS_Acquire *)data)->n);
    else if (type == MSG_LOG_SET_INTERVAL_AVG)
        s += " " + std::to_string((int)((const NET_LOG_SetInterval *)data)->interval);
    else if (sz)
        s += " +payload";
    g_out.push_back(s);
}

// A mask other than all ones leaves "?mask" in the text, so that every expected DIO line also
// checks the mask.
void fake_digital(const char *chans, DWORD val, DWORD mask)
{
    g_out.push_back(std::string("DIO ") + chans + (val ? " on" : " off") + (mask == 0xFFFFFFFFu ? "" : " ?mask"));
}

void fake_record(FTIME, const char *type, const char *data, const char *tag)
{
    g_out.push_back(std::string("t ") + type + " " + data + " " + tag);
}

BOOL fake_has_tag(const char *src, const char *tag)
{
    // A message may come without a source name; building a std::string from null would be
    // undefined.
    if (!src)
        return FALSE;
    for (const std::string &t : g_tagged)
        if (t == std::string(src) + "/" + tag)
            return TRUE;
    return FALSE;
}

const VP_io kIo = {fake_send, fake_digital, fake_record, fake_has_tag};

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_out.clear();
        g_tagged.clear();
        root_ = CONF_alloc();
    }
    void TearDown() override
    {
        VP_cleanup(&s_);
        CONF_free(root_);
    }

    void set(const std::string &path, const std::string &value) { CONF_set(root_, ("VP;" + path).c_str(), value.c_str()); }

    void build()
    {
        VP_init(&s_, &kIo);
        // With nothing set under VP there is no such branch, and the root is passed instead, as in
        // the test of the fresh default start.
        CONF_node *local = CONF_lookup_tree(root_, "VP");
        VP_configure(&s_, root_, local ? local : root_);
    }

    void deliver(NETMSG_type type, const void *pds, const char *src = "GPS")
    {
        VAKMSG_proc_msg pm;
        memset(&pm, 0, sizeof pm);
        pm.msg = NETPACK_find_msg_by_type(type);
        ASSERT_NE(pm.msg, nullptr);
        pm.src_name = src;
        pm.pds = (void *)pds;
        VP_message(&s_, &pm);
    }

    void speed(double v, const char *src = "GPS")
    {
        NET_GPS_Fixinfo f;
        // Every other member of the fix is marked missing, so a task can react to the speed alone.
        NETPACK_fill_mvc(&f, "NET_GPS_Fixinfo", sizeof f);
        f.ground_speed = v;
        deliver(MSG_GPS_INSTANT, &f, src);
    }

    void waypoints(const std::vector<std::string> &names)
    {
        NET_GPS_AllWaypointInfo w;
        memset(&w, 0, sizeof w);
        for (size_t i = 0; i < names.size() && i < 8; i++)
            strncpy(w.wp[i].name, names[i].c_str(), sizeof w.wp[i].name - 1);
        w.n_waypoints = (BYTE)names.size();
        deliver(MSG_GPS_WAYPOINT_DEF, &w);
    }

    // Distances pair by position with the names given to waypoints; slots beyond the list are
    // missing. Passing MVC in the list makes a known waypoint's distance missing while its bearing
    // stays 90.
    void distances(const std::vector<double> &d)
    {
        NET_GPS_AllWaypointStatus st;
        for (int i = 0; i < 8; i++)
            st.wp[i].distance = st.wp[i].bearing = MVC;
        for (size_t i = 0; i < d.size() && i < 8; i++) {
            st.wp[i].distance = d[i];
            st.wp[i].bearing = 90;
        }
        deliver(MSG_GPS_WAYPOINT_STATUS, &st);
    }

    void mode(const char *m)
    {
        NET_NEPH_Modes nm;
        memset(&nm, 0, sizeof nm);
        strncpy(nm.mode, m, sizeof nm.mode - 1);
        deliver(MSG_NEPH_MODES, &nm, "NEPH");
    }

    // Passes every second from t0 to t1 inclusive.
    void run(double t0, double t1)
    {
        for (double t = t0; t <= t1; t += 1)
            VP_pass(&s_, t);
    }

    event_instance *task(const char *tag)
    {
        for (event_instance &e : s_.tasks)
            if (strcmp(e.tag, tag) == 0)
                return &e;
        return nullptr;
    }

    // Follows the order of the task list, not the order in which tasks ran; records gives the
    // latter.
    std::vector<std::string> done_tags()
    {
        std::vector<std::string> out;
        for (const event_instance &e : s_.tasks)
            if (e.done)
                out.push_back(e.tag);
        return out;
    }

    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        for (const std::string &o : g_out)
            if (o.compare(0, 2, "t ") == 0)
                out.push_back(o.substr(2));
        return out;
    }

    CONF_node *root_ = nullptr;
    VP_sequencer s_{};
};

using Strings = std::vector<std::string>;

TEST_F(Sequencer, FreshDefaultStartRunsSystemStartedOnce)
{
    build();
    ASSERT_EQ(s_.tasks.size(), 8u);
    const char *tags[] = {"SystemStarted", "TakeOff", "EnrouteSite", "ReadyToSample",
                          "OnSite",        "EnrouteHome", "ReadyToLand", "Landing"};
    for (size_t i = 0; i < 8; i++)
        EXPECT_STREQ(s_.tasks[i].tag, tags[i]);
    run(1000, 1005);
    EXPECT_EQ(g_out, (Strings{"MSG_PILS_QUEUE_FILTER n=15", "t SYSTEMSTARTED Z SystemStarted"}));
    EXPECT_STREQ(s_.last_task, "SystemStarted");
    EXPECT_EQ(s_.last_task_time, 1000);
}

// The wait starts at the first pass with enough speed, and a pass without it starts the wait anew.
// With MinTime 3 and a speed of 20 from t = 0 the task runs at 3; after a low or missing sample at
// t = 2 the wait starts at 3 and ends at 6.
TEST_F(Sequencer, TakeoffNeedsTheSpeedForTheWholeMinTime)
{
    // Speed samples per second from t = 0; -1 for a missing speed. The task
    // runs at `runs` (-1: not within the samples).
    struct Case {
        const char *what;
        std::vector<double> speeds;
        int runs;
    };
    const Case cases[] = {
        {"exactly MinSpeed", {20, 20, 20, 20}, 3},
        {"one low sample restarts", {20, 20, 19.9, 20, 20, 20, 20}, 6},
        {"one missing sample restarts", {20, 20, -1, 20, 20, 20, 20}, 6},
        {"never fast enough", {19, 19, 19, 19, 19}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_out.clear();
        CONF_free(root_);
        root_ = CONF_alloc();
        set("Events;Up;Type", "takeoff");
        set("Events;Up;MinTime", "0:03");
        set("Events;Up;AvgTime", "1:00");
        build();
        int ran = -1;
        for (size_t t = 0; t < c.speeds.size() && ran < 0; t++) {
            speed(c.speeds[t] < 0 ? MVC : c.speeds[t]);
            VP_pass(&s_, (double)t);
            if (task("Up")->done)
                ran = (int)t;
        }
        EXPECT_EQ(ran, c.runs);
        if (c.runs >= 0) {
            EXPECT_EQ(g_out, (Strings{"MSG_LOG_SET_INTERVAL_AVG 60", "t TAKEOFF Z Up"}));
        }
    }
}

TEST_F(Sequencer, SettingsTakeTheirFormsAndFallbacks)
{
    // Set outside VP: L has no AvgTime of its own and falls back to this 5:00, which gives the 300
    // below.
    CONF_set(root_, "Control;Logging;AvgInterval", "5:00");
    set("Events;L;Type", "LANDING");
    set("Events;H;Type", "EnrouteHome");
    set("Events;H;MinTime", "1:00"); // plain seconds: 1
    set("Events;T;Type", "TAKEOFF");
    set("Events;T;MinTime", "1:02:03");
    set("Events;Bad;Type", "CRUISE");
    std::string err = capture_stderr([&] { build(); });
    EXPECT_NE(err.find("Unknown even type CRUISE"), std::string::npos) << err;
    ASSERT_EQ(s_.tasks.size(), 3u);
    EXPECT_DOUBLE_EQ(((landing_data *)task("L")->data.get())->avg_time, 300);
    EXPECT_DOUBLE_EQ(((landing_data *)task("L")->data.get())->min_time, 30);
    // The same notation is read differently: 1:00 is 1 s for ENROUTEHOME but 60 s for an AvgTime,
    // and TAKEOFF's 1:02:03 is 3600 + 120 + 3 = 3723.
    EXPECT_DOUBLE_EQ(((enroutehome_data *)task("H")->data.get())->min_time, 1);
    EXPECT_DOUBLE_EQ(((takeoff_data *)task("T")->data.get())->min_time, 3723);
}

TEST_F(Sequencer, LandingClearsTheFlightButNotTheStart)
{
    set("Waypoint;Home", "HOME");
    set("Waypoint;Site", "SITE");
    build();
    // Marks the whole flight as flown except the landing, which with its default MinTime of 30
    // runs in the last pass, at t = 30.
    for (event_instance &e : s_.tasks)
        e.done = strcmp(e.tag, "Landing") != 0;
    speed(3);
    run(0, 30);
    // Landing makes the flight tasks ready for the next takeoff. SystemStarted keeps its done
    // flag, so the start-up commands are not sent again, and Landing keeps its own, so standing
    // still does not land twice.
    EXPECT_EQ(done_tags(), (Strings{"SystemStarted", "Landing"}));
    EXPECT_EQ(records(), (Strings{"LANDING Z Landing"}));
    for (const event_instance &e : s_.tasks)
        if (!e.done) {
            EXPECT_EQ(e.available_time, -1) << e.tag;
        }
}

TEST_F(Sequencer, EnrouteHomeWaitsForTakeoffAndOnsiteAndClearsTheOutboundLeg)
{
    set("Waypoint;Home", "HOME");
    set("Waypoint;Site", "SITE");
    build();
    waypoints({"HOME", "SITE"});
    distances({2, 50});
    auto only = [&](std::initializer_list<const char *> done) {
        for (event_instance &e : s_.tasks) {
            e.done = FALSE;
            e.available_time = -1;
            for (const char *d : done)
                if (strcmp(e.tag, d) == 0)
                    e.done = TRUE;
        }
    };
    // Speed and home distance suit ENROUTEHOME and 20 s exceed its MinTime of 10; the site at 50
    // keeps ONSITE from running by itself and filling the gap.
    only({"SystemStarted", "TakeOff", "EnrouteSite", "ReadyToSample"});
    speed(100);
    run(0, 20);
    EXPECT_FALSE(task("EnrouteHome")->done) << "ONSITE not done";
    only({"SystemStarted", "OnSite", "EnrouteSite"});
    // With a speed of 0 TAKEOFF cannot run on its own here, which would meet the missing
    // requirement.
    speed(0);
    run(100, 120);
    EXPECT_FALSE(task("EnrouteHome")->done) << "TAKEOFF not done";
    only({"SystemStarted", "TakeOff", "OnSite", "EnrouteSite", "ReadyToSample"});
    speed(100);
    g_out.clear();
    // The wait starts with the pass at 200, so at 209 only 9 of the 10 s are over and 210 is the
    // first pass that may run the task.
    run(200, 209);
    EXPECT_FALSE(task("EnrouteHome")->done) << "MinTime 10 not yet over";
    VP_pass(&s_, 210);
    EXPECT_TRUE(task("EnrouteHome")->done);
    EXPECT_FALSE(task("OnSite")->done);
    EXPECT_FALSE(task("EnrouteSite")->done);
    EXPECT_EQ(g_out, (Strings{"MSG_NEPH_ISSUE_ZERO", "MSG_PILS_SHUTDOWN", "t ENROUTEHOME HOME EnrouteHome"}));
}

TEST_F(Sequencer, MissingDistanceSatisfiesNoDistanceCondition)
{
    set("Waypoint;Home", "HOME");
    set("Waypoint;Site", "SITE");
    build();
    waypoints({"HOME", "SITE"});
    for (event_instance &e : s_.tasks)
        e.done = strcmp(e.tag, "SystemStarted") == 0 || strcmp(e.tag, "TakeOff") == 0 ||
                 strcmp(e.tag, "EnrouteSite") == 0 || strcmp(e.tag, "ReadyToSample") == 0;
    speed(100);
    // Before any distance: neither the site nor home counts as near.
    run(0, 30);
    EXPECT_FALSE(task("OnSite")->done);
    // Known distances, but the site's missing.
    distances({50, MVC});
    run(31, 60);
    EXPECT_FALSE(task("OnSite")->done);
    distances({50, 1});
    VP_pass(&s_, 61);
    ASSERT_TRUE(task("OnSite")->done);
    // Home near for 8 s, then missing: ENROUTEHOME's wait starts again.
    distances({1, 1});
    run(62, 70);
    distances({MVC, 1});
    VP_pass(&s_, 71);
    EXPECT_EQ(task("EnrouteHome")->available_time, -1);
    distances({1, 1});
    // Counts from 72: the 8 s gathered before the gap are lost, so 81 is still only 9 s and the
    // task runs at 82.
    run(72, 81);
    EXPECT_FALSE(task("EnrouteHome")->done);
    VP_pass(&s_, 82);
    EXPECT_TRUE(task("EnrouteHome")->done);
}

// Under Require the key Tag names one task by its tag, while another key, such as x, holds a type.
// One done task of that type is enough: A satisfies C although B, also a SYSTEMSTARTED, is not
// done.
TEST_F(Sequencer, RequireByTagWaitsForThatTaskAlone)
{
    set("Events;A;Type", "SYSTEMSTARTED");
    set("Events;A;PILS;Filter", "0");
    set("Events;B;Type", "SYSTEMSTARTED");
    set("Events;B;PILS;Filter", "0");
    set("Events;B;Require;Tag", "C");
    set("Events;C;Type", "READYTOLAND");
    set("Events;C;MinTime", "5");
    set("Events;C;Require;x", "SYSTEMSTARTED");
    build();
    VP_pass(&s_, 0);
    // A is a SYSTEMSTARTED, but B names C's tag; C counts from 0.
    EXPECT_EQ(done_tags(), (Strings{"A"}));
    run(1, 4);
    EXPECT_EQ(done_tags(), (Strings{"A"}));
    VP_pass(&s_, 5);
    EXPECT_EQ(done_tags(), (Strings{"A", "C"}));
    VP_pass(&s_, 6); // B stands before C in the list: the next pass
    EXPECT_EQ(done_tags(), (Strings{"A", "B", "C"}));
    EXPECT_EQ(records(), (Strings{"SYSTEMSTARTED Z A", "READYTOLAND Z C", "SYSTEMSTARTED Z B"}));
}

TEST_F(Sequencer, ResetClearsDoneButKeepsTheTiming)
{
    set("Events;Up;Type", "TAKEOFF");
    set("Events;Up;MinTime", "10");
    set("Events;Up;AvgTime", "0");
    build();
    speed(30);
    run(0, 10);
    ASSERT_TRUE(task("Up")->done);
    EXPECT_EQ(task("Up")->available_time, 0);
    // The reset clears the done flag and the last task but not available_time. Up still counts
    // from 0, so at 11 its MinTime of 10 is already over and it runs again at once.
    deliver(MSG_VERTICALPROFILE_RESETTASKS, nullptr, "CONSOLE");
    EXPECT_STREQ(s_.last_task, "");
    EXPECT_EQ(s_.last_task_time, -1);
    VP_pass(&s_, 11); // no second wait of MinTime
    EXPECT_TRUE(task("Up")->done);
    EXPECT_EQ(records(), (Strings{"TAKEOFF Z Up", "TAKEOFF Z Up"}));
    EXPECT_EQ(g_out.size(), 2u) << "AvgTime 0 sends no interval";
}

TEST_F(Sequencer, DisabledRunsNothing)
{
    build();
    NET_VERTICALPROFILE_SetEnabled en{};
    en.enabled = FALSE;
    deliver(MSG_VERTICALPROFILE_SET_ENABLED, &en, "CONSOLE");
    run(0, 10);
    EXPECT_TRUE(g_out.empty());
    NET_VERTICALPROFILE_All all;
    VP_state(&s_, &all);
    EXPECT_FALSE(all.enabled);
    en.enabled = TRUE;
    deliver(MSG_VERTICALPROFILE_SET_ENABLED, &en, "CONSOLE");
    VP_pass(&s_, 11);
    EXPECT_EQ(records(), (Strings{"SYSTEMSTARTED Z SystemStarted"}));
}

// A site is set, both distances are 0.5 and the mode is N, yet without a home nothing between
// takeoff and landing makes a record, READYTOSAMPLE and READYTOLAND included. The speed drops at
// 31 so that LANDING can run.
TEST_F(Sequencer, WithoutHomeOnlyStartTakeoffAndLandingRun)
{
    set("Waypoint;Site", "SITE");
    build();
    waypoints({"HOME", "SITE"});
    distances({0.5, 0.5});
    mode("N");
    speed(100);
    run(0, 30);
    speed(0);
    run(31, 100);
    EXPECT_EQ(records(), (Strings{"SYSTEMSTARTED Z SystemStarted", "TAKEOFF Z TakeOff", "LANDING Z Landing"}));
}

TEST_F(Sequencer, EachTaskSendsItsMessagesInOrderAfterItsOutputs)
{
    set("Waypoint;Home", "HOME");
    set("Waypoint;Site", "SITE");
    set("Events;1;Type", "SYSTEMSTARTED");
    set("Events;1;DIO;On", "Pump,Valve");
    set("Events;1;DIO;Off", "Heater");
    set("Events;2;Type", "ENROUTESITE");
    set("Events;2;Require;a", "SYSTEMSTARTED");
    set("Events;3;Type", "ONSITE");
    set("Events;3;Require;a", "ENROUTESITE");
    set("Events;4;Type", "ENROUTEHOME");
    set("Events;4;MinTime", "0");
    set("Events;4;Require;a", "ONSITE");
    set("Events;5;Type", "READYTOLAND");
    set("Events;5;MinTime", "0");
    set("Events;5;Require;a", "ENROUTEHOME");
    build();
    waypoints({"home", "site"});
    distances({2, 2}); // home too near for ENROUTESITE
    VP_pass(&s_, 0);
    distances({7, 2});
    VP_pass(&s_, 1);
    distances({2, 2});
    VP_pass(&s_, 2);
    // Tasks run in list order, and a task may run in the same pass that met its requirement: the
    // pass at 2 holds both ENROUTEHOME and READYTOLAND. Within a task the digital outputs come
    // first, on before off, then the messages and last the record. The counts 15, 5 and 52 are
    // defaults, as no event sets them.
    EXPECT_EQ(g_out, (Strings{
                         "DIO Pump,Valve on", "DIO Heater off", "MSG_PILS_QUEUE_FILTER n=15", "t SYSTEMSTARTED Z 1",
                         "MSG_NEPH_ISSUE_ZERO", "MSG_PILS_QUEUE_FILTER n=5", "t ENROUTESITE HOME 2",
                         "MSG_PILS_QUEUE_SAMPLE n=52", "MSG_PILS_QUEUE_SHUTDOWN", "t ONSITE SITE 3",
                         "MSG_NEPH_ISSUE_ZERO", "MSG_PILS_SHUTDOWN", "t ENROUTEHOME HOME 4",
                         "t READYTOLAND Z 5",
                     }));
}

TEST_F(Sequencer, TaggedSourcesAloneFeedTheState)
{
    set("Tag;GPS", "airgps");
    set("Tag;Neph", "airneph");
    build();
    // Set after build, so the tag is looked up when a message arrives and not once at the start.
    g_tagged = {"GPS/airgps", "NEPH/airneph"};
    speed(42, "OTHERGPS");
    EXPECT_TRUE(IS_MVC(s_.fix.ground_speed));
    speed(42, nullptr);
    EXPECT_TRUE(IS_MVC(s_.fix.ground_speed));
    speed(42, "GPS");
    EXPECT_EQ(s_.fix.ground_speed, 42);
    // The mode is N before any nephelometer message. The Z from GPS is not taken, since that
    // source holds airgps and not the airneph asked for here.
    EXPECT_STREQ(s_.modes.mode, "N");
    NET_NEPH_Modes nm{};
    strcpy(nm.mode, "Z");
    deliver(MSG_NEPH_MODES, &nm, "GPS");
    EXPECT_STREQ(s_.modes.mode, "N");
    deliver(MSG_NEPH_MODES, &nm, "NEPH");
    EXPECT_STREQ(s_.modes.mode, "Z");
    deliver(MSG_GPS_INSTANT, nullptr, "GPS"); // no payload: ignored
    EXPECT_EQ(s_.fix.ground_speed, 42);
}

TEST_F(Sequencer, StateCutsNamesButComparesThemWhole)
{
    set("Waypoint;Home", "HOMEBASE1");
    build();
    // HOMEBASE stands first and shares the 7 characters the broadcast keeps, so a lookup by the
    // cut name would give distance 1 in place of 2.
    waypoints({"HOMEBASE", "HOMEBASE1", "SITE"});
    distances({1, 2, 3});
    NET_VERTICALPROFILE_SetWaypoint sw{};
    strcpy(sw.name, "site");
    deliver(MSG_VERTICALPROFILE_SET_SITE, &sw, "CONSOLE");
    EXPECT_STREQ(((onsite_data *)task("OnSite")->data.get())->waypoint, "site");
    NET_VERTICALPROFILE_All all;
    VP_state(&s_, &all);
    EXPECT_STREQ(all.wp_home.name, "HOMEBAS");
    EXPECT_EQ(all.wp_home.distance, 2);
    EXPECT_STREQ(all.wp_site.name, "site");
    EXPECT_EQ(all.wp_site.distance, 3);
    // A name no definition has, and more definitions than the array holds.
    strcpy(sw.name, "NOWHERE");
    // Home has two users, ENROUTESITE and ENROUTEHOME, and the message must change both, or the
    // two legs would measure from different places.
    deliver(MSG_VERTICALPROFILE_SET_HOME, &sw, "CONSOLE");
    EXPECT_STREQ(((enroutehome_data *)task("EnrouteHome")->data.get())->waypoint, "NOWHERE");
    EXPECT_STREQ(((enroutesite_data *)task("EnrouteSite")->data.get())->waypoint, "NOWHERE");
    NET_GPS_AllWaypointInfo w{};
    for (int i = 0; i < 8; i++)
        snprintf(w.wp[i].name, sizeof w.wp[i].name, "W%d", i);
    // The count claims 200 while the array holds 8, so the lookup has to stop at the array's end.
    // Neither NOWHERE nor site is among W0 to W7, and a waypoint that is not found is broadcast
    // with an empty name and missing values.
    w.n_waypoints = 200;
    deliver(MSG_GPS_WAYPOINT_DEF, &w);
    VP_state(&s_, &all);
    EXPECT_STREQ(all.wp_home.name, "");
    EXPECT_TRUE(IS_MVC(all.wp_home.distance));
    EXPECT_TRUE(IS_MVC(all.wp_home.bearing));
    EXPECT_STREQ(all.wp_site.name, "");
}

} // namespace
