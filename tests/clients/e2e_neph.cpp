// The TSI nephelometer client as a real process: the server, the serial
// daemon, vak2.neph and the TSI simulator on a pseudo-terminal, watched
// through a bus probe, the simulator's transcript and the data log.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "busprobe.h"
#include "harness.h"
#include "nephspan_probe.h"
#include "net_ds/common.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "net_ds/neph.h"
#include "nephtsi_sim.h"
#include "proc.h"
#include "stamps.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class NephTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start("ttyNEPH"));
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }

    void start(const std::string &extra = "", bool wait_status = true)
    {
        start_services(extra);
        start_client(wait_status);
    }

    void start_services(const std::string &extra = "")
    {
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf("NEPH", sim_.link_path(), log_dir_) +
                                   "NEPH;Config;UnpolledDelay,0.2\n" + extra));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
    }

    void start_client(bool wait_status = true)
    {
        ASSERT_TRUE(client_.start("vak2.neph", {"NEPH"}));
        if (wait_status)
            wait_status_up();
    }

    void wait_status_up()
    {
        ASSERT_TRUE(probe_.wait_for(
            [](const ProbeMsg &m) { return m.name == "MSG_NEPH_STATUS" && m.as<NET_NEPH_Status>().have_comms; },
            30.0))
            << client_.err();
    }

    std::vector<std::string> records(const std::string &code)
    {
        probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        return log_records(log_dir_, "NEPH", "NEPH" + code);
    }

    // A column of the first record of a type, by the name in its header.
    double record_value(const std::string &code, const std::string &column)
    {
        const std::string lead = "!row;colhdr;NEPH" + code + ",";
        std::vector<std::string> names;
        for (const std::string &l : log_lines(log_dir_, "NEPH"))
            if (l.compare(0, lead.size(), lead) == 0)
                names = split(l.substr(lead.size()), ';'); // the code, then the columns
        std::vector<std::string> recs = records(code);
        if (recs.empty())
            return NAN;
        std::vector<std::string> fields = split(recs.front(), ',');
        for (size_t i = 0; i < names.size() && i < fields.size(); i++)
            if (names[i] == column)
                return atof(fields[i].c_str());
        ADD_FAILURE() << "no column " << column;
        return NAN;
    }

    static std::vector<std::string> split(const std::string &s, char sep)
    {
        std::vector<std::string> out;
        size_t from = 0, at;
        while ((at = s.find(sep, from)) != std::string::npos) {
            out.push_back(s.substr(from, at - from));
            from = at + 1;
        }
        out.push_back(s.substr(from));
        return out;
    }

    // A lamp at V and I (above the limit) on start: the monitor message and
    // the power set.
    void start_with_lamp_limit(double V, double I, int watts)
    {
        NephTsiModel m = sim_.model();
        m.lamp_V = V;
        m.lamp_I = I;
        sim_.set_model(m);
        start();
        const std::string w = std::to_string(watts);
        ASSERT_TRUE(probe_.wait_monitor("NEPH: Lamp current too high, power reduced to " + w +
                                        " watts - replace lamp immediately"))
            << client_.err();
        ASSERT_TRUE(sim_.wait_for_command("^SP" + w + "$"));
    }

    // Commands the simulator received from index `from` on that match re.
    std::vector<std::string> commands(const std::string &re, size_t from = 0)
    {
        std::vector<std::string> out, all = sim_.received_lines();
        std::regex r(re);
        for (size_t i = from; i < all.size(); i++)
            if (std::regex_search(all[i], r))
                out.push_back(all[i]);
        return out;
    }

    std::vector<ProbeMsg> of(const std::vector<std::string> &names)
    {
        std::vector<ProbeMsg> out;
        for (const ProbeMsg &m : probe_.received())
            for (const std::string &n : names)
                if (m.name == n && m.src == "NEPH")
                    out.push_back(m);
        return out;
    }

    NET_COMMON_Neph_SpancheckIssue issue_in(double phase_s, double co2_flush_s)
    {
        return span_issue_in(phase_s, co2_flush_s);
    }

    bool wait_phase(int phase, double timeout = kDeadline)
    {
        return wait_span_phase(probe_, "NEPH", phase, timeout);
    }

    // A check with a long CO2 flush, waited for until the CO2 flows.
    void start_check_in_co2()
    {
        probe_.clear();
        probe_.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", issue_in(1.0, 300.0));
        ASSERT_TRUE(wait_phase(2, 30.0)) << client_.err();
        ASSERT_TRUE(wait_until([&] { return sim_.model().s.b == 0; }));
    }

    // After comms come back: the configured settings of kOwnSettings, in the
    // client's configuration and in the instrument.
    void expect_own_settings_after_reconnect()
    {
        ASSERT_TRUE(probe_.wait_monitor("NEPH: Comms restored", 60.0)) << client_.err();
        ProbeMsg cfg;
        ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_NEPH_CONFIG"; }, kDeadline, &cfg));
        NET_NEPH_Config c = cfg.as<NET_NEPH_Config>();
        EXPECT_EQ(c.smz, 5);
        EXPECT_EQ(c.b, 200);
        EXPECT_EQ(c.sx, 0);
        ASSERT_TRUE(wait_until([&] { return sim_.model().s.b == 200; }));
        NephTsiModel m = sim_.model();
        EXPECT_EQ(m.s.smz, 5);
        EXPECT_EQ(m.s.sx, 0);
    }

    NephTsiSim sim_;
    Process server_, seriald_, client_;
    BusProbe probe_;
    std::string log_dir_;
};

const char *const kLocks[] = {"MSG_FILTER_BYPASSMULTI", "MSG_FILTER_UNBYPASSMUTLI", "MSG_CONTAMINATION_BYPASSMULTI",
                              "MSG_CONTAMINATION_UNBYPASSMUTLI", "MSG_CONTAMINATION_CONTAMINATEMULTI",
                              "MSG_CONTAMINATION_UNCONTAMINATEMUTLI"};

} // namespace

// Start-up: the exact command transcript with the clock, the status, the
// configuration with the instrument's read-backs, the zero schedule and
// the instants; an average record from the bus; the exit commands.
TEST_F(NephTest, StartUpRecordsAndAnOrderlyStop)
{
    NephTsiModel m = sim_.model();
    m.aerosol[0] = 30e-6;
    m.aerosol[1] = 20e-6;
    m.aerosol[2] = 10e-6;
    sim_.set_model(m);
    const time_t launched = time(nullptr);
    start("NEPH;ZeroHours,1\nNEPH;ZeroAt;15:00,1\n", false);
    ASSERT_TRUE(sim_.wait_for_command("^STT", 30.0)) << client_.err();
    const time_t started = time(nullptr);
    wait_status_up();

    const std::vector<std::string> want = {
        "UE", "UE", "UE", "SD0", "SB0,0", "UD1", "UZ1", "UY1", "UT0", "UP3", "STT", "SMZ1", "STA1", "STB62", "STP30600",
        "STZ300", "SMB1", "SP75", "L1", "SX0", "SX0", "B255", "SVB", "SVG", "SVR", "SKB", "SKG", "SKR", "RY", "RD",
        "RZ", "UB"};
    // The status can come before the last start command is in.
    ASSERT_TRUE(sim_.wait_lines(want.size())) << sim_.received();
    std::vector<std::string> got = sim_.received_lines();
    got.resize(want.size());
    std::string clock = got[10];
    got[10] = clock.substr(0, 3);
    EXPECT_EQ(got, want);
    int f[6];
    ASSERT_EQ(sscanf(clock.c_str(), "STT%d,%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]), 6) << clock;
    struct tm tm = {};
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    // The client's time when it set the clock: after its launch, before the
    // command was seen here.
    EXPECT_GE(timegm(&tm), launched);
    EXPECT_LE(timegm(&tm), started);

    ProbeMsg cfg;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_NEPH_CONFIG"; }, kDeadline, &cfg));
    NET_NEPH_Config c = cfg.as<NET_NEPH_Config>();
    EXPECT_EQ(c.svb, 1000);
    EXPECT_EQ(c.svg, 1010);
    EXPECT_EQ(c.svr, 990);
    // No K2 configured: the instrument's stays and is taken in.
    EXPECT_DOUBLE_EQ(c.skg[1], 2.1e-3);
    EXPECT_EQ(c.smz, 1);
    EXPECT_EQ(c.b, 255);

    ProbeMsg zs;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_NEPH_ZEROSCHEDULE"; }, kDeadline, &zs));
    const double next = zs.as<NET_NEPH_ZeroSchedule>().time_next;
    EXPECT_EQ(fmod(next, 3600.0), 900.0);
    EXPECT_GE(next, (double)started - 5);
    EXPECT_LE(next, (double)started + 3600);

    // Instants every second, scattering in m-1.
    ASSERT_TRUE(wait_until([&] {
        probe_.pump(0.1);
        return of({"MSG_COMMON_NEPH_INSTANT"}).size() >= 4;
    }));
    std::vector<ProbeMsg> inst = of({"MSG_COMMON_NEPH_INSTANT"});
    NET_COMMON_Neph_Instant b = inst.back().as<NET_COMMON_Neph_Instant>();
    // Each due a second on from the pass of the one before; late passes
    // only widen a gap, and not by a second each.
    const std::vector<double> t = stamps_of(inst, &NET_COMMON_Neph_Instant::start_time);
    EXPECT_TRUE(spaced_at_least(t, 1.0));
    EXPECT_LT(mean_spacing(t), 2.0);
    EXPECT_NEAR(b.in.bsp[0], 30e-6, 1e-9);
    EXPECT_NEAR(b.in.bbsp[2], 10e-6 / 8, 1e-9);
    EXPECT_NEAR(b.in.T_neph, 22.0, 1e-9);

    // An average period from the bus: the record of what came.
    probe_.clear();
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_NEPH_AVERAGE"));
    const double Td = 1 / (log(0.30) / (-5423) + 1 / 295.15) - 273.15;
    const double RHu = 100 * exp(5423 * (1 / 294.65 - 1 / (Td + 273.15)));
    char rh[16];
    snprintf(rh, sizeof rh, "%05.1f", RHu);
    const std::string want_a = std::string("NEPHa,TST,1500000000,2017-07-14T02:40:00Z,0000,0000,021.5,022.0,") + rh +
                               ",030.0,1013.3,0030.00,0020.00,0010.00,0003.75,0002.50,0001.25";
    ASSERT_TRUE(wait_until([&] { return !records("a").empty(); }));
    EXPECT_EQ(records("a").front(), want_a);

    const size_t before = sim_.received_lines().size();
    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit());
    EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    EXPECT_EQ(commands("^(UE|SP\\d+)$", before), (std::vector<std::string>{"UE", "SP75"}));
}

// An inlet at 0 K: the inlet humidity it gives would be infinite, and goes
// on the bus as missing.
TEST_F(NephTest, InletAtZeroKelvinGivesMissingInletHumidity)
{
    start();
    NephTsiModel m = sim_.model();
    m.inlet_below = m.T_C + 273.15;
    sim_.set_model(m);
    ProbeMsg got;
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &x) {
            return x.name == "MSG_NEPH_INSTANT" && std::fabs(x.as<NET_NEPH_Instant>().T_inlet + 273.15) < 1e-6;
        },
        kDeadline, &got))
        << client_.err();
    const NET_NEPH_Instant in = got.as<NET_NEPH_Instant>();
    EXPECT_EQ(in.RH_inlet, MVC);
    EXPECT_TRUE(std::isfinite(in.running.RH_inlet));
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &x) {
            return x.name == "MSG_COMMON_NEPH_INSTANT" &&
                   std::fabs(x.as<NET_COMMON_Neph_Instant>().in.T_inlet + 273.15) < 1e-6;
        },
        kDeadline, &got));
    const NET_COMMON_Neph_Instant ci = got.as<NET_COMMON_Neph_Instant>();
    EXPECT_EQ(ci.in.RH_inlet, MVC);
    const double *v = (const double *)&ci;
    for (size_t i = 0; i < sizeof ci / sizeof(double); i++)
        EXPECT_TRUE(std::isfinite(v[i])) << "value " << i;
}

// A lamp reading far beyond what the SP command takes: the power set is the
// command's largest, not a cut of it to a short.
TEST_F(NephTest, LampLimitBeyondTheSettingRange)
{
    start_with_lamp_limit(100000.0, 7.2, 150);
}

// A zero on command with a photomultiplier that drifted, and a lamp that
// draws too much current.
TEST_F(NephTest, ZeroWithPmtDiscrepancyAndLampLimit)
{
    start_with_lamp_limit(11.0, 7.2, 71);
    if (HasFatalFailure())
        return;

    NephTsiModel m = sim_.model();
    m.s.sv[0] = 950;
    m.lamp_I = 6.0;
    sim_.set_model(m);
    const size_t before = sim_.received_lines().size();
    probe_.clear();
    probe_.send("MSG_NEPH_ISSUE_ZERO", 0, "NEPH");
    ASSERT_TRUE(probe_.wait_monitor("NEPH: PMT Voltage read discrepancy (1000->950, 1010->1010, 990->990)"));
    ProbeMsg z;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_NEPH_ZERO"; }, kDeadline, &z));
    ASSERT_TRUE(sim_.wait_for_command("^UB$", kDeadline, sim_.received_lines().size() - 1));
    std::vector<std::string> zero_cmds = commands("^(UE|SV.|Z|UB)$", before);
    const std::vector<std::string> want_zero = {"UE", "UE", "SVB", "SVG", "SVR", "Z", "UB"};
    ASSERT_GE(zero_cmds.size(), want_zero.size());
    zero_cmds.erase(zero_cmds.begin(), zero_cmds.end() - (long)want_zero.size());
    EXPECT_EQ(zero_cmds, want_zero);
    // Background: the simulator's wall light, air's Rayleigh scattering removed.
    NET_NEPH_Zero zero = z.as<NET_NEPH_Zero>();
    EXPECT_NEAR(zero.bspBK[0], 3e-6, 1e-11);
    EXPECT_NEAR(zero.bbspBK[2], 0.5e-6, 1e-11);
    ASSERT_TRUE(wait_until([&] { return records("c").size() >= 2; })) << "start-up zero and the commanded one";
    const std::string c = records("c").back();
    const std::string tail = ",0003.00,0002.00,0001.00,0001.50,0001.00,0000.50";
    EXPECT_EQ(c.substr(c.size() - std::min(c.size(), tail.size())), tail) << c;
}

// Silence loses the instrument and its return restores it; garbage ends the
// comms at the eleventh bad report.
TEST_F(NephTest, SlowCommsLostRestoredAndExcessiveBadReports)
{
    start();
    sim_.set_silent(true);
    ASSERT_TRUE(probe_.wait_monitor("NEPH: Comms lost")) << client_.err();
    sim_.set_silent(false);
    ASSERT_TRUE(probe_.wait_monitor("NEPH: Comms restored", 60.0)) << client_.err();
    ASSERT_TRUE(probe_.wait_for_type("MSG_NEPH_STATUS"));

    probe_.clear();
    sim_.set_garbled(true);
    ASSERT_TRUE(probe_.wait_monitor("NEPH: Excessive bad reports", 30.0)) << client_.err();
    ASSERT_TRUE(probe_.wait_monitor("NEPH: Comms lost"));
}

// A complete span check with phases of a few seconds: phases at the
// request's times, the locks in order, the valve and blower commands, the
// results and the calibration the simulator was given.
TEST_F(NephTest, SpanCheckRecoversTheInstrumentConstants)
{
    // The simulated counts carry the dead time of each colour's K1, which
    // the client reads back and corrects. The station's air holds aerosol,
    // as on the demo station; the check samples particle-free air and CO2.
    NephTsiModel m0 = sim_.model();
    m0.station_aerosol();
    sim_.set_model(m0);
    start();
    probe_.clear();
    const size_t before = sim_.received_lines().size();
    NET_COMMON_Neph_SpancheckIssue req = issue_in(4.0, 4.0);
    // A second request in the same batch must not step the same check.
    probe_.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", req);
    probe_.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", req);
    ProbeMsg cal;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_NEPH_SPANCALIBRATION"; }, 90.0, &cal))
        << client_.err();
    ASSERT_TRUE(wait_phase(0));
    // The stop step ends with the instrument's zero and unpolled mode.
    ASSERT_TRUE(sim_.wait_for_command("^Z$", kDeadline, before));
    ASSERT_TRUE(sim_.wait_for_command("^UB$", kDeadline, sim_.received_lines().size() - 1));

    std::vector<ProbeMsg> seq = of({"MSG_COMMON_NEPH_SPANCHECK_PHASE", kLocks[0], kLocks[1], kLocks[2], kLocks[3],
                                    kLocks[4], kLocks[5], "MSG_COMMON_NEPH_SPANCHECK_RESULTS",
                                    "MSG_NEPH_SPANCALIBRATION"});
    std::vector<std::string> names;
    std::vector<double> times;
    for (const ProbeMsg &x : seq) {
        std::string n = x.name;
        if (n == "MSG_COMMON_NEPH_SPANCHECK_PHASE") {
            NET_COMMON_Neph_SpancheckPhase p = x.as<NET_COMMON_Neph_SpancheckPhase>();
            n = "phase" + std::to_string((int)p.phase);
            times.push_back(p.next_time);
        }
        names.push_back(n);
    }
    const std::vector<std::string> want = {"MSG_FILTER_BYPASSMULTI",
                                           "phase1",
                                           "MSG_CONTAMINATION_BYPASSMULTI",
                                           "MSG_CONTAMINATION_CONTAMINATEMULTI",
                                           "phase2",
                                           "phase3",
                                           "MSG_CONTAMINATION_UNBYPASSMUTLI",
                                           "MSG_CONTAMINATION_UNCONTAMINATEMUTLI",
                                           "phase4",
                                           "phase5",
                                           "MSG_COMMON_NEPH_SPANCHECK_RESULTS",
                                           "MSG_NEPH_SPANCALIBRATION",
                                           "MSG_FILTER_UNBYPASSMUTLI",
                                           "phase0"};
    EXPECT_EQ(names, want);
    const std::vector<double> want_t = {req.end_init_air_flush, req.end_init_co2_flush, req.end_co2_sample,
                                        req.end_sample_air_flush, req.end_air_sample, -1};
    EXPECT_EQ(times, want_t);

    EXPECT_EQ(commands("^(SMZ\\d+|B\\d+|SX\\d+|VZ|VN|Z)$", before),
              (std::vector<std::string>{"SMZ0", "VZ", "SX0", "SX0", "B0", "SX5000", "SX5000", "SX0", "SX0", "B255",
                                        "SMZ1", "SX0", "SX0", "B255", "Z"}));

    ProbeMsg res;
    ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_NEPH_SPANCHECK_RESULTS", kDeadline, &res));
    NET_COMMON_Neph_SpancheckResults r = res.as<NET_COMMON_Neph_SpancheckResults>();
    NET_NEPH_SpancheckCalibration k = cal.as<NET_NEPH_SpancheckCalibration>();
    const NephTsiModel model = sim_.model();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(r.pcterrTS[i], 0, 0.01);
        EXPECT_NEAR(r.pcterrBS[i], 0, 0.01);
        EXPECT_NEAR(k.k2[i], model.true_k2[i], model.true_k2[i] * 1e-4);
        EXPECT_NEAR(k.k4[i], model.true_k4[i], model.true_k4[i] * 1e-4);
    }
    EXPECT_LT(r.avgErr, 0.01);
    ASSERT_TRUE(wait_until([&] { return records("k").size() == 1; }));
    // The record's sensitivities: with both runs at one density the wall
    // light cancels, and the rise of the count rate per unit of Rayleigh
    // scattering is (cal - dark) / K2, times K4 backwards.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const double ts = (model.cal_rate - model.dark_rate) / model.true_k2[i] * model.bsg_air[i];
        const std::string c(1, "BGR"[i]);
        EXPECT_NEAR(record_value("k", "Csn" + c + "_NEPH") / ts, 1, 1e-3);
        EXPECT_NEAR(record_value("k", "Cbsn" + c + "_NEPH") / (ts * model.true_k4[i]), 1, 1e-3);
        EXPECT_NEAR(record_value("k", "ZK2" + c + "_NEPH") / model.true_k2[i], 1, 1e-3);
    }
    EXPECT_EQ(model.s.b, 255);
    EXPECT_EQ(model.s.sx, 0);
    EXPECT_EQ(model.s.smz, 1);
    // The closing zero puts the cell back on the station's air.
    EXPECT_TRUE(wait_until([&] { return !sim_.model().zero_air; }));
}

// An abort while the CO2 flows: no results, every lock released, and the
// saved blower and valve settings back in the instrument.
TEST_F(NephTest, AbortInACo2PhaseRestoresBlowerAndValve)
{
    start();
    start_check_in_co2();
    const size_t before = sim_.received_lines().size();
    probe_.send("MSG_COMMON_NEPH_SPANCHECK_ABORT", MSGFLAG_BROADCAST);
    ASSERT_TRUE(wait_phase(0));
    ASSERT_TRUE(sim_.wait_for_command("^Z$", kDeadline, before));
    EXPECT_EQ(commands("^(SMZ\\d+|B\\d+|SX\\d+|VZ|VN|Z)$", before),
              (std::vector<std::string>{"SMZ1", "VN", "SX0", "SX0", "B255", "Z"}));
    NephTsiModel m = sim_.model();
    EXPECT_EQ(m.s.b, 255);
    EXPECT_EQ(m.s.sx, 0);
    EXPECT_EQ(m.s.smz, 1);
    for (const char *l : {kLocks[1], kLocks[3], kLocks[5]})
        EXPECT_TRUE(probe_.wait_for([&](const ProbeMsg &x) { return x.name == l && x.src == "NEPH"; })) << l;
    EXPECT_EQ(probe_.count("MSG_COMMON_NEPH_SPANCHECK_RESULTS", "NEPH"), 0u);
}

// End times that tolerant unpacking fills with the missing time (-1), or
// that are no number at all: each phase is due at once, the check runs
// through and frees its locks, a new request runs, and an abort afterwards
// finds nothing to end.
TEST_F(NephTest, SlowRequestsWithMissingOrNonNumberEndTimesRunThrough)
{
    start();
    for (double bad : {-1.0, (double)NAN}) {
        SCOPED_TRACE(bad);
        probe_.clear();
        NET_COMMON_Neph_SpancheckIssue req = {bad, bad, bad, bad, bad};
        probe_.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", req);
        ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_NEPH_SPANCHECK_RESULTS", 60.0)) << client_.err();
        ASSERT_TRUE(wait_phase(0));
        EXPECT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_FILTER_UNBYPASSMUTLI"; }));
        for (const ProbeMsg &m : of({"MSG_COMMON_NEPH_SPANCHECK_PHASE"})) {
            NET_COMMON_Neph_SpancheckPhase p = m.as<NET_COMMON_Neph_SpancheckPhase>();
            if (p.phase != NET_COMMON_NEPH_SC_NONE) {
                EXPECT_TRUE(std::isfinite(p.next_time) && p.next_time > 0) << p.phase;
            }
        }
        probe_.send("MSG_COMMON_NEPH_SPANCHECK_ABORT", MSGFLAG_BROADCAST);
    }
    probe_.clear();
    EXPECT_TRUE(probe_.wait_for_type("MSG_NEPH_INSTANT")) << "the client lives on";
    EXPECT_TRUE(client_.running());
}

// Settings that differ from the defaults, so that only values really saved
// at the start can come back.
const char *const kOwnSettings = "NEPH;Config;SMZ,5\nNEPH;Config;B,200\n";

// Comms lost while the CO2 flows: phase 0 and the releases at once, and the
// next connection writes the saved settings, not the span ones.
TEST_F(NephTest, SlowCommsLostInACo2PhaseRestoresTheSavedSettings)
{
    start(kOwnSettings);
    ASSERT_EQ(sim_.model().s.smz, 5);
    start_check_in_co2();
    sim_.set_silent(true);
    ASSERT_TRUE(probe_.wait_monitor("NEPH: Comms lost")) << client_.err();
    ASSERT_TRUE(wait_phase(0));
    for (const char *l : {kLocks[1], kLocks[3], kLocks[5]})
        EXPECT_GE(probe_.count(l, "NEPH"), 1u) << l;
    probe_.clear();
    sim_.set_silent(false);
    expect_own_settings_after_reconnect();
}

// The start's first exchange fails: the check never took its lock nor saved
// anything, so the next connection writes the configured settings.
TEST_F(NephTest, SlowAStartWhoseFirstExchangeFailsLeavesTheSettings)
{
    sim_.set_report_period(0.2);
    start(kOwnSettings);
    ASSERT_EQ(sim_.model().s.b, 200);
    probe_.clear();
    const size_t before = sim_.received_lines().size();
    sim_.set_ignore_stop(true);
    probe_.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", issue_in(1.0, 300.0));
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_NEPH_STATUS" && !m.as<NET_NEPH_Status>().have_comms; }, 30.0))
        << client_.err();
    ASSERT_TRUE(wait_phase(0));
    EXPECT_EQ(probe_.count("MSG_FILTER_BYPASSMULTI", "NEPH"), 0u);
    EXPECT_TRUE(commands("^(SMZ\\d+|B\\d+)$", before).empty()) << "nothing was written yet";
    sim_.set_ignore_stop(false);
    expect_own_settings_after_reconnect();
    EXPECT_EQ(probe_.count("MSG_COMMON_NEPH_SPANCHECK_RESULTS", "NEPH"), 0u);
}

// Started after the controller announced a contamination (with its lock
// flags) and a bypass that the server keeps: the first average already
// leaves the samples out and carries the flags; each state holds until it
// is announced over.
TEST_F(NephTest, ALateClientFollowsKeptContaminationAndBypass)
{
    start_services("NEPH;AverageOnContam,FALSE\nNEPH;AverageOnBypass,FALSE\n");
    auto announce = [&](const char *name, BOOL on) {
        NET_LOG_AVG_Contamination st{on, -1.0}; // the bypass payload has the same shape
        probe_.send_struct(name, MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, st);
        ASSERT_TRUE(probe_.wait_for(
            [&](const ProbeMsg &m) { return m.name == name && m.as<NET_LOG_AVG_Contamination>().contaminated == on; }));
    };
    announce("MSG_LOG_AVG_CONTAMINATION", TRUE);
    NET_LOG_AVG_ContamFlags cf{0x0001};
    probe_.send_struct("MSG_LOG_AVG_CONTAM_FLAGS", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, cf);
    announce("MSG_LOG_AVG_BYPASS", TRUE);
    start_client();

    double start = 1500000000.0;
    auto average = [&](size_t n) {
        probe_.pump(1.5);
        NET_LOG_NewAverage na{};
        na.starttime = start;
        start += 60;
        probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
        ASSERT_TRUE(wait_until([&] { return records("a").size() == n; })) << client_.err();
    };
    average(1);
    announce("MSG_LOG_AVG_CONTAMINATION", FALSE);
    average(2);
    announce("MSG_LOG_AVG_BYPASS", FALSE);
    average(3);
    // Fields: F1 (system flags), F2, then the averaged values, which show
    // their fill text when nothing was averaged.
    const std::vector<std::string> recs = records("a");
    struct Want {
        const char *flags;
        bool averaged;
    } want[] = {{"0002", false}, {"0002", false}, {"0000", true}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(recs[i]);
        std::vector<std::string> f;
        std::stringstream line(recs[i]);
        for (std::string x; std::getline(line, x, ',');)
            f.push_back(x);
        ASSERT_GT(f.size(), 8u);
        EXPECT_EQ(f[4], want[i].flags);
        for (size_t c = 6; c < f.size(); c++)
            EXPECT_EQ(f[c].rfind("999", 0) != 0, want[i].averaged) << "field " << c;
    }
}
