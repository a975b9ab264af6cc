// The display aggregator: its rings, the tag rule and the summary sent.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "builtin_fixture.h"
#include "builtins/dispaggregator.h"
#include "net_ds/common.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/io.h"

using namespace vaktest;

namespace {

// Tests feed rings directly or through messages, then read either the table's private data or the
// summaries it sent.
class Aggregator : public BuiltinTable {
protected:
    Aggregator() : BuiltinTable("Summary", "DISPLAYAGGREGATOR") {}
    DISPAGGREGATOR_prv_data *pd() const { return (DISPAGGREGATOR_prv_data *)prv(); }
    // Converts a ring with the module's own fill_net_one, so checks see the values in the form a
    // summary carries, with gaps as MVC and -1.
    NET_DISPAGGREGATOR_One one(const DISPAGGREGATOR_boxcar &b) const
    {
        NET_DISPAGGREGATOR_One o{};
        fill_net_one(&b, &o);
        return o;
    }
    std::vector<NET_DISPAGGREGATOR_All> summaries() const
    {
        return rec_.payloads<NET_DISPAGGREGATOR_All>("MSG_DISPAGGREGATOR_ALL");
    }
    // A nonzero n overrides the count sent, so a payload can claim more entries than it fills. The
    // entries left over stay zeroed, with empty names.
    void io_avg(std::vector<std::pair<const char *, double>> chans, FTIME t, DWORD n = 0)
    {
        NET_IO_MultiReal mr{};
        mr.curtime = t;
        for (size_t i = 0; i < chans.size(); i++) {
            // Copying one byte less than the field keeps the zero terminator that the initializer
            // put there.
            strncpy(mr.chans[i].name, chans[i].first, sizeof mr.chans[i].name - 1);
            mr.chans[i].val = chans[i].second;
        }
        mr.n = n ? n : (DWORD)chans.size();
        deliver("MSG_IO_AVG", "IODEV", mr, t);
    }
};

// Whole seconds of this size are exact in a double, so stamps such as T0 + 3 can be compared with
// EXPECT_EQ.
const FTIME T0 = 1'800'000'000.0;

// Follows one ring of three slots through filling, wrapping and the loss of its extremes.
TEST_F(Aggregator, RingKeepsTheLastNAndItsExtremes)
{
    set("N_Avg", "3");
    start(T0);
    DISPAGGREGATOR_boxcar *b = &pd()->cncc;
    NET_DISPAGGREGATOR_One o = one(*b);
    // An empty ring has no mean or extremes: values read MVC and times -1.
    EXPECT_EQ(o.full_avg, MVC);
    EXPECT_EQ(o.min, MVC);
    EXPECT_EQ(o.max, MVC);
    EXPECT_EQ(o.t_min, -1);
    EXPECT_EQ(o.t_max, -1);
    EXPECT_EQ(o.in, MVC);
    EXPECT_EQ(o.ra, MVC);

    // The fourth value, 2, overwrites the 5. The ring then holds [2, 1, 7], with mean 10/3,
    // minimum 1 and maximum 7.
    const double vals[] = {5, 1, 7, 2};
    for (int i = 0; i < 4; i++)
        add_to_boxcar(pd(), b, vals[i], T0 + i);
    o = one(*b);
    EXPECT_DOUBLE_EQ(o.full_avg, 10.0 / 3);
    EXPECT_EQ(o.min, 1);
    EXPECT_EQ(o.t_min, T0 + 1);
    EXPECT_EQ(o.max, 7);
    EXPECT_EQ(o.t_max, T0 + 2);

    // 9 overwrites the 1, the minimum: searched again.
    add_to_boxcar(pd(), b, 9, T0 + 4);
    // The ring is now [2, 9, 7]. The new minimum is the 2 stored at T0 + 3, so its own stamp has
    // to come back with it.
    o = one(*b);
    EXPECT_DOUBLE_EQ(o.full_avg, 18.0 / 3);
    EXPECT_EQ(o.max, 9);
    EXPECT_EQ(o.t_max, T0 + 4);
    EXPECT_EQ(o.min, 2);
    EXPECT_EQ(o.t_min, T0 + 3);

    // A missing value changes nothing.
    add_to_boxcar(pd(), b, MVC, T0 + 5);
    NET_DISPAGGREGATOR_One o2 = one(*b);
    // Comparing the bytes covers the times and live values along with the mean. The missing value
    // takes no slot either, which the overwriting order further down relies on.
    EXPECT_EQ(memcmp(&o, &o2, sizeof o), 0);

    // A sender's stamp that is not a time goes out as none.
    DISPAGGREGATOR_boxcar *w = &pd()->wind_s;
    add_to_boxcar(pd(), w, 8, NAN);
    EXPECT_EQ(one(*w).t_max, -1);
    EXPECT_EQ(one(*w).max, 8);

    // [2, 9, 7]: 3 overwrites the 7, then 4 the 2, the minimum.
    add_to_boxcar(pd(), b, 3, T0 + 6);
    add_to_boxcar(pd(), b, 4, T0 + 7);
    // The slots now hold [4, 9, 3], whose sum is 16. The 3 came in before the old minimum left, so
    // the search must find a value already stored.
    o = one(*b);
    EXPECT_EQ(o.min, 3);
    EXPECT_EQ(o.t_min, T0 + 6);
    EXPECT_EQ(o.max, 9);
    EXPECT_EQ(o.t_max, T0 + 4);
    EXPECT_DOUBLE_EQ(o.full_avg, 16.0 / 3);
}

// The mean of a window, with huge values and ordinary ones summed apart
// in long double, so that huge ones that cancel leave the others exact.
double window_mean(const std::vector<double> &v, size_t from, size_t to)
{
    // The reference needs a long double with a wider range than double, since five times DBL_MAX
    // is summed here before dividing.
    long double huge = 0, ordinary = 0;
    for (size_t i = from; i < to; i++)
        (fabs(v[i]) > 1e100 ? huge : ordinary) += v[i];
    // Divides before narrowing, because the sum may not fit a double while the mean does. The
    // window must not be empty.
    return (double)((huge + ordinary) / (long double)(to - from));
}

// Huge values, whose sum overflows, swallows the ordinary ones beside them
// or cancels: after each value the mean is that of the values the ring
// holds, never an infinity.
TEST_F(Aggregator, TheMeanIsThatOfTheStoredValues)
{
    set("N_Avg", "5");
    start(T0);
    const std::vector<double> ones(5, 1.0);
    // Five ones fill the ring of five, so nothing of the tested values is left at the end and the
    // mean has to be exactly 1. A plain running sum in double fails this: 1e17 + 1 rounds back to
    // 1e17, so taking 1e17 away later leaves 0.
    auto then_ones = [&](std::vector<double> v) {
        v.insert(v.end(), ones.begin(), ones.end());
        return v;
    };
    // Each case has a ring of its own, so leftovers of one cannot disturb the next.
    struct Case {
        const char *what;
        DISPAGGREGATOR_boxcar *b;
        std::vector<double> vals;
    } cases[] = {
        {"two at the top of the range", &pd()->cncc, then_ones({1e308, 1e308})},
        {"the largest, five times", &pd()->cnca, then_ones(std::vector<double>(5, DBL_MAX))},
        {"one that swallows the ones", &pd()->bap[0], then_ones({1e17})},
        {"huge of both signs", &pd()->bap[1], then_ones({1.7e308, -1.7e308, 1.7e308, -1e308, -1e308})},
        {"huge ones that cancel beside ordinary ones", &pd()->bap[2], then_ones({2, 1.7e308, -1.7e308, 4, 6})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.vals.size(); i++) {
            add_to_boxcar(pd(), c.b, c.vals[i], T0 + (double)i);
            // The window is the last five values or fewer. For i = 6 it runs from index 2 up to,
            // but not including, 7.
            const double mean = window_mean(c.vals, i + 1 > 5 ? i + 1 - 5 : 0, i + 1);
            const double got = one(*c.b).full_avg;
            ASSERT_TRUE(std::isfinite(got)) << "after value " << i;
            // The tolerance is relative, so a mean of 0, as after 1.7e308 and -1.7e308, must be
            // met exactly.
            EXPECT_NEAR(got, mean, fabs(mean) * 1e-12) << "after value " << i;
        }
        EXPECT_EQ(one(*c.b).full_avg, 1.0);
    }
}

// An equal value does not replace a recorded extreme, so both times stay at the first 4.
TEST_F(Aggregator, EqualValuesKeepTheFirst)
{
    set("N_Avg", "3");
    start(T0);
    add_to_boxcar(pd(), &pd()->wind_s, 4, T0);
    add_to_boxcar(pd(), &pd()->wind_s, 4, T0 + 1);
    NET_DISPAGGREGATOR_One o = one(pd()->wind_s);
    EXPECT_EQ(o.t_min, T0);
    EXPECT_EQ(o.t_max, T0);
    // A full ring searched again also keeps the lowest position.
    add_to_boxcar(pd(), &pd()->wind_s, 1, T0 + 2);
    add_to_boxcar(pd(), &pd()->wind_s, 4, T0 + 3); // overwrites the first 4
    add_to_boxcar(pd(), &pd()->wind_s, 4, T0 + 4);
    add_to_boxcar(pd(), &pd()->wind_s, 5, T0 + 5); // overwrites the 1
    // The slots hold 4 from T0 + 3, 4 from T0 + 4 and 5. Losing the 1 forces a search, which
    // settles on the first of the two fours.
    o = one(pd()->wind_s);
    EXPECT_EQ(o.min, 4);
    EXPECT_EQ(o.t_min, T0 + 3);
    EXPECT_EQ(o.max, 5);
}

TEST_F(Aggregator, DefaultsAndTheFirstSummary)
{
    start(T0, T0 + 0.5);
    EXPECT_EQ(pd()->n_avg, 60u);
    EXPECT_STREQ(pd()->tag_neph, "ref");
    EXPECT_STREQ(pd()->chan_wind_s, "WS");
    // The first summary at post-init, then one a second.
    EVENTAT_run(T0 + 0.5);
    ASSERT_EQ(summaries().size(), 1u);
    // Summaries fall due at 0.5, 1.5 and 2.5 s. The clock stops just short of the one at 3.5 s.
    run(T0 + 0.6, T0 + 3.45);
    ASSERT_EQ(summaries().size(), 3u);
    Sent s = rec_.of("MSG_DISPAGGREGATOR_ALL")[0];
    EXPECT_EQ(s.flags, (DWORD)MSGFLAG_BROADCAST);
    EXPECT_FALSE(s.has_dest);
    NET_DISPAGGREGATOR_All a = summaries()[0];
    EXPECT_STREQ(a.station, "NIL");
    EXPECT_EQ(a.n_avgs, 60u);
    // Reads the entries as an array from cncc on, so this depends on 18 of them lying side by side
    // in the struct. A change of that layout must be matched here.
    const NET_DISPAGGREGATOR_One *all = &a.cncc;
    for (int i = 0; i < 18; i++) {
        EXPECT_EQ(all[i].in, MVC) << i;
        EXPECT_EQ(all[i].full_avg, MVC) << i;
        EXPECT_EQ(all[i].t_min, -1) << i;
        EXPECT_EQ(all[i].t_max, -1) << i;
    }
}

TEST_F(Aggregator, StationUpperCaseAndNZeroIsDefault)
{
    // The station comes from the root configuration, not from this table's section.
    set_root("Disk;StationID", "abc");
    set("N_Avg", "0");
    start(T0, T0);
    EVENTAT_run(T0);
    ASSERT_FALSE(summaries().empty());
    EXPECT_STREQ(summaries()[0].station, "ABC");
    EXPECT_EQ(summaries()[0].n_avgs, 60u);
}

// A message counts for a ring if its source carries the ring's tag. An empty tag, set here for
// cnca, admits any source. CPC1 has both tags and CPC2 none, so cncc gets one value and cnca two.
TEST_F(Aggregator, TagRule)
{
    set("Tag;CNCA", "");
    start(T0);
    rec_.tags = {{"CPC1", "cncc"}, {"CPC1", "cnca"}, {"NEPH", "ref"}};
    NET_COMMON_CNC_Avg c{T0, 100};
    deliver("MSG_COMMON_CNC_AVERAGE", "CPC1", c, T0);
    c.avg = 50;
    deliver("MSG_COMMON_CNC_AVERAGE", "CPC2", c, T0); // untagged: cnca only
    EXPECT_EQ(pd()->cncc.n, 1u);
    EXPECT_EQ(pd()->cnca.n, 2u);

    NET_COMMON_PSAP_Avg p{T0, {{1e-6, 2e-6, 3e-6}}};
    deliver("MSG_COMMON_PSAP_AVERAGE", "PSAP", p, T0); // no "psap" tag
    EXPECT_EQ(pd()->bap[0].n, 0u);

    NET_COMMON_Neph_Avg n{};
    n.start_time = T0 + 60;
    // The numbers all differ, so a value that lands in the wrong ring shows up.
    n.avg = {{1, 2, 3}, {4, 5, 6}, 20, 21, 30, 31, 1000, 1.5, 1.6};
    deliver("MSG_COMMON_NEPH_AVERAGE", "NEPH", n, T0 + 60);
    EXPECT_EQ(one(pd()->bsp[2]).max, 3);
    EXPECT_EQ(one(pd()->bbsp[0]).max, 4);
    EXPECT_EQ(one(pd()->neph_T).max, 21); // the sample values, not the inlet's
    EXPECT_EQ(one(pd()->neph_RH).max, 31);
    EXPECT_EQ(one(pd()->neph_P).max, 1000);
    EXPECT_EQ(one(pd()->alphabGR).t_max, T0 + 60);

    // Instant values go to the ring's instant and ra fields and stay apart from the averages.
    NET_COMMON_Neph_Instant ni{};
    ni.in.bsp[1] = 7;
    ni.ra.bsp[1] = 8;
    deliver("MSG_COMMON_NEPH_INSTANT", "OTHER", ni, T0); // wrong source
    EXPECT_EQ(pd()->bsp[1].instant, MVC);
    deliver("MSG_COMMON_NEPH_INSTANT", "NEPH", ni, T0);
    EXPECT_EQ(pd()->bsp[1].instant, 7);
    EXPECT_EQ(pd()->bsp[1].ra, 8);
}

TEST_F(Aggregator, WindFromIoAverages)
{
    start(T0, T0);
    // Both WS entries of one message are added, and the stamp is the payload's curtime.
    io_avg({{"WS", 3}, {"WD", 180}, {"WS", 5}, {"XX", 1}}, T0 + 10);
    EXPECT_EQ(pd()->wind_s.n, 2u);
    EXPECT_EQ(pd()->wind_d.n, 1u);
    EXPECT_EQ(one(pd()->wind_s).t_min, T0 + 10);
    // A count past the payload's 64 entries reads only those.
    io_avg({{"WS", 1}}, T0 + 20, 1000);
    EXPECT_EQ(pd()->wind_s.n, 3u);

    // The live values come from the I/O registry; missing before.
    EVENTAT_run(T0);
    EXPECT_EQ(summaries().back().wind_s.in, MVC);
    io("WS", 4.5);
    EVENTAT_run(T0 + 1);
    EXPECT_EQ(summaries().back().wind_s.in, 4.5);
    EXPECT_EQ(summaries().back().wind_d.in, MVC);
}

// Unused payload entries have empty names too. A bare name comparison would match them against an
// empty setting and fill the ring with them.
TEST_F(Aggregator, EmptyWindChannelIsNone)
{
    set("WindSpeed;Chan", "");
    start(T0, T0);
    io_avg({{"", 3}}, T0);
    EXPECT_EQ(pd()->wind_s.n, 0u);
}

} // namespace
