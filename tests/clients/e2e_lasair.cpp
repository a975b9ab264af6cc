// The Lasair client as a real process with the server, the serial daemon
// and the Lasair simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/lasair.h"
#include "opc_sims.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the client against a simulated counter and checks the path from a report to the instant,
// the average and the log record. Each test calls start() first, then reads the size table through
// info() and picks reports through instant(), whose predicate decides which one is accepted. Model
// values are set directly before start() and under with_lock() afterwards, when the simulator is
// already answering. The expected numbers follow from fixed counts and a fixed sample volume, so a
// change to the model's defaults changes them too.
class LasairTest : public ::testing::Test {
protected:
    void start(const std::string &extra = "")
    {
        ASSERT_TRUE(sim_.start("ttyLASAIR"));
        sim_.set_period(0.4);
        ASSERT_TRUE(st_.start("vak2.lasair", "LASAIR", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_LASAIR_STATUS", true)) << st_.client.err();
    }
    // Returns a value, so it has to use EXPECT rather than ASSERT, which needs a void function; a
    // timeout is recorded and the caller carries on.
    NET_LASAIR_Instant instant(const std::function<bool(const NET_LASAIR_Instant &)> &pred)
    {
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for(
            [&](const ProbeMsg &p) { return p.name == "MSG_LASAIR_INSTANT" && pred(p.as<NET_LASAIR_Instant>()); },
            kDeadline, &m));
        return m.as<NET_LASAIR_Instant>();
    }
    NET_LASAIR_Info info()
    {
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type("MSG_LASAIR_INFO", kDeadline, &m));
        EXPECT_EQ(m.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
        return m.as<NET_LASAIR_Info>();
    }
    LasairSim sim_;
    ClientStation st_;
};

// The start, the model's sizes, instants and an exact record; reports with
// a bad checksum are not used and the eleventh ends comms.
TEST_F(LasairTest, StartReportsAverageAndBadChecksums)
{
    start();
    // The status can come before the last start command is in.
    ASSERT_TRUE(sim_.wait_lines(4)) << sim_.received();
    std::vector<std::string> got = sim_.received_lines();
    // Drops whatever arrived after the four start commands, so that only their order is compared.
    got.resize(4);
    EXPECT_EQ(got, (std::vector<std::string>{"ES", "TI 006", "SN", "SS"}));
    const NET_LASAIR_Info d = info();
    const double sizes_1510[8] = {0.15, 0.2, 0.3, 0.5, 0.7, 1.0, 2.0, 5.0};
    for (int c = 0; c < 8; c++)
        EXPECT_DOUBLE_EQ(d.D[c], sizes_1510[c]) << c;

    NET_LASAIR_Instant in = instant([](const NET_LASAIR_Instant &) { return true; });
    // Counts of 100 x (c + 1) in 0.5 l, or 500 cm3, give 0.2 x (c + 1); the eight channels add up
    // to 0.2 x 36 = 7.2.
    for (int c = 0; c < 8; c++)
        EXPECT_NEAR(in.dN[c], 0.2 * (c + 1), 1e-6) << c;
    EXPECT_NEAR(in.N, 7.2, 1e-6);
    EXPECT_NEAR(in.Q, 1.0, 1e-6) << "ft3/min to lpm";
    EXPECT_EQ(in.manifold, 2);
    EXPECT_DOUBLE_EQ(in.V_laser, 9.5);
    EXPECT_DOUBLE_EQ(in.analog[2], 3.5);
    // The input does not change, so the running mean equals the instant value: 0.2 x 8 = 1.6.
    EXPECT_NEAR(in.running.dN[7], 1.6, 1e-6);
    ProbeMsg ci;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_COMMON_CNC_INSTANT", kDeadline, &ci));
    EXPECT_NEAR(ci.as<NET_COMMON_CNC_Instant>().in, 7.2, 1e-6);

    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_LASAIR_AVERAGE"));
    // Forgets the earlier instants, so the wait below needs a new one and the second interval
    // cannot be empty.
    st_.probe.clear();
    instant([](const NET_LASAIR_Instant &) { return true; });
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_LASAIR_AVERAGE", &am));
    EXPECT_NEAR(am.as<NET_LASAIR_Avg>().N, 7.2, 1e-6);
    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("a")).size() == 2; }));
    EXPECT_EQ(record_columns(recs.back()),
              (std::vector<std::string>{"0000", "001.000", "0000007.2", "0000000.2", "00.15", "0000000.4", "00.20",
                                        "0000000.6", "00.30", "0000000.8", "00.50", "0000001.0", "00.70",
                                        "0000001.2", "01.00", "0000001.4", "02.00", "0000001.6", "05.00"}));

    sim_.with_lock([&] { sim_.m.bad_checksums = 11; });
    // Cleared after the checksums are spoiled, so the count below leaves out the good reports
    // received before.
    st_.probe.clear();
    ASSERT_TRUE(st_.probe.wait_monitor("LASAIR: Excessive bad reports", 30)) << st_.client.err();
    size_t instants = 0;
    for (const ProbeMsg &m : st_.probe.received()) {
        // Counting stops at the first monitor text; what comes later does not concern the bad
        // reports.
        if (m.name == "MSG_MONITOR")
            break;
        instants += m.name == "MSG_LASAIR_INSTANT";
    }
    EXPECT_LE(instants, 1u) << "only a report already under way";
    ASSERT_TRUE(st_.wait_status("MSG_LASAIR_STATUS", false, 10));
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// "Model" and "Sizes" outrank the report's model; the flow calibration
// integrated over the sample corrects the volume; a volume that is not a
// number gives missing concentrations.
TEST_F(LasairTest, ConfiguredSizesCalibrationAndMissingVolume)
{
    // Set before the start so that the first report already names a model other than the
    // configured 210.
    sim_.m.header = "Lasair 510";
    start("LASAIR;Model,210\nLASAIR;Sizes;3,0.45\nLASAIR;Sizes;9,8\nLASAIR;Cal;Q,0.01,2\n");
    const NET_LASAIR_Info d = info();
    // Sizes are numbered from 1, so entry 3 replaces the third value with 0.45, while entry 9 lies
    // past the eight channels and changes nothing.
    const double want[8] = {0.2, 0.3, 0.45, 0.7, 1.0, 2.0, 3.0, 5.0};
    for (int c = 0; c < 8; c++)
        EXPECT_DOUBLE_EQ(d.D[c], want[c]) << c;

    // V = 0.01 x 6 s + 2 x 0.5 l.
    NET_LASAIR_Instant in = instant([](const NET_LASAIR_Instant &) { return true; });
    // The corrected volume is 0.06 + 1.0 = 1.06 l, or 1060 cm3, so the first channel falls from
    // 0.2 to about 0.094.
    for (int c = 0; c < 8; c++)
        EXPECT_NEAR(in.dN[c], 100.0 * (c + 1) / 1060.0, 1e-7) << c;
    // The same calibration applied to the flow of 1.0: 0.01 + 2 x 1.0 = 2.01.
    EXPECT_NEAR(in.Q, 2.01, 1e-6);

    // Reports with the old volume can still arrive after this, so the next wait selects on a
    // missing first channel before the others are checked.
    sim_.with_lock([&] { sim_.m.volume_text = "nan"; });
    in = instant([](const NET_LASAIR_Instant &i) { return i.dN[0] == MVC; });
    for (int c = 0; c < 8; c++)
        EXPECT_EQ(in.dN[c], MVC) << c;
    EXPECT_EQ(in.N, MVC);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

} // namespace
