// The flight-profile sequencer as a real process with the server: a bus
// probe plays the tagged GPS client (registration, kept waypoints, fixes,
// distances) and the nephelometer, another probe an untagged GPS, and the
// sequencer's commands, state broadcasts and "t" records are watched.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "busprobe.h"
#include "harness.h"
#include "net_ds/gps.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "net_ds/neph.h"
#include "net_ds/pils.h"
#include "net_ds/server.h"
#include "net_ds/verticalprofile.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the sequencer program against a live server and checks it from the bus and from its log
// files. SetUp writes the configuration, starts the server and registers gps_ with the tag the
// configuration asks for; start_client then launches the program. fix, distances and mode feed it
// inputs, wait_record tells when a task has run, and commands lists what it sent. The flight moves
// on step by step, each input waiting for the record of the task before it, because the whole
// command history in gps_ is compared in order at the end.
class VerticalProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
        // Short phases; "AIRFIELD" is longer than the broadcast's 7
        // characters and the decoy "AIRFIELDX" shares those.
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + log_dir_ +
                                   "\n"
                                   "VP;fil;name,VP\n"
                                   "VP;Tag;GPS,air\n"
                                   "VP;Waypoint;Home,AIRFIELD\n"
                                   "VP;Waypoint;Site,SITEA\n"
                                   "VP;Events;E1;Type,SYSTEMSTARTED\n"
                                   "VP;Events;E2;Type,TAKEOFF\n"
                                   "VP;Events;E2;AvgTime,0:10\n"
                                   "VP;Events;E3;Type,ENROUTESITE\n"
                                   "VP;Events;E4;Type,READYTOSAMPLE\n"
                                   "VP;Events;E4;MinTime,1\n"
                                   "VP;Events;E5;Type,ONSITE\n"
                                   "VP;Events;E5;DIO;On,Valve1\n"
                                   "VP;Events;E5;PILS;Sample,3\n"
                                   "VP;Events;E6;Type,ENROUTEHOME\n"
                                   "VP;Events;E6;MinTime,1\n"
                                   "VP;Events;E7;Type,READYTOLAND\n"
                                   "VP;Events;E7;MinTime,1\n"
                                   "VP;Events;E8;Type,LANDING\n"
                                   "VP;Events;E8;MinTime,1\n"
                                   "VP;Events;E8;AvgTime,1:00\n"));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(gps_.connect("GPS1"));
        ASSERT_TRUE(other_.connect("GPS2"));
        NET_SERVER_InstrumentInfo ii{};
        strcpy(ii.type, "gps");
        strcpy(ii.display_name, "GPS1");
        strcpy(ii.tags[0].tag, "air");
        // Registration and waypoints are sent with MSGFLAG_SAVE because no sequencer is running
        // yet: the server keeps them and replays them to a client that connects later.
        gps_.send_struct("MSG_SERVER_INSTRUMENTINFO", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, ii);
        NET_GPS_AllWaypointInfo w{};
        const char *names[] = {"AIRFIELDX", "AIRFIELD", "SITEA"};
        // The order fixes the slots that distances fills: 0 is the decoy, 1 the home waypoint and
        // 2 the site.
        for (int i = 0; i < 3; i++)
            strcpy(w.wp[i].name, names[i]);
        w.n_waypoints = 3;
        gps_.send_struct("MSG_GPS_WAYPOINT_DEF", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, w);
        gps_.pump(0.3);
    }

    void TearDown() override
    {
        if (client_.running()) {
            client_.signal(SIGTERM);
            client_.wait_exit();
        }
    }

    void start_client()
    {
        ASSERT_TRUE(client_.start("vak2.verticalprofile", {"VP"}));
        ASSERT_TRUE(gps_.wait_for([](const ProbeMsg &m) {
            return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "VP" &&
                   strcmp(m.as<NET_SERVER_InstrumentInfo>().type, "verticalprofile") == 0;
        })) << client_.err();
    }

    // Sends a fix in which the speed alone varies. The probe given decides whether it counts: gps_
    // has registered the tag air, other_ has registered none.
    void fix(BusProbe &p, double speed)
    {
        NET_GPS_Fixinfo f{};
        f.latitude = 40;
        f.longitude = 105;
        f.altitude = 1000;
        f.ground_speed = speed;
        f.course_true = 90;
        f.fixtime = 1700000000;
        p.send_struct("MSG_GPS_INSTANT", MSGFLAG_BROADCAST, nullptr, f);
    }

    // Distances of AIRFIELD and SITEA; the decoy is always near.
    void distances(double home, double site)
    {
        NET_GPS_AllWaypointStatus st{};
        // Slots without a waypoint get the missing value. Left at the zero of the initialiser they
        // would read as distances of 0, that is, as very near.
        for (auto &w : st.wp)
            w.distance = w.bearing = MVC;
        st.wp[0].distance = 0.1;
        st.wp[0].bearing = 1;
        st.wp[1].distance = home;
        st.wp[1].bearing = 270;
        st.wp[2].distance = site;
        st.wp[2].bearing = 45;
        gps_.send_struct("MSG_GPS_WAYPOINT_STATUS", MSGFLAG_BROADCAST, nullptr, st);
    }

    // Plays the nephelometer through gps_ as well; the configuration sets a tag for the GPS only.
    void mode(const char *m)
    {
        NET_NEPH_Modes nm{};
        strcpy(nm.mode, m);
        gps_.send_struct("MSG_NEPH_MODES", MSGFLAG_BROADCAST, nullptr, nm);
    }

    // Polls until the task has a record in the log directory. A record from an earlier run in the
    // same directory satisfies it too, so it cannot show that a restarted program has run a task
    // again.
    bool wait_record(const std::string &task)
    {
        return wait_until([&] {
            // Flushing on each try brings out records that are still buffered; without it the
            // files could lag behind the tasks.
            gps_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
            for (const std::string &r : log_records(log_dir_, "VP", "VPt"))
                if (r.find("," + task + ",") != std::string::npos)
                    return true;
            gps_.pump(0.2);
            return false;
        });
    }

    // The sequencer's commands so far, in order, as short texts.
    std::vector<std::string> commands()
    {
        std::vector<std::string> out;
        for (const ProbeMsg &m : gps_.received()) {
            // Drops messages of other senders, the periodic state, whose count depends on timing,
            // and registration and log chatter. MSG_LOG_SET_INTERVAL_AVG passes, since the two log
            // messages are excluded by full name and not by prefix.
            if (m.src != "VP" || m.name == "MSG_VERTICALPROFILE_ALL" || m.name.compare(0, 11, "MSG_SERVER_") == 0 ||
                m.name.compare(0, 11, "MSG_NOTIFY_") == 0 || m.name == "MSG_LOG_MONITOR" || m.name == "MSG_LOG_INFO")
                continue;
            std::string s = m.name;
            if (m.name == "MSG_PILS_QUEUE_FILTER" || m.name == "MSG_PILS_QUEUE_SAMPLE")
                s += " " + std::to_string(m.as<NET_PILS_Acquire>().n);
            else if (m.name == "MSG_LOG_SET_INTERVAL_AVG")
                s += " " + std::to_string((int)m.as<NET_LOG_SetInterval>().interval);
            else if (m.name == "MSG_IO_SET_DIGITAL")
                s += std::string(" ") + m.as<NET_IO_DigitalOut>().info[0].name;
            out.push_back(s);
        }
        return out;
    }

    std::string log_dir_;
    Process server_, client_;
    BusProbe gps_, other_;
};

} // namespace

TEST_F(VerticalProfileTest, AWholeFlight)
{
    start_client();
    ASSERT_TRUE(wait_record("SYSTEMSTARTED")) << client_.err();

    // An untagged GPS going fast, and distances before any tagged fix.
    fix(other_, 300);
    distances(1, 30);
    gps_.pump(2.5);
    EXPECT_EQ(commands(), (std::vector<std::string>{"MSG_PILS_QUEUE_FILTER 15"}));

    // The state broadcast, every second, with the names cut but found whole.
    ProbeMsg all;
    ASSERT_TRUE(gps_.wait_for(
        [](const ProbeMsg &m) {
            // Earlier broadcasts may still lack the distances. A value of 1 also proves the lookup
            // by full name: AIRFIELDX, first in the list, would have given 0.1.
            return m.name == "MSG_VERTICALPROFILE_ALL" && m.as<NET_VERTICALPROFILE_All>().wp_home.distance == 1;
        },
        kDeadline, &all));
    NET_VERTICALPROFILE_All a = all.as<NET_VERTICALPROFILE_All>();
    EXPECT_STREQ(a.wp_home.name, "AIRFIEL");
    EXPECT_EQ(a.wp_home.bearing, 270);
    EXPECT_STREQ(a.wp_site.name, "SITEA");
    EXPECT_EQ(a.wp_site.distance, 30);
    EXPECT_TRUE(a.enabled);
    EXPECT_STREQ(a.last_task, "E1");
    // One broadcast a second gives about three in 3.0 s; one more or less is allowed for where the
    // window happens to start and for a busy machine.
    size_t n0 = gps_.count("MSG_VERTICALPROFILE_ALL", "VP");
    double cpu0 = client_.cpu_seconds();
    gps_.pump(3.0);
    size_t n = gps_.count("MSG_VERTICALPROFILE_ALL", "VP") - n0;
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 4u);
    // Waiting between passes, not spinning.
    EXPECT_LT(client_.cpu_seconds() - cpu0, 0.5);

    mode("Z"); // holds READYTOSAMPLE
    fix(gps_, 120);
    ASSERT_TRUE(wait_record("TAKEOFF")) << client_.err();
    distances(8, 30);
    ASSERT_TRUE(wait_record("ENROUTESITE"));
    // The 1.5 s exceed READYTOSAMPLE's MinTime of 1, so only mode Z can be holding it back, and
    // the records stay at the three of SYSTEMSTARTED, TAKEOFF and ENROUTESITE.
    gps_.pump(1.5);
    EXPECT_EQ(log_records(log_dir_, "VP", "VPt").size(), 3u) << "READYTOSAMPLE waits for mode N";
    mode("N");
    ASSERT_TRUE(wait_record("READYTOSAMPLE"));
    distances(40, 2);
    ASSERT_TRUE(wait_record("ONSITE"));
    distances(3, 40);
    ASSERT_TRUE(wait_record("ENROUTEHOME"));
    ASSERT_TRUE(wait_record("READYTOLAND"));
    fix(gps_, 2);
    ASSERT_TRUE(wait_record("LANDING"));
    gps_.pump(0.5);

    // The figures come from the settings: 10 is E2's AvgTime 0:10, 3 is E5's PILS sample count, 60
    // is E8's AvgTime 1:00. ENROUTESITE gives the first zero and filter 5, ENROUTEHOME the second
    // zero and MSG_PILS_SHUTDOWN. READYTOSAMPLE and READYTOLAND send nothing.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "MSG_PILS_QUEUE_FILTER 15",
                              "MSG_LOG_SET_INTERVAL_AVG 10",
                              "MSG_NEPH_ISSUE_ZERO",
                              "MSG_PILS_QUEUE_FILTER 5",
                              "MSG_IO_SET_DIGITAL Valve1",
                              "MSG_PILS_QUEUE_SAMPLE 3",
                              "MSG_PILS_QUEUE_SHUTDOWN",
                              "MSG_NEPH_ISSUE_ZERO",
                              "MSG_PILS_SHUTDOWN",
                              "MSG_LOG_SET_INTERVAL_AVG 60",
                          }));
    std::vector<std::string> recs = log_records(log_dir_, "VP", "VPt");
    ASSERT_EQ(recs.size(), 8u);
    // The field after the task is the full waypoint name, uncut, or a filler Z for tasks without
    // one. That Z is not the nephelometer's mode: READYTOSAMPLE runs in mode N and still carries
    // it.
    const char *const expect[] = {",SYSTEMSTARTED,Z", ",TAKEOFF,Z",     ",ENROUTESITE,AIRFIELD", ",READYTOSAMPLE,Z",
                                  ",ONSITE,SITEA",    ",ENROUTEHOME,AIRFIELD", ",READYTOLAND,Z", ",LANDING,Z"};
    for (size_t i = 0; i < 8; i++) {
        EXPECT_NE(recs[i].find(expect[i]), std::string::npos) << recs[i];
    }
    EXPECT_FALSE(log_lines(log_dir_, "VP").empty());
    bool rev = false;
    for (const std::string &l : log_lines(log_dir_, "VP"))
        rev = rev || l == "!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:09";
    EXPECT_TRUE(rev);
}

TEST_F(VerticalProfileTest, ARestartKnowsTheWaypointsAndStartsAgain)
{
    start_client();
    ASSERT_TRUE(wait_record("SYSTEMSTARTED")) << client_.err();
    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit());
    EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    // Messages of the first run are dropped, so its broadcasts and its filter command cannot
    // satisfy the waits below.
    gps_.clear();

    start_client();
    // The definitions come from the server's replay alone.
    ASSERT_TRUE(gps_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_VERTICALPROFILE_ALL" && m.src == "VP" &&
               strcmp(m.as<NET_VERTICALPROFILE_All>().wp_home.name, "AIRFIEL") == 0 &&
               strcmp(m.as<NET_VERTICALPROFILE_All>().wp_site.name, "SITEA") == 0;
    })) << client_.err();
    // The filter command comes a second time because which tasks are done is not carried over from
    // one process to the next.
    ASSERT_TRUE(gps_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_PILS_QUEUE_FILTER" && m.src == "VP" && m.as<NET_PILS_Acquire>().n == 15;
    }));
}

TEST_F(VerticalProfileTest, StartsEndWithItsOwnStatuses)
{
    // Without the server: the links cannot be made.
    server_.signal(SIGTERM);
    // The server must be gone before the program starts, or the program could still connect and
    // would not exit.
    ASSERT_TRUE(server_.wait_exit());
    Process c;
    ASSERT_TRUE(c.start("vak2.verticalprofile", {"VP"}));
    ASSERT_TRUE(c.wait_exit());
    // Status 4 stands for links that cannot be made, status 1 with the usage text for a call
    // without the instance name.
    EXPECT_EQ(c.exit_code(), 4) << c.err();
    Process u;
    ASSERT_TRUE(u.start("vak2.verticalprofile", {}));
    ASSERT_TRUE(u.wait_exit());
    EXPECT_EQ(u.exit_code(), 1);
    EXPECT_NE(u.err().find("Usage: "), std::string::npos);
}
