// The set-point controller displays in the running console: a bus probe
// registers as the client and sends its messages; the screens are read
// back from a tmux terminal, the commands from the probe. One test runs the
// whole chain console, vak2.lovepid and its simulated bus.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "harness.h"
#include "love_sim.h"
#include "net_ds/lovepid.h"
#include "net_ds/watlow.h"
#include "net_ds/z48.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr int kRed = 1, kBlue = 4;
constexpr const char *kConf = "Settings;Password,sesame\n";

class ControllerDisplays : public ::testing::Test {
protected:
    ConsoleStation st;
    BusProbe client;

    // The probe as a client of that type, its window open.
    void open(const char *name, const char *type, const char *title, char id)
    {
        ASSERT_TRUE(st.start(kConf));
        ASSERT_TRUE(client.connect(name));
        ConsoleStation::register_instrument(client, type, title, id);
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
    }
    void give_password()
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type("sesame"));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    // Menu, "2 Change setpoint", the password, the dialog.
    void open_setpoint()
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text("2 Change setpoint")) << st.term.text();
        EXPECT_TRUE(st.term.text().find("1 Hide window") != std::string::npos);
        ASSERT_TRUE(st.term.keys({"2"}));
        give_password();
        ASSERT_TRUE(st.term.wait_text("Change setpoint")) << st.term.text();
    }
    // The focused entry: its text replaced by typing.
    void edit(const std::string &label, const std::string &text)
    {
        ASSERT_TRUE(st.focus_and_press(label)) << st.term.text();
        ASSERT_TRUE(st.term.keys(std::vector<std::string>(12, "BSpace")));
        ASSERT_TRUE(st.term.type(text));
        ASSERT_TRUE(st.term.keys({"Enter"}));
    }
    bool blinks(const std::string &text)
    {
        bool bold = false, plain = false;
        wait_until([&] {
            TermCell c;
            if (st.term.cell_of(text, &c) && c.fg == kRed && c.bg == kBlue)
                (c.bold ? bold : plain) = true;
            return bold && plain;
        });
        return bold && plain;
    }
    template <class T> bool command(const char *msg, T *out, size_t nth = 1)
    {
        ProbeMsg m;
        size_t seen = 0;
        bool ok = client.wait_for(
            [&](const ProbeMsg &x) { return x.name == msg && ++seen >= nth; }, kDeadline, &m);
        if (ok) {
            *out = m.as<T>();
            EXPECT_EQ(m.flags, 0u);
            EXPECT_EQ(m.dest, client_name_);
        }
        return ok;
    }
    void lovepid_messages(const WORD addrs[4], const BOOL comms[4], const char *err2)
    {
        NET_LOVEPID_Status s{};
        for (int i = 0; i < 4; i++) {
            s.addrs[i] = addrs[i];
            s.have_comms[i] = comms[i];
        }
        strcpy(s.error[2].error, err2);
        NET_LOVEPID_Instant in{};
        NET_LOVEPID_Setpoints sp{};
        NET_LOVEPID_Avg avg{};
        for (int i = 0; i < 4; i++) {
            in.pv[i] = 21.5 + i;
            in.ra[i] = 21.25 + i;
            sp.sp[i] = 20.5 + i;
            avg.pv[i] = MVC;
        }
        client.send_struct("MSG_LOVEPID_STATUS", MSGFLAG_BROADCAST, nullptr, s);
        client.send_struct("MSG_LOVEPID_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
        client.send_struct("MSG_LOVEPID_SETPOINTS", MSGFLAG_BROADCAST, nullptr, sp);
        client.send_struct("MSG_LOVEPID_AVERAGE", MSGFLAG_BROADCAST, nullptr, avg);
    }
    std::string client_name_;
};

} // namespace

// Rows of the configured slots, "NO COMMS" with the error text; the
// set-point dialog's preselection, the chooser, Apply with unchanged and
// edited values, the verifier's limits.
TEST_F(ControllerDisplays, LovePidRowsAndSetpointDialog)
{
    client_name_ = "LP";
    open("LP", "lovepid", "Love Bus", 'l');
    ASSERT_TRUE(st.term.wait_text("Addr      SP       PV      Avg  Last Avg")) << st.term.text();
    const WORD addrs[4] = {0x31, 0, 0x33, 0};
    const BOOL comms[4] = {TRUE, FALSE, FALSE, FALSE};
    lovepid_messages(addrs, comms, "OVERRANGE");
    ASSERT_TRUE(st.term.wait_text("  31   20.50    21.50    21.25")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("  33 NO COMMS: OVERRANGE")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS: OVERRANGE"));

    // Nothing applied yet: the first configured address, its set-point.
    open_setpoint();
    ASSERT_TRUE(st.term.wait_text("Address:  31")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Setpoint: 20.50")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    NET_LOVEPID_Setpoint set{};
    ASSERT_TRUE(command("MSG_LOVEPID_SET", &set)) << "unchanged, still sent";
    EXPECT_EQ(set.addr, 0x31);
    EXPECT_DOUBLE_EQ(set.sp, 20.5);

    // The chooser offers the configured addresses; the entry keeps its text.
    open_setpoint();
    ASSERT_TRUE(st.focus_and_press("Address:  31"));
    ASSERT_TRUE(st.term.wait_text("Address")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Down", "Enter"}));
    ASSERT_TRUE(st.term.wait_text("Address:  33")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Setpoint: 20.50"));
    edit("Setpoint: ", "1200");
    EXPECT_TRUE(st.term.wait_text("Setpoint: 20.50")) << "refused above 999.99\n" << st.term.text();
    edit("Setpoint: ", "-12.5");
    EXPECT_TRUE(st.term.wait_text("Setpoint: -12.50")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(command("MSG_LOVEPID_SET", &set, 2));
    EXPECT_EQ(set.addr, 0x33);
    EXPECT_DOUBLE_EQ(set.sp, -12.5);

    // The last applied address while it is configured, else the last
    // configured one.
    open_setpoint();
    ASSERT_TRUE(st.term.wait_text("Address:  33")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Cancel"));
    ASSERT_TRUE(st.term.wait_no_text("Change setpoint"));
    const WORD fewer[4] = {0x31, 0x32, 0, 0};
    lovepid_messages(fewer, comms, "");
    ASSERT_TRUE(st.term.wait_text("  32 NO COMMS")) << st.term.text();
    open_setpoint();
    ASSERT_TRUE(st.term.wait_text("Address:  32")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Cancel"));
    client.pump(0.5);
    EXPECT_EQ(client.count("MSG_LOVEPID_SET"), 2u) << "Cancel sends nothing";
}

// A controller's error text, long or with control characters, stays on its
// own row inside the window: the next controller's row and both borders
// stay whole.
TEST_F(ControllerDisplays, LovePidErrorTextsStayInsideTheirRow)
{
    client_name_ = "LP";
    open("LP", "lovepid", "Love Bus", 'l');
    const std::string long_err = "0123456789012345678901234567890123456789012345678901234567890";
    struct Case {
        std::string err, shown;
    } cases[] = {
        // From column 6 to the inner edge at 41: 36 characters.
        {long_err, "NO COMMS: " + long_err.substr(0, 26)},
        {"jam\nat\r\x1b[2Jtop", "NO COMMS: jam at  [2Jtop"},
        // Bytes above 126 would be spelt out in several cells at the edge.
        {long_err.substr(0, 25) + "\x9b\xff", "NO COMMS: " + long_err.substr(0, 25) + " "},
    };
    const WORD addrs[4] = {0, 0, 0x32, 0x33};
    const BOOL comms[4] = {FALSE, FALSE, FALSE, TRUE};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        lovepid_messages(addrs, comms, c.err.c_str());
        ConsoleBox b;
        std::string want = "  32 " + c.shown;
        want += std::string(41 - want.size(), ' ');
        ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
            return console_box(l, "Love Bus", &b) && console_box_row(l, b, 2) == want;
        })) << st.term.text();
        std::vector<std::string> l = st.term.lines();
        EXPECT_EQ(b.cols, 43);
        EXPECT_EQ(b.rows, 7);
        EXPECT_EQ(console_box_row(l, b, 3).substr(0, 30), "  33   23.50    24.50    24.25") << st.term.text();
        EXPECT_EQ(console_box_row(l, b, 4), std::string(41, ' ')) << st.term.text();
    }
}

// A display that goes while its dialog is open sends nothing.
TEST_F(ControllerDisplays, DisplayGoneUnderItsDialog)
{
    client_name_ = "LP";
    open("LP", "lovepid", "Love Bus", 'l');
    const WORD addrs[4] = {0x31, 0, 0, 0};
    const BOOL comms[4] = {TRUE, FALSE, FALSE, FALSE};
    lovepid_messages(addrs, comms, "");
    ASSERT_TRUE(st.term.wait_text("  31   20.50")) << st.term.text();
    open_setpoint();
    ASSERT_TRUE(st.focus_and_press("Address:  31"));
    ASSERT_TRUE(st.term.wait_text(" 31 ")) << st.term.text();
    client.disconnect();
    ASSERT_TRUE(st.term.wait_no_text("Love Bus")) << st.term.text();
    BusProbe again;
    ASSERT_TRUE(again.connect("LP"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(st.term.wait_no_text("Change setpoint")) << st.term.text();
    again.pump(1.0);
    EXPECT_EQ(again.count("MSG_LOVEPID_SET"), 0u);
}

// Z48: slots below 255 shown, the exception code in the "NO COMMS" text,
// the chooser with the configured address only, Apply with the 8-bit address.
TEST_F(ControllerDisplays, Z48RowsAndSetpoint)
{
    client_name_ = "ZB";
    open("ZB", "z48", "Z Bus", 'z');
    ASSERT_TRUE(st.term.wait_text("   0 NO COMMS")) << "four slots of address 0 before any status";
    NET_Z48_Status s{};
    const BYTE addrs[4] = {1, 255, 255, 255};
    memcpy(s.addrs, addrs, 4);
    s.error_code[0] = 2;
    client.send_struct("MSG_Z48_STATUS", MSGFLAG_BROADCAST, nullptr, s);
    NET_Z48_Setpoints sp{{25.04, MVC, MVC, MVC}};
    client.send_struct("MSG_Z48_SETPOINTS", MSGFLAG_BROADCAST, nullptr, sp);
    ASSERT_TRUE(st.term.wait_text("   1 NO COMMS: 02")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS: 02"));
    EXPECT_TRUE(st.term.wait_no_text("   0 NO COMMS"));
    s.have_comms[0] = TRUE;
    client.send_struct("MSG_Z48_STATUS", MSGFLAG_BROADCAST, nullptr, s);
    ASSERT_TRUE(st.term.wait_text("   1   25.04")) << st.term.text();

    open_setpoint();
    ASSERT_TRUE(st.term.wait_text("Address:   1")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Address:   1"));
    ASSERT_TRUE(st.term.keys({"Down", "Enter"})) << "one address: Down stays on it";
    ASSERT_TRUE(st.term.wait_text("Address:   1"));
    edit("Setpoint: ", "30");
    ASSERT_TRUE(st.focus_and_press("Apply"));
    NET_Z48_Setpoint set{};
    ASSERT_TRUE(command("MSG_Z48_SET", &set));
    EXPECT_EQ(set.addr, 1);
    EXPECT_DOUBLE_EQ(set.sp, 30.0);
}

// Watlow: the rows fit the window, the error code with and without comms,
// and the set-point dialog sends only the channels that changed.
TEST_F(ControllerDisplays, WatlowRowsAndSetpoints)
{
    client_name_ = "WA";
    open("WA", "watlow", "Watlow", 'w');
    ASSERT_TRUE(st.term.wait_text("     Setpoint  Instant  Average")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
    client.send_struct("MSG_WATLOW_STATUS", MSGFLAG_BROADCAST, nullptr, NET_WATLOW_Status{7, FALSE});
    ASSERT_TRUE(st.term.wait_text("NO COMMS: ERROR 7")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS: ERROR 7"));
    client.send_struct("MSG_WATLOW_STATUS", MSGFLAG_BROADCAST, nullptr, NET_WATLOW_Status{4, TRUE});
    client.send_struct("MSG_WATLOW_SETPOINTS", MSGFLAG_BROADCAST, nullptr, NET_WATLOW_Channels{20.0, 21.0});
    client.send_struct("MSG_WATLOW_INSTANT", MSGFLAG_BROADCAST, nullptr, NET_WATLOW_Channels{19.5, -3.25});
    client.send_struct("MSG_WATLOW_AVERAGE", MSGFLAG_BROADCAST, nullptr, NET_WATLOW_Avg{1.0, 19.75, MVC});
    ASSERT_TRUE(st.term.wait_text("ERROR 4")) << st.term.text();
    TermCell c;
    ASSERT_TRUE(st.term.cell_of("ERROR 4", &c));
    EXPECT_NE(c.fg, kRed);
    // The averages stand inside the window's border.
    ASSERT_TRUE(st.term.wait_text("A:   20.0      19.5     19.8 ")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("B:   21.0      -3.3")) << st.term.text();

    open_setpoint();
    ASSERT_TRUE(st.term.wait_text("Setpoint A: 20.0")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Setpoint B: 21.0"));
    edit("Setpoint B: ", "150");
    EXPECT_TRUE(st.term.wait_text("Setpoint B: 21.0")) << "refused above 99.9";
    edit("Setpoint B: ", "21.34");
    EXPECT_TRUE(st.term.wait_text("Setpoint B: 21.3")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Apply"));
    NET_WATLOW_OneChannel one{};
    ASSERT_TRUE(command("MSG_WATLOW_SET", &one));
    EXPECT_EQ(one.chan, 'B');
    EXPECT_DOUBLE_EQ(one.val, 21.3);
    client.pump(0.5);
    EXPECT_EQ(client.count("MSG_WATLOW_SET"), 1u) << "A unchanged";
}

// The whole chain: the console shows what vak2.lovepid reads from its
// simulated controller, and a set-point applied in the console reaches the
// controller.
TEST(ControllerChain, ConsoleLovePidAndController)
{
    LoveSim sim;
    ASSERT_TRUE(sim.start("ttyLOVE"));
    sim.add(0x31, 1);
    sim.with_ctl(0x31, [](LoveCtl &c) {
        c.pv = 18.5;
        c.sp = 20.0;
    });
    ConsoleStation st;
    ASSERT_TRUE(st.start_station("LP;Port," + sim.link_path() + ":9600n81\nLP;fil;name,LP\nLP;Controls,31\n"
                                 "LP;DisplayName,Love Bus\nLP;IdentifierChar,l\n"));
    Process seriald, client;
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    ASSERT_TRUE(client.start("vak2.lovepid", {"LP"}));
    ASSERT_TRUE(st.start_console(kConf));
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('l', &c); }, 30.0)) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"M-l"}));
    ASSERT_TRUE(st.term.wait_text("  31   20.00    18.50", 30.0)) << st.term.text();

    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("2 Change setpoint")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"2"}));
    ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
    ASSERT_TRUE(st.term.type("sesame"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Setpoint: 20.00")) << st.term.text();
    ASSERT_TRUE(st.focus_and_press("Setpoint: "));
    ASSERT_TRUE(st.term.keys(std::vector<std::string>(12, "BSpace")));
    ASSERT_TRUE(st.term.type("22.5"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(wait_until([&] { return sim.ctl(0x31).sp == 22.5; })) << client.err();
    EXPECT_TRUE(st.term.wait_text("  31   22.50", 30.0)) << st.term.text();
    EXPECT_TRUE(client.signal(SIGTERM));
    EXPECT_TRUE(client.wait_exit());
}
