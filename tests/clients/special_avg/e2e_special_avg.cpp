// vak2.special_avg as a real process: a bus probe publishes the raw wind
// and asks for new averages; the client's instants, running and interval
// vector means and its "a" records come back.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "busprobe.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// The probe broadcasts raw speed and direction, and the client sends the pair back in its instants
// and adds it to its vector sums. A new-average message closes the interval: the mean is broadcast
// and also logged as an "a" record. Samples are handed over one at a time and withdrawn once seen,
// because the client would otherwise count the same pair again and the expected means would not
// hold. Both the bus message and the record are found by the start time given to the interval.
struct Pair {
    double speed, direction;
};

// A channel that is absent stays at -1, which differs from the missing value a client sends when
// it has the channel but no data. The limit of 64 bounds the loop whatever count the message
// carries.
Pair pair_of(const ProbeMsg &m)
{
    NET_IO_MultiReal mr = m.as<NET_IO_MultiReal>();
    Pair p{-1, -1};
    for (DWORD i = 0; i < mr.n && i < 64; i++) {
        if (strcmp(mr.chans[i].name, "WS") == 0)
            p.speed = mr.chans[i].val;
        if (strcmp(mr.chans[i].name, "WD") == 0)
            p.direction = mr.chans[i].val;
    }
    return p;
}

class WindTest : public ::testing::Test {
protected:
    // The order matters: the log directory and configuration come before the processes, and the
    // probe joins before the client. Waiting for the first instant makes sure the client is
    // running its cycle when a test begins.
    void SetUp() override
    {
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + log_dir_ + "\nWIND;fil;name,WIND\n"));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        ASSERT_TRUE(client_.start("vak2.special_avg", {"WIND"}));
        ASSERT_TRUE(probe_.wait_for_type("MSG_IO_INSTANT")) << client_.err();
    }
    // The client goes first, while its server is still there; a test may already have ended it.
    void TearDown() override
    {
        if (client_.running()) {
            client_.signal(SIGTERM);
            client_.wait_exit();
        }
        probe_.disconnect();
        server_.signal(SIGTERM);
        server_.wait_exit();
    }

    void raw(double speed, double direction)
    {
        NET_IO_MultiReal mr{};
        mr.n = 2;
        strcpy(mr.chans[0].name, "WSRaw");
        mr.chans[0].val = speed;
        strcpy(mr.chans[1].name, "WDRaw");
        mr.chans[1].val = direction;
        probe_.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
    }
    // Publishes the raw pair until one instant carries it back, then takes
    // the direction away again, so that exactly one sample counts.
    Pair one_sample(double speed, double direction, double want_direction)
    {
        ProbeMsg m;
        raw(speed, direction);
        // The speed must come back exactly, while the direction has a small tolerance because it
        // may have been wrapped on the way.
        bool ok = probe_.wait_for(
            [&](const ProbeMsg &x) {
                if (x.name != "MSG_IO_INSTANT" || x.src != "WIND")
                    return false;
                Pair p = pair_of(x);
                return p.speed == speed && std::fabs(p.direction - want_direction) < 1e-9;
            },
            kDeadline, &m);
        // The missing direction stops further samples while the speed goes on. It is sent even
        // after a failed wait, so a late sample cannot spoil the next interval.
        raw(speed, MVC);
        EXPECT_TRUE(ok) << direction;
        probe_.clear();
        return pair_of(m);
    }
    bool new_average(double t, Pair *out)
    {
        // Older averages are dropped first, or the wait could end on the one from the interval
        // before.
        probe_.clear();
        NET_LOG_NewAverage na{};
        na.starttime = t;
        probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
        ProbeMsg m;
        if (!probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_IO_AVG" && x.src == "WIND"; }, kDeadline,
                             &m))
            return false;
        EXPECT_DOUBLE_EQ(m.as<NET_IO_MultiReal>().curtime, t);
        *out = pair_of(m);
        return true;
    }
    std::vector<std::string> record_at(double t)
    {
        // The flush makes the record readable while the server still runs. The file is then
        // searched for the time in whole seconds, and an empty result means it never appeared.
        probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        std::vector<std::string> cols;
        wait_until([&] {
            for (const std::string &l : log_records(log_dir_, "WIND", "WINDa"))
                if (l.find(std::to_string((long)t)) != std::string::npos) {
                    cols = record_columns(l);
                    return true;
                }
            return false;
        });
        return cols;
    }

    std::string log_dir_;
    Process server_, client_;
    BusProbe probe_;
};

TEST_F(WindTest, SlowVectorMeansOfTheSamples)
{
    // Nothing published yet: missing instants, no running mean, and the
    // interval logs and sends missing values.
    probe_.pump(1.2);
    EXPECT_EQ(probe_.count("MSG_IO_RUNNINGAVG", "WIND"), 0u);
    ProbeMsg inst;
    ASSERT_TRUE(probe_.wait_for_type("MSG_IO_INSTANT", kDeadline, &inst));
    EXPECT_EQ(pair_of(inst).speed, MVC);
    EXPECT_EQ(pair_of(inst).direction, MVC);
    Pair avg;
    ASSERT_TRUE(new_average(1700000000, &avg)) << client_.err();
    EXPECT_EQ(avg.speed, MVC);
    EXPECT_EQ(avg.direction, MVC);
    std::vector<std::string> cols = record_at(1700000000);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0], "0000");
    // A missing value is written as nines, so nothing but 9 and the point may appear in the
    // column.
    EXPECT_EQ(cols[1].find_first_not_of("9."), std::string::npos) << cols[1];

    // A speed without direction is sent in the instant and adds nothing.
    raw(3, MVC);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_IO_INSTANT" && x.src == "WIND" && pair_of(x).speed == 3 && pair_of(x).direction == MVC;
    }));
    ASSERT_TRUE(new_average(1700000060, &avg));
    EXPECT_EQ(avg.speed, MVC);

    // 350 and 10 degrees average to north, at 2 cos 10 degrees.
    one_sample(2, 350, 350);
    one_sample(2, 10, 10);
    ASSERT_TRUE(new_average(1700000120, &avg));
    // The east parts of the two vectors cancel and the north parts are 2 cos 10 degrees each,
    // about 1.97. A plain mean of the directions would give 180. The divisor is the number of
    // degrees in a radian.
    EXPECT_NEAR(avg.speed, 2 * std::cos(10 / 57.29577951), 1e-6);
    // Takes the shorter way round the circle, so 359.9999999 counts as close to north just as
    // 0.0000001 does.
    EXPECT_NEAR(std::fmin(avg.direction, 360 - avg.direction), 0.0, 1e-6) << avg.direction;
    cols = record_at(1700000120);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[1], "02.0");
    // Rounding can leave north on either side of the wrap, so both spellings are accepted.
    EXPECT_TRUE(cols[2] == "360" || cols[2] == "000") << cols[2];

    // The running mean follows once both means are known.
    ASSERT_TRUE(probe_.wait_for_type("MSG_IO_RUNNINGAVG"));

    // Directions wrap before they are sent and used.
    one_sample(1, 360, 0);
    one_sample(1, -90, 270);
    ASSERT_TRUE(new_average(1700000180, &avg));
    // North and west at speed 1 average to (-0.5, 0.5), which has length sqrt(0.5) and points to
    // 315 degrees.
    EXPECT_NEAR(avg.speed, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(avg.direction, 315, 1e-6);

    // 90 and 270 cancel.
    one_sample(1, 90, 90);
    one_sample(1, 270, 270);
    ASSERT_TRUE(new_average(1700000240, &avg));
    // Only the speed is checked, since a vector of length 0 has no direction.
    EXPECT_NEAR(avg.speed, 0, 1e-9);

    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit());
    EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    std::vector<std::string> hdr;
    // The log is read after the client has ended.
    for (const std::string &l : log_lines(log_dir_, "WIND"))
        if (l.find("!fil;vak2;revision,$Revision: 3715 $") != std::string::npos)
            hdr.push_back(l);
    EXPECT_FALSE(hdr.empty());
}

// No fixture here, because that one would start a server. Its absence must give status 4 and a
// message, not an endless wait.
TEST(WindStart, NoServerEndsWithItsStatus)
{
    ASSERT_TRUE(write_vak_conf("WIND;fil;name,WIND\n"));
    Process client;
    ASSERT_TRUE(client.start("vak2.special_avg", {"WIND"}));
    ASSERT_TRUE(client.wait_exit());
    EXPECT_EQ(client.exit_code(), 4) << client.err();
    EXPECT_NE(client.err().find("Unable to initialize serial server and message links"), std::string::npos);
}

} // namespace
