// The TSI-type display on the real chain: the server, the serial daemon,
// vak2.neph and the TSI simulator, the console in a terminal. The
// operator's commands reach the instrument and a short span check runs.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <string>

#include "console_station.h"
#include "display.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/neph.h"
#include "nephtsi_sim.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class NephChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start("ttyNEPH"));
        sim.set_zero_duration(1.0);
        // Enough reports in a span check's 2 s phases.
        sim.set_report_period(0.25);
        std::string conf = fixture_conf("NEPH", sim.link_path(), test_path("log")) +
                           "NEPH;Config;UnpolledDelay,0.2\nNEPH;IdentifierChar,n\nNEPH;DisplayName,Neph\n";
        ASSERT_TRUE(st.start_station(conf)) << st.server.err();
        ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
        ASSERT_TRUE(st.start_console("Settings;Password,sesame\n")) << st.term.text();
        ASSERT_TRUE(client.start("vak2.neph", {"NEPH"}));
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return st.status_cell('n', &c); }, 30.0)) << st.term.text() << client.err();
        ASSERT_TRUE(st.term.keys({"M-n"}));
        ASSERT_TRUE(st.term.wait_text("Mode:", 30.0)) << st.term.text();
    }

    void TearDown() override
    {
        if (client.running()) {
            client.signal(SIGTERM);
            client.wait_exit();
        }
    }

    bool wait_row(const std::string &label, const std::string &value, double timeout_s = kDeadline)
    {
        return st.term.wait_screen(
            [&](const std::vector<std::string> &rows) {
                for (const std::string &r : rows) {
                    size_t at = r.find(label);
                    if (at != std::string::npos && r.find(value, at + label.size()) != std::string::npos)
                        return true;
                }
                return false;
            },
            timeout_s);
    }

    void entry(char key, const std::string &label, const std::string &pw = "sesame")
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(label)) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string(1, key)}));
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }

    // In a dialog of n widgets focused on the last: Tab round to widget
    // index, a new text, Tab round to the last again.
    void set_field(int n, int index, const std::string &value)
    {
        std::vector<std::string> k(index + 1, "Tab");
        k.push_back("Enter");
        for (int i = 0; i < 14; i++)
            k.push_back("BSpace");
        ASSERT_TRUE(st.term.keys(k));
        ASSERT_TRUE(st.term.type(value));
        std::vector<std::string> back = {"Enter"};
        back.insert(back.end(), n - 1 - index, "Tab");
        ASSERT_TRUE(st.term.keys(back));
    }

    bool config_arrives(const std::function<bool(const NET_NEPH_Config &)> &pred)
    {
        return st.probe.wait_for(
            [&](const ProbeMsg &m) { return m.name == "MSG_NEPH_CONFIG" && pred(m.as<NET_NEPH_Config>()); }, 30.0);
    }

    NephTsiSim sim;
    ConsoleStation st;
    Process seriald, client;
};

} // namespace

TEST_F(NephChain, SimulatorValuesCommandsAndASpancheck)
{
    // The simulator's conditions and mode; the counts view and the modes.
    ASSERT_TRUE(wait_row("Sample T:", "22.0", 30.0)) << st.term.text();
    EXPECT_TRUE(wait_row("Mode:", "NBXX")) << st.term.text();
    EXPECT_TRUE(wait_row("Lamp V:", "11.50")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"S"}));
    ASSERT_TRUE(wait_row("CalTS:", "1.00e+06")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"S", "m"}));
    ASSERT_TRUE(st.term.wait_text("2 Displaying instantanous data")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"2"}));
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Displaying running average")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(wait_row("Sample T:", "22.0")) << st.term.text();

    // Zero: a wrong password sends nothing, the right one zeroes. The
    // client refuses a zero while one runs: wait for the start-up one.
    ASSERT_TRUE(st.probe.wait_for_type("MSG_NEPH_ZERO", 30.0)) << client.err();
    ASSERT_TRUE(wait_row("Mode:", "NBXX")) << st.term.text();
    size_t before = sim.received_lines().size();
    entry('3', "3 Start zero now", "wrong");
    EXPECT_FALSE(sim.wait_for_command("^Z$", 2.0, before));
    entry('3', "3 Start zero now");
    ASSERT_TRUE(sim.wait_for_command("^Z$", 30.0, before)) << client.err();

    // The parameter dialog: settings commands and the valve, and the
    // configuration comes back.
    ASSERT_TRUE(st.probe.wait_for_type("MSG_NEPH_CONFIG", 30.0));
    ASSERT_TRUE(wait_row("Mode:", "NBXX")) << st.term.text();
    before = sim.received_lines().size();
    entry('4', "4 Change parameters");
    ASSERT_TRUE(st.term.wait_text("Change paramters")) << st.term.text();
    const int n = 22, stp = 3, sp = 5, k2b = 11;
    set_field(n, stp, "30000");
    set_field(n, sp, "80");
    set_field(n, k2b, "2.345e-3");
    ASSERT_TRUE(st.term.wait_text("K2 B: 2.345e-03")) << st.term.text();
    // The valve button is widget 19, "Apply" 20.
    ASSERT_TRUE(st.term.keys(std::vector<std::string>(20, "Tab")));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Zero valve off"));
    ASSERT_TRUE(st.term.keys({"Tab", "Enter"}));
    ASSERT_TRUE(config_arrives([](const NET_NEPH_Config &c) {
        return c.stp == 30000 && c.sp == 80 && std::fabs(c.skb[1] - 2.345e-3) < 1e-9;
    })) << client.err();
    EXPECT_TRUE(sim.wait_for_command("^STP30000$", kDeadline, before));
    EXPECT_TRUE(sim.wait_for_command("^SP80$", kDeadline, before));
    EXPECT_TRUE(sim.wait_for_command("^VN$", kDeadline, before));
    EXPECT_NEAR(sim.model().s.k[0][1], 2.345e-3, 1e-9);

    // STP past the 16-bit field is refused, 32767 passes.
    entry('4', "4 Change parameters");
    ASSERT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 30000")) << st.term.text();
    set_field(n, stp, "40000");
    EXPECT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 30000")) << st.term.text();
    set_field(n, stp, "32767");
    ASSERT_TRUE(st.term.wait_text("STP - Time (sec) between autozeros: 32767")) << st.term.text();
    std::vector<std::string> to_apply(n - 1, "Tab");
    to_apply.push_back("Enter");
    ASSERT_TRUE(st.term.keys(to_apply));
    ASSERT_TRUE(config_arrives([](const NET_NEPH_Config &c) { return c.stp == 32767; })) << client.err();
    // The client holds it to the instrument's own range.
    EXPECT_EQ(sim.model().s.stp, 32766);

    // A span check of 2 s phases: the phases with their UTC end times,
    // then the results window with the client's results and K2 and K4.
    ASSERT_TRUE(wait_row("Mode:", "NBXX", 30.0)) << st.term.text();
    entry('5', "5 Begin spancheck");
    ASSERT_TRUE(st.term.wait_text("Configure spancheck")) << st.term.text();
    for (int i = 0; i < 4; i++)
        set_field(6, i, "2");
    ASSERT_TRUE(st.term.wait_text("CO2 measure time (sec):2 ")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Begin"));
    ProbeMsg iss;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_COMMON_NEPH_SPANCHECK_ISSUE", kDeadline, &iss));
    NET_COMMON_Neph_SpancheckIssue e = iss.as<NET_COMMON_Neph_SpancheckIssue>();
    char until[16];
    DISPLAY_utc_time(e.end_init_air_flush, until, sizeof until);
    // The span-check window has the focus and lies over the status line.
    EXPECT_TRUE(st.term.wait_text(std::string("The CO2 span check will begin at ") + until, 30.0))
        << st.term.text();
    DISPLAY_utc_time(e.end_co2_sample, until, sizeof until);
    EXPECT_TRUE(st.term.wait_text(std::string("CO2 will be sampled until ") + until, 60.0)) << st.term.text();
    DISPLAY_utc_time(e.end_air_sample, until, sizeof until);
    EXPECT_TRUE(st.term.wait_text(std::string("Air will be sampled until ") + until, 60.0)) << st.term.text();
    ProbeMsg cal;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_NEPH_SPANCALIBRATION", 90.0, &cal)) << client.err();
    ASSERT_TRUE(st.term.wait_text("Spancheck Results")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Neph:")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("      K2:+2.0")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("      K4:+5.0")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Average error of all nephs:  0.0")) << st.term.text();
}
