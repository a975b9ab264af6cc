// The size distribution displays (CCN, Grimm, Lasair, SEMS) in the running
// console: a bus probe registers as each client and sends its records;
// screens are read back from tmux, the CCN's commands from the probe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_station.h"
#include "harness.h"
#include "net_ds/ccn.h"
#include "net_ds/common.h"
#include "net_ds/grimm.h"
#include "net_ds/lasair.h"
#include "net_ds/sems.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// entry() types this password literally, so the two have to be changed together.
constexpr const char *kConf = "Settings;Password,sesame\n";

// The checks work with rows and columns counted from the window's top left corner, so they do not
// depend on where the console places the window. Waiting checks go through row_is(); bar_rows()
// and row_text() read the screen once.
class SizeDistDisplays : public ::testing::Test {
protected:
    void open(const char *type, const char *title, char id)
    {
        ASSERT_TRUE(st.start(kConf));
        ConsoleStation::register_instrument(st.probe, type, title, id);
        TermCell c;
        ASSERT_TRUE(wait_until([&] { return st.status_cell(id, &c); })) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string("M-") + id}));
        ASSERT_TRUE(st.term.wait_text(title)) << st.term.text();
        // window() finds the window by this title, so it has to be set before a row or bar is
        // read.
        title_ = title;
    }

    // The window's text, row by row, from its top border on, each row
    // starting at the border's column.
    std::vector<std::string> window()
    {
        std::vector<std::string> l = st.term.lines();
        for (size_t r = 0; r < l.size(); r++) {
            // The first screen row with the title is taken as the top border.
            size_t at = l[r].find(title_);
            if (at == std::string::npos)
                continue;
            // In the terminal text the top left corner reads as the letter l. The search runs back
            // from the title to the nearest one, which gives the window's left edge.
            size_t left = l[r].rfind('l', at);
            std::vector<std::string> w;
            // A screen row that ends before the window's edge becomes an empty string instead of
            // being left out, so row numbers stay right. Nothing is cut off on the right or below
            // the window.
            for (size_t i = r; i < l.size(); i++)
                w.push_back(left < l[i].size() ? l[i].substr(left) : "");
            return w;
        }
        // No title on the screen gives no rows, and the readers compare with the size before they
        // use an index.
        return {};
    }

    // The window's character at row, column ('\0' outside).
    char at(int row, int col)
    {
        std::vector<std::string> w = window();
        return row < (int)w.size() && col < (int)w[row].size() ? w[row][col] : '\0';
    }

    // Rows of the bar in column col (bars draw as the block character).
    int bar_rows(int col)
    {
        std::vector<std::string> w = window();
        int n = 0;
        // The graph covers rows 2 to 19, so a full bar counts 18. Blanks and the border's x are
        // not part of a bar.
        for (int r = 2; r <= 19 && r < (int)w.size(); r++)
            if (col < (int)w[r].size() && w[r][col] != ' ' && w[r][col] != 'x')
                n++;
        return n;
    }

    // Reads the screen again until the row fits or the wait ends, which allows for drawing that
    // lags behind a message. Column 0 is the border, so the text is compared from column 1. Only
    // its own length counts: trailing blanks in it demand blanks on the screen, and what follows
    // is free.
    bool row_is(int row, const std::string &text)
    {
        return wait_until([&] {
            std::vector<std::string> w = window();
            return row < (int)w.size() && w[row].compare(1, text.size(), text) == 0;
        });
    }

    // Does not wait, so it shows the row as it is at that moment, mostly for the message of a
    // failed check.
    std::string row_text(int row)
    {
        std::vector<std::string> w = window();
        return row < (int)w.size() ? w[row] : "";
    }

    // Returns with the prompt closed and the command accepted; a dialog that follows is left to
    // the caller.
    void entry(char key, const std::string &label)
    {
        ASSERT_TRUE(st.term.keys({"m"}));
        ASSERT_TRUE(st.term.wait_text(label)) << st.term.text();
        ASSERT_TRUE(st.term.keys({std::string(1, key)}));
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type("sesame"));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }

    // Counts what has come since the start of the test, so callers wait for 1, then 2. Each match
    // overwrites last, which ends up with the latest and stays as it was when there is none.
    size_t got(const char *msg, ProbeMsg *last = nullptr)
    {
        st.probe.pump(0.2);
        size_t n = 0;
        for (const ProbeMsg &m : st.probe.received())
            if (m.name == msg && m.flags == 0) {
                n++;
                if (last)
                    *last = m;
            }
        return n;
    }

    ConsoleStation st;
    // A test that opens a second window without open() has to change this itself.
    std::string title_;
};

// One record with two different sets of bins, so that a screen shows which set it was drawn from.
NET_CCN_Instant ccn_instant()
{
    NET_CCN_Instant in;
    memset(&in, 0, sizeof in);
    // Bin n holds n in both sets, which makes the sums easy to follow: 0 to 20 add up to 210.
    for (int n = 0; n < 21; n++)
        in.dN[n] = in.running.dN[n] = n;
    // Missing in the instant record only. Its sum drops to 207, while the running record keeps 3.0
    // in that bin.
    in.dN[3] = MVC;
    in.running.dN[20] = 100;
    in.cnc = 123.4;
    in.ss_setting = 0.3;
    in.T1 = 20;
    // The difference from T1 is 25.5 - 20 = 5.50, the calculated dT on the housekeeping page.
    in.T3 = 25.5;
    in.stable_flag = 3;
    in.bin_number = 7;
    return in;
}

} // namespace

// Graph, table and housekeeping of one record, the average modes, pages.
TEST_F(SizeDistDisplays, CcnPagesAndModes)
{
    // The window stays open for the whole test, so the page, the average mode and the table page
    // carry over from step to step.
    open("ccn", "Cloud counter", 'c');
    ASSERT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
    st.probe.send_struct("MSG_CCN_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CCN_Status{TRUE, FALSE});
    ASSERT_TRUE(st.term.wait_text("cum N(D) - Instantanous")) << st.term.text();
    // Comms are up here without a record, and the graph must not draw bars from empty data.
    EXPECT_EQ(bar_rows(8 + 20), 0) << "no record yet: the title alone";

    st.probe.send_struct("MSG_CCN_INSTANT", MSGFLAG_BROADCAST, nullptr, ccn_instant());
    // N(D) rises to 207 (bin 3 missing): the last bin fills the graph, the
    // first draws nothing, bin 3 has no bar.
    ASSERT_TRUE(row_is(2, "  207.0")) << st.term.text();
    EXPECT_TRUE(row_is(19, "    0.0")) << st.term.text();
    // Bin n stands in column 8 + n, one column a bin, so the last of the 21 bins is in column 28.
    EXPECT_EQ(bar_rows(8 + 20), 18) << st.term.text();
    EXPECT_EQ(bar_rows(8 + 0), 0);
    EXPECT_EQ(bar_rows(8 + 3), bar_rows(8 + 2)) << "N(D) holds over the gap";
    // The labels have to begin in column 8, under the bar of bin 0.
    EXPECT_EQ(row_text(21).find("1    3    5    8    10"), 8u) << "diameter labels: " << row_text(21);

    ASSERT_TRUE(st.term.keys({"n"}));
    ASSERT_TRUE(st.term.wait_text("dN - Instantanous")) << st.term.text();
    // The scale follows the page: the largest single bin is 20, where the sum before reached 207.
    EXPECT_TRUE(row_is(2, "   20.0")) << row_text(2);
    EXPECT_EQ(bar_rows(8 + 3), 0) << "a missing bin has no bar";

    ASSERT_TRUE(st.term.keys({"t"}));
    ASSERT_TRUE(st.term.wait_text("Tabular - Instantanous")) << st.term.text();
    EXPECT_TRUE(row_is(2, "     D       dN    cum N(D)")) << row_text(2);
    // Table rows begin at row 4 with bin 0, so row 4 + n is bin n on the first page. The blanks in
    // the text make sure that no number is printed for the missing bin.
    EXPECT_TRUE(row_is(4 + 3, "   1.9             ")) << row_text(7) << " bin 3 blank";
    // The sum leaves out the missing bin: 0 + 1 + 2 + 4 = 7.
    EXPECT_TRUE(row_is(4 + 4, "   2.4      4.0         7.0")) << row_text(8);
    // A page holds 16 bins, so 21 bins need two pages and the second key press must change
    // nothing. The single Page Up below, which leads straight back to bin 0, shows that it was not
    // counted.
    ASSERT_TRUE(st.term.keys({"PageDown", "PageDown"}));
    ASSERT_TRUE(row_is(4, "   8.1     16.0")) << st.term.text();
    // Bin 20 is the fifth on this page, on row 4 + (20 - 16) = 8.
    EXPECT_TRUE(row_is(8, "  10.0     20.0")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"PageUp"}));
    ASSERT_TRUE(row_is(4, "   0.5      0.0")) << st.term.text();

    // Running average: the bins of the running record at once.
    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("Tabular - Running average")) << st.term.text();
    // The instant record has no value here, so the 3.0 can only be from the running one.
    EXPECT_TRUE(row_is(4 + 3, "   1.9      3.0")) << row_text(7);

    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("Tabular - Last average")) << st.term.text();
    // The instant and running records are there already, but neither may stand in for an average
    // that has not come.
    EXPECT_TRUE(row_is(4, "   0.5             ")) << "no average yet";
    st.probe.send_struct("MSG_CCN_INSTANT", MSGFLAG_BROADCAST, nullptr, ccn_instant());
    NET_CCN_Avg avg = ccn_instant().running;
    // Bin 0 is 0 in the other two sets, so a 9.0 on the screen belongs to the average message.
    avg.dN[0] = 9;
    st.probe.send_struct("MSG_CCN_AVERAGE", MSGFLAG_BROADCAST, nullptr, avg);
    ASSERT_TRUE(row_is(4, "   0.5      9.0")) << st.term.text();
    // The key goes round the three modes, and the third press is back at the start.
    ASSERT_TRUE(st.term.keys({"a"}));
    ASSERT_TRUE(st.term.wait_text("Tabular - Instantanous")) << st.term.text();

    // Housekeeping of the instant; stability flags, the next set-point.
    NET_CCN_Scanning sc{0.25, 1.0, 0.5, 1500000000.0, TRUE};
    st.probe.send_struct("MSG_CCN_SCANNING", MSGFLAG_BROADCAST, nullptr, sc);
    ASSERT_TRUE(st.term.keys({"h"}));
    ASSERT_TRUE(st.term.wait_text("Housekeeping - Instantanous")) << st.term.text();
    for (const char *t : {"N ccn (1/cc):        123.4", "dT Set/Calc (C):        0.25/5.50", "T stable CALC/rep:     N,n",
                          "Bin # (N ccn):         7", "Next dT SP:            0.50 @ 02:40:00"})
        EXPECT_TRUE(st.term.wait_text(t)) << t << "\n" << st.term.text();
    // The second field of the status reports a running calibration.
    st.probe.send_struct("MSG_CCN_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CCN_Status{TRUE, TRUE});
    EXPECT_TRUE(st.term.wait_text("RUNNING CALIBRATION")) << st.term.text();
    // The page is hidden without comms, unlike the SEMS display, which goes on drawing it.
    st.probe.send_struct("MSG_CCN_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CCN_Status{FALSE, FALSE});
    ASSERT_TRUE(st.term.wait_text("NO COMMS")) << st.term.text();
    EXPECT_TRUE(st.term.wait_no_text("Housekeeping")) << "no page without comms";
}

// The commands behind the password, each as the probe gets it.
TEST_F(SizeDistDisplays, CcnCommands)
{
    open("ccn", "Cloud counter", 'c');
    st.probe.send_struct("MSG_CCN_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CCN_Status{TRUE, FALSE});
    // A missing next set-point has to show as NONE. The 1.5 is the value that the set-point dialog
    // proposes later.
    NET_CCN_Scanning sc{1.5, 1.0, MVC, -1, FALSE};
    st.probe.send_struct("MSG_CCN_SCANNING", MSGFLAG_BROADCAST, nullptr, sc);
    ASSERT_TRUE(st.term.keys({"h"}));
    ASSERT_TRUE(st.term.wait_text("Next dT SP:         NONE")) << st.term.text();

    ProbeMsg m;
    entry('2', "2 Enable setpoint scanning");
    ASSERT_TRUE(wait_until([&] { return got("MSG_CCN_SET_SCANNING", &m) == 1; })) << st.term.text();
    NET_CCN_ScanningControl c = m.as<NET_CCN_ScanningControl>();
    // Enabling the scan must leave the set-point alone, so the missing value goes in its place,
    // and set_enable marks that the enable field counts.
    EXPECT_EQ(c.sp, MVC);
    EXPECT_TRUE(c.enable);
    EXPECT_TRUE(c.set_enable);

    // The set-point as reported sends nothing; a changed one does.
    entry('3', "3 Change dT setpoint");
    ASSERT_TRUE(st.term.wait_text("Setpoint: 1.50")) << st.term.text();
    // Applying the proposed 1.50 unchanged must send nothing. A message from it would be the
    // second one counted, and the check for 2.25 below would fail on its value.
    ASSERT_TRUE(st.focus_and_press("Apply"));
    entry('3', "3 Change dT setpoint");
    // Four backspaces for the four characters of "1.50".
    ASSERT_TRUE(st.term.keys({"Up", "Up", "Enter", "BSpace", "BSpace", "BSpace", "BSpace"}));
    ASSERT_TRUE(st.term.type("2.25"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.focus_and_press("Apply"));
    ASSERT_TRUE(wait_until([&] { return got("MSG_CCN_SET_SCANNING", &m) == 2; })) << st.term.text();
    c = m.as<NET_CCN_ScanningControl>();
    EXPECT_EQ(c.sp, 2.25);
    EXPECT_TRUE(c.enable);
    // The enable field is TRUE in both messages; set_enable is what tells a set-point change from
    // switching the scan.
    EXPECT_FALSE(c.set_enable);

    entry('4', "4 Start calibration scans");
    ASSERT_TRUE(st.term.wait_text("Cycles: 1")) << st.term.text();
    // The proposed number of cycles is a single digit, so one backspace is enough.
    ASSERT_TRUE(st.term.keys({"Up", "Up", "Enter", "BSpace"}));
    ASSERT_TRUE(st.term.type("3"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.focus_and_press("  Start  ")) << st.term.text();
    ASSERT_TRUE(wait_until([&] { return got("MSG_CCN_START_CALIBRATION", &m) == 1; })) << st.term.text();
    EXPECT_EQ(m.as<NET_CCN_StartCalibration>().cycles, 3);

    st.probe.send_struct("MSG_CCN_STATUS", MSGFLAG_BROADCAST, nullptr, NET_CCN_Status{TRUE, TRUE});
    // The same menu entry starts or stops depending on the status, so the console must have taken
    // in the new one before the menu is opened.
    ASSERT_TRUE(st.term.wait_text("RUNNING CALIBRATION")) << st.term.text();
    entry('4', "4 Stop calibration scans");
    // Stopping needs no dialog: the message goes out right after the password.
    ASSERT_TRUE(wait_until([&] { return got("MSG_CCN_STOP_CALIBRATION") == 1; })) << st.term.text();
    // Two in all, so neither the unchanged set-point nor the calibration commands have added one.
    EXPECT_EQ(got("MSG_CCN_SET_SCANNING"), 2u);
}

// Diameters only from the information message; the Grimm's concentration
// only from its own source; housekeeping of the last instant.
TEST_F(SizeDistDisplays, GrimmAndLasair)
{
    open("grimm", "Grimm counter", 'g');
    st.probe.send_struct("MSG_GRIMM_STATUS", MSGFLAG_BROADCAST, nullptr, NET_GRIMM_Status{TRUE});
    NET_GRIMM_Instant gi;
    memset(&gi, 0, sizeof gi);
    // Bins count from 1 here, so the first two rows show 1.0 and 2.0 with the sums 1.0 and 3.0.
    for (int n = 0; n < 31; n++)
        gi.dN[n] = n + 1;
    gi.loc = 4;
    gi.Q = 1.2;
    st.probe.send_struct("MSG_GRIMM_INSTANT", MSGFLAG_BROADCAST, nullptr, gi);
    ASSERT_TRUE(st.term.keys({"t"}));
    ASSERT_TRUE(st.term.wait_text("Tabular - Instantanous")) << st.term.text();
    // The counts are drawn even though the diameter column has nothing to show.
    ASSERT_TRUE(row_is(4, "               1.0       1.0")) << "no diameters yet: " << row_text(4);
    NET_GRIMM_Info info;
    // Steps of 0.5 from 0.25 give the last bin, number 30, a diameter of 15.25.
    for (int n = 0; n < 31; n++)
        info.D[n] = 0.25 + n * 0.5;
    info.D[1] = MVC;
    st.probe.send_struct("MSG_GRIMM_INFO", MSGFLAG_BROADCAST, nullptr, info);
    ASSERT_TRUE(row_is(4, " 0.25          1.0       1.0")) << row_text(4);
    // A missing diameter blanks only its own column; the count and the sum of the bin remain.
    EXPECT_TRUE(row_is(5, "               2.0       3.0")) << "a missing diameter is blank: " << row_text(5);
    ASSERT_TRUE(st.term.keys({"PageDown", "PageDown"}));
    // The second page starts with bin 16 on row 4, so bin 30 is 14 rows further down.
    ASSERT_TRUE(row_is(4 + 14, "15.25         31.0")) << "bin 30 on row 18: " << st.term.text();

    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));
    // The same message type from another client, with a value that must not be on the page when
    // the Grimm's own 55.5 has been sent.
    other.send_struct("MSG_COMMON_CNC_INSTANT", MSGFLAG_BROADCAST, nullptr, NET_COMMON_CNC_Instant{1, 777.0, 1});
    st.probe.send_struct("MSG_COMMON_CNC_INSTANT", MSGFLAG_BROADCAST, nullptr, NET_COMMON_CNC_Instant{1, 55.5, 1});
    ASSERT_TRUE(st.term.keys({"h"}));
    ASSERT_TRUE(st.term.wait_text("Conc (cm-3):     55.5")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Location:         4"));
    // This value was never set: it is a zero from clearing the record, and zero is a reading, not
    // a missing value.
    EXPECT_TRUE(st.term.wait_text("Sens 3:           0"));
    EXPECT_TRUE(st.term.wait_text("Flow (lpm):       1.200"));
    // Closing this window first leaves only one on the screen for the checks that follow.
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Grimm counter"));

    // Lasair: missing housekeeping prints nines; two columns a channel.
    BusProbe las;
    ASSERT_TRUE(las.connect("LASAIR"));
    ConsoleStation::register_instrument(las, "lasair", "Lasair counter", 'l');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('l', &c); })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-l"}));
    ASSERT_TRUE(st.term.wait_text("Lasair counter")) << st.term.text();
    // The window was opened without open(), so the title has to be changed by hand; with the old
    // one window() would find nothing and the rows would be empty.
    title_ = "Lasair counter";
    las.send_struct("MSG_LASAIR_STATUS", MSGFLAG_BROADCAST, nullptr, NET_LASAIR_Status{TRUE});
    NET_LASAIR_Info li;
    for (int n = 0; n < 8; n++)
        li.D[n] = 0.1 * (n + 1);
    NET_LASAIR_Instant in;
    memset(&in, 0, sizeof in);
    // Counts fall from 8 to 1, so the first channel is the largest and fills the graph, and the
    // last is the smallest and draws nothing.
    for (int n = 0; n < 8; n++)
        in.dN[n] = 8 - n;
    in.N = MVC;
    in.manifold = 2;
    las.send_struct("MSG_LASAIR_INFO", MSGFLAG_BROADCAST, nullptr, li);
    las.send_struct("MSG_LASAIR_INSTANT", MSGFLAG_BROADCAST, nullptr, in);
    ASSERT_TRUE(st.term.keys({"n"}));
    ASSERT_TRUE(st.term.wait_text("dN - Instantanous")) << st.term.text();
    // Channel n takes columns 11 + 2n and 12 + 2n, which puts channel 7 in column 25.
    ASSERT_TRUE(wait_until([&] { return bar_rows(11) == 18; })) << st.term.text();
    EXPECT_EQ(bar_rows(12), 18) << "channel 0 on columns 11 and 12";
    EXPECT_EQ(bar_rows(25), 0) << "channel 7 at the minimum";
    ASSERT_TRUE(st.term.keys({"t", "PageDown"}));
    // Eight channels fit on one page, so there is no next page to go to.
    ASSERT_TRUE(row_is(4, "  0.10         8.0       8.0")) << "Page Down keeps page 0: " << row_text(4);
    ASSERT_TRUE(st.term.keys({"h"}));
    // The missing value is printed as a row of nines here, while the tables leave it blank.
    ASSERT_TRUE(st.term.wait_text("Total counts (cm-3): 9999999.9")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Manifold:                  2"));
    EXPECT_TRUE(st.term.wait_text("Searching:             FALSE"));
}

// Derived arrays of both sweeps, the table's sweep and pages, housekeeping,
// and the page drawn under "NO COMMS".
TEST_F(SizeDistDisplays, Sems)
{
    open("sems", "Mobility sizer", 's');
    // The page is drawn with no status and no data at all.
    ASSERT_TRUE(st.term.wait_text("dN/dlogD, upward sweep")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("NO COMMS")) << "over the page";
    NET_SEMS_Bins D, w, up, down;
    // The four records are not cleared, so each field that is sent has to be given a value, the
    // start times included.
    D.start_time = w.start_time = up.start_time = down.start_time = 1;
    for (int n = 0; n < 60; n++) {
        D.v[n] = 100 + 10 * n;
        w.v[n] = 0.05;
        up.v[n] = 10;
        down.v[n] = 5;
    }
    // Bins 0 and 2 now have the same diameter, so rows 3 and 5 differ in their sums: 10.0 and
    // 20.0.
    D.v[0] = 120;
    up.v[1] = 0;
    // The two sweeps come on either side of the widths, so the derived columns have to be right
    // whichever arrives first.
    st.probe.send_struct("MSG_SEMS_DN_UP", MSGFLAG_BROADCAST, nullptr, up); // before the widths
    st.probe.send_struct("MSG_SEMS_D", MSGFLAG_BROADCAST, nullptr, D);
    st.probe.send_struct("MSG_SEMS_DLOGD", MSGFLAG_BROADCAST, nullptr, w);
    st.probe.send_struct("MSG_SEMS_DN_DOWN", MSGFLAG_BROADCAST, nullptr, down);
    st.probe.send_struct("MSG_SEMS_STATUS", MSGFLAG_BROADCAST, nullptr, NET_SEMS_Status{TRUE});
    ASSERT_TRUE(st.term.wait_no_text("NO COMMS")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"t"}));
    // The count over the width is 10 / 0.05 = 200. The last column fits the volume of a sphere
    // with 120 taken as 0.12: pi/6 * 0.12^3 * 200 = 0.181.
    ASSERT_TRUE(row_is(3, "  120   1.000e+01   10.0      2.000e+02     1.810e-01")) << row_text(3);
    // A bin without counts shows the zero itself and leaves the derived columns blank.
    EXPECT_TRUE(row_is(4, "  110   0.000e+00                                      ")) << "0 counts: " << row_text(4);
    EXPECT_TRUE(row_is(5, "  120   1.000e+01   20.0")) << row_text(5);
    // The same key again changes the sweep instead of the page: 5 / 0.05 = 100.
    ASSERT_TRUE(st.term.keys({"t"}));
    ASSERT_TRUE(row_is(3, "  120   5.000e+00    5.0      1.000e+02")) << "downward: " << row_text(3);
    ASSERT_TRUE(st.term.keys({"PageDown", "PageDown", "PageDown", "PageDown"}));
    // Pages hold 17 bins, so the 60 bins need four and the fourth key press changes nothing. Page
    // 3 starts at 3 * 17 = 51, whose diameter is 100 + 510 = 610.
    ASSERT_TRUE(row_is(3, "  610")) << "page 3 from bin 51: " << row_text(3);
    // The last bin, 59, is on row 3 + (59 - 51) = 11.
    EXPECT_TRUE(row_is(11, "  690")) << row_text(11);
    ASSERT_TRUE(st.term.keys({"h"}));
    // 59 bins of 10 add up to 590, as bin 1 is 0, and 590 / 0.05 = 11800.
    ASSERT_TRUE(st.term.wait_text("   Upward:   590.0     1.180e+04")) << st.term.text();
    // 60 bins of 5 add up to 300, and 300 / 0.05 = 6000.
    EXPECT_TRUE(st.term.wait_text(" Downward:   300.0     6.000e+03")) << st.term.text();
    // The label is there before the information message has brought a value.
    EXPECT_TRUE(st.term.wait_text("HV out:")) << st.term.text();
    NET_SEMS_Info info;
    info.T = 21.5;
    info.rh = 30;
    info.P_impactor = info.P_dma = info.Q_sheath = info.Q_excess = info.Q_mono = 1;
    info.HV_out = 1234.0;
    info.T_CPC_condenser = info.T_CPC_saturator = 2;
    st.probe.send_struct("MSG_SEMS_INFO", MSGFLAG_BROADCAST, nullptr, info);
    EXPECT_TRUE(st.term.wait_text("HV out:            1.234e+03f")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("T:                21.50")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"c"}));
    ASSERT_TRUE(st.term.wait_text("cum N(D), upward sweep")) << st.term.text();
    // Entering the page starts with the upward sweep, even though the table was last on the
    // downward one; the second press changes over.
    ASSERT_TRUE(st.term.keys({"c"}));
    ASSERT_TRUE(st.term.wait_text("cum N(D), downward sweep")) << st.term.text();
}
