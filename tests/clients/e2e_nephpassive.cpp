// The passive TSI listener as a real process: the server, the serial daemon,
// the listener and the TSI simulator on a pseudo-terminal, alone (streaming
// as if another program drove it) and beside vak2.neph on one port. The
// listener never writes a byte to the instrument.
#include <gtest/gtest.h>

#include <csignal>

#include <cmath>
#include <string>
#include <vector>

#include "busprobe.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/log.h"
#include "net_ds/neph.h"
#include "nephtsi_sim.h"
#include "proc.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class PassiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start("ttyNEPH"));
        NephTsiModel m = sim_.model();
        m.station_aerosol();
        sim_.set_model(m);
    }

    void start(const std::string &extra = "", bool wait = true)
    {
        ASSERT_TRUE(st_.start("vak2.neph_passive", "NEPH", sim_.link_path(), extra)) << st_.client.err();
        if (wait) {
            ASSERT_TRUE(st_.wait_status("MSG_NEPH_STATUS", true)) << st_.client.err();
        }
    }

    std::vector<ProbeMsg> wait_count(const char *name, size_t n, const std::string &src = "NEPH")
    {
        std::vector<ProbeMsg> out;
        wait_until([&] {
            st_.probe.pump(0.1);
            out.clear();
            for (const ProbeMsg &m : st_.probe.received())
                if (m.name == name && m.src == src)
                    out.push_back(m);
            return out.size() >= n;
        });
        return out;
    }

    // Messages the listener must never send.
    void expect_nothing_of_a_driver()
    {
        for (const ProbeMsg &m : st_.of("MSG_NEPH_CONFIG"))
            ADD_FAILURE() << m.name;
        EXPECT_EQ(st_.of("MSG_NEPH_ZEROSCHEDULE").size(), 0u);
        EXPECT_EQ(st_.of("MSG_COMMON_NEPH_SPANCHECK_PHASE").size(), 0u);
        for (const ProbeMsg &m : st_.probe.received()) {
            if (m.src == "NEPH") {
                EXPECT_TRUE(m.name.find("MULTI") == std::string::npos && m.name.find("MUTLI") == std::string::npos)
                    << m.name;
            }
        }
    }

    NephTsiSim sim_;
    ClientStation st_;
};

} // namespace

// Start, instants with the raw count rates (no dead time is known), no "s"
// record for the first D and Y, a loss after the configured silence, the
// recovery and an orderly stop, without one byte to the instrument.
TEST_F(PassiveTest, ListensThroughStartLossRecoveryAndStop)
{
    sim_.set_unpolled(true);
    start("NEPH;Timeout,0:2\n");
    std::vector<ProbeMsg> inst = wait_count("MSG_NEPH_INSTANT", 3);
    ASSERT_GE(inst.size(), 3u);
    const NET_NEPH_Instant in = inst.back().as<NET_NEPH_Instant>();
    const NephTsiModel m = sim_.model();
    EXPECT_NEAR(in.s.bsp[0], 30e-6, 1e-9);
    EXPECT_NEAR(in.s.bbsp[2], 15e-6 / 8, 1e-9);
    EXPECT_NEAR(in.T_neph, 22.0, 1e-9);
    EXPECT_TRUE(in.ambient);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(in.pc.calTS[c], m.counted(m.cal_rate, c), 1.0) << c;
        EXPECT_GT(fabs(in.pc.calTS[c] - m.cal_rate), 1000.0) << c;
    }
    EXPECT_FALSE(st_.of("MSG_COMMON_NEPH_INSTANT").empty());
    EXPECT_FALSE(st_.of("MSG_NEPH_MODES").empty());
    EXPECT_TRUE(st_.records("s").empty());

    // Flags that changed while comms were down write no "s" at the first
    // status record after the recovery; a change after it does.
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("NEPH: Comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_NEPH_STATUS", false));
    NephTsiModel changed = sim_.model();
    changed.flags = 0x0001;
    sim_.set_model(changed);
    sim_.set_silent(false);
    st_.probe.clear();
    ASSERT_TRUE(st_.wait_status("MSG_NEPH_STATUS", true, 45.0)) << st_.client.err();
    wait_count("MSG_NEPH_INSTANT", 2);
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_NEPH_MODES" && x.src == "NEPH" && x.as<NET_NEPH_Modes>().flags == 0x0001;
    }));
    EXPECT_TRUE(st_.records("s").empty());
    changed.flags = 0x0002;
    sim_.set_model(changed);
    EXPECT_TRUE(wait_until([&] { return st_.records("s").size() == 1; }));
    expect_nothing_of_a_driver();
    EXPECT_TRUE(st_.stop());
    EXPECT_EQ(sim_.received(), "");
}

// The driving program's "OK" and "ERROR" answers between reports are
// neither reports nor bad reports: a dozen of them keep comms.
TEST_F(PassiveTest, AnswerLinesAreNotBadReports)
{
    sim_.set_report_period(0.5);
    sim_.set_chatter("OK\r\nERROR\r\nok\r\n");
    sim_.set_unpolled(true);
    start();
    wait_count("MSG_NEPH_INSTANT", 5);
    for (const std::string &t : st_.probe.monitor_texts())
        EXPECT_EQ(t.find("Excessive"), std::string::npos) << t;
    // The drop of the start-up announces FALSE once; comms then stay.
    std::vector<ProbeMsg> status = st_.of("MSG_NEPH_STATUS");
    ASSERT_GE(status.size(), 2u);
    for (size_t i = 1; i < status.size(); i++)
        EXPECT_TRUE(status[i].as<NET_NEPH_Status>().have_comms) << i;
    EXPECT_TRUE(st_.stop());
    EXPECT_EQ(sim_.received(), "");
}

// Only answers and no report: the 51st answer fails the start. Reports
// then make the next attempt succeed.
TEST_F(PassiveTest, SlowTheFiftyFirstAnswerFailsTheStart)
{
    sim_.set_report_period(0.1);
    sim_.set_chatter("OK\r\n");
    start("", false);
    ASSERT_TRUE(st_.probe.wait_monitor("NEPH: Failed to initialize comms", 90.0)) << st_.client.err();
    EXPECT_TRUE(st_.of("MSG_NEPH_INSTANT").empty());
    sim_.set_chatter("");
    sim_.set_report_period(1.0);
    sim_.set_unpolled(true);
    ASSERT_TRUE(st_.wait_status("MSG_NEPH_STATUS", true, 45.0)) << st_.client.err();
    EXPECT_TRUE(st_.stop());
    EXPECT_EQ(sim_.received(), "");
}

// Beside vak2.neph on its port the listener writes the same "a" values from
// the same reports.
TEST_F(PassiveTest, SharesThePortWithTheTsiClient)
{
    const std::string passive_conf =
        "NEPHP;Port," + sim_.link_path() + ":9600n81\nNEPHP;fil;name,NEPHP\nNEPH;Config;UnpolledDelay,0.2\n";
    ASSERT_TRUE(st_.start("vak2.neph", "NEPH", sim_.link_path(), passive_conf)) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_NEPH_STATUS", true)) << st_.client.err();
    Process passive;
    ASSERT_TRUE(passive.start("vak2.neph_passive", {"NEPHP"}));
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &m) {
            return m.name == "MSG_NEPH_STATUS" && m.src == "NEPHP" && m.as<NET_NEPH_Status>().have_comms;
        },
        30.0))
        << passive.err();
    wait_count("MSG_NEPH_INSTANT", 3, "NEPHP");

    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_NEPH_AVERAGE"));
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_NEPH_AVERAGE" && m.src == "NEPHP" && m.as<double>() == 1500000000.0;
    }));
    std::vector<std::string> a, p;
    ASSERT_TRUE(wait_until([&] {
        a = st_.records("a");
        p = log_records(st_.log_dir, "NEPHP", "NEPHPa");
        return !a.empty() && !p.empty();
    }));
    EXPECT_EQ(record_columns(p.front()), record_columns(a.front())) << p.front() << "\n" << a.front();
    EXPECT_EQ(record_columns(p.front()).size(), 13u);

    ASSERT_TRUE(passive.signal(SIGTERM));
    ASSERT_TRUE(passive.wait_exit());
    EXPECT_EQ(passive.exit_code(), 0);
    EXPECT_TRUE(st_.stop());
}

// Averaging periods from the instrument's report cycle: strictly increasing
// stamps about one cycle apart, each with its "m" and "a" records; the
// station's average times write nothing; the pending cycle is written at
// the stop. A bad record of a known letter after each burst does not
// restart the cycle detection.
TEST_F(PassiveTest, InstrumentAveraging)
{
    sim_.set_chatter("Y,x\r\n");
    sim_.set_unpolled(true);
    start("NEPH;InstrumentAveraging,TRUE\n");
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    st_.probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    std::vector<ProbeMsg> avgs = wait_count("MSG_NEPH_AVERAGE", 4);
    ASSERT_GE(avgs.size(), 4u);
    for (size_t i = 1; i < avgs.size(); i++) {
        const double a = avgs[i - 1].as<double>(), b = avgs[i].as<double>();
        EXPECT_GT(b, a) << i;
        EXPECT_NEAR(b - a, 1.0, 0.5) << i;
        EXPECT_NE(a, 1500000000.0);
    }
    EXPECT_GE(st_.of("MSG_COMMON_NEPH_AVERAGE").size(), 4u);
    std::vector<std::string> a = st_.records("a");
    EXPECT_GE(st_.records("m").size(), 4u);
    for (const std::string &l : a)
        EXPECT_EQ(l.find(",1500000000,"), std::string::npos) << l;
    const size_t before = a.size();
    EXPECT_TRUE(st_.stop());
    EXPECT_GT(log_records(st_.log_dir, "NEPH", "NEPHa").size(), before);
    EXPECT_EQ(sim_.received(), "");
}
