// The datalogger and I/O module displays in the running console: a bus
// probe registers as the CR1000 or uMAC client and sends its messages; the
// screens are read back from a tmux terminal, the output commands from the
// probe. One chain runs the real CR1000 client on its simulator.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "cr1000_sim.h"
#include "generated/msg_list.h"
#include "harness.h"
#include "net_ds/cr1000.h"
#include "net_ds/io.h"
#include "net_ds/umac.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Feeds the logger and I/O module displays with made-up readings from a bus probe, then checks the
// drawn rows, colours and paging, and the commands that come back. The fixture's start() brings up
// the console, registers the probe as an instrument and focuses its window; send() then supplies
// the data. Output changes go through open_outputs(), edit_entry() and apply(), which share one
// rule: the focus rests on the Cancel button between them. The last test replaces the probe with
// the real client and a simulated logger. The two numbers are terminal colour codes.
constexpr int kRed = 1, kBlue = 4;

// Channel i gets base + i, so a reading identifies both its channel and its data set: with base
// 20, channel 29 reads 49 and the temperature 20.5. Channels past n_ch stay MVC.
template <class A> void fill_inputs(A &a, int n_ch, double base)
{
    for (double &c : a.ch)
        c = MVC;
    // The loop stops at the end of the array, but n_ch is stored as given. That lets a test send a
    // count larger than the array, such as 1000.
    for (int i = 0; i < n_ch && i < (int)(sizeof a.ch / sizeof a.ch[0]); i++)
        a.ch[i] = base + i;
    a.n_ch = n_ch;
    a.temp = base + 0.5;
    a.psu_volts = 12.25;
}

// Instant values start at 20 and running averages at 40, so the number on the screen shows which
// set the display took. Each port stands for eight bits of the word.
NET_CR1000_Instant cr_instant(int n_ch, DWORD bits, int ports)
{
    NET_CR1000_Instant in;
    memset(&in, 0, sizeof in);
    fill_inputs(in.analog_in, n_ch, 20);
    fill_inputs(in.ra_analog_in, n_ch, 40);
    in.dio.bits = bits;
    in.dio.n_ch = ports;
    return in;
}

// The names and the number of entries must fit the message's fixed arrays; nothing here cuts them.
NET_IO_MultiReal io_values(const std::vector<std::pair<const char *, double>> &v)
{
    NET_IO_MultiReal m;
    memset(&m, 0, sizeof m);
    for (size_t i = 0; i < v.size(); i++) {
        strcpy(m.chans[i].name, v[i].first);
        m.chans[i].val = v[i].second;
    }
    m.n = (DWORD)v.size();
    return m;
}

class IomodDisplays : public ::testing::Test {
protected:
    ConsoleStation st;

    void start(const char *type, char id, const std::string &console_conf = "")
    {
        ASSERT_TRUE(st.start(console_conf)) << st.term.text();
        ConsoleStation::register_instrument(st.probe, type, "Logger", id);
        TermCell c;
        // The status cell shows that the console has taken in the registration. The window's key
        // is pressed after that, since before it there is no window to select.
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text("Logger")) << st.term.text();
    }
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
    template <class T> void send(const char *name, const T &v)
    {
        st.probe.send_struct(name, MSGFLAG_BROADCAST, nullptr, v);
    }
    bool look(const std::string &text, int fg, int bg)
    {
        // Retries because text and colour may arrive with a later redraw than the one that was
        // waited for.
        return wait_until([&] {
            TermCell c;
            return st.term.cell_of(text, &c) && c.fg == fg && c.bg == bg;
        });
    }
    // Blinking shows as the same red on blue text alternating between bold and plain, so both must
    // be seen before the wait runs out. The wait's own result is not needed, as the two flags hold
    // it.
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
    // Does not wait for the prompt to go; the caller waits for the dialog that follows.
    void give_password()
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type("sesame"));
        ASSERT_TRUE(st.term.keys({"Enter"}));
    }
    // The output dialog: menu, "2", the password.
    void open_outputs()
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text("2 Change Outputs")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"2"}));
        give_password();
        ASSERT_TRUE(st.term.wait_text("Change Outputs")) << st.term.text();
        // The menu entry also contains "Change Outputs", so that text may still be the menu's. The
        // Cancel button belongs to the dialog and shows that it is open.
        ASSERT_TRUE(st.term.wait_text("Cancel")) << st.term.text();
    }
    // From the focused Cancel button: `up` steps to an entry, a new text.
    void edit_entry(int up, const std::string &text)
    {
        for (int i = 0; i < up; i++)
            ASSERT_TRUE(st.term.keys({"Up"}));
        // Enter starts the edit and a second Enter commits it. Twelve backspaces are more than the
        // entries hold, for example four digits in "0A05", so the old text is gone before the new
        // one is typed.
        ASSERT_TRUE(st.term.keys({"Enter"}));
        for (int i = 0; i < 12; i++)
            ASSERT_TRUE(st.term.keys({"BSpace"}));
        ASSERT_TRUE(st.term.type(text));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        // Going down as many steps as up returns the focus to Cancel, so that further edits or
        // apply() can follow.
        for (int i = 0; i < up; i++)
            ASSERT_TRUE(st.term.keys({"Down"}));
    }
    // Must start with the focus on Cancel, as "Apply" is one step above it. The dialog closes
    // whether or not there was anything to send.
    void apply()
    {
        ASSERT_TRUE(st.term.keys({"Up", "Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Cancel")) << st.term.text();
    }
};

} // namespace

// The rows, paging with the scroll hint, the modes by key and by menu, the
// variables across letter case, the error and "NO COMMS" rules.
TEST_F(IomodDisplays, Cr1000RowsPagesModesAndErrors)
{
    start("cr1000", 'k');
    // No status message has been sent yet, and the display treats that as a lost connection.
    EXPECT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
    EXPECT_TRUE(has("Internal temp (C):"));
    EXPECT_FALSE(has("Dig: 0")) << "no bytes before the client's word";
    send("MSG_CR1000_INSTANT", cr_instant(30, 0x0A05, 2));
    NET_CR1000_Avg avg;
    memset(&avg, 0, sizeof avg);
    fill_inputs(avg.ain, 30, 60);
    send("MSG_CR1000_AVERAGE", avg);
    send("MSG_CR1000_STATUS", NET_CR1000_Status{TRUE});
    ASSERT_TRUE(st.term.wait_text("Internal temp (C): 20.50")) << st.term.text();
    EXPECT_TRUE(has("Supply voltage:    12.25"));
    EXPECT_TRUE(has("Dig: 0A05"));
    ASSERT_TRUE(st.term.wait_text("INSTANT")) << st.term.text();

    // The raw channels: 21 on page 0, 9 on page 1.
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("INSTANT: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    // Channel 20 reads 20 + 20 = 40 and is the last of the 21 on this page.
    EXPECT_TRUE(has("I00:  20.0000") && has("I20:  40.0000")) << st.term.text();
    EXPECT_FALSE(has("I21:"));
    ASSERT_TRUE(st.term.keys({"NPage"}));
    ASSERT_TRUE(st.term.wait_text("I29:  49.0000")) << st.term.text();
    EXPECT_TRUE(has("I21:  41.0000"));
    EXPECT_FALSE(has("I20:"));
    // Past the last page, undone at the next frame (the mode key's frame):
    // one Page Up is page 0.
    ASSERT_TRUE(st.term.keys({"NPage", "a"}));
    ASSERT_TRUE(st.term.wait_text("R. AVG: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Internal temp (C): 40.50"));
    // Channel 29 now reads 40 + 29 = 69. Seeing it also shows that changing the mode keeps the
    // page.
    EXPECT_TRUE(has("I29:  69.0000"));
    ASSERT_TRUE(st.term.keys({"PPage"}));
    ASSERT_TRUE(st.term.wait_text("I00:  40.0000")) << st.term.text();

    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("LAST AVG: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("I00:  60.0000")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("INSTANT: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();

    // The menu's labels follow the view and the mode.
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("V Display variables")) << st.term.text();
    // The A entry names the mode it would switch to, not the current one: running average from
    // instant, then last average, then instant again.
    EXPECT_TRUE(has("1 Hide window") && has("2 Change Outputs") && has("A Display running average"));
    ASSERT_TRUE(st.term.keys({"V"}));
    ASSERT_TRUE(st.term.wait_no_text("V Display")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("V Display channels")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("RUNNING AVG")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("A Display last average")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("LAST AVG")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("A Display instantanous")) << st.term.text();
    // Escape leaves the mode at last average, and the variable check below relies on that.
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("A Display")) << st.term.text();

    // One variable whatever the case of its name.
    send("MSG_IO_INSTANT", io_values({{"Flow", 1.5}, {"zeta", 3.25}}));
    // The average arrives under "FLOW" but has to land on the existing "Flow" row, which keeps its
    // first spelling. In last average mode the row shows 2.5, and after the mode key the instant
    // 1.5.
    send("MSG_IO_AVG", io_values({{"FLOW", 2.5}}));
    ASSERT_TRUE(st.term.wait_text("Flow:    2.500")) << st.term.text();
    EXPECT_FALSE(has("FLOW"));
    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("Flow:    1.500")) << st.term.text();
    EXPECT_TRUE(has("zeta:    3.250"));

    // The error text alone in red with comms, blinking behind "NO COMMS: "
    // without; an empty one without comms is "NO COMMS".
    NET_CR1000_ErrorStatus e{};
    strcpy(e.error, "Table not found");
    send("MSG_CR1000_ERROR_STATUS", e);
    ASSERT_TRUE(look("Table not found", kRed, kBlue)) << st.term.text();
    // The last status sent was TRUE, so the error text stands without the prefix.
    EXPECT_FALSE(has("NO COMMS"));
    send("MSG_CR1000_STATUS", NET_CR1000_Status{FALSE});
    ASSERT_TRUE(st.term.wait_text("NO COMMS: Table not found")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS: Table not found"));
    send("MSG_CR1000_ERROR_STATUS", NET_CR1000_ErrorStatus{});
    ASSERT_TRUE(st.term.wait_no_text("Table not found")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS"));

    // Counts from the bus past the arrays: 32 channels, four ports.
    send("MSG_CR1000_STATUS", NET_CR1000_Status{TRUE});
    // Nine ports are cut to four, giving 4 * 8 = 32 bits or eight hex digits. Of the 1000 channels
    // 32 remain, so the last is I31 with 20 + 31 = 51.
    send("MSG_CR1000_INSTANT", cr_instant(1000, 0x12345678, 9));
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("Dig: 12345678")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"NPage"}));
    ASSERT_TRUE(st.term.wait_text("I31:  51.0000")) << st.term.text();
    EXPECT_FALSE(has("I32:"));
}

// The output dialog: the hexadecimal entry with its verifier and rewrite,
// "Apply" sending only a change, nothing without ports.
TEST_F(IomodDisplays, Cr1000OutputDialog)
{
    start("cr1000", 'k', "Settings;Password,sesame\n");
    send("MSG_CR1000_INSTANT", cr_instant(4, 0x0A05, 2));
    send("MSG_CR1000_STATUS", NET_CR1000_Status{TRUE});
    ASSERT_TRUE(st.term.wait_text("Dig: 0A05")) << st.term.text();

    open_outputs();
    ASSERT_TRUE(st.term.wait_text("DOT:   0A05")) << st.term.text();
    // G is not a hex digit, so the entry falls back to its previous text.
    edit_entry(2, "0G");
    ASSERT_TRUE(st.term.wait_text("DOT:   0A05")) << "refused\n" << st.term.text();
    // The accepted value is rewritten with two digits per port, so "A" becomes "000A" for two
    // ports.
    edit_entry(2, "A");
    ASSERT_TRUE(st.term.wait_text("DOT:   000A")) << "rewritten\n" << st.term.text();
    // Two ports keep the low 16 bits: 0x10A04 becomes 0x0A04.
    edit_entry(2, "10A04");
    ASSERT_TRUE(st.term.wait_text("DOT:   0A04")) << "masked to the ports\n" << st.term.text();
    apply();
    ProbeMsg m;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_CR1000_SET_DO", kDeadline, &m));
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.dest, "PROBE");
    NET_CR1000_SetDO d = m.as<NET_CR1000_SetDO>();
    EXPECT_EQ(d.bits, 0x0A04u);
    // The mask marks the bits that differ from the reported word: 0x0A05 ^ 0x0A04 = 0x0001. The
    // value 000A entered in between leaves no trace.
    EXPECT_EQ(d.mask, 0x0001u);

    // Unchanged: nothing. No ports: no entry and nothing.
    open_outputs();
    // The probe has not reported a new word, so the dialog opens with 0A05 again and nothing
    // differs.
    apply();
    send("MSG_CR1000_INSTANT", cr_instant(4, 0x0A05, 0));
    ASSERT_TRUE(st.term.wait_no_text("Dig: 0A05")) << st.term.text();
    open_outputs();
    EXPECT_FALSE(has("DOT:"));
    apply();
    // Gives a late message a second to arrive before counting. The one expected is from the first
    // "Apply".
    st.probe.pump(1.0);
    EXPECT_EQ(st.probe.count("MSG_CR1000_SET_DO"), 1u);
}

// A display gone under its open dialog: "Apply" finds nothing and sends
// nothing to the name.
TEST_F(IomodDisplays, DisplayGoneUnderItsDialogSendsNothing)
{
    ASSERT_TRUE(st.start()) << st.term.text();
    // A probe of its own plays the instrument here, so it can leave the bus while the fixture's
    // probe stays connected.
    BusProbe inst;
    ASSERT_TRUE(inst.connect("CR"));
    ConsoleStation::register_instrument(inst, "cr1000", "Logger", 'k');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('k', &c); })) << st.term.text();
    inst.send_struct("MSG_CR1000_INSTANT", MSGFLAG_BROADCAST, nullptr, cr_instant(4, 0x0001, 1));
    ASSERT_TRUE(st.term.keys({"M-k"}));
    ASSERT_TRUE(st.term.wait_text("Dig: 01")) << st.term.text();
    // This console has no password set, so the entry opens the dialog directly.
    ASSERT_TRUE(st.term.keys({"m", "2"}));
    ASSERT_TRUE(st.term.wait_text("DOT:   01")) << st.term.text();
    edit_entry(2, "03");
    ASSERT_TRUE(st.term.wait_text("DOT:   03")) << st.term.text();
    inst.disconnect();
    ASSERT_TRUE(wait_until([&] { return !st.status_cell('k', &c); })) << st.term.text();
    // The same bus name is taken again so that a command sent to it would have a receiver. Without
    // that, a count of zero would prove nothing.
    BusProbe again;
    ASSERT_TRUE(again.connect("CR"));
    apply();
    again.pump(1.0);
    EXPECT_EQ(again.count("MSG_CR1000_SET_DO"), 0u);
}

// The uMAC display: its analog output row, its error texts and the analog
// entries of its dialog.
TEST_F(IomodDisplays, UmacRowsErrorsAndAnalogOutputs)
{
    start("umac", 'u', "Settings;Password,sesame\n");
    NET_UMAC_Instant in;
    memset(&in, 0, sizeof in);
    fill_inputs(in.analog_in, 4, 20);
    fill_inputs(in.ra_analog_in, 4, 40);
    in.analog_in.psu_volts = 4.75; // one integer digit in this row
    // The second output is MVC, a missing value, which the dialog later offers as 0.000.
    in.analog_out.ch[0] = 1.5;
    in.analog_out.ch[1] = MVC;
    in.dio.bits = 0x05;
    in.dio.n_ch = 1;
    send("MSG_UMAC_INSTANT", in);
    send("MSG_UMAC_STATUS", NET_UMAC_Status{TRUE});
    ASSERT_TRUE(st.term.wait_text("AOT00:  1.5000  AOT01:")) << st.term.text();
    EXPECT_TRUE(has("Supply voltage:     4.750"));
    EXPECT_TRUE(has("Dig: 05"));
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("I03:  23.0000")) << st.term.text();
    int row, col;
    ASSERT_TRUE(st.term.find("I00:", &row, &col));
    int drow, dcol;
    ASSERT_TRUE(st.term.find("Dig: 05", &drow, &dcol));
    EXPECT_EQ(row, drow + 1) << "the items follow the digital row";

    struct Err {
        int code;
        bool comms;
        const char *text;
    } errs[] = {{-2, false, "NO COMMS: CRC error"}, {-1, false, "NO COMMS: Timeout"},
                {-3, true, "Parse error"},          {-4, true, "Sequeuence error"},
                {-9, true, "Unkown error"},         {7, true, "uMAC error code: 7"}};
    for (const Err &e : errs) {
        SCOPED_TRACE(e.text);
        // The connection state goes first because it decides how the error is drawn: blinking
        // behind "NO COMMS: " without a connection, steady and alone with one. Code -9 exercises
        // the text for unknown negative codes, and 7 a code shown by its number.
        send("MSG_UMAC_STATUS", NET_UMAC_Status{e.comms});
        send("MSG_UMAC_ERROR_STATUS", NET_UMAC_ErrorStatus{e.code});
        ASSERT_TRUE(st.term.wait_text(e.text)) << st.term.text();
        if (e.comms) {
            EXPECT_TRUE(look(e.text, kRed, kBlue));
            EXPECT_FALSE(has("NO COMMS"));
        } else {
            EXPECT_TRUE(blinks(e.text));
        }
    }
    // The last table row left the connection up, so clearing the code is enough to bring the mode
    // title back.
    send("MSG_UMAC_ERROR_STATUS", NET_UMAC_ErrorStatus{0});
    ASSERT_TRUE(st.term.wait_text("INSTANT")) << st.term.text();

    open_outputs();
    // The dialog counts outputs from 1 while the display row counts from 0, so AOT01 here is AOT00
    // there.
    ASSERT_TRUE(st.term.wait_text("AOT01: 1.500")) << st.term.text();
    EXPECT_TRUE(has("AOT02: 0.000"));
    EXPECT_TRUE(has("DOT:   05"));
    // Three steps up from Cancel pass "Apply" and the digital entry to reach the second analog
    // output. The value 150 is refused and the old text returns.
    edit_entry(3, "150");
    ASSERT_TRUE(st.term.wait_text("AOT02: 0.000")) << "beyond the limit\n" << st.term.text();
    edit_entry(3, "2.25");
    ASSERT_TRUE(st.term.wait_text("AOT02: 2.250")) << st.term.text();
    apply();
    ProbeMsg m;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_UMAC_SET_AO", kDeadline, &m));
    EXPECT_EQ(m.dest, "PROBE");
    NET_UMAC_SetAO ao = m.as<NET_UMAC_SetAO>();
    // The message uses the index from 0, so the entry AOT02 is sent as channel 1.
    EXPECT_EQ(ao.ch, 1);
    EXPECT_EQ(ao.val, 2.25);
    st.probe.pump(1.0);
    EXPECT_EQ(st.probe.count("MSG_UMAC_SET_AO"), 1u) << "output 0 unchanged";
    EXPECT_EQ(st.probe.count("MSG_UMAC_SET_DO"), 0u) << "word unchanged";

    // The digital entry as for the logger.
    open_outputs();
    edit_entry(2, "0C");
    apply();
    ASSERT_TRUE(st.probe.wait_for_type("MSG_UMAC_SET_DO", kDeadline, &m));
    NET_UMAC_SetDO d = m.as<NET_UMAC_SetDO>();
    EXPECT_EQ(d.bits, 0x0Cu);
    // 0x05 ^ 0x0C = 0x09: bits 0 and 3 change, while bit 2 is set in both words and stays out of
    // the mask.
    EXPECT_EQ(d.mask, 0x09u);
}

// Console, client and logger: the readings on the screen, and an output
// word applied in the dialog reaches the logger.
TEST(IomodChain, ConsoleClientAndLogger)
{
    Cr1000Sim sim;
    ASSERT_TRUE(sim.start("ttyCR"));
    ConsoleStation st;
    // The fixture settings point the client at the simulator's link. The added lines limit it to
    // two analog channels and choose the key and title used below.
    std::string conf = fixture_conf("CR", sim.link_path(), test_path("log")) +
                       "CR;CountAIChannels,2\nCR;IdentifierChar,k\nCR;DisplayName,Logger\n";
    ASSERT_TRUE(st.start_station(conf)) << st.server.err();
    Process seriald, client;
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    ASSERT_TRUE(st.start_console()) << st.term.text();
    ASSERT_TRUE(client.start("vak2.cr1000", {"CR"}));
    TermCell c;
    // Real processes have to start and connect first, so this wait gets a longer limit than the
    // default.
    ASSERT_TRUE(wait_until([&] { return st.status_cell('k', &c); }, 30.0)) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"M-k"}));
    ASSERT_TRUE(st.term.wait_text("Dig: 0000", 30.0)) << st.term.text();
    ASSERT_TRUE(st.term.keys({"v"}));
    // Matches up to the decimal point, leaving the fraction open. I01 is the second of the two
    // configured channels.
    ASSERT_TRUE(st.term.wait_text("I01: 112.")) << st.term.text();
    EXPECT_NE(st.term.text().find("Supply voltage:    12.50"), std::string::npos);
    ASSERT_TRUE(st.term.keys({"m", "2"}));
    ASSERT_TRUE(st.term.wait_text("DOT:   0000")) << st.term.text();
    // Two steps up from Cancel reach the digital entry, and four backspaces clear its "0000". This
    // test has no fixture, so the keys are spelled out.
    for (const char *k : {"Up", "Up", "Enter", "BSpace", "BSpace", "BSpace", "BSpace"})
        ASSERT_TRUE(st.term.keys({k}));
    ASSERT_TRUE(st.term.type("0102"));
    // Enter commits the text, and one step down is "Apply" instead of Cancel.
    ASSERT_TRUE(st.term.keys({"Enter", "Down", "Enter"}));
    ASSERT_TRUE(wait_until([&] { return sim.word() == 0x0102; })) << sim.word() << client.err();
    // The simulator holding the word proves the way out; the display showing it proves that it was
    // also read back through the client.
    ASSERT_TRUE(st.term.wait_text("Dig: 0102")) << st.term.text();
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
    EXPECT_EQ(client.exit_code(), 0);
}
