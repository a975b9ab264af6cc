// The streamed analysers (EC/OC, hygrometer, laser water vapour) as real
// processes with the server, the serial daemon and a simulator that sends
// reports on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/ecoc.h"
#include "net_ds/hygrometer.h"
#include "net_ds/log.h"
#include "net_ds/tdl.h"
#include "stamps.h"
#include "stream_sim.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class StreamedTest : public ::testing::Test {
protected:
    // Starts the client with sim repeating line every period seconds.
    void start(const char *program, const char *prefix, const char *status, const std::string &line,
               const std::string &extra = "", double period = 0.3)
    {
        ASSERT_TRUE(sim_.start("ttySTREAM"));
        sim_.set_line(line);
        sim_.set_period(period);
        ASSERT_TRUE(st_.start(program, prefix, sim_.link_path(), extra)) << st_.client.err();
        if (std::string(status) == "MSG_HYGROMETER_STATUS")
            ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
                return m.name == "MSG_HYGROMETER_STATUS" && m.as<NET_HYGROMETER_Status>().have_comms;
            })) << st_.client.err();
        else
            ASSERT_TRUE(st_.wait_status(status, true)) << st_.client.err();
    }

    std::vector<std::string> record_at(double t) { return st_.record_at("a", t); }

    // Sends one line and waits for the next message of that type.
    ProbeMsg send_and_wait(const std::string &line, const char *msg)
    {
        st_.probe.clear();
        sim_.send(line);
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type(msg, kDeadline, &m)) << line;
        return m;
    }

    StreamSim sim_;
    ClientStation st_;
};

const char kEcocLine[] = "ECOC,2026-12-26,12:00,1,2.500,1.250,3.5,500,4.5,21.0,760,10.5,1234,2981.5\r\n";

// Conversions of a report, its message before its record, and the periods:
// the first report starts when comms came up, each later one when the one
// before arrived.
TEST_F(StreamedTest, EcocReportsAndTheirPeriods)
{
    const double before = UTIL_ftime();
    start("vak2.ecoc", "ECOC", "MSG_ECOC_STATUS", kEcocLine, "ECOC;Timebase,0:02\n", 1.0);
    const double up = UTIL_ftime();
    std::vector<ProbeMsg> reps;
    ASSERT_TRUE(wait_until([&] { st_.probe.pump(0.1); return (reps = st_.of("MSG_ECOC_REPORT")).size() >= 7; }));
    NET_ECOC_Report r0 = reps[0].as<NET_ECOC_Report>(), r1 = reps[1].as<NET_ECOC_Report>();
    EXPECT_EQ(reps[0].flags, 3u);
    EXPECT_GE(r0.start_time, before);
    EXPECT_GT(r1.start_time, r0.start_time);
    EXPECT_LT(r1.start_time, up) << "the second starts when the first came, before the comms-up status";
    // The later ones one sender's period apart, as a mean over six: a late
    // pass moves one start, not the sum.
    std::vector<double> t = stamps_of(std::vector<ProbeMsg>(reps.begin() + 1, reps.end()), &NET_ECOC_Report::start_time);
    EXPECT_TRUE(spaced_at_least(t, 0)) << "in order";
    EXPECT_NEAR(mean_spacing(t), 1.0, 0.5) << "one period";
    EXPECT_DOUBLE_EQ(r0.X1, 2.5);
    EXPECT_DOUBLE_EQ(r0.X2, 1.25);
    EXPECT_DOUBLE_EQ(r0.cal_pk_area, 3.5);
    EXPECT_DOUBLE_EQ(r0.Qt, 0.5);
    EXPECT_DOUBLE_EQ(r0.laser_final, 4.5);
    EXPECT_DOUBLE_EQ(r0.T1, 21.0);
    EXPECT_NEAR(r0.P, 1013.25, 1e-9);
    EXPECT_DOUBLE_EQ(r0.cooler_temp, 10.5);
    EXPECT_DOUBLE_EQ(r0.V, 1234);
    EXPECT_NEAR(r0.T2, 25.0, 1e-9);
    std::vector<std::string> a = record_at(r1.start_time);
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[1], "002.500");
    EXPECT_EQ(a[3], "1013.25");
    EXPECT_EQ(a[5], "025.0");
    EXPECT_EQ(a[6], "00.50000");
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A number that is not finite is missing; a short report ends comms at
// once, and the next good one restores them.
TEST_F(StreamedTest, EcocBadReportsEndComms)
{
    start("vak2.ecoc", "ECOC", "MSG_ECOC_STATUS", kEcocLine, "", 0.5);
    sim_.set_line("ECOC,2026-12-26,12:00,1,inf,1.250,3.5,500,4.5,21.0,760,10.5,1234,2981.5\r\n");
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_ECOC_REPORT" && m.as<NET_ECOC_Report>().X1 == MVC;
    }));
    st_.probe.clear();
    sim_.set_line("ECOC,2026-12-26,12:00,1,2.500,1.250,3.5,500,4.5,21.0,760,10.5,1234\r\n");
    ASSERT_TRUE(st_.probe.wait_monitor("ECOC: Comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_ECOC_STATUS", false));
    sim_.set_line(kEcocLine);
    ASSERT_TRUE(st_.probe.wait_monitor("ECOC: Comms restored", 40.0)) << st_.client.err();
}

const char kHyg[] = "OK Td 5.00 T 20.00 RH 40.0\r\n";

// The hygrometer's reader blocks until a line comes, so the average is
// requested while notices, which average nothing, repeat.
ProbeMsg hyg_average(ClientStation &st, StreamSim &sim, double t)
{
    sim.set_line("OK ABC CYCLE\r\n");
    sim.set_period(0.2);
    ProbeMsg m;
    EXPECT_TRUE(st.new_average(t, "MSG_HYGROMETER_AVERAGE", &m));
    sim.set_period(0);
    st.probe.pump(0.5);
    return m;
}

// Alarm marks and ABC-cycle notices: a status at comms start, then one only
// when a notice comes or the mark changes; the measurement after a notice
// is not averaged.
TEST_F(StreamedTest, HygrometerAlarmAndCycleStatuses)
{
    start("vak2.hygrometer", "HYG", "MSG_HYGROMETER_STATUS", kHyg);
    sim_.set_period(0);
    st_.probe.pump(0.5);
    std::vector<ProbeMsg> s = st_.of("MSG_HYGROMETER_STATUS");
    ASSERT_EQ(s.size(), 2u) << "down from post_init, up at comms start";
    EXPECT_EQ(s[1].flags, 3u);
    EXPECT_EQ(s[1].as<NET_HYGROMETER_Status>().alarm, 0);
    hyg_average(st_, sim_, 1500000000.0);

    struct Step {
        const char *line;
        bool instant;
        double T;    // of the instant
        double Td;
        double Tavg; // its running average
        int status;  // -1 none, else abc * 2 + alarm
    };
    const Step steps[] = {
        {"OK Td 5.00 T 30.00 RH 40.0\r\n", true, 30, 5, MVC, -1},
        {"OK Td 5.00 T 20.00 RH 40.0\r\n", true, 20, 5, 20, -1},
        {"ALARM Td 6.00 T 22.00 RH 41.0\r\n", true, 22, 6, 21, 1},
        {"ALARM Td 6.00 T 22.00 RH 41.0\r\n", true, 22, 6, 64.0 / 3, -1},
        {"OK Td 5.00 T 20.00 RH 40.0\r\n", true, 20, 5, 21, 0},
        {"ALARM ABC CYCLE\r\n", false, 0, 0, 0, 3},
        {"ALARM Td 5.00 T 30.00 RH 40.0\r\n", true, 30, 5, 21, -1},
        {"OK Td 5.00 T 26.00 RH 40.0\r\n", true, 26, 5, 22, 0},
    };
    for (const Step &t : steps) {
        SCOPED_TRACE(t.line);
        st_.probe.clear();
        sim_.send(t.line);
        if (t.instant) {
            ProbeMsg m;
            ASSERT_TRUE(st_.probe.wait_for_type("MSG_HYGROMETER_INSTANT", kDeadline, &m)) << st_.client.err();
            NET_HYGROMETER_Instant in = m.as<NET_HYGROMETER_Instant>();
            EXPECT_DOUBLE_EQ(in.T, t.T);
            EXPECT_DOUBLE_EQ(in.Td, t.Td);
            EXPECT_NEAR(in.T_avg, t.Tavg, 1e-9);
        }
        if (t.status >= 0) {
            ProbeMsg m;
            ASSERT_TRUE(st_.probe.wait_for_type("MSG_HYGROMETER_STATUS", kDeadline, &m));
            NET_HYGROMETER_Status hs = m.as<NET_HYGROMETER_Status>();
            EXPECT_EQ(hs.abc_cycle, t.status >> 1);
            EXPECT_EQ(hs.alarm, t.status & 1);
            EXPECT_EQ(hs.have_comms, 1);
        }
        st_.probe.pump(0.15);
        EXPECT_EQ(st_.of("MSG_HYGROMETER_STATUS").size(), t.status >= 0 ? 1u : 0u);
        EXPECT_EQ(st_.of("MSG_HYGROMETER_INSTANT").size(), t.instant ? 1u : 0u);
    }
    NET_HYGROMETER_Avg a = hyg_average(st_, sim_, 1500000060.0).as<NET_HYGROMETER_Avg>();
    EXPECT_DOUBLE_EQ(a.T, 22.0);
    EXPECT_DOUBLE_EQ(a.Td, 5.4);
    EXPECT_DOUBLE_EQ(a.rh, 40.4);
    sim_.set_line(kHyg);
    sim_.set_period(0.3);
    std::vector<std::string> r = record_at(1500000060.0);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1], "22.0");
    EXPECT_EQ(r[2], "05.4");
    EXPECT_EQ(r[3], "40.4");
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A measurement, its average and record.
TEST_F(StreamedTest, TdlMeasurementsAndAverage)
{
    start("vak2.tdl", "TDL", "MSG_TDL_STATUS", "  3.25\t1013.2  21.50\r\n");
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_TDL_AVERAGE"));
    st_.probe.clear();
    ProbeMsg m;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_TDL_INSTANT", kDeadline, &m));
    NET_TDL_Instant in = m.as<NET_TDL_Instant>();
    EXPECT_DOUBLE_EQ(in.vconc, 3.25);
    EXPECT_DOUBLE_EQ(in.P, 1013.2);
    EXPECT_DOUBLE_EQ(in.T, 21.5);
    EXPECT_DOUBLE_EQ(in.T_avg, 21.5);
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_TDL_AVERAGE", &m));
    NET_TDL_Avg a = m.as<NET_TDL_Avg>();
    EXPECT_DOUBLE_EQ(a.vconc, 3.25);
    std::vector<std::string> r = record_at(1500000060.0);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1], "21.50");
    EXPECT_EQ(r[2], "1013.20");
    EXPECT_EQ(r[3], "03.25");
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Short lines: a lone whole number is ignored, anything else short is bad,
// and the eleventh bad one ends comms.
struct ShortLine {
    const char *name, *line;
    bool bad;
};

class TdlShortLine : public StreamedTest, public ::testing::WithParamInterface<ShortLine> {};

TEST_P(TdlShortLine, LoneCountsAreIgnoredOthersAreBad)
{
    start("vak2.tdl", "TDL", "MSG_TDL_STATUS", "3.25 1013.2 21.50\r\n");
    sim_.set_period(0);
    st_.probe.pump(0.5);
    st_.probe.clear();
    std::string lines;
    for (int i = 0; i < 11; i++)
        lines += GetParam().line;
    sim_.send(lines);
    if (GetParam().bad) {
        ASSERT_TRUE(st_.probe.wait_monitor("TDL: Excessive bad reports")) << st_.client.err();
        return;
    }
    st_.probe.pump(1.0);
    EXPECT_TRUE(st_.probe.monitor_texts().empty());
    EXPECT_TRUE(st_.of("MSG_TDL_INSTANT").empty());
    EXPECT_EQ(send_and_wait("1 2 3\r\n", "MSG_TDL_INSTANT").as<NET_TDL_Instant>().T, 3);
}

INSTANTIATE_TEST_SUITE_P(Lines, TdlShortLine,
                         ::testing::Values(ShortLine{"Count", "17\r\n", false}, ShortLine{"Zero", "0\r\n", false},
                                           ShortLine{"Fraction", "17.5\r\n", true},
                                           ShortLine{"Negative", "-3\r\n", true},
                                           ShortLine{"TwoFields", "1 2\r\n", true}),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
