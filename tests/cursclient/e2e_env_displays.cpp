// The ozone, EC/OC, mass-flow, weather and hygrometer displays and the two
// matched ones (input channels, humidograph) in the running console: bus
// probes register with the clients' type words and tags and send their
// messages; the screens are read back from tmux, commands from the probes.
// Two chains run the real ozone client and the control daemon.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/ecoc.h"
#include "net_ds/humidograph.h"
#include "net_ds/hygrometer.h"
#include "net_ds/io.h"
#include "net_ds/metar.h"
#include "net_ds/ozonemon.h"
#include "net_ds/pwd22.h"
#include "net_ds/tsitmf.h"
#include "net_ds/zeno.h"
#include "ozone_sim.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace
{

// Colour numbers as curses and ANSI terminals count them. They are passed to look() as foreground
// and background, so a row is checked for its text and its colours together.
constexpr int kRed = 1, kWhite = 7, kBlue = 4;
// A console configuration line of section, key and value. A test that hands it to the console gets
// the password dialog before each command it tries; a test that starts without it sees its command
// go out directly.
constexpr const char *kPassword = "Settings;Password,sesame\n";

NET_IO_MultiReal io_values(const std::vector<std::pair<const char *, double>> &v)
{
    return console_io_values(v);
}

// Fills the registration record by hand because these probes need a tag in tags[0]. The type word
// doubles as the display name. Each strncpy stops one byte short of its field, so the last byte
// stays as VAKMSG_register_init left it.
void register_tagged(BusProbe &p, const char *type, const char *tag)
{
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    strncpy(ii.type, type, sizeof ii.type - 1);
    strncpy(ii.display_name, type, sizeof ii.display_name - 1);
    strncpy(ii.tags[0].tag, tag, sizeof ii.tags[0].tag - 1);
    VAKMSG_register_instrument(p.link(), &ii);
}

class EnvDisplays : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so each one starts with its own station and
    // no window, registration or received message carries over.
    ConsoleStation st;

    // Registers the probe as an instrument and focuses its window.
    void start(const char *type, const char *title, char id, const std::string &console_conf = "")
    {
        // The helpers that assert return void because ASSERT_* needs it. A failure in one leaves
        // only that helper, not the test that called it, though the test is still marked as
        // failed.
        ASSERT_TRUE(st.start(console_conf)) << st.term.text();
        ConsoleStation::register_instrument(st.probe, type, title, id);
        focus(title, id);
    }
    // The registration crosses the bus in its own time, so the status character is awaited first:
    // ALT with a character the console does not know yet would open nothing. Waiting for the title
    // then makes sure that later keys meet an open window.
    void focus(const char *title, char id)
    {
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
    }
    // Looks at the screen once and does not wait. A check that something is absent therefore means
    // something only after a wait has shown that the message in question was drawn.
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
    // Broadcasts the struct from st.probe, the same bus client that start() registered, so the
    // console can tie the message to that instrument's window. The probes that play other clients
    // call send_struct themselves.
    template <class T> void send(const char *name, const T &v)
    {
        st.probe.send_struct(name, MSGFLAG_BROADCAST, nullptr, v);
    }
    bool look(const std::string &text, int fg, int bg) { return console_looks(st.term, text, fg, bg); }
    bool blinks(const std::string &text) { return console_blinks(st.term, text); }
    std::string line_with(const std::string &label) { return console_line_with(st.term, label); }
    // The value may stand anywhere on the label's line, even before the label. Leading blanks in a
    // value count as well: "   -12" also pins the right alignment of the number.
    bool wait_line(const std::string &label, const std::string &value)
    {
        return wait_until([&] { return line_with(label).find(value) != std::string::npos; }, kDeadline, 0.05);
    }
    // The line of label holds the values in order after it.
    bool wait_vals(const std::string &label, const std::vector<std::string> &vals)
    {
        // The line is read anew on each try and the values must follow one another. Each search
        // starts behind the previous hit, so two equal values need two places on the line. Labels
        // may stand among the values where columns share a line: for "X00:" the list "0.000",
        // "X12:", "12.000" walks from the first column into the second.
        return wait_until(
            [&] {
                std::string l = line_with(label);
                size_t at = l.find(label);
                if (at == std::string::npos)
                    return false;
                at += label.size();
                for (const std::string &v : vals) {
                    at = l.find(v, at);
                    if (at == std::string::npos)
                        return false;
                    at += v.size();
                }
                return true;
            },
            kDeadline, 0.05);
    }
    // No digit after label on its line.
    bool blank_after(const std::string &label, size_t n = std::string::npos)
    {
        std::string l = line_with(label);
        size_t at = l.find(label);
        // A missing label gives false, so a row that is not drawn does not pass as a blank one.
        // The limit n ends the search before a neighbouring column whose digits would otherwise
        // count; the default runs to the end of the line.
        return at != std::string::npos &&
               l.substr(at + label.size(), n).find_first_of("0123456789") == std::string::npos;
    }
    // Retries a key or menu choice until its window shows text: matched
    // windows come with a message and start hidden.
    bool open_with(const std::vector<std::string> &keys, const std::string &text)
    {
        // The wait for the text is short so that the keys are soon sent again. Keys pressed before
        // the message has made the window have no effect to wait for.
        return wait_until([&] { return st.term.keys(keys) && st.term.wait_text(text, 0.5); });
    }
    bool open_menu_entry(const std::string &label, const std::string &text)
    {
        return wait_until(
            [&] {
                // Each try begins by opening the root menu, since an entry shows up only once its
                // window exists.
                if (!st.term.keys({"Enter"}))
                    return false;
                if (!st.term.wait_text(label, 1.0)) {
                    // Without the entry, the menu is closed and its disappearance awaited before
                    // the next try. Otherwise the next Enter would go to the menu still open and
                    // choose an entry instead of opening a fresh one.
                    st.term.keys({"Escape"});
                    st.term.wait_no_text("Online Log Entry", 2.0);
                    return false;
                }
                return st.focus_and_press(label) && st.term.wait_text(text, 2.0);
            },
            kDeadline, 0.2);
    }
    // The screen row of a text, -1 when absent.
    int row_of(const std::string &text)
    {
        // The result of find decides, not r alone, so an absent text gives -1 and can't be
        // mistaken for row 0, the top of the screen.
        int r = -1, c = -1;
        return st.term.find(text, &r, &c) ? r : -1;
    }
    // Works for a right and a wrong password alike, because the dialog closes in both cases.
    // Waiting until it is gone keeps the test's next keys out of the password field.
    void password(const char *pw)
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password")) << st.term.text();
    }
    // The label carries its key, as in "2 Start zero now" with "2". The label vanishing shows that
    // the menu took the key and closed; whether a command was sent has to be checked on the probe.
    void menu_item(const char *label, const char *key)
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(label)) << st.term.text();
        ASSERT_TRUE(st.term.keys({key}));
        ASSERT_TRUE(st.term.wait_no_text(label)) << st.term.text();
    }
};

// Derives nearly every field from base so that each screen cell has a number of its own. Base 10
// gives ozone 10, sample temperature 11, ozone lamp temperature 13, pressure 910 and intensities
// 90010 and 80010. A value in the wrong row or column then fails the test. The two flows are the
// same for every base.
NET_OZONEMON_Reading reading(double base, DWORD flags)
{
    NET_OZONEMON_Reading r;
    r.start_time = 1e9;
    r.ozone = base;
    r.sample_temp = base + 1;
    r.lamp_temp = base + 2;
    r.cell_a_int = 90000 + base;
    r.cell_b_int = 80000 + base;
    r.press = 900 + base;
    r.flow_a = 0.5;
    r.flow_b = 0.75;
    r.ozone_lamp_temp = base + 3;
    r.flags = flags;
    return r;
}

// The instant part is built on base 10 and the running part on base 20; the test sends base 30 as
// the average, so the three columns can be told apart. Only the instant part carries the flags.
NET_OZONEMON_Instant ozone_instant(DWORD flags, int state)
{
    NET_OZONEMON_Instant in;
    in.start_time = 1e9;
    in.in = reading(10, flags);
    in.ra = reading(20, 0);
    in.state = state;
    return in;
}

} // namespace

// The rows from instant, average and zero messages, the flags row in both
// colours, the state name and the empty row.
TEST_F(EnvDisplays, OzoneRowsFlagsAndStates)
{
    start("ozonemon", "Ozone", 'o');
    ASSERT_TRUE(st.term.wait_text("Instant    Running    Average")) << st.term.text();
    // No status message has been sent yet, and the window starts out blinking "NO COMMS". The
    // status with TRUE below is what takes it away.
    EXPECT_TRUE(blinks("NO COMMS"));
    for (const char *sep : {"CELL A", "CELL B", "ZERO"})
        EXPECT_TRUE(has(sep)) << sep;
    // The zero row is blank before the first result.
    EXPECT_TRUE(wait_line("Shift:", "Ozone (ppbv):")) << st.term.text();
    EXPECT_TRUE(blank_after("Ozone (ppbv):", 14) && blank_after("Shift:")) << st.term.text();

    send("MSG_OZONEMON_STATUS", NET_OZONEMON_Status{TRUE});
    // Bit 19 is 0x00080000, which the flags row prints as eight hex digits. Bit 19 alone leaves
    // the row white; bit 0, sent further down, turns it red.
    send("MSG_OZONEMON_INSTANT", ozone_instant(1u << 19, 0));
    send("MSG_OZONEMON_AVERAGE", reading(30, 0));
    send("MSG_OZONEMON_ZERO", NET_OZONEMON_Zero{1e9, 0.25, -0.5, 3});
    ASSERT_TRUE(wait_vals("Ozone (ppbv):", {"10.00", "20.00", "30.00"})) << st.term.text();
    EXPECT_TRUE(wait_vals("Temp (C):", {"11.00", "21.00", "31.00"}));
    EXPECT_TRUE(wait_vals("O3 Lamp Temp (C):", {"13.00", "23.00", "33.00"}));
    EXPECT_TRUE(wait_vals("Pressure (hPa):", {"910.0", "920.0", "930.0"}));
    EXPECT_TRUE(wait_vals("Intensity (Hz):", {"90010", "90020", "90030"}));
    EXPECT_TRUE(wait_line("Shift:", "0.25       Shift:    -0.50")) << st.term.text();
    EXPECT_FALSE(has("NO COMMS"));
    ASSERT_TRUE(look("Flags:        00080000", kWhite, kBlue)) << st.term.text();

    send("MSG_OZONEMON_INSTANT", ozone_instant(1u, 0));
    ASSERT_TRUE(look("Flags:        00000001", kRed, kBlue)) << st.term.text();
    // Bits 20 and 21 alone: no flags row, the state instead.
    send("MSG_OZONEMON_INSTANT", ozone_instant(3u << 20, 3));
    // 3u << 20 is 0x00300000. Those bits do not bring up the flags row, so its place goes to the
    // name of state 3. Waiting for that name first makes sure the check for "Flags:" reads the new
    // screen.
    ASSERT_TRUE(st.term.wait_text("Calibrate level 1")) << st.term.text();
    EXPECT_FALSE(has("Flags:"));
    send("MSG_OZONEMON_INSTANT", ozone_instant(0xFF000000u, 6));
    // The top eight bits do not bring up the flags row either. The old state name going away is
    // the sign that this message has been drawn, as there is no new text to wait for.
    ASSERT_TRUE(st.term.wait_no_text("Calibrate level 1")) << st.term.text();
    EXPECT_FALSE(has("Flags:"));
}

// Without a password the command goes at once.
TEST_F(EnvDisplays, OzoneCommandWithoutPassword)
{
    start("ozonemon", "Ozone", 'o');
    menu_item("2 Start zero now", "2");
    ProbeMsg m;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_OZONEMON_STARTZERO", kDeadline, &m));
    // Flags of 0 mean that the command is not a broadcast: it is addressed to the registered
    // client by its bus name. The message type says everything, so the payload is empty.
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "PROBE");
    EXPECT_TRUE(m.payload.empty());
}

// A wrong password sends nothing: the next accepted command is the first.
TEST_F(EnvDisplays, OzoneCommandRefusedPassword)
{
    start("ozonemon", "Ozone", 'o', kPassword);
    ProbeMsg m;
    menu_item("3 Start calibration now", "3");
    password("wrong");
    menu_item("3 Start calibration now", "3");
    password("sesame");
    ASSERT_TRUE(st.probe.wait_for_type("MSG_OZONEMON_STARTCALIBRATE", kDeadline, &m));
    // Goes on collecting for a moment so that a second copy, or a command released by the refused
    // password, would be counted. The accepted command alone gives exactly one.
    st.probe.pump(0.3);
    EXPECT_EQ(st.probe.count("MSG_OZONEMON_STARTCALIBRATE"), 1u);
    EXPECT_EQ(st.probe.count("MSG_OZONEMON_STARTZERO"), 0u);
    EXPECT_EQ(m.dest, "PROBE");
}

// The client leaves while the password dialog is open: accepting it then
// sends nothing, not even to a client of the same name that comes back.
TEST_F(EnvDisplays, OzoneClientGoneDuringPassword)
{
    ASSERT_TRUE(st.start(kPassword)) << st.term.text();
    // Held by pointer so that the probe can be replaced by a new connection under the same bus
    // name in the middle of the test.
    auto oz = std::make_unique<BusProbe>();
    ASSERT_TRUE(oz->connect("OZ"));
    ConsoleStation::register_instrument(*oz, "ozonemon", "Ozone", 'o');
    focus("Ozone", 'o');
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Start zero now")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"2"}));
    ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
    oz->disconnect();
    // The instrument's window closes with its client while the password dialog stays open, which
    // is the state this test needs.
    ASSERT_TRUE(st.term.wait_no_text("CELL A")) << st.term.text();
    oz = std::make_unique<BusProbe>();
    // The name is back on the bus before the password is accepted. A command addressed to the name
    // alone would now reach this new client and be counted at the end.
    ASSERT_TRUE(oz->connect("OZ"));
    password("sesame");
    // The same client registers again: its new window's command is the
    // only one it receives.
    ConsoleStation::register_instrument(*oz, "ozonemon", "Ozone", 'o');
    focus("Ozone", 'o');
    ASSERT_TRUE(st.term.wait_text("CELL A")) << st.term.text();
    menu_item("3 Start calibration now", "3");
    password("sesame");
    ASSERT_TRUE(oz->wait_for_type("MSG_OZONEMON_STARTCALIBRATE"));
    oz->pump(0.3);
    // The calibration command came from the new window and was entered after the old dialog was
    // accepted. A zero command from that dialog would have been sent earlier, so with the extra
    // pump it would have been collected by now.
    EXPECT_EQ(oz->count("MSG_OZONEMON_STARTZERO"), 0u);
}

// EC/OC: blanks for missing values, each row its value, "NO COMMS".
TEST_F(EnvDisplays, EcocRows)
{
    start("ecoc", "Carbon", 'c');
    ASSERT_TRUE(st.term.wait_text("Total Carbon (ug/m3):")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS"));
    // Each field has a different number, so two swapped rows would show. MVC marks the calibration
    // area as missing, and its row has to come out without a digit rather than with the marker's
    // value.
    NET_ECOC_Report r = {1.5, 0.25, 1013.5, 21.25, 35.5, 0.01234, 1234, -12, 4321, MVC, 1e9};
    send("MSG_ECOC_REPORT", r);
    send("MSG_ECOC_STATUS", NET_ECOC_Status{TRUE});
    ASSERT_TRUE(wait_line("Total Carbon (ug/m3):", " 1.500")) << st.term.text();
    EXPECT_TRUE(wait_line("Optical Carbon (ug/m3):", " 0.250"));
    EXPECT_TRUE(wait_line("Pressure (hPa):", "1013.5"));
    EXPECT_TRUE(wait_line("Sample Temperature (C):", " 21.25"));
    EXPECT_TRUE(wait_line("NDIR Temperature (C):", " 35.50"));
    EXPECT_TRUE(wait_line("NDIR Cooler Temp:", "   -12"));
    EXPECT_TRUE(wait_line("NDIR Voltage:", "  1234"));
    EXPECT_TRUE(wait_line("Sample Volume (m3):", "0.01234"));
    EXPECT_TRUE(wait_line("Laser final:", "  4321"));
    // Needs no wait of its own: the value belongs to the report whose other rows have already been
    // seen on the screen.
    std::string cal = line_with("Cal PK Area:");
    EXPECT_EQ(cal.find_first_of("0123456789"), std::string::npos) << cal;
    EXPECT_FALSE(has("NO COMMS"));
}

// Mass flow: four names fill three slots, a name in other letters shares
// one, a name first seen in an average; the views by key and menu; "NO
// COMMS" on its row whatever the channels.
TEST_F(EnvDisplays, MassFlowSlotsViewsAndNoComms)
{
    start("tsitmf", "MassFlow", 'f');
    ASSERT_TRUE(st.term.wait_text("Instant   Average")) << st.term.text();
    ASSERT_TRUE(blinks("NO COMMS"));
    // The row is taken while no channel is known. The later comparisons show that the message
    // stays in place when channels fill in and when the view changes.
    const int nocomms_row = row_of("NO COMMS");
    // An average message claims a slot for its name, but its value 7 appears nowhere, since the
    // columns show only the instant and the running values.
    send("MSG_IO_AVG", io_values({{"Qavg", 7}}));
    ASSERT_TRUE(st.term.wait_text("Qavg:")) << st.term.text();
    std::string l = line_with("Qavg:");
    EXPECT_EQ(l.find_first_of("0123456789"), std::string::npos) << "no instant nor running value yet: " << l;
    EXPECT_EQ(row_of("NO COMMS"), nocomms_row);
    // Qavg already has the first slot. QA takes the second, qavg finds the first again because
    // case is ignored, QB takes the third and QC is left out. The label keeps the spelling that
    // was seen first.
    send("MSG_IO_INSTANT", io_values({{"QA", 1.5}, {"qavg", 2.5}, {"QB", 3.5}, {"QC", 4.5}}));
    ASSERT_TRUE(wait_line("QA:", "1.500")) << st.term.text();
    EXPECT_TRUE(wait_line("Qavg:", "2.500"));
    EXPECT_TRUE(wait_line("QB:", "3.500"));
    EXPECT_FALSE(has("QC")) << "the fourth name has no slot";
    EXPECT_FALSE(has("qavg"));
    // QC comes first in this message and still gets no slot, so slots once given are not handed
    // on. QA gets 5.250 in the second column and keeps its instant 1.500.
    send("MSG_IO_RUNNINGAVG", io_values({{"QC", 9}, {"QA", 5.25}}));
    ASSERT_TRUE(wait_vals("QA:", {"1.500", "5.250"})) << st.term.text();
    EXPECT_FALSE(has("QC"));
    EXPECT_EQ(row_of("NO COMMS"), nocomms_row);

    NET_TSITMF_Instant in;
    in.start_time = 1e9;
    in.running = {1e9, 21.125, 1001.25, 2.75};
    in.T = 20.5;
    in.P = 1000.5;
    in.Q = 2.5;
    // Sent while the named channels are on view. The values appear after the switch, so the window
    // stores messages for the view that is not showing.
    send("MSG_TSITMF_INSTANT", in);
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(wait_vals("Q (slpm):", {"2.50", "2.75"})) << st.term.text();
    EXPECT_TRUE(wait_vals("T (C):", {"20.500", "21.125"}));
    EXPECT_TRUE(wait_vals("P (hPa):", {"1000.50", "1001.25"}));
    EXPECT_EQ(row_of("NO COMMS"), nocomms_row);
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("QA:")) << st.term.text();

    // The menu names the other view and switches to it.
    ASSERT_TRUE(st.term.keys({"m"}));
    // The entry names where it leads: "channels" is the view with the Q, T and P rows, and
    // "variables" the one with the named rows such as QA.
    ASSERT_TRUE(st.term.wait_text("V Display channels")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"V"}));
    ASSERT_TRUE(st.term.wait_text("Q (slpm):")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("V Display variables")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"V"}));
    ASSERT_TRUE(st.term.wait_text("QA:")) << st.term.text();
    send("MSG_TSITMF_STATUS", NET_TSITMF_Status{TRUE});
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
}

// The four readouts: rows, status rows, and "NO COMMS" blinking under the
// last values.
TEST_F(EnvDisplays, ReadoutRowsAndStatus)
{
    ASSERT_TRUE(st.start()) << st.term.text();
    // Each readout gets its own bus client, because the console keeps one display per source: four
    // registrations from one probe would not give four windows.
    BusProbe hyg, met, pwd, zen;
    ASSERT_TRUE(hyg.connect("HYG") && met.connect("MET") && pwd.connect("PWD") && zen.connect("ZEN"));
    ConsoleStation::register_instrument(hyg, "hygrometer", "Hygro", 'h');
    ConsoleStation::register_instrument(met, "metar", "Metar", 't');
    ConsoleStation::register_instrument(pwd, "pwd22", "PresentWx", 'p');
    ConsoleStation::register_instrument(zen, "zeno", "Station", 'z');

    focus("Hygro", 'h');
    // Two sets of temperature, dew point and humidity, one per column: 21.5, 3.7, 30.5 and then
    // 22.5, 4.2, 31.5.
    NET_HYGROMETER_Instant hi = {1e9, 21.5, 3.7, 30.5, 22.5, 4.2, 31.5};
    hyg.send_struct("MSG_HYGROMETER_INSTANT", MSGFLAG_BROADCAST, nullptr, hi);
    // With all three flags set, "ALARM" is shown and the ABC line is not. Clearing only the second
    // flag brings up the ABC line, so the alarm takes precedence while both are set.
    hyg.send_struct("MSG_HYGROMETER_STATUS", MSGFLAG_BROADCAST, nullptr, NET_HYGROMETER_Status{TRUE, TRUE, TRUE});
    ASSERT_TRUE(wait_vals("T (C):", {"21.5", "22.5"})) << st.term.text();
    EXPECT_TRUE(wait_vals("Td (C):", {"3.7", "4.2"})) << st.term.text();
    EXPECT_TRUE(wait_vals("RH (%):", {"30.5", "31.5"})) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("ALARM")) << st.term.text();
    EXPECT_FALSE(has("ABC cycle"));
    hyg.send_struct("MSG_HYGROMETER_STATUS", MSGFLAG_BROADCAST, nullptr, NET_HYGROMETER_Status{TRUE, FALSE, TRUE});
    ASSERT_TRUE(st.term.wait_text("ABC cycle in progress")) << st.term.text();

    focus("Metar", 't');
    NET_METAR_Report mr = {3.25, 270, 1013.25, 12, 4, 1e9};
    met.send_struct("MSG_METAR_REPORT", MSGFLAG_BROADCAST, nullptr, mr);
    met.send_struct("MSG_METAR_STATUS", MSGFLAG_BROADCAST, nullptr, NET_METAR_Status{TRUE});
    ASSERT_TRUE(wait_line("Wind speed (m/s):", "3.25")) << st.term.text();
    EXPECT_TRUE(wait_line("Wind direction (degrees):", " 270"));
    EXPECT_TRUE(wait_line("Pressure (hPa):", "1013.25"));
    // A lost connection is reported after the data, so this shows that the blinking message
    // appears without clearing the rows above it.
    met.send_struct("MSG_METAR_STATUS", MSGFLAG_BROADCAST, nullptr, NET_METAR_Status{FALSE});
    EXPECT_TRUE(blinks("NO COMMS")) << st.term.text();
    EXPECT_TRUE(wait_line("Wind speed (m/s):", "3.25")) << "the last values stay";

    focus("PresentWx", 'p');
    NET_PWD22_Report pr;
    // Zeroes the whole report first, so the alarm fields start at 0 and the "Alarms:" row stays
    // hidden until one of them is set below.
    memset(&pr, 0, sizeof pr);
    pr.vis_1min = 12000;
    pr.vis_10min = 15000;
    strcpy(pr.nws_code, "R-");
    // Three cases of the weather code: 25 has a name, 26 shows a plain "INVALID", and 88 shows
    // "INVALID PWC:" with the number.
    pr.pwc_instant = 25;
    pr.pwc_15min = 26;
    pr.pwc_1hour = 88;
    pr.water_intensity = 1.25;
    pr.cum_water = 3.5;
    pr.cum_snow = 12;
    pwd.send_struct("MSG_PWD22_REPORT", MSGFLAG_BROADCAST, nullptr, pr);
    pwd.send_struct("MSG_PWD22_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PWD22_Status{TRUE});
    ASSERT_TRUE(st.term.wait_text("PWC Instant:      Old Fog/Freezing rain")) << st.term.text();
    EXPECT_TRUE(has("PWC Last 15 mins: INVALID"));
    EXPECT_TRUE(has("PWC Last 1 hour:  INVALID PWC: 88"));
    EXPECT_TRUE(has("NWS Code:                  R-"));
    EXPECT_TRUE(wait_line("Visibility 10 min (m):", "15000"));
    EXPECT_TRUE(wait_line("Water intensity (mm/h):", "1.25"));
    EXPECT_FALSE(has("Alarms:"));
    // A single alarm brings up the row with both counters, hence "vis: 1 hw: 0".
    pr.vis_alarm = 1;
    pwd.send_struct("MSG_PWD22_REPORT", MSGFLAG_BROADCAST, nullptr, pr);
    ASSERT_TRUE(st.term.wait_text("Alarms: vis: 1 hw: 0")) << st.term.text();

    focus("Station", 'z');
    NET_ZENO_Report zr;
    memset(&zr, 0, sizeof zr);
    zr.ws2m = 1.5;
    zr.ws10m = 2.5;
    zr.ws20m = 3.5;
    zr.wgust2m = 7;
    zr.stddir2m = 5;
    zr.stddir10m = 10;
    zr.stddir20m = 15;
    zr.va_rh = 55;
    // Printed as four hex digits with a leading zero, so 0x1A2 reads "01A2".
    zr.flags = 0x1A2;
    zen.send_struct("MSG_ZENO_REPORT", MSGFLAG_BROADCAST, nullptr, zr);
    zen.send_struct("MSG_ZENO_STATUS", MSGFLAG_BROADCAST, nullptr, NET_ZENO_Status{TRUE});
    ASSERT_TRUE(wait_vals("Std. Wind Dir:", {" 5", " 10", " 15"})) << st.term.text();
    EXPECT_TRUE(wait_vals("Wind Speed (m/s):", {"1.5", "2.5", "3.5"}));
    EXPECT_TRUE(wait_line("Vaisala RH (%):", " 55"));
    EXPECT_TRUE(st.term.wait_text("Flags: 01A2")) << st.term.text();
}

// Input channels: two publishers, pages, values and filters with the
// footer, the T/RH/Td view, winds; the window stays while one publisher is
// left and goes with the last; the next I/O message makes it afresh.
TEST_F(EnvDisplays, InputChannelsLifecycleAndViews)
{
    // This window is made by I/O messages and not by a registration, so its ALT character comes
    // from the configuration. Without that line M-i would have nothing to open.
    ASSERT_TRUE(st.start("AINAll;IdentifierChar,i\n")) << st.term.text();
    BusProbe a, b;
    ASSERT_TRUE(a.connect("PUB_A") && b.connect("PUB_B"));
    std::vector<std::pair<const char *, double>> many;
    // The vector stores pointers into this array, so the names must stay in place until io_values
    // has read them. The two-digit format makes alphabetical and numeric order agree.
    static char names[40][16];
    for (int i = 0; i < 40; i++) {
        snprintf(names[i], sizeof names[i], "X%02d", i);
        many.push_back({names[i], (double)i});
    }
    a.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, io_values(many));
    ASSERT_TRUE(open_with({"M-i"}, "INSTANT ALL INPUTS PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    // Names run down the columns: X00, X12 and X24 share a row, so a page holds 3 columns of 12,
    // X00 to X35. The last four of the 40 names fall on the second page.
    EXPECT_TRUE(wait_vals("X00:", {"0.000", "X12:", "12.000", "X24:", "24.000"}) && wait_vals("X35:", {"35.000"}))
        << st.term.text();
    EXPECT_FALSE(has("X36:"));
    // There are only two pages, so the second key press must stop at the last one. If the position
    // ran on, the single PPage below would come back to page two and not to X00.
    ASSERT_TRUE(st.term.keys({"NPage", "NPage"}));
    ASSERT_TRUE(wait_vals("X39:", {"39.000"})) << st.term.text();
    EXPECT_FALSE(has("X35:"));
    ASSERT_TRUE(st.term.keys({"PPage"}));
    ASSERT_TRUE(wait_vals("X00:", {"0.000"})) << "one page back from the clamped last";

    // Sent only as running averages, so each view can be checked for what it draws from which kind
    // of message. The raw wind names and Q_A are there to be filtered out later.
    b.send_struct("MSG_IO_RUNNINGAVG", MSGFLAG_BROADCAST, nullptr,
                  io_values({{"T_S11", 20},
                             {"U_S11", 100},
                             {"Td_S11", 5},
                             {"T_S12", 20},
                             {"U_S12", 0},
                             {"WS", 3},
                             {"WSRaw", 99},
                             {"WD", 180},
                             {"WDRaw", 98},
                             {"Q_A", 1.5}}));
    b.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, io_values({{"T_S11", 10}, {"U_S11", 50}}));
    ASSERT_TRUE(st.term.keys({"d"}));
    ASSERT_TRUE(st.term.wait_text("INSTANT T/RH/Td")) << st.term.text();
    char td[32];
    // The dew point expected from 10 degrees and 50 % humidity: 283.15 K and log(0.5) give about
    // 273.260 K, so "0.110". The test works it out itself and compares it with the screen as text.
    snprintf(td, sizeof td, "%.3f", 1.0 / (1.0 / 283.15 - log(0.5) / 5423.0) - 273.15);
    ASSERT_TRUE(wait_line("Td_S11:", td)) << st.term.text();
    EXPECT_TRUE(wait_vals("T_S11:", {"10.000", "U_S11:", "50.000"})) << st.term.text();
    EXPECT_TRUE(has("Tdd_S11:"));
    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("RUNNING AVG T/RH/Td")) << st.term.text();
    // At 100 % the logarithm is 0, so the dew point equals the temperature, 20.000. The published
    // Td_S11 of 5 does not take this column.
    EXPECT_TRUE(wait_vals("T_S11:", {"20.000", "Td_S11:", "20.000"})) << "100 % gives T\n" << st.term.text();
    std::string l = line_with("U_S12:");
    // A humidity of 0 has no finite logarithm, so the dew point must stay blank. The 7 is the
    // length of "Td_S12:", so the search starts right behind the label.
    EXPECT_EQ(l.substr(l.find("Td_S12:") + 7).find_first_of("0123456789"), std::string::npos) << l;

    // Winds without the raw names; the menu's next filter.
    ASSERT_TRUE(st.term.keys({"d", "d", "d"}));
    ASSERT_TRUE(st.term.wait_text("RUNNING AVG WINDS")) << st.term.text();
    EXPECT_TRUE(wait_vals("WS:", {"3.000"}) && wait_vals("WD:", {"180.000"})) << st.term.text();
    EXPECT_FALSE(has("Raw"));
    EXPECT_FALSE(has("Q_A"));
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("D Display all")) << st.term.text();
    EXPECT_TRUE(has("A Display last average"));
    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("LAST AVG WINDS")) << st.term.text();
    l = line_with("WS:");
    // No last average was ever sent for WS, so its cell is blank even though its running value
    // exists. Only 8 characters are searched because other columns may follow on the line.
    EXPECT_EQ(l.substr(l.find("WS:") + 3, 8).find_first_of("0123456789"), std::string::npos) << l;

    // One publisher leaves: the values stay; the second: the window goes.
    a.disconnect();
    // Gives the console time to handle the departure. The key after it proves that the window is
    // still there and still reacts.
    st.probe.pump(0.5);
    ASSERT_TRUE(st.term.keys({"d"}));
    ASSERT_TRUE(st.term.wait_text("LAST AVG ALL INPUTS")) << st.term.text();
    EXPECT_TRUE(has("X00:"));
    b.disconnect();
    ASSERT_TRUE(st.term.wait_no_text("Input Channels")) << st.term.text();
    st.probe.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, io_values({{"Fresh", 1}}));
    // The old window was left on the last averages; this one starts with the instant values of all
    // inputs, so neither its view nor its channels outlive the last publisher.
    ASSERT_TRUE(open_with({"M-i"}, "INSTANT ALL INPUTS")) << st.term.text();
    EXPECT_TRUE(wait_vals("Fresh:", {"1.000"}));
    EXPECT_FALSE(has("X00"));
}

namespace
{

// The three colours get 1, 2 and 3 times bsp, and the backscatter a tenth of that. With 10e-6 the
// display, which counts per Mm, shows 10.0 for BspB, 30.0 for BspR and 2.0 for BbspG. The instant
// and running parts are equal.
NET_COMMON_Neph_Instant neph(double bsp, double rh_inlet, double t_inlet, double rh_neph, double t_neph)
{
    NET_COMMON_Neph_Instant n;
    memset(&n, 0, sizeof n);
    n.start_time = 1e9;
    for (int i = 0; i < 3; i++) {
        n.in.bsp[i] = n.ra.bsp[i] = bsp * (i + 1);
        n.in.bbsp[i] = n.ra.bbsp[i] = bsp * (i + 1) / 10;
    }
    n.in.RH_inlet = n.ra.RH_inlet = rh_inlet;
    n.in.T_inlet = n.ra.T_inlet = t_inlet;
    n.in.RH_neph = n.ra.RH_neph = rh_neph;
    n.in.T_neph = n.ra.T_neph = t_neph;
    return n;
}

// The current set-point has range -1, shown as H, and the next has 0, shown as L. The time is a
// whole number of days plus 5 h 6 min 7 s, so the clock part reads 05:06:07 and the next one, an
// hour later, 06:06:07.
NET_HUMIDOGRAPH_Status hg_status()
{
    NET_HUMIDOGRAPH_Status s;
    s.sp_cur = {40, 60.5, -25, -1};
    s.time_cur = 86400.0 * 10000 + 3600 * 5 + 60 * 6 + 7; // 05:06:07
    s.sp_next = {50, 70, 10, 0};
    s.time_next = s.time_cur + 3600;
    return s;
}

} // namespace

// The humidograph: made by the control daemon's status, rows only with
// data, the scattering with f(RH), set-points and times, the scanning
// command, the set-point dialog, a second sender ignored, gone with its
// daemon.
TEST_F(EnvDisplays, HumidographRowsAndCommands)
{
    ASSERT_TRUE(st.start(kPassword)) << st.term.text();
    BusProbe ctl, ref, wet, other;
    ASSERT_TRUE(ctl.connect("CTL") && ref.connect("REFN") && wet.connect("WETN") && other.connect("CTL2"));
    // Both probes register the same type; the tag alone decides which one feeds the "ref" column
    // and which the "wet" column.
    register_tagged(ref, "probe_neph", "ref");
    register_tagged(wet, "probe_neph", "wet");
    ctl.send_struct("MSG_HUMIDOGRAPH_SCANNING", MSGFLAG_BROADCAST, nullptr, NET_HUMIDOGRAPH_Scanning{FALSE});
    ASSERT_TRUE(open_menu_entry("Humidograph", "(1/Mm)        ref      wet    f(RH)")) << st.term.text();
    EXPECT_FALSE(has("Sensor     RH%"));
    EXPECT_TRUE(has("NextSP    NONE"));
    EXPECT_TRUE(has("[A]") && has("[D]"));

    ctl.send_struct("MSG_HUMIDOGRAPH_STATUS", MSGFLAG_BROADCAST, nullptr, hg_status());
    ASSERT_TRUE(wait_vals("CurrSP    05:06:07", {"40.0", "60.5", "-25.0", "H"})) << st.term.text();
    // If this were accepted, scanning would count as on and the NextSP row would fill from the
    // status already received. "NONE" after the pause shows that the window stays with its first
    // sender.
    other.send_struct("MSG_HUMIDOGRAPH_SCANNING", MSGFLAG_BROADCAST, nullptr, NET_HUMIDOGRAPH_Scanning{TRUE});
    st.probe.pump(0.5);
    EXPECT_TRUE(has("NextSP    NONE")) << "a second daemon is not shown";

    ref.send_struct("MSG_COMMON_NEPH_INSTANT", MSGFLAG_BROADCAST, nullptr, neph(10e-6, 30, 22, 25, 24));
    // The wet values are twice the reference ones in every colour, so f(RH) is 2.00 on each row:
    // 20.0 / 10.0 for BspB and 60.0 / 30.0 for BspR.
    wet.send_struct("MSG_COMMON_NEPH_INSTANT", MSGFLAG_BROADCAST, nullptr, neph(20e-6, 80, 21, 85, 20));
    st.probe.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, io_values({{"U_V11", 50}, {"T_V11", 10}}));
    ASSERT_TRUE(wait_vals("BspB", {"10.0", "20.0", "2.00"})) << st.term.text();
    EXPECT_TRUE(wait_vals("BspR", {"30.0", "60.0", "2.00"}));
    EXPECT_TRUE(wait_vals("BbspG", {"2.0", "4.0", "2.00"}));
    ASSERT_TRUE(st.term.wait_text("Sensor     RH%      T    Td  RHavg  TDavg")) << st.term.text();
    char td[16];
    // Same calculation as for the input channels, here to one decimal, so 0.1. No dew point was
    // sent for this row; it is worked out from U_V11 and T_V11.
    snprintf(td, sizeof td, "%.1f", 1.0 / (1.0 / 283.15 - log(0.5) / 5423.0) - 273.15);
    EXPECT_TRUE(wait_vals("Sample", {"50.0", "10.0", td})) << st.term.text();
    EXPECT_TRUE(wait_vals("refInlet", {"30.0", "22.0"}));
    EXPECT_TRUE(wait_vals("wetNeph", {"85.0", "20.0"}));
    EXPECT_FALSE(has("Preheater")) << "no data, no row";
    EXPECT_LT(row_of("Sample"), row_of("refInlet"));

    // Scanning: the menu offers to enable it; with the password it is sent.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Enable setpoint scanning")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"2"}));
    password("sesame");
    ProbeMsg m;
    ASSERT_TRUE(ctl.wait_for_type("MSG_HUMIDOGRAPH_SET_SCANNING", kDeadline, &m));
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "CTL");
    EXPECT_TRUE(m.as<NET_HUMIDOGRAPH_Scanning>().enable);
    // The probe answers as the daemon would. Only this broadcast turns scanning on in the window,
    // and the next set-point then comes from the status sent much earlier, so that was kept while
    // "NONE" was on display.
    ctl.send_struct("MSG_HUMIDOGRAPH_SCANNING", MSGFLAG_BROADCAST, nullptr, NET_HUMIDOGRAPH_Scanning{TRUE});
    ASSERT_TRUE(wait_vals("NextSP    06:06:07", {"50.0", "70.0", "+10.0", "L"})) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Disable setpoint scanning")) << st.term.text();
    // Leaves the menu without choosing, so that no second scanning command goes out before the
    // set-point dialog is tested.
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("2 Disable")) << st.term.text();

    // The set-point dialog: presets, the range starts at H for -1 and
    // toggles; Cancel has the focus; "Apply" sends.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("3 Change setpoint")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"3"}));
    password("sesame");
    ASSERT_TRUE(st.term.wait_text("Setpoint channel D (pump range): H")) << st.term.text();
    EXPECT_TRUE(wait_line("Setpoint channel A:", "40.0")) << st.term.text();
    EXPECT_TRUE(wait_line("Setpoint channel B:", "60.5"));
    EXPECT_TRUE(wait_line("Setpoint channel C (pump):", "-25.0"));
    ASSERT_TRUE(st.focus_and_press("Setpoint channel D (pump range): H"));
    ASSERT_TRUE(st.term.wait_text("Setpoint channel D (pump range): L")) << st.term.text();
    // Goes to the button by name because the dialog opens with the focus on Cancel, where a plain
    // Enter would drop the change.
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(ctl.wait_for_type("MSG_HUMIDOGRAPH_CHANGE_SETPOINT", kDeadline, &m));
    NET_HUMIDOGRAPH_Setpoint sp = m.as<NET_HUMIDOGRAPH_Setpoint>();
    EXPECT_EQ(m.dest, "CTL");
    // The numbers went through text fields with one decimal. 40, 60.5 and -25 lose nothing there,
    // so they can be compared exactly; only the range differs from the preset, 0 for the L chosen
    // above.
    EXPECT_DOUBLE_EQ(sp.a, 40);
    EXPECT_DOUBLE_EQ(sp.b, 60.5);
    EXPECT_DOUBLE_EQ(sp.pump, -25);
    EXPECT_EQ(sp.range, 0);

    // The daemon leaves: the window goes; the second sender's message
    // then makes it again, empty.
    ctl.disconnect();
    // The column header is awaited, and not the status values, because it is on the screen for as
    // long as the window is.
    ASSERT_TRUE(st.term.wait_no_text("(1/Mm)")) << st.term.text();
    other.send_struct("MSG_HUMIDOGRAPH_SCANNING", MSGFLAG_BROADCAST, nullptr, NET_HUMIDOGRAPH_Scanning{FALSE});
    ASSERT_TRUE(open_menu_entry("Humidograph", "NextSP    NONE")) << st.term.text();
    EXPECT_FALSE(has("05:06:07")) << st.term.text();
}

// Configured sensors replace the defaults.
TEST_F(EnvDisplays, HumidographConfiguredSensors)
{
    // Sensor a gets a general Ident and a separate one for Td; sensor b is only given a type, and
    // no nephelometer is registered to feed it.
    ASSERT_TRUE(st.start("DisplayVariables;Humidograph;Sensors;a;Name,Inlet\n"
                         "DisplayVariables;Humidograph;Sensors;a;Ident,X1\n"
                         "DisplayVariables;Humidograph;Sensors;a;Td;Ident,TdX\n"
                         "DisplayVariables;Humidograph;Sensors;b;Type,neph\n"))
        << st.term.text();
    BusProbe ctl;
    ASSERT_TRUE(ctl.connect("CTL"));
    ctl.send_struct("MSG_HUMIDOGRAPH_STATUS", MSGFLAG_BROADCAST, nullptr, hg_status());
    ASSERT_TRUE(open_menu_entry("Humidograph", "NextSP    NONE")) << st.term.text();
    // X1 fills both the humidity and the temperature column, as no other name is set for them, and
    // TdX fills the dew point. U_V11 and T_V11 would bring up the default "Sample" row, so its
    // absence shows that the defaults are gone.
    st.probe.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr,
                         io_values({{"X1", 20}, {"TdX", 7.5}, {"U_V11", 50}, {"T_V11", 10}}));
    ASSERT_TRUE(wait_vals("Inlet", {"20.0", "20.0", "7.5"})) << st.term.text();
    EXPECT_FALSE(has("Sample")) << st.term.text();
}

// The real ozone client on its simulator: "2 Start zero now" starts a zero.
TEST(EnvChain, OzoneZeroFromTheConsole)
{
    OzoneSim sim;
    sim.m.id = 0xB1;
    sim.m.flags = 0; // the state row shows only without flags
    // The simulator must be running first, since the configuration below takes in the path of its
    // serial link.
    ASSERT_TRUE(sim.start("ttyOZONE"));
    ConsoleStation st;
    std::string conf =
        fixture_conf("OZONE", sim.link_path()) + "OZONE;Model,49I\nOZONE;IdentifierChar,o\nOZONE;DisplayName,Ozone\n";
    ASSERT_TRUE(st.start_station(conf)) << st.server.err();
    Process seriald, client;
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    ASSERT_TRUE(st.start_console()) << st.term.text();
    ASSERT_TRUE(client.start("vak2.ozonemon", {"OZONE"}));
    TermCell c;
    // From here the console depends on the client process coming up and registering, hence the
    // longer wait and the client's error output in the message.
    ASSERT_TRUE(wait_until([&] { return st.status_cell('o', &c); }, 30.0)) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"M-o"}));
    ASSERT_TRUE(st.term.wait_text("CELL A", 30.0)) << st.term.text();
    // The message goes away once the client reports contact with the simulator. Only then is the
    // zero requested, so the command meets a client that can carry it out.
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS", 30.0)) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Start zero now")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"2"}));
    ASSERT_TRUE(wait_until(
        [&] {
            bool zero = false;
            // The mode is copied out under the simulator's lock because the simulator changes it
            // while the test is reading.
            sim.with_lock([&] { zero = sim.m.mode == "zero"; });
            return zero;
        },
        30.0))
        << client.err();
    EXPECT_TRUE(st.term.wait_text("Zero", 30.0)) << st.term.text();
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
}

// The control daemon's humidograph builtin: a set-point applied in the
// dialog reaches it and its status comes back to the window.
TEST(EnvChain, HumidographSetpointThroughTheDaemon)
{
    ConsoleStation st;
    ASSERT_TRUE(st.start_station("Control;Humi;Type,HUMIDOGRAPH\nControl;Humi;StartupTime,1\n"
                                 "Control;Humi;Setpoint;00:00,20;20\n"))
        << st.server.err();
    Process ctl;
    ASSERT_TRUE(ctl.start("vak2.control", {}, SpawnOptions{{"VAK2STARTUP=1"}}));
    // The daemon prints this line once it is up; the rest of the test builds on its set-points, so
    // nothing starts before it.
    ASSERT_TRUE(ctl.wait_stdout("STARTUP OKAY\n"));
    ASSERT_TRUE(st.start_console()) << st.term.text();
    // Waits for the configured set-point on the bus, separately from the screen. If a later step
    // fails, it is then clear that the daemon had already applied the 20.
    ASSERT_TRUE(st.probe.wait_for(
        [](const ProbeMsg &m) {
            return m.name == "MSG_HUMIDOGRAPH_STATUS" && m.as<NET_HUMIDOGRAPH_Status>().sp_cur.a == 20;
        },
        30.0));
    // The window exists only after the console has received a humidograph message, so the menu is
    // tried again until the entry is there and opens.
    ASSERT_TRUE(wait_until([&] { return st.menu_choose("Humidograph") && st.term.wait_text("CurrSP", 1.0); }, 30.0))
        << st.term.text();
    ASSERT_TRUE(st.term.wait_text("20.0", 30.0)) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("3 Change setpoint")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"3"}));
    ASSERT_TRUE(st.term.wait_text("Setpoint channel D (pump range): H")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Setpoint channel D (pump range): H"));
    ASSERT_TRUE(st.term.wait_text("Setpoint channel D (pump range): L")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    // This status comes from the daemon and not from the console, so range 0 shows that the
    // dialog's set-point arrived and was applied.
    ASSERT_TRUE(st.probe.wait_for(
        [](const ProbeMsg &m) {
            return m.name == "MSG_HUMIDOGRAPH_STATUS" && m.as<NET_HUMIDOGRAPH_Status>().sp_cur.range == 0;
        },
        30.0));
    // Looks for the L right before the window's side line, which reads as "x" in the captured
    // screen. That ties the letter to the last column of the CurrSP row; an L elsewhere on the
    // line does not count.
    ASSERT_TRUE(wait_until([&] {
        for (const std::string &l : st.term.lines())
            if (l.find("CurrSP") != std::string::npos && l.find("L x") != std::string::npos)
                return true;
        return false;
    })) << st.term.text();
    ASSERT_TRUE(ctl.signal(SIGTERM));
    ASSERT_TRUE(ctl.wait_exit());
}
