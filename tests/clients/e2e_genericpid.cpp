// The software PID loop as a real process: the server, vak2.genericpid and
// a bus probe that plays the PV publisher with chosen times; then relay
// tuning and control against the shared-I/O plant, and one loop closed
// through the uMAC client and its simulator's plant.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "busprobe.h"
#include "harness.h"
#include "io_plant.h"
#include "net_ds/genericpid.h"
#include "net_ds/io.h"
#include "net_ds/server.h"
#include "proc.h"
#include "station.h"
#include "umac_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Serves in both directions: the tests send it as a value that is absent and expect it where the
// client has nothing to report.
constexpr double kMissing = 9.999e-99;

// The members are public, not protected as is usual for a fixture, because the callbacks stored in
// Step call send_sp() and use probe_ from outside the class.
class GenericPidTest : public ::testing::Test {
public:
    void SetUp() override
    {
        log_dir_ = test_path("log");
        // The result has to be 0, so a directory left at this path fails the test before old log
        // lines could be counted.
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }

    // Uses log_dir_, which SetUp() fills, so it can be called from a test body but not from a
    // constructor.
    std::string base_conf() { return "Disk;StationID,tst\nDisk;LogDir," + log_dir_ + "\n"; }

    // A client under prefix with its section lines (without the prefix).
    static std::string section(const std::string &prefix, const std::vector<std::string> &lines)
    {
        // For example, "GP1" with the line "P,2" gives "GP1;fil;name,GP1" and then "GP1;P,2", so
        // case tables can leave the prefix out.
        std::string c = prefix + ";fil;name," + prefix + "\n";
        for (const std::string &l : lines)
            c += prefix + ";" + l + "\n";
        return c;
    }

    // The client announces its tuning status when it starts, and that is the sign that it is on
    // the bus. The configuration, the server and the probe's connection have to be in place before
    // this call.
    void start_client(Process &p, const std::string &prefix)
    {
        ASSERT_TRUE(p.start("vak2.genericpid", {prefix}));
        ASSERT_TRUE(probe_.wait_for([&](const ProbeMsg &m) {
            return m.name == "MSG_GENERICPID_TUNING_STATUS" && m.src == prefix;
        })) << p.err();
    }

    std::vector<ProbeMsg> of(const std::string &name, const std::string &src)
    {
        std::vector<ProbeMsg> out;
        for (const ProbeMsg &m : probe_.received())
            if (m.name == name && m.src == src)
                out.push_back(m);
        return out;
    }

    // The time in the message is the one the controller works with, which lets a test choose dt
    // freely. Channels keep their order, and a name may occur twice. The caller keeps names and
    // count within the message's arrays.
    void send_pv(const std::vector<std::pair<std::string, double>> &chans, double t)
    {
        NET_IO_MultiReal mr{};
        mr.curtime = t;
        for (const auto &c : chans) {
            strcpy(mr.chans[mr.n].name, c.first.c_str());
            mr.chans[mr.n++].val = c.second;
        }
        probe_.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
    }

    void send_sp(const std::string &to, double sp)
    {
        NET_GENERICPID_Setpoint s{sp};
        probe_.send_struct("MSG_GENERICPID_SET", 0, to.c_str(), s);
    }

    std::string log_dir_;
    Process server_;
    BusProbe probe_;
};

// Gains P 2, I 4 s, D 1 s and set point 10 unless a case says otherwise.
const std::vector<std::string> k_gains = {"P,2", "I,4", "D,1"};

struct Step {
    double t;
    std::vector<std::pair<std::string, double>> chans;
    std::vector<double> outs; // out of each MSG_GENERICPID_INSTANT the step makes
    // Runs before the PV of its step is sent, and the test then waits for the set point to be
    // announced.
    std::function<void(GenericPidTest *)> before = nullptr;
};

TEST_F(GenericPidTest, ControlStepsFollowTheFormula)
{
    // The controller's first time is its reset (now), so the first step at
    // t = 1000 runs no control and sets the time. By hand, with e = 10 - pv:
    // t 1001 pv 8: e 2, I term 0 + 0, D (2 - 0) * 1 / 1 = 2, out 2 (0 + 2 + 2) = 8
    // t 1003 pv 9: e 1, I term 0 + 2 * 2 / 4 = 1, D (1 - 2) / 2 = -0.5, out 3
    // t 1004 pv 12: e -2, I term 1 + 1 / 4 = 1.25, D -3, out -7.5
    auto set_sp = [](double sp) { return [sp](GenericPidTest *t) { t->send_sp("GP1", sp); }; };
    struct Case {
        const char *what;
        std::vector<std::string> conf;
        std::vector<Step> steps;
        // Shorter than the list of instants, because a step that runs no control still reports the
        // last output but publishes nothing. The channel sent twice reports 8 and 8, while 8 goes
        // out once.
        std::vector<double> sets; // the outputs published
    } cases[] = {
        {"gains",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "I,4", "D,1"},
         {{1000, {{"PV", 8}}, {kMissing}},
          {1001, {{"PV", 8}}, {8}},
          {1003, {{"PV", 9}}, {3}},
          {1004, {{"PV", 12}}, {-7.5}}},
         {8, 3, -7.5}},
        {"clamps: out to [-3, 5], I term to at most 1, D term to at least -1",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "P;min,-3", "P;max,5", "I,4", "I;max,1", "D,1",
          "D;min,-1"},
         {{1000, {{"PV", 8}}, {kMissing}},
          {1001, {{"PV", 8}}, {5}},
          {1003, {{"PV", 9}}, {3}},
          {1004, {{"PV", 12}}, {-3}}},
         {5, 3, -3}},
        {"calibrations: PV 1 + 2 pv, output times 10",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,1", "cal;PV,1;2", "cal;Out,0;10"},
         {{1000, {{"PV", 4}}, {kMissing}}, {1001, {{"PV", 4}}, {10}}, {1002, {{"PV", 3}}, {30}}},
         {10, 30}},
        {"inverse: e = pv - 10",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "Inverse,T"},
         {{1000, {{"PV", 4}}, {kMissing}}, {1001, {{"PV", 12}}, {4}}, {1002, {{"PV", 7}}, {-6}}},
         {4, -6}},
        {"the channel twice in one message: the second has dt 0; names match case-sensitively",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "I,4", "D,1"},
         {{1000, {{"PV", 8}}, {kMissing}},
          {1001, {{"PV", 8}, {"OTHER", 1}, {"PV", 9}}, {8, 8}},
          {1002, {{"pv", 9}}, {}},
          {1003, {{"PV", 9}}, {3}}},
         {8, 3}},
        {"no set point until one comes",
         {"chan;PV,PV", "chan;Out,OUT", "P,1"},
         {{1000, {{"PV", 8}}, {kMissing}},
          {1001, {{"PV", 8}}, {kMissing}},
          {1002, {{"PV", 8}}, {2}, set_sp(10)},
          {1003, {{"PV", 8}}, {2}, set_sp(kMissing)}},
         {2}},
        {"AssumeStablity presets the I term to 10 / 2",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "I,4", "AssumeStablity,T"},
         {{1000, {{"PV", 8}}, {kMissing}}, {1001, {{"PV", 8}}, {14}}},
         {14}},
        {"AssumeStablity 0.5 is a non-zero number: true as well",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "I,4", "AssumeStablity,0.5"},
         {{1000, {{"PV", 8}}, {kMissing}}, {1001, {{"PV", 8}}, {14}}},
         {14}},
        {"SPVar through its calibration: 2 * 4 + 1 = 9",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,1", "SPVar;SPX;cal,1;2"},
         {{1000, {{"PV", 8}}, {kMissing}},
          {1001, {{"PV", 8}},
           {1},
           [](GenericPidTest *t) {
               NET_IO_Real r{};
               // Lower case on purpose: the set point variable is matched without regard to case,
               // unlike the PV channel. The value 4 becomes 9, and 9 - 8 gives 1, where the
               // configured set point of 10 would have given 2.
               strcpy(r.name, "spx");
               r.val = 4;
               t->probe_.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, r);
           }}},
         {1}},
        {"a missing PV runs no step and leaves the time: the next dt is 2",
         {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "I,4", "D,1"},
         {{1000, {{"PV", 8}}, {kMissing}},
          {1001, {{"PV", 8}}, {8}},
          {1002, {{"PV", kMissing}, {"PV", NAN}}, {8, 8}},
          {1003, {{"PV", 9}}, {3}}},
         {8, 3}},
    };
    ASSERT_TRUE(write_vak_conf(base_conf()));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The server keeps running through all the cases. Each new client reads the file as it
        // starts, so its section has to be written first.
        ASSERT_TRUE(write_vak_conf(base_conf() + section("GP1", c.conf)));
        // The clients of all cases share one name, so messages of the case before would otherwise
        // be counted with this one.
        probe_.clear();
        Process client;
        start_client(client, "GP1");
        // In order through one link: a step waits only for a set point
        // before it (the library's handlers run after the client's in a pass).
        std::vector<double> outs;
        for (const Step &s : c.steps) {
            if (s.before) {
                // The count is taken before the request, because announcements of earlier set
                // points may be there already and would satisfy a plain check for one.
                size_t sps = of("MSG_GENERICPID_SETPOINT", "GP1").size();
                s.before(this);
                ASSERT_TRUE(wait_until([&] { return of("MSG_GENERICPID_SETPOINT", "GP1").size() > sps; }));
            }
            send_pv(s.chans, s.t);
            outs.insert(outs.end(), s.outs.begin(), s.outs.end());
        }
        ASSERT_TRUE(wait_until([&] { return of("MSG_GENERICPID_INSTANT", "GP1").size() >= outs.size(); }))
            << client.err();
        std::vector<ProbeMsg> inst = of("MSG_GENERICPID_INSTANT", "GP1");
        // The wait above ends at enough instants, and this turns surplus ones into a failure. As
        // an ASSERT it also protects the indexing that follows.
        ASSERT_EQ(inst.size(), outs.size());
        for (size_t i = 0; i < outs.size(); i++)
            EXPECT_NEAR(inst[i].as<NET_GENERICPID_Instant>().out, outs[i], 1e-9) << i;
        std::vector<double> sets;
        for (const ProbeMsg &m : of("MSG_IO_SET_REAL", "GP1")) {
            auto r = m.as<NET_IO_Real>();
            EXPECT_STREQ(r.name, "OUT");
            sets.push_back(r.val);
        }
        // Compared exactly, unlike the instants above: the chosen inputs lead to outputs that a
        // double holds without rounding.
        EXPECT_EQ(sets, c.sets);
        ASSERT_TRUE(client.signal(SIGTERM));
        ASSERT_TRUE(client.wait_exit());
        EXPECT_EQ(client.exit_code(), 0) << client.err();
    }
}

// Parameters replaced while a tuning runs: the new gains are announced, the
// terms reset, and the tuning goes on.
TEST_F(GenericPidTest, NewParametersDuringTuning)
{
    ASSERT_TRUE(write_vak_conf(base_conf() + section("GP1", {"SP,10", "chan;PV,PV", "chan;Out,OUT", "P,2", "I,4"})));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    Process client;
    start_client(client, "GP1");
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_GENERICPID_INFO"; }, kDeadline, &m));
    auto info = m.as<NET_GENERICPID_Info>();
    EXPECT_STREQ(info.chan_pv, "PV");
    EXPECT_STREQ(info.chan_out, "OUT");
    EXPECT_EQ(info.params.params.p, 2);
    EXPECT_EQ(info.params.max.i, kMissing);

    // Five samples have to agree before the tuning moves on, and it then steps the output by 1
    // around 3.
    NET_GENERICPID_TuningRequest req{};
    req.stablity_samples = 5;
    req.stablity_stddev = 0.01;
    req.num_runs = 2;
    req.num_prime = 1;
    req.start_out = 3;
    req.output_amp = 1;
    req.param_gen = GENERICPID_TUNE_ZN_PID;
    probe_.send_struct("MSG_GENERICPID_TUNING_START", 0, "GP1", req);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_GENERICPID_TUNING_STATUS" && x.as<NET_GENERICPID_TuningSatus>().state == 1;
    })) << client.err();
    // Three of the five samples, so the tuning is still collecting when the new parameters arrive.
    for (int i = 0; i < 3; i++)
        send_pv({{"PV", 10}}, 2000 + i);
    ASSERT_TRUE(wait_until([&] { return of("MSG_GENERICPID_TUNING_INSTANT", "GP1").size() >= 3; }));

    // The three groups are the gains, the lower and the upper limits, each as P, I, D. All nine
    // numbers differ, so a mix-up of groups or terms shows in the checks below.
    NET_GENERICPID_ControllerParams cp{{5, 6, 7}, {-1, -2, -3}, {1, 2, 3}};
    probe_.send_struct("MSG_GENERICPID_SET_PARMS", 0, "GP1", cp);
    ASSERT_TRUE(wait_until([&] { return of("MSG_GENERICPID_INFO", "GP1").size() >= 2; }));
    info = of("MSG_GENERICPID_INFO", "GP1").back().as<NET_GENERICPID_Info>();
    EXPECT_EQ(info.params.params.d, 7);
    EXPECT_EQ(info.params.min.i, -2);
    EXPECT_EQ(info.params.max.p, 1);
    // Two more samples fill the ring of 5: the tuning moves on to state 2.
    for (int i = 3; i < 5; i++)
        send_pv({{"PV", 10}}, 2000 + i);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) {
        return x.name == "MSG_GENERICPID_TUNING_STATUS" && x.as<NET_GENERICPID_TuningSatus>().state == 2;
    })) << client.err();
    auto set = of("MSG_IO_SET_REAL", "GP1").back().as<NET_IO_Real>();
    // The relay begins on the high side: start output 3 plus amplitude 1.
    EXPECT_EQ(set.val, 4);
    for (const ProbeMsg &x : of("MSG_GENERICPID_INSTANT", "GP1")) {
        EXPECT_EQ(x.as<NET_GENERICPID_Instant>().i_val, kMissing);
    }

    probe_.send("MSG_GENERICPID_TUNING_STOP", 0, "GP1");
    ASSERT_TRUE(wait_until([&] {
        auto st = of("MSG_GENERICPID_TUNING_STATUS", "GP1");
        // Four statuses are the idle one from the start, states 1 and 2, and idle again. The count
        // keeps the first idle status from ending the wait at once.
        return st.size() >= 4 && st.back().as<NET_GENERICPID_TuningSatus>().state == 0;
    }));
    // The client is still running, so its log is flushed before the file is read. A tuning that
    // was stopped early leaves its one record too.
    probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(wait_until([&] { return log_records(log_dir_, "GP1", "GP1t").size() == 1; })) << client.err();
    std::string headers;
    for (const std::string &l : log_lines(log_dir_, "GP1"))
        if (l[0] == '!')
            headers += l + "\n";
    for (const char *h : {"!fil;vak2;revision,$Revision: 2592 $ Aug 21 2014 14:24:06\n",
                          "!row;colhdr;GP1m,GP1m;STN;EPOCH;DateTime;F_GP1;ZPIDI_GP1;ZPIDD_GP1\n",
                          "!row;colhdr;GP1t,GP1t;STN;EPOCH;DateTime;ZTUNP_GP1;ZTUNI_GP1;ZTUND_GP1;ZTUNPg_GP1;"
                          "ZTUNIg_GP1;ZTUNDg_GP1\n"})
        EXPECT_NE(headers.find(h), std::string::npos) << h << headers;
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
    EXPECT_EQ(client.exit_code(), 0) << client.err();
}

TEST_F(GenericPidTest, StartsEndWithItsStatuses)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool server;
        int code;
        const char *diag;
    } cases[] = {
        {"no prefix", {}, false, 1, "Usage: "},
        {"unknown prefix", {"NOPE"}, true, 3, "Unable to find prefix \"NOPE\", aborting"},
        {"no server", {"GP1"}, false, 4, "Unable to initialize serial server and message links"},
    };
    ASSERT_TRUE(write_vak_conf(base_conf() + section("GP1", {"chan;PV,PV"})));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so that no process of one case is still there for the next.
        // The "no server" case depends on that.
        Process server, client;
        if (c.server) {
            ASSERT_TRUE(start_server(server)) << server.err();
        }
        ASSERT_TRUE(client.start("vak2.genericpid", c.args));
        ASSERT_TRUE(client.wait_exit());
        EXPECT_EQ(client.exit_code(), c.code) << client.err();
        EXPECT_NE(client.err().find(c.diag), std::string::npos) << client.err();
        if (c.server) {
            server.signal(SIGTERM);
            ASSERT_TRUE(server.wait_exit());
        }
    }
}

// Holds while pv() stays within tol of want for hold seconds.
bool settles(const std::function<double()> &pv, double want, double tol, double hold, double timeout)
{
    // The start of the current stay within the band, or -1 outside it. With a hold of 2 s, a PV
    // that enters at 5, leaves at 6 and comes back at 7 gives true at 9.
    double since = -1;
    return wait_until(
        [&] {
            double now = mono_now();
            if (std::fabs(pv() - want) > tol)
                since = -1;
            else if (since < 0)
                since = now;
            return since >= 0 && now - since >= hold;
        },
        timeout, 0.02);
}

// Relay tuning against two plants at once (one of them reverse-acting),
// then PI control of each: one set point by message, one through "SPVar".
TEST_F(GenericPidTest, SlowTuningRecoversTheUltimateGainAndPeriod)
{
    struct Loop {
        const char *prefix;
        PlantParams plant;
        bool inverse;
        double amp;
        double p, i; // the gains used afterwards
        Process client;
        IoPlant sim;
    };
    Loop loops[2];
    loops[0].prefix = "GPA";
    // Periods of 6 and 8 s: the client's own send latency (a few tens of
    // milliseconds) stays well inside the tolerance.
    loops[0].plant = {"PLANTA", "OUTA", "PVA", 2.0, 2.0, 2.0, 0.0, 0.0, 0.05};
    loops[0].inverse = false;
    loops[0].amp = 1.0;
    loops[0].p = 0.25;
    loops[0].i = 2.0;
    loops[1].prefix = "GPB";
    loops[1].plant = {"PLANTB", "OUTB", "PVB", -1.5, 1.5, 3.0, 10.0, 0.0, 0.05};
    // This plant answers in the opposite direction, so the error is turned round as well. The
    // gains can then stay positive in both loops.
    loops[1].inverse = true;
    loops[1].amp = -1.0; // taken as its size
    loops[1].p = 0.35 / 1.5;
    loops[1].i = 1.5;

    std::string conf = base_conf();
    for (Loop &l : loops) {
        // The gain of 1 is a start value that the parameters sent after the tuning replace.
        std::vector<std::string> lines = {"chan;PV," + l.plant.pv, "chan;Out," + l.plant.out, "P,1"};
        if (l.inverse) {
            lines.push_back("Inverse,T");
            // The calibration 0;1 passes the set point through unchanged, so 8 sent is 8 wanted.
            lines.push_back("SPVar;SPB;cal,0;1");
        }
        conf += section(l.prefix, lines);
    }
    ASSERT_TRUE(write_vak_conf(conf));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    for (Loop &l : loops)
        start_client(l.client, l.prefix);

    // Idle (no PV yet) the client waits instead of spinning.
    double cpu0 = loops[0].client.cpu_seconds();
    probe_.pump(2.0);
    EXPECT_LT(loops[0].client.cpu_seconds() - cpu0, 0.3);

    for (Loop &l : loops)
        ASSERT_TRUE(l.sim.start(l.plant));
    for (Loop &l : loops) {
        NET_GENERICPID_TuningRequest req{};
        req.stablity_samples = 10;
        req.stablity_stddev = 0.02;
        req.num_runs = 2;
        req.num_prime = 1;
        // Each tuning starts from the output its plant was set up with, so the PV is near rest and
        // the stability check can pass.
        req.start_out = l.plant.u0;
        req.output_amp = l.amp;
        req.param_gen = GENERICPID_TUNE_ZN_PID;
        probe_.send_struct("MSG_GENERICPID_TUNING_START", 0, l.prefix, req);
    }
    for (Loop &l : loops) {
        SCOPED_TRACE(l.prefix);
        ASSERT_TRUE(wait_until(
            [&] {
                auto st = of("MSG_GENERICPID_TUNING_STATUS", l.prefix);
                // The status from the start is idle too, so the count has to pass 2 before state 0
                // means that the tuning has ended. Both loops tune at the same time, and the
                // second wait may find its result there already.
                return st.size() > 2 && st.back().as<NET_GENERICPID_TuningSatus>().state == 0;
            },
            120.0))
            << l.client.err();
        std::vector<int> states;
        for (const ProbeMsg &m : of("MSG_GENERICPID_TUNING_STATUS", l.prefix))
            states.push_back((int)m.as<NET_GENERICPID_TuningSatus>().state);
        // The exact path, with the pair 5, 6 run through twice, in line with num_runs = 2.
        EXPECT_EQ(states, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 5, 6, 0}));
        auto res = of("MSG_GENERICPID_TUNING_RESULTS", l.prefix).back().as<NET_GENERICPID_TuningResults>();
        double ku = res.params.p / 0.58824, pu = res.params.i / 0.5;
        double d = std::fabs(l.amp);
        // The relay formula 4d / (pi a), with d the size of the relay step and a the amplitude the
        // plant model gives. The size is used because one request carries a negative amplitude.
        double ku_want = 4 * d / (M_PI * IoPlant::relay_amplitude(l.plant, d));
        double pu_want = IoPlant::relay_period(l.plant);
        EXPECT_NEAR(ku, ku_want, 0.05 * ku_want);
        EXPECT_NEAR(pu, pu_want, 0.05 * pu_want);
        // Checked against the period the client itself measured, not the model's, so the tolerance
        // can be far tighter than 5 percent.
        EXPECT_NEAR(res.params.d, 0.125 * pu, 1e-6);
        EXPECT_NE(res.stddev.p, kMissing);
    }

    for (Loop &l : loops) {
        // Missing limits mean no clamping, and a D of 0 leaves a PI controller. These gains are
        // set by hand, so the control part does not hang on the exact tuning result.
        NET_GENERICPID_ControllerParams cp{{l.p, l.i, 0}, {kMissing, kMissing, kMissing},
                                           {kMissing, kMissing, kMissing}};
        probe_.send_struct("MSG_GENERICPID_SET_PARMS", 0, l.prefix, cp);
    }
    send_sp("GPA", 3.0);
    NET_IO_Real r{};
    // Sent in lower case to a variable configured as SPB, and as a broadcast, whereas the other
    // loop gets its set point in a message addressed to it.
    strcpy(r.name, "spb");
    r.val = 8.0;
    probe_.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, r);
    EXPECT_TRUE(settles([&] { return loops[0].sim.pv(); }, 3.0, 0.1, 2.0, 90.0)) << loops[0].sim.pv();
    EXPECT_TRUE(settles([&] { return loops[1].sim.pv(); }, 8.0, 0.1, 2.0, 90.0)) << loops[1].sim.pv();

    for (Loop &l : loops) {
        l.sim.stop();
        ASSERT_TRUE(l.client.signal(SIGTERM));
        ASSERT_TRUE(l.client.wait_exit());
        EXPECT_EQ(l.client.exit_code(), 0) << l.client.err();
    }
}

// One loop closed through the uMAC client: its input channel 0 is the PV,
// its analog output 0 the actuator, the simulator's lag the plant.
TEST_F(GenericPidTest, SlowClosedLoopThroughTheUmacModule)
{
    UmacSim sim;
    ASSERT_TRUE(sim.start("ttyUMAC"));
    UmacPlant plant;
    plant.on = true;
    plant.channel = 0;
    plant.gain = 2.0;
    plant.tau = 2.0;
    sim.set_plant(plant);
    // The loop is joined by names alone: TIN and Heat in the controller's section have to be
    // spelled as in the uMAC section.
    ASSERT_TRUE(write_vak_conf(base_conf() + fixture_conf("UMAC", sim.link_path(), "") +
                               "UMAC;CountAIChannels,1\nUMAC;var;TIN;chan,0\nUMAC;AOT;Heat;chan,0\n" +
                               section("GP1", {"chan;PV,TIN", "chan;Out,Heat", "SP,3", "P,0.3", "I,2"})));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    Process seriald, umac, client;
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    ASSERT_TRUE(umac.start("vak2.umac", {"UMAC"}));
    // There is no wait for the uMAC client's comms. Until TIN arrives the controller has no PV and
    // runs no control.
    start_client(client, "GP1");
    EXPECT_TRUE(settles([&] { return sim.input(0); }, 3.0, 0.1, 3.0, 120.0))
        << sim.input(0) << " " << sim.analog_out(0) << client.err() << umac.err();
    // At rest the plant gives 2.0 times its input, so holding 3 takes 3 / 2 = 1.5. This shows that
    // the PV is held by the controller's output and did not just pass by.
    EXPECT_NEAR(sim.analog_out(0), 1.5, 0.1);
    // The controller is stopped first, while the client that carries its output is still running.
    for (Process *p : {&client, &umac}) {
        ASSERT_TRUE(p->signal(SIGTERM));
        ASSERT_TRUE(p->wait_exit());
    }
}

} // namespace
