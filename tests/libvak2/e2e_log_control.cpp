// Data log control on a real program: a peer on the bus asks the fixture
// client for averages, monitor records, file switches, flushes and a
// logging pause, and the data log files show the result.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "busprobe.h"
#include "fixture_sim.h"
#include "harness.h"
#include "net_ds/log.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class DataLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start());
        sim_.set_period(0.1);
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf("FIX1", sim_.link_path(), log_dir_) +
                                   "FIX1;var;x;chan,0\n"));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        ASSERT_TRUE(client_.start("vak2.fixture", {"FIX1"}));
        ASSERT_TRUE(wait_until([&] { return sim_.streaming(); })) << client_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        // Averages only once the client has its registration out.
        ASSERT_TRUE(probe_.wait_for(
            [](const ProbeMsg &m) { return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "FIX1"; }));
    }

    std::vector<std::string> records(const std::string &code) { return log_records(log_dir_, "FIX1", "FIX1" + code); }
    // Flushes and waits until n records of the code are on disk.
    bool wait_records(const std::string &code, size_t n)
    {
        return wait_until([&] {
            probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
            return records(code).size() >= n;
        }, kDeadline, 0.2);
    }
    void new_average(double t)
    {
        NET_LOG_NewAverage na{};
        na.starttime = t;
        probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    }
    void set_state(bool on)
    {
        NET_LOG_SetState s{};
        s.enable = on;
        probe_.send_struct("MSG_LOG_SET_STATE", MSGFLAG_BROADCAST, nullptr, s);
        // The probe's own copy coming back orders what follows.
        ASSERT_TRUE(probe_.wait_for([&](const ProbeMsg &m) {
            return m.name == "MSG_LOG_SET_STATE" && m.as<NET_LOG_SetState>().enable == (BOOL)on;
        }));
        probe_.clear();
    }
    void switch_files()
    {
        NET_LOG_SwitchFiles sw{};
        sw.switchtime = (TIME32)time(nullptr);
        probe_.send_struct("MSG_LOG_SWITCHFILES", MSGFLAG_BROADCAST, nullptr, sw);
    }

    FixtureSim sim_;
    Process server_, seriald_, client_;
    BusProbe probe_;
    std::string log_dir_;
};

TEST_F(DataLog, HeaderAndRecordLines)
{
    new_average(1500000000.0);
    NET_LOG_MonitorSnapshot ms{};
    ms.montime = 1500000030.0;
    probe_.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    ASSERT_TRUE(wait_records("a", 1)) << client_.err();
    ASSERT_TRUE(wait_records("m", 1)) << client_.err();

    const std::vector<std::string> files = log_files(log_dir_, "FIX1");
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].substr(files[0].rfind('/') + 1);
    // FIX1_YYYYMMDDThhmmssZ
    ASSERT_EQ(name.size(), std::string("FIX1_20261221T120000Z").size()) << name;
    const std::vector<std::string> lines = log_lines(log_dir_, "FIX1");
    ASSERT_FALSE(lines.empty());
    // The whole header block; only the library revision varies by build.
    const std::vector<std::string> want = {
        "!fil;FileName," + name,
        "!fil;ProcessedBy;FIX1,vak",
        "!fil;vak2;librev,",
        "!fil;vak2;revision,fixture",
        "!fil;version,vak2",
        "!row;colhdr;FIX1a,FIX1a;STN;EPOCH;DateTime;V_FIX1;N_FIX1;x_FIX1",
        "!row;colhdr;FIX1m,FIX1m;STN;EPOCH;DateTime;W_FIX1",
        "!row;mvc;FIX1a,FIX1a;ZZZ;0;9999-99-99T99:99:99Z;0.000;;0.000",
        "!row;mvc;FIX1m,FIX1m;ZZZ;0;9999-99-99T99:99:99Z;",
        "!row;varfmt;FIX1a,FIX1a;%s;%u;%04d-%02d-%02dT%02d:%02d:%02dZ;%.3f;%u;%.3f",
        "!row;varfmt;FIX1m,FIX1m;%s;%u;%04d-%02d-%02dT%02d:%02d:%02dZ;%s",
        "!var;DateTime;FieldDesc,Date String (YYYY-MM-DDThh:mm:ssZ)",
        "!var;EPOCH;FieldDesc,Epoch time: seconds from Jan 1 1970",
        "!var;N_FIX1;FieldDesc,reports",
        "!var;STN;FieldDesc,Station ID code",
        "!var;V_FIX1;FieldDesc,value",
        "!var;W_FIX1;FieldDesc,watched values",
    };
    ASSERT_GE(lines.size(), want.size() + 2) << read_file(files[0]);
    for (size_t i = 0; i < want.size(); i++) {
        if (want[i] == "!fil;vak2;librev,") {
            EXPECT_EQ(lines[i].rfind(want[i], 0), 0u) << lines[i];
        } else {
            EXPECT_EQ(lines[i], want[i]);
        }
    }
    // Headers first, then records only.
    size_t first_record = 0;
    while (first_record < lines.size() && lines[first_record][0] == '!')
        first_record++;
    for (size_t i = first_record; i < lines.size(); i++)
        EXPECT_NE(lines[i][0], '!') << "header line after the records: " << lines[i];

    // Record lines: code, station, epoch, date, then the columns.
    const std::string a = records("a").front();
    EXPECT_EQ(a.compare(0, 42, "FIX1a,TST,1500000000,2017-07-14T02:40:00Z,"), 0) << a;
    EXPECT_EQ(count_of(a, ","), 6u) << a;
    EXPECT_EQ(records("m").front(), "FIX1m,TST,1500000030,2017-07-14T02:40:30Z,");
}

TEST_F(DataLog, SetStatePausesRecords)
{
    new_average(1500000000.0);
    ASSERT_TRUE(wait_records("a", 1));
    set_state(false);
    new_average(1500000060.0);
    // The average writer also sends the I/O averages: it has run, with
    // logging off.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.name == "MSG_IO_AVG" && m.src == "FIX1"; }));
    set_state(true);
    new_average(1500000120.0);
    ASSERT_TRUE(wait_records("a", 2));
    const std::vector<std::string> a = records("a");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NE(a[1].find(",1500000120,"), std::string::npos) << a[1];
}

TEST_F(DataLog, SwitchesWithinOneSecondLoseNothing)
{
    new_average(1500000000.0);
    ASSERT_TRUE(wait_records("a", 1));
    // Wait for a fresh second so that both switches land in the same one.
    const time_t start = time(nullptr);
    ASSERT_TRUE(wait_until([&] { return time(nullptr) != start; }, 3, 0.005));
    switch_files();
    switch_files();
    new_average(1500000060.0);
    ASSERT_TRUE(wait_records("a", 2));
    std::vector<std::string> files = log_files(log_dir_, "FIX1");
    ASSERT_EQ(files.size(), 2u);
    // Each file has one header block at its top and keeps its records.
    for (const std::string &f : files) {
        const std::string text = read_file(f);
        EXPECT_EQ(count_of(text, "!fil;FileName,"), 1u) << f;
        EXPECT_EQ(text.rfind("!fil;FileName,", 0), 0u) << f;
    }
    EXPECT_NE(read_file(files[0]).find(",1500000000,"), std::string::npos);
    EXPECT_NE(read_file(files[1]).find(",1500000060,"), std::string::npos);
}

// A file opened while logging is off gets its header block when logging
// turns on, once, before the first record.
TEST_F(DataLog, FileSwitchedWhileLoggingIsOffGetsItsHeadersWhenItTurnsOn)
{
    new_average(1500000000.0);
    ASSERT_TRUE(wait_records("a", 1));
    set_state(false);
    const time_t start = time(nullptr);
    ASSERT_TRUE(wait_until([&] { return time(nullptr) != start; }, 3, 0.005));
    switch_files();
    ASSERT_TRUE(wait_until([&] { return log_files(log_dir_, "FIX1").size() == 2; })) << client_.err();
    set_state(true);
    set_state(false);
    set_state(true);
    new_average(1500000060.0);
    ASSERT_TRUE(wait_records("a", 2));
    const std::vector<std::string> files = log_files(log_dir_, "FIX1");
    ASSERT_EQ(files.size(), 2u);
    const std::string text = read_file(files[1]);
    EXPECT_EQ(text.rfind("!fil;FileName," + files[1].substr(files[1].rfind('/') + 1) + "\n", 0), 0u) << text;
    EXPECT_EQ(count_of(text, "!fil;FileName,"), 1u) << text;
    EXPECT_NE(text.find("\n!row;colhdr;FIX1a,"), std::string::npos) << text;
    // The record after the whole block.
    const size_t rec = text.find("\nFIX1a,TST,1500000060,");
    ASSERT_NE(rec, std::string::npos) << text;
    EXPECT_EQ(text.find("\n!", rec), std::string::npos) << text;
}

// A start time ahead of the client's clock (a controller whose clock runs
// ahead) still gives its record at once, and the next interval its own;
// a time no record line can show is refused with a report.
TEST_F(DataLog, EveryNewAverageWritesItsOwnRecordWhateverItsTime)
{
    const double now = (double)time(nullptr);
    const double stamps[] = {now + 20, now + 86400, now + 25};
    size_t n = 0;
    for (double t : stamps) {
        new_average(t);
        ASSERT_TRUE(wait_records("a", ++n)) << "stamp " << std::fixed << t << client_.err();
    }
    new_average(std::nan(""));
    new_average(-1e300);
    new_average(now + 30);
    ASSERT_TRUE(wait_records("a", ++n)) << client_.err();
    EXPECT_EQ(count_of(client_.err(), "MSG_LOG_NEW_AVERAGE with an unusable time from PROBE refused"), 2u)
        << client_.err();
    const std::vector<std::string> a = records("a");
    ASSERT_EQ(a.size(), 4u);
    const double want[] = {now + 20, now + 86400, now + 25, now + 30};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(a[i].rfind("FIX1a,TST," + std::to_string((long long)want[i]) + ",", 0), 0u) << a[i];
        EXPECT_TRUE(std::regex_search(a[i], std::regex("^FIX1a,TST,\\d+,\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,")))
            << a[i];
    }
}

} // namespace
