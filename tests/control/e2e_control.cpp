// The control daemon as a real process with the real server: start-up and
// exit codes, the resend requests, the logging timers on the bus and in a
// client's data log, and its idle cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/stat.h>

#include "busprobe.h"
#include "control_fixture.h"
#include "fake_server.h"
#include "fixture_sim.h"
#include "net_ds/log.h"
#include "net_ds/server.h"
#include "station.h"
#include "util.h"

using namespace vaktest;

namespace {

// Starts the control daemon against a real or a scripted server and judges it from outside, by its
// exit code, its processor time, its messages on the bus and the records a client logs. The start
// tests cover failures in the order a start can meet them and then the two ways of stopping. The
// bus tests check the timing of the daemon's messages through a probe connected beforehand. The
// last two add a simulated instrument with its client and compare the logged averages with the
// times the daemon announced.
constexpr const char *kCtl = "VAK-CONTROL";

// The exit code tells how far the start got: 1 without a configuration, 2 without a server, 5 when
// the connection ends during the handshake, and 0 after a requested stop. The first block must run
// before the configuration is written.
TEST(ControlStart, ExitCodes)
{
    // No configuration file.
    {
        Process ctl;
        ASSERT_TRUE(start_control(ctl, false));
        ASSERT_TRUE(ctl.wait_exit());
        EXPECT_EQ(ctl.exit_code(), 1);
        EXPECT_NE(ctl.err().find("assertion failed"), std::string::npos) << ctl.err();
        EXPECT_NE(ctl.err().find("CONF_get_default"), std::string::npos) << ctl.err();
    }
    ASSERT_TRUE(write_control_conf(""));
    // No server.
    {
        Process ctl;
        ASSERT_TRUE(start_control(ctl, false));
        ASSERT_TRUE(ctl.wait_exit());
        EXPECT_EQ(ctl.exit_code(), 2);
        EXPECT_NE(ctl.err().find("IOMUX_init(conf)"), std::string::npos) << ctl.err();
    }
    // A server that closes before it answers the handshake.
    {
        FakeServer fake;
        ASSERT_TRUE(fake.start());
        fake.set_auto_handshake(false);
        Process ctl;
        ASSERT_TRUE(start_control(ctl, false, {"VAK2SERVER=" + fake.host()}));
        // Closing only after the daemon's handshake has arrived puts the failure in the wait for
        // the reply. Closing earlier could hit the connection itself, which is another exit code.
        ASSERT_TRUE(fake.wait_for(MSG_SERVER_CLIENTHANDSHAKE));
        fake.close_client();
        ASSERT_TRUE(ctl.wait_exit());
        EXPECT_EQ(ctl.exit_code(), 5);
        EXPECT_NE(ctl.err().find("IOMUX_postinit()"), std::string::npos) << ctl.err();
    }
    // One that answers late: the daemon waits, and cheaply.
    {
        FakeServer fake;
        ASSERT_TRUE(fake.start());
        fake.set_auto_handshake(false);
        Process ctl;
        // The start-up request is passed by hand with startup false. With true, the helper would
        // wait for a line that cannot come until this test sends the reply below.
        ASSERT_TRUE(start_control(ctl, false, {"VAK2SERVER=" + fake.host(), "VAK2STARTUP=1"}));
        ASSERT_TRUE(fake.wait_for(MSG_SERVER_CLIENTHANDSHAKE));
        double cpu0 = ctl.cpu_seconds(), t0 = mono_now();
        EXPECT_FALSE(ctl.wait_stdout("STARTUP OKAY", 2.0));
        double cpu = ctl.cpu_seconds() - cpu0, wall = mono_now() - t0;
        // Over the 2 s of waiting this allows about 0.5 s of processor time; a loop that polls
        // without sleeping would use close to 2 s.
        EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s of waiting";
        NET_SERVER_ServerHandshake hs{1};
        ASSERT_TRUE(fake.send(MSG_SERVER_SERVERHANDSHAKE, 0, kCtl, "", &hs, sizeof hs));
        EXPECT_TRUE(ctl.wait_stdout("STARTUP OKAY\n"));
        ASSERT_TRUE(ctl.signal(SIGTERM));
        ASSERT_TRUE(ctl.wait_exit());
        EXPECT_EQ(ctl.exit_code(), 0);
    }
}

TEST(ControlStart, StopsWithTheServer)
{
    TestChild child("c1");
    ASSERT_TRUE(write_control_conf(child.conf()));
    Process server, ctl;
    ASSERT_TRUE(start_server(server)) << server.err();
    ASSERT_TRUE(start_control(ctl));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(pid_alive(child.pid()));
    // Only the server is signalled; the daemon must notice the lost connection, exit with 0 and
    // take its child with it.
    ASSERT_TRUE(server.signal(SIGTERM));
    ASSERT_TRUE(ctl.wait_exit());
    EXPECT_EQ(ctl.exit_code(), 0);
    // Polled, because the child may go slightly later than the daemon.
    EXPECT_TRUE(wait_until([&] { return !pid_alive(child.pid()); }));
    ASSERT_TRUE(server.wait_exit());
}

TEST(ControlStart, SigtermWithChildrenRunning)
{
    TestChild a("a"), b("b");
    ASSERT_TRUE(write_control_conf(a.conf() + b.conf()));
    Process server, ctl;
    ASSERT_TRUE(start_server(server)) << server.err();
    ASSERT_TRUE(start_control(ctl));
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    // One of them no longer reads: the stop must not wait on its pipe.
    a.request("stop");
    double t0 = mono_now();
    ASSERT_TRUE(ctl.signal(SIGTERM));
    ASSERT_TRUE(ctl.wait_exit());
    EXPECT_EQ(ctl.exit_code(), 0);
    // The limit shows that the child which stopped reading did not hold up the exit.
    EXPECT_LT(mono_now() - t0, 3.0);
    // Checked at once, without polling: by the time the daemon has exited, both children must be
    // gone. A zombie counts as gone.
    EXPECT_FALSE(pid_alive(a.pid()));
    EXPECT_FALSE(pid_alive(b.pid()));
}

class ControlBus : public ::testing::Test {
protected:
    void start(const std::string &conf)
    {
        ASSERT_TRUE(write_control_conf(conf));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        // This time and the one taken after the start-up handshake bracket the daemon's own start,
        // which the tests cannot read directly.
        t_launch_ = UTIL_ftime();
        ASSERT_TRUE(start_control(ctl_));
        t_up_ = UTIL_ftime();
    }
    Process server_, ctl_;
    BusProbe probe_;
    FTIME t_launch_ = 0, t_up_ = 0;
};

TEST_F(ControlBus, NoControlSectionAndTheResendRequests)
{
    start("Control;Nothing;Type,NOSUCH\n");
    // The digital request is the second of the two, so once it is here the real one has come as
    // well. The comparison below then fixes their order and number. The entry's unknown type does
    // not keep the daemon from starting.
    ASSERT_TRUE(wait_count(probe_, "MSG_IO_RESEND_DIGITAL", 1));
    std::vector<std::string> seq;
    for (const ProbeMsg &m : probe_.received())
        if (m.src == kCtl && m.name.rfind("MSG_IO_RESEND", 0) == 0)
            seq.push_back(m.name + " " + std::to_string(m.flags));
    EXPECT_EQ(seq, (std::vector<std::string>{"MSG_IO_RESEND_REAL 1", "MSG_IO_RESEND_DIGITAL 1"}));
    // Idle with nothing to do: it stays cheap.
    double cpu0 = ctl_.cpu_seconds(), t0 = mono_now();
    probe_.pump(2.0);
    double cpu = ctl_.cpu_seconds() - cpu0, wall = mono_now() - t0;
    EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s";
    EXPECT_TRUE(ctl_.running());
    // Apart from the notice of its connection, an idle daemon may send nothing but the resend
    // requests.
    for (const ProbeMsg &m : probe_.received())
        if (m.src == kCtl && m.name != "MSG_NOTIFY_CLIENT_CONNECT") {
            EXPECT_EQ(m.name.rfind("MSG_IO_RESEND", 0), 0u) << m.name;
        }
}

TEST_F(ControlBus, LoggingTimers)
{
    start("Control;Logging;Type,LOGGING\nControl;Logging;AvgInterval,2\nControl;Logging;MonitorInterval,0:03\n"
          "Control;Logging;RotateInterval,3\nControl;Logging;FlushInterval,2\n");
    // Four averages give three gaps. The first is irregular, which leaves two full intervals to
    // compare.
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_NEW_AVERAGE", 4));
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_MONITOR_RECORD", 2));
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_SWITCHFILES", 2));
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_FLUSH", 2));
    for (const char *name : {"MSG_LOG_NEW_AVERAGE", "MSG_LOG_MONITOR_RECORD", "MSG_LOG_SWITCHFILES", "MSG_LOG_FLUSH"})
        for (const ProbeMsg &m : from_control(probe_, name)) {
            EXPECT_EQ(m.flags, MSGFLAG_BROADCAST) << name;
            EXPECT_EQ(m.dest, "") << name;
        }

    std::vector<FTIME> st;
    for (const ProbeMsg &m : from_control(probe_, "MSG_LOG_NEW_AVERAGE"))
        st.push_back(m.as<NET_LOG_NewAverage>().starttime);
    // The first average began one interval before the start.
    EXPECT_GE(st[0] + 2, t_launch_ - 0.01);
    EXPECT_LE(st[0] + 2, t_up_ + 0.01);
    // The second average falls on the next multiple of 2 after the start. A start at 101.3 gives
    // 99.3 and then 102, a gap of 2.7; a start at exactly 100 gives 98 and then 102, the upper
    // limit of 4.
    EXPECT_GT(st[1] - st[0], 2.0);
    EXPECT_LE(st[1] - st[0], 4.0);
    for (size_t i = 1; i < st.size(); i++) {
        // Exact comparison works because aligned times are whole seconds, which a double holds
        // exactly. The loop skips the first average, which follows the start and not the grid.
        EXPECT_EQ(std::fmod(st[i], 2.0), 0.0) << std::fixed << st[i];
        if (i > 1) {
            EXPECT_EQ(st[i] - st[i - 1], 2.0);
        }
    }
    std::vector<FTIME> mon;
    for (const ProbeMsg &m : from_control(probe_, "MSG_LOG_MONITOR_RECORD"))
        mon.push_back(m.as<NET_LOG_MonitorSnapshot>().montime);
    for (size_t i = 0; i < mon.size(); i++) {
        // The configured 0:03 means three seconds, and here even the first message lies on the
        // grid.
        EXPECT_EQ(std::fmod(mon[i], 3.0), 0.0) << std::fixed << mon[i];
        if (i > 0) {
            EXPECT_EQ(mon[i] - mon[i - 1], 3.0);
        }
    }
    std::vector<TIME32> sw;
    for (const ProbeMsg &m : from_control(probe_, "MSG_LOG_SWITCHFILES"))
        sw.push_back(m.as<NET_LOG_SwitchFiles>().switchtime);
    for (size_t i = 0; i < sw.size(); i++) {
        EXPECT_EQ(sw[i] % 3, 0u) << sw[i];
        if (i > 0) {
            EXPECT_EQ(sw[i] - sw[i - 1], 3u);
        }
    }

    // A new averaging interval from a peer: aligned to whole seconds.
    NET_LOG_SetInterval si{};
    si.interval = 1;
    probe_.send_struct("MSG_LOG_SET_INTERVAL_AVG", MSGFLAG_BROADCAST, nullptr, si);
    ASSERT_TRUE(probe_.wait_for_type("MSG_LOG_SET_INTERVAL_AVG"));
    size_t before = from_control(probe_, "MSG_LOG_NEW_AVERAGE").size();
    // Averages on the old interval may still slip in after the count is taken, so four more are
    // awaited but just the last three compared. If 5 were there before, then 9 are awaited and,
    // with no further arrivals, indexes 6 to 8 compared.
    ASSERT_TRUE(wait_count(probe_, "MSG_LOG_NEW_AVERAGE", before + 4));
    st.clear();
    for (const ProbeMsg &m : from_control(probe_, "MSG_LOG_NEW_AVERAGE"))
        st.push_back(m.as<NET_LOG_NewAverage>().starttime);
    size_t n = st.size();
    EXPECT_EQ(st[n - 1] - st[n - 2], 1.0);
    EXPECT_EQ(st[n - 2] - st[n - 3], 1.0);
    EXPECT_EQ(std::floor(st[n - 1]), st[n - 1]);
}

// The fixture client FIX1 on its simulator with its series in log/, the
// server, the serial daemon, a probe, and the control daemon whose logging
// entry has the given settings.
struct LoggedStation {
    // Members are destroyed in reverse order: the probe first, then the processes from the daemon
    // back to the server, and the simulator last.
    FixtureSim sim;
    Process server, seriald, client, ctl;
    BusProbe probe;
    const std::string log_dir = test_path("log");

    void start(const std::string &logging)
    {
        ASSERT_TRUE(sim.start());
        sim.set_period(0.1);
        // The directory must not exist yet, so a test can start one station in its directory and
        // finds no older records there.
        ASSERT_EQ(mkdir(log_dir.c_str(), 0755), 0);
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf("FIX1", sim.link_path(), log_dir) +
                                   "FIX1;var;x;chan,0\nControl;Logging;Type,LOGGING\n" + logging));
        ASSERT_TRUE(start_server(server)) << server.err();
        ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
        ASSERT_TRUE(client.start("vak2.fixture", {"FIX1"}));
        // The client must be streaming before the daemon starts, so that it is there for the first
        // average.
        ASSERT_TRUE(wait_until([&] { return sim.streaming(); })) << client.err();
        ASSERT_TRUE(probe.connect("PROBE"));
        ASSERT_TRUE(start_control(ctl));
    }
};

TEST(ControlLogging, ClientAveragesAtTheDaemonsTimes)
{
    LoggedStation st;
    // A failed assertion inside start returns from start alone; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(st.start("Control;Logging;AvgInterval,2\nControl;Logging;FlushInterval,1\n"));
    BusProbe &probe = st.probe;
    const std::string &log_dir = st.log_dir;

    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] {
        recs = log_records(log_dir, "FIX1", "FIX1a");
        return recs.size() >= 3;
    }, 30.0, 0.1));
    ASSERT_TRUE(wait_count(probe, "MSG_LOG_NEW_AVERAGE", recs.size()));
    std::vector<long> want;
    // Records carry whole seconds, while the first average may start at a fraction, so the
    // announced times are rounded down before the comparison.
    for (const ProbeMsg &m : from_control(probe, "MSG_LOG_NEW_AVERAGE"))
        want.push_back((long)std::floor(m.as<NET_LOG_NewAverage>().starttime));
    for (const std::string &r : recs) {
        // "FIX1a,TST,<epoch>,..."
        long epoch = atol(r.c_str() + r.find(',', 6) + 1);
        EXPECT_NE(std::find(want.begin(), want.end(), epoch), want.end()) << r;
    }
}

// The average whose interval ends at a timed switch lands in the file that
// was open while it ran, not in the one the switch opens.
TEST(ControlLogging, AverageEndingAtASwitchLandsInTheOldFile)
{
    LoggedStation st;
    // With averages of 2 s and switches every 4 s on the same grid, each switch coincides with the
    // end of an average.
    ASSERT_NO_FATAL_FAILURE(st.start("Control;Logging;AvgInterval,2\nControl;Logging;RotateInterval,4\n"));
    BusProbe &probe = st.probe;
    ASSERT_TRUE(wait_count(probe, "MSG_LOG_SWITCHFILES", 3, 30.0));
    // The daemon stops before the messages are collected, so no new average or switch can change
    // the counts while the files are read.
    ASSERT_TRUE(st.ctl.signal(SIGTERM));
    ASSERT_TRUE(st.ctl.wait_exit());
    const std::vector<ProbeMsg> avgs = from_control(probe, "MSG_LOG_NEW_AVERAGE");
    std::vector<double> switches;
    for (const ProbeMsg &m : from_control(probe, "MSG_LOG_SWITCHFILES"))
        switches.push_back(m.as<NET_LOG_SwitchFiles>().switchtime);
    // Every average written, then the files frozen: the first one and one
    // per switch.
    std::vector<std::string> files;
    ASSERT_TRUE(wait_until([&] {
        // The stopped daemon sends no more flushes, so the probe asks for one in each round until
        // the records reach the files.
        probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        files = log_files(st.log_dir, "FIX1");
        return log_records(st.log_dir, "FIX1", "FIX1a").size() == avgs.size() && files.size() == switches.size() + 1;
    }, kDeadline, 0.1)) << st.client.err();

    // An interval ends where the next begins; the one that ends at a switch
    // belongs before it.
    size_t at_switch = 0;
    for (size_t i = 0; i < avgs.size(); i++) {
        const double start = avgs[i].as<NET_LOG_NewAverage>().starttime;
        const double end = i + 1 < avgs.size() ? avgs[i + 1].as<NET_LOG_NewAverage>().starttime : start + 2;
        size_t want = 0;
        // Counts the switches strictly before the end, which is the index of the file. With
        // switches at 104 and 108, the average from 102 to 104 gives 0, the first file, and the
        // one from 104 to 106 gives 1. With <= the former would be looked for in the file the
        // switch opens.
        while (want < switches.size() && switches[want] < end)
            want++;
        at_switch += std::find(switches.begin(), switches.end(), end) != switches.end();
        // The newline ties the match to the start of a line and the closing comma to the whole
        // number.
        const std::string stamp = "\nFIX1a,TST," + std::to_string((long long)std::floor(start)) + ",";
        EXPECT_NE(read_file(files[want]).find(stamp), std::string::npos)
            << "average from " << std::fixed << start << " to " << end << " not in " << files[want];
    }
    // Guards against an empty success: without averages ending exactly at a switch, the case under
    // test would not have occurred.
    EXPECT_GE(at_switch, 2u);
}

} // namespace
