// The nephelometer displays' tables, checked without a terminal: the span
// check's end times, the menus by make, phase and results, the phase
// names, the span-check window's text and the results window's grouping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "displays/nephspan.h"

namespace {

// Checks the span check from its timing to its report: durations become end times, the phase picks
// names, menu items and window text, and results from several sources are gathered in a list and
// printed. The helpers build records with known contents and flatten menus and lists into values
// that compare in one step. Most expectations name exact rows, since the layout shifts with the
// make and with which values are missing.
TEST(NephTables, EndTimesAddTheDurationsInPhaseOrder)
{
    // The field order is not the running order: the air flush is used twice, first and fourth, and
    // the air sample comes last. From 1000 that gives +180, +600 (CO2 flush), +300, +180, +600.
    NET_COMMON_Neph_SpancheckDuration d = {180, 600, 600, 300}; // air flush, air sample, CO2 flush, CO2 sample
    NET_COMMON_Neph_SpancheckIssue i = NEPH_end_times(d, 1000);
    EXPECT_DOUBLE_EQ(i.end_init_air_flush, 1180);
    EXPECT_DOUBLE_EQ(i.end_init_co2_flush, 1780);
    EXPECT_DOUBLE_EQ(i.end_co2_sample, 2080);
    EXPECT_DOUBLE_EQ(i.end_sample_air_flush, 2260);
    EXPECT_DOUBLE_EQ(i.end_air_sample, 2860);
    // Unequal durations show which one goes where.
    d = {1, 2, 3, 4};
    // The ends are 1, 1 + 3 = 4, 4 + 4 = 8, 8 + 1 = 9 and 9 + 2 = 11.
    i = NEPH_end_times(d, 0);
    EXPECT_DOUBLE_EQ(i.end_init_air_flush, 1);
    EXPECT_DOUBLE_EQ(i.end_init_co2_flush, 4);
    EXPECT_DOUBLE_EQ(i.end_co2_sample, 8);
    EXPECT_DOUBLE_EQ(i.end_sample_air_flush, 9);
    EXPECT_DOUBLE_EQ(i.end_air_sample, 11);
}

TEST(NephTables, PhaseNamesNeverIndexPastTheTable)
{
    // Phases from 5 up share the last entry. The largest unsigned value is included because it
    // would turn into -1 if it were compared as a signed int, and so slip under an upper bound.
    struct {
        unsigned phase;
        const char *name, *short_name;
    } cases[] = {
        {0, "NONE", "NONE"},
        {1, "FLUSH AIR (INIT)", "F. AIR (INIT)"},
        {2, "FLUSH CO2", "F. CO2"},
        {3, "SAMPLE CO2", "S. CO2"},
        {4, "FLUSH AIR (SAMPLE)", "F. AIR (SMPL)"},
        {5, "SAMPLE AIR", "S. AIR"},
        {6, "SAMPLE AIR", "S. AIR"},
        {0xFFFFFFFFu, "SAMPLE AIR", "S. AIR"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(NEPH_phase_name(c.phase, FALSE), c.name) << c.phase;
        EXPECT_STREQ(NEPH_phase_name(c.phase, TRUE), c.short_name) << c.phase;
    }
}

// Joins the items as key=label| in their order, so that one string comparison covers keys, labels,
// order and number of items.
std::string menu(NEPH_kind kind, int mode, bool counts, unsigned phase, bool results)
{
    std::string s;
    for (const NEPH_menu_item &it : NEPH_menu_items(kind, mode, counts, phase, results))
        s += std::string(1, (char)it.key) + "=" + it.label + "|";
    return s;
}

TEST(NephTables, MenusByMakePhaseAndResults)
{
    // The mode picks the wording of item 2, and counts makes the S item offer the other view. A
    // phase other than 0 turns Begin into Abort. Either a running phase or existing results adds
    // the item that shows the window, except for the passive kind, which has no span check items
    // even in phase 2 with results. On the Aurora that item has key 5 in phase 0 and key 6 in
    // phase 1.
    struct {
        NEPH_kind kind;
        int mode;
        bool counts;
        unsigned phase;
        bool results;
        const char *menu;
    } cases[] = {
        {NEPH_KIND_TSI, 0, false, 0, false,
         "1=1 Hide window|2=2 Displaying instantanous data|3=3 Start zero now|4=4 Change parameters|"
         "5=5 Begin spancheck|S=S Display counts|"},
        {NEPH_KIND_TSI, 1, true, 0, true,
         "1=1 Hide window|2=2 Displaying running average|3=3 Start zero now|4=4 Change parameters|"
         "5=5 Begin spancheck|6=6 Show spancheck window|S=S Display scattering|"},
        {NEPH_KIND_TSI, 2, false, 3, false,
         "1=1 Hide window|2=2 Displaying last average|3=3 Start zero now|4=4 Change parameters|"
         "5=5 Abort spancheck|6=6 Show spancheck window|S=S Display counts|"},
        // A mode out of range is brought back into 0 to 2.
        {NEPH_KIND_PASSIVE, 7, false, 0, false, "1=1 Hide window|2=2 Displaying last average|S=S Display counts|"},
        {NEPH_KIND_PASSIVE, -3, false, 2, true,
         "1=1 Hide window|2=2 Displaying instantanous data|S=S Display counts|"},
        {NEPH_KIND_AURORA, 0, false, 0, false,
         "1=1 Hide window|2=2 Displaying instantanous data|3=3 Start zero now|4=4 Begin spancheck|"
         "S=S Display counts|"},
        {NEPH_KIND_AURORA, 0, false, 0, true,
         "1=1 Hide window|2=2 Displaying instantanous data|3=3 Start zero now|4=4 Begin spancheck|"
         "5=5 Show spancheck window|S=S Display counts|"},
        {NEPH_KIND_AURORA, 0, true, 1, false,
         "1=1 Hide window|2=2 Displaying instantanous data|3=3 Start zero now|4=4 Abort spancheck|"
         "6=6 Show spancheck window|S=S Display scattering|"},
        {NEPH_KIND_M903, 0, false, 0, false, "1=1 Hide window|2=2 Begin spancheck|"},
        {NEPH_KIND_M903, 0, false, 0, true, "1=1 Hide window|2=2 Begin spancheck|3=3 Show spancheck window|"},
        {NEPH_KIND_M903, 0, false, 5, false, "1=1 Hide window|2=2 Abort spancheck|3=3 Show spancheck window|"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(menu(c.kind, c.mode, c.counts, c.phase, c.results), c.menu)
            << c.kind << " " << c.mode << " " << c.phase << " " << c.results;
}

// The percentage errors are all missing, so avg_err is the one error value a test controls. The
// memset comes first because a local record starts with indeterminate contents.
NET_COMMON_Neph_SpancheckResults results(double avg_err, double bsg0 = 1e-5)
{
    NET_COMMON_Neph_SpancheckResults r;
    memset(&r, 0, sizeof r);
    for (int i = 0; i < 3; i++) {
        r.bsgCO2[i] = r.bbsgCO2[i] = bsg0;
        r.pcterrTS[i] = r.pcterrBS[i] = MVC;
    }
    r.avgErr = avg_err;
    return r;
}

// The phase is a plain number, cast on assignment, so that a test can pass values past the last
// phase, such as 6 and 9. Only the K2 values are present; K4 is missing throughout.
NEPH_common common(const NEPH_make *make, unsigned phase, FTIME next, FTIME last)
{
    NEPH_common c;
    memset(&c, 0, sizeof c);
    c.make = make;
    c.sc_phase.phase = (NET_COMMON_Neph_SpancheckPhaseID)phase;
    c.sc_phase.next_time = next;
    c.sc_last_time = last;
    c.sc_results = results(2.5);
    for (int i = 0; i < 3; i++) {
        c.sc_cal.k2[i] = 2.345e-3;
        c.sc_cal.k4[i] = MVC;
    }
    return c;
}

TEST(NephTables, SpancheckWindowByPhase)
{
    // The 13 and 11 are sc_rows, against which the number of lines is checked below: 13 - 2 = 11
    // and 11 - 2 = 9, exactly the length of each make's results text.
    const NEPH_make tsi = {NEPH_KIND_TSI, 13, TRUE, (NETMSG_type)0, "t"};
    const NEPH_make aurora = {NEPH_KIND_AURORA, 11, FALSE, (NETMSG_type)0, "a"};
    // The fraction .7 shows that the time is cut to whole seconds; rounding would give 02:40:01.
    const FTIME t = 1500000000.7; // 02:40:00 UTC
    // In phase 0 the last time decides: -1 means no check has been done, t brings up the results.
    // While a phase runs, the text gives the time of the next change. Phases 6 and 9 give no lines
    // at all, even when a last time is set.
    struct {
        const NEPH_make *make;
        unsigned phase;
        FTIME last;
        size_t rows;
        int row;
        const char *text;
    } cases[] = {
        {&tsi, 0, -1, 1, 0, "No spancheck done or in progress."},
        {&tsi, 1, -1, 5, 4, "The CO2 span check will begin at 02:40:00"},
        {&tsi, 2, -1, 5, 4, "CO2 will be flushed until 02:40:00"},
        {&tsi, 3, -1, 6, 5, "CO2 will be sampled until 02:40:00"},
        {&tsi, 4, -1, 4, 3, "Air will be flushed until 02:40:00"},
        {&aurora, 5, -1, 5, 4, "Air will be sampled until 02:40:00"},
        {&tsi, 6, -1, 0, 0, ""},
        {&aurora, 9, t, 0, 0, ""},
        // Results: the last row falls inside the window, one below the
        // average error.
        {&tsi, 0, t, 11, 0, "The air check finished at 02:40:00.  The nephelometer will return to normal"},
        {&tsi, 0, t, 11, 10, "Press enter to close this window."},
        {&aurora, 0, t, 9, 8, "Press enter to close this window."},
    };
    for (const auto &c : cases) {
        NEPH_common nc = common(c.make, c.phase, t, c.last);
        std::vector<std::string> l = NEPH_spancheck_lines(&nc);
        SCOPED_TRACE(std::to_string(c.phase) + " " + c.text);
        // This has to stop the test on a mismatch, because the row is used as an index just below.
        ASSERT_EQ(l.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(l[c.row], c.text);
            EXPECT_LE((int)l.size(), c.make->sc_rows - 2);
        }
    }
    // The TSI window keeps its K4 row although the values are missing. The Aurora has neither K
    // row, so its average error moves up from row 9 to row 7.
    NEPH_common nc = common(&tsi, 0, t, t);
    std::vector<std::string> l = NEPH_spancheck_lines(&nc);
    EXPECT_EQ(l[7].substr(0, 9), "      K2:");
    EXPECT_EQ(l[8].substr(0, 9), "      K4:");
    EXPECT_EQ(l[9], "Average error:  2.50");
    nc = common(&aurora, 0, t, t);
    l = NEPH_spancheck_lines(&nc);
    EXPECT_EQ(l[7], "Average error:  2.50");
}

// Stands in for the lookup of a source's display name. NULL means the source is not registered,
// and its block then gets no name row.
const char *only_b(const char *name, void *)
{
    return strcmp(name, "B") == 0 ? "Neph B" : NULL;
}

// Walks the list from its head, so the vector shows the order in which the entries are kept, not
// the order of arrival.
std::vector<std::string> names(LL_TYPE *l)
{
    std::vector<std::string> v;
    for (LL_NODE *n = l->head; n; n = n->next)
        v.push_back(((const SCRESULTS_entry *)n->data)->name);
    return v;
}

TEST(NephTables, ResultsGroupOneSpancheckInNameOrder)
{
    // The entries arrive as C, A, B and then C again, all within 30 s, so they belong to one span
    // check. The list must be initialised before the first call.
    LL_TYPE l;
    LL_init(&l);
    SCRESULTS_handle_results(&l, "C", results(4), 100);
    SCRESULTS_handle_results(&l, "A", results(MVC), 105);
    SCRESULTS_handle_results(&l, "B", results(2), 110);
    // The same source again replaces its entry.
    SCRESULTS_handle_results(&l, "C", results(6), 125);
    EXPECT_EQ(names(&l), (std::vector<std::string>{"A", "B", "C"}));

    NET_NEPH_SpancheckCalibration cal;
    for (int i = 0; i < 3; i++) {
        cal.k2[i] = 2e-3;
        cal.k4[i] = MVC;
    }
    // 120 is 15 s after A's 105, inside the 30 s window, so B takes the calibration.
    SCRESULTS_handle_cal(&l, "B", cal, 120);
    SCRESULTS_handle_cal(&l, "nobody", cal, 120); // no entry: dropped
    std::vector<std::string> rows = SCRESULTS_lines(&l, only_b, NULL);
    std::vector<std::string> want_heads = {
        "            TS_blue   TS_green     TS_red    BS_blue   BS_green     BS_red",
    };
    // Guards the fixed indexes below. Row 0 is the heading, A takes 1 and 2, B takes 3 to 6 with
    // its name and K2, and C starts at 7.
    ASSERT_GE(rows.size(), 12u);
    EXPECT_EQ(rows[0], want_heads[0]);
    EXPECT_EQ(rows[1].substr(0, 9), "  BsgCO2:"); // A: not registered, no name row
    EXPECT_EQ(rows[3], "Neph B:");
    EXPECT_EQ(rows[6].substr(0, 9), "      K2:"); // B's K2, no K4 row
    EXPECT_EQ(rows[7].substr(0, 9), "  BsgCO2:"); // C
    // The mean of 2 and 6; A's missing error does not count.
    EXPECT_EQ(rows[rows.size() - 3], "Average error of all nephs:  4.00");
    EXPECT_EQ(rows.back(), "Press enter to close this window.");

    // More than 30 s after the first entry: a calibration is dropped, a
    // result starts a new list.
    cal.k4[0] = 0.5;
    // 136 - 105 = 31 s, just too late. Had A taken the calibration, a K2 row would stand at row 3,
    // where B's block is expected to start.
    SCRESULTS_handle_cal(&l, "A", cal, 136); // A, the first entry, came at 105
    rows = SCRESULTS_lines(&l, NULL, NULL);
    EXPECT_EQ(rows[1].substr(0, 9), "  BsgCO2:");
    EXPECT_EQ(rows[3].substr(0, 9), "  BsgCO2:");
    // 140 - 105 = 35 s, so A, B and C go and D stands alone. Its error is missing, which leaves
    // nothing to average, and the line must not show a zero as if it had been measured.
    SCRESULTS_handle_results(&l, "D", results(MVC), 140);
    EXPECT_EQ(names(&l), (std::vector<std::string>{"D"}));
    rows = SCRESULTS_lines(&l, NULL, NULL);
    EXPECT_EQ(rows[rows.size() - 3].substr(0, 28), "Average error of all nephs: ");
    EXPECT_EQ(rows[rows.size() - 3].find("0.0"), std::string::npos) << rows[rows.size() - 3];
    LL_clear(&l);
    // An empty list gives no lines, not even the heading or the closing prompt.
    EXPECT_TRUE(SCRESULTS_lines(&l, NULL, NULL).empty());
}

} // namespace
