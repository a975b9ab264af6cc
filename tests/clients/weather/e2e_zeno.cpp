// The Zeno client as a real process with the server, the serial daemon and
// the logger simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "client_station.h"
#include "harness.h"
#include "net_ds/zeno.h"
#include "util.h"
#include "wait_until.h"
#include "zeno_sim.h"

using namespace vaktest;

namespace {

double field_time(const std::string &line)
{
    char f[64];
    return UTIL_stringfield(line.c_str(), ",", 2, f, sizeof f) ? atof(f) : -1;
}

std::string export_time(double t)
{
    time_t s = (time_t)t;
    struct tm tm;
    gmtime_r(&s, &tm);
    char b[64];
    snprintf(b, sizeof b, "%04d,%02d,%02d,%02d,%02d,%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return b;
}

class ZenoTest : public ::testing::Test {
protected:
    void start(double timebase, double offset, const std::string &extra = "")
    {
        sim_ = std::make_unique<ZenoSim>(timebase);
        sim_->set_offset(offset);
        sim_->set_period(0.05);
        ASSERT_TRUE(sim_->start("ttyZENO"));
        char tb[32];
        snprintf(tb, sizeof tb, "%g", timebase);
        ASSERT_TRUE(st_.start("vak2.zeno", "ZENO", sim_->link_path(), "ZENO;Timebase," + std::string(tb) + "\n" + extra))
            << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_ZENO_STATUS", true)) << st_.client.err();
    }

    std::vector<NET_ZENO_Report> reports(size_t n)
    {
        std::vector<NET_ZENO_Report> out;
        EXPECT_TRUE(wait_until([&] {
            st_.probe.pump(0.05);
            return st_.of("MSG_ZENO_REPORT").size() >= n;
        }, 30.0)) << st_.client.err();
        for (const ProbeMsg &m : st_.of("MSG_ZENO_REPORT"))
            out.push_back(m.as<NET_ZENO_Report>());
        return out;
    }

    std::unique_ptr<ZenoSim> sim_;
    ClientStation st_;
};

} // namespace

// A logger 1 s behind is left alone; 3 s behind it gets the set-time
// command with our UTC time, and that report keeps its own rounded time.
TEST_F(ZenoTest, ClockSetOnlyFromTwoSeconds)
{
    const std::string file2 = test_path("zeno2.txt");
    start(5, -1.2, "ZENO;File2," + file2 + "\n");
    std::vector<NET_ZENO_Report> r = reports(2);
    EXPECT_EQ(sim_->clock_sets(), 0);
    // Arrival less the logger's stamp: the offset and what the line took.
    EXPECT_GE(r.back().time_offset, 1.2 - 1e-6);
    EXPECT_LT(r.back().time_offset, 2.0);

    const size_t before = st_.of("MSG_ZENO_REPORT").size();
    const double asked = UTIL_ftime();
    sim_->set_offset(-3.2);
    ASSERT_TRUE(sim_->wait_for_command("^TM[0-9]{14}$", 30.0)) << st_.client.err() << sim_->received();
    const double now = UTIL_ftime();
    const std::string cmd = sim_->received_lines().back();
    struct tm tm = {};
    ASSERT_EQ(sscanf(cmd.c_str(), "TM%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                     &tm.tm_min, &tm.tm_sec), 6);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Our time in whole seconds, taken after the offset came and before the
    // command was seen here.
    EXPECT_GE(UTIL_timegm(&tm), std::floor(asked));
    EXPECT_LE(UTIL_timegm(&tm), now);
    const double stamp = sim_->stamps().back();
    r = reports(before + 1);
    EXPECT_GE(r[before].time_offset, 3.2 - 1e-6);
    // The export carries the report's own time, not the command's.
    ASSERT_TRUE(wait_until([&] { return read_file(file2).find(export_time(stamp)) != std::string::npos; }))
        << read_file(file2);
    // Set once, the clock stays within 2 s: no further command.
    reports(before + 3);
    EXPECT_EQ(sim_->clock_sets(), 1);
}

// Record "a" at the previous logger time (the first one time base back);
// the exact export lines; a missing wind speed; one bad report ends comms.
TEST_F(ZenoTest, RecordsExportsAndABadReport)
{
    const std::string file1 = test_path("zeno1.txt"), file2 = test_path("zeno2.txt");
    start(2, 0, "ZENO;File1," + file1 + "\nZENO;File2," + file2 + "\n");
    std::vector<NET_ZENO_Report> r = reports(3);
    // The logger time of the client's first report, from the simulator.
    std::vector<double> stamps = sim_->stamps();
    size_t j = 0;
    while (j + 1 < stamps.size() && stamps[j] != r[1].zeno_start_time)
        j++;
    ASSERT_LT(j + 1, stamps.size());
    std::vector<std::string> a;
    ASSERT_TRUE(wait_until([&] { return (a = st_.records("a")).size() >= 3; }));
    EXPECT_EQ(r[0].zeno_start_time, -1);
    EXPECT_EQ(field_time(a[0]), stamps[j] - 2);
    EXPECT_EQ(field_time(a[1]), stamps[j]);
    EXPECT_EQ(field_time(a[2]), stamps[j + 1]);
    std::vector<std::string> c = record_columns(a[1]);
    ASSERT_EQ(c.size(), 25u);
    EXPECT_EQ(c[1], "1A2F");
    EXPECT_EQ(atof(c[2].c_str()), 3.2) << "WS1 is the 10 m speed";
    EXPECT_EQ(atof(c[6].c_str()), 1.5) << "WS2 is the 2 m speed";
    EXPECT_EQ(atof(c[20].c_str()), 20.5) << "T5 is the Vaisala temperature";

    std::vector<std::string> v = ZenoModel::values();
    v[4] = "3276.7";
    sim_->set_values(v);
    st_.probe.clear();
    ASSERT_TRUE(wait_until([&] {
        st_.probe.pump(0.05);
        for (const ProbeMsg &m : st_.of("MSG_ZENO_REPORT"))
            if (m.as<NET_ZENO_Report>().ws10m == MVC)
                return true;
        return false;
    }));
    const double stamp = sim_->stamps().back();
    const std::string t = export_time(stamp);
    ASSERT_TRUE(wait_until([&] { return read_file(file2).find(t) != std::string::npos; }));
    EXPECT_EQ(read_file(file1), "1.00," + t + ",0.00,14.32,180,00,55,00,68.18,29.92,0, 0,0,0,68,0,68,0,69,0,0,0,0,0,0,"
                                              "0,54,0,0,0,0,0,0,0\n");
    EXPECT_EQ(read_file(file2), "2.00," + t + ",0.00,6.40,180,00,55,00,20.10,1013.20,0, 1,0,0,20,0,20,0,20,0,0,0,0,0,"
                                              "0,0,12,0,0,0,0,0,0,0\n");
    ASSERT_TRUE(wait_until([&] { return !(a = st_.records("a")).empty() && record_columns(a.back())[2] == "99.9"; }))
        << (a.empty() ? "" : a.back()) << st_.client.err();

    sim_->send_instead("0\t101\t15/13/25\t12:00:00");
    ASSERT_TRUE(st_.probe.wait_monitor("ZENO: Comms lost", 30.0)) << st_.client.err();
    EXPECT_TRUE(st_.wait_status("MSG_ZENO_STATUS", false));
    ASSERT_TRUE(st_.probe.wait_monitor("ZENO: Comms restored", 60.0)) << st_.client.err();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A reader polling the export file sees no file or one whole line, never a
// part of one, while reports come every second.
TEST_F(ZenoTest, ExportReaderNeverSeesAPartialLine)
{
    const std::string file2 = test_path("zeno2.txt");
    start(1, 0, "ZENO;File2," + file2 + "\n");
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, bad{0};
    std::string bad_text;
    std::thread reader([&] {
        while (!done) {
            FILE *f = fopen(file2.c_str(), "r");
            if (f == nullptr)
                continue;
            char b[512];
            size_t n = fread(b, 1, sizeof b - 1, f);
            fclose(f);
            b[n] = 0;
            reads++;
            if (n == 0 || b[n - 1] != '\n' || strncmp(b, "2.00,", 5) != 0) {
                if (bad++ == 0)
                    bad_text = b;
            }
        }
    });
    const size_t before = st_.of("MSG_ZENO_REPORT").size();
    reports(before + 6);
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << bad_text;
    // Nothing but the export is left in its directory.
    EXPECT_EQ(system(("test -z \"$(ls " + test_path("") + " | grep zeno2.txt.)\"").c_str()), 0);
}
