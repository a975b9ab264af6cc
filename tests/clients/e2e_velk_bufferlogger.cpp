// The velk buffer logger as a real process beside the server; bus probes
// with and without the tag "psap" send the six message types.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "busprobe.h"
#include "harness.h"
#include "net_ds/psap.h"
#include "net_ds/psap3.h"
#include "net_ds/server.h"
#include "net_ds/velk3w.h"
#include "proc.h"
#include "station.h"
#include "util.h"
#include "vakmsg.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

const char kHeader[] = "DateTime,SystemFlags,VELKFlags,BaB,BaG,BaR,IrB,IrG,IrR,Q,Tsample,Tcase";
constexpr double kWarm = 946684800.0;  // 2000-01-01 00:00:00

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

class BufferLoggerTest : public ::testing::Test {
protected:
    // Starts the server, the logger and a probe named PSAP1 with tags.
    void start(const std::string &keys, const char *tags = "psap;aer", const std::string &file = "",
               const SpawnOptions &opt = {}, const std::function<void()> &before_logger = {})
    {
        file_ = file.empty() ? test_path("buffer.csv") : file;
        const std::string log = test_path("log");
        mkdir(log.c_str(), 0755);
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + log + "\nBLOG;File," + file_ + "\n" + keys));
        ASSERT_TRUE(start_server(server_));
        ASSERT_TRUE(tagged_.connect("PSAP1"));
        NET_SERVER_InstrumentInfo info;
        VAKMSG_register_init(&info);
        UTIL_strncpynt(info.type, "psap", sizeof info.type);
        for (int i = 0; tags && i < 2; i++) {
            char f[32];
            if (UTIL_stringfield(tags, ";", i, f, sizeof f))
                UTIL_strncpynt(info.tags[i].tag, f, sizeof info.tags[i].tag);
        }
        VAKMSG_register_instrument(tagged_.link(), &info);
        tagged_.pump(0.3);
        if (before_logger)
            before_logger();
        ASSERT_TRUE(logger_.start("vak2.velk_bufferlogger", {"BLOG"}, opt));
    }

    // Sends a first average until the file shows it: the logger is then on
    // the bus.
    bool ready(BusProbe &p)
    {
        for (int i = 0; i < 20; i++) {
            velk_avg(p, kWarm, 1e-6);
            if (wait_until([&] { return slurp(file_).find("2000-01-01") != std::string::npos; }, 1.5))
                return true;
        }
        return false;
    }

    void velk_avg(BusProbe &p, double t, double bap, double T = 21.5)
    {
        NET_VELK3W_Avg a{};
        a.start_time = t;
        for (int i = 0; i < 3; i++) {
            a.bap[i] = bap * (i + 1);
            a.tr[i] = 0.9 - 0.1 * i;
        }
        a.Q = 1.5;
        a.T = T;
        a.T_case = 30.25;
        p.send_struct("MSG_VELK3W_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
        p.pump(0.05);
    }

    // Waits for the file to hold n data lines, the last one beginning with
    // last when given (a ring fills before the newest entry arrives), and
    // returns them.
    std::vector<std::string> data(size_t n, const std::string &last = "")
    {
        std::vector<std::string> l;
        EXPECT_TRUE(wait_until([&] {
            l = lines_of(slurp(file_));
            return l.size() == n + 1 && l.back().rfind(last, 0) == 0;
        })) << slurp(file_);
        if (!l.empty()) {
            EXPECT_EQ(l[0], kHeader);
            l.erase(l.begin());
        }
        return l;
    }

    Process server_, logger_;
    BusProbe tagged_;
    std::string file_;
};

} // namespace

// BufferSize 3 and five averages: the last three, oldest first, cut to the
// second; flags of the last velk instant.
TEST_F(BufferLoggerTest, RingOfThreeInOrder)
{
    start("BLOG;BufferSize,3\n");
    ASSERT_TRUE(ready(tagged_));
    NET_VELK3W_Instant in{};
    in.flags = 0x0104;
    tagged_.send_struct("MSG_VELK3W_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    for (int i = 1; i <= 5; i++)
        velk_avg(tagged_, 1700000000.75 + 60 * i, 1e-6 * i);
    std::vector<std::string> l = data(3, "2023-11-14 22:18:20");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "2023-11-14 22:16:20,0000,0104,0003.00,0006.00,0009.00,00.9000000,00.8000000,00.7000000,1.500,"
                    "021.5,030.2");
    EXPECT_EQ(l[1].substr(0, 19), "2023-11-14 22:17:20");
    EXPECT_EQ(l[2].substr(0, 19), "2023-11-14 22:18:20");
    ASSERT_TRUE(logger_.signal(SIGTERM) && logger_.wait_exit());
    EXPECT_EQ(logger_.exit_code(), 0);
}

// One-wavelength PSAP senders only: the other colours missing, VELKFlags
// FFFF; a three-wavelength average before any instant has no flow.
TEST_F(BufferLoggerTest, PsapSenders)
{
    start("");
    NET_PSAP3_Avg a3{};
    a3.start_time = kWarm;
    for (int i = 0; i < 3; i++) {
        a3.bap[i] = 2e-6;
        a3.tr[i] = 0.8;
    }
    ASSERT_TRUE(wait_until([&] {
        tagged_.send_struct("MSG_PSAP3_AVERAGE", MSGFLAG_BROADCAST, nullptr, a3);
        return wait_until([&] { return !slurp(file_).empty(); }, 1.5);
    }));
    NET_PSAP_Instant pi{};
    pi.Q_slpm = 0.95;
    pi.tr = 0.85;
    tagged_.send_struct("MSG_PSAP_INSTANT", MSGFLAG_BROADCAST, nullptr, pi);
    NET_PSAP_Avg pa{};
    pa.start_time = kWarm + 60;
    pa.bapG = 3.25e-6;
    tagged_.send_struct("MSG_PSAP_AVERAGE", MSGFLAG_BROADCAST, nullptr, pa);
    std::vector<std::string> l = data(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "2000-01-01 00:00:00,0000,FFFF,0002.00,0002.00,0002.00,00.8000000,00.8000000,00.8000000,9.999,"
                    "999.99,999.99");
    EXPECT_EQ(l[1], "2000-01-01 00:01:00,0000,FFFF,9999.99,0003.25,9999.99,99.999999,00.8500000,99.999999,0.950,"
                    "999.99,999.99");
}

namespace {

struct ModeCase {
    const char *name, *mode, *line;
};

class BufferLoggerModeTest : public BufferLoggerTest, public ::testing::WithParamInterface<ModeCase> {};

} // namespace

// Every missing value in each mode (named in any case); a value that is not
// finite counts as missing.
TEST_P(BufferLoggerModeTest, MissingValues)
{
    start(std::string("BLOG;MVCMode,") + GetParam().mode + "\n");
    ASSERT_TRUE(ready(tagged_));
    NET_PSAP_Avg pa{};
    pa.start_time = kWarm + 60;
    pa.bapG = NAN;
    tagged_.send_struct("MSG_PSAP_AVERAGE", MSGFLAG_BROADCAST, nullptr, pa);
    std::vector<std::string> l = data(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], std::string("2000-01-01 00:01:00,0000,FFFF") + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BufferLoggerModeTest,
    ::testing::Values(ModeCase{"normal", "Normal",
                               ",9999.99,9999.99,9999.99,99.999999,99.999999,99.999999,9.999,999.99,999.99"},
                      ModeCase{"blank", "blank", ",,,,,,,,,"},
                      ModeCase{"zero", "ZERO",
                               ",0000.00,0000.00,0000.00,00.0000000,00.0000000,00.0000000,0.000,000.0,000.0"},
                      ModeCase{"singlezero", "SingleZero", ",0,0,0,0,0,0,0,0,0"}),
    [](const auto &info) { return std::string(info.param.name); });

// Only senders with a matching tag count; with Tag;VELK empty everyone does.
TEST_F(BufferLoggerTest, TagFilter)
{
    start("");
    BusProbe plain;
    ASSERT_TRUE(plain.connect("PLAIN"));
    ASSERT_TRUE(ready(tagged_));
    for (int i = 1; i <= 3; i++)
        velk_avg(plain, kWarm + 60 * i, 1e-6);
    plain.pump(0.5);
    velk_avg(tagged_, kWarm + 600, 1e-6);
    std::vector<std::string> l = data(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].substr(0, 19), "2000-01-01 00:10:00");
}

// Untagged averages all through the logger's start: none is taken, not
// even one that reached it before its filters stood.
TEST_F(BufferLoggerTest, NoUntaggedAverageWhileTheFiltersGoUp)
{
    BusProbe plain;
    ASSERT_NO_FATAL_FAILURE(start("", "psap;aer", "", {}, [&] { ASSERT_TRUE(plain.connect("PLAIN")); }));
    auto avg = [](double t) {
        NET_VELK3W_Avg a{};
        a.start_time = t;
        return a;
    };
    bool seen = false;
    for (int i = 0; !seen && i < 10000; i++) {
        plain.send_struct("MSG_VELK3W_AVERAGE", MSGFLAG_BROADCAST, nullptr, avg(kWarm + 3600 + i));
        if (i % 50 == 0) {
            tagged_.send_struct("MSG_VELK3W_AVERAGE", MSGFLAG_BROADCAST, nullptr, avg(kWarm));
            plain.pump(0.001);
            tagged_.pump(0.001);
            seen = slurp(file_).find("2000-01-01 00:00:00") != std::string::npos;
        }
        usleep(1000);
    }
    ASSERT_TRUE(seen) << logger_.err();
    plain.pump(0.5);
    EXPECT_EQ(slurp(file_).find("2000-01-01 01:"), std::string::npos) << slurp(file_);
}

TEST_F(BufferLoggerTest, EmptyTagTakesEveryone)
{
    start("BLOG;Tag;VELK,\" \"\n", nullptr);
    BusProbe plain;
    ASSERT_TRUE(plain.connect("PLAIN"));
    ASSERT_TRUE(ready(plain));
}

// Bus values the date column cannot show are dropped with a diagnostic.
TEST_F(BufferLoggerTest, UnusableStartTimes)
{
    start("");
    ASSERT_TRUE(ready(tagged_));
    velk_avg(tagged_, NAN, 1e-6);
    velk_avg(tagged_, 253402300800.0, 1e-6);  // year 10000
    velk_avg(tagged_, kWarm + 60, 1e-6);
    std::vector<std::string> l = data(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].substr(0, 19), "2000-01-01 00:01:00");
    EXPECT_TRUE(wait_until([&] { return logger_.err().find("unusable start time") != std::string::npos; }));
}

// A reader polling the file sees the header and whole lines every time.
TEST_F(BufferLoggerTest, ReaderNeverSeesAPartialFile)
{
    const std::string dir = test_path("out");
    mkdir(dir.c_str(), 0755);
    const std::string real = dir + "/real.csv";
    start("BLOG;BufferSize,200\n", "psap", test_path("link.csv"));
    ASSERT_EQ(symlink(real.c_str(), test_path("link.csv").c_str()), 0);
    ASSERT_TRUE(ready(tagged_));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            std::string s = slurp(real);
            reads++;
            if (s.rfind(std::string(kHeader) + "\n", 0) != 0 || s.empty() || s.back() != '\n')
                bad++;
        }
    });
    for (int i = 1; i <= 150; i++)
        velk_avg(tagged_, kWarm + 60 * i, 1e-6);
    data(151);
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0) << reads;
    struct stat st;
    ASSERT_EQ(lstat(test_path("link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
}

// An unwritable path: the diagnostic, the entry kept; the next average
// writes both once the path works.
TEST_F(BufferLoggerTest, UnwritablePathThenSuccess)
{
    const std::string dir = test_path("later");
    start("", "psap", dir + "/buffer.csv");
    for (int i = 0; i < 20 && logger_.err().find("Can't open output file") == std::string::npos; i++) {
        velk_avg(tagged_, kWarm, 1e-6);
        UTIL_fsleep(1.0);
    }
    EXPECT_NE(logger_.err().find("Can't open output file " + dir + "/buffer.csv: No such file or directory"),
              std::string::npos)
        << logger_.err();
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    velk_avg(tagged_, kWarm + 60, 1e-6);
    std::vector<std::string> l = lines_of(slurp(file_));
    ASSERT_TRUE(wait_until([&] { return (l = lines_of(slurp(file_))).size() >= 3; })) << slurp(file_);
    EXPECT_EQ(l[1].substr(0, 19), "2000-01-01 00:00:00");
    EXPECT_EQ(l.back().substr(0, 19), "2000-01-01 00:01:00");
}

// A ring that cannot be had: the assertion line, and the logger runs on the
// bus ignoring averages.
TEST_F(BufferLoggerTest, RingTooLargeIgnoresAverages)
{
    start("BLOG;BufferSize,2000000000\n", "psap;aer", "", {{allocation_may_fail_env()}});
    ASSERT_TRUE(tagged_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_NOTIFY_CLIENT_CONNECT" && m.src == "BLOG";
    })) << logger_.err();
    EXPECT_NE(logger_.err().find("assertion failed"), std::string::npos) << logger_.err();
    for (int i = 0; i < 8; i++) {
        velk_avg(tagged_, kWarm + 60 * i, 1e-6);
        tagged_.pump(0.25);
    }
    ASSERT_TRUE(logger_.running()) << logger_.err();
    EXPECT_NE(access(file_.c_str(), F_OK), 0);
    ASSERT_TRUE(logger_.signal(SIGTERM) && logger_.wait_exit());
    EXPECT_EQ(logger_.exit_code(), 0);
}
