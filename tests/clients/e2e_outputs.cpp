// The power-outlet and pump-output clients as real processes: the server,
// the serial daemon, the client and a device on a pseudo-terminal that
// answers nothing and keeps every command, with a bus probe sending the
// shared output requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client_station.h"
#include "cr1000_sim.h"
#include "harness.h"
#include "net_ds/io.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Starts one client on a silent device, puts output requests on the bus and compares the command
// lines the device kept with the expected ones. SetUp starts the simulator first, because start()
// hands its link path to the client. Requests then go out through the probe with set_digital() or
// set_real(), and lines() and wait_lines() read back what reached the device. The simulator's list
// runs on from start to exit, so a test notes its length before a step and compares only what was
// added. Stopping the client belongs to the checks, since the exit commands land in the same list.
class OutputsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyOUT")); }

    void start(const char *program, const std::string &conf)
    {
        ASSERT_TRUE(st_.start(program, "OUT", sim_.link_path(), conf)) << st_.client.err();
    }

    std::vector<std::string> lines(size_t from = 0)
    {
        std::vector<std::string> l = sim_.received_lines();
        // The clamp turns a start position beyond the end into an empty list; without it the
        // iterator would pass end().
        return std::vector<std::string>(l.begin() + (long)std::min(from, l.size()), l.end());
    }

    // Waits until the client has run n more passes; the pump writes its
    // updated channel on every pass, which marks them.
    bool wait_lines(size_t n, double timeout = kDeadline)
    {
        // The count is the total since the simulator started, so a caller waiting for new lines
        // passes the earlier length plus the lines it expects.
        return wait_until([&] { return sim_.received_lines().size() >= n; }, timeout);
    }

    // Entry i takes slot i of info and bit i of val, and the caller's mask uses the same bit
    // positions. C on and then C off with mask 0x3 gives val 0x1: bit 0 on, bit 1 off. Names are
    // copied without a length check, so they must fit the name field.
    void set_digital(const std::vector<std::pair<const char *, bool>> &entries, DWORD mask)
    {
        NET_IO_DigitalOut d{};
        for (size_t i = 0; i < entries.size(); i++) {
            strcpy(d.info[i].name, entries[i].first);
            if (entries[i].second)
                d.val |= 1u << i;
        }
        d.mask = mask;
        st_.probe.send_struct("MSG_IO_SET_DIGITAL", MSGFLAG_BROADCAST, nullptr, d);
    }

    // The value goes out as given, NaN and out-of-range numbers included, so any limiting seen at
    // the device was done by the client.
    void set_real(const char *name, double v)
    {
        NET_IO_Real r{};
        strcpy(r.name, name);
        r.val = v;
        st_.probe.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, r);
    }

    void stop_ok() { ASSERT_TRUE(st_.stop()) << st_.client.err() << " exit " << st_.client.exit_code(); }

    SilentSim sim_;
    // Declared after sim_ and therefore destroyed before it, so the device outlives the station
    // that uses it.
    ClientStation st_;
};

// Outlets in configuration (name) order, with what their settings read as.
const char kOutlets[] = "OUT;DIO;A;chan,1;4\nOUT;DIO;A;Init,On\nOUT;DIO;A;Exit,Off\n"
                        "OUT;DIO;B;chan,*;2\nOUT;DIO;B;Init,true\n"
                        "OUT;DIO;C;chan,3,5\nOUT;DIO;C;Init,0\n"
                        "OUT;DIO;D;chan,2::7\nOUT;DIO;D;Init,2.5\n"
                        "OUT;DIO;E;chan,5\nOUT;DIO;E;Init,On\n"      // one field
                        "OUT;DIO;F;chan,a;1\nOUT;DIO;F;Init,On\n"    // a letter
                        "OUT;DIO;G;chan,4;6\nOUT;DIO;G;Init,off\nOUT;DIO;G;Exit,yes\n" // "yes" reads off
                        "OUT;DIO;H;chan,6;8\nOUT;DIO;H;Exit,t\n"     // no Init: left alone
                        "OUT;DIO;I;chan,\nOUT;DIO;I;Init,On\n"       // empty
                        "OUT;DIO;J;chan,7;x\nOUT;DIO;J;Init,On\n";   // a letter as outlet

} // namespace

// The readings of chan, Init and Exit, the first pass, the requests, the exit
// commands and a data log of header lines only.
TEST_F(OutputsTest, OutletsFollowTheSharedOutputs)
{
    start("vak2.cpsoutlet", kOutlets);
    const std::vector<std::string> first = {"*141", "*#21", "*352", "*271", "*462"};
    ASSERT_TRUE(wait_lines(first.size())) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_IO_RESEND_DIGITAL"));
    // Equality after this extra time also shows that no further command follows the first five.
    st_.probe.pump(1.5);
    EXPECT_EQ(lines(), first);

    // The steps build on each other's state. B is on from its Init, so asking for on sends
    // nothing; C ends one message in the state it had, so nothing is sent either. In the last step
    // only D is both known and changed, which gives *272.
    struct Step {
        const char *what;
        std::vector<std::pair<const char *, bool>> entries;
        DWORD mask;
        std::vector<std::string> sent;
    } steps[] = {
        {"another case", {{"h", true}}, 0x1, {"*681"}},
        {"mask bit clear", {{"A", false}}, 0x0, {}},
        {"the state it has", {{"B", true}}, 0x1, {}},
        {"away and back", {{"C", true}, {"C", false}}, 0x3, {}},
        {"no such outlet, then one", {{"E", false}, {"nosuch", true}, {"D", false}}, 0x7, {"*272"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        size_t from = lines().size();
        set_digital(s.entries, s.mask);
        // A step that expects nothing has no line to wait for; it rests on the fixed time below,
        // which also lets surplus commands show up.
        if (!s.sent.empty()) {
            EXPECT_TRUE(wait_lines(from + s.sent.size())) << st_.client.err();
        }
        st_.probe.pump(1.5); // three passes
        EXPECT_EQ(lines(from), s.sent);
    }

    size_t from = lines().size();
    stop_ok();
    // Exit settings are sent whatever the present state: G is already off and H already on, yet
    // both get their command. B, C and D have no Exit and stay as they are.
    EXPECT_EQ(lines(from), (std::vector<std::string>{"*142", "*462", "*681"}));
    std::vector<std::string> log = log_lines(st_.log_dir, "OUT");
    // An empty log would let the loop below pass without checking a line.
    ASSERT_FALSE(log.empty());
    for (const std::string &l : log)
        EXPECT_EQ(l[0], '!') << l;
    // The whole header is compared, so this text has to change together with the one the client
    // writes.
    EXPECT_EQ(st_.headers("revision"),
              (std::vector<std::string>{"!fil;vak2;revision,$Revision: 3194 $ Aug 21 2014 14:24:05"}));
    EXPECT_EQ(st_.headers("colhdr;OUTd").size(), 1u);
}

// Without Init or Exit nothing is sent at start or at exit.
TEST_F(OutputsTest, OutletsWithoutSettingsSendNothing)
{
    start("vak2.cpsoutlet", "OUT;DIO;A;chan,1;1\n");
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_IO_RESEND_DIGITAL"));
    st_.probe.pump(1.5);
    set_digital({{"A", true}}, 1);
    ASSERT_TRUE(wait_lines(1));
    stop_ok();
    // The list covers the whole run including the exit, so the single command can only come from
    // the request.
    EXPECT_EQ(lines(), (std::vector<std::string>{"*111"}));
}

// The pump's channels: the clamps, the calibration, values that are none,
// and repeated writes on every pass.
TEST_F(OutputsTest, PumpClampsAndRewritesEachPass)
{
    // P1's calibration is offset 1 and factor 2, so a request of 1.0 is written as 1 + 2 * 1.0 =
    // 3.0. Bad names channel 2 and None has no channel; neither produces a line.
    start("vak2.pulse_pump_aot", "OUT;Output;P0;chan,0\nOUT;Output;P1;chan,1\nOUT;Output;P1;cal,1;2\n"
                                 "OUT;Output;Bad;chan,2\nOUT;Output;None;cal,1\n");
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_IO_RESEND_REAL"));
    ASSERT_TRUE(wait_lines(2));
    st_.probe.pump(2.5);
    EXPECT_EQ(lines(), (std::vector<std::string>{"AOT,0,0.00000", "AOT,1,0.00000"}))
        << "written at start; not again until set";

    const double nan = std::nan("");
    // Order matters here too. The NaN and missing steps expect 0 because the step before them left
    // 0, and channel 1 is written only from the step that first sets P1, then on every later pass.
    // The lower-case p0 shows that names match without regard to case.
    struct Step {
        const char *what;
        const char *name;
        double v;
        std::string ch0, ch1; // the lines of one pass ("" for none)
    } steps[] = {
        {"above", "p0", 7.2, "AOT,0,5.00000", ""},
        {"below", "P0", -1, "AOT,0,0.00000", ""},
        {"NaN keeps the last value", "P0", nan, "AOT,0,0.00000", ""},
        {"missing keeps it too", "P0", 9.999e-99, "AOT,0,0.00000", ""},
        {"no such channel", "Bad", 3, "AOT,0,0.00000", ""},
        {"through the calibration", "P1", 1.0, "AOT,0,0.00000", "AOT,1,3.00000"},
        {"in range", "P0", 2.5, "AOT,0,2.50000", "AOT,1,3.00000"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        set_real(s.name, s.v);
        // Passes that still carry the previous step's value go by before the new lines are
        // counted.
        st_.probe.pump(2.5);
        size_t from = lines().size();
        size_t per_pass = s.ch1.empty() ? 1 : 2;
        ASSERT_TRUE(wait_lines(from + 2 * per_pass)) << st_.client.err();
        std::vector<std::string> got = lines(from);
        // More passes may have arrived during the wait; only the first two are compared, which is
        // four lines once both channels are written.
        got.resize(2 * per_pass);
        std::vector<std::string> want;
        for (int pass = 0; pass < 2; pass++) {
            want.push_back(s.ch0);
            if (!s.ch1.empty())
                want.push_back(s.ch1);
        }
        EXPECT_EQ(got, want);
    }
    for (const std::string &l : lines())
        EXPECT_EQ(l.find("nan"), std::string::npos) << l;
    size_t from = lines().size();
    stop_ok();
    std::vector<std::string> tail = lines(from);
    // Keeps end() - 2 inside the list. Only the last two lines count as exit values, since another
    // pass may be written before the client stops.
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(tail.end() - 2, tail.end()),
              (std::vector<std::string>{"AOT,0,0.00000", "AOT,1,0.00000"}))
        << "the exit values, 0 without settings";
}

// InitOutput and ExitOutput: start and exit values, not clamped.
struct PumpCase {
    const char *name;
    const char *conf;
    // Lines written once at start, lines repeated on each pass, and the last lines before the
    // client ends.
    std::vector<std::string> start, pass, exit;
};

// googletest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes.
void PrintTo(const PumpCase &c, std::ostream *os)
{
    *os << c.name;
}

class PumpSettingsTest : public OutputsTest, public ::testing::WithParamInterface<PumpCase> {};

TEST_P(PumpSettingsTest, StartPassAndExitWrites)
{
    const PumpCase &c = GetParam();
    start("vak2.pulse_pump_aot", std::string("OUT;Output;P0;chan,0\n") + c.conf);
    // The start lines and two full passes: Unclamped needs 2 + 2 * 1 = 4 lines, ExitEmptyField 2 +
    // 2 * 2 = 6.
    size_t n = c.start.size() + 2 * c.pass.size();
    ASSERT_TRUE(wait_lines(n)) << st_.client.err();
    std::vector<std::string> want = c.start;
    want.insert(want.end(), c.pass.begin(), c.pass.end());
    want.insert(want.end(), c.pass.begin(), c.pass.end());
    std::vector<std::string> got = lines();
    got.resize(n);
    EXPECT_EQ(got, want);
    size_t from = lines().size();
    stop_ok();
    std::vector<std::string> tail = lines(from);
    ASSERT_GE(tail.size(), c.exit.size());
    EXPECT_EQ(std::vector<std::string>(tail.end() - (long)c.exit.size(), tail.end()), c.exit);
}

// Without ExitOutput the InitOutput values are written again at exit, so 9 appears there too. An
// empty ExitOutput field gives 0, not the start value 1.5. A field of nan keeps its channel silent
// at start, on passes and at exit. Channel 1 has no entry in the configuration, yet a value given
// in InitOutput gets it rewritten on each pass.
INSTANTIATE_TEST_SUITE_P(
    Settings, PumpSettingsTest,
    ::testing::Values(PumpCase{"Unclamped", "OUT;InitOutput,9\n", {"AOT,0,9.00000", "AOT,1,0.00000"},
                               {"AOT,0,9.00000"}, {"AOT,0,9.00000", "AOT,1,0.00000"}},
                      PumpCase{"ExitEmptyField", "OUT;InitOutput,1.5;2\nOUT;ExitOutput,;4.25\n",
                               {"AOT,0,1.50000", "AOT,1,2.00000"}, {"AOT,0,1.50000", "AOT,1,2.00000"},
                               {"AOT,0,0.00000", "AOT,1,4.25000"}},
                      PumpCase{"NotFinite", "OUT;InitOutput,nan;1\n", {"AOT,1,1.00000"}, {"AOT,1,1.00000"},
                               {"AOT,1,1.00000"}}),
    [](const ::testing::TestParamInfo<PumpCase> &i) { return std::string(i.param.name); });
