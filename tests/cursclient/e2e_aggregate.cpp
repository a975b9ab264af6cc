// The station summary in the running console: values and scales from the
// live control daemon, rows that come and go with their values, the stack
// flow, bypass, cut size and filter rows, one summary at a time, and the
// window following the terminal's size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <curses.h>

#include "console_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/cutpoints.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/filter.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Runs the station summary end to end: a test starts the station and console, puts messages on the
// bus through probes and then reads the text drawn in the terminal. Most tests inject hand-made
// summaries, while the first lets the control daemon compute them from a nephelometer average.
// Drawing follows a message only after some delay, so a test first waits for text that proves the
// message was handled, and only then checks that other text is absent. Senders that need a tag
// register before they send.
constexpr const char *kTitle = "KVIR/TZL aerosol monitoring station";
// A whole multiple of 86400, so adding hours, minutes and seconds gives exactly the clock time
// expected on screen.
constexpr FTIME kMidnight = 1799971200.0; // 2027-01-15 00:00:00 UTC

NET_DISPAGGREGATOR_One missing_one()
{
    // MVC marks a missing value, and a quantity left like this takes no row. Zeros would not do,
    // since zero can be a real reading.
    return {MVC, MVC, MVC, MVC, MVC, -1, -1};
}

NET_DISPAGGREGATOR_All summary(const char *station)
{
    // Zeroing the whole struct also ends the station name, because the copy below leaves the last
    // byte alone.
    NET_DISPAGGREGATOR_All a{};
    NET_DISPAGGREGATOR_One *all = &a.cncc;
    // Walks 18 consecutive quantities from cncc on, so the count and the starting member depend on
    // the struct's layout and must change with it.
    for (int i = 0; i < 18; i++)
        all[i] = missing_one();
    a.n_avgs = 60;
    strncpy(a.station, station, sizeof a.station - 1);
    return a;
}

void send_real(BusProbe &p, const char *name, double val)
{
    NET_IO_MultiReal mr{};
    strncpy(mr.chans[0].name, name, sizeof mr.chans[0].name - 1);
    mr.chans[0].val = val;
    mr.n = 1;
    p.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
}

// A filter sampler that carries the tag "rack".
void register_rack(BusProbe &p)
{
    // Declared without an initializer, so VAKMSG_register_init has to run before the type and tag
    // are copied in.
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    strncpy(ii.type, "rackonly", sizeof ii.type - 1);
    strncpy(ii.tags[0].tag, "rack", sizeof ii.tags[0].tag - 1);
    VAKMSG_register_instrument(p.link(), &ii);
}

class Aggregate : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the control process goes before the station it is
    // connected to.
    ConsoleStation st;
    Process ctl;

    // Returns the first screen line that holds the label, or an empty string when none does.
    std::string line_with(const std::string &label)
    {
        for (const std::string &l : st.term.lines())
            if (l.find(label) != std::string::npos)
                return l;
        return "";
    }
    // Reads the screen anew on each try, every 0.1 s until kDeadline. A missing label gives an
    // empty line, in which a non-empty value is not found, so one call waits for both the row and
    // its value. An empty value would match at once, even without the row.
    bool wait_line(const std::string &label, const std::string &value)
    {
        return wait_until([&] { return line_with(label).find(value) != std::string::npos; }, kDeadline, 0.1);
    }
};

TEST_F(Aggregate, LiveDaemonValuesAndScales)
{
    // The N_Avg of 5 set here is the number expected later in the heading "Latest  5 Averages".
    ASSERT_TRUE(st.start_station("Control;Summary;Type,DISPLAYAGGREGATOR\nControl;Summary;N_Avg,5\n"));
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    strncpy(ii.type, "refneph", sizeof ii.type - 1);
    strncpy(ii.tags[0].tag, "ref", sizeof ii.tags[0].tag - 1);
    VAKMSG_register_instrument(st.probe.link(), &ii);
    ASSERT_TRUE(ctl.start("vak2.control", {}, SpawnOptions{{"VAK2STARTUP=1"}}));
    // Nothing further happens until the daemon reports that it is up, so the average below is not
    // sent before it can listen.
    ASSERT_TRUE(ctl.wait_stdout("STARTUP OKAY\n"));
    ASSERT_TRUE(st.start_console());
    ASSERT_TRUE(st.term.wait_text(std::string(kTitle) + " - TST")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Latest  5 Averages")) << st.term.text();
    std::string before = st.term.text();
    // With no average sent yet, none of these quantities has a value, so none may have a row.
    for (const char *absent : {"Bsp blue", "N cncc", "Wind Dir.", "Q stack", "Bypassed", "Cut size", "Active Filter"})
        EXPECT_EQ(before.find(absent), std::string::npos) << absent << "\n" << before;

    NET_COMMON_Neph_Avg a{};
    // 5 h, 6 min and 7 s are 18367 s after midnight. With a single average the two times on the
    // row are the same, hence the doubled 05:06:07 below.
    a.start_time = kMidnight + 3600 * 5 + 60 * 6 + 7; // 05:06:07
    // Scattering is sent in 1/m and shown in 1/Mm, a factor of a million: 12.3e-6 must appear as
    // 12.3.
    a.avg = {{12.3e-6, 20e-6, 30e-6}, {1e-6, 2e-6, 3e-6}, 21, 22.5, 40, 35, 1001, 1.5, 1.6};
    st.probe.send_struct("MSG_COMMON_NEPH_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
    ASSERT_TRUE(wait_line("Bsp blue     (1/Mm)", " 12.3")) << st.term.text();
    std::string l = line_with("Bsp blue     (1/Mm)");
    EXPECT_NE(l.find("05:06:07 05:06:07"), std::string::npos) << l;
    EXPECT_NE(line_with("Neph T          (C)").find("22.5"), std::string::npos) << st.term.text();
    EXPECT_NE(line_with("Neph RH         (%)").find("35.0"), std::string::npos) << st.term.text();
    EXPECT_NE(line_with("Alpha GR").find("1.5"), std::string::npos) << st.term.text();
    EXPECT_EQ(st.term.text().find("N cncc"), std::string::npos);
}

TEST_F(Aggregate, RowsStackFlowBypassCutAndFilter)
{
    // This tag setting decides at the end of the test which sampler's filter status is shown.
    ASSERT_TRUE(st.start("Aggregate;Tag;Filter,rack\n"));
    BusProbe agg;
    ASSERT_TRUE(agg.connect("AGG1"));
    NET_DISPAGGREGATOR_All a = summary("abc");
    agg.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, a);
    ASSERT_TRUE(st.term.wait_text(std::string(kTitle) + " - abc")) << st.term.text();

    // A quantity with only its times set takes no row.
    a.cncc.t_min = a.cncc.t_max = 1'800'000'000.0;
    // Sent in the same summary as the cncc times, so once the wind speed shows, that summary has
    // been handled and the missing cncc row means something.
    a.wind_s.in = 3.5;
    agg.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, a);
    ASSERT_TRUE(wait_line("Wind Speed    (m/s)", "3.5")) << st.term.text();
    EXPECT_EQ(st.term.text().find("N cncc"), std::string::npos);
    a.wind_s.in = MVC;
    agg.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, a);
    ASSERT_TRUE(st.term.wait_no_text("Wind Speed")) << st.term.text();

    // Out of sector with the wind direction missing.
    NET_LOG_AVG_ContamFlags cf{4};
    st.probe.send_struct("MSG_LOG_AVG_CONTAM_FLAGS", MSGFLAG_BROADCAST, nullptr, cf);
    ASSERT_TRUE(wait_line("Wind Dir.     (deg)", "OUT OF SECTOR")) << st.term.text();

    // Stack flow: none for 0 or below.
    send_real(st.probe, "pd_p01", 1013.25 / 273.15);
    ASSERT_TRUE(wait_line("Q stack      (slpm)", "2011.0")) << st.term.text();
    for (double v : {0.0, -1.0}) {
        // The first zero removes the row, so a positive value has to bring it back before -1 can
        // be seen to remove it. The spelling differs from the "pd_p01" above, yet both drive the
        // same row.
        send_real(st.probe, "Pd_P01", 1013.25 / 273.15);
        ASSERT_TRUE(st.term.wait_text("Q stack")) << v;
        send_real(st.probe, "Pd_P01", v);
        ASSERT_TRUE(st.term.wait_no_text("Q stack")) << v << "\n" << st.term.text();
    }

    NET_LOG_AVG_Bypass b{TRUE, -1};
    st.probe.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, b);
    ASSERT_TRUE(st.term.wait_text("Bypassed")) << st.term.text();
    TermCell c;
    ASSERT_TRUE(st.term.cell_of("Bypassed", &c));
    EXPECT_EQ(c.fg, COLOR_RED);
    EXPECT_EQ(c.bg, COLOR_BLUE);
    // The next change is 2 h and 61 s after midnight, 7261 s, which shows as 02:01:01. The current
    // value 1 is the fine cut and 0 the coarse one.
    NET_CUTPOINTS_Status cs{{1}, 1'800'000'000.0, {0}, kMidnight + 3600 * 2 + 61};
    st.probe.send_struct("MSG_CUTPOINTS_STATUS", MSGFLAG_BROADCAST, nullptr, cs);
    b.bypassed = FALSE;
    st.probe.send_struct("MSG_LOG_AVG_BYPASS", MSGFLAG_BROADCAST, nullptr, b);
    ASSERT_TRUE(st.term.wait_text("Cut size        Fine (1 um)  NEXT  02:01:01")) << st.term.text();
    cs.cp_cur.val = 0;
    // A negative time means no change is due, so the NEXT part must go.
    cs.time_next = -1;
    st.probe.send_struct("MSG_CUTPOINTS_STATUS", MSGFLAG_BROADCAST, nullptr, cs);
    ASSERT_TRUE(st.term.wait_text("Cut size     Coarse (10 um)")) << st.term.text();
    EXPECT_EQ(st.term.text().find("NEXT"), std::string::npos);

    // A filter status only from a sampler with the tag.
    NET_FILTER_Status fs{};
    // The index counts from zero and the screen from one: this 2 would show as 3, and the tagged
    // sampler's 4 shows as 5.
    fs.current_filter = 2;
    fs.bypassed = TRUE;
    BusProbe untagged;
    ASSERT_TRUE(untagged.connect("FILT0"));
    untagged.send_struct("MSG_FILTER_STATUS", MSGFLAG_BROADCAST, nullptr, fs);
    BusProbe rack;
    ASSERT_TRUE(rack.connect("FILT1"));
    // The tag must be known before the status is sent, or the status would count as an untagged
    // one.
    register_rack(rack);
    fs.current_filter = 4;
    rack.send_struct("MSG_FILTER_STATUS", MSGFLAG_BROADCAST, nullptr, fs);
    ASSERT_TRUE(st.term.wait_text("Active Filter             5 (BYPASSED)")) << st.term.text();
    EXPECT_EQ(st.term.text().find("Active Filter             3"), std::string::npos);
}

// States the server keeps reach a console that starts later before any
// summary does: the summary starts from them.
TEST_F(Aggregate, StartsFromTheKeptStates)
{
    ASSERT_TRUE(st.start_station());
    // The save flag makes the server hold the message for clients that connect later, on top of
    // the normal broadcast.
    constexpr DWORD kept = MSGFLAG_BROADCAST | MSGFLAG_SAVE;
    st.probe.send_struct("MSG_LOG_AVG_BYPASS", kept, nullptr, NET_LOG_AVG_Bypass{TRUE, -1});
    st.probe.send_struct("MSG_LOG_AVG_CONTAM_FLAGS", kept, nullptr, NET_LOG_AVG_ContamFlags{4});
    NET_FILTER_Status fs{};
    fs.current_filter = 6;
    st.probe.send_struct("MSG_FILTER_STATUS", kept, nullptr, fs);
    // The server keeps them once a newcomer gets them at its handshake.
    BusProbe witness;
    ASSERT_TRUE(witness.connect("WITNESS"));
    for (const char *m : {"MSG_LOG_AVG_BYPASS", "MSG_LOG_AVG_CONTAM_FLAGS", "MSG_FILTER_STATUS"})
        ASSERT_TRUE(witness.wait_for_type(m)) << m;
    ASSERT_TRUE(st.start_console()) << st.term.text();
    BusProbe agg;
    ASSERT_TRUE(agg.connect("AGG1"));
    // This summary has every quantity missing, so the rows checked below can only come from the
    // kept states.
    agg.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("abc"));
    ASSERT_TRUE(st.term.wait_text(std::string(kTitle) + " - abc")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Bypassed")) << st.term.text();
    EXPECT_TRUE(wait_line("Wind Dir.     (deg)", "OUT OF SECTOR")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Active Filter             7")) << st.term.text();
}

// Two filter samplers keep their status, the tagged one first: the summary
// starts from the tagged one's, not from the later untagged one's.
TEST_F(Aggregate, StartsFromTheTaggedSamplersKeptFilter)
{
    ASSERT_TRUE(st.start_station());
    constexpr DWORD kept = MSGFLAG_BROADCAST | MSGFLAG_SAVE;
    BusProbe rack, untagged;
    ASSERT_TRUE(rack.connect("FILT1"));
    ASSERT_TRUE(untagged.connect("FILT0"));
    // Only FILT1 registers the tag; FILT0 stays without one and sends last, so taking simply the
    // latest status would show 3 instead of 5.
    register_rack(rack);
    NET_FILTER_Status fs{};
    fs.current_filter = 4;
    rack.send_struct("MSG_FILTER_STATUS", kept, nullptr, fs);
    // Kept in the order they reach the server.
    ASSERT_TRUE(st.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_FILTER_STATUS" && m.src == "FILT1"; }));
    fs.current_filter = 2;
    untagged.send_struct("MSG_FILTER_STATUS", kept, nullptr, fs);
    ASSERT_TRUE(st.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_FILTER_STATUS" && m.src == "FILT0"; }));

    ASSERT_TRUE(st.start_console("Aggregate;Tag;Filter,rack\n")) << st.term.text();
    BusProbe agg;
    ASSERT_TRUE(agg.connect("AGG1"));
    agg.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("abc"));
    ASSERT_TRUE(st.term.wait_text(std::string(kTitle) + " - abc")) << st.term.text();
    EXPECT_TRUE(st.term.wait_text("Active Filter             5")) << st.term.text();
}

TEST_F(Aggregate, OneSummaryAtATime)
{
    ASSERT_TRUE(st.start());
    BusProbe one, two;
    ASSERT_TRUE(one.connect("AGG1"));
    ASSERT_TRUE(two.connect("AGG2"));
    one.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("ONE"));
    ASSERT_TRUE(st.term.wait_text(std::string(kTitle) + " - ONE")) << st.term.text();
    two.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("TWO"));
    // A later summary of the first source proves the second was seen.
    one.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("ONE2"));
    // Waits for the longer name because " - ONE" is already on screen and would match at once.
    ASSERT_TRUE(st.term.wait_text(" - ONE2")) << st.term.text();
    EXPECT_EQ(count_of(st.term.text(), kTitle), 1u);
    EXPECT_EQ(st.term.text().find("TWO"), std::string::npos);

    // The first source goes: the next summary of any source makes it anew.
    one.disconnect();
    // The window must be gone before the second source sends again, since a summary arriving while
    // the first source still holds it is ignored.
    ASSERT_TRUE(st.term.wait_no_text(kTitle)) << st.term.text();
    two.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("TWO"));
    ASSERT_TRUE(st.term.wait_text(std::string(kTitle) + " - TWO")) << st.term.text();
}

TEST_F(Aggregate, FollowsTheTerminalSize)
{
    ASSERT_TRUE(st.start());
    BusProbe agg;
    ASSERT_TRUE(agg.connect("AGG1"));
    agg.send_struct("MSG_DISPAGGREGATOR_ALL", MSGFLAG_BROADCAST, nullptr, summary("ONE"));
    ASSERT_TRUE(st.term.wait_text(kTitle));
    for (auto [cols, rows] : std::vector<std::pair<int, int>>{{120, 50}, {90, 30}}) {
        ASSERT_TRUE(st.term.resize(cols, rows));
        // The bottom border sits just above the status line, across the width.
        ASSERT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
            // Until the console has redrawn at the new size the line count may differ; checking it
            // first also keeps the indexes below in range.
            if ((int)l.size() != rows)
                return false;
            // With 50 rows this is index 48, the border, and index 49 is the status line with the
            // clock. The clock must be on the last line and not on the border, and the title must
            // be on the top line.
            const std::string &b = l[rows - 2];
            return b.size() >= 2 && b[0] != ' ' && b.find(kConsoleClock) == std::string::npos &&
                   l[rows - 1].find(kConsoleClock) != std::string::npos && l[0].find(kTitle) != std::string::npos;
        })) << cols << "x" << rows << "\n" << st.term.text();
    }
}

} // namespace
