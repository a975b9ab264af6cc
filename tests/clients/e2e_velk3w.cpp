// The velk client as a real process with the server, the serial daemon and
// the velk simulator; the bus probe stands in for the console, the control
// daemon's averages and the span-check locks.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/velk3w.h"
#include "velk_core.h"
#include "velk_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

const char kFast[] = "VELK;Smoothing;Stability;Max,3\n"
                     "VELK;Smoothing;Stability;Min,3\n"
                     "VELK;Smoothing;Normalize;Max,3\n"
                     "VELK;Smoothing;Normalize;Min,3\n"
                     "VELK;Smoothing;Normalize;Delay,0\n"
                     "VELK;Smoothing;Stability;RSD,0.01\n"
                     "VELK;Smoothing;Normalize;RSD,0.01\n"
                     "VELK;SpotAdvanceTR,0.05\n";

class VelkTest : public ::testing::Test {
protected:
    void start(const std::string &extra = "")
    {
        ASSERT_TRUE(sim_.start("ttyVELK"));
        sim_.set_period(0.25);
        ASSERT_TRUE(st_.start("vak2.velk3w", "VELK", sim_.link_path(), kFast + extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_VELK3W_STATUS", true)) << st_.client.err();
    }

    void restart()
    {
        st_.client.kill_and_reap();
        st_.probe.clear();
        sim_.clear_transcript();
        ASSERT_TRUE(st_.client.start("vak2.velk3w", {"VELK"}));
        ASSERT_TRUE(st_.wait_status("MSG_VELK3W_STATUS", true)) << st_.client.err();
    }

    bool wait_state(int state, double timeout = kDeadline)
    {
        return st_.probe.wait_for(
            [&](const ProbeMsg &m) {
                return m.name == "MSG_VELK3W_FILTERSTATUS" && m.src == "VELK" &&
                       m.as<NET_VELK3W_FilterStatus>().status == state;
            },
            timeout);
    }

    // Through a white filter check to sampling on spot 1.
    void to_run()
    {
        size_t at = sim_.received_lines().size();
        st_.probe.send("MSG_VELK3W_WHITECHANGE", 0, "VELK");
        ASSERT_TRUE(sim_.wait_for_command("^stop$", kDeadline, at));
        ASSERT_TRUE(logged("VELK: White filter change start (manual)"));
        st_.probe.send("MSG_VELK3W_FILTERCHANGE", 0, "VELK");
        ASSERT_TRUE(sim_.wait_for_command("^go$", kDeadline, at));
        ASSERT_TRUE(sim_.wait_for_command("^spot=1$", kDeadline, at));
        st_.probe.clear();
        ASSERT_TRUE(wait_state(ST_RUN));
    }

    // Monitor texts without flag 1 reach only the server's monitor log.
    bool logged(const std::string &text)
    {
        return wait_until([&] { return st_.server.out().find("Monitor: " + text) != std::string::npos; });
    }

    NET_VELK3W_Instant instant()
    {
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for([](const ProbeMsg &p) { return p.name == "MSG_VELK3W_INSTANT"; },
                                       kDeadline, &m));
        return m.as<NET_VELK3W_Instant>();
    }

    std::vector<std::string> record(const std::string &code, double t)
    {
        const std::string tag = "," + std::to_string((long)t) + ",";
        std::string line;
        EXPECT_TRUE(wait_until([&] {
            for (const std::string &l : st_.records(code))
                if (l.find(tag) != std::string::npos)
                    line = l;
            return !line.empty();
        }));
        return record_columns(line);
    }

    VelkSim sim_;
    ClientStation st_;
};

std::vector<std::string> menu(VelkSim &sim)
{
    std::vector<std::string> out;
    for (const std::string &l : sim.received_lines())
        if (l.find("spot") == std::string::npos && l != "stop" && l != "go")
            out.push_back(l.rfind("flow=", 0) == 0 ? "flow=" : l);
    return out;
}

} // namespace

// Without Cal;QHardware the menu dialogue leaves the calibration alone; the
// white check, then a known absorption in the velk average, the common
// average and record "a".
TEST_F(VelkTest, StartupWhiteCheckAndAverages)
{
    start();
    EXPECT_EQ(menu(sim_), (std::vector<std::string>{"main", "hide", "cal", "flow", "main", "cfg", "sn", "fw",
                                                    "main", "show"}));
    ASSERT_TRUE(logged("VELK: VELK serial number VK-00042 with firmware 2.07b started comms"));
    to_run();
    EXPECT_GE(st_.records("w").size(), 1u);
    ASSERT_TRUE(st_.new_average(1700000000.0, "MSG_VELK3W_AVERAGE"));
    st_.probe.pump(3.0);
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1700000060.0, "MSG_VELK3W_AVERAGE", &am));
    const NET_VELK3W_Avg a = am.as<NET_VELK3W_Avg>();
    const VelkModel m = sim_.model();
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(a.bap[c], m.bap[c], m.bap[c] * 5e-3) << c;
    EXPECT_NEAR(a.Q, m.flow(), 1e-9);
    EXPECT_NEAR(a.T, m.T, 1e-9);
    EXPECT_NEAR(a.T_case, m.T_case, 1e-9);
    ProbeMsg cm;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &p) { return p.name == "MSG_COMMON_PSAP_AVERAGE" && p.as<double>() == 1700000060.0; },
        kDeadline, &cm));
    EXPECT_EQ(cm.as<NET_COMMON_PSAP_Avg>().avg.bap[0], a.bap[0]);
    std::vector<std::string> r = record("a", 1700000060.0);
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[2], "0002") << "Ff";
    EXPECT_EQ(r[3], "01") << "Fn";
    EXPECT_NEAR(atof(r[4].c_str()), m.bap[0] * 1e6, m.bap[0] * 1e6 * 5e-3);
    EXPECT_EQ(st_.headers("BaB_VELK;Wavelength;0,467;VELK").size(), 1u);
    const NET_VELK3W_Instant in = instant();
    EXPECT_NEAR(in.VQ, m.voltage, 1e-5);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

namespace {

struct CalCase {
    const char *name;
    const char *qhw;  // "" for none
    bool refuse;
    int writes;
    bool warned;
};

class VelkCalTest : public VelkTest, public ::testing::WithParamInterface<CalCase> {};

} // namespace

// Cal;QHardware equal to the instrument's, different, and refused.
TEST_P(VelkCalTest, FlowCalibration)
{
    const CalCase &c = GetParam();
    VelkModel m;
    m.refuse_cal = c.refuse;
    sim_.set_model(m);
    start(std::string("VELK;Cal;QHardware,") + c.qhw + "\n");
    EXPECT_EQ((int)sim_.command_count("^flow="), c.writes);
    if (c.writes && !c.refuse) {
        EXPECT_EQ(sim_.model().cal[1], 1.25);
    }
    const std::string warning = "VELK: Instrument did not accept the flow calibration after 5 attempts";
    if (c.warned) {
        EXPECT_TRUE(st_.probe.wait_monitor(warning));
    } else {
        for (const std::string &t : st_.probe.monitor_texts())
            EXPECT_EQ(t.find(warning), std::string::npos);
    }
    // The voltage follows the readback calibration.
    m = sim_.model();
    EXPECT_NEAR(instant().VQ, m.voltage, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cal, VelkCalTest,
                         ::testing::Values(CalCase{"equal", "0;1;0;0", false, 0, false},
                                           CalCase{"different", "0.1;1.25;0;0", false, 1, false},
                                           CalCase{"refused", "0.1;1.25;0;0", true, 5, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The spot advance at SpotAdvanceTR with record "n", then flow off and on
// on the spot: spot 0, Q 0, volume carried, F1 0001.
TEST_F(VelkTest, SpotAdvanceAndFlowPause)
{
    start("VELK;SpotAdvanceTR;B,0.993\n");
    to_run();
    ASSERT_TRUE(sim_.wait_for_command("^spot=2$", 30.0));
    // Spot 2 holds from here: no later advance races the pause below.
    sim_.edit_model([](VelkModel &m) { m.bap[0] = m.bap[1] = m.bap[2] = 0; });
    ASSERT_TRUE(wait_until([&] { return st_.records("n").size() >= 2; }, 30.0));
    st_.probe.clear();
    // The report that ends the stability wait leaves the volume missing, so
    // a pause on it would hold none; the next report counts it again.
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        if (m.name != "MSG_VELK3W_FILTERSTATUS" || m.src != "VELK")
            return false;
        const NET_VELK3W_FilterStatus s = m.as<NET_VELK3W_FilterStatus>();
        return s.status == ST_RUN && s.active_spot == 2 && s.Qt != MVC && s.Qt > 0;
    }));
    NET_IO_LockID lock = {7};
    st_.probe.send_struct("MSG_VELK3W_NOFLOWMULTI", 0, "VELK", lock);
    ASSERT_TRUE(wait_until([&] { return sim_.spot() == 0; }));
    ASSERT_TRUE(wait_state(ST_PAUSE_RUN));
    NET_VELK3W_Instant in = instant();
    EXPECT_EQ(in.Q, 0);
    NET_VELK3W_FilterStatus fs = st_.of("MSG_VELK3W_FILTERSTATUS").back().as<NET_VELK3W_FilterStatus>();
    EXPECT_EQ(fs.active_spot, 2);
    EXPECT_EQ(fs.paused, 1);
    const double held = fs.Qt;
    EXPECT_GT(held, 0);
    st_.probe.send_struct("MSG_VELK3W_FLOWMULTI", 0, "VELK", lock);
    ASSERT_TRUE(wait_until([&] { return sim_.spot() == 2; }));
    st_.probe.clear();
    ASSERT_TRUE(wait_state(ST_RUN));
    // The instrument counts the spot's volume from 0 again; the client adds
    // what the spot had before the pause.
    ProbeMsg next;
    ASSERT_TRUE(st_.probe.wait_for(
        [&](const ProbeMsg &p) {
            return p.name == "MSG_VELK3W_FILTERSTATUS" && p.as<NET_VELK3W_FilterStatus>().Qt != held;
        },
        kDeadline, &next));
    EXPECT_GT(next.as<NET_VELK3W_FilterStatus>().Qt, held) << "volume carried";
    ASSERT_TRUE(st_.new_average(1700000000.0, "MSG_VELK3W_AVERAGE"));
    EXPECT_EQ(record("a", 1700000000.0)[0], "0001");
}

// Kill and restart: the kept status resumes without a spot command; with the
// instrument on spot 0 the spot is restored.
TEST_F(VelkTest, RestartResumes)
{
    start();
    to_run();
    st_.probe.pump(1.0);
    restart();
    ASSERT_TRUE(wait_state(ST_RUN));
    st_.probe.pump(2.0);
    EXPECT_EQ(sim_.command_count("^spot="), 0u);
    EXPECT_EQ(sim_.spot(), 1);

    VelkModel m = sim_.model();
    m.spot = 0;
    st_.client.kill_and_reap();
    sim_.set_model(m);
    st_.probe.clear();
    sim_.clear_transcript();
    ASSERT_TRUE(st_.client.start("vak2.velk3w", {"VELK"}));
    ASSERT_TRUE(logged("VELK: Restored active spot to 1"));
    EXPECT_EQ(sim_.spot(), 1);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Eleven garbled lines end comms; silence too; both come back.
TEST_F(VelkTest, SlowBadLinesAndSilence)
{
    start();
    sim_.set_garbled(true);
    ASSERT_TRUE(st_.probe.wait_monitor("VELK: Excessive bad reports")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("VELK: Comms lost"));
    ASSERT_TRUE(st_.wait_status("MSG_VELK3W_STATUS", false));
    sim_.set_garbled(false);
    ASSERT_TRUE(st_.probe.wait_monitor("VELK: Comms restored", 40.0)) << st_.client.err();
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("VELK: Comms lost", 40.0)) << st_.client.err();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("VELK: Comms restored", 40.0)) << st_.client.err();
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}
