// The ozone monitor client as a real process with the server, the serial
// daemon and the ozone monitor simulator, with short level and blanking
// times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/ozonemon.h"
#include "ozone_sim.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the ozone client against a simulated monitor and checks it from three sides: the set
// commands the simulator received, the messages seen on the bus, and the records in the data log.
// SetUp fixes the simulator's id and settling time before it starts, and start() returns only once
// the client reports good status, so a test can send its request at once. Zeros and calibrations
// are asked for through the probe, and the helpers then wait for the commands, messages or records
// that mark each phase.
class OzoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_.m.id = 0xB1;
        // Must stay below the blanking time of 1.5 in start(), or settling readings would enter
        // the zero mean.
        sim_.m.settle = 1.0;
        ASSERT_TRUE(sim_.start("ttyOZONE"));
    }
    // The level time sets how long a zero or level phase lasts; the comms test passes a longer one
    // to fit an outage inside the first phase.
    void start(const std::string &level_time = "4")
    {
        ASSERT_TRUE(st_.start("vak2.ozonemon", "OZONE", sim_.link_path(),
                              "OZONE;Model,49I\nOZONE;LevelTime," + level_time + "\nOZONE;BlankTime,0:1.5\n"))
            << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_OZONEMON_STATUS", true)) << st_.client.err();
    }
    // Copies the list under the simulator's lock, because commands can be added while a test is
    // reading.
    std::vector<std::string> sets()
    {
        std::vector<std::string> s;
        sim_.with_lock([&] { s = sim_.m.sets; });
        return s;
    }
    // Searches all commands since the simulator started, so one sent before the call counts as
    // well.
    bool wait_set(const std::string &cmd, double timeout = kDeadline)
    {
        return wait_until(
            [&] {
                for (const std::string &s : sets())
                    if (s == cmd)
                        return true;
                return false;
            },
            timeout);
    }
    NET_OZONEMON_Instant instant()
    {
        // Drops messages already collected, so the instant returned is one that arrived after the
        // call.
        st_.probe.clear();
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type("MSG_OZONEMON_INSTANT", kDeadline, &m));
        return m.as<NET_OZONEMON_Instant>();
    }
    // The first instant that reads ozone, once the simulator has settled.
    NET_OZONEMON_Instant settled(double ozone)
    {
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for(
            [&](const ProbeMsg &p) {
                return p.name == "MSG_OZONEMON_INSTANT" && std::abs(p.as<NET_OZONEMON_Instant>().in.ozone - ozone) < 1e-6;
            },
            kDeadline, &m));
        return m.as<NET_OZONEMON_Instant>();
    }
    // The zero message with its flags, destination and payload.
    NET_OZONEMON_Zero zero(double timeout = kDeadline)
    {
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for_type("MSG_OZONEMON_ZERO", timeout, &m));
        EXPECT_EQ(m.flags, 15u);
        EXPECT_EQ(m.dest, "OZONE") << "kept under the client's own name";
        return m.as<NET_OZONEMON_Zero>();
    }
    // Reads column i of the newest record with this code. MVC stands for no record yet or too few
    // columns, which lets callers poll until the value differs from MVC.
    double column(const std::string &code, size_t i)
    {
        std::vector<std::string> r = st_.records(code);
        if (r.empty())
            return MVC;
        std::vector<std::string> c = record_columns(r.back());
        return i < c.size() ? atof(c[i].c_str()) : MVC;
    }
    OzoneSim sim_;
    ClientStation st_;
};

// The start with the 49I byte; a console zero with the pump, the blanking,
// record "c", the zero message and corrected readings.
TEST_F(OzoneTest, StartAndConsoleZero)
{
    start();
    std::vector<std::string> s = sets();
    // Checked before the resize, which would otherwise fill a short list with empty strings.
    ASSERT_GE(s.size(), 7u);
    s.resize(7);
    EXPECT_EQ(s[0], "set avg time 0");
    EXPECT_EQ(s[1], "set temp comp on");
    EXPECT_EQ(s[2], "set pres comp on");
    EXPECT_EQ(s[3], "set gas unit ppb");
    // Date and time depend on when the test runs, so only their form is compared.
    EXPECT_TRUE(std::regex_match(s[4], std::regex("set date \\d\\d-\\d\\d-\\d\\d"))) << s[4];
    EXPECT_TRUE(std::regex_match(s[5], std::regex("set time \\d\\d:\\d\\d:\\d\\d"))) << s[5];
    EXPECT_EQ(s[6], "set sample");
    // The cast is needed where char is signed: there 0xB1 would read as -79 and never equal 177.
    for (const std::string &l : sim_.received_lines())
        EXPECT_EQ((unsigned char)l[0], 0xB1) << l;

    NET_OZONEMON_Instant in = settled(32.5);
    EXPECT_NEAR(in.in.ozone, 32.5, 1e-6) << "no zero yet";
    // The simulator's 750 mmHg is published in hPa: 750 * 1.33322368 = 999.918, the same pressure
    // that record "c" shows as 999.9.
    EXPECT_NEAR(in.in.press, 750 * 1.33322368, 1e-6);
    EXPECT_EQ(in.in.flags, 0x0C100400u);
    EXPECT_EQ(in.state, 0);

    // Cleared before the request, so the pump message found next belongs to this zero.
    st_.probe.clear();
    st_.probe.send("MSG_OZONEMON_STARTZERO", 0, "OZONE");
    ProbeMsg io;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_IO_SET_DIGITAL", kDeadline, &io));
    const NET_IO_DigitalOut d = io.as<NET_IO_DigitalOut>();
    EXPECT_STREQ(d.info[0].name, "OzonePump");
    // Bit 0 of val is the state of info[0], the pump named above.
    EXPECT_EQ(d.val & 1u, 1u);
    ASSERT_TRUE(wait_set("set zero"));
    s = sets();
    // The command just before "set zero": the pump has to run before the monitor changes over.
    EXPECT_EQ(s[s.size() - 2], "set pump on");
    EXPECT_EQ(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_OZONEMON_INSTANT" && m.as<NET_OZONEMON_Instant>().state == 1;
    }), true);

    const NET_OZONEMON_Zero z = zero();
    EXPECT_NEAR(z.ozone, 2.5, 1e-6) << "the settling readings fall inside the blanking";
    EXPECT_EQ(z.ozone_shift, MVC);
    EXPECT_EQ(z.uid, 1u);
    ASSERT_TRUE(wait_set("set sample"));
    s = sets();
    EXPECT_EQ(s[s.size() - 2], "set pump off");
    double c0 = MVC;
    // The record may reach the log later than the zero message reaches the bus, hence the polling.
    ASSERT_TRUE(wait_until([&] { return (c0 = column("c", 0)) != MVC; }));
    EXPECT_NEAR(c0, 2.5, 0.01);
    EXPECT_NEAR(column("c", 4), 999.9, 0.01) << "pressure in hPa";

    // After the blanking the readings are corrected.
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        // The raw 32.5 less the zero of 2.5.
        return m.name == "MSG_OZONEMON_INSTANT" && std::abs(m.as<NET_OZONEMON_Instant>().in.ozone - 30.0) < 1e-6;
    }));
    ASSERT_TRUE(st_.stop()) << st_.client.err();

    // A restarted client takes its kept zero back; another source's is
    // ignored.
    st_.probe.clear();
    // Only the client is started anew. Its 30.0 below, with no new zero run, shows that the kept
    // zero was applied.
    ASSERT_TRUE(st_.client.start("vak2.ozonemon", {"OZONE"}));
    ASSERT_TRUE(st_.wait_status("MSG_OZONEMON_STATUS", true)) << st_.client.err();
    // If the client took this zero, its readings would drop from 30.0 to 32.5 - 20.0 = 12.5.
    NET_OZONEMON_Zero other{UTIL_ftime(), 20.0, MVC, 99};
    st_.probe.send_struct("MSG_OZONEMON_ZERO", MSGFLAG_BROADCAST, nullptr, other);
    in = settled(30.0);
    EXPECT_NEAR(in.in.ozone, 30.0, 1e-6);
    // Gives the client time to handle the foreign zero before a fresh instant is read.
    st_.probe.pump(1.5);
    in = instant();
    EXPECT_NEAR(in.in.ozone, 30.0, 1e-6) << "the other source's zero is not taken";
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// A calibration asked for during a zero carries the zero on; the two
// levels, record "k" and the zero at the end.
TEST_F(OzoneTest, CalibrationDuringZero)
{
    start();
    st_.probe.send("MSG_OZONEMON_STARTZERO", 0, "OZONE");
    ASSERT_TRUE(wait_set("set zero"));
    // Puts the request about halfway into the level time of 4, while the zero is still running.
    st_.probe.pump(2.0);
    // Taken before sending, so the measured span cannot come out shorter than the real one.
    const double asked = UTIL_ftime();
    st_.probe.send("MSG_OZONEMON_STARTCALIBRATE", 0, "OZONE");
    ASSERT_TRUE(wait_set("set level 1"));
    // Had the zero kept its first end, level 1 would follow after about 2 seconds; 3.9 leaves a
    // small margin below 4.
    EXPECT_GE(UTIL_ftime() - asked, 3.9) << "the zero phase runs a level time from the request";
    ASSERT_TRUE(wait_set("set level 2"));
    // The zero message comes only after the level phases, so it gets its own timeout.
    const NET_OZONEMON_Zero z = zero(20);
    EXPECT_NEAR(z.ozone, 2.5, 1e-6);
    ASSERT_TRUE(wait_set("set sample"));
    std::vector<std::string> s = sets();
    int zeros = 0;
    for (const std::string &c : s)
        zeros += c == "set zero";
    // One "set zero" in the whole run shows that the calibration continued the running zero
    // instead of starting another.
    EXPECT_EQ(zeros, 1);
    EXPECT_EQ(s[s.size() - 2], "set pump off");
    double k0 = MVC;
    ASSERT_TRUE(wait_until([&] { return (k0 = column("k", 0)) != MVC; }));
    // With the zero of 2.5 taken off this would read 100.0, and column 9 would read 400.0 instead
    // of 402.5.
    EXPECT_NEAR(k0, 102.5, 0.01) << "level sums use the reading as it came";
    EXPECT_NEAR(column("k", 9), 402.5, 0.01);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// Comms lost and back inside a calibration: the calibration has ended, and
// its old level step sends nothing.
TEST_F(OzoneTest, CommsRestartEndsCalibration)
{
    // Long enough for comms to be lost and restored before the first level step is due.
    start("16");
    st_.probe.send("MSG_OZONEMON_STARTCALIBRATE", 0, "OZONE");
    ASSERT_TRUE(wait_set("set zero"));
    const double t0 = UTIL_ftime();
    sim_.set_silent(true);
    ASSERT_TRUE(st_.probe.wait_monitor("OZONE: Comms lost")) << st_.client.err();
    sim_.set_silent(false);
    ASSERT_TRUE(st_.probe.wait_monitor("OZONE: Comms restored")) << st_.client.err();
    // Guards the test's premise: after 16 seconds the step could have come due during the outage,
    // and its absence would prove nothing.
    ASSERT_LT(UTIL_ftime() - t0, 16.0) << "restored before the level step";
    ASSERT_TRUE(st_.probe.wait_for(
        [&](const ProbeMsg &m) {
            // Waits for a reading that starts 24 seconds after t0, 8 beyond the time of the old
            // level step. Using the client's own reading also shows that it is still measuring.
            return m.name == "MSG_OZONEMON_INSTANT" && m.as<NET_OZONEMON_Instant>().start_time > t0 + 24;
        },
        kDeadline));
    for (const std::string &c : sets())
        EXPECT_EQ(c.find("set level"), std::string::npos) << c;
    // The abandoned calibration leaves no trace: neither a "k" record nor a zero message.
    EXPECT_TRUE(st_.records("k").empty());
    EXPECT_EQ(st_.of("MSG_OZONEMON_ZERO").size(), 0u);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

} // namespace
