// The particle counter displays in the running console: a bus probe
// registers as each kind and sends its messages; the screens are read back
// from a tmux terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/cpc_3010.h"
#include "net_ds/cpc_3022.h"
#include "net_ds/cpc_3703.h"
#include "net_ds/cpc_3775.h"
#include "net_ds/cpc_3781.h"
#include "net_ds/cpc_3783.h"
#include "net_ds/cpc_bmi1710.h"
#include "net_ds/cpc_pulse.h"
#include "net_ds/log.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Puts sample readings on the bus and compares the text and colours that the console draws from
// them. A table gives, for each kind of counter, the registration data, a function that sends its
// messages, and the texts expected before and after; one test walks through it with a probe per
// kind. The other tests go deeper into one kind: blinking warnings and strange senders with the
// 3010, data modes and key focus with the BMI. In each case the instrument is registered first,
// then its character must show in the status line, and only then is its window opened by key. A
// check that something is absent comes after a wait for something sent or pressed later.
constexpr int kRed = 1, kBlue = 4;

// Sets only the fields the two structures share between kinds; the caller fills in the rest before
// sending. The numbers test the formatting: 812.34 must show as 812.3, 3.456 as 3.46, -12.34 as
// -12.3, and 123456.0 is capped at 99999.9.
template <class A, class I> void fill_common(A &avg, I &in)
{
    avg.start_time = 1.0;
    avg.concentration = 812.34;
    avg.stddev_concentration = 3.456;
    in.start_time = 2.0;
    in.concentration = 123456.0; // too large for the field
    in.running.start_time = 1.5;
    in.running.concentration = -12.34;
    in.running.stddev_concentration = MVC;
}

// One row of the table. The name serves twice, as "CPC_" plus name on the bus and as "Counter "
// plus name in the window title; id is both the status line character and, with Meta, the key that
// opens the window.
struct Screen {
    const char *name;
    const char *type;
    char id;
    std::vector<std::string> fresh;                    // texts of a new display
    std::function<void(BusProbe &)> send;              // average, instant and status
    std::vector<std::string> with_values;              // texts after them
    std::string warning;                               // a status text, red on blue
};

// The runs of spaces in the expected texts are part of the check: they fix the width and alignment
// of the fields. An empty warning means that no coloured text is looked for.
std::vector<Screen> screens()
{
    return {
        {"3010", "cpc_3010", 'a', {"Display Conc:", "Delta T:", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_3010_Avg a;
             NET_CPC_3010_Instant i;
             fill_common(a, i);
             i.display_concentration = 800.0;
             i.T_saturator = 35.0;
             // Delta T needs both temperatures. With the condenser at MVC it must stay blank,
             // while the saturator still shows its 35.0.
             i.T_condenser = MVC;
             p.send_struct("MSG_CPC_3010_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_3010_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             // 5 is 4 + 1, two flags at once, and both "VACUUM" and "LASER/TEMP" are expected on
             // the screen.
             p.send_struct("MSG_CPC_3010_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3010_Status{TRUE, FALSE, 5});
         },
         {"Last Average:   812.3    3.46", "Running Avg:    -12.3", "Last reading: 99999.9",
          "T Saturator:     35.0", "Delta T:        ", "VACUUM"},
         "LASER/TEMP"},
        {"3022", "cpc_3022", 'b', {"T Optics:", "Q (lpm):", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_3022_Avg a;
             NET_CPC_3022_Instant i;
             fill_common(a, i);
             i.display_concentration = MVC;
             i.T_saturator = 30.0;
             // Both temperatures are present here, so the difference is shown: 30.0 - 10.25 =
             // 19.75, rounded to 19.8.
             i.T_condenser = 10.25;
             i.T_optics = -5.5;
             // This kind shows the flow with three decimals, 1.500; the 3781 further down shows
             // two, 0.30.
             i.Q = 1.5;
             p.send_struct("MSG_CPC_3022_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_3022_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_CPC_3022_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3022_Status{TRUE, 1});
         },
         {"Delta T:         19.8", "T Optics:        -5.5", "Q (lpm):          1.500"},
         "LASER/TEMP"},
        {"3703", "cpc_3703", 'c', {"Last reading:", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_3703_Avg a;
             NET_CPC_3703_Instant i;
             fill_common(a, i);
             // Replaces the oversized reading from fill_common, so that an ordinary value is seen
             // in this field too.
             i.concentration = 42.0;
             p.send_struct("MSG_CPC_3703_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_3703_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_CPC_3703_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3703_Status{TRUE});
         },
         {"Last reading:    42.0", "Last Average:   812.3    3.46"},
         ""},
        {"3775", "cpc_3775", 'd', {"P orifice (hPa):", "Liquid:            0", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_3775_Avg a;
             NET_CPC_3775_Instant i;
             fill_common(a, i);
             // Fields without an expected text are set to MVC, so no unset number goes out with
             // the message.
             i.display_concentration = i.T_condenser = i.T_saturator = i.T_optics = i.T_cabinet = MVC;
             i.P_ambient = 1013.2;
             i.P_orifice = i.P_nozzle = i.I_laser = i.Q = i.Q_inlet = MVC;
             // A new display already shows 0 for the liquid, so a value other than 0 is needed to
             // prove that the message was used.
             i.liquid = 7;
             p.send_struct("MSG_CPC_3775_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_3775_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             // Flags are shown as four hexadecimal digits with leading zeros: 0x12 becomes 0012.
             p.send_struct("MSG_CPC_3775_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3775_Status{TRUE, 0x12});
         },
         {"P ambient (hPa):1013", "Liquid:            7"},
         "Flags:         0012"},
        {"3781", "cpc_3781", 'e', {"T Growth:", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_3781_Avg a;
             NET_CPC_3781_Instant i;
             fill_common(a, i);
             i.display_concentration = i.T_saturator = i.T_optics = MVC;
             i.T_growth = 60.04;
             i.P = 990.0;
             i.Q = 0.3;
             p.send_struct("MSG_CPC_3781_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_3781_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             // Letters in all four places show that the digits are written in capitals and that
             // none is cut off.
             p.send_struct("MSG_CPC_3781_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3781_Status{TRUE, 0xBEEF});
         },
         {"T Growth:        60.0", "P (hPa):        990", "Q (lpm):          0.30"},
         "Flags:         BEEF"},
        {"3783", "cpc_3783", 'f', {"P Nozzle (%):", "P Absolute (hPa):", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_3783_Avg a;
             NET_CPC_3783_Instant i;
             fill_common(a, i);
             i.display_concentration = i.T_inlet = i.T_growth = i.T_condenser = i.T_optics = MVC;
             i.T_water = i.T_cabinet = i.Q_inlet = i.P_absolute = i.P_vacuum = i.I_laser = MVC;
             i.V_photo = i.V_pulse = MVC;
             // Shown without decimals and rounded, not cut: 98.6 becomes 99.
             i.P_nozzle = 98.6;
             i.liquid = 3;
             p.send_struct("MSG_CPC_3783_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_3783_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_CPC_3783_STATUS", MSGFLAG_BROADCAST, nullptr,
                           NET_CPC_3783_Status{TRUE, 0x0100, FALSE});
         },
         {"P Nozzle (%):          99", "Liquid:                 3", "Flags:              0100"},
         "Water low"},
        {"BMI", "cpc_bmi1710", 'g', {"Concentration (cm-3):", "Flags:         0000", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_BMI1710_Instant i;
             // fill_common does not fit this structure, which holds two whole readings, in and ra.
             // They are cleared first, so what is not set below is zero.
             memset(&i, 0, sizeof i);
             i.in.N = 1.0;
             i.in.Q1 = 0.25;
             i.in.flags = 0xA7;
             // Differs from in.N, so the expected 1.0 proves that a new display starts with the in
             // reading.
             i.ra.N = 2.0;
             i.in.Ng = i.in.T1 = i.in.T2 = i.in.T3 = i.in.T4 = i.in.Tu = i.in.Q2 = MVC;
             i.in.PCT1 = i.in.PCT2 = i.in.PCT3 = i.in.PCT4 = i.in.PCT5 = MVC;
             p.send_struct("MSG_CPC_BMI1710_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_CPC_BMI1710_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_BMI1710_Status{TRUE});
         },
         {"Concentration (cm-3):    1.0", "Q Sample (lpm):          0.250  Flags:         00A7"},
         ""},
        {"pulse", "cpc_pulse", 'h', {"Running Avg:", "NO COMMS"},
         [](BusProbe &p) {
             NET_CPC_Pulse_Avg a;
             NET_CPC_Pulse_Instant i;
             // Nothing is changed afterwards, so this kind shows the capped 99999.9 for the last
             // reading.
             fill_common(a, i);
             p.send_struct("MSG_CPC_PULSE_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
             p.send_struct("MSG_CPC_PULSE_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_CPC_PULSE_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_Pulse_Status{TRUE});
         },
         {"Last reading: 99999.9", "Running Avg:    -12.3"},
         ""},
    };
}

class CpcDisplays : public ::testing::Test {
protected:
    ConsoleStation st;

    // True once the character stands in the status line. The tests use this as the sign that a
    // registration has arrived.
    bool status_cell(char c, TermCell *out) { return st.status_cell(c, out); }
    // Looks at the screen once, without waiting, so it suits only what an earlier wait has already
    // settled.
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
};

TEST_F(CpcDisplays, EveryKindFreshAndWithValues)
{
    ASSERT_TRUE(st.start());
    for (const Screen &s : screens()) {
        SCOPED_TRACE(s.name);
        BusProbe p;
        ASSERT_TRUE(p.connect(std::string("CPC_") + s.name));
        std::string title = std::string("Counter ") + s.name;
        ConsoleStation::register_instrument(p, s.type, title.c_str(), s.id);
        TermCell c;
        // The window key is pressed only after this, since before the registration has arrived
        // there is no display for it to open.
        ASSERT_TRUE(wait_until([&] { return status_cell(s.id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + s.id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
        // EXPECT instead of ASSERT, so that one missing text does not hide the others of the same
        // kind.
        for (const std::string &t : s.fresh)
            EXPECT_TRUE(st.term.wait_text(t)) << t << "\n" << st.term.text();
        // Sent only after the fresh texts were seen, as the values and the status replace part of
        // them, "NO COMMS" among it.
        s.send(p);
        for (const std::string &t : s.with_values)
            EXPECT_TRUE(st.term.wait_text(t)) << t << "\n" << st.term.text();
        ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
        if (!s.warning.empty()) {
            ASSERT_TRUE(wait_until([&] { return st.term.cell_of(s.warning, &c); })) << st.term.text();
            EXPECT_EQ(c.fg, kRed) << s.warning;
            EXPECT_EQ(c.bg, kBlue) << s.warning;
        }
        // Hidden again, so that the next window is the only one.
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text(title)) << st.term.text();
    }
}

TEST_F(CpcDisplays, NoCommsBlinksAndTheDipSwitchWarningWins)
{
    ASSERT_TRUE(st.start());
    // The station's own probe plays the counter. It has sent no status yet, and that is what
    // brings up "NO COMMS".
    ConsoleStation::register_instrument(st.probe, "cpc_3010", "Counter 3010", 'a');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return status_cell('a', &c); })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-a"}));
    ASSERT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
    // Samples the first cell of the text until it has been seen both bold and plain. A sample in
    // other colours than red on blue is ignored, so a true result vouches for the colours as well.
    // The inner c keeps the samples apart from the test's own cell.
    auto blinks = [&](const std::string &text) {
        bool bold = false, plain = false;
        wait_until([&] {
            TermCell c;
            if (st.term.cell_of(text, &c) && c.fg == kRed && c.bg == kBlue)
                (c.bold ? bold : plain) = true;
            return bold && plain;
        });
        return bold && plain;
    };
    EXPECT_TRUE(blinks("NO COMMS"));
    // Communication is off and the switch is wrong, so both warnings apply; only the one about the
    // switch may be shown.
    st.probe.send_struct("MSG_CPC_3010_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3010_Status{FALSE, TRUE, 0});
    ASSERT_TRUE(st.term.wait_text("INVALID DIP SWITCH")) << st.term.text();
    EXPECT_FALSE(has("NO COMMS"));
    EXPECT_TRUE(blinks("INVALID DIP SWITCH"));

    // Logging off marks the character as not logging.
    ASSERT_TRUE(wait_until([&] { return status_cell('a', &c) && c.bold; }));
    st.probe.send_struct("MSG_LOG_INFO", MSGFLAG_BROADCAST, nullptr, NET_LOG_Info{FALSE});
    ASSERT_TRUE(wait_until([&] { return status_cell('a', &c) && !c.bold; })) << st.term.text();

    // Another counter of the same type changes nothing here; the own status
    // after it shows that it was delivered first.
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    NET_CPC_3010_Instant i;
    NET_CPC_3010_Avg a;
    fill_common(a, i);
    // A number used nowhere else in this test, so finding it on the screen could only mean that
    // the stranger's reading was taken.
    i.concentration = 777.0;
    i.display_concentration = i.T_condenser = i.T_saturator = MVC;
    other.send_struct("MSG_CPC_3010_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
    other.send_struct("MSG_CPC_3010_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3010_Status{TRUE, FALSE, 0});
    // Serves as a marker: it was sent last, so once the first probe has it, the stranger's earlier
    // messages have passed through the bus as well.
    other.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(st.probe.wait_for_type("MSG_LOG_FLUSH"));
    // Sent after the marker was seen. When "LOW BUTANOL" appears, the console has already dealt
    // with the stranger's messages, and a single look for 777.0 is enough.
    st.probe.send_struct("MSG_CPC_3010_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CPC_3010_Status{TRUE, FALSE, 2});
    ASSERT_TRUE(st.term.wait_text("LOW BUTANOL")) << st.term.text();
    EXPECT_FALSE(has("777.0")) << st.term.text();
}

TEST_F(CpcDisplays, BmiModeByKeyAndMenuAndKeysOnlyWhileFocused)
{
    ASSERT_TRUE(st.start());
    ConsoleStation::register_instrument(st.probe, "cpc_bmi1710", "Counter BMI", 'g');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return status_cell('g', &c); })) << st.term.text();
    NET_CPC_BMI1710_Instant i;
    memset(&i, 0, sizeof i);
    NET_CPC_BMI1710_Reading a;
    memset(&a, 0, sizeof a);
    // One number for each data mode, 1.0, 2.0 and 3.0, so the figure on the screen tells which
    // mode is on.
    i.in.N = 1.0;
    i.ra.N = 2.0;
    a.N = 3.0;
    st.probe.send_struct("MSG_CPC_BMI1710_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
    // Both messages go out while the window is still closed, so the display has to keep data it is
    // not showing.
    st.probe.send_struct("MSG_CPC_BMI1710_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
    ASSERT_TRUE(st.term.keys({"M-g"}));
    const std::string conc = "Concentration (cm-3):    ";
    ASSERT_TRUE(st.term.wait_text(conc + "1.0")) << st.term.text();
    // Index 0 is the starting state, checked just above, so the loop begins at 1. The third press
    // must lead from 3.0 back to 1.0.
    const char *modes[] = {"1.0", "2.0", "3.0", "1.0"};
    for (int k = 1; k < 4; k++) {
        ASSERT_TRUE(st.term.keys({"d"}));
        ASSERT_TRUE(st.term.wait_text(conc + modes[k])) << k << "\n" << st.term.text();
    }
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("D Displaying instantanous data")) << st.term.text();
    EXPECT_TRUE(has("1 Hide window"));
    // The menu entry names the present mode, and choosing it moves on to the next one: from 1.0 to
    // 2.0.
    ASSERT_TRUE(st.term.keys({"D"}));
    ASSERT_TRUE(st.term.wait_text(conc + "2.0")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M"}));
    ASSERT_TRUE(st.term.wait_text("D Displaying running average")) << st.term.text();
    // Closes the menu without a choice, so the mode stays at 2.0 for the checks that follow.
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("D Displaying")) << st.term.text();

    // Hidden: 'd' is not the display's.
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Counter BMI")) << st.term.text();
    // Had the hidden display taken this key, it would have moved from 2.0 to 3.0; the check after
    // it is shown again would then fail.
    ASSERT_TRUE(st.term.keys({"d"}));
    // Shown, but another window has the focus.
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    // A second counter of another kind provides the window that takes the focus away.
    ConsoleStation::register_instrument(other, "cpc_3703", "Counter 3703", 'c');
    ASSERT_TRUE(wait_until([&] { return status_cell('c', &c); }));
    ASSERT_TRUE(st.term.keys({"M-g"}));
    ASSERT_TRUE(st.term.wait_text(conc + "2.0")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-c"}));
    ASSERT_TRUE(st.term.wait_text("Counter 3703")) << st.term.text();
    // Both keys belong to the 3703 window: "d" must not reach the BMI display behind it, and
    // Escape hides the 3703, so that the BMI text can be read again.
    ASSERT_TRUE(st.term.keys({"d", "Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Counter 3703")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text(conc + "2.0")) << st.term.text();
    EXPECT_FALSE(has(conc + "3.0")) << st.term.text();
}

} // namespace
