// Line logic of the Grimm counter: offsets, cumulative counts to
// per-channel concentrations, the channel key, status and volume lines.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "grimm_bins.h"

namespace {

// A count line with eight cumulative values.
std::string count_line(const char *tag, const double v[8])
{
    char b[256];
    // The tab and the double space vary the separators on purpose, so the parser has to take tabs
    // and repeated blanks as well as single ones.
    snprintf(b, sizeof b, "%s %g\t%g  %g %g %g %g %g %g", tag, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    return b;
}

// Runs the lines in order through one GRIMM_lines, because a slot at a line boundary needs the
// count saved from the line before. Results are gathered per slot in vectors, so a slot reported
// twice shows as two entries instead of one overwriting the other.
std::map<int, std::vector<double>> feed(GRIMM_lines *g, const std::vector<std::string> &lines, double Q)
{
    std::map<int, std::vector<double>> got;
    for (const std::string &l : lines) {
        // Nine entries: the eight positions of a line plus the slot before its first one, which
        // can only be worked out when this line arrives.
        GRIMM_slot out[9];
        int n = -1;
        EXPECT_TRUE(GRIMM_bins(g, l.c_str(), FALSE, Q, out, &n)) << l;
        for (int i = 0; i < n; i++)
            got[out[i].slot].push_back(out[i].conc);
    }
    return got;
}

// Q 1.2 lpm: a count difference of 100 is 1 cm-3.
const double kQ = 1.2;

TEST(GrimmBins, ThirtyOneChannelsReportSlot15TwiceAndSlot14FromBothLines)
{
    GRIMM_lines g;
    GRIMM_lines_init(&g, 31);
    double cum[31];
    for (int s = 0; s < 31; s++)
        cum[s] = (31 - s) * 100.0;   // every channel 100 counts: 1 cm-3
    // The lines carry channels 0-7, 8-15, 15-22 and 23-30. Channel 15 is sent twice, so the second
    // upper line can already finish slot 14 (1700 - 1600 = 100), and the first lower line finishes
    // it again from the saved count.
    std::vector<std::string> lines = {count_line("C0:", cum), count_line("C0:", cum + 8),
                                      count_line("c0:", cum + 15), count_line("c0:", cum + 23)};
    auto got = feed(&g, lines, kQ);
    for (int s = 0; s < 31; s++) {
        ASSERT_TRUE(got.count(s)) << s;
        for (double v : got[s])
            EXPECT_DOUBLE_EQ(v, 1.0) << "slot " << s;
    }
    EXPECT_EQ(got[14].size(), 2u) << "second upper line and the slot before the first lower line";
    EXPECT_EQ(got[15].size(), 1u) << "the second upper line leaves its last position to the next line";
    EXPECT_EQ(got[7].size(), 1u);
    EXPECT_EQ(got[22].size(), 1u);
    EXPECT_EQ(got[30].size(), 1u);
    // Each accepted line flips the toggle, so four lines bring it back to its starting value.
    EXPECT_FALSE(g.even_odd);
}

TEST(GrimmBins, FifteenChannelsTakeTheLastSlotsRaw)
{
    GRIMM_lines g;
    GRIMM_lines_init(&g, 15);
    const double up[8] = {1500, 1400, 1300, 1200, 1100, 1000, 900, 800};
    // The last value is larger than the one before it. Taking a difference for slot 14 would give
    // 100 - 250 = -150, so a wrong subtraction cannot go unnoticed here.
    const double low[8] = {700, 600, 500, 400, 300, 200, 100, 250};
    auto got = feed(&g, {count_line("C0:", up), count_line("c0:", low)}, kQ);
    // Slot 7 is 800 from the end of the upper line minus 700 from the start of the lower one.
    EXPECT_EQ(got[7].size(), 1u) << "slot 7 comes as the slot before the lower line";
    EXPECT_DOUBLE_EQ(got[7][0], 1.0);
    EXPECT_DOUBLE_EQ(got[13][0], 1.0);
    EXPECT_DOUBLE_EQ(got[14][0], 1.0) << "no channel above: the raw cumulative count";
    EXPECT_DOUBLE_EQ(got[15][0], 2.5) << "position 7 of the lower line, unchanged";
}

TEST(GrimmBins, MissingNeighboursFlowAndFields)
{
    GRIMM_lines g;
    GRIMM_lines_init(&g, 31);
    const double v[8] = {900, 800, 700, 600, 500, 400, 300, 200};
    // After a comms loss the slot before has no saved value.
    GRIMM_lines_forget(&g);
    // With the toggle set, a "c" line of 31 channels starts at slot 23 instead of 15.
    g.even_odd = TRUE;
    auto got = feed(&g, {count_line("c0:", v)}, kQ);
    EXPECT_EQ(got[22][0], MVC) << "slot 22 needs slot 23";
    EXPECT_DOUBLE_EQ(got[23][0], 1.0);
    EXPECT_DOUBLE_EQ(got[29][0], 1.0);
    // Slot 30 is the top channel, so its raw 200 counts give 2.0 with nothing subtracted.
    EXPECT_DOUBLE_EQ(got[30][0], 2.0);
    got = feed(&g, {count_line("C0:", v)}, MVC);
    EXPECT_EQ(got[0][0], MVC) << "no flow, no concentration";
    GRIMM_lines k;
    GRIMM_lines_init(&k, 31);
    // Dividing by so small a flow leaves the range of a double. The slot is still reported, but as
    // MVC and not as infinity.
    got = feed(&k, {count_line("C0:", v)}, 1e-310);
    ASSERT_EQ(got[0].size(), 1u);
    EXPECT_EQ(got[0][0], MVC) << "a concentration that overflows";

    GRIMM_slot out[9];
    int n;
    GRIMM_lines h;
    GRIMM_lines_init(&h, 31);
    // Seven values are one short, so the line is refused as a whole.
    EXPECT_FALSE(GRIMM_bins(&h, "C0: 1 2 3 4 5 6 7", FALSE, kQ, out, &n));
    EXPECT_FALSE(h.even_odd) << "a bad line leaves the toggle";
    // A "J" line fills D by position and yields no slots, yet it flips the toggle just as a count
    // line does.
    EXPECT_TRUE(GRIMM_bins(&h, "J 0.3 0.4 0.5 0.65 0.8 1 1.6 2", TRUE, kQ, out, &n));
    EXPECT_EQ(n, 0);
    EXPECT_DOUBLE_EQ(h.D[3], 0.65);
    EXPECT_TRUE(h.even_odd);
}

TEST(GrimmBins, OffsetsAndPolls)
{
    struct {
        char tag;
        int n;
        BOOL toggle;
        // Up to 16 channels the toggle plays no part: upper-case tags start at 0 and lower-case
        // ones at 8. With 31 channels it picks the second line of a pair, 0 or 8 for upper case
        // and 15 or 23 for lower case.
        int off;
    } offs[] = {{'C', 15, TRUE, 0}, {'c', 15, FALSE, 8}, {'j', 8, TRUE, 8}, {'N', 16, FALSE, 0},
                {'J', 31, TRUE, 8}, {'n', 31, FALSE, 15}, {'c', 31, TRUE, 23}};
    for (const auto &o : offs)
        EXPECT_EQ(GRIMM_offset(o.tag, o.n, o.toggle), o.off) << o.tag << " " << o.n << " " << o.toggle;

    // The limit lies between 23 and 24 channels. At 31 the first lower line does not ask for a
    // poll but the second does, and a tag needs both the 0 and the colon.
    struct {
        const char *line;
        int n;
        BOOL toggle;
        BOOL poll;
    } polls[] = {{"C0:", 23, FALSE, TRUE},  {"C0:", 24, FALSE, FALSE}, {"C1:", 15, FALSE, FALSE},
                 {"c0:", 15, FALSE, TRUE},  {"c0:", 31, FALSE, FALSE}, {"n0:", 31, TRUE, TRUE},
                 {"J0", 15, FALSE, FALSE}};
    for (const auto &p : polls)
        EXPECT_EQ(GRIMM_wants_poll(p.line, p.n, p.toggle), p.poll) << p.line << " " << p.n;
}

TEST(GrimmBins, ChannelsKey)
{
    // Only whole numbers from 1 to 31 count; a missing, unreadable or out-of-range key falls back
    // to 31.
    struct {
        const char *text;
        int n;
    } cases[] = {{nullptr, 31}, {"0", 31}, {"32", 31}, {"many", 31}, {"15", 15}, {"1", 1}, {"31", 31}};
    for (const auto &c : cases)
        EXPECT_EQ(GRIMM_channels(c.text), c.n) << (c.text ? c.text : "(none)");
}

TEST(GrimmBins, StatusVolumeAndFlow)
{
    int v[10];
    // The five leading numbers are skipped and the next ten land in v, so v[0] is 3. "0004" is
    // read as plain 4.
    ASSERT_TRUE(GRIMM_status("P   26 12 26 17 50   3 1 0004 95 1234 50 60 10 20 30", v));
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[2], 4);
    EXPECT_EQ(v[9], 30);
    EXPECT_FALSE(GRIMM_status("P 26 12 26 17 50 3 1 4 95 1234 50 60 10 20", v));

    double V = 0;
    EXPECT_TRUE(GRIMM_volume("Vol: 12.5", &V));
    EXPECT_DOUBLE_EQ(V, 12.5);
    EXPECT_FALSE(GRIMM_volume("no volume here", &V));
    EXPECT_FALSE(GRIMM_volume("V none", &V));

    double Vp = MVC, tp = -1;
    EXPECT_EQ(GRIMM_flow(1.0, 100, &Vp, &tp), MVC) << "the first reading only primes";
    // 0.0002 in 10 s, times 60000 to get from cubic metres per second to litres per minute, is
    // 1.2.
    EXPECT_NEAR(GRIMM_flow(1.0 + 0.00002 * 10, 110, &Vp, &tp), 1.2, 1e-9);
    EXPECT_EQ(GRIMM_flow(1e306, 111, &Vp, &tp), MVC) << "overflow";
}

} // namespace

// A status value that does not fit an int makes the status line bad.
TEST(GrimmBins, StatusValuesThatDoNotFitMakeTheLineBad)
{
    // 4294967299 is 2^32 + 3, which would pass as a plausible 3 if cut to 32 bits. 2147483648 is
    // one above the largest int and sits in the last field, so the range has to be checked up to
    // the end.
    int v[10];
    for (const char *bad : {"P   26 12 26 17 50   4294967299 1 0004 95 1234 50 60 10 20 30",
                            "P   26 12 26 17 50   3 1 0004 95 1234 50 60 10 20 2147483648"})
        EXPECT_FALSE(GRIMM_status(bad, v)) << bad;
}
