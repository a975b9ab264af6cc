// The AE33 client as a real process with the server, the serial daemon and
// the AE33 simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ae33_sim.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/ae33.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the AE33 client against a simulated instrument and compares what it puts on the bus and in
// the data log with figures worked out from the simulator's model. The simulator is started before
// the client station, because the station is given the simulator's link path. The helper start()
// launches the client and then waits for a true status, so a test normally goes on with comms
// established. A test sets the model before that call, or disturbs the simulator afterwards, and
// then waits for the messages that should follow.
class Ae33Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyAE33")); }
    void start(const std::string &extra = "")
    {
        ASSERT_TRUE(st_.start("vak2.ae33", "AE33", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_AE33_STATUS", true)) << st_.client.err();
    }
    // Members are destroyed in reverse order, so the station goes first and the simulator outlives
    // the client that is using it.
    Ae33Sim sim_;
    ClientStation st_;
};

} // namespace

// Channels 3: the average message and record "a" in standard conditions,
// three columns per family, the arrays missing beyond; the instants; the
// poll; an orderly stop.
TEST_F(Ae33Test, AverageAtStandardConditionsForThreeChannels)
{
    Ae33Model m;
    m.channels = 3;
    m.clock_offset = 5;
    sim_.set_model(m);
    start("AE33;Channels,3\nAE33;Config;Wavelength;2,475;Spot check\n");
    EXPECT_TRUE(st_.wait_status("MSG_AE33_STATUS", false, 1.0)) << "the start-up status comes first";
    EXPECT_TRUE(sim_.wait_for_command("^\\$AE33:D1$"));
    // Messages are taken in by pump(), so it has to run inside the condition for the count to
    // grow.
    ASSERT_TRUE(wait_until([&] {
        st_.probe.pump(0.1);
        return st_.of("MSG_AE33_INSTANT").size() >= 3;
    })) << st_.client.err();
    const double d = m.density();
    NET_AE33_Instant in = st_.of("MSG_AE33_INSTANT").back().as<NET_AE33_Instant>();
    EXPECT_EQ(in.start_time, 0);
    // The clock offset of 5 set above must come back as about -5; the tolerance leaves room for a
    // whole second of difference.
    EXPECT_NEAR(in.S, -5, 1.01);
    // X is scaled by 0.001 and divided by the density, while the flows Q1 and Q2 further down are
    // multiplied by it; K and T2 are compared unscaled.
    EXPECT_DOUBLE_EQ(in.in.X[2], m.X[2] * 0.001 / d);
    EXPECT_DOUBLE_EQ(in.ra.X[2], m.X[2] * 0.001 / d);
    EXPECT_EQ(in.in.flags, 0x0123);

    ProbeMsg avg;
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_AE33_AVERAGE", &avg)) << st_.client.err();
    NET_AE33_Reading a = avg.as<NET_AE33_Reading>();
    const double nm[7] = {370, 475, 520, 590, 660, 880, 950};
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        // All seven wavelengths are filled in even with three channels. The setting for channel 2
        // lands at index 1, hence 475 there.
        EXPECT_EQ(a.wavelengths[i], nm[i]);
        if (i < 3) {
            EXPECT_DOUBLE_EQ(a.X[i], m.X[i] * 0.001 / d);
            EXPECT_DOUBLE_EQ(a.X1[i], m.X1[i] * 0.001 / d);
            EXPECT_DOUBLE_EQ(a.X2[i], m.X2[i] * 0.001 / d);
            EXPECT_DOUBLE_EQ(a.K[i], m.K[i]);
            EXPECT_EQ(a.If[i], m.If(i));
        } else {
            EXPECT_EQ(a.X[i], MVC);
            EXPECT_EQ(a.K[i], MVC);
            EXPECT_EQ(a.I1p[i], MVC);
        }
    }
    EXPECT_DOUBLE_EQ(a.Q1, 3.0 * d);
    EXPECT_DOUBLE_EQ(a.Q2, 2.0 * d);
    EXPECT_DOUBLE_EQ(a.T2, m.T2);
    EXPECT_EQ(a.flags, 0x0123);

    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] { return !(recs = st_.records("a")).empty(); }));
    std::vector<std::string> c = record_columns(recs.front());
    // Eight leading columns and seven families of three make 29. X starts at column 8, and K comes
    // after six families, at 8 + 18 = 26.
    ASSERT_EQ(c.size(), 8u + 7 * 3) << recs.front();
    EXPECT_EQ(c[0], "0000");
    EXPECT_EQ(c[1], "0123");
    EXPECT_EQ(c[2], "17");
    EXPECT_NEAR(atof(c[3].c_str()), 3.0 * d, 0.005);
    EXPECT_NEAR(atof(c[7].c_str()), -5, 1.01);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(atof(c[8 + i].c_str()), m.X[i] * 0.001 / d, 0.0005) << i;
        EXPECT_NEAR(atof(c[8 + 18 + i].c_str()), m.K[i], 1e-6) << i;
    }
    EXPECT_EQ(st_.headers("Wavelength;0,475;Spot check").size(), 7u);
    EXPECT_EQ(st_.headers("Wavelength;0,370;Magee Aethalometer AE33").size(), 7u);
    EXPECT_TRUE(st_.headers("Wavelength;0,590;").empty()) << "channel 4 is not in the record";
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// One bad line ends comms at once; silence too; the instrument's return
// restores them.
TEST_F(Ae33Test, SlowOneBadLineOrSilenceEndsComms)
{
    start();
    sim_.set_garbled(true);
    ASSERT_TRUE(st_.probe.wait_monitor("AE33: Comms lost")) << st_.client.err();
    EXPECT_TRUE(st_.wait_status("MSG_AE33_STATUS", false));
    EXPECT_EQ(sim_.command_count("^\\$AE33:D1$") >= 1, true);
    sim_.set_garbled(false);
    ASSERT_TRUE(st_.probe.wait_monitor("AE33: Comms restored", 30.0)) << st_.client.err();
    // Dropping the messages so far keeps the first loss from satisfying the wait for the second
    // one.
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("AE33: Comms lost")) << st_.client.err();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("AE33: Comms restored", 30.0)) << st_.client.err();
}
