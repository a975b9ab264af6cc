// The one-wavelength PSAP report processing (both programs) with an injected
// clock, fed by the simulator's model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "psap1_sim.h"
#include "psap_core.h"

using vaktest::Psap1Model;

namespace {

// Runs one PSAP1 against captured callbacks. Time is the member t, which moves only when a report
// is fed, so results do not depend on the real clock.
class Psap1Bench : public ::testing::Test {
protected:
    // Takes cfg as it stands, so a test must change it before calling this. It may be called again
    // within a test: the old instance is cleaned up and replaced, but the captured messages and
    // the clock carry on.
    void init(bool green = false)
    {
        cfg.green = green;
        PSAP1_ops ops;
        ops.now = [this] { return t; };
        // Instant and average records overwrite the previous one, so a test sees just the latest.
        // Filter information is kept as text, the flags and then the destination, such as "6
        // PSAP".
        ops.send = [this](NETMSG_type ty, DWORD f, const void *d, size_t sz, const char *dest) {
            if (ty == MSG_PSAP_INSTANT)
                memcpy(&inst, d, sizeof inst);
            if (ty == MSG_PSAP_AVERAGE)
                memcpy(&avg, d, sizeof avg);
            if (ty == MSG_PSAP_FILTERINFO)
                info.push_back(std::to_string(f) + " " + (dest ? dest : ""));
            if (ty == MSG_PSAP_FILTERSTATUS)
                statuses++;
            (void)sz;
        };
        ops.monitor = [this](int f, const std::string &s) { mon.push_back(std::to_string(f) + " " + s); };
        ops.averaging = [] { return (BOOL)TRUE; };
        // The cleanup must come before the assignment below, which destroys the old object.
        if (p)
            PSAP1_cleanup(p.get());
        p = std::make_unique<PSAP1>();
        PSAP1_init(p.get(), cfg, ops, "PSAP");
    }
    void TearDown() override
    {
        if (p)
            PSAP1_cleanup(p.get());
    }
    // Each report is one second after the last. The result is that of the final report, so an
    // earlier failure in a longer run does not show.
    BOOL feed(int n = 1)
    {
        BOOL ok = TRUE;
        for (int i = 0; i < n; i++) {
            t += 1;
            ok = PSAP1_process_report(p.get(), m.line().c_str());
        }
        return ok;
    }
    // Feeds a fixed text and leaves the model where it was, though the clock still moves.
    BOOL line(const char *l)
    {
        t += 1;
        return PSAP1_process_report(p.get(), l);
    }

    PSAP1_config cfg;
    Psap1Model m;
    std::unique_ptr<PSAP1> p;
    FTIME t = 1.7e9;
    NET_PSAP_Instant inst{};
    NET_PSAP_Avg avg{};
    std::vector<std::string> info, mon;
    int statuses = 0;
};

TEST_F(Psap1Bench, ComputedAbsorptionRecoversBap)
{
    init();
    // 61 reports span 60 seconds. The absorption computed from intensities is held to 2 % of the
    // model's and the average to 0.1 %.
    feed(61);
    EXPECT_NEAR(m.bap, inst.bap, 1e-12);
    EXPECT_NEAR(m.bap, inst.bap_I, m.bap * 0.02);
    PSAP1_write_avg(p.get(), t);
    EXPECT_NEAR(m.bap, avg.bapG, m.bap * 1e-3);
    EXPECT_TRUE(info.empty());  // no filter identifier yet
}

TEST_F(Psap1Bench, BadLines)
{
    init();
    // Eleven fields are too few and twelve are enough. The letters in the first seven show that
    // these are not checked as numbers.
    EXPECT_FALSE(line("a b c d e f g 1.0 0.9 1.0 100"));
    EXPECT_TRUE(line("a b c d e f g 1.0 0.9 1.0 100 200"));
}

// NAN in bap, tr or Q means that the missing value is expected. The intensities have no such mark:
// an unusable reference is expected as 0.
struct LimitCase {
    const char *name;
    const char *line;
    double bap, tr, Q;
    int I_ref;
    int I_sam;
};

class Psap1Limits : public Psap1Bench, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(Psap1Limits, Sent)
{
    const LimitCase &c = GetParam();
    init();
    ASSERT_TRUE(line(c.line));
    // A NAN equals nothing, itself included, so a missing value needs its own test in place of the
    // difference.
    auto same = [](double want, double got) { return std::isnan(want) ? IS_MVC(got) : std::fabs(want - got) < 1e-12; };
    EXPECT_TRUE(same(c.bap, inst.bap)) << inst.bap;
    EXPECT_TRUE(same(c.tr, inst.tr)) << inst.tr;
    EXPECT_TRUE(same(c.Q, inst.Q_slpm)) << inst.Q_slpm;
    EXPECT_EQ(c.I_ref, inst.I_reference);
    EXPECT_EQ(c.I_sam, inst.I_sample);
}

// Absorption is reported in units of 1e-6 per metre: 5.0 becomes 5e-6, 2e6 would be 2 and is held
// at 1.0, and -50 is held at -1e-5. The last two fields are sample, then reference. If either is
// invalid, the reference becomes 0 and the transmittance is missing, while the sample is kept or
// held at its limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Psap1Limits,
    ::testing::Values(LimitCase{"plain", "x 0 0 0 0 0 0 5.0 0.8 1.0 100 200", 5e-6, 0.8, 1.0, 200, 100},
                      LimitCase{"no_data", "x 0 0 0 0 0 0 -999.9 0.8 1.0 100 200", NAN, 0.8, 1.0, 200, 100},
                      LimitCase{"invalid_sample", "x 0 0 0 0 0 0 5.0 0.8 1.0 33840 200", 5e-6, NAN, 1.0, 0, 33840},
                      LimitCase{"invalid_reference", "x 0 0 0 0 0 0 5.0 0.8 1.0 100 33840", 5e-6, NAN, 1.0, 0, 100},
                      LimitCase{"high", "x 0 0 0 0 0 0 2e6 12 12 100 200", 1.0, 9.999, 9.999, 200, 100},
                      LimitCase{"low", "x 0 0 0 0 0 0 -50 -1 -1 100 200", -1e-5, 0.0, 0.0, 200, 100},
                      LimitCase{"huge_intensity", "x 0 0 0 0 0 0 5.0 0.8 1.0 100 100000000", 5e-6, NAN, 1.0, 0, 100},
                      // Beyond the 32-bit range the intensity is held at the ceiling's negative.
                      LimitCase{"huge_negative_sample", "x 0 0 0 0 0 0 5.0 0.8 1.0 -44444444444 200", 5e-6, NAN, 1.0,
                                0, -99999999}),
    [](const auto &i) { return std::string(i.param.name); });

// After invalid intensities the ratio is 0: the next report has no log change.
TEST_F(Psap1Bench, InvalidIntensityThenNoLogChange)
{
    init();
    feed(3);
    EXPECT_FALSE(IS_MVC(inst.dI));
    m.invalid = true;
    feed();
    EXPECT_EQ(0, inst.I);
    EXPECT_TRUE(IS_MVC(inst.dI) && IS_MVC(inst.bap_I) && IS_MVC(inst.trc));
    m.invalid = false;
    feed();
    // A log change needs two valid ratios in a row, so the first good report only supplies the
    // earlier one and the second gives a value.
    EXPECT_TRUE(IS_MVC(inst.dI));
    feed();
    EXPECT_FALSE(IS_MVC(inst.dI));
}

TEST_F(Psap1Bench, ComputedAbsorptionLimit)
{
    init();
    m.bap = 0.2;  // m-1, beyond the limit
    feed(5);
    EXPECT_TRUE(IS_MVC(inst.bap_I));
    // The average is missing too, so the rejected values were left out of it and not counted as
    // zero.
    EXPECT_TRUE(IS_MVC(AVG_shift_avg(&p->avg_bap)));
}

// vak2.psap fixes I0 at the first valid report (its transmittance equals
// the calibrated one then); vak2.psapG logs the instrument's.
TEST_F(Psap1Bench, LoggedTransmittanceOfBothPrograms)
{
    for (bool green : {false, true}) {
        // A fresh model undoes the filter loading of the previous pass, so both programs start at
        // the same transmittance.
        m = Psap1Model();
        init(green);
        feed();
        // Rounded to four decimals, as the value is reported; the unrounded model value would miss
        // the 1e-9 tolerance.
        const double tr1 = std::round(m.tr * 1e4) / 1e4;
        EXPECT_NEAR(tr1, p->last_tr, 1e-9) << green;
        EXPECT_EQ(green, IS_MVC(p->I0));
        feed(100);
        // tr1 cancels in the second branch, which leaves I_last / I0: without green the logged
        // value follows the intensities, with green the reported number.
        EXPECT_NEAR(green ? std::round(m.tr * 1e4) / 1e4 : tr1 * (p->I_last / (p->I0 * tr1)), p->last_tr, 1e-9);
        EXPECT_LT(p->last_tr, tr1);
    }
}

TEST_F(Psap1Bench, FilterChangeAndInformation)
{
    cfg.detect = FC_START;
    cfg.smooth_tc = 4;
    init();
    feed(10);
    double I0 = p->I0;
    ASSERT_FALSE(IS_MVC(I0));
    m.ref *= 3;  // a rise starts nothing
    feed(2);
    EXPECT_FALSE(p->change.changing);
    // Three times up and nine times down leaves a third of the first reference. A single report of
    // that fall is enough to start a change.
    m.ref /= 9;
    feed(1);
    EXPECT_TRUE(p->change.changing);
    EXPECT_EQ("0 Filter change start (autodetect)", mon.back());
    EXPECT_EQ(0x0001, p->change.persist_flags);
    EXPECT_TRUE(IS_MVC(p->I0) || p->I0 != I0);
    NET_PSAP_FilterStatus same{TRUE};
    // The change is already on, so asking for it again must leave the status count at one.
    PSAP1_message(p.get(), MSG_PSAP_SETFILTERSATUS, 0, "CONSOLE", "PSAP", &same);
    EXPECT_EQ(1, statuses);
    // Filter information from the program to itself restores the filter time and the length. With
    // an identifier known, the average write below sends it out again, which it does not do
    // without one.
    NET_PSAP_FilterInfo fi{1234, 56.5};
    PSAP1_message(p.get(), MSG_PSAP_FILTERINFO, 6, "PSAP", "PSAP", &fi);
    EXPECT_EQ(1234, p->filter_time);
    EXPECT_EQ(56.5, p->total_length);
    PSAP1_write_avg(p.get(), t);
    EXPECT_EQ(std::vector<std::string>{"6 PSAP"}, info);
}

TEST_F(Psap1Bench, TransmittanceFlags)
{
    // The bits add up as the filter darkens: 0.6 sets 0x0010, and 0.4 keeps that and adds 0x0020.
    struct { const char *line; WORD bits; } cases[] = {{"x 0 0 0 0 0 0 5 0.8 1 100 200", 0},
                                                       {"x 0 0 0 0 0 0 5 0.6 1 100 200", 0x0010},
                                                       {"x 0 0 0 0 0 0 5 0.4 1 100 200", 0x0030}};
    for (auto &c : cases) {
        init();
        ASSERT_TRUE(line(c.line));
        EXPECT_EQ(c.bits, p->flags) << c.line;
    }
}

} // namespace
