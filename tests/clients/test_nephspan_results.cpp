// Run averages, percent errors and K2/K4 of the span check, from sums that
// the TSI simulator's reports produce through the report parser.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "nephspan.h"
#include "nephtsi.h"
#include "nephtsi_sim.h"

namespace {

const double kBsgAir[3] = {2.789e-05, 1.226e-05, 4.605e-06};
// With no dead-time constants the rates are left uncorrected.
const double kNoK1[3] = {MVC, MVC, MVC};

NEPHSPAN_make tsi_make()
{
    NEPHSPAN_make m = {};
    m.bsg_air = kBsgAir;
    m.with_calibration = TRUE;
    // Only avg is changed; the sums and counts that the hook also receives are not needed here.
    m.rates = [](void *, NET_COMMON_Neph_SpancheckRun *avg, const NET_COMMON_Neph_SpancheckRun *,
                 const NET_COMMON_Neph_SpancheckRun *) { NEPHTSI_span_rates(avg, kNoK1); };
    return m;
}

// The pair that a run is accumulated into. Both start at zero, because a field's average is its
// sum over its own count.
struct Sums {
    NET_COMMON_Neph_SpancheckRun sum, cnt;
    Sums()
    {
        NEPHSPAN_run_fill(&sum, 0);
        NEPHSPAN_run_fill(&cnt, 0);
    }
};

// Feeds report lines as the client's parsers would while a run is accumulated.
void feed(Sums *run, const std::string &lines, bool with_counts = true)
{
    std::istringstream in(lines);
    std::string line;
    // Data lines are judged by the flags of the last status line before them; until one arrives
    // they count as unflagged.
    WORD flags = 0;
    while (std::getline(in, line)) {
        // getline removes the line feed but leaves the carriage return of a CR LF ending.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        NEPHTSI_report r;
        // A failed ASSERT returns from feed alone, so the calling test goes on with the sums
        // gathered so far.
        ASSERT_TRUE(NEPHTSI_parse_report(line.c_str(), &r)) << line;
        switch (r.kind) {
        case NEPHTSI_R_DATA:
            NEPHTSI_span_add_data(&run->sum, &run->cnt, &r.d, flags);
            break;
        case NEPHTSI_R_STATUS:
            flags = r.y.flags;
            // The report gives kelvin and the sums take degrees Celsius: 295.15 K goes in as 22.0.
            NEPHTSI_span_add_status(&run->sum, &run->cnt, r.y.T_sample_K - 273.15, r.y.RH, r.y.P, r.y.lamp_V,
                                    r.y.lamp_I);
            break;
        case NEPHTSI_R_COUNTS:
            if (with_counts)
                NEPHTSI_span_add_counts(&run->sum, &run->cnt, &r.c);
            break;
        // Zero and text reports parse correctly but add nothing to a span run.
        default:
            break;
        }
    }
}

// Each of the n groups holds a data line, a status line and one counts line per colour.
std::string burst(const vaktest::NephTsiModel &m, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += m.line_d() + m.line_y() + m.line_counts(0) + m.line_counts(1) + m.line_counts(2);
    return out;
}

// Takes a simulated CO2 run and air run all the way from report lines to results. A test changes
// model before calling run(), then compares res and cal with what the model says they should be.
struct Chain {
    vaktest::NephTsiModel model, co2_model;
    Sums air, co2;
    NET_COMMON_Neph_SpancheckResults res;
    NET_NEPH_SpancheckCalibration cal;
    double k1[3];

    void run(bool air_counts = true)
    {
        // Works on a copy so that model keeps describing the air run, and co2_model the CO2 run,
        // for the expectations afterwards.
        vaktest::NephTsiModel m = model;
        m.s.sx = 5000;
        // With equal densities, a result that forgot to divide by density could still pass. At
        // 1000 hPa, 2 hPa more is a 0.2 % change, far outside the 1e-5 tolerances.
        m.P_hPa = model.P_hPa + 2; // the CO2 run at a slightly different density
        co2_model = m;
        feed(&co2, burst(m, 30));
        m.s.sx = 0;
        m.P_hPa = model.P_hPa;
        feed(&air, burst(m, 30), air_counts);
        // The counts carry each colour's dead time; the rates correct it.
        NEPHSPAN_make make = tsi_make();
        for (int i = 0; i < 3; i++)
            k1[i] = model.s.k[i][0];
        make.param = k1;
        // Replaces the hook from tsi_make with one that takes the constants from param, as a
        // lambda without captures cannot reach k1 directly.
        make.rates = [](void *p, NET_COMMON_Neph_SpancheckRun *avg, const NET_COMMON_Neph_SpancheckRun *,
                        const NET_COMMON_Neph_SpancheckRun *) { NEPHTSI_span_rates(avg, (const double *)p); };
        NET_COMMON_Neph_SpancheckRun a, c;
        NEPHSPAN_calc_avg(&make, &a, &air.sum, &air.cnt);
        NEPHSPAN_calc_avg(&make, &c, &co2.sum, &co2.cnt);
        // Air goes before CO2; swapped, the two averages would still compile and give wrong
        // results.
        NEPHSPAN_populate(&make, &res, &cal, &a, &c);
    }
};

TEST(NephSpanResults, CorrectChainRecoversKAndGivesNoError)
{
    Chain ch;
    ch.run();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(ch.res.pcterrTS[i], 0, 1e-3);
        EXPECT_NEAR(ch.res.pcterrBS[i], 0, 1e-3);
        // Compared as a ratio to 1, which makes the tolerance relative whatever the size of the
        // constant.
        EXPECT_NEAR(ch.cal.k2[i] / ch.model.true_k2[i], 1, 1e-5);
        EXPECT_NEAR(ch.cal.k4[i] / ch.model.true_k4[i], 1, 1e-5);
        EXPECT_NEAR(ch.res.bsgCO2[i] / (2.61 * kBsgAir[i]), 1, 1e-5);
        // Sensitivity: the gas's count-rate rise per density, over Q - 1.
        const vaktest::NephTsiModel &m = ch.model;
        const double den_a = m.density(), den_c = ch.co2_model.density();
        // Wall scattering is part of both signals. As each is divided by its own density the wall
        // does not cancel exactly, so the expected value has to include it.
        const double scat_a = m.gas_scattering(i) + m.wall[i], scat_c = ch.co2_model.gas_scattering(i) + m.wall[i];
        // Counts per second for each unit of scattering, from the calibrator rate above dark and
        // K2.
        const double rise = (m.cal_rate - m.dark_rate) / m.true_k2[i];
        // CO2 scatters 2.61 times as much as air, so the rise is spread over 1.61 air equivalents.
        const double want_ts = (rise * scat_c / den_c - rise * scat_a / den_a) / (2.61 - 1);
        const double want_bs = want_ts * m.true_k4[i];
        EXPECT_NEAR(ch.res.sensTS[i] / want_ts, 1, 1e-5);
        EXPECT_NEAR(ch.res.sensBS[i] / want_bs, 1, 1e-5);
    }
    EXPECT_NEAR(ch.res.avgErr, 0, 1e-3);
    // The simulated records do not vary within a run, so the averages must equal the model's own
    // values.
    EXPECT_NEAR(ch.res.air.den, ch.model.density(), 1e-9);
    EXPECT_NEAR(ch.res.air.T, ch.model.T_C, 1e-9);
    EXPECT_NEAR(ch.res.air.power, ch.model.lamp_V * ch.model.lamp_I, 1e-9);
    EXPECT_NEAR(ch.res.air.calTS[0], ch.model.cal_rate, 1e-3);
}

TEST(NephSpanResults, ScatteringOffByAPercentShowsAsPercentError)
{
    Chain ch;
    // Changed before run(), since the reports are generated there: the gas scatters 2.6361 times
    // air against the expected 2.61, an error of +1 %.
    ch.model.co2_air = 2.61 * 1.01; // the CO2 scatters 1 % more than the constant says
    ch.run();
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(ch.res.pcterrTS[i], 1.0, 1e-3) << i;
        EXPECT_NEAR(ch.res.pcterrBS[i], 1.0, 1e-3) << i;
    }
}

TEST(NephSpanResults, AirRunWithoutCountsLeavesRatesOutButKeepsScattering)
{
    Chain ch;
    // The CO2 run keeps its counts. Sensitivity, K2 and K4 need rates from both runs, so one gap
    // makes them missing, while the percent errors come from the reported scattering and survive.
    ch.run(false);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ch.res.air.sampTS[i], MVC);
        EXPECT_EQ(ch.res.sensTS[i], MVC);
        EXPECT_EQ(ch.res.sensBS[i], MVC);
        EXPECT_EQ(ch.cal.k2[i], MVC);
        EXPECT_EQ(ch.cal.k4[i], MVC);
        EXPECT_NEAR(ch.res.pcterrTS[i], 0, 1e-3);
    }
}

TEST(NephSpanResults, ZeroDensityGivesMissingScatteringResults)
{
    NET_COMMON_Neph_SpancheckRun a, c;
    // Every field gets a plausible value first, so the zero density set below is the one reason
    // for a result to be missing.
    NEPHSPAN_run_fill(&a, 1e-5);
    NEPHSPAN_run_fill(&c, 2e-5);
    a.den = 0;
    c.den = 1;
    NEPHSPAN_make make = tsi_make();
    NET_COMMON_Neph_SpancheckResults res;
    NET_NEPH_SpancheckCalibration cal;
    NEPHSPAN_populate(&make, &res, &cal, &a, &c);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(res.bsgCO2[i], MVC);
        EXPECT_EQ(res.bbsgCO2[i], MVC);
        EXPECT_EQ(res.sensTS[i], MVC);
        EXPECT_EQ(res.pcterrTS[i], MVC);
    }
    // With no valid percent error to average, the mean is missing too, not zero.
    EXPECT_EQ(res.avgErr, MVC);
}

TEST(NephSpanResults, EmptyRunsGiveMissingAverages)
{
    Sums empty;
    NET_COMMON_Neph_SpancheckRun avg;
    NEPHSPAN_make make = tsi_make();
    NEPHSPAN_calc_avg(&make, &avg, &empty.sum, &empty.cnt);
    // Reads the run as an array of doubles so that no field is left out, including ones added
    // later; this holds as long as the struct has nothing but doubles.
    const double *f = reinterpret_cast<const double *>(&avg);
    for (size_t i = 0; i < sizeof avg / sizeof(double); i++)
        EXPECT_EQ(f[i], MVC) << i;
}

// Count rates from averaged counts, with the dead-time correction.
TEST(NephSpanResults, TsiSpanRates)
{
    // 4000 counts over 8277.84 revolutions give 100 per second. A constant of 1e6 raises that by
    // 1e6 * 100 * 1e-12, or 1e-4, to 100.01. Zero revolutions or missing counts give a missing
    // rate, not a division by zero.
    struct Case {
        double counts, revs, k1, want_cal;
    } cases[] = {
        {40, 8277.84, MVC, 1.0},
        {4000, 8277.84, MVC, 100.0},
        {4000, 8277.84, 1e6, 100.0 * (1 + 1e6 * 100.0 * 1e-12)},
        {4000, 0, MVC, MVC},
        {MVC, 8277.84, MVC, MVC},
    };
    for (const Case &c : cases) {
        NET_COMMON_Neph_SpancheckRun avg;
        // The other fields stay missing, so the hook also has to pass over gaps while it works on
        // the one rate under test.
        NEPHSPAN_run_fill(&avg, MVC);
        avg.calTS[1] = c.counts;
        avg.revsTS[1] = c.revs;
        double k1[3] = {MVC, c.k1, MVC};
        NEPHTSI_span_rates(&avg, k1);
        // The missing value is compared exactly, because a tolerance would also accept a number
        // that is merely close to it.
        if (c.want_cal == MVC)
            EXPECT_EQ(avg.calTS[1], MVC);
        else
            EXPECT_NEAR(avg.calTS[1], c.want_cal, 1e-9);
    }
}

} // namespace
