// The analog-input, mass-flow and UPS displays in the running console: a
// bus probe registers as the client and sends its messages; the screens
// are read back from a tmux terminal. One chain runs the real analog-input
// client on its line instrument.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "consts.h"
#include "harness.h"
#include "line_sim.h"
#include "net_ds/ainsimple.h"
#include "net_ds/bestups.h"
#include "net_ds/brooks0254.h"
#include "net_ds/io.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Matched against the fg and bg of a TermCell where the NOT READY warning is checked. Red is 1 and
// blue is 4 in the ANSI colour order.
constexpr int kRed = 1, kBlue = 4;

// Each value carries its channel number: with base 20, channel 29 holds 49. n_ch goes out exactly
// as given, so a test can announce a count that the array does not hold.
void fill(NET_AINSIMPLE_AnalogIn &a, int n_ch, double base)
{
    // Runs over 64 entries whatever n_ch is. With a count of 1000 or -7 the loop stays inside the
    // array, and the channels past a small count still hold values that a test would notice on the
    // screen.
    for (int i = 0; i < 64; i++)
        a.ch[i] = base + i;
    a.n_ch = n_ch;
}

// The running averages lie 20 above the instant values, so a number on the screen tells which kind
// is shown. With the default base, channel 29 reads 49 as an instant value and 69 as a running
// average.
NET_AINSIMPLE_Instant ain_instant(int n_ch, double base = 20)
{
    NET_AINSIMPLE_Instant in;
    memset(&in, 0, sizeof in);
    fill(in.analog_in, n_ch, base);
    fill(in.ra_analog_in, n_ch, base + 20);
    return in;
}

// An n of 0 means "use the number of entries in v", so an explicit count of zero cannot be asked
// for. Callers keep the list within chans and each text within the name field, because neither is
// measured here.
NET_IO_MultiReal io_values(const std::vector<std::pair<const char *, double>> &v, DWORD n = 0)
{
    NET_IO_MultiReal m;
    memset(&m, 0, sizeof m);
    for (size_t i = 0; i < v.size(); i++) {
        strcpy(m.chans[i].name, v[i].first);
        m.chans[i].val = v[i].second;
    }
    // With one entry and n = 5000 the message announces 5000 values but carries one name. The rest
    // of the array stays zeroed by the memset.
    m.n = n ? n : (DWORD)v.size();
    return m;
}

// Each test gets its own station and calls start() first, which brings up the console and opens
// one display. After that, messages go in through send(), keys through st.term, and the results
// are read back as screen text.
class ReadbackDisplays : public ::testing::Test {
protected:
    ConsoleStation st;

    void start(const char *type, char id, const char *name)
    {
        ASSERT_TRUE(st.start()) << st.term.text();
        ConsoleStation::register_instrument(st.probe, type, name, id);
        TermCell c;
        // The registration travels over the bus and the key through the terminal, so nothing
        // orders them. Seeing the instrument's cell in the status line proves that the console
        // knows it before its key is pressed.
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(name)) << st.term.text();
    }
    // Looks at the screen once, without waiting. Use it after a wait_text() or wait_no_text() has
    // shown that the expected frame has arrived, also when checking that something is absent.
    bool has(const std::string &t) { return st.term.text().find(t) != std::string::npos; }
    template <class T> void send(const char *name, const T &v)
    {
        st.probe.send_struct(name, MSGFLAG_BROADCAST, nullptr, v);
    }
    bool blinks(const std::string &text) { return console_blinks(st.term, text); }
    // The screen row of a text, -1 when absent.
    int row_of(const std::string &t)
    {
        int r, c;
        // Two absent texts both give -1 and would compare equal, so in a comparison of positions
        // at least one text must be known to be on the screen.
        return st.term.find(t, &r, &c) ? r : -1;
    }
    int col_of(const std::string &t)
    {
        int r, c;
        return st.term.find(t, &r, &c) ? c : -1;
    }
};

} // namespace

// The channel pages with the scroll label, the value kinds by key and by
// menu, "NO COMMS" in place of the label, and counts from the bus past the
// arrays.
TEST_F(ReadbackDisplays, AinSimplePagesKindsMenuAndCounts)
{
    start("ain_simple", 'q', "Analog");
    EXPECT_TRUE(blinks("NO COMMS")) << st.term.text();
    EXPECT_FALSE(has("INSTANT"));
    send("MSG_AINSIMPLE_INSTANT", ain_instant(30));
    NET_AINSIMPLE_Avg avg;
    memset(&avg, 0, sizeof avg);
    // The third kind starts at 60, so channel 0 reads 20, 40 or 60 and channel 21 reads 41, 61 or
    // 81, depending on the kind shown.
    fill(avg.ain, 30, 60);
    send("MSG_AINSIMPLE_AVERAGE", avg);
    send("MSG_AINSIMPLE_STATUS", NET_AINSIMPLE_Status{TRUE});
    ASSERT_TRUE(st.term.wait_text("INSTANT")) << st.term.text();
    EXPECT_FALSE(has("I00:")) << "a new display shows the variables";

    // 30 channels: 21 on page 0, 9 on page 1.
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("INSTANT: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    EXPECT_TRUE(has("I00:  20.0000") && has("I20:  40.0000")) << st.term.text();
    // Three channels share a row, so I03 opens the second one, and the 21 channels of a page take
    // seven rows.
    EXPECT_EQ(row_of("I00:"), row_of("I02:"));
    EXPECT_EQ(row_of("I03:"), row_of("I00:") + 1);
    EXPECT_EQ(col_of("I01:") - col_of("I00:"), 17);
    EXPECT_FALSE(has("I21:"));
    ASSERT_TRUE(st.term.keys({"NPage"}));
    ASSERT_TRUE(st.term.wait_text("I29:  49.0000")) << st.term.text();
    EXPECT_FALSE(has("I20:"));
    // Past the last page and before the first: bounded at the next frame.
    ASSERT_TRUE(st.term.keys({"NPage", "a"}));
    ASSERT_TRUE(st.term.wait_text("R. AVG: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    EXPECT_TRUE(has("I29:  69.0000")) << st.term.text();
    // The first PPage goes from page 1 to page 0 and the second tries to go before it. Both "a"
    // and "A" step the kind, here from running average to last average.
    ASSERT_TRUE(st.term.keys({"PPage", "PPage", "A"}));
    ASSERT_TRUE(st.term.wait_text("LAST AVG: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("I00:  60.0000")) << st.term.text();
    // Shows that the extra PPage was not remembered: from a page of -1 this key would only reach
    // page 0, and I21 (60 + 21 = 81) would not appear.
    ASSERT_TRUE(st.term.keys({"NPage"}));
    ASSERT_TRUE(st.term.wait_text("I21:  81.0000")) << "one page on\n" << st.term.text();
    // The kinds go round: after the last average comes the instant value again.
    ASSERT_TRUE(st.term.keys({"PPage", "a"}));
    ASSERT_TRUE(st.term.wait_text("INSTANT: PRESS PGUP/PGDN TO SCROLL")) << st.term.text();

    // The menu's labels follow the view and the kind.
    ASSERT_TRUE(st.term.keys({"m"}));
    // An entry names what it would switch to, not what is shown now. With the channels and instant
    // values on the screen it offers the variables and the running average.
    ASSERT_TRUE(st.term.wait_text("V Display variables")) << st.term.text();
    EXPECT_TRUE(has("1 Hide window") && has("A Display running average"));
    EXPECT_EQ(row_of("V Display variables"), row_of("1 Hide window") + 1);
    EXPECT_EQ(row_of("A Display running average"), row_of("1 Hide window") + 2);
    ASSERT_TRUE(st.term.keys({"V"}));
    ASSERT_TRUE(st.term.wait_no_text("V Display")) << st.term.text();
    ASSERT_TRUE(st.term.wait_no_text("I00:")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("V Display channels")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("RUNNING AVG")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    ASSERT_TRUE(st.term.wait_text("A Display last average")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("LAST AVG")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"m"}));
    // The label is matched letter for letter, so the spelling here has to stay the same as the
    // display's own text.
    ASSERT_TRUE(st.term.wait_text("A Display instantanous")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"A"}));
    ASSERT_TRUE(st.term.wait_text("INSTANT")) << st.term.text();

    // Without comms: the blinking warning, no label.
    send("MSG_AINSIMPLE_STATUS", NET_AINSIMPLE_Status{FALSE});
    // The label's disappearance shows that the status message has been handled, so the blink check
    // that follows looks at the new state.
    ASSERT_TRUE(st.term.wait_no_text("INSTANT")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS"));
    send("MSG_AINSIMPLE_STATUS", NET_AINSIMPLE_Status{TRUE});

    // Counts past the arrays from the bus: 64 channels at most, none below 0.
    send("MSG_AINSIMPLE_INSTANT", ain_instant(1000, 100));
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("I00: 100.0000")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"NPage", "NPage", "NPage", "NPage"}));
    ASSERT_TRUE(st.term.wait_text("I63: 163.0000")) << st.term.text();
    EXPECT_FALSE(has("I64:"));
    // A negative count shows no channels, while the label remains because it depends on the comms
    // status.
    send("MSG_AINSIMPLE_INSTANT", ain_instant(-7));
    ASSERT_TRUE(st.term.wait_no_text("I63:")) << st.term.text();
    EXPECT_FALSE(has("I00:"));
    EXPECT_TRUE(has("INSTANT"));
    send("MSG_IO_INSTANT", io_values({{"a", 1}}, 5000));
    // Back from the channels to the variables, where the one named value must still appear despite
    // the count of 5000.
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("a:    1.000")) << st.term.text();
}

// Names in order without regard to case, one entry whatever the case, and
// a variable first seen in an average.
TEST_F(ReadbackDisplays, AinSimpleVariables)
{
    start("ain_simple", 'q', "Analog");
    send("MSG_AINSIMPLE_STATUS", NET_AINSIMPLE_Status{TRUE});
    send("MSG_IO_INSTANT", io_values({{"flow", 1.5}}));
    send("MSG_IO_INSTANT", io_values({{"Alpha", 2.5}}));
    send("MSG_IO_INSTANT", io_values({{"beta", 3.5}}));
    ASSERT_TRUE(st.term.wait_text("beta:    3.500")) << st.term.text();
    // Variables stand two to a row: Alpha and beta fill the first, and flow, though sent first,
    // begins the second.
    EXPECT_EQ(row_of("Alpha:"), row_of("beta:"));
    EXPECT_LT(col_of("Alpha:"), col_of("beta:"));
    EXPECT_EQ(row_of("flow:"), row_of("Alpha:") + 1);
    EXPECT_EQ(col_of("flow:") + 4, col_of("Alpha:") + 5) << "names end in one column";
    // A name that differs only in case updates the existing entry, which keeps the spelling it was
    // first seen with.
    send("MSG_IO_INSTANT", io_values({{"FLOW", 4.5}}));
    ASSERT_TRUE(st.term.wait_text("flow:    4.500")) << st.term.text();
    EXPECT_FALSE(has("FLOW"));

    send("MSG_IO_AVG", io_values({{"gamma", 7.25}}));
    ASSERT_TRUE(st.term.wait_text("gamma:")) << st.term.text();
    EXPECT_FALSE(has("7.250")) << "blank until an instant value";
    // Two steps lead from instant past running to last average, the kind that MSG_IO_AVG fills.
    ASSERT_TRUE(st.term.keys({"a", "a"}));
    ASSERT_TRUE(st.term.wait_text("gamma:    7.250")) << st.term.text();
    EXPECT_TRUE(has("LAST AVG"));
    EXPECT_FALSE(has("1.500") || has("4.500")) << "the others have no average";
}

// Four channels on two rows of the 8-row window, one page.
TEST_F(ReadbackDisplays, Brooks0254Channels)
{
    start("brooks0254", 'b', "Flows");
    NET_BROOKS0254_Instant in;
    memset(&in, 0, sizeof in);
    in.pv.ch[0] = 1.5;
    in.pv.ch[1] = 2.5;
    // MVC marks a missing value. The running average of the same channel is set, so the blank must
    // give way to 9.75 when the kind changes.
    in.pv.ch[2] = MVC;
    in.pv.ch[3] = 4.5;
    for (double &c : in.ra_pv.ch)
        c = 9.75;
    send("MSG_BROOKS0254_INSTANT", in);
    send("MSG_BROOKS0254_STATUS", NET_BROOKS0254_Status{TRUE});
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("I03:   4.5000")) << st.term.text();
    EXPECT_TRUE(has("I00:   1.5000") && has("I01:   2.5000"));
    EXPECT_TRUE(has("I02:        ")) << "missing is blank";
    EXPECT_EQ(row_of("I02:"), row_of("I00:"));
    EXPECT_EQ(row_of("I03:"), row_of("I00:") + 1);
    EXPECT_TRUE(has("INSTANT"));
    EXPECT_FALSE(has("SCROLL"));
    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("I02:   9.7500")) << st.term.text();
    EXPECT_TRUE(has("RUNNING AVG"));
}

// The UPS rows, the states and the warnings.
TEST_F(ReadbackDisplays, BestUpsRowsAndWarnings)
{
    start("bestups", 'p', "UPS");
    // Before any message the rows are already drawn, with the states at OFF and the warning on.
    EXPECT_TRUE(blinks("NO COMMS")) << st.term.text();
    EXPECT_TRUE(has("Inverter:") && has(" OFF"));
    EXPECT_TRUE(has("AC volts in:")) << st.term.text();
    NET_BESTUPS_Parameters p;
    memset(&p, 0, sizeof p);
    p.V_in = 231.5;
    p.V_out = 230.25;
    p.I_out = 2.5;
    p.V_batt = 27.3;
    p.I_batt = MVC;
    p.freq = 50.0;
    p.watts = 400;
    p.VA_out = 512;
    p.load = 35;
    p.runtime = 720;
    p.temp = 28;
    p.ready = TRUE;
    p.inverter = TRUE;
    p.charger = FALSE;
    send("MSG_BESTUPS_INSTANT", p);
    ASSERT_TRUE(st.term.wait_text("  ON")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS")) << "only the status decides";
    send("MSG_BESTUPS_STATUS", NET_BESTUPS_Status{TRUE});
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
    struct Row {
        const char *label, *value;
    } rows[] = {{"Inverter:", "  ON"},         {"Charger:", " OFF"},         {"AC volts in:", " 231.5"},
                {"AC volts out:", " 230.3"},   {"AC amps out:", "   2.5"},   {"Output load VA:", " 512"},
                {"Battery volts:", "  27.3"},  {"AC frequency:", "  50.00"}, {"UPS temp (C):", "  28.0"}};
    int r0 = row_of("Inverter:"), c0 = col_of("Inverter:");
    std::vector<std::string> lines;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(col_of(rows[i].label), c0);
        // Labels are padded to 17 columns before the value: "AC volts in:" has 12 characters and
        // gets 5 blanks. A label longer than 17 would make the unsigned count wrap, so new rows
        // must keep within it.
        std::string want = std::string(rows[i].label) + std::string(17 - strlen(rows[i].label), ' ') + rows[i].value;
        EXPECT_TRUE(has(want)) << want << "\n" << st.term.text();
    }
    // There are ten rows, from r0 to r0 + 9. The table above lists nine, since Battery amps has no
    // value and is checked separately.
    EXPECT_EQ(row_of("UPS temp (C):"), r0 + 9);
    EXPECT_EQ(row_of("Battery amps:"), r0 + 6);
    EXPECT_TRUE(has("Battery amps:        ")) << "missing is blank";
    // The window's rows only: the status line's clock may hold any digits.
    std::vector<std::string> screen = st.term.lines();
    std::string window;
    // Written as i + 1 < size() because size() - 1 would wrap to a huge number if the screen had
    // no lines.
    for (size_t i = 0; i + 1 < screen.size(); i++)
        window += screen[i] + "\n";
    // None of these digit strings occurs within the values that the rows do show, such as 231.5 or
    // 512, so a match would point to the field itself.
    for (const char *v : {"720", "400", "35"})
        EXPECT_EQ(window.find(v), std::string::npos) << v << ": run time, watts and load are not shown";
    EXPECT_FALSE(has("NOT READY"));
    p.ready = FALSE;
    send("MSG_BESTUPS_INSTANT", p);
    ASSERT_TRUE(st.term.wait_text("NOT READY")) << st.term.text();
    TermCell c;
    ASSERT_TRUE(st.term.cell_of("NOT READY", &c));
    EXPECT_EQ(c.fg, kRed);
    EXPECT_EQ(c.bg, kBlue);
    EXPECT_EQ(row_of("NOT READY"), r0 + 10);
    // Losing comms replaces NOT READY even though the last parameters still say that the UPS is
    // not ready.
    send("MSG_BESTUPS_STATUS", NET_BESTUPS_Status{FALSE});
    ASSERT_TRUE(st.term.wait_no_text("NOT READY")) << st.term.text();
    EXPECT_TRUE(blinks("NO COMMS"));
}

// Line instrument, client and console: the channels on the screen.
TEST(ReadbackChain, LineInstrumentClientAndConsole)
{
    // The simulator starts first because the configuration needs its link path. Then come the
    // server with that configuration, seriald, the console and finally the client.
    LineSim sim;
    LineSim::Format f;
    f.n_ch = 2;
    sim.set_format(f);
    sim.set_period(0.5);
    ASSERT_TRUE(sim.start("ttyAS"));
    ConsoleStation st;
    std::string conf = fixture_conf("AS", sim.link_path(), test_path("log")) +
                       "AS;CountAIChannels,2\nAS;IdentifierChar,q\nAS;DisplayName,Analog\n"
                       "AS;Parser;Start;FlushDelay,0\nAS;var;Flow;chan,1\n";
    ASSERT_TRUE(st.start_station(conf)) << st.server.err();
    Process seriald, client;
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    ASSERT_TRUE(st.start_console()) << st.term.text();
    ASSERT_TRUE(client.start("vak2.ain_simple", {"AS"}));
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('q', &c); }, 30.0)) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"M-q"}));
    // Matched only up to the decimal point, which leaves the fraction open. The long timeout
    // covers the whole path from the line through the client to the screen.
    ASSERT_TRUE(st.term.wait_text("Flow:   11.", 30.0)) << st.term.text() << client.err();
    ASSERT_TRUE(st.term.keys({"v"}));
    ASSERT_TRUE(st.term.wait_text("I01:  11.")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("I00:   1."));
    // An exit code of 0 shows that the client handles SIGTERM and ends by itself.
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
    EXPECT_EQ(client.exit_code(), 0);
}
