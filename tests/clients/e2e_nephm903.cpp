// The M903 client as a real process: the server, the serial daemon, the
// client and the M903 simulator on a pseudo-terminal, watched through a bus
// probe and the data log. The instrument only talks: no test may see a byte
// from the client on its port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "busprobe.h"
#include "client_station.h"
#include "harness.h"
#include "m903_sim.h"
#include "nephspan_probe.h"
#include "net_ds/common.h"
#include "net_ds/io.h"
#include "net_ds/nephm903.h"
#include "stamps.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr double kMVC = 9.999e-99;

class M903Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyM903")); }

    void TearDown() override { EXPECT_EQ(sim_.received(), "") << "the client wrote to the instrument"; }

    void start(const std::string &extra = "")
    {
        ASSERT_TRUE(st_.start("vak2.nephM903", "NEPH", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_NEPHM903_STATUS", true)) << st_.client.err();
    }

    // The next instant after the probe was cleared.
    NET_NEPHM903_Instant next_instant()
    {
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for(
            [](const ProbeMsg &x) { return x.name == "MSG_NEPHM903_INSTANT" && x.src == "NEPH"; }, kDeadline, &m));
        return m.as<NET_NEPHM903_Instant>();
    }

    // Waits for an instant that satisfies pred.
    bool wait_instant(const std::function<bool(const NET_NEPHM903_Instant &)> &pred, NET_NEPHM903_Instant *out)
    {
        return wait_until([&] {
            *out = next_instant();
            return pred(*out);
        });
    }

    void send_shared(const std::vector<std::pair<std::string, double>> &vals)
    {
        NET_IO_MultiReal mr;
        memset(&mr, 0, sizeof mr);
        for (const auto &[name, v] : vals) {
            strncpy(mr.chans[mr.n].name, name.c_str(), sizeof mr.chans[mr.n].name - 1);
            mr.chans[mr.n++].val = v;
        }
        st_.probe.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
    }

    bool wait_phase(int phase, double timeout = kDeadline)
    {
        return wait_span_phase(st_.probe, "NEPH", phase, timeout);
    }

    M903Sim sim_;
    ClientStation st_;
};

} // namespace

// Instants once a second as five-point means, the station instant with the
// green scattering only, the exact "a" record, both averages and the headers.
TEST_F(M903Test, InstantsAverageAndRecord)
{
    start();
    std::vector<ProbeMsg> inst;
    ASSERT_TRUE(wait_until([&] {
        st_.probe.pump(0.1);
        inst = st_.of("MSG_NEPHM903_INSTANT");
        return inst.size() >= 4;
    }));
    // Each due a second on from the pass of the one before; late passes
    // only widen a gap, and not by a second each.
    const std::vector<double> t = stamps_of(inst, &NET_NEPHM903_Instant::start_time);
    EXPECT_TRUE(spaced_at_least(t, 1.0));
    EXPECT_LT(mean_spacing(t), 2.0);
    NET_NEPHM903_Instant in = inst.back().as<NET_NEPHM903_Instant>();
    EXPECT_DOUBLE_EQ(in.bspg, 1.5e-05);
    EXPECT_DOUBLE_EQ(in.greenref, 2.3e+05);
    EXPECT_NEAR(in.T_neph, 25.0, 1e-9);
    EXPECT_DOUBLE_EQ(in.RH_inlet, 40.0);
    EXPECT_DOUBLE_EQ(in.P, 1013.2);
    EXPECT_EQ(in.T_inlet, kMVC);
    EXPECT_EQ(in.RH_neph, kMVC);
    EXPECT_DOUBLE_EQ(in.running.bspg, 1.5e-05);

    ProbeMsg cm;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) { return x.name == "MSG_COMMON_NEPH_INSTANT"; }, kDeadline,
                                   &cm));
    NET_COMMON_Neph_Instant ci = cm.as<NET_COMMON_Neph_Instant>();
    EXPECT_EQ(ci.in.bsp[0], kMVC);
    EXPECT_DOUBLE_EQ(ci.in.bsp[1], 1.5e-05);
    EXPECT_EQ(ci.in.bsp[2], kMVC);
    EXPECT_EQ(ci.in.bbsp[1], kMVC);
    EXPECT_EQ(ci.in.alphaGR, kMVC);
    EXPECT_NEAR(ci.in.T_neph, 25.0, 1e-9);
    EXPECT_DOUBLE_EQ(ci.ra.bsp[1], 1.5e-05);

    ProbeMsg avg;
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_NEPHM903_AVERAGE", &avg));
    NET_NEPHM903_Avg a = avg.as<NET_NEPHM903_Avg>();
    EXPECT_DOUBLE_EQ(a.bspg, 1.5e-05);
    EXPECT_DOUBLE_EQ(a.P, 1013.2);
    EXPECT_EQ(a.T_inlet, kMVC);
    ProbeMsg cam;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) { return x.name == "MSG_COMMON_NEPH_AVERAGE"; }, kDeadline,
                                   &cam));
    NET_COMMON_Neph_Avg ca = cam.as<NET_COMMON_Neph_Avg>();
    EXPECT_EQ(ca.start_time, 1500000000.0);
    EXPECT_DOUBLE_EQ(ca.avg.bsp[1], 1.5e-05);
    EXPECT_EQ(ca.avg.bsp[0], kMVC);
    EXPECT_DOUBLE_EQ(ca.avg.RH_inlet, 40.0);

    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] { return !(recs = st_.records("a")).empty(); }));
    EXPECT_EQ(recs.front(), "NEPHa,TST,1500000000,2017-07-14T02:40:00Z,0000,0015.00,999.9,025.0,040.0,999.9,1013.2");
    EXPECT_FALSE(st_.headers("$Revision: 4059 $").empty());
    EXPECT_FALSE(st_.headers("545;RR Neph").empty());

    // Five values in turn: every mean of five reports is their mean.
    M903Model m = sim_.model();
    m.bsp_cycle = {1e-5, 2e-5, 3e-5, 4e-5, 5e-5};
    sim_.set_model(m);
    ASSERT_TRUE(wait_instant([](const NET_NEPHM903_Instant &x) { return fabs(x.bspg - 3e-5) < 1e-12; }, &in));
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(next_instant().bspg, 3e-5, 1e-12) << i;
    EXPECT_TRUE(st_.stop());
}

namespace {

struct SharedCase {
    const char *name;
    const char *extra;
    double T_neph, RH_neph; // the instrument says 30 C
};

class M903SharedTest : public M903Test, public ::testing::WithParamInterface<SharedCase> {};

} // namespace

// Station values replace the instrument's temperature and humidity and give
// the computed humidity (dew point 9.41 C); an empty "chan;T_neph" keeps the
// instrument's temperature. The published inputs follow the instant.
TEST_P(M903SharedTest, ReplaceInstrumentValues)
{
    const SharedCase &c = GetParam();
    M903Model m;
    m.T_K = 303.15;
    sim_.set_model(m);
    start(c.extra);
    send_shared({{"Tu_NEPH", 20.0}, {"T_NEPH", 25.0}, {"U_NEPH", 50.0}});
    NET_NEPHM903_Instant in;
    ASSERT_TRUE(wait_instant(
        [](const NET_NEPHM903_Instant &x) { return x.T_inlet != kMVC && fabs(x.RH_inlet - 50) < 1e-9; }, &in));
    in = next_instant();
    EXPECT_NEAR(in.T_neph, c.T_neph, 1e-9);
    EXPECT_NEAR(in.RH_inlet, 50.0, 1e-9);
    EXPECT_NEAR(in.T_inlet, 20.0, 1e-9);
    EXPECT_NEAR(in.RH_neph, c.RH_neph, 0.005);
    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) { return x.name == "MSG_IO_INSTANT" && x.src == "NEPH"; },
                                   kDeadline, &io));
    NET_IO_MultiReal mr = io.as<NET_IO_MultiReal>();
    ASSERT_EQ(mr.n, 2u);
    for (DWORD i = 0; i < mr.n; i++) {
        const std::string name = mr.chans[i].name;
        if (name == "Ucalc")
            EXPECT_NEAR(mr.chans[i].val, c.RH_neph, 0.005);
        else if (name == "Tin")
            EXPECT_NEAR(mr.chans[i].val, 20.0, 1e-9);
        else
            ADD_FAILURE() << name;
    }
    EXPECT_TRUE(st_.stop());
}

INSTANTIATE_TEST_SUITE_P(
    Channels, M903SharedTest,
    ::testing::Values(SharedCase{"Station", "NEPH;var;Ucalc;chan,u\nNEPH;var;Tin;chan,Tu\n", 25.0, 36.66},
                      SharedCase{"NoNephChannel", "NEPH;var;Ucalc;chan,u\nNEPH;var;Tin;chan,Tu\nNEPH;chan;T_neph,\" \"\n",
                                 30.0, 27.16}),
    [](const ::testing::TestParamInfo<SharedCase> &i) { return std::string(i.param.name); });

// Two seconds without a line lose comms, the next line restores them; ten
// bad reports keep comms, the eleventh since comms started (good ones in
// between) ends them. Words where numbers belong make a report bad.
TEST_F(M903Test, SilenceAndBadReports)
{
    start();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("NEPH: Comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_NEPHM903_STATUS", false));
    st_.probe.clear();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("NEPH: Comms restored", 30.0));
    ASSERT_TRUE(st_.wait_status("MSG_NEPHM903_STATUS", true));

    // Fed by hand from here, each burst well inside the 2 s read timeout.
    sim_.set_silent(true);
    const std::string good = M903Sim::report(M903Model(), 1.5e-05, false);
    const std::string bad = "the quick brown fox jumps\n\r";
    std::string burst;
    for (int i = 0; i < 5; i++)
        burst += bad + "1.0 2.0 3.0 4.0\n\r";
    sim_.send(good + burst + good);
    st_.probe.pump(0.7);
    sim_.send(good);
    st_.probe.pump(0.7);
    sim_.send(good);
    st_.probe.pump(0.5);
    for (const std::string &t : st_.probe.monitor_texts()) {
        EXPECT_EQ(t.find("Excessive"), std::string::npos) << t;
        EXPECT_EQ(t.find("Comms lost"), std::string::npos) << t;
    }
    sim_.send(bad);
    ASSERT_TRUE(st_.probe.wait_monitor("NEPH: Excessive bad reports", 10.0));
    ASSERT_TRUE(st_.probe.wait_monitor("NEPH: Comms lost"));
    ASSERT_TRUE(st_.wait_status("MSG_NEPHM903_STATUS", false));
    sim_.set_silent(false);
    ASSERT_TRUE(st_.wait_status("MSG_NEPHM903_STATUS", true, 30.0));
    EXPECT_TRUE(st_.stop());
}

// A span check with the gas flipped outside the client at its phase
// messages: the locks and phases in order, no warning, a green error near
// 0, blue and red missing, the 12-column "k" record and no calibration.
// Every other report has no pressure: the sums take only valid values.
TEST_F(M903Test, SpanCheck)
{
    M903Model m;
    m.nan_pressure = true;
    sim_.set_model(m);
    start();
    st_.probe.clear();
    st_.probe.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", span_issue_in(3.0, 2.0));
    ASSERT_TRUE(wait_phase(2, 30.0)) << st_.client.err();
    m.co2 = true;
    sim_.set_model(m);
    ASSERT_TRUE(wait_phase(4, 30.0));
    m.co2 = false;
    sim_.set_model(m);
    ProbeMsg rm;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &x) { return x.name == "MSG_COMMON_NEPH_SPANCHECK_RESULTS" && x.src == "NEPH"; }, 60.0,
        &rm))
        << st_.client.err();
    NET_COMMON_Neph_SpancheckResults r = rm.as<NET_COMMON_Neph_SpancheckResults>();
    EXPECT_NEAR(r.pcterrTS[1], 0, 0.5);
    EXPECT_NEAR(r.bsgCO2[1], 2.61 * 1.2716e-5, 2.61 * 1.2716e-5 * 0.005);
    for (int c : {0, 2}) {
        EXPECT_EQ(r.pcterrTS[c], kMVC) << c;
        EXPECT_EQ(r.bsgCO2[c], kMVC) << c;
        EXPECT_EQ(r.air.bsp[c], kMVC) << c;
    }
    EXPECT_EQ(r.pcterrBS[1], kMVC);
    EXPECT_EQ(r.air.sampTS[1], kMVC);
    EXPECT_NEAR(r.air.P, 1013.2, 1e-9);
    EXPECT_NEAR(r.co2.P, 1013.2, 1e-9);
    EXPECT_NEAR(r.air.den, m.density(), 1e-9);
    EXPECT_NEAR(r.co2.T, 25.0, 1e-9);
    EXPECT_EQ(r.co2.RH, kMVC);
    ASSERT_TRUE(wait_phase(0));

    EXPECT_EQ(span_events(st_.probe, "NEPH"), kSpanCheckEvents);
    EXPECT_EQ(st_.probe.count("MSG_NEPH_SPANCALIBRATION"), 0u);
    for (const std::string &t : st_.probe.monitor_texts())
        EXPECT_EQ(t.find("Spancheck started"), std::string::npos) << t;

    std::vector<std::string> k;
    ASSERT_TRUE(wait_until([&] { return !(k = st_.records("k")).empty(); }));
    std::vector<std::string> cols = record_columns(k[0]);
    ASSERT_EQ(cols.size(), 12u) << k[0];
    EXPECT_EQ(cols[0], "01013.20"); // P1
    EXPECT_EQ(cols[2], "25.00");   // T1
    EXPECT_EQ(cols[4], "999.9");   // U1 missing
    EXPECT_EQ(cols[8], "0015.00"); // Bs1G
    EXPECT_FALSE(st_.headers("Scattering percent error green").empty() &&
                 st_.headers("PCTsG").empty());
    EXPECT_TRUE(st_.stop());
}
