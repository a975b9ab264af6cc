// The nephelometer buffer logger and the air-quality exporter as real
// processes beside the server; bus probes with and without the tag "neph"
// send the averages and mode flags.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "busprobe.h"
#include "client_station.h"
#include "fake_server.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/cutpoints.h"
#include "net_ds/log.h"
#include "net_ds/neph.h"
#include "net_ds/nephaurora3000.h"
#include "net_ds/server.h"
#include "nephtsi_sim.h"
#include "proc.h"
#include "station.h"
#include "util.h"
#include "vakmsg.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

const char kBufHeader[] = "DateTime,SystemFlags,NephFlags,BspB,BspG,BspR,BbspB,BbspG,BbspR,P,T,Tinlet,RH,RHinlet";
const char kAqHeader[] = "DateTime,GreenScattering_Mm-1,ScatteringMassConcentration_ug_m-3";
constexpr double kWarm = 946684800.0;   // 2000-01-01 00:00:00
constexpr double kLate = 1700004600.0;  // 2023-11-14 23:30:00

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

bool write_text(const std::string &path, const std::string &text)
{
    std::ofstream f(path);
    f << text;
    return bool(f);
}

NET_COMMON_Neph_Avg neph_avg(double t, double bsp = 10e-6)
{
    NET_COMMON_Neph_Avg a{};
    a.start_time = t;
    for (int i = 0; i < 3; i++) {
        a.avg.bsp[i] = bsp;
        a.avg.bbsp[i] = bsp / 10 * (i + 1);
    }
    a.avg.T_inlet = 22.25;
    a.avg.T_neph = 0;
    a.avg.RH_inlet = 40.5;
    a.avg.RH_neph = 12.5;
    a.avg.P_neph = 1013.25;
    a.avg.alphaGR = MVC;
    a.avg.alphabGR = MVC;
    return a;
}

class NephProductTest : public ::testing::Test {
protected:
    // Starts the server, a probe named NEPH1 with the tags and the program
    // under the prefix PRD.
    void start(const char *program, const std::string &keys, const std::string &file = "", bool with_file = true,
               const SpawnOptions &opt = {})
    {
        start_bus(keys, file, with_file);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(prog_.start(program, {"PRD"}, opt));
    }

    // The configuration, the server and the tagged probe, without the program.
    void start_bus(const std::string &keys, const std::string &file = "", bool with_file = true)
    {
        file_ = file.empty() ? test_path("out.csv") : file;
        const std::string log = test_path("log");
        mkdir(log.c_str(), 0755);
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + log + "\n" +
                                   (with_file ? "PRD;File," + file_ + "\n" : std::string()) + keys));
        ASSERT_TRUE(start_server(server_));
        ASSERT_TRUE(tagged_.connect("NEPH1"));
        NET_SERVER_InstrumentInfo info;
        VAKMSG_register_init(&info);
        UTIL_strncpynt(info.type, "neph", sizeof info.type);
        UTIL_strncpynt(info.tags[0].tag, "neph", sizeof info.tags[0].tag);
        VAKMSG_register_instrument(tagged_.link(), &info);
        tagged_.pump(0.3);
    }

    void send(BusProbe &p, const NET_COMMON_Neph_Avg &a)
    {
        p.send_struct("MSG_COMMON_NEPH_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
        p.pump(0.05);
    }

    // Sends a first average until the file shows it: the program is then on
    // the bus.
    bool ready(BusProbe &p, const char *shows = "2000-01-01")
    {
        for (int i = 0; i < 20; i++) {
            send(p, neph_avg(kWarm));
            if (wait_until([&] { return read_file(file_).find(shows) != std::string::npos; }, 1.5))
                return true;
        }
        return false;
    }

    // Waits for the file to hold n data lines under the header and returns them.
    std::vector<std::string> data(size_t n, const char *header)
    {
        std::vector<std::string> l;
        EXPECT_TRUE(wait_until([&] {
            l = lines_of(read_file(file_));
            return l.size() == n + 1;
        })) << read_file(file_);
        if (!l.empty()) {
            EXPECT_EQ(l[0], header);
            l.erase(l.begin());
        }
        return l;
    }

    Process server_, prog_;
    BusProbe tagged_;
    std::string file_;
};

} // namespace

// BufferSize 3 and five averages: the last three, oldest first, cut to the
// second; the flags of the latest modes message of either make, while a
// modes message of another instrument changes nothing.
TEST_F(NephProductTest, BufferRingAndNephFlags)
{
    start("vak2.neph_bufferlogger", "PRD;BufferSize,3\n");
    ASSERT_TRUE(ready(tagged_));
    EXPECT_EQ(lines_of(read_file(file_)).at(1).substr(19, 10), ",0000,0000") << "neph flags 0 before any modes";
    BusProbe plain;
    ASSERT_TRUE(plain.connect("PLAIN"));
    NET_NEPH_Modes m{};
    m.flags = 0x0104;
    tagged_.send_struct("MSG_NEPH_MODES", MSGFLAG_BROADCAST, nullptr, m);
    tagged_.pump(0.2);
    NET_NEPH_Modes other{};
    other.flags = 0x7777;
    plain.send_struct("MSG_NEPH_MODES", MSGFLAG_BROADCAST, nullptr, other);
    plain.pump(0.3);
    for (int i = 1; i <= 4; i++) {
        NET_COMMON_Neph_Avg a = neph_avg(1700000000.75 + 60 * i, 1e-6 * i);
        if (i == 4) {
            NET_NEPHAURORA3000_Modes m3{};
            m3.flags = 0x00A0;
            tagged_.send_struct("MSG_NEPHAURORA3000_MODES", MSGFLAG_BROADCAST, nullptr, m3);
            tagged_.pump(0.2);
        }
        send(tagged_, a);
        send(plain, neph_avg(kWarm + 600));  // another instrument: ignored
    }
    std::vector<std::string> l;
    ASSERT_TRUE(wait_until([&] {
        l = lines_of(read_file(file_));
        return !l.empty() && l.back().rfind("2023-11-14 22:17:20", 0) == 0;
    })) << read_file(file_);
    l = data(3, kBufHeader);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "2023-11-14 22:15:20,0000,0104,0002.00,0002.00,0002.00,0000.20,0000.40,0000.60,1013.2,000.0,"
                    "022.2,012.5,040.5");
    EXPECT_EQ(l[1].substr(0, 29), "2023-11-14 22:16:20,0000,0104");
    EXPECT_EQ(l[2].substr(0, 29), "2023-11-14 22:17:20,0000,00A0");
    ASSERT_TRUE(prog_.signal(SIGTERM) && prog_.wait_exit());
    EXPECT_EQ(prog_.exit_code(), 0);
}

// Started after the nephelometers announced their modes: the server's kept
// copies give the tagged one's flags from the first record on, and the
// kept modes of another instrument change nothing.
TEST_F(NephProductTest, KeptModesGiveTheFlagsOfTheFirstRecord)
{
    start_bus("");
    BusProbe plain;
    ASSERT_TRUE(plain.connect("PLAIN"));
    NET_NEPH_Modes m{};
    m.flags = 0x0104;
    tagged_.send_struct("MSG_NEPH_MODES", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, m);
    NET_NEPH_Modes other{};
    other.flags = 0x7777;
    plain.send_struct("MSG_NEPH_MODES", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, other);
    for (BusProbe *p : {&tagged_, &plain})
        ASSERT_TRUE(p->wait_for([](const ProbeMsg &r) { return r.name == "MSG_NEPH_MODES" && r.src == "PLAIN"; }));
    ASSERT_TRUE(prog_.start("vak2.neph_bufferlogger", {"PRD"}));
    ASSERT_TRUE(ready(tagged_));
    EXPECT_EQ(lines_of(read_file(file_)).at(1).substr(19, 10), ",0000,0104") << read_file(file_);
    ASSERT_TRUE(prog_.signal(SIGTERM) && prog_.wait_exit());
    EXPECT_EQ(prog_.exit_code(), 0);
}

// The start-up mark that should come back once the filters stand is lost:
// it is sent again, said once, and the logger takes averages from the
// returned mark on (none from before it).
TEST_F(NephProductTest, ALostStartUpMarkIsSentAgain)
{
    file_ = test_path("out.csv");
    ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nPRD;File," + file_ + "\n"));
    FakeServer fake;
    ASSERT_TRUE(fake.start());
    ASSERT_TRUE(prog_.start("vak2.neph_bufferlogger", {"PRD"}, SpawnOptions{{"VAK2SERVER=" + fake.host()}}));
    FakeMsg mark;
    ASSERT_TRUE(fake.wait_for(MSG_LOG_FLUSH, &mark)) << prog_.err();
    EXPECT_EQ(mark.dest, "PRD");
    const NET_COMMON_Neph_Avg before = neph_avg(kWarm);
    ASSERT_TRUE(fake.send(MSG_COMMON_NEPH_AVERAGE, MSGFLAG_BROADCAST, nullptr, "NEPH1", &before, sizeof before));

    ASSERT_TRUE(fake.wait_for(MSG_LOG_FLUSH, nullptr, kDeadline, 2)) << prog_.err();
    ASSERT_TRUE(fake.send(MSG_LOG_FLUSH, 0, "PRD", "PRD"));
    const NET_COMMON_Neph_Avg after = neph_avg(kLate);
    ASSERT_TRUE(fake.send(MSG_COMMON_NEPH_AVERAGE, MSGFLAG_BROADCAST, nullptr, "NEPH1", &after, sizeof after));
    std::vector<std::string> l = data(1, kBufHeader);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].substr(0, 19), "2023-11-14 23:30:00");
    ASSERT_TRUE(prog_.signal(SIGTERM) && prog_.wait_exit());
    EXPECT_EQ(prog_.exit_code(), 0);
    const std::string err = prog_.err();
    size_t notes = 0;
    for (size_t at = err.find("start-up mark not back"); at != std::string::npos;
         at = err.find("start-up mark not back", at + 1))
        notes++;
    EXPECT_EQ(notes, 1u) << err;
    std::vector<std::string> monitor;
    for (const FakeMsg &m : fake.received())
        if (m.type == MSG_LOG_MONITOR && m.as<NET_LOG_MonitorMessage>())
            monitor.push_back(m.as<NET_LOG_MonitorMessage>()->msg);
    EXPECT_EQ(monitor, std::vector<std::string>{
                           "PRD: Own start-up mark not back after 5 s, sending it again until it is"});
}

namespace {

struct ModeCase {
    const char *name, *mode, *line;
};

class BufferModeTest : public NephProductTest, public ::testing::WithParamInterface<ModeCase> {};

} // namespace

// Every column missing in each mode (named in any case): the sample
// temperature's missing text has two decimals under NORMAL.
TEST_P(BufferModeTest, MissingValues)
{
    start("vak2.neph_bufferlogger", std::string("PRD;MVCMode,") + GetParam().mode + "\n");
    ASSERT_TRUE(ready(tagged_));
    NET_COMMON_Neph_Avg a{};
    a.start_time = kWarm + 60;
    double *v[] = {&a.avg.bsp[0], &a.avg.bsp[1], &a.avg.bsp[2], &a.avg.bbsp[0], &a.avg.bbsp[1], &a.avg.bbsp[2],
                   &a.avg.P_neph, &a.avg.T_neph, &a.avg.T_inlet, &a.avg.RH_neph, &a.avg.RH_inlet};
    for (double *x : v)
        *x = MVC;
    a.avg.bsp[1] = NAN;  // not finite counts as missing too
    send(tagged_, a);
    std::vector<std::string> l = data(2, kBufHeader);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], std::string("2000-01-01 00:01:00,0000,0000") + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BufferModeTest,
    ::testing::Values(ModeCase{"normal", "Normal",
                               ",9999.99,9999.99,9999.99,9999.99,9999.99,9999.99,9999.9,999.99,999.9,999.9,999.9"},
                      ModeCase{"blank", "blank", ",,,,,,,,,,,"},
                      ModeCase{"zero", "ZERO",
                               ",0000.00,0000.00,0000.00,0000.00,0000.00,0000.00,0000.0,000.0,000.0,000.0,000.0"},
                      ModeCase{"singlezero", "SingleZero", ",0,0,0,0,0,0,0,0,0,0,0"},
                      ModeCase{"other", "bogus",
                               ",9999.99,9999.99,9999.99,9999.99,9999.99,9999.99,9999.9,999.99,999.9,999.9,999.9"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

std::set<std::string> dir_names(const std::string &dir)
{
    std::set<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

struct IgnoreCase {
    const char *name, *program, *keys;
    bool with_file, assertion;
};

class IgnoreAveragesTest : public NephProductTest, public ::testing::WithParamInterface<IgnoreCase> {};

} // namespace

// Without "File", or without a ring that could not be had, the program
// runs on the bus, writes nothing and runs no command; a failed ring
// allocation prints the assertion line.
TEST_P(IgnoreAveragesTest, WritesNothing)
{
    const IgnoreCase &c = GetParam();
    const std::string ran = test_path("ran");
    start(c.program, std::string("PRD;Exec,\"touch ") + ran + "\"\n" + c.keys, "", c.with_file,
          {{allocation_may_fail_env()}});
    ASSERT_TRUE(tagged_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_NOTIFY_CLIENT_CONNECT" && m.src == "PRD";
    })) << prog_.err();
    EXPECT_EQ(prog_.err().find("assertion failed") != std::string::npos, c.assertion) << prog_.err();
    const std::set<std::string> before = dir_names(test_path(""));
    for (int i = 0; i < 8; i++) {
        send(tagged_, neph_avg(kWarm + 60 * i));
        tagged_.pump(0.25);
    }
    ASSERT_TRUE(prog_.running()) << prog_.err();
    std::set<std::string> after = dir_names(test_path(""));
    EXPECT_EQ(before, after);
    EXPECT_NE(access(ran.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, IgnoreAveragesTest,
    ::testing::Values(IgnoreCase{"bufferlogger_no_file", "vak2.neph_bufferlogger", "", false, false},
                      IgnoreCase{"airquality_no_file", "vak2.rt_airquality", "", false, false},
                      IgnoreCase{"bufferlogger_no_ring", "vak2.neph_bufferlogger", "PRD;BufferSize,2000000000\n",
                                 true, true},
                      IgnoreCase{"airquality_no_ring", "vak2.rt_airquality", "PRD;BufferSize,2000000000\n", true,
                                 true}),
    [](const auto &info) { return std::string(info.param.name); });

// The air-quality line: reduced, corrected (equal colours: 1.337 for PM10),
// a third of it as mass, in the configured zone; PM1 once the cut point
// status says so; a missing pressure gives empty columns.
TEST_F(NephProductTest, AirQualityLinesZoneAndCut)
{
    start("vak2.rt_airquality", "PRD;Timezone,XXX-1\n");
    ASSERT_TRUE(ready(tagged_, "2000-01-01T01:00:00+01"));
    send(tagged_, neph_avg(kLate + 0.5));
    std::vector<std::string> l = data(2, kAqHeader);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "2000-01-01T01:00:00+01,  13.4,   4.5");
    EXPECT_EQ(l[1], "2023-11-15T00:30:00+01,  13.4,   4.5");
    // The library sees the status after the program's messages of the same
    // pass: averages go on until one shows the cut.
    NET_CUTPOINTS_Status cs{};
    cs.cp_cur.val = 1;
    tagged_.send_struct("MSG_CUTPOINTS_STATUS", MSGFLAG_BROADCAST, nullptr, cs);
    ASSERT_TRUE(wait_until([&] {
        send(tagged_, neph_avg(kLate + 60, 100e-6));
        tagged_.pump(0.2);
        l = lines_of(read_file(file_));
        return l.back() == "2023-11-15T00:31:00+01, 115.2,  38.4";
    })) << read_file(file_);
    NET_COMMON_Neph_Avg a = neph_avg(kLate + 120);
    a.avg.P_neph = 9;
    send(tagged_, a);
    EXPECT_TRUE(wait_until([&] {
        l = lines_of(read_file(file_));
        return l.back() == "2023-11-15T00:32:00+01,,";
    })) << read_file(file_);
}

// The command runs after the file is complete, through the shell, with no
// blocked or ignored signal.
TEST_F(NephProductTest, ExecSeesTheWholeFileAndACleanSignalState)
{
    const std::string hook = test_path("hook.sh"), snap = test_path("snap"), sig = test_path("sig");
    ASSERT_TRUE(write_text(hook, "cat '" + test_path("out.csv") + "' >> '" + snap + "'\n" +
                                     "grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + sig + "'\n"));
    start("vak2.rt_airquality", "PRD;Exec,\"/bin/sh " + hook + "\"\n");
    ASSERT_TRUE(ready(tagged_));
    send(tagged_, neph_avg(kWarm + 60));
    ASSERT_TRUE(wait_until([&] { return lines_of(read_file(snap)).size() >= 5; })) << read_file(snap);
    // The program waits for each command: once it has ended, so have they.
    ASSERT_TRUE(prog_.signal(SIGTERM) && prog_.wait_exit());
    const std::vector<std::string> s = lines_of(read_file(snap));
    // Each run saw a whole file: the header and every line so far.
    size_t headers = 0;
    for (const std::string &x : s)
        headers += x == kAqHeader;
    EXPECT_EQ(headers * 1 + (headers * (headers + 1)) / 2, s.size()) << read_file(snap);
    EXPECT_EQ(read_file(sig), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A hung command does not hold up the stop: it is ended and the program
// exits as usual.
TEST_F(NephProductTest, StopWhileTheCommandHangs)
{
    const std::string pidf = test_path("cmd.pid");
    start("vak2.rt_airquality", "PRD;Exec,\"echo $$ > " + pidf + "; exec sleep 300\"\n");
    ASSERT_TRUE(ready(tagged_));
    ASSERT_TRUE(wait_until([&] { return !read_file(pidf).empty(); }));
    const pid_t cmd = (pid_t)atoi(read_file(pidf).c_str());
    ASSERT_GT(cmd, 0);
    ASSERT_TRUE(prog_.signal(SIGTERM));
    ASSERT_TRUE(prog_.wait_exit(15));
    EXPECT_EQ(prog_.exit_code(), 0);
    EXPECT_TRUE(wait_until([&] { return kill(cmd, 0) != 0; }));
}

// A full disk: the diagnostic, the old file kept, no command; once there is
// room the next average writes the kept ones too.
TEST_F(NephProductTest, FullDiskKeepsTheOldFile)
{
    const std::string disk = test_path("disk"), ran = test_path("ran");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k"), 0) << strerror(errno);
    start("vak2.rt_airquality", "PRD;BufferSize,200\nPRD;Exec,\"echo x >> " + ran + "\"\n", disk + "/aq.csv");
    ASSERT_TRUE(ready(tagged_));
    ASSERT_TRUE(wait_until([&] { return lines_of(read_file(ran)).size() == 1; }));
    const std::string old = read_file(file_);
    // Fill the disk.
    const std::string filler = disk + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    for (int i = 1; i <= 3; i++)
        send(tagged_, neph_avg(kWarm + 60 * i));
    EXPECT_TRUE(prog_.wait_stderr("Can't open output file " + file_ + ": No space left on device")) << prog_.err();
    tagged_.pump(0.5);
    EXPECT_EQ(read_file(file_), old);
    EXPECT_EQ(lines_of(read_file(ran)).size(), 1u);
    ASSERT_EQ(unlink(filler.c_str()), 0);
    send(tagged_, neph_avg(kWarm + 240));
    EXPECT_EQ(data(5, kAqHeader).size(), 5u);
    EXPECT_TRUE(wait_until([&] { return lines_of(read_file(ran)).size() == 2; }));
    prog_.kill_and_reap();
    umount(disk.c_str());
}

// One chain: the TSI simulator, vak2.neph tagged "neph", and the buffer
// logger's line of each of its averages.
TEST(NephProductChain, TsiClientAverageReachesTheBufferLogger)
{
    NephTsiSim sim;
    ASSERT_TRUE(sim.start("ttyNEPH"));
    NephTsiModel m = sim.model();
    m.aerosol[0] = 30e-6;
    m.aerosol[1] = 20e-6;
    m.aerosol[2] = 10e-6;
    m.flags = 0x0100; // a status bit that leaves the data usable
    sim.set_model(m);
    const std::string file = test_path("buffer.csv");
    ClientStation st;
    ASSERT_TRUE(st.start("vak2.neph", "NEPH", sim.link_path(),
                         "NEPH;Tags,neph\nNEPH;Config;UnpolledDelay,0.2\nBLG;File," + file + "\n"));
    ASSERT_TRUE(st.wait_status("MSG_NEPH_STATUS", true)) << st.client.err();
    ASSERT_TRUE(st.probe.wait_for([](const ProbeMsg &p) { return p.name == "MSG_NEPH_MODES" && p.src == "NEPH"; }));
    Process logger;
    ASSERT_TRUE(logger.start("vak2.neph_bufferlogger", {"BLG"}));
    ProbeMsg avg;
    double t = 1700000000;
    ASSERT_TRUE(wait_until([&] {
        t += 60;
        if (!st.new_average(t, "MSG_COMMON_NEPH_AVERAGE", &avg))
            return false;
        return wait_until([&] { return read_file(file).find(",0000,") != std::string::npos; }, 2.0);
    }, 30.0)) << logger.err();
    std::vector<std::string> l;
    ASSERT_TRUE(wait_until([&] { return (l = lines_of(read_file(file))).size() >= 2; }));
    const NET_COMMON_Neph_Avg a = avg.as<NET_COMMON_Neph_Avg>();
    ASSERT_LT(std::fabs(a.avg.bsp[1] - 20e-6), 2e-6) << "the simulator's aerosol";
    std::string want = "2023-11-14 22:";
    char b[64];
    snprintf(b, sizeof b, "%02d:%02d,0000,", (int)fmod(a.start_time / 60, 60), (int)fmod(a.start_time, 60));
    want += b;
    EXPECT_EQ(l.back().substr(0, want.size()), want) << l.back();
    std::string vals;
    for (double x : a.avg.bsp) {
        snprintf(b, sizeof b, ",%07.2f", x * 1e6);
        vals += b;
    }
    EXPECT_NE(l.back().find(vals), std::string::npos) << l.back() << " vs " << vals;
    // The logger came after the client's modes: their kept copy gives the
    // flags of its first line.
    const std::vector<ProbeMsg> modes = st.of("MSG_NEPH_MODES");
    ASSERT_FALSE(modes.empty());
    const DWORD flags = modes.back().as<NET_NEPH_Modes>().flags;
    EXPECT_EQ(flags, 0x0100u);
    snprintf(b, sizeof b, ",%04X,", (unsigned)flags);
    EXPECT_EQ(l[1].substr(24, 6), b) << l[1];
    EXPECT_TRUE(st.stop());
}
