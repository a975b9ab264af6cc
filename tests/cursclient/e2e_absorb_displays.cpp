// The PSAP, PSAP-3W, MAAP, CAPS, PAX and aethalometer displays in the
// running console: bus probes
// register as each client type (two as "psap", as both one-wavelength
// programs do) and send its messages; screens are read back from tmux, the
// commands from the probes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "harness.h"
#include "net_ds/ae33.h"
#include "net_ds/aethalometer.h"
#include "net_ds/caps.h"
#include "net_ds/log.h"
#include "net_ds/maap.h"
#include "net_ds/pax.h"
#include "net_ds/psap.h"
#include "net_ds/psap3.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// For the tests that send commands. The password here must match the default of button2; the other
// tests start without it.
constexpr const char *kConf = "Settings;Password,sesame\n";
// Terminal colour indexes, compared with the colours of a cell read from the screen.
constexpr int kRed = 1, kBlue = 4;

// Absorption is given per metre and shown per megametre: 12.34e-6 comes out as 12.3. Two values
// probe the rounding: 0.8125 is an exact tie and must show as 0.813, while 1.005 lies just below
// its tie in binary and shows as 1.00.
NET_PSAP_Instant psap_instant()
{
    NET_PSAP_Instant i{};
    i.bap = 12.34e-6;
    i.bap_I = MVC;
    i.Q_slpm = 1.005;
    i.tr = 0.8125;
    i.trc = MVC;
    i.I_sample = 123456;
    i.I_reference = 654321;
    i.I = 0.93;
    i.dI = MVC;
    i.smoothed_I_sam_rsd = i.smoothed_I_ref_rsd = MVC;
    return i;
}

NET_PSAP3_Instant psap3_instant()
{
    NET_PSAP3_Instant i{};
    double *d = &i.bap[0];
    // Fills the run of doubles from bap[0] to dI[2] with the missing value, so these two must stay
    // the ends of that run. The values set afterwards show up alone: the middle Bap column stays
    // blank between 1.50 and 21.25.
    for (double *p = d; p <= &i.dI[2]; p++)
        *p = MVC;
    i.bap[0] = 1.5e-6;
    i.bap[2] = 21.25e-6;
    i.tr[1] = 0.75;
    i.Q = 0.98;
    return i;
}

NET_MAAP_Report maap_report()
{
    // Not zeroed, so a field outside the filled run must be set by hand, as start_time is. The
    // absorption is already in the displayed unit: 16.5 shows as 16.50.
    NET_MAAP_Report r;
    double *d = &r.abs;
    for (double *p = d; p <= &r.Q; p++)
        *p = MVC;
    r.start_time = 1;
    r.abs = 16.5;
    r.C = 2.5;
    r.P_amb = 1003.5;
    r.Sref = 2000.0;
    return r;
}

NET_CAPS_Instant caps_instant()
{
    NET_CAPS_Instant i;
    double *d = &i.in.ext;
    for (double *p = d; p <= &i.in.signal; p++)
        *p = MVC;
    // Copied after the filling and before the values, so that both columns start out missing and
    // then differ: 12.50 beside 11.25, flags 001A beside zero.
    i.ra = i.in;
    i.in.ext = 12.5;
    i.ra.ext = 11.25;
    i.in.flags = 0x1A;
    i.ra.flags = 0;
    return i;
}

// The scattering value is the parameter, so readings built for the instant, the running and the
// last average can be told apart by that one row.
NET_PAX_Reading pax_reading(double bs)
{
    NET_PAX_Reading r;
    double *d = &r.ba;
    for (double *p = d; p <= &r.iScat; p++)
        *p = MVC;
    r.start_time = 1;
    r.bs = bs;
    r.flags = 0;
    return r;
}

NET_AE33_Reading ae33_reading(double x)
{
    NET_AE33_Reading r;
    double *d = &r.wavelengths[0];
    for (double *p = d; p <= &r.T2; p++)
        *p = MVC;
    r.start_time = 1;
    // Deliberately not in ascending order. The display sorts by wavelength, so 370 comes first
    // with its own value, x + 1, and 880 comes sixth with x. With x = 1 the row reads 2.0 3.0 4.0
    // 5.0 6.0 1.0 7.0.
    const double wl[7] = {880, 370, 470, 520, 590, 660, 950};
    for (int c = 0; c < 7; c++) {
        r.wavelengths[c] = wl[c];
        r.X[c] = x + c;
    }
    r.flags = 0;
    return r;
}

NET_AETHALOMETER_Report ae31_report()
{
    NET_AETHALOMETER_Report r;
    double *d = &r.wavelengths[0];
    for (double *p = d; p <= &r.fraction; p++)
        *p = MVC;
    r.start_time = 1;
    r.wavelengths[0] = 880;
    r.wavelengths[1] = 370;
    r.wavelengths[2] = 520;
    // Seven values but three known wavelengths. The known ones are shown in ascending order, 370,
    // 520 and 880, so 200, 300 and 100 come first. The channels without a wavelength follow from
    // the last one back: 700, 600, 500, 400.
    for (int c = 0; c < 7; c++)
        r.conc[c] = 100 * (c + 1);
    return r;
}

// One display and its check: the client to register, the texts expected before it has sent
// anything, the messages it sends, the texts expected after them and those that must have gone.
// The id is both the status character and the key that opens the window.
struct Screen {
    const char *probe, *type, *title;
    char id;
    std::vector<std::string> fresh;
    std::function<void(BusProbe &)> send;
    std::vector<std::string> with_values;
    std::vector<std::string> gone;  // texts of the fresh screen the messages replace
};

// The spaces inside the texts count, since they check the column in which a value ends. Rows of
// "q" between "t" and "u" are horizontal rules, read back as the letters of the line-drawing
// character set.
std::vector<Screen> screens()
{
    return {
        {"PSAP", "psap", "PSAP one", 'p',
         {" Bap (1/Mm):", " I Sample:             0", " Bap(I) (1/Mm):", "NO COMMS"},
         [](BusProbe &p) {
             // Three messages with separate effects: the instant fills the values, the status
             // removes "NO COMMS" and the filter status brings up "Changing filter...".
             p.send_struct("MSG_PSAP_INSTANT", MSGFLAG_BROADCAST, nullptr, psap_instant());
             p.send_struct("MSG_PSAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PSAP_Status{TRUE});
             p.send_struct("MSG_PSAP_FILTERSTATUS", MSGFLAG_BROADCAST, nullptr, NET_PSAP_FilterStatus{TRUE});
         },
         {" Bap (1/Mm):     12.3", " Flow (slpm):     1.00", " Transmittance:   0.813", " I Sample:        123456",
          " I Reference:     654321", " I Normalized:    0.93000", " Changing filter..."},
         {"NO COMMS"}},
        {"PSAPG", "psap", "PSAP green", 'q', {" Tr correction:", "NO COMMS"},
         [](BusProbe &p) {
             // The other way round from the first PSAP: bap is missing and bap_I is present. The
             // text for the missing value runs on to the border, which proves that the field is
             // blank.
             NET_PSAP_Instant i = psap_instant();
             i.bap = MVC;
             i.bap_I = 5.5e-6;
             p.send_struct("MSG_PSAP_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_PSAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PSAP_Status{TRUE});
         },
         {" Bap(I) (1/Mm):   5.50", " Bap (1/Mm):               x"},
         {"NO COMMS"}},
        {"PSAP3", "psap3", "PSAP three", 'r', {"Blue        Green            Red", " I_normalized:", "NO COMMS"},
         [](BusProbe &p) {
             p.send_struct("MSG_PSAP3_INSTANT", MSGFLAG_BROADCAST, nullptr, psap3_instant());
             p.send_struct("MSG_PSAP3_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PSAP3_Status{TRUE});
         },
         {" Bap (1/Mm):         1.50                       21.25", " Transmittance:                   0.750",
          " Flow (slpm):        0.98"},
         {"NO COMMS"}},
        {"MAAP", "maap", "MAAP", 'm', {" S165/SZ165:             /", "NO COMMS"},
         [](BusProbe &p) {
             p.send_struct("MSG_MAAP_REPORT", MSGFLAG_BROADCAST, nullptr, maap_report());
             p.send_struct("MSG_MAAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_MAAP_Status{TRUE, 0, 0, 1});
         },
         {" Bap (1/Mm):        16.50", " BC conc (ug/m3):    2.500", " P Ambient (hPa): 1003.50",
          " SRef/SZRef:      2000.00/", "Status: 000001"},
         {"NO COMMS"}},
        {"CAPS", "caps", "CAPS", 'c', {"Instant  Averagex", " Flags:                      0000", "NO COMMS"},
         [](BusProbe &p) {
             // The zero message fills the baseline rows. No schedule is sent, so the "Next zero"
             // row must be absent, not merely empty.
             NET_CAPS_Instant i = caps_instant();
             p.send_struct("MSG_CAPS_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_CAPS_ZERO", MSGFLAG_BROADCAST, nullptr, NET_CAPS_Zero{1, 3.5, -0.25});
             p.send_struct("MSG_CAPS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CAPS_Status{TRUE});
         },
         {" Extinction (1/Mm):   12.50    11.25", " Baseline (1/Mm):               3.50",
          " Baseline Shift (1/Mm):        -0.25", " Flags:                      001A",
          "tqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqu"},
         {"NO COMMS", "Next zero"}},
        {"PAX", "pax", "PAX", 'x', {" Scattering (Mm-1):             Scat Zero (Mm-1):", "NO COMMS"},
         [](BusProbe &p) {
             // Mode 1 is shown as "Zero". The next mode is due half a second after 22:13:20 UTC
             // and shows as 22:13:21, so this display does not cut the fraction off.
             NET_PAX_Instant i{};
             i.in = pax_reading(12.5);
             i.ra = pax_reading(11.0);
             i.mode = 1;
             i.next_mode = 1700000000.5;
             p.send_struct("MSG_PAX_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             NET_PAX_Zero z{1, MVC, 0.75, MVC, MVC, MVC};
             p.send_struct("MSG_PAX_ZERO", MSGFLAG_BROADCAST, nullptr, z);
             p.send_struct("MSG_PAX_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PAX_Status{TRUE});
         },
         {" Scattering (Mm-1):    12.50    Scat Zero (Mm-1):      0.75",
          " Mode:                  Zero    NEXT AT 22:13:21", "tqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqu"},
         {"NO COMMS"}},
        {"AE31", "aethalometer", "AE31", 'e', {" Chan (nm):", " Atten:", "NO COMMS"},
         [](BusProbe &p) {
             p.send_struct("MSG_AETHALOMETER_REPORT", MSGFLAG_BROADCAST, nullptr, ae31_report());
             p.send_struct("MSG_AETHALOMETER_STATUS", MSGFLAG_BROADCAST, nullptr, NET_AETHALOMETER_Status{TRUE});
         },
         {"xChan (nm):       370     520     880                                     x",
          " Conc (ng/m3):    200     300     100     700     600     500     400"},
         {"NO COMMS"}},
        {"AE33", "ae33", "AE33", 'a', {" Conc2 (ug/m3):", " T con:                   T pwr:", "NO COMMS"},
         [](BusProbe &p) {
             // The instant starts from 1.0 and the running average from 20.0, so the expected row
             // also proves that a new window shows the instant.
             NET_AE33_Instant i{};
             i.in = ae33_reading(1.0);
             i.ra = ae33_reading(20.0);
             i.S = -12;
             p.send_struct("MSG_AE33_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
             p.send_struct("MSG_AE33_STATUS", MSGFLAG_BROADCAST, nullptr, NET_AE33_Status{TRUE});
         },
         {" Chan (nm):      370     470     520     590     660     880     950",
          " Conc (ug/m3):     2.0     3.0     4.0     5.0     6.0     1.0     7.0",
          " Status: 0000  Time Error:      -12"},
         {"NO COMMS"}},
    };
}

// A row text from column 1 of the window: the border is drawn as 'x'.
std::string on_screen(const std::string &t)
{
    // The leading space stands for the border column, so replacing it keeps the length and ties
    // the text to the window's left edge. Other texts may match anywhere.
    return !t.empty() && t[0] == ' ' ? "x" + t.substr(1) : t;
}

// A test starts the console through st, connects its own probes and lets open register one and
// bring up its window. The commands come back through from_console, and the screen is read through
// st.term.
class AbsorbDisplays : public ::testing::Test {
protected:
    ConsoleStation st;

    // Looks at the screen once, without waiting. For an absence it means something only after a
    // wait has shown that the messages before it were drawn.
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
    void give_password(const std::string &pw)
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        // Waits until the dialog has closed; otherwise the caller's next keys could still land in
        // it.
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    // Registers the probe and shows its window.
    void open(BusProbe &p, const char *type, const char *title, char id)
    {
        ConsoleStation::register_instrument(p, type, title, id);
        TermCell c;
        // The status character shows that the console knows the client; before that its key would
        // open nothing.
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
    }
    // Menu button 2, through the password.
    void button2(const std::string &label, const std::string &pw = "sesame")
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(label)) << st.term.text();
        EXPECT_TRUE(has("1 Hide window"));
        ASSERT_TRUE(st.term.keys({"2"}));
        give_password(pw);
    }
    // The messages of that name from the console to the probe.
    static std::vector<ProbeMsg> from_console(BusProbe &p, const char *name)
    {
        std::vector<ProbeMsg> out;
        // Filtered by source, because a probe also receives what other clients put on the bus.
        for (const ProbeMsg &m : p.received())
            if (m.name == name && m.src == "CLIENT")
                out.push_back(m);
        return out;
    }
    static bool wait_count(BusProbe &p, const char *name, size_t n)
    {
        // Waits for at least n. Tests that need an exact number compare the size afterwards.
        return wait_until([&] { return from_console(p, name).size() >= n; });
    }
};

TEST_F(AbsorbDisplays, EveryKindFreshAndWithValues)
{
    ASSERT_TRUE(st.start());
    // The probe lives for one round of the loop, so the displays are tried one after another in
    // the same console.
    for (const Screen &s : screens()) {
        SCOPED_TRACE(s.probe);
        BusProbe p;
        ASSERT_TRUE(p.connect(s.probe));
        open(p, s.type, s.title, s.id);
        // These have to be checked before send, which replaces some of them.
        for (const std::string &t : s.fresh)
            EXPECT_TRUE(st.term.wait_text(on_screen(t))) << t << "\n" << st.term.text();
        s.send(p);
        for (const std::string &t : s.with_values)
            EXPECT_TRUE(st.term.wait_text(on_screen(t))) << t << "\n" << st.term.text();
        for (const std::string &t : s.gone)
            EXPECT_TRUE(st.term.wait_no_text(on_screen(t))) << t << "\n" << st.term.text();
        // The window is closed before the next round, so that a text left by this display cannot
        // satisfy the next one's waits.
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text(s.title)) << st.term.text();
    }
}

// Start at once after the password; stop only through the confirmation;
// the label follows the client's filter status alone. Both PSAP kinds, and
// the second "psap" client gets its commands under its own name.
TEST_F(AbsorbDisplays, PsapFilterChange)
{
    // Both kinds go through the same steps and differ in names alone. The PSAP payload structs are
    // also used for the psap3 messages.
    struct Kind {
        const char *probe, *type, *title, *set, *status, *comms;
        char id;
    } kinds[] = {
        {"PSAPG", "psap", "PSAP green", "MSG_PSAP_SETFILTERSATUS", "MSG_PSAP_FILTERSTATUS", "MSG_PSAP_STATUS", 'q'},
        {"PSAP3", "psap3", "PSAP three", "MSG_PSAP3_SETFILTERSATUS", "MSG_PSAP3_FILTERSTATUS", "MSG_PSAP3_STATUS",
         'r'},
    };
    ASSERT_TRUE(st.start(kConf));
    BusProbe first;  // the other one-wavelength client: never addressed
    ASSERT_TRUE(first.connect("PSAP"));
    ConsoleStation::register_instrument(first, "psap", "PSAP one", 'p');
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.probe);
        BusProbe p;
        ASSERT_TRUE(p.connect(k.probe));
        open(p, k.type, k.title, k.id);
        // A wrong password sends nothing; the right one sends at once.
        button2("2 Start filter change", "wrong");
        button2("2 Start filter change");
        // The attempt with the wrong password came first, so a total of one shows that it sent
        // nothing.
        ASSERT_TRUE(wait_count(p, k.set, 1)) << st.term.text();
        std::vector<ProbeMsg> m = from_console(p, k.set);
        ASSERT_EQ(1u, m.size());
        // No broadcast flag: the command is addressed to one client by name.
        EXPECT_EQ(0u, m[0].flags);
        EXPECT_EQ(k.probe, m[0].dest);
        EXPECT_TRUE(m[0].as<NET_PSAP_FilterStatus>().changing_filter);
        // The console's copy is the client's: still "Start" until it says so.
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text("2 Start filter change")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Escape"}));
        // Escape closes the menu but not the window, which the following steps still need.
        ASSERT_TRUE(st.term.wait_no_text("2 Start filter change"));
        p.send_struct(k.comms, MSGFLAG_BROADCAST, nullptr, NET_PSAP_Status{TRUE});
        p.send_struct(k.status, MSGFLAG_BROADCAST, nullptr, NET_PSAP_FilterStatus{TRUE});
        // Confirms that the console has taken over the client's state before the menu is opened
        // for its "Stop" label.
        ASSERT_TRUE(st.term.wait_text("Changing filter...")) << st.term.text();
        // "No" (the focus starts there) only closes.
        button2("2 Stop filter change");
        ASSERT_TRUE(st.term.wait_text("Have you pressed 'RESET Transmitance'?")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Enter"}));
        // Nothing can be waited for when nothing is sent; the exact count of two further down
        // proves that "No" stayed silent.
        ASSERT_TRUE(st.term.wait_no_text("Have you pressed"));
        button2("2 Stop filter change");
        ASSERT_TRUE(st.term.wait_text("Have you pressed 'RESET Transmitance'?")) << st.term.text();
        ASSERT_TRUE(st.focus_and_press("Yes"));
        ASSERT_TRUE(wait_count(p, k.set, 2)) << st.term.text();
        m = from_console(p, k.set);
        ASSERT_EQ(2u, m.size());
        EXPECT_FALSE(m[1].as<NET_PSAP_FilterStatus>().changing_filter);
        EXPECT_EQ(k.probe, m[1].dest);
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text(k.title)) << st.term.text();
    }
    // It was registered first and has the same type, so a console that looked its clients up by
    // type would have sent the commands here.
    EXPECT_TRUE(from_console(first, "MSG_PSAP_SETFILTERSATUS").empty());
}

// The tape advance; row 16 over the error words; another MAAP changes
// nothing here; logging off marks the status character.
TEST_F(AbsorbDisplays, MaapAdvanceErrorsAndOtherSources)
{
    ASSERT_TRUE(st.start(kConf));
    BusProbe p;
    ASSERT_TRUE(p.connect("MAAP"));
    open(p, "maap", "MAAP", 'm');
    button2("Advance filter tape");
    ASSERT_TRUE(wait_count(p, "MSG_MAAP_ADVANCE", 1)) << st.term.text();
    std::vector<ProbeMsg> m = from_console(p, "MSG_MAAP_ADVANCE");
    EXPECT_EQ(0u, m[0].flags);
    EXPECT_EQ("MAAP", m[0].dest);
    EXPECT_TRUE(m[0].payload.empty());

    // The last field picks the row's word: 0x41 and 0x100 read "Error", 0x01 reads "Status" and 0
    // leaves no row. The two error fields are joined with the third field in front, so 0x00010002
    // and 0x00030004 give 0001000200030004.
    p.send_struct("MSG_MAAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_MAAP_Status{TRUE, 0x00030004, 0x00010002, 0x41});
    ASSERT_TRUE(st.term.wait_text("Error: 000041 0001000200030004")) << st.term.text();
    TermCell c;
    ASSERT_TRUE(st.term.cell_of("Error: 000041", &c));
    // An error is red on the window's blue and not bold; the plain status further down must not be
    // red.
    EXPECT_EQ(kRed, c.fg);
    EXPECT_EQ(kBlue, c.bg);
    EXPECT_FALSE(c.bold);
    p.send_struct("MSG_MAAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_MAAP_Status{TRUE, 0, 0, 0x100});
    ASSERT_TRUE(st.term.wait_text("Error: 000100 0000000000000000")) << st.term.text();
    p.send_struct("MSG_MAAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_MAAP_Status{TRUE, 0, 0, 0x01});
    ASSERT_TRUE(st.term.wait_text("Status: 000001")) << st.term.text();
    ASSERT_TRUE(st.term.cell_of("Status: 000001", &c));
    EXPECT_NE(kRed, c.fg);
    p.send_struct("MSG_MAAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_MAAP_Status{TRUE, 0, 0, 0});
    ASSERT_TRUE(st.term.wait_no_text("Status:")) << st.term.text();
    EXPECT_FALSE(has("NO COMMS"));

    // Another source of the type: nothing changes; the own report after it
    // shows it was delivered first.
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    NET_MAAP_Report r = maap_report();
    // A number that occurs nowhere else, so that finding it on the screen could mean just one
    // thing.
    r.abs = 77.77;
    other.send_struct("MSG_MAAP_REPORT", MSGFLAG_BROADCAST, nullptr, r);
    other.send_struct("MSG_MAAP_STATUS", MSGFLAG_BROADCAST, nullptr, NET_MAAP_Status{FALSE, 0, 0, 0});
    // A marker: once the first probe has received it, the bus has already passed on the two
    // messages before it. The first probe's own report then follows them to the console.
    other.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(p.wait_for_type("MSG_LOG_FLUSH"));
    p.send_struct("MSG_MAAP_REPORT", MSGFLAG_BROADCAST, nullptr, maap_report());
    ASSERT_TRUE(st.term.wait_text(on_screen(" Bap (1/Mm):        16.50"))) << st.term.text();
    EXPECT_FALSE(has("77.77"));
    EXPECT_FALSE(has("NO COMMS"));

    // A bold status character is the starting point, since the step after it checks that the
    // boldness goes.
    ASSERT_TRUE(wait_until([&] { return st.status_cell('m', &c) && c.bold; }));
    p.send_struct("MSG_LOG_INFO", MSGFLAG_BROADCAST, nullptr, NET_LOG_Info{FALSE});
    ASSERT_TRUE(wait_until([&] { return st.status_cell('m', &c) && !c.bold; })) << st.term.text();
}

// The zero command and the next-zero row with and without a schedule.
TEST_F(AbsorbDisplays, CapsZeroAndSchedule)
{
    ASSERT_TRUE(st.start(kConf));
    BusProbe p;
    ASSERT_TRUE(p.connect("CAPS"));
    open(p, "caps", "CAPS", 'c');
    // Waiting for "NO COMMS" to go shows that the status has been drawn, which gives the check for
    // a missing "Next zero" row its meaning.
    p.send_struct("MSG_CAPS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CAPS_Status{TRUE});
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
    EXPECT_FALSE(has("Next zero"));
    // Seven tenths after 22:13:20 UTC still shows as 22:13:20: the fraction is cut off here. The
    // -1 sent next takes the whole row away.
    p.send_struct("MSG_CAPS_ZEROSCHEDULE", MSGFLAG_BROADCAST, nullptr, NET_CAPS_ZeroSchedule{1700000000.0 + 0.7});
    ASSERT_TRUE(st.term.wait_text(on_screen(" Next zero:                 22:13:20"))) << st.term.text();
    p.send_struct("MSG_CAPS_ZEROSCHEDULE", MSGFLAG_BROADCAST, nullptr, NET_CAPS_ZeroSchedule{-1});
    ASSERT_TRUE(st.term.wait_no_text("Next zero")) << st.term.text();

    button2("2 Start zero now", "wrong");
    button2("2 Start zero now");
    ASSERT_TRUE(wait_count(p, "MSG_CAPS_ISSUE_ZERO", 1)) << st.term.text();
    std::vector<ProbeMsg> m = from_console(p, "MSG_CAPS_ISSUE_ZERO");
    // One message after two attempts: the wrong password sent nothing.
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(0u, m[0].flags);
    EXPECT_EQ("CAPS", m[0].dest);
    EXPECT_TRUE(m[0].payload.empty());
}

// Data modes by key and by the menu, whose button names the mode shown;
// the mode row follows the instant in every data mode.
TEST_F(AbsorbDisplays, PaxDataModes)
{
    ASSERT_TRUE(st.start());
    BusProbe p;
    ASSERT_TRUE(p.connect("PAX"));
    open(p, "pax", "PAX", 'x');
    // Scattering is 1.0 in the instant, 2.0 in the running average and 3.0 in the last average, so
    // that row alone tells which data are shown. Mode 2 reads "Flush", and with -1 as the next
    // time there is no "NEXT AT".
    NET_PAX_Instant i{};
    i.in = pax_reading(1.0);
    i.ra = pax_reading(2.0);
    i.mode = 2;
    i.next_mode = -1;
    p.send_struct("MSG_PAX_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
    p.send_struct("MSG_PAX_AVERAGE", MSGFLAG_BROADCAST, nullptr, pax_reading(3.0));
    p.send_struct("MSG_PAX_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PAX_Status{TRUE});
    const std::string bs = on_screen(" Scattering (Mm-1):     ");
    const std::string mode = on_screen(" Mode:                 Flush");
    ASSERT_TRUE(st.term.wait_text(bs + "1.00")) << st.term.text();
    // The modes go round, so the first value stands again at the end. The loops can then check
    // shown[k + 1] without wrapping the index.
    const char *shown[] = {"1.00", "2.00", "3.00", "1.00"};
    for (int k = 1; k < 4; k++) {
        ASSERT_TRUE(st.term.keys({"d"}));
        ASSERT_TRUE(st.term.wait_text(bs + shown[k])) << k << "\n" << st.term.text();
        EXPECT_TRUE(has(mode)) << st.term.text();
        EXPECT_FALSE(has("NEXT AT"));
    }
    // The label is for the mode before the press, the value checked after it for the mode that
    // follows: the "instantanous" button leads to 2.00.
    const char *labels[] = {"D Displaying instantanous data", "D Displaying running average",
                            "D Displaying last average"};
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(labels[k])) << st.term.text();
        EXPECT_TRUE(has("1 Hide window"));
        // Capital D is the button in the menu, the small d above is the window's own key. After
        // three presses above, the window is back on the instant, as labels[0] expects.
        ASSERT_TRUE(st.term.keys({"D"}));
        ASSERT_TRUE(st.term.wait_no_text(labels[k])) << st.term.text();
        ASSERT_TRUE(st.term.wait_text(bs + shown[k + 1])) << k << "\n" << st.term.text();
    }
}

// Data modes by key and by the menu, whose button names the mode it
// selects; the time error stays the instant's.
TEST_F(AbsorbDisplays, Ae33DataModes)
{
    ASSERT_TRUE(st.start());
    BusProbe p;
    ASSERT_TRUE(p.connect("AE33"));
    open(p, "ae33", "AE33", 'a');
    NET_AE33_Instant i{};
    i.in = ae33_reading(1.0);
    i.ra = ae33_reading(20.0);
    i.S = -12;
    NET_AE33_Reading avg = ae33_reading(30.0);
    // Set in the average alone, so that "Status: 0100" together with the instant's -12 shows that
    // one row takes its two values from different messages.
    avg.flags = 0x0100;
    p.send_struct("MSG_AE33_INSTANT", MSGFLAG_BROADCAST, nullptr, i);
    p.send_struct("MSG_AE33_AVERAGE", MSGFLAG_BROADCAST, nullptr, avg);
    p.send_struct("MSG_AE33_STATUS", MSGFLAG_BROADCAST, nullptr, NET_AE33_Status{TRUE});
    const std::string conc = on_screen(" Conc (ug/m3):    ");
    // The first column is 370 nm, the second channel of the reading, so readings built from 1, 20
    // and 30 show 2.0, 21.0 and 31.0. The texts are padded to four characters to fit the column.
    const char *shown[] = {" 2.0", "21.0", "31.0", " 2.0"};
    ASSERT_TRUE(st.term.wait_text(conc + shown[0])) << st.term.text();
    for (int k = 1; k < 4; k++) {
        ASSERT_TRUE(st.term.keys({"a"}));
        ASSERT_TRUE(st.term.wait_text(conc + shown[k])) << k << "\n" << st.term.text();
        if (k == 2) {
            EXPECT_TRUE(has("Status: 0100  Time Error:      -12")) << st.term.text();
        }
    }
    // Here the label names the mode the press leads to: "running average" stands in the menu while
    // the instant is shown.
    const char *labels[] = {"A Display running average", "A Display last average", "A Display instantanous"};
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(st.term.keys({"M"}));
        ASSERT_TRUE(st.term.wait_text(labels[k])) << st.term.text();
        ASSERT_TRUE(st.term.keys({"A"}));
        ASSERT_TRUE(st.term.wait_no_text(labels[k])) << st.term.text();
        ASSERT_TRUE(st.term.wait_text(conc + shown[k + 1])) << k << "\n" << st.term.text();
    }
}

// A display gone while its password dialog was open sends nothing, also
// from the confirmation.
TEST_F(AbsorbDisplays, DisplayGoneSendsNothing)
{
    ASSERT_TRUE(st.start(kConf));
    {
        BusProbe p;
        ASSERT_TRUE(p.connect("MAAP"));
        open(p, "maap", "MAAP", 'm');
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text("Advance filter tape")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"2"}));
        ASSERT_TRUE(st.term.wait_text("Enter password"));
        // Disconnects with the password dialog still open, so the dialog outlives the display it
        // was opened for.
        p.disconnect();
    }
    // Comes back under the same name, so a command sent by the old dialog after all would be
    // delivered here and counted.
    BusProbe again;
    ASSERT_TRUE(again.connect("MAAP"));
    // The old display must be gone before the password is entered, or the command would be a
    // legitimate one.
    ASSERT_TRUE(st.term.wait_no_text("Bap (1/Mm)")) << st.term.text();
    give_password("sesame");
    open(again, "maap", "MAAP", 'm');
    button2("Advance filter tape");
    ASSERT_TRUE(wait_count(again, "MSG_MAAP_ADVANCE", 1));
    // The one message belongs to the second, normal use of the button; the password given to the
    // orphaned dialog added none.
    EXPECT_EQ(1u, from_console(again, "MSG_MAAP_ADVANCE").size());

    // The confirmation open while its display goes.
    BusProbe p3;
    ASSERT_TRUE(p3.connect("PSAP3"));
    open(p3, "psap3", "PSAP three", 'r');
    p3.send_struct("MSG_PSAP3_STATUS", MSGFLAG_BROADCAST, nullptr, NET_PSAP3_Status{TRUE});
    p3.send_struct("MSG_PSAP3_FILTERSTATUS", MSGFLAG_BROADCAST, nullptr, NET_PSAP3_FilterStatus{TRUE});
    ASSERT_TRUE(st.term.wait_text("Changing filter...")) << st.term.text();
    button2("2 Stop filter change");
    ASSERT_TRUE(st.term.wait_text("Have you pressed 'RESET Transmitance'?")) << st.term.text();
    // This time the password has been accepted and the confirmation is what stays open.
    p3.disconnect();
    BusProbe p3b;
    ASSERT_TRUE(p3b.connect("PSAP3"));
    // The row label belongs to the display, so its absence shows that the display is gone while
    // the question is still up.
    ASSERT_TRUE(st.term.wait_no_text("I_normalized")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Yes"));
    ASSERT_TRUE(st.term.wait_no_text("Have you pressed"));
    // Start again on the new display: the first message it gets is this one.
    open(p3b, "psap3", "PSAP three", 'r');
    button2("2 Start filter change");
    ASSERT_TRUE(wait_count(p3b, "MSG_PSAP3_SETFILTERSATUS", 1));
    std::vector<ProbeMsg> m = from_console(p3b, "MSG_PSAP3_SETFILTERSATUS");
    ASSERT_EQ(1u, m.size());
    // The orphaned "Yes" would have sent a message with FALSE. One message with TRUE can have come
    // from the new display's "Start" alone.
    EXPECT_TRUE(m[0].as<NET_PSAP3_FilterStatus>().changing_filter);
}

} // namespace
