// The particle counter clients as real processes: the server, the serial
// daemon, the client and its simulator on a pseudo-terminal, watched
// through a bus probe, the simulator's transcript and the data log. One
// table of cases runs the same checks over every counter.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "busprobe.h"
#include "cpc_sims.h"
#include "harness.h"
#include "io.h"
#include "net_ds/common.h"
#include "net_ds/cpc_3010.h"
#include "net_ds/cpc_3022.h"
#include "net_ds/cpc_3775.h"
#include "net_ds/cpc_3781.h"
#include "net_ds/cpc_3783.h"
#include "net_ds/cpc_bmi1710.h"
#include "net_ds/log.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// The case tables fill this aggregate by position, so a new field in the middle shifts every row
// after it. The fields with a default may be left off the end of a row, as most counter rows do.
struct Case {
    std::string name, program, prefix;
    // Has to give a new heap object at each call: open() hands the pointer to a unique_ptr, which
    // deletes it.
    std::function<PtySim *()> make;
    double period;                    // streaming period of the simulator, 0 for none
    std::vector<std::string> startup; // first commands received, exactly
    std::string status, instant, average;
    // Compared with a relative tolerance of 1e-6 by startup_checks(). Cases that do not run those
    // checks leave it 0.
    double conc;                      // the simulator's true concentration
    std::string a_tail, m_tail;       // record text after the time fields; m "" for none
    std::string conf;                 // further configuration lines
    std::string written = "";         // when set: regex over every byte received
    std::function<void(PtySim *)> prepare = nullptr;
    // silence() accepts a return of comms from 2 s before to 8 s after this wait, so 10 allows 8
    // to 18 s and 20 allows 18 to 28 s.
    double retry_wait = 10;                                // after a failed restore
    std::vector<std::pair<std::string, double>> vars = {}; // shared inputs and their values
    std::string no_var = "";                               // a "var" child that defines nothing
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Turns a count into the expected concentration: 23583 / 23.58333333 is about 999.986, which the
// record shows as 01000.0, and 18867 gives about 800.014, shown as 00800.0. As a double it also
// keeps the division from being done in integers.
const double kFlow = 23.58333333;
// 1500000000 is the epoch of 2017-07-14T02:40:00Z and has to match the start time the tests
// broadcast. TST is the station "tst" of the configuration in upper case. The commas at both ends
// let it stand between the record code and the tail, and its length of 37 is also used as an
// offset into records.
const char *const kTimeFields = ",TST,1500000000,2017-07-14T02:40:00Z,";

// Builds the whole table anew at each call, so a caller can change its copy without touching
// another test.
std::vector<Case> cases()
{
    // A period above 0 means the simulator streams by itself; with 0 it is left at its own
    // setting. An empty start-up list skips the comparison of commands, and the passive rows use
    // "^$" instead to demand that the client writes nothing at all.
    return {
        {"cpc_3010", "vak2.cpc_3010", "CPC", [] { return new Cpc3010Sim; }, 0,
         {"ZE", "A00", "DC", "DC", "RD", "R1", "R2", "R5", "R0"}, "MSG_CPC_3010_STATUS", "MSG_CPC_3010_INSTANT",
         "MSG_CPC_3010_AVERAGE", 23583 / kFlow, "0000,0000,01000.0", "10.5,37.0", ""},
        {"cpc_3010_passive", "vak2.cpc_3010_passive", "CPC", [] { return new Cpc3010Sim; }, 0.3, {},
         "MSG_CPC_3010_STATUS", "MSG_CPC_3010_INSTANT", "MSG_CPC_3010_AVERAGE", 23583 / kFlow, "0000,0000,01000.0",
         "", "", "^$"},
        {"cpc_3022", "vak2.cpc_3022", "CPC", [] { return new Cpc3022Sim; }, 0,
         {"D", "D", "RD", "R1", "R2", "R3", "R4", "R5", "R0"}, "MSG_CPC_3022_STATUS", "MSG_CPC_3022_INSTANT",
         "MSG_CPC_3022_AVERAGE", 18867 / kFlow, "0000,0000,00800.0", "10.0,35.0,38.0,300.0", ""},
        {"cpc_3775", "vak2.cpc_3775", "CPC", [] { return new Cpc3775Sim; }, 0,
         {"SSTART,0", "RALL", "RALL", "RALL", "RSF", "RIF", "RCOUNT1"}, "MSG_CPC_3775_STATUS",
         "MSG_CPC_3775_INSTANT", "MSG_CPC_3775_AVERAGE", 5000, "0000,0000,05000.0",
         "10.0,39.0,40.0,30.0,00.300,01.250,0985,0402,0031,0072,01234", ""},
        {"cpc_3783", "vak2.cpc_3783", "CPC", [] { return new Cpc3783Sim; }, 0,
         {"SM,0,10", "SM,0,10", "SR,*", "RRD", "RLL", "RRD", "RRS", "RTA", "RIF", "RL", "RLL", "RPN", "RPV"},
         "MSG_CPC_3783_STATUS", "MSG_CPC_3783_INSTANT", "MSG_CPC_3783_AVERAGE", 3920.001 / (0.98 * 2.0000004),
         "0000,0000,02000.0", "25.0,60.0,12.0,40.0,20.0,28.0,00.600,1010,0455,099,0070,2500,1200,00900", ""},
        {"cpc_3781", "vak2.cpc_3781", "CPC", [] { return new Cpc3781Sim; }, 0.2, {"SM,0,0", "LM,0", "SM,4,10"},
         "MSG_CPC_3781_STATUS", "MSG_CPC_3781_INSTANT", "MSG_CPC_3781_AVERAGE",
         14250.001 / (0.95 * 0.3 * 16.66667), "0000,0000,03000.0", "39.0,60.0,40.0,00.300,1005", ""},
        {"cpc_bmi1710", "vak2.cpc_bmi1710", "CPC", [] { return new Bmi1710Sim; }, 0,
         {"autorpt=0", "rptlabel=1", "status", "status", "status"}, "MSG_CPC_BMI1710_STATUS",
         "MSG_CPC_BMI1710_INSTANT", "MSG_CPC_BMI1710_AVERAGE", 1500,
         "0000,0000,01500.0,25.0,12.0,40.0,39.0,41.0,00.300,00.250,020.0,040.0,040.0,040.0,040.0", "", ""},
        {"cpc_pulse", "vak2.cpc_pulse", "CPC", [] { return new PulseSim; }, 0.2, {}, "MSG_CPC_PULSE_STATUS",
         "MSG_CPC_PULSE_INSTANT", "MSG_CPC_PULSE_AVERAGE", 16508 / kFlow, "0000,00700.0", "", "", "^$"},
        {"cpc_3703", "vak2.cpc_3703", "CPC", [] { return new Cpc3703Sim; }, 0.2, {}, "MSG_CPC_3703_STATUS",
         "MSG_CPC_3703_INSTANT", "MSG_CPC_3703_AVERAGE", 400, "0000,00400.0", "", "", "^$"},
    };
}

// Returns a copy. An unknown name records a failure but does not stop the caller, which gets an
// empty Case; its make is an empty function, so open() would then throw std::bad_function_call.
Case find_case(const std::string &name)
{
    for (const Case &c : cases())
        if (c.name == name)
            return c;
    ADD_FAILURE() << "no case " << name;
    return {};
}

// The station of one case: its simulator, the server, the serial daemon,
// the client and a probe.
class CpcStation : public ::testing::Test {
protected:
    // Comes before start(), which needs the simulator's link path and the log directory. As in the
    // other helpers, a failed ASSERT leaves only this function; a test body that called it
    // directly carries on.
    void open(const Case &c)
    {
        c_ = c;
        sim_.reset(c_.make());
        // Runs before the pseudo-terminal exists, so the client can never meet the unprepared
        // model.
        if (c_.prepare)
            sim_->with_lock([&] { c_.prepare(sim_.get()); });
        ASSERT_TRUE(sim_->start("ttyCPC"));
        if (c_.period > 0)
            sim_->set_period(c_.period);
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        // The client goes first, so it does not see its instrument vanish while it is still
        // working. This also runs after stop_cleanly(), when the client has already exited.
        client_.kill_and_reap();
        sim_.reset();
    }

    // The order matters: the client needs the server and the serial daemon, and the probe connects
    // before the client starts so that the very first status, comms down, is caught too.
    // StateWordsAndTheIntervalFlags counts on that. The extra lines come last in the
    // configuration.
    void start(const std::string &extra = "")
    {
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf(c_.prefix, sim_->link_path(), log_dir_) +
                                   c_.conf + extra));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        ASSERT_TRUE(client_.start(c_.program, {c_.prefix}));
    }

    // Reads only the leading BOOL of the message, which lets one predicate serve the status
    // structures of all the clients. It holds only as long as each of them begins with its comms
    // flag.
    bool wait_status(bool comms, double timeout = 30.0, ProbeMsg *out = nullptr)
    {
        return probe_.wait_for(
            [&](const ProbeMsg &m) { return m.name == c_.status && (m.as<BOOL>() != 0) == comms; }, timeout, out);
    }

    // The flush is only broadcast, not waited for, so one call may still miss a fresh record.
    // Callers repeat it inside wait_until(), and each try sends another flush. The code "a" with
    // the prefix CPC looks for "CPCa".
    std::vector<std::string> records(const std::string &code)
    {
        probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        return log_records(log_dir_, c_.prefix, c_.prefix + code);
    }

    std::string monitor(const std::string &text) { return c_.prefix + ": " + text; }

    // The first commands as the case gives them (an entry ending in '*' is
    // a prefix), and every byte written when the case says.
    void check_transcript()
    {
        if (!c_.startup.empty()) {
            // The readings can come before the last start command is in.
            ASSERT_TRUE(sim_->wait_lines(c_.startup.size())) << sim_->received();
            // At least as many lines as expected are in by now, so the resize only cuts off the
            // polling commands that follow the start.
            std::vector<std::string> got = sim_->received_lines();
            got.resize(c_.startup.size());
            for (size_t i = 0; i < got.size(); i++) {
                const std::string &w = c_.startup[i];
                // rfind at position 0 is a starts-with test: "SR,*" accepts any line that begins
                // with "SR,". The matching line is replaced by the pattern itself, so the whole
                // lists can be compared and a mismatch prints both in full.
                if (!w.empty() && w.back() == '*' && got[i].rfind(w.substr(0, w.size() - 1), 0) == 0)
                    got[i] = w;
            }
            EXPECT_EQ(got, c_.startup);
        }
        if (!c_.written.empty()) {
            const std::regex re(c_.written);
            EXPECT_TRUE(wait_until([&] { return std::regex_search(sim_->received(), re); })) << sim_->received();
        }
    }

    // Start-up transcript and status, the instant with the common instant,
    // an average period from the bus, a monitor record and the stop.
    void startup_checks()
    {
        start();
        ProbeMsg st;
        ASSERT_TRUE(wait_status(true, 30.0, &st)) << client_.err();
        EXPECT_EQ(st.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
        EXPECT_EQ(st.src, c_.prefix);

        // A common instant with a concentration, right after the client's own
        // instant of the same time.
        ProbeMsg common;
        ASSERT_TRUE(probe_.wait_for(
            [&](const ProbeMsg &m) {
                return m.name == "MSG_COMMON_CNC_INSTANT" && m.as<NET_COMMON_CNC_Instant>().in != MVC;
            },
            kDeadline, &common));
        const FTIME t = common.as<NET_COMMON_CNC_Instant>().start_time;
        // Finds the common instant again in the full list to look at its neighbour. The client's
        // own instant has to be the message directly before it, so nothing may clear the probe
        // between the wait and this point.
        std::vector<ProbeMsg> all = probe_.received();
        size_t at = 0;
        while (at < all.size() && !(all[at].name == "MSG_COMMON_CNC_INSTANT" &&
                                    all[at].as<NET_COMMON_CNC_Instant>().start_time == t))
            at++;
        // Guards the index at - 1 below as well as a search that ran off the end.
        ASSERT_TRUE(at > 0 && at < all.size());
        EXPECT_EQ(all[at - 1].name, c_.instant);
        // The start time is read as the first field of the client's instant, whatever the rest of
        // that structure holds.
        EXPECT_EQ(all[at - 1].as<FTIME>(), t);
        EXPECT_NEAR(common.as<NET_COMMON_CNC_Instant>().in, c_.conc, c_.conc * 1e-6);
        EXPECT_NEAR(common.as<NET_COMMON_CNC_Instant>().ra, c_.conc, c_.conc * 1e-6);
        EXPECT_EQ(common.flags, MSGFLAG_BROADCAST);
        check_transcript();

        // Drops what came before, so the averages found below can only follow the request sent
        // here.
        probe_.clear();
        NET_LOG_NewAverage na{};
        na.starttime = 1500000000.0;
        probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
        ProbeMsg avg, cavg;
        ASSERT_TRUE(probe_.wait_for([&](const ProbeMsg &m) { return m.name == c_.average; }, kDeadline, &avg));
        ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_CNC_AVERAGE", kDeadline, &cavg));
        EXPECT_EQ(avg.as<FTIME>(), 1500000000.0);
        EXPECT_EQ(cavg.as<NET_COMMON_CNC_Avg>().start_time, 1500000000.0);
        EXPECT_NEAR(cavg.as<NET_COMMON_CNC_Avg>().avg, c_.conc, c_.conc * 1e-6);
        ASSERT_TRUE(wait_until([&] { return !records("a").empty(); }));
        EXPECT_EQ(records("a").front(), c_.prefix + "a" + kTimeFields + c_.a_tail);

        NET_LOG_MonitorSnapshot ms{};
        ms.montime = 1500000000.0;
        probe_.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
        if (c_.m_tail.empty()) {
            // An absence can only be shown by waiting: a record "m" gets one second to appear
            // before the log is searched.
            probe_.pump(1.0);
            EXPECT_TRUE(records("m").empty());
        } else {
            ASSERT_TRUE(wait_until([&] { return !records("m").empty(); }));
            EXPECT_EQ(records("m").front(), c_.prefix + "m" + kTimeFields + c_.m_tail);
        }
        stop_cleanly();
    }

    // Exit code 0 means the client handled SIGTERM and left by itself; the signal's default action
    // would end it without a normal exit.
    void stop_cleanly()
    {
        ASSERT_TRUE(client_.signal(SIGTERM));
        ASSERT_TRUE(client_.wait_exit());
        EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    }

    void new_average(double at)
    {
        NET_LOG_NewAverage na{};
        na.starttime = at;
        probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    }

    // The record of one code written for an average that began at epoch.
    std::string record_at(const std::string &code, long epoch)
    {
        const std::string head = c_.prefix + code + ",TST," + std::to_string(epoch) + ",";
        std::string found;
        wait_until([&] {
            for (const std::string &r : records(code))
                if (r.rfind(head, 0) == 0)
                    found = r;
            return !found.empty();
        });
        return found;
    }

    // Searches only what the probe has already received and does not wait. A test that expects a
    // text to be absent has to pump or wait on the probe first.
    bool monitor_seen(const std::string &text)
    {
        for (const std::string &t : probe_.monitor_texts())
            if (t.find(monitor(text)) != std::string::npos)
                return true;
        return false;
    }

    void silence()
    {
        start();
        ASSERT_TRUE(wait_status(true)) << client_.err();
        probe_.clear();
        sim_->set_silent(true);
        ASSERT_TRUE(probe_.wait_monitor(monitor("Comms lost"), 30.0)) << client_.err();
        ASSERT_TRUE(wait_status(false));
        ASSERT_TRUE(probe_.wait_monitor(monitor("Comms restore failed"), 30.0));
        // The clock starts when the failed restore is seen, and the simulator answers again right
        // after it, so the next try can succeed and the time measured is the client's own wait.
        const double failed = mono_now();
        sim_->set_silent(false);
        // The limit lies 12 s beyond the latest time accepted below, so a client that is somewhat
        // late fails on the measured time and not on a missing message.
        ASSERT_TRUE(probe_.wait_monitor(monitor("Comms restored"), c_.retry_wait + 20.0));
        const double waited = mono_now() - failed;
        EXPECT_GT(waited, c_.retry_wait - 2.0);
        EXPECT_LT(waited, c_.retry_wait + 8.0);
        EXPECT_TRUE(wait_status(true));
    }

    // The cast is unchecked: Sim has to be the type the case's make created. It cannot be deduced
    // from the argument and must be named at the call, which is also what lets a generic lambda be
    // passed. The function runs under the simulator's lock, so it should be brief and must not
    // wait for the simulator.
    template <class Sim> void model(const std::function<void(typename Sim::Model &)> &fn)
    {
        Sim *s = static_cast<Sim *>(sim_.get());
        sim_->with_lock([&] { fn(s->m); });
    }

    Case c_;
    std::unique_ptr<PtySim> sim_;
    // Members are destroyed in reverse order, so the probe goes before the client, the serial
    // daemon and then the server.
    Process server_, seriald_, client_;
    BusProbe probe_;
    std::string log_dir_;
};

// Adds WithParamInterface and not TestWithParam, which would bring in a second ::testing::Test
// base.
class CpcCase : public CpcStation, public ::testing::WithParamInterface<Case> {
protected:
    // Leaves start() to the test, which can still change the model or the configuration before the
    // client runs.
    void SetUp() override { open(GetParam()); }
};

} // namespace

// Start-up transcript and status, the instant with the common instant,
// an average period from the bus and a monitor record.
TEST_P(CpcCase, StartUpInstantsAndRecords)
{
    startup_checks();
}

// Silence: comms lost with the comms-down status, a failed restore, and
// comms back after the client's wait.
TEST_P(CpcCase, SlowSilenceLosesAndRestoresComms)
{
    silence();
}

// The case name becomes part of the test name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cpc, CpcCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// "SWITCHERROR" to the start command: the status says so, the start fails
// and is tried again after the wait.
TEST_F(CpcStation, SlowSwitchErrorIsReportedAndTheStartRetried)
{
    open(find_case("cpc_3010"));
    // Set before start(), so the client's first start command already meets the error.
    model<Cpc3010Sim>([](auto &m) { m.switch_error = true; });
    start();
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_CPC_3010_STATUS" && m.as<NET_CPC_3010_Status>().dip_error &&
               !m.as<NET_CPC_3010_Status>().have_comms;
    })) << client_.err();
    ASSERT_TRUE(probe_.wait_monitor(monitor("Failed to initialize comms")));
    // The first retry follows at once, the next after the wait.
    ASSERT_TRUE(probe_.wait_monitor(monitor("Comms restore failed")));
    const double failed = mono_now();
    // The three commands are the first start, the retry at once and the retry after the wait. Only
    // the third is held back, so its time since the failed restore has to be near the 10 s wait;
    // more than 8 s is asked.
    ASSERT_TRUE(wait_until([&] { return sim_->command_count("^A00$") >= 3; }, 30.0));
    EXPECT_GT(mono_now() - failed, 8.0);
    model<Cpc3010Sim>([](auto &m) { m.switch_error = false; });
    ProbeMsg up;
    ASSERT_TRUE(wait_status(true, 30.0, &up));
    EXPECT_FALSE(up.as<NET_CPC_3010_Status>().dip_error);
}

// State words: "RV" only while not ready, a status at each change, and the
// interval's flags OR-ed until the average, then cleared.
TEST_F(CpcStation, StateWordsAndTheIntervalFlags)
{
    open(find_case("cpc_3010"));
    model<Cpc3010Sim>([](auto &m) { m.full = false; });
    start();
    // Compares the whole word, not single bits, and asks for comms so that the status sent while
    // comms are down cannot match.
    auto status_flags = [&](WORD want) {
        return probe_.wait_for([&](const ProbeMsg &m) {
            return m.name == "MSG_CPC_3010_STATUS" && m.as<NET_CPC_3010_Status>().have_comms &&
                   m.as<NET_CPC_3010_Status>().flags == want;
        });
    };
    ASSERT_TRUE(status_flags(0x0002)) << client_.err();
    // Three polls in the ready state show that "RV" is left out and that an unchanged word sends
    // no further status.
    ASSERT_TRUE(wait_until([&] { return sim_->command_count("^R0$") >= 3; }));
    EXPECT_EQ(sim_->command_count("^RV$"), 0u);
    EXPECT_EQ(probe_.count("MSG_CPC_3010_STATUS", "CPC"), 3u); // down at start, up, the word

    model<Cpc3010Sim>([](auto &m) { m.ready = m.vac = false; });
    ASSERT_TRUE(status_flags(0x0007));
    EXPECT_GE(sim_->command_count("^RV$"), 1u);
    // The interval saw 0x0002 first and 0x0007 later; OR-ed together they give the 0007 of the
    // record.
    new_average(1500000000);
    EXPECT_EQ(record_at("a", 1500000000), c_.prefix + "a" + kTimeFields + "0000,0007,01000.0");

    model<Cpc3010Sim>([](auto &m) { m.ready = m.vac = m.full = true; });
    ASSERT_TRUE(status_flags(0x0000));
    // This average closes the interval that still saw the bad states, so only its presence is
    // checked. After two more polls the next average covers good states alone and has to show
    // 0000.
    new_average(1500000060);
    ASSERT_FALSE(record_at("a", 1500000060).empty());
    const size_t polls = sim_->command_count("^R0$");
    ASSERT_TRUE(wait_until([&] { return sim_->command_count("^R0$") >= polls + 2; }));
    new_average(1500000120);
    // Skips the 4 characters of "CPCa" and the 37 of the time fields. The time differs here, but
    // its length does not. The 10 characters taken are the first two fields of the tail.
    EXPECT_EQ(record_at("a", 1500000120).substr(std::string(kTimeFields).size() + 4, 10), "0000,0000,");
}

// A failed 3022 pass is tried once more at once; two failures drop comms.
TEST_F(CpcStation, Cpc3022FailedPassIsRetriedOnce)
{
    open(find_case("cpc_3022"));
    start();
    ASSERT_TRUE(wait_status(true)) << client_.err();
    probe_.clear();
    model<Cpc3022Sim>([](auto &m) { m.bad_blocks = 1; });
    // The simulator counts bad_blocks down as it uses them, so 0 means the bad reply has gone out.
    // The pump after it gives a wrong loss of comms time to show.
    ASSERT_TRUE(wait_until([&] {
        int left = 1;
        model<Cpc3022Sim>([&](auto &m) { left = m.bad_blocks; });
        return left == 0;
    }));
    probe_.pump(2.0);
    EXPECT_FALSE(monitor_seen("Comms lost"));
    EXPECT_EQ(probe_.count("MSG_CPC_3022_STATUS", "CPC"), 0u);
    // Two bad replies spoil both the pass and its immediate retry.
    model<Cpc3022Sim>([](auto &m) { m.bad_blocks = 2; });
    ASSERT_TRUE(probe_.wait_monitor(monitor("Comms lost")));
}

// The passive client's start tolerates 30 lines that are not counts and
// fails at the 31st.
class PassiveTries : public CpcStation, public ::testing::WithParamInterface<int> {};

TEST_P(PassiveTries, StartFailsAtThe31stNonCountLine)
{
    open(find_case("cpc_3010_passive"));
    const int n = GetParam();
    model<Cpc3010Sim>([&](auto &m) { m.other_lines = n; });
    sim_->set_period(2.5);
    start();
    if (n <= 30) {
        EXPECT_TRUE(wait_status(true)) << client_.err();
        EXPECT_FALSE(monitor_seen("Failed to initialize comms"));
    } else {
        EXPECT_TRUE(probe_.wait_monitor(monitor("Failed to initialize comms"))) << client_.err();
    }
    // Holds on both paths: even a start that fails makes the passive client write nothing.
    EXPECT_EQ(sim_->received(), "");
}

INSTANTIATE_TEST_SUITE_P(Cpc, PassiveTries, ::testing::Values(30, 31));

// "Timeout" in the colon form: 1:30 keeps comms through a silence that
// the default 6 s would not survive.
TEST_F(CpcStation, SlowPassiveTimeoutInTheColonForm)
{
    open(find_case("cpc_3010_passive"));
    start("CPC;Timeout,1:30\n");
    ASSERT_TRUE(wait_status(true)) << client_.err();
    probe_.clear();
    sim_->set_silent(true);
    // Nine seconds of silence outlast the default of 6 s, so comms survive only if the configured
    // value was read.
    probe_.pump(9.0);
    EXPECT_FALSE(monitor_seen("Comms lost"));
    sim_->set_silent(false);
}

// The clock set at start within 2 s of UTC; the liquid state compared
// without case, and a change of it sent during work.
TEST_F(CpcStation, Cpc3783ClockAndLiquidState)
{
    open(find_case("cpc_3783"));
    model<Cpc3783Sim>([](auto &m) { m.liquid_state = "full"; });
    // Taken before the processes start, so the difference checked below includes their start-up
    // time.
    const time_t begun = time(nullptr);
    start();
    ProbeMsg up;
    ASSERT_TRUE(wait_status(true, 30.0, &up)) << client_.err();
    EXPECT_TRUE(up.as<NET_CPC_3783_Status>().full);
    std::string clock;
    model<Cpc3783Sim>([&](auto &m) { clock = m.clock; });
    int f[6];
    ASSERT_EQ(sscanf(clock.c_str(), "SR,%d,%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]), 6) << clock;
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so 2017 and 7 become 117 and 6. timegm()
    // reads the fields as UTC, where mktime() would shift them by the local time zone.
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    EXPECT_LE(std::fabs(difftime(timegm(&tm), begun)), 3.0);
    // "SR,", four digits and a comma make 8 characters, so a two-digit year such as "SR,17," fails
    // here.
    EXPECT_EQ(clock.substr(0, 8), "SR," + std::to_string(f[0]) + ",");

    model<Cpc3783Sim>([](auto &m) { m.liquid_state = "LOW"; });
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_CPC_3783_STATUS" && m.as<NET_CPC_3783_Status>().have_comms &&
               !m.as<NET_CPC_3783_Status>().full;
    }));
}

// Error numbers 3 and 4 in one interval give "F2" 0007 and the average's
// flags; the next interval starts at 0. A reply without "CONCN=" keeps
// the last concentration.
TEST_F(CpcStation, BmiErrorNumbersAndAMissingConcentration)
{
    open(find_case("cpc_bmi1710"));
    start();
    ASSERT_TRUE(wait_status(true)) << client_.err();
    // Closes the interval that holds the start-up, so the next one contains only the errors given
    // below.
    new_average(1500000000);
    ASSERT_FALSE(record_at("a", 1500000000).empty());
    model<Bmi1710Sim>([](auto &m) { m.errors = {3, 4}; });
    ASSERT_TRUE(wait_until([&] {
        size_t left = 1;
        model<Bmi1710Sim>([&](auto &m) { left = m.errors.size(); });
        return left == 0;
    }));
    probe_.clear();
    new_average(1500000060);
    ProbeMsg avg;
    ASSERT_TRUE(probe_.wait_for_type("MSG_CPC_BMI1710_AVERAGE", kDeadline, &avg));
    // 7 is 3 OR 4, binary 011 and 100; either number alone would leave bits out.
    EXPECT_EQ(avg.as<NET_CPC_BMI1710_Reading>().flags, 7);
    EXPECT_EQ(record_at("a", 1500000060).substr(std::string("CPCa").size() + std::string(kTimeFields).size(), 10),
              "0000,0007,");

    // The new value of 99 would show up if the client took it from anywhere; the instant has to
    // stay at 1500.
    model<Bmi1710Sim>([](auto &m) { m.concn = false; m.conc = 99; });
    const size_t n = sim_->command_count("^status$");
    // A second further command shows that a reply to the changed model has been dealt with, so the
    // instant awaited after the clear is a new one.
    ASSERT_TRUE(wait_until([&] { return sim_->command_count("^status$") >= n + 2; }));
    probe_.clear();
    ProbeMsg ci;
    ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_CNC_INSTANT", kDeadline, &ci));
    EXPECT_DOUBLE_EQ(ci.as<NET_COMMON_CNC_Instant>().in, 1500);
    new_average(1500000120);
    probe_.clear();
    ASSERT_TRUE(probe_.wait_for_type("MSG_CPC_BMI1710_AVERAGE", kDeadline, &avg));
    EXPECT_EQ(avg.as<NET_CPC_BMI1710_Reading>().flags, 0);
}

// The standard line reader: ten bad lines are tolerated, the eleventh
// since the start ends comms.
class LineReaderCase : public CpcCase {};

TEST_P(LineReaderCase, EleventhBadLineEndsComms)
{
    start();
    ASSERT_TRUE(wait_status(true)) << client_.err();
    probe_.clear();
    for (int i = 0; i < 10; i++)
        sim_->send("garbage line xx\r\n");
    // The simulator goes on streaming good lines every 0.2 s, about seven during this pump. They
    // do not reset the count, so the one bad line sent next is the eleventh.
    probe_.pump(1.5);
    EXPECT_FALSE(monitor_seen("Excessive bad reports"));
    EXPECT_FALSE(monitor_seen("Comms lost"));
    sim_->send("garbage line xx\r\n");
    ASSERT_TRUE(probe_.wait_monitor(monitor("Excessive bad reports")));
    ASSERT_TRUE(probe_.wait_monitor(monitor("Comms lost")));
    EXPECT_TRUE(wait_status(false));
}

// The separate fixture class limits this test to the three streaming clients listed; under CpcCase
// it would run for the whole table.
INSTANTIATE_TEST_SUITE_P(Cpc, LineReaderCase,
                         ::testing::Values(find_case("cpc_3781"), find_case("cpc_pulse"), find_case("cpc_3703")),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// A count time of 0: no instant and nothing averaged, and the pass still
// succeeds.
TEST_F(CpcStation, CountTimeZeroSendsNoInstant)
{
    open(find_case("cpc_3010"));
    start();
    ASSERT_TRUE(wait_status(true)) << client_.err();
    ASSERT_TRUE(probe_.wait_for_type("MSG_CPC_3010_INSTANT"));
    model<Cpc3010Sim>([](auto &m) { m.count_time = 0; });
    const size_t dc = sim_->command_count("^DC$");
    // Lets readings taken before the change pass through. Otherwise a late instant from one of
    // them could arrive after the clear and be counted.
    ASSERT_TRUE(wait_until([&] { return sim_->command_count("^DC$") >= dc + 2; }));
    probe_.clear();
    const size_t from = sim_->command_count("^DC$");
    // Commands that keep coming show the passes still succeed; five of them without an instant is
    // the evidence for the zero below.
    ASSERT_TRUE(wait_until([&] { return sim_->command_count("^DC$") >= from + 5; }));
    probe_.pump(0.2);
    EXPECT_EQ(probe_.count("MSG_CPC_3010_INSTANT", "CPC"), 0u);
    EXPECT_FALSE(monitor_seen("Comms lost"));
}

// A 3781 count record with a live time of 0 keeps the concentration, and
// its changed status word still goes out.
TEST_F(CpcStation, Cpc3781LiveTimeZeroKeepsTheConcentration)
{
    open(find_case("cpc_3781"));
    start();
    ASSERT_TRUE(wait_status(true)) << client_.err();
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_COMMON_CNC_INSTANT" && m.as<NET_COMMON_CNC_Instant>().in != MVC;
    }));
    // The three values change under one lock, so the record that carries status 0x0040 also has
    // the live time of 0. Seeing that status proves such a record was read, and a concentration
    // still near 3000 that it was not used.
    model<Cpc3781Sim>([](auto &m) {
        m.live = 0;
        m.conc = 1;
        m.status = 0x0040;
    });
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_CPC_3781_STATUS" && m.as<NET_CPC_3781_Status>().flags == 0x0040;
    }));
    probe_.clear();
    ProbeMsg ci;
    ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_CNC_INSTANT", kDeadline, &ci));
    EXPECT_NEAR(ci.as<NET_COMMON_CNC_Instant>().in, c_.conc, c_.conc * 1e-6);
}

// Variants of a client's configuration or of its instrument's units.
class CpcVariant : public CpcCase {};

TEST_P(CpcVariant, StartUpInstantsAndRecords)
{
    startup_checks();
}

std::vector<Case> variants()
{
    // Only the simulator's unit changes. The expected 400 and the record stay those of the base
    // case, so the client has to do the conversion.
    Case litre = find_case("cpc_3703");
    litre.name = "cpc_3703_per_litre";
    litre.prepare = [](PtySim *s) { static_cast<Cpc3703Sim *>(s)->m.per_litre = true; };
    Case channel = find_case("cpc_pulse");
    channel.name = "cpc_pulse_channel_2";
    // The flow given here has to equal m.flow in the simulator. The 7000 counts divided by 10 give
    // 700, the same 00700.0 in the record as on the default channel.
    channel.conf = "CPC;Channel,2\nCPC;Q_cnc_cc_s,10\n";
    channel.prepare = [](PtySim *s) {
        auto &m = static_cast<PulseSim *>(s)->m;
        m.channel = 2;
        m.flow = 10;
    };
    channel.conc = 7000 / 10.0;
    channel.a_tail = "0000,00700.0";
    Case flow = find_case("cpc_3775");
    flow.name = "cpc_3775_unknown_flow";
    flow.prepare = [](PtySim *s) { static_cast<Cpc3775Sim *>(s)->m.rsf = "nan"; };
    // The unreadable flow appears as 99.999 in place of 00.300; the other fields and the
    // concentration do not change.
    flow.m_tail = "10.0,39.0,40.0,30.0,99.999,01.250,0985,0402,0031,0072,01234";
    return {litre, channel, flow};
}

INSTANTIATE_TEST_SUITE_P(Cpc, CpcVariant, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

namespace {

std::vector<Case> flow_cases()
{
    // Neither row runs startup_checks(), so the concentration stays 0. In both, "Px" names a
    // channel its client does not know and must stay undefined: "Qx" is unknown to tsitmf, though
    // velocicalc accepts it for Flow.
    return {
        {"tsitmf", "vak2.tsitmf", "TMF", [] { return new TsiTmfSim; }, 0, {"SSR1000", "SUS", "DAFTP0001", "DAFTP0001"},
         "MSG_TSITMF_STATUS", "MSG_TSITMF_INSTANT", "MSG_TSITMF_AVERAGE", 0, "0000,01.00,21.100", "",
         "TMF;var;Q_std;chan,q\nTMF;var;Px;chan,Qx\nTMF;var;Temp;chan,T\nTMF;var;Nochan;cal,0;1\n", "", nullptr, 20,
         {{"Q_std", 1.0}, {"Temp", 21.1}}, "Px"},
        {"velocicalc", "vak2.velocicalc", "VEL", [] { return new VelociCalcSim; }, 0, {}, "MSG_VELOCICALC_STATUS",
         "MSG_VELOCICALC_INSTANT", "MSG_VELOCICALC_AVERAGE", 0, "0000,0957.56,25.20,00.51", "",
         "VEL;var;Flow;chan,Qx\nVEL;var;T_duct;chan,temperature\nVEL;var;Vel;chan,v\nVEL;var;Px;chan,P\n", "^V+$",
         [](PtySim *s) {
             auto *v = static_cast<VelociCalcSim *>(s);
             // The instrument reports in Fahrenheit and feet per minute while the expected values
             // are metric: 100 ft/min * 0.3048 / 60 is 0.508 m/s, and 77.36 F is 25.2 C.
             v->m.fahrenheit = v->m.ft_per_min = true;
         },
         20, {{"Flow", 957.56}, {"T_duct", 25.2}, {"Vel", 0.508}}, "Px"},
    };
}

class FlowCase : public CpcCase {
protected:
    void TearDown() override
    {
        // The client and simulator are stopped first. The registry is cleaned up while probe_,
        // whose link was registered with it, still exists.
        CpcCase::TearDown();
        IO_cleanup();
    }
    // The configuration has to be replaced before start() writes it to the file. The link can be
    // registered only after start(), because that is where the probe connects.
    void start_with_registry(const std::string &conf)
    {
        c_.conf = conf;
        ASSERT_TRUE(IO_init());
        start();
        IO_register_link(probe_.link());
    }
};

} // namespace

// The shared inputs found by name through a probe's registry, each poll's
// instant, the record "a" of the "var" children and the inputs' averages.
TEST_P(FlowCase, SharedInputsRecordsAndAverages)
{
    start_with_registry(c_.conf);
    ProbeMsg st;
    ASSERT_TRUE(wait_status(true, 30.0, &st)) << client_.err();
    EXPECT_EQ(st.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    ASSERT_TRUE(wait_until([&] {
        // The registry lives in this process and is fed through the probe's link, so without
        // pumping the looked-up values would never change.
        probe_.pump(0.05);
        for (auto &v : c_.vars)
            if (std::fabs(IO_lookup(v.first.c_str()) - v.second) > 0.01 ||
                std::fabs(IO_lookup_runningavg(v.first.c_str()) - v.second) > 0.01)
                return false;
        return true;
    })) << client_.err();
    EXPECT_EQ(IO_lookup(c_.no_var.c_str()), MVC);
    EXPECT_GE(probe_.count(c_.instant.c_str(), c_.prefix), 1u);
    EXPECT_GE(probe_.count("MSG_IO_INSTANT", c_.prefix), 1u);
    EXPECT_GE(probe_.count("MSG_IO_RUNNINGAVG", c_.prefix), 1u);
    check_transcript();

    probe_.clear();
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ASSERT_TRUE(probe_.wait_for_type("MSG_IO_AVG"));
    // Collects just the two kinds of average, in order of arrival. The exact comparison demands
    // one of each, the client's own before the shared one.
    std::vector<std::string> order;
    for (const ProbeMsg &m : probe_.received())
        if (m.src == c_.prefix && (m.name == c_.average || m.name == "MSG_IO_AVG"))
            order.push_back(m.name);
    EXPECT_EQ(order, (std::vector<std::string>{c_.average, "MSG_IO_AVG"}));
    for (auto &v : c_.vars)
        EXPECT_NEAR(IO_lookup_avg(v.first.c_str()), v.second, 0.01) << v.first;
    ASSERT_TRUE(wait_until([&] { return !records("a").empty(); }));
    EXPECT_EQ(records("a").front(), c_.prefix + "a" + kTimeFields + c_.a_tail);
    // Headers: a name holding '_' stays as it is, the others take the suffix.
    std::string headers;
    // The added ";" closes the last column as well, so a search for ";name;" matches whole names
    // only. "Temp" is looked for as "Temp_TMF", while "Q_std" stays as it is.
    for (const std::string &l : log_lines(log_dir_, c_.prefix))
        if (l.rfind("!row;colhdr;" + c_.prefix + "a,", 0) == 0)
            headers = l + ";";
    for (auto &v : c_.vars) {
        const std::string h = v.first.find('_') == std::string::npos ? v.first + "_" + c_.prefix : v.first;
        EXPECT_NE(headers.find(";" + h + ";"), std::string::npos) << h << "\n" << headers;
    }    stop_cleanly();
}

// Without "var": no shared inputs and no record "a", the average message
// still goes out.
TEST_P(FlowCase, WithoutVarNoRecord)
{
    start_with_registry("");
    ASSERT_TRUE(wait_status(true)) << client_.err();
    ASSERT_TRUE(probe_.wait_for_type(c_.instant.c_str()));
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    // Shows that the client has handled the end of the period, so the second of pumping after it
    // is a fair wait for a record that must not come.
    ASSERT_TRUE(probe_.wait_for_type(c_.average.c_str()));
    probe_.pump(1.0);
    EXPECT_TRUE(records("a").empty());
    EXPECT_EQ(probe_.count("MSG_IO_INSTANT", c_.prefix), 0u);
}

TEST_P(FlowCase, SlowSilenceLosesAndRestoresComms)
{
    silence();
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowCase, ::testing::ValuesIn(flow_cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });
