// The client skeleton as a real process: the fixture client against the
// real server and serial daemon, its instrument a pseudo-terminal
// simulator, watched through a bus probe and its data log.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "busprobe.h"
#include "fake_server.h"
#include "fixture_sim.h"
#include "generated/msg_list.h"
#include "ptysim.h"
#include "harness.h"
#include "net_ds/log.h"
#include "net_ds/server.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr const char *kClient = "vak2.fixture";

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start());
        sim_.set_period(0.1);
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }

    // Writes the configuration with FIX1's section and starts the server
    // and the serial daemon.
    void start_services(const std::string &extra = "")
    {
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf("FIX1", sim_.link_path(), log_dir_) +
                                   "FIX1;DisplayName,Fixture one\nFIX1;IdentifierChar,Qx\n" + extra));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
    }

    void start_client()
    {
        ASSERT_TRUE(client_.start(kClient, {"FIX1"}));
    }

    void probe_in(BusProbe &p, const std::string &name = "PROBE")
    {
        ASSERT_TRUE(p.connect(name));
    }

    std::vector<std::string> records(const std::string &code)
    {
        return log_records(log_dir_, "FIX1", "FIX1" + code);
    }

    // A state the controller announced and the server keeps, set before
    // the client starts: the client's first average already follows it,
    // and so does the next one when the state ends.
    void late_client_follows(const std::string &conf, const char *msg_name)
    {
        start_services(conf);
        BusProbe control;
        probe_in(control, "VAK-CONTROL");
        auto announce = [&](BOOL on) {
            NET_LOG_AVG_Contamination st{on, -1.0}; // the bypass payload has the same shape
            control.send_struct(msg_name, MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, st);
            ASSERT_TRUE(control.wait_for([&](const ProbeMsg &m) {
                return m.name == msg_name && m.as<NET_LOG_AVG_Contamination>().contaminated == on;
            }));
        };
        announce(TRUE);
        start_client();
        ASSERT_TRUE(wait_until([&] { return sim_.streaming(); })) << client_.err();
        control.pump(1.0);
        NET_LOG_NewAverage na{};
        na.starttime = 1500000000.0;
        control.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
        control.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        ASSERT_TRUE(wait_until([&] { return records("a").size() == 1; })) << client_.err();
        announce(FALSE);
        control.pump(1.0);
        na.starttime = 1500000060.0;
        control.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
        control.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        ASSERT_TRUE(wait_until([&] { return records("a").size() == 2; })) << client_.err();
        // "V;N": nothing of the first interval was averaged, the second
        // holds only reports from after the state ended.
        const std::vector<std::string> recs = records("a");
        std::vector<double> v, n;
        for (const std::string &r : recs) {
            double a = 0, b = 0;
            ASSERT_EQ(sscanf(r.c_str(), "FIX1a,TST,%*u,%*[^,],%lf,%lf", &a, &b), 2) << r;
            v.push_back(a);
            n.push_back(b);
        }
        EXPECT_EQ(v[0], 0.0) << recs[0];
        EXPECT_GT(n[0], 0.0) << recs[0];
        EXPECT_GT(v[1], n[0]) << recs[1];
    }

    // The client talks to a fake server; the message is in its hands once
    // the heartbeat sent after it has come back. The stop must not lose the
    // interval's record.
    void stop_right_after_a_new_average(bool retry_pause)
    {
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf("FIX1", sim_.link_path(), log_dir_) +
                                   "FIX1;ReportTimeout,60\n"));
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        FakeServer fake;
        ASSERT_TRUE(fake.start());
        sim_.set_silent(retry_pause);
        ASSERT_TRUE(client_.start(kClient, {"FIX1"}, SpawnOptions{{"VAK2SERVER=" + fake.host()}}));
        if (retry_pause) {
            // Said just before the pause.
            ASSERT_TRUE(wait_until([&] {
                for (const FakeMsg &m : fake.received())
                    if (m.type == MSG_LOG_MONITOR && m.as<NET_LOG_MonitorMessage>() &&
                        strcmp(m.as<NET_LOG_MonitorMessage>()->msg, "FIX1: Comms restore failed") == 0)
                        return true;
                return false;
            }, 40.0)) << client_.err();
        } else {
            ASSERT_TRUE(wait_until([&] { return sim_.streaming(); })) << client_.err();
            sim_.set_silent(true);
        }

        NET_LOG_NewAverage na{};
        na.starttime = 1500000000.0;
        ASSERT_TRUE(fake.send(MSG_LOG_NEW_AVERAGE, MSGFLAG_BROADCAST, nullptr, "VAK-CONTROL", &na, sizeof na));
        const uint32_t mark = 4242;
        ASSERT_TRUE(fake.send_heartbeat(mark));
        ASSERT_TRUE(wait_until([&] {
            for (const FakeMsg &m : fake.received())
                if (m.type == MSG_SERVER_HEARTBEAT && m.as<NET_SERVER_Heartbeat>() &&
                    m.as<NET_SERVER_Heartbeat>()->hb_idx == mark)
                    return true;
            return false;
        })) << client_.err();
        ASSERT_TRUE(client_.signal(SIGTERM));
        // A read the stop cut short ends with the next line.
        sim_.set_silent(false);
        ASSERT_TRUE(client_.wait_exit());
        EXPECT_EQ(client_.exit_code(), 0) << client_.err();
        const std::vector<std::string> recs = records("a");
        ASSERT_EQ(recs.size(), 1u) << client_.err();
        EXPECT_EQ(recs[0].compare(0, 21, "FIX1a,TST,1500000000,"), 0) << recs[0];
    }

    FixtureSim sim_;
    Process server_, seriald_, client_;
    std::string log_dir_;
};

struct BadStart {
    const char *what;
    std::vector<std::string> args;
    bool server, seriald;
    std::string conf; // PORT and LOGDIR are replaced
    int code;
    const char *diag;
};

void replace_all(std::string &s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

TEST_F(ClientTest, BadStartsEndWithTheirExitStatus)
{
    std::string ro = test_path("rolog");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k"), 0)
        << strerror(errno);
    const std::string good = "FIX1;Port,PORT:9600n81\nFIX1;fil;name,FIX1\nDisk;LogDir,LOGDIR\n";
    const BadStart cases[] = {
        {"no argument", {}, true, true, good, 1, "Usage: vak2.fixture PREFIX"},
        {"unknown prefix", {"NOPE"}, true, true, good, 3, "Unable to find prefix \"NOPE\", aborting"},
        {"no port", {"FIX1"}, true, true, "FIX1;fil;name,FIX1\n", 3, "No/invalid port specified, aborting"},
        {"invalid port", {"FIX1"}, true, true, "FIX1;Port,PORT\n", 3, "No/invalid port specified, aborting"},
        {"no server", {"FIX1"}, false, true, good, 4, "Unable to initialize serial server and message links"},
        {"no serial daemon", {"FIX1"}, true, false, good, 4,
         "Unable to initialize serial server and message links"},
        {"port the daemon cannot open", {"FIX1"}, true, true,
         "FIX1;Port," + test_path("no-such-tty") + ":9600n81\nFIX1;fil;name,FIX1\n", 6,
         "Unable to establish link to the server"},
        {"unwritable log directory", {"FIX1"}, true, true,
         "FIX1;Port,PORT:9600n81\nFIX1;fil;name,FIX1\nDisk;LogDir," + ro + "\n", 7, "Unable to open log file"},
    };
    for (const BadStart &c : cases) {
        SCOPED_TRACE(c.what);
        std::string conf = c.conf;
        replace_all(conf, "PORT", sim_.link_path());
        replace_all(conf, "LOGDIR", log_dir_);
        // The server keeps its monitor log in a writable place; the client
        // then reads the case's configuration.
        ASSERT_TRUE(write_vak_conf("Disk;LogDir," + log_dir_ + "\n"));
        Process server, seriald, client;
        if (c.server) {
            ASSERT_TRUE(start_server(server));
        }
        if (c.seriald) {
            ASSERT_TRUE(start_seriald(seriald));
        }
        ASSERT_TRUE(write_vak_conf(conf));
        ASSERT_TRUE(client.start(kClient, c.args));
        ASSERT_TRUE(client.wait_exit());
        EXPECT_EQ(client.exit_code(), c.code) << client.err();
        EXPECT_NE(client.err().find(c.diag), std::string::npos) << client.err();
        // Nothing of a series is left behind by a start that failed.
        EXPECT_TRUE(log_files(log_dir_, "FIX1").empty());
        if (c.server) {
            server.signal(SIGTERM);
            ASSERT_TRUE(server.wait_exit());
        }
        if (c.seriald) {
            seriald.signal(SIGTERM);
            ASSERT_TRUE(seriald.wait_exit());
        }
    }
}

TEST_F(ClientTest, RegistrationRecordsAndAnOrderlyStop)
{
    start_services();
    start_client();
    ASSERT_TRUE(sim_.wait_for_command("^HELLO$")) << client_.err();
    ASSERT_TRUE(wait_until([&] { return sim_.streaming(); }));

    // A program that joins later still gets the kept registration.
    BusProbe probe;
    probe_in(probe);
    ProbeMsg reg;
    ASSERT_TRUE(probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "FIX1"; }, kDeadline, &reg));
    NET_SERVER_InstrumentInfo ii = reg.as<NET_SERVER_InstrumentInfo>();
    EXPECT_STREQ(ii.type, "fixture");
    EXPECT_STREQ(ii.display_name, "Fixture one");
    EXPECT_EQ(ii.id_ch, 'Q');

    // Average records on the control messages, written to the file.
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(wait_until([&] { return !records("a").empty(); })) << client_.err();
    std::string rec = records("a").front();
    EXPECT_EQ(rec.compare(0, 21, "FIX1a,TST,1500000000,"), 0) << rec;

    // Stopped: the instrument is left quiet, the last record (never
    // flushed) is written out by the close of the series, and the server
    // announces the end.
    na.starttime = 1500000060.0;
    probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ASSERT_TRUE(probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_LOG_NEW_AVERAGE" && m.as<NET_LOG_NewAverage>().starttime == 1500000060.0;
    }));
    probe.pump(0.5);
    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit());
    EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    EXPECT_TRUE(sim_.wait_for_command("^BYE$")) << client_.err();
    EXPECT_EQ(records("a").size(), 2u);
    EXPECT_TRUE(probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_NOTIFY_CLIENT_TERMINATE" && m.src == "FIX1"; }));
}

// An orderly stop just after a boundary, with the client between the
// new-average message and its timed events: reading a report from the quiet
// instrument, or (retry_pause) in the pause after a failed restart, where
// the message is not even read yet.
TEST_F(ClientTest, AStopRightAfterANewAverageKeepsTheRecord)
{
    stop_right_after_a_new_average(false);
}

TEST_F(ClientTest, SlowAStopInTheRetryPauseKeepsTheRecord)
{
    stop_right_after_a_new_average(true);
}

// Silent from the start: the first attempt and the immediate second one
// fail, reported on the bus and, where the server keeps one, in its
// monitor log.
TEST_F(ClientTest, AnInstrumentSilentAtStartIsReportedOnce)
{
    sim_.set_silent(true);
    start_services();
    BusProbe probe;
    probe_in(probe);
    start_client();
    ASSERT_TRUE(probe.wait_monitor("FIX1: Failed to initialize comms")) << client_.err();
    ASSERT_TRUE(probe.wait_monitor("FIX1: Comms restore failed")) << client_.err();
    // Monitor messages travel with their pass-on bit.
    for (const ProbeMsg &m : probe.received()) {
        if (m.name == "MSG_LOG_MONITOR") {
            EXPECT_EQ(m.src, "FIX1");
            EXPECT_EQ(m.as<NET_LOG_MonitorMessage>().flags & 1u, 1u);
        }
    }
    probe.pump(1.0);
    EXPECT_EQ(probe.monitor_texts().size(), 2u);

    // The exit flag during the pause ends the program at once, and no
    // further text is sent.
    double t0 = mono_now();
    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit(5.0));
    EXPECT_LT(mono_now() - t0, 3.0);
    EXPECT_EQ(client_.exit_code(), 0);
    probe.pump(0.5);
    EXPECT_EQ(probe.monitor_texts().size(), 2u);

    // The server's monitor log holds the text once.
    ASSERT_TRUE(wait_until([&] {
        probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        std::vector<std::string> lines = monitor_log_lines(log_dir_);
        size_t hits = 0;
        for (const std::string &l : lines)
            hits += l.find("FIX1: Comms restore failed") != std::string::npos;
        return hits == 1;
    }));
}

// One outage: lost, an immediate retry that fails, retries 20 s apart,
// and restored when the instrument answers again.
TEST_F(ClientTest, SlowAnOutageIsRetriedEvery20sAndReportedOnce)
{
    start_services();
    BusProbe probe;
    probe_in(probe);
    start_client();
    ASSERT_TRUE(wait_until([&] { return sim_.streaming(); })) << client_.err();
    size_t hellos = sim_.command_count("^HELLO$");
    sim_.set_silent(true);
    ASSERT_TRUE(probe.wait_monitor("FIX1: Comms lost"));
    ASSERT_TRUE(probe.wait_monitor("FIX1: Comms restore failed"));
    EXPECT_EQ(sim_.command_count("^HELLO$"), hellos + 1);

    // The times of the next two attempts.
    std::vector<double> at;
    for (size_t want = hellos + 2; want <= hellos + 3; want++) {
        ASSERT_TRUE(wait_until([&] {
            probe.pump(0.02);
            return sim_.command_count("^HELLO$") >= want;
        }, 40.0));
        at.push_back(mono_now());
    }
    EXPECT_GE(at[1] - at[0], 20.0);
    EXPECT_LT(at[1] - at[0], 25.0);

    sim_.set_silent(false);
    ASSERT_TRUE(probe.wait_monitor("FIX1: Comms restored", 40.0));
    std::vector<std::string> texts = probe.monitor_texts();
    const std::vector<std::string> want = {"FIX1: Comms lost", "FIX1: Comms restore failed", "FIX1: Comms restored"};
    EXPECT_EQ(texts, want);
}

TEST_F(ClientTest, ALateClientFollowsAKeptContamination)
{
    late_client_follows("FIX1;AverageOnContam,FALSE\n", "MSG_LOG_AVG_CONTAMINATION");
}

TEST_F(ClientTest, ALateClientFollowsAKeptBypass)
{
    late_client_follows("FIX1;AverageOnBypass,FALSE\n", "MSG_LOG_AVG_BYPASS");
}

// With the serial daemon gone no request can finish: the exit commands do
// not wait out their time limits.
TEST_F(ClientTest, ExitDoesNotWaitForAGoneSerialDaemon)
{
    start_services("FIX1;ReportTimeout,20\n");
    start_client();
    ASSERT_TRUE(wait_until([&] { return sim_.streaming(); })) << client_.err();
    const double t0 = mono_now();
    ASSERT_TRUE(seriald_.signal(SIGKILL));
    ASSERT_TRUE(seriald_.wait_exit());
    ASSERT_TRUE(client_.wait_exit(30.0));
    // The exit commands alone would wait 21 s and 2 s.
    EXPECT_LT(mono_now() - t0, 10.0) << client_.err();
    EXPECT_EQ(client_.exit_code(), 0) << client_.err();
}

// A port that only listens: the output port of the echo.
class EchoPort : public PtySim {
public:
    ~EchoPort() override { stop(); }
};

// With an output port every record line goes there too, also while the
// data log is switched off, and never to the instrument port.
TEST_F(ClientTest, RecordLinesAreEchoedToTheOutputPort)
{
    EchoPort out;
    ASSERT_TRUE(out.start("ttyOUT"));
    start_services("FIX1;OutPort," + out.link_path() + ":9600n81\n");
    start_client();
    ASSERT_TRUE(wait_until([&] { return sim_.streaming(); })) << client_.err();
    BusProbe probe;
    probe_in(probe);
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ASSERT_TRUE(out.wait_for_command("^FIX1a,TST,1500000000,")) << client_.err();

    NET_LOG_SetState off{};
    off.enable = FALSE;
    probe.send_struct("MSG_LOG_SET_STATE", MSGFLAG_BROADCAST, nullptr, off);
    ASSERT_TRUE(probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_LOG_INFO" && m.src == "FIX1" && !m.as<NET_LOG_Info>().enabled;
    }));
    na.starttime = 1500000060.0;
    probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ASSERT_TRUE(out.wait_for_command("^FIX1a,TST,1500000060,")) << client_.err();
    probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    probe.pump(0.5);
    for (const std::string &r : records("a"))
        EXPECT_EQ(r.find(",1500000060,"), std::string::npos) << "written to the file while off";
    EXPECT_EQ(sim_.command_count("^FIX1a"), 0u) << "echoed to the instrument port";
}
