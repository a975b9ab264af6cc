// The Aurora nephelometer clients as real processes: the server, the serial
// daemon, the client and the Aurora simulator on a pseudo-terminal, watched
// through a bus probe, the simulator's transcript and the data log.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "aurora_sim.h"
#include "busprobe.h"
#include "client_station.h"
#include "harness.h"
#include "nephspan_probe.h"
#include "net_ds/common.h"
#include "net_ds/nephaurora3000.h"
#include "net_ds/nephaurora4000.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Drives the Aurora 4000 and 3000 clients against a simulated nephelometer and judges them by the
// commands the simulator received, the messages on the bus and the records in the data log. A test
// usually edits a copy of the simulator's model, hands it back with set_model() and works out the
// expected figures from that same copy. Order matters throughout: the probe is cleared, or the
// length of the transcript noted, before a request, so that earlier traffic is not taken for the
// answer. Values that were not measured are expected to equal kMVC.
constexpr double kMVC = 9.999e-99;

class AuroraTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyAUR")); }

    // Returns without waiting for comms, so the tests of the 3000 wait for its status themselves;
    // start4000() does so for the 4000.
    void start(const std::string &program, const std::string &extra = "")
    {
        ASSERT_TRUE(st_.start(program, "NEPH", sim_.link_path(), extra)) << st_.client.err();
    }

    void start4000(const std::string &extra = "")
    {
        start("vak2.neph_aurora4000", extra);
        ASSERT_TRUE(st_.wait_status("MSG_NEPHAURORA4000_STATUS", true)) << st_.client.err();
    }

    // Commands received from index from on that match re.
    std::vector<std::string> commands(const std::string &re, size_t from = 0)
    {
        std::vector<std::string> out, all = sim_.received_lines();
        std::regex r(re);
        // A test takes from as the transcript's length just before a request, which leaves out the
        // start-up commands. A from at or beyond the end gives an empty list.
        for (size_t i = from; i < all.size(); i++)
            if (std::regex_search(all[i], r))
                out.push_back(all[i]);
        return out;
    }

    template <class T> bool wait_msg(const char *name, T *out, double timeout = kDeadline)
    {
        ProbeMsg m;
        // The sender is checked too, so a message of the same name from another station does not
        // count. On a timeout *out is left as it was; T has to be the payload type that belongs to
        // name.
        if (!st_.probe.wait_for([&](const ProbeMsg &x) { return x.name == name && x.src == "NEPH"; }, timeout, &m))
            return false;
        *out = m.as<T>();
        return true;
    }

    // The last message of a type after the probe was cleared.
    template <class T> bool wait_next(const char *name, T *out, double timeout = kDeadline)
    {
        st_.probe.clear();
        return wait_msg(name, out, timeout);
    }

    NET_COMMON_Neph_SpancheckIssue issue_in(double phase_s, double co2_flush_s)
    {
        return span_issue_in(phase_s, co2_flush_s);
    }

    bool wait_phase(int phase, double timeout = kDeadline)
    {
        return wait_span_phase(st_.probe, "NEPH", phase, timeout);
    }

    // Declared before the station so that it is destroyed after it, and the client never outlives
    // its instrument.
    AuroraSim sim_;
    ClientStation st_;
};

// Takes a value from 273.15 K and 1013.25 hPa to the given temperature and pressure by the ideal
// gas law. At 273.15 K and 1013.25 it is 1; at 300 K and 1000 it is 0.9105 * 0.9869, about 0.899.
double factor(double T_K, double P)
{
    return (273.15 / T_K) * (P / 1013.25);
}

} // namespace

// Comms start, the zero of the dump, one poll's exchanges, the instant with
// the 0 and 90 degree angles as total and back, missing angles, the station
// values in m-1 and an average.
TEST_F(AuroraTest, A4000StartPollAndAverage)
{
    AuroraModel m = sim_.model();
    // Angle 0 supplies the total and 90 the back scattering, 170 appears only in the angle list,
    // and the fourth slot has to be missing.
    m.angles = {0, 90, 170};
    m.status = 0x0012;
    sim_.set_model(m);
    start4000();

    // The status can come before the last start command is in.
    ASSERT_TRUE(sim_.wait_lines(5)) << sim_.received();
    std::vector<std::string> all = sim_.received_lines();
    EXPECT_EQ(all[0], "ID0");
    EXPECT_EQ(all[1], "DO0000");
    EXPECT_EQ(all[2], "DO0010");
    EXPECT_TRUE(std::regex_match(all[3], std::regex(R"(\*\*0S\d{12})"))) << all[3];
    EXPECT_EQ(all[4], "EE");

    NET_NEPHAURORA4000_Zero z;
    ASSERT_TRUE(wait_msg("MSG_NEPHAURORA4000_ZERO", &z));
    // The zero has its own temperature and pressure in the model, apart from those of the sample
    // used for the instant below.
    const double zf = factor(m.zero_T_K, m.zero_P);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(z.bspBK[c], m.background[c] * zf, 1e-6) << c;
        EXPECT_NEAR(z.bbspBK[c], m.back_background[c] * zf, 1e-6) << c;
        // A shift is the difference from the zero before, and this is the first one, so there is
        // nothing to subtract.
        EXPECT_EQ(z.bspBKshift[c], kMVC);
    }
    EXPECT_EQ(z.angleZero[2].angle, 170);
    EXPECT_EQ(z.angleZero[3].angle, kMVC);

    // One whole poll between two angle-list requests.
    ASSERT_TRUE(wait_until([&] { return commands("^VI098$").size() >= 3; })) << st_.client.err();
    all = sim_.received_lines();
    std::vector<size_t> at;
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == "VI098")
            at.push_back(i);
    // The angle-list request is the tenth command of a poll, so stepping back nine from two
    // successive requests cuts out exactly one poll. The wait above guarantees at least three
    // entries in at.
    std::vector<std::string> poll(all.begin() + at[1] - 9, all.begin() + at[2] - 9);
    // After VI098 each angle is asked for on three channels: the channel digit, then the angle in
    // at least two digits. Angle 0 gives VI100, VI200 and VI300, angle 90 gives VI190 to VI390,
    // and angle 170 gives VI1170 to VI3170.
    const std::vector<std::string> expect = {
        "VI007", "VI006", "VI033", "VI010", "VI009", "VI035", "VI013", "VI012", "VI037", "VI098",
        "VI100", "VI200", "VI300", "VI190", "VI290", "VI390", "VI1170", "VI2170", "VI3170",
        "VI090", "VI000", "VI004", "VI017", "VI018", "VI016", "VI019"};
    EXPECT_EQ(poll, expect);

    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_NEPHAURORA4000_MODES" && x.as<NET_NEPHAURORA4000_Modes>().flags == 0x0012;
    }));
    NET_NEPHAURORA4000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA4000_INSTANT", &in));
    const double f = factor(m.T_K, m.P);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(in.s.bsp[c], m.aerosol[c] * f, 1e-6) << c;
        EXPECT_NEAR(in.s.bbsp[c], m.aerosol[c] / 2 * f, 1e-6) << c;
        // The values in the angle list are passed on as the instrument gave them, without the
        // factor applied to the total and back values above.
        EXPECT_NEAR(in.a[2].scat[c], m.aerosol[c] / 4, 1e-6) << c;
        EXPECT_EQ(in.a[3].scat[c], kMVC);
    }
    EXPECT_EQ(in.a[2].angle, 170);
    EXPECT_EQ(in.a[3].angle, kMVC);
    EXPECT_NEAR(in.T_sample, m.T_K - 273.15, 1e-6);
    EXPECT_NEAR(in.T_cell, m.T_cell_K - 273.15, 1e-6);
    EXPECT_EQ(in.c.total[0], m.total[0]);
    EXPECT_EQ(in.c.ref[2], m.ref[2]);
    EXPECT_TRUE(in.ambient);

    NET_COMMON_Neph_Instant ci;
    ASSERT_TRUE(wait_next("MSG_COMMON_NEPH_INSTANT", &ci));
    // The same figure as in the instrument's own message, times 1e-6 for the change from Mm-1 to
    // m-1; the tolerance shrinks with it.
    EXPECT_NEAR(ci.in.bsp[0], m.aerosol[0] * f * 1e-6, 1e-12);
    EXPECT_NEAR(ci.in.bbsp[2], m.aerosol[2] / 2 * f * 1e-6, 1e-12);
    EXPECT_EQ(ci.in.T_inlet, kMVC);


    ProbeMsg avg;
    ASSERT_TRUE(st_.new_average(floor(time(nullptr)), "MSG_NEPHAURORA4000_AVERAGE", &avg));
    NET_NEPHAURORA4000_Avg a = avg.as<NET_NEPHAURORA4000_Avg>();
    EXPECT_NEAR(a.s.bsp[1], m.aerosol[1] * f, 1e-6);
    EXPECT_EQ(a.a[1].angle, 90);
    EXPECT_EQ(a.a[3].angle, kMVC);
    NET_COMMON_Neph_Avg ca;
    ASSERT_TRUE(wait_msg("MSG_COMMON_NEPH_AVERAGE", &ca));
    EXPECT_NEAR(ca.avg.bsp[1], m.aerosol[1] * f * 1e-6, 1e-12);

    std::vector<std::string> recs = st_.records("a");
    ASSERT_FALSE(recs.empty());
    std::vector<std::string> cols = record_columns(recs.back());
    // Twelve leading columns and 18 blocks of four make 84. Each block opens with its angle, so
    // the angles stand at columns 12, 16, 20, 24 and so on.
    ASSERT_EQ(cols.size(), 12u + 18 * 4);
    EXPECT_EQ(cols[1], "0012");
    EXPECT_EQ(cols[12], "00");  // Bn1
    EXPECT_EQ(cols[20], "170"); // Bn3
    EXPECT_EQ(cols[24], "99");  // Bn4 missing
    EXPECT_FALSE(st_.headers("!var;NEPHa;Wavelength").empty() && st_.headers("Wavelength;0,450;Ecotech Neph").empty());
    EXPECT_FALSE(st_.headers("Ecotech Neph").empty());

    // The dump lines reach the monitor log, not the bus.
    for (const std::string &t : st_.probe.monitor_texts())
        EXPECT_EQ(t.find("EEOUTPUT"), std::string::npos) << t;
    EXPECT_TRUE(wait_until([&] {
        // The flush is asked for again on every try, because the line may reach the log after an
        // earlier flush.
        st_.probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        for (const std::string &l : monitor_log_lines(st_.log_dir))
            if (l.find("NEPH: EEOUTPUT Angle List = 0, 90, 170") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_TRUE(st_.stop());
}

// Angle lists whose count is out of range or lacks angles lose comms.
TEST_F(AuroraTest, A4000BadAngleCountsLoseComms)
{
    start4000();
    AuroraModel m = sim_.model();
    // 19 angles: the count is above 18.
    m.angles.assign(19, 45);
    sim_.set_model(m);
    EXPECT_TRUE(st_.probe.wait_monitor("NEPH: Comms lost")) << st_.client.err();
    // A valid list of two angles must be enough to bring the client back without a restart.
    m.angles = {0, 90};
    sim_.set_model(m);
    EXPECT_TRUE(st_.probe.wait_monitor("NEPH: Comms restored", 40.0)) << st_.client.err();
    EXPECT_TRUE(st_.stop());
}

// Replies ended by 0x0F still poll; replies without a number lose comms
// (the status word has none).
TEST_F(AuroraTest, A4000ReplyFaults)
{
    start4000();
    sim_.set_0f_endings(true);
    NET_NEPHAURORA4000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA4000_INSTANT", &in));
    // The first instant may come from a poll that began before the endings were changed, so the
    // second one is examined.
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA4000_INSTANT", &in));
    EXPECT_NE(in.s.bsp[0], kMVC);
    // The pressure must match the model closely, which shows that the odd ending does not spoil
    // the number before it.
    EXPECT_NEAR(in.P_sample, sim_.model().P, 1e-6);
    // The first fault is taken away before the second is set, so the loss of comms can be put down
    // to the missing numbers alone.
    sim_.set_0f_endings(false);
    sim_.set_no_number(true);
    EXPECT_TRUE(st_.probe.wait_monitor("NEPH: Comms lost")) << st_.client.err();
    sim_.set_no_number(false);
    EXPECT_TRUE(st_.stop());
}

// A zero on request: refused never reached the instrument twice, "**0J5",
// then at its end the zero message, the "c" record and the blanking bit for
// the configured time.
TEST_F(AuroraTest, A4000ZeroOnRequest)
{
    sim_.set_zero_duration(2.0);
    start4000("NEPH;Config;STB,3\n");
    NET_NEPHAURORA4000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA4000_INSTANT", &in));
    AuroraModel m = sim_.model();
    // Raised from 2.5, so the zero must report a shift of 4.0 - 2.5 = 1.5 times the factor.
    m.background[0] = 4.0;
    sim_.set_model(m);
    st_.probe.clear();
    st_.probe.send("MSG_NEPHAURORA4000_ISSUE_ZERO", MSGFLAG_BROADCAST);
    ASSERT_TRUE(sim_.wait_for_command(R"(^\*\*0J5$)")) << st_.client.err();

    // The mode flags are followed through the whole zero: 0x2000 while it runs, 0x4000 while data
    // are blanked after it, then 0.
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_NEPHAURORA4000_MODES" && (x.as<NET_NEPHAURORA4000_Modes>().flags & 0x2000);
    }));
    NET_NEPHAURORA4000_Zero z;
    ASSERT_TRUE(wait_msg("MSG_NEPHAURORA4000_ZERO", &z, 30.0));
    const double zf = factor(m.zero_T_K, m.zero_P);
    EXPECT_NEAR(z.bspBK[0], 4.0 * zf, 1e-6);
    EXPECT_NEAR(z.bspBKshift[0], (4.0 - 2.5) * zf, 1e-6);
    // The clock starts when the test sees the zero message, somewhat after the client sent it. The
    // lower bound is therefore 2 rather than the 3 configured, and the upper one allows for the
    // polls that pass before the flags clear.
    const double t_zero = mono_now();
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_NEPHAURORA4000_MODES" && (x.as<NET_NEPHAURORA4000_Modes>().flags & 0x4000);
    }));
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_NEPHAURORA4000_MODES" && x.as<NET_NEPHAURORA4000_Modes>().flags == 0;
    }));
    const double blanked = mono_now() - t_zero;
    EXPECT_GT(blanked, 2.0);
    EXPECT_LT(blanked, 8.0);
    EXPECT_EQ(commands(R"(^\*\*0J5$)").size(), 1u);

    std::vector<std::string> recs = st_.records("c");
    ASSERT_FALSE(recs.empty());
    EXPECT_NEAR(atof(record_columns(recs.back())[0].c_str()), 4.0 * zf, 0.01);
    std::vector<std::string> s = st_.records("s");
    EXPECT_FALSE(s.empty());
    EXPECT_TRUE(st_.stop());
}

// A short span check: the valve transcript, phases and locks in order,
// results near 0, no calibration, the "k" record and both outputs off.
TEST_F(AuroraTest, A4000SpanCheck)
{
    start4000();
    NET_NEPHAURORA4000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA4000_INSTANT", &in));
    // Noted before the request, so the output commands sent at comms start stay out of the
    // comparison below.
    const size_t from = sim_.received_lines().size();
    st_.probe.clear();
    st_.probe.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", issue_in(3.0, 2.0));
    ProbeMsg rm;
    ASSERT_TRUE(st_.probe.wait_for(
        [](const ProbeMsg &x) { return x.name == "MSG_COMMON_NEPH_SPANCHECK_RESULTS" && x.src == "NEPH"; }, 60.0,
        &rm))
        << st_.client.err();
    NET_COMMON_Neph_SpancheckResults r = rm.as<NET_COMMON_Neph_SpancheckResults>();
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(r.pcterrTS[c], 0, 0.5) << c;
        EXPECT_NEAR(r.pcterrBS[c], 0, 0.5) << c;
    }
    ASSERT_TRUE(wait_phase(0));
    // The zero command is the last one of the sequence, so waiting for it ensures that the list
    // compared next is complete.
    ASSERT_TRUE(sim_.wait_for_command(R"(^\*\*0J5$)", kDeadline, from));
    // The last digit is the state and the two before it the output: DO0011 switches output 01 on
    // and DO0001 output 00. A full check thus opens and closes 01, then 00, then 01 again, and
    // ends with a zero.
    EXPECT_EQ(commands("^DO|^\\*\\*0J5", from),
              (std::vector<std::string>{"DO0011", "DO0010", "DO0001", "DO0000", "DO0011", "DO0010", "**0J5"}));
    AuroraModel m = sim_.model();
    EXPECT_FALSE(m.out00);
    EXPECT_FALSE(m.out01);
    // A check only reports the errors; it must not go on to announce a calibration.
    EXPECT_EQ(st_.probe.count("MSG_NEPH_SPANCALIBRATION"), 0u);
    EXPECT_EQ(span_events(st_.probe, "NEPH"), kSpanCheckEvents);
    std::vector<std::string> k = st_.records("k");
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(record_columns(k[0]).size(), 74u);
    EXPECT_TRUE(st_.stop());
}

// An abort in a CO2 phase closes both outputs and zeros; comms lost in the
// CO2 sample phase release every lock.
TEST_F(AuroraTest, A4000SpanCheckAbortAndCommsLost)
{
    sim_.set_zero_duration(1.0);
    start4000("NEPH;Config;STB,1\n");
    NET_NEPHAURORA4000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA4000_INSTANT", &in));
    size_t from = sim_.received_lines().size();
    st_.probe.clear();
    // The flush of 300 s holds the check in phase 2 long enough for the abort to arrive there.
    st_.probe.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", issue_in(1.0, 300.0));
    ASSERT_TRUE(wait_phase(2, 30.0)) << st_.client.err();
    // The phase message can come before the instrument has carried out the valve command, so the
    // output itself is waited for before aborting.
    ASSERT_TRUE(wait_until([&] { return sim_.model().out00; }));
    st_.probe.send("MSG_COMMON_NEPH_SPANCHECK_ABORT", MSGFLAG_BROADCAST);
    ASSERT_TRUE(wait_phase(0));
    ASSERT_TRUE(sim_.wait_for_command(R"(^\*\*0J5$)", kDeadline, from));
    // The first three commands lead into the CO2 phase. The abort then switches both outputs off,
    // 01 included although it was already off, and starts a zero.
    EXPECT_EQ(commands("^DO|^\\*\\*0J5", from),
              (std::vector<std::string>{"DO0011", "DO0010", "DO0001", "DO0010", "DO0000", "**0J5"}));
    EXPECT_FALSE(sim_.model().out00);
    EXPECT_FALSE(sim_.model().out01);
    EXPECT_TRUE(st_.probe.wait_for_type("MSG_CONTAMINATION_UNBYPASSMUTLI"));
    EXPECT_TRUE(st_.probe.wait_for_type("MSG_FILTER_UNBYPASSMUTLI"));

    // Comms lost in phase 3.
    st_.probe.clear();
    // This time the flush is short, so the check moves on to phase 3 by itself.
    st_.probe.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", issue_in(1.0, 1.0));
    ASSERT_TRUE(wait_phase(3, 30.0)) << st_.client.err();
    // Cleared once phase 3 is reached, so the release messages and the phase 0 awaited below have
    // to come from the loss of comms and not from the aborted run.
    st_.probe.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(wait_phase(0, 60.0));
    EXPECT_TRUE(st_.probe.wait_for_type("MSG_FILTER_UNBYPASSMUTLI"));
    EXPECT_TRUE(st_.probe.wait_for_type("MSG_CONTAMINATION_UNBYPASSMUTLI"));
    EXPECT_TRUE(st_.probe.wait_for_type("MSG_CONTAMINATION_UNCONTAMINATEMUTLI"));
    EXPECT_TRUE(st_.wait_status("MSG_NEPHAURORA4000_STATUS", false));
    sim_.set_silent(false);
    EXPECT_TRUE(st_.stop());
}

namespace {

// Five requests for each of three channels, then seven common ones, 22 in all. Those beginning
// with VI03 are the back scattering requests, which a client set up without backscatter must not
// send.
const std::vector<std::string> kPoll3000 = {
    "VI001", "VI030", "VI007", "VI006", "VI033", "VI002", "VI031", "VI010", "VI009", "VI035", "VI003",
    "VI032", "VI013", "VI012", "VI037", "VI090", "VI000", "VI004", "VI017", "VI018", "VI016", "VI019"};

// One whole poll: the lines from one "VI001" up to the next.
std::vector<std::string> one_poll(const std::vector<std::string> &all)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == "VI001")
            at.push_back(i);
    // Three starts are needed because the poll between the second and the third is returned; the
    // first one is passed over. The empty result before that lets a caller simply try again until
    // enough has come in.
    if (at.size() < 3)
        return {};
    return std::vector<std::string>(all.begin() + at[1], all.begin() + at[2]);
}

} // namespace

// Comms start with its parameter blocks, the poll order, the background
// recovered from the walls, and a zero on request with its "c" record.
TEST_F(AuroraTest, A3000StartPollAndZero)
{
    AuroraModel m = sim_.model();
    // Set before the client is launched, since its start commands already need the answers of a
    // 3000.
    m.model3000 = true;
    sim_.set_model(m);
    sim_.set_zero_duration(1.5);
    start("vak2.neph_aurora3000", "NEPH;Config;STB,1\n");
    ASSERT_TRUE(st_.wait_status("MSG_NEPHAURORA3000_STATUS", true)) << st_.client.err();
    std::vector<std::string> all = sim_.received_lines();
    // The CP06 blocks are requested in pairs, total then back, for each channel: 060 with 063, 061
    // with 064, 062 with 065.
    const std::vector<std::string> start_cmds = {"ID0",   "DO0000", "DO0010", "",      "VI017", "VI019",
                                                 "CP060", "CP063",  "CP061",  "CP064", "CP062", "CP065"};
    // Must stop the test when it fails, because the loop below indexes the transcript by position.
    ASSERT_GE(all.size(), start_cmds.size());
    for (size_t i = 0; i < start_cmds.size(); i++)
        if (!start_cmds[i].empty()) {
            EXPECT_EQ(all[i], start_cmds[i]) << i;
        }
    EXPECT_EQ(all[3].substr(0, 4), "**0S");

    NET_NEPHAURORA3000_Zero z;
    ASSERT_TRUE(wait_msg("MSG_NEPHAURORA3000_ZERO", &z));
    for (int c = 0; c < 3; c++) {
        // Compared without the factor that the 4000's zero needs, and with a wider tolerance, as
        // the background is worked back from the wall values.
        EXPECT_NEAR(z.bspBK[c], m.background[c], 1e-4) << c;
        EXPECT_NEAR(z.bbspBK[c], m.back_background[c], 1e-4) << c;
    }

    ASSERT_TRUE(wait_until([&] { return !one_poll(sim_.received_lines()).empty(); })) << st_.client.err();
    EXPECT_EQ(one_poll(sim_.received_lines()), kPoll3000);
    NET_NEPHAURORA3000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA3000_INSTANT", &in));
    const double f = factor(m.T_K, m.P);
    EXPECT_NEAR(in.s.bsp[0], m.aerosol[0] * f, 1e-4);
    EXPECT_NEAR(in.s.bbsp[2], m.aerosol[2] / 2 * f, 1e-4);

    // Raised from 1.5 to 3.0, so the shift of the second channel must be 1.5.
    m.background[1] = 3.0;
    sim_.set_model(m);
    st_.probe.clear();
    st_.probe.send("MSG_NEPHAURORA3000_ISSUE_ZERO", MSGFLAG_BROADCAST);
    ASSERT_TRUE(wait_msg("MSG_NEPHAURORA3000_ZERO", &z, 30.0)) << st_.client.err();
    EXPECT_NEAR(z.bspBK[1], 3.0, 1e-4);
    EXPECT_NEAR(z.bspBKshift[1], 3.0 - 1.5, 1e-4);
    std::vector<std::string> c = st_.records("c");
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(record_columns(c.back()).size(), 6u + 33 + 33);

    // A zero at 101 C: no background, the shifts stay.
    m.T_K = 374.15;
    sim_.set_model(m);
    // Waiting for a fresh instant lets the client poll at the new temperature before the zero is
    // requested.
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA3000_INSTANT", &in));
    st_.probe.clear();
    st_.probe.send("MSG_NEPHAURORA3000_ISSUE_ZERO", MSGFLAG_BROADCAST);
    // Kept apart from z, whose shifts from the zero before are still needed for the comparison.
    NET_NEPHAURORA3000_Zero z2;
    ASSERT_TRUE(wait_msg("MSG_NEPHAURORA3000_ZERO", &z2, 30.0)) << st_.client.err();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(z2.bspBK[i], kMVC);
        EXPECT_EQ(z2.bbspBK[i], kMVC);
        // With no new background there is no new difference to form, so the shifts must equal the
        // earlier ones exactly; the second channel stays near 1.5.
        EXPECT_EQ(z2.bspBKshift[i], z.bspBKshift[i]);
    }
    EXPECT_TRUE(st_.stop());
}

// Without the backscatter option: no back polls, no back blocks, no zero
// message at comms start, the back values missing.
TEST_F(AuroraTest, A3000WithoutBackscatter)
{
    AuroraModel m = sim_.model();
    m.model3000 = true;
    m.backscatter = false;
    sim_.set_model(m);
    start("vak2.neph_aurora3000", "NEPH;Backscatter,0\n");
    ASSERT_TRUE(st_.wait_status("MSG_NEPHAURORA3000_STATUS", true)) << st_.client.err();
    NET_NEPHAURORA3000_Instant in;
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA3000_INSTANT", &in));
    // A second instant ensures that polling has gone on for a while before the transcript is
    // searched for back requests.
    ASSERT_TRUE(wait_next("MSG_NEPHAURORA3000_INSTANT", &in));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(in.s.bbsp[i], kMVC);
        EXPECT_EQ(in.c.back[i], kMVC);
        EXPECT_NE(in.s.bsp[i], kMVC);
    }
    // Equal counts mean that the alternatives for the back polls and blocks add no match to those
    // for VI017 and VI019.
    EXPECT_EQ(commands("^VI03|^CP06[345]|^VI017|^VI019").size(), commands("^VI017|^VI019").size());
    EXPECT_TRUE(commands("^VI03|^CP06[345]").empty());
    EXPECT_TRUE(st_.of("MSG_NEPHAURORA3000_ZERO").empty());
    // Gives a late zero message time to arrive before its absence is checked.
    st_.probe.pump(0.5);
    for (const ProbeMsg &x : st_.probe.received())
        EXPECT_NE(x.name, "MSG_NEPHAURORA3000_ZERO");
    EXPECT_TRUE(st_.stop());
}

// Blocks cut short at comms start: the walls were never read, so the
// background is missing rather than minus the Rayleigh scattering.
TEST_F(AuroraTest, A3000BlocksCutShort)
{
    AuroraModel m = sim_.model();
    m.model3000 = true;
    sim_.set_model(m);
    // Each block now breaks off after three lines, before the wall values from which the
    // background would be computed.
    sim_.set_block_lines(3);
    start("vak2.neph_aurora3000");
    ASSERT_TRUE(st_.wait_status("MSG_NEPHAURORA3000_STATUS", true, 60.0)) << st_.client.err();
    NET_NEPHAURORA3000_Zero z;
    ASSERT_TRUE(wait_msg("MSG_NEPHAURORA3000_ZERO", &z));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(z.bspBK[i], kMVC) << i;
        EXPECT_EQ(z.bbspBK[i], kMVC) << i;
    }
    // Every block was asked for.
    EXPECT_EQ(commands("^CP06").size(), 6u);
    EXPECT_TRUE(st_.stop());
}
