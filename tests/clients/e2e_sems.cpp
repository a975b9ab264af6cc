// The SEMS mobility sizer client as a real process with the server, the
// serial daemon, the sizer simulator and a bus probe.
#include <gtest/gtest.h>

#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/sems.h"
#include "sems_sim.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the sizer client against a simulated instrument and compares what it publishes on the bus
// with what it logs as records. The fixture brings up the simulator first, because the client is
// configured with the simulator's link path, and goes on once the client has reported comms up.
// From there a test either reads the periodic output or sets the period to 0 and sends lines of
// its own. The last test needs neither simulator nor station: it starts the bare program and looks
// at exit code and error text.
class SemsTest : public ::testing::Test {
protected:
    void start(const std::string &extra = "")
    {
        ASSERT_TRUE(sim_.start("ttySEMS"));
        sim_.set_period(0.2);
        ASSERT_TRUE(st_.start("vak2.sems", "SEMS", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_SEMS_STATUS", true)) << st_.client.err();
    }

    // The record of code stamped like the message m.
    std::vector<std::string> record_of(const std::string &code, double t) { return st_.record_at(code, t); }

    SemsSim sim_;
    ClientStation st_;
};

// Each vector goes out before its record, the diameters in nm; the
// housekeeping is calibrated, kelvin above 100 become degrees, and its
// message follows its record.
TEST_F(SemsTest, VectorsAndHousekeeping)
{
    // Taken as offset 0 and slope 2, this turns a sheath flow reading of 3 into the 6.0 expected
    // below, in both message and record.
    start("SEMS;Cal;Q_sheath,0,2\n");
    ProbeMsg d, up, hk;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_SEMS_D", kDeadline, &d)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_SEMS_DN_UP", kDeadline, &up));
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_SEMS_DN_DOWN"));
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_SEMS_DLOGD"));
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_SEMS_INFO", kDeadline, &hk));
    NET_SEMS_Bins b = d.as<NET_SEMS_Bins>();
    EXPECT_NEAR(b.v[0], 10, 1e-9);
    EXPECT_NEAR(b.v[59], 69, 1e-9);
    EXPECT_EQ(d.flags, 1u);
    // Looking the record up by the message's own start time compares the same vector, not a later
    // one.
    std::vector<std::string> sz = record_of("sz", b.start_time);
    ASSERT_EQ(sz.size(), 60u);
    EXPECT_DOUBLE_EQ(UTIL_atofv(sz[0].c_str()), 10);
    EXPECT_DOUBLE_EQ(UTIL_atofv(sz[59].c_str()), 69);
    NET_SEMS_Bins u = up.as<NET_SEMS_Bins>();
    EXPECT_DOUBLE_EQ(u.v[1], 101);
    std::vector<std::string> su = record_of("su", u.start_time);
    ASSERT_EQ(su.size(), 60u);
    EXPECT_DOUBLE_EQ(UTIL_atofv(su[1].c_str()), 101);

    NET_SEMS_Info in = hk.as<NET_SEMS_Info>();
    // 300 K less 273.15 is 26.85.
    EXPECT_NEAR(in.T, 26.85, 1e-9);
    EXPECT_NEAR(in.rh, 45, 1e-9) << "the default turns a fraction into percent";
    EXPECT_DOUBLE_EQ(in.P_impactor, 800);
    EXPECT_DOUBLE_EQ(in.HV_out, 1500);
    EXPECT_DOUBLE_EQ(in.Q_sheath, 6.0);
    EXPECT_DOUBLE_EQ(in.Q_excess, 3.1);
    EXPECT_DOUBLE_EQ(in.T_CPC_condenser, 100) << "100 exactly stays";
    // Just over the limit: 100.01 is converted, 100.01 - 273.15 = -173.14, while the condenser's
    // 100 is left alone.
    EXPECT_NEAR(in.T_CPC_saturator, -173.14, 1e-9);
    std::vector<std::string> sh = st_.records("sh");
    ASSERT_FALSE(sh.empty());
    std::vector<std::string> c = record_columns(sh[0]);
    ASSERT_EQ(c.size(), 10u); // T1;T2;T3;U;P1;P2;V;Q1;Q2;Q3
    EXPECT_DOUBLE_EQ(UTIL_atofv(c[0].c_str()), 100);
    EXPECT_DOUBLE_EQ(UTIL_atofv(c[1].c_str()), -173.14);
    EXPECT_DOUBLE_EQ(UTIL_atofv(c[2].c_str()), 26.85);
    EXPECT_DOUBLE_EQ(UTIL_atofv(c[3].c_str()), 45);
    EXPECT_DOUBLE_EQ(UTIL_atofv(c[6].c_str()), 1500);
    EXPECT_DOUBLE_EQ(UTIL_atofv(c[7].c_str()), 6);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A vector of 61 values keeps the first 60; a missing value is missing in
// the record; an empty field reads as 0.
TEST_F(SemsTest, VectorEdges)
{
    start();
    sim_.set_period(0);
    // Lets lines already under way arrive before the clear below, so that the next vector seen is
    // the one sent here.
    st_.probe.pump(0.5);
    std::vector<double> v(61);
    // Each value carries its index, so a shifted or dropped bin shows: index 59 holds 1059, and
    // 1060 is the surplus one.
    for (int i = 0; i < 61; i++)
        v[(size_t)i] = 1000 + i;
    std::string line = SemsSim::vector_line('D', v.data(), 61);
    // Both commas are part of the six characters replaced and are put back, so the field count
    // stays 61 and ",1003," can still be found.
    line.replace(line.find(",1002,"), 6, ",nan,");
    line.replace(line.find(",1003,"), 6, ",,");
    st_.probe.clear();
    sim_.send(line + "\r\n");
    ProbeMsg m;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_SEMS_DN_DOWN", kDeadline, &m)) << st_.client.err();
    NET_SEMS_Bins b = m.as<NET_SEMS_Bins>();
    EXPECT_DOUBLE_EQ(b.v[0], 1000);
    EXPECT_EQ(b.v[2], MVC);
    EXPECT_EQ(b.v[3], 0);
    EXPECT_DOUBLE_EQ(b.v[59], 1059) << "the 61st value is not used";
    std::vector<std::string> sd = record_of("sd", b.start_time);
    ASSERT_EQ(sd.size(), 60u);
    EXPECT_NE(sd[2].find("9.99"), std::string::npos) << sd[2];
    EXPECT_DOUBLE_EQ(UTIL_atofv(sd[59].c_str()), 1059);
    // A surplus value is tolerated, whereas the next test shows that a vector one value short ends
    // comms.
    EXPECT_EQ(st_.probe.count("MSG_SEMS_STATUS"), 0u) << "comms kept";
}

// A refused line ends comms at once; a failed restart is tried again
// without a wait.
TEST_F(SemsTest, RefusedLinesEndCommsAndRestartAtOnce)
{
    start();
    sim_.set_period(0);
    SemsSim::Model m;
    const std::string good = SemsSim::hk_line(m.hk) + "\r\n";
    // One case each for a short vector, a short housekeeping line and an unknown leading letter.
    for (const std::string &bad : {SemsSim::vector_line('U', m.up, 59), SemsSim::hk_line(m.hk, 9),
                                   std::string("X,1,2,3")}) {
        SCOPED_TRACE(bad.substr(0, 12));
        // The rounds wait for the same texts, so those of the round before must go first.
        st_.probe.clear();
        sim_.send(bad + "\r\n");
        ASSERT_TRUE(st_.probe.wait_monitor("SEMS: Comms lost")) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_SEMS_STATUS", false));
        st_.probe.pump(0.3);
        // The same bad line serves twice: the first ended comms, this one makes the restart fail.
        sim_.send(bad + "\r\n");
        ASSERT_TRUE(st_.probe.wait_monitor("SEMS: Comms restore failed")) << st_.client.err();
        st_.probe.pump(0.3);
        // Timed from the failed restart, so a pause of 5 s or more before the next try would fail
        // the test.
        const double failed = UTIL_ftime();
        sim_.send(good);
        ASSERT_TRUE(st_.probe.wait_monitor("SEMS: Comms restored")) << st_.client.err();
        EXPECT_LT(UTIL_ftime() - failed, 5.0) << "no restore wait";
    }
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

TEST(SemsUsage, UsageAndMissingHeading)
{
    // The configuration does hold a SEMS heading, so "NOPE" fails for its name alone, with exit
    // code 3 instead of the 1 for a missing argument.
    ASSERT_TRUE(write_vak_conf("SEMS;Port,/dev/null:9600n81\n"));
    Process p;
    ASSERT_TRUE(p.start("vak2.sems", {}));
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.exit_code(), 1);
    EXPECT_NE(p.err().find("Usage: vak2.sems HEADING_NAME"), std::string::npos) << p.err();
    Process q;
    ASSERT_TRUE(q.start("vak2.sems", {"NOPE"}));
    ASSERT_TRUE(q.wait_exit());
    EXPECT_EQ(q.exit_code(), 3);
    EXPECT_NE(q.err().find("Unable to find heading \"NOPE\", aborting"), std::string::npos) << q.err();
}

} // namespace
