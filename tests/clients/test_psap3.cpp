// The three-wavelength PSAP report processing with an injected clock, fed by
// the simulator's model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "psap3_core.h"
#include "psap3_sim.h"
#include "sent_log.h"

using vaktest::Psap3Model;

namespace {

using vaktest::Sent;

// Runs one PSAP3 on an injected clock. Messages, monitor texts and log codes are kept in order, so
// a test can count them as well as read the latest.
class Psap3Bench : public ::testing::Test {
protected:
    // The configuration is read here, so cfg has to be set first. A second call replaces the
    // instance but keeps sent, mon and logs; a test that counts entries for each case must clear
    // them itself.
    void init()
    {
        PSAP3_ops ops;
        ops.now = [this] { return t; };
        ops.send = [this](NETMSG_type ty, DWORD f, const void *d, size_t sz, const char *dest) {
            sent.push_back(Sent::of(ty, f, d, sz, dest));
        };
        ops.monitor = [this](int f, const std::string &s) { mon.push_back(std::to_string(f) + " " + s); };
        ops.log = [this](const char *code, FTIME) { logs.push_back(code); };
        ops.averaging = [] { return (BOOL)TRUE; };
        ops.system_flags = [] { return (WORD)0; };
        if (p)
            PSAP3_cleanup(p.get());
        p = std::make_unique<PSAP3>();
        PSAP3_init(p.get(), cfg, ops, "PSAP3");
    }
    void TearDown() override
    {
        if (p)
            PSAP3_cleanup(p.get());
    }
    BOOL feed(int n = 1)
    {
        BOOL ok = TRUE;
        for (int i = 0; i < n; i++) {
            t += 1;
            ok = PSAP3_process_report(p.get(), m.line().c_str());
        }
        return ok;
    }
    // Feeds a hand-made line. The model's record does not advance, so a later feed() continues
    // from where the model stood.
    BOOL feed_line(const std::string &l)
    {
        t += 1;
        return PSAP3_process_report(p.get(), l.c_str());
    }
    // Feeds until the model's next record is rec.
    void feed_to(int rec)
    {
        // Stops with rec still to be fed; the caller's next feed() delivers it. Nothing is fed if
        // the model is already there, and a record the model never reaches would loop for ever.
        while (m.record != rec)
            feed();
    }
    int count(NETMSG_type ty) const
    {
        int n = 0;
        for (const Sent &s : sent)
            n += s.type == ty;
        return n;
    }
    // Null when no such message was sent. The pointer leads into the vector, so it must be used
    // before more reports are fed, as a new message may move the elements.
    const Sent *last(NETMSG_type ty) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == ty)
                return &*it;
        return nullptr;
    }
    int nlogs(const std::string &code) const
    {
        int n = 0;
        for (const auto &l : logs)
            n += l == code;
        return n;
    }

    PSAP3_config cfg;
    Psap3Model m;
    std::unique_ptr<PSAP3> p;
    FTIME t = 1.7e9;
    std::vector<Sent> sent;
    std::vector<std::string> mon, logs;
};

TEST_F(Psap3Bench, FieldsSplitOnRunsAndQuotes)
{
    char f[64];
    const char *l = "  A  1\t2 \"x,y\"";
    // The leading blanks form an empty field 0, so "A" is 1 and "1" is 2. Once the quote is a
    // separator too, the blank and quote before x merge into one run, and the comma stays inside
    // field 4.
    ASSERT_TRUE(PSAP3_field(l, " \t", 0, f, sizeof f));
    EXPECT_STREQ("", f);
    ASSERT_TRUE(PSAP3_field(l, " \t", 2, f, sizeof f));
    EXPECT_STREQ("1", f);
    ASSERT_TRUE(PSAP3_field(l, " \t\"", 4, f, sizeof f));
    EXPECT_STREQ("x,y", f);
    EXPECT_FALSE(PSAP3_field(l, " \t\"", 5, f, sizeof f));
}

TEST_F(Psap3Bench, BadLines)
{
    init();
    const char *bad[] = {
        "03 1 2 3 0.9 0.9 0.9",                         // no flow
        "03 1 2 3 0.9 0.9 0.9 1.0 0 0 0",               // no raw block
        "03 1 2 3 0.9 0.9 0.9 1.0 0 0 0 \"60,0,0,0\"",  // record 60
        "03 1 2 3 0.9 0.9 0.9 1.0 0 0 0 \"-1,0,0,0\"",  // negative record
        "03 1 2 3 0.9 0.9 0.9 1.0 0 0 0 \"1,zz,0,0\"",  // sums not hex
        "03 1 2 3 0.9 0.9 0.9 1.0 0 0 0 \"x,0,0,0\"",   // record not a number
    };
    for (const char *l : bad)
        EXPECT_FALSE(feed_line(l)) << l;
    // Rejected records still count in the record window.
    EXPECT_EQ(3u, AVG_rinterval_count(&p->rate.times));
    EXPECT_TRUE(feed_line("03 1 2 3 0.9 0.9 0.9 1.0 0 0 0 \"0,0,0,0\""));
}

// First report of a colour after start or comms loss: no previous sums, so
// no intensities; the second gives them, across the counter wraps.
TEST_F(Psap3Bench, FirstAndSecondRecordOfAColour)
{
    init();
    feed_to(1);
    feed();  // blue, first
    EXPECT_TRUE(IS_MVC(p->last_sample[0]));
    EXPECT_TRUE(IS_MVC(p->last_I[0]));
    // A colour comes back every fourth record, so four reports lead from one blue record to the
    // next.
    feed(4);  // blue, second, across the wrap of every counter
    // A count this small after the second record shows that the counter has wrapped, so the
    // differences below were taken across the wrap.
    EXPECT_LT(m.N[0], 10000u);
    ASSERT_FALSE(IS_MVC(p->last_sample[0]));
    EXPECT_NEAR(m.Iref, p->last_reference[0], 1.0);
    EXPECT_NEAR(m.ratio0[0] * m.tr(0), p->last_I[0], 1e-4);
    // Sums need two records of a colour to give an intensity, and a change needs two intensities.
    // It therefore appears at the third record.
    EXPECT_TRUE(IS_MVC(p->last_dI[0]));
    feed(4);
    EXPECT_FALSE(IS_MVC(p->last_dI[0]));
    // Losing the connection drops the previous sums. Without that, the next difference would span
    // the gap and pass as one normal interval.
    PSAP3_drop_comms(p.get());
    feed(4);  // blue again, the first after the loss
    EXPECT_TRUE(IS_MVC(p->last_sample[0]));
    feed(4);
    EXPECT_FALSE(IS_MVC(p->last_sample[0]));
}

TEST_F(Psap3Bench, NoIntensitiesOnRecordsDivisibleByFour)
{
    init();
    feed(60);
    unsigned before = AVG_fixed_n_full(&p->sm_ref[0]) + AVG_fixed_n_full(&p->sm_ref[1]) +
                      AVG_fixed_n_full(&p->sm_ref[2]);
    feed_to(0);
    // Record 0 is the one tried: its report must leave the sum of the three colours' counts
    // unchanged.
    feed();
    EXPECT_EQ(before, AVG_fixed_n_full(&p->sm_ref[0]) + AVG_fixed_n_full(&p->sm_ref[1]) +
                          AVG_fixed_n_full(&p->sm_ref[2]));
}

TEST_F(Psap3Bench, KnownAbsorptionAndTransmittance)
{
    // Twice the area and a flow of 1.25 change the computed absorption by 2 / 1.25 = 1.6. The
    // instrument's own value is passed on without that factor, which is why the two checks below
    // differ.
    cfg.area = 2 * 1.781e-5;
    cfg.cal_q = "0.0,1.25";
    init();
    // Set before the first report, so the normalisation is made on a filter that is already
    // loaded.
    m.L = 20000;  // a loaded filter
    feed(120);
    const Sent *s = last(MSG_PSAP3_INSTANT);
    ASSERT_TRUE(s);
    auto in = s->as<NET_PSAP3_Instant>();
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(m.bap[c], in.bap[c], 1e-9);
        EXPECT_NEAR(m.bap[c] * 2 / 1.25, in.bap_I[c], 1e-9);
        EXPECT_NEAR(m.tr(c), in.tr[c], 1e-3);
        EXPECT_NEAR(m.tr(c), p->last_tr[c], 1e-3) << c;  // the new filter took this ratio / tr
    }
    EXPECT_EQ(1.25, in.Q);
    EXPECT_EQ(count(MSG_PSAP3_INSTANT), count(MSG_COMMON_PSAP_INSTANT));
    PSAP3_write_avg(p.get(), t);
    auto a = last(MSG_PSAP3_AVERAGE)->as<NET_PSAP3_Avg>();
    // The average carries the computed absorption, with the factor 1.6, and not the reported one.
    EXPECT_NEAR(m.bap[1] * 2 / 1.25, a.bap[1], 1e-9);
    auto fi = last(MSG_PSAP3_FILTERINFO);
    ASSERT_TRUE(fi);
    EXPECT_EQ(6u, fi->flags);
    EXPECT_EQ("PSAP3", fi->dest);
    EXPECT_EQ(1, nlogs("a"));
    EXPECT_EQ(1, nlogs("n"));
    // Flag 0x1000 without the reversal; 0x0004 for blue, green, red below 0.7.
    EXPECT_EQ(0x1000, p->flags & 0x1000);
}

// The length grows with dT (Qa / 60000) / area between average writes.
TEST_F(Psap3Bench, LengthIntegration)
{
    init();
    feed(5);
    // The first write only marks the starting time, so the five seconds before it add no length.
    PSAP3_write_avg(p.get(), t);
    EXPECT_EQ(0, p->total_length);
    feed(60);
    PSAP3_write_avg(p.get(), t);
    // One litre per minute for 60 s is 0.001 m3; over 1.781e-5 m2 that makes about 56.1 m.
    EXPECT_NEAR(60 * (1.0 / 60000) / 1.781e-5, p->total_length, 1e-6);
}

// The shared integration itself: growth that would overflow is left out.
TEST(PsapLength, GrowsBetweenWritesAndStaysFinite)
{
    double L = 0;
    // A negative time means that there was no earlier write, so the first call only stores its
    // time.
    FTIME last = -1;
    PSAP_length_add(&L, &last, 100, 1.0, 1.781e-5);
    EXPECT_EQ(0, L);
    PSAP_length_add(&L, &last, 160, 1.0, 1.781e-5);
    const double grown = 60 * (1.0 / 60000) / 1.781e-5;
    EXPECT_NEAR(grown, L, 1e-9);
    // The growth here would be about 5.6e309, beyond the range of a double. The length stays, but
    // the time still advances to 220, so the skipped minute is not added later.
    PSAP_length_add(&L, &last, 220, 1e308, 1.781e-5);
    EXPECT_NEAR(grown, L, 1e-9);
    EXPECT_EQ(220, last);
}

// expect is the new I0 divided by the current ratio. With a ratio of 0.5 and a transmittance of
// 0.8, expect is 1.25 and I0 becomes 0.625.
struct NormCase {
    const char *name;
    double tr;       // reported transmittance at the new filter
    bool ratio;      // the ratio is known
    double expect;   // I0 / ratio; NAN: missing
};

class Psap3Norm : public Psap3Bench, public ::testing::WithParamInterface<NormCase> {};

TEST_P(Psap3Norm, NewFilter)
{
    const NormCase &c = GetParam();
    init();
    if (c.ratio) {
        // These reports make a first filter known and log one "n". The different filter time in
        // the line below then logs the second, hence 2 against 1.
        feed(10);  // ratios known, filter known
    }
    double I = 0.5;
    for (double &x : p->last_I)
        x = c.ratio ? I : MVC;
    // A planted value that no case expects, so leaving the old normalisation in place cannot pass
    // as a result.
    p->I0[0] = 0.123;  // the old filter's
    char l[200];
    // The filter time is the last item of record 4. That record gives no intensities, so the
    // ratios planted above are still in place when the normalisation is made.
    snprintf(l, sizeof l, "03 1 1 1 %.4f %.4f %.4f 1.0 0 0 0 \"4,0,0,0,0,0,0,260202120000\"", c.tr, c.tr, c.tr);
    ASSERT_TRUE(feed_line(l));
    EXPECT_EQ(c.ratio ? 2 : 1, nlogs("n"));
    if (std::isnan(c.expect))
        EXPECT_TRUE(IS_MVC(p->I0[0])) << p->I0[0];
    else
        EXPECT_NEAR(c.expect * I, p->I0[0], 1e-9);
}

// At 0.9995 the filter counts as clean and I0 is the ratio itself, not ratio / 0.9995. A
// transmittance of 0 or an unknown ratio gives the missing value instead of a division.
INSTANTIATE_TEST_SUITE_P(Cases, Psap3Norm,
                         ::testing::Values(NormCase{"clean", 0.9995, true, 1.0},
                                           NormCase{"loaded", 0.8, true, 1 / 0.8},
                                           NormCase{"zero_tr", 0.0, true, NAN},
                                           NormCase{"no_ratio", 0.8, false, NAN}),
                         [](const auto &i) { return std::string(i.param.name); });

// A missing normalisation at the new filter is filled by the next report.
TEST_F(Psap3Bench, MissingNormalisationFilledLater)
{
    init();
    feed(10);
    ASSERT_TRUE(feed_line("03 1 1 1 0 0 0 1.0 0 0 0 \"4,0,0,0,0,0,0,260202120000\""));
    EXPECT_TRUE(IS_MVC(p->I0[1]));
    // Record 0 brings no new intensities either, so the ratio is the one from before the filter
    // change and only the transmittance has become usable.
    ASSERT_TRUE(feed_line("03 1 1 1 0.8 0.8 0.8 1.0 0 0 0 \"0,0,0,0\""));
    EXPECT_NEAR(p->last_I[1] / 0.8, p->I0[1], 1e-9);
}

TEST_F(Psap3Bench, LoadingCorrectionReversal)
{
    cfg.reverse_weiss = true;
    init();
    // Stops just before the constants arrive. Until then the correction cannot be reversed, and
    // flag 0x1000 says so.
    feed_to(1);
    EXPECT_TRUE(IS_MVC(p->last_K0));
    EXPECT_EQ(0x1000, p->flags & 0x1000);
    feed();  // record 1 carries K0 and K1
    // Empties the averages, so the next instant value rests only on a report handled with the
    // constants known.
    PSAP3_clear_avgs(p.get());
    feed();
    EXPECT_EQ(0, p->flags & 0x1000);
    auto in = last(MSG_PSAP3_INSTANT)->as<NET_PSAP3_Instant>();
    double tr = std::round(m.tr(0) * 1e4) / 1e4;
    // Reversing multiplies by K0 * tr + K1; at a transmittance of 1 the factor would be 0.866 +
    // 1.317 = 2.183.
    EXPECT_NEAR(m.bap[0] * (0.866 * tr + 1.317), in.bap[0], 1e-10);
}

TEST_F(Psap3Bench, TransmittanceFlags)
{
    // Each colour has two bits. At 0.69 the first of each is set, 0x0004 + 0x0010 + 0x0040 =
    // 0x0054; at 0.49 the second joins it, giving 0x00FC. The mask hides unrelated flags such as
    // 0x1000.
    struct { double tr; WORD bits; } cases[] = {{0.9, 0}, {0.69, 0x0054}, {0.49, 0x00FC}};
    for (auto &c : cases) {
        init();
        char l[200];
        snprintf(l, sizeof l, "03 1 1 1 %.2f %.2f %.2f 1.0 0 0 0 \"0,0,0,0\"", c.tr, c.tr, c.tr);
        ASSERT_TRUE(feed_line(l));
        EXPECT_EQ(c.bits, p->flags & 0x00FC) << c.tr;
    }
}

TEST_F(Psap3Bench, DiscrepancyCountdown)
{
    cfg.tr_threshold = 0.001;
    init();
    m.L = 5000;
    feed(20);  // normalised on this filter
    // The calculated value divides by I0, so red alone falls to 1 / 1.1 of what it was, far beyond
    // the threshold of 0.001.
    p->I0[2] *= 1.1;  // red now calculates 10 % low
    int n = 0;
    // The bound ends the loop if no message ever comes.
    while (mon.empty() && n < 2000) {
        feed();
        n++;
    }
    ASSERT_EQ(1u, mon.size()) << mon[0] << "|" << mon.back();
    EXPECT_EQ(0u, mon[0].find("1 Transmittance calculation discrepancy (channel 2), instrument reported 0."));
    EXPECT_NE(std::string::npos, mon[0].find("Please change the PSAP filter."));
    // Every report is discrepant on red: 360 of them.
    EXPECT_EQ(360, n);
    // At 0 no report counts as discrepant, so the next one sets 360 again:
    // the operator is reminded every 361 reports.
    feed(360);
    EXPECT_EQ(1u, mon.size());
    feed(1);
    EXPECT_EQ(2u, mon.size());
}

TEST_F(Psap3Bench, DetectionStartAndEnd)
{
    cfg.detect = FC_BOTH;
    cfg.smooth_tc = 4;
    init();
    feed(40);
    EXPECT_FALSE(p->change.changing);
    m.dip = 0.3;
    feed(8);
    EXPECT_TRUE(p->change.changing);
    ASSERT_EQ(1, count(MSG_PSAP3_FILTERSTATUS));
    EXPECT_EQ(7u, last(MSG_PSAP3_FILTERSTATUS)->flags);
    EXPECT_EQ("0 Filter change start (autodetect)", mon.back());
    EXPECT_EQ(1, p->flags & 1);
    auto in = last(MSG_PSAP3_INSTANT)->as<NET_PSAP3_Instant>();
    // While the filter is being changed, both the reported and the computed absorption go out as
    // missing.
    EXPECT_TRUE(IS_MVC(in.bap[0]) && IS_MVC(in.bap_I[0]));
    // Planted so that the reset shows: without it the length could only grow from 99.
    p->total_length = 99;
    m.dip = 1.0;
    m.new_filter("260301000000");
    // Sixty reports cover a whole cycle of records, so the one that carries the new filter time is
    // among them.
    feed(60);
    EXPECT_FALSE(p->change.changing);
    EXPECT_EQ("0 Filter change end (autodetect)", mon.back());
    EXPECT_LT(p->total_length, 99);
    EXPECT_EQ(0, p->flags & 1);
}

TEST_F(Psap3Bench, SetCommandSenders)
{
    init();
    NET_PSAP3_FilterStatus on{TRUE};
    // A broadcast counts only when it comes from this program's own name; a request from another
    // sender must be addressed to it, as the console's is below.
    PSAP3_message(p.get(), MSG_PSAP3_SETFILTERSATUS, MSGFLAG_BROADCAST, "OTHER", nullptr, &on);
    EXPECT_FALSE(p->change.changing);
    PSAP3_message(p.get(), MSG_PSAP3_SETFILTERSATUS, MSGFLAG_BROADCAST, "PSAP3", nullptr, &on);
    EXPECT_TRUE(p->change.changing);
    EXPECT_EQ("0 Filter change start (manual)", mon.back());
    PSAP3_message(p.get(), MSG_PSAP3_SETFILTERSATUS, 0, "CONSOLE", "PSAP3", &on);  // equal: nothing
    EXPECT_EQ(1, count(MSG_PSAP3_FILTERSTATUS));
    NET_PSAP3_FilterStatus off{FALSE};
    PSAP3_message(p.get(), MSG_PSAP3_SETFILTERSATUS, 0, "CONSOLE", "PSAP3", &off);
    EXPECT_FALSE(p->change.changing);
    // One status for the start and one for the end; the repeated request between them added none.
    EXPECT_EQ(2, count(MSG_PSAP3_FILTERSTATUS));
}

// The kept filter information for the same filter time restores length and
// normalisation and writes no "n"; for another filter time it is dropped.
TEST_F(Psap3Bench, KeptFilterInformation)
{
    struct { const char *name; TIME32 ft; bool restored; } cases[] = {
        {"same", 0, true}, {"other", 1234, false}};
    for (auto &c : cases) {
        // init() keeps the logs, so the "n" of the first case would be counted in the second. The
        // new model also starts again with the same filter time.
        logs.clear();
        m = Psap3Model();
        init();
        NET_PSAP3_FilterInfo fi{};
        fi.filter_time = c.ft ? c.ft : (TIME32)1767268800;  // 260101120000 UTC
        fi.length = 321.5;
        fi.I0[0] = fi.I0[1] = fi.I0[2] = 0.77;
        PSAP3_message(p.get(), MSG_PSAP3_FILTERINFO, 6, "PSAP3", "OTHER", &fi);  // not ours
        EXPECT_FALSE(p->have_pending);
        // The information is only held at this point. Whether it applies is settled once a report
        // has given the instrument's own filter time.
        PSAP3_message(p.get(), MSG_PSAP3_FILTERINFO, 6, "PSAP3", "PSAP3", &fi);
        EXPECT_TRUE(p->have_pending);
        feed(10);
        EXPECT_FALSE(p->have_pending) << c.name;
        EXPECT_EQ(c.restored ? 0 : 1, nlogs("n")) << c.name;
        EXPECT_EQ(c.restored ? 321.5 : 0.0, p->total_length) << c.name;
        EXPECT_EQ(c.restored, p->I0[0] == 0.77) << c.name;
    }
}

TEST_F(Psap3Bench, RecordRateCheck)
{
    init();
    // 3200 steps of 1.2 s make 3840 s, just over an hour. An hour then holds about 3000 records in
    // place of the 3600 expected at one a second.
    for (int i = 0; i < 3200; i++) {
        t += 1.2;
        PSAP3_process_report(p.get(), m.line().c_str());
    }
    ASSERT_FALSE(mon.empty());
    EXPECT_EQ(0u, mon[0].find("1 Probable instrument clock error, expected 3600 records but got "));
}

} // namespace
