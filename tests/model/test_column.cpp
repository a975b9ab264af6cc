// Whole cases solved in-process with the shipped parameter file: invariants,
// the guarded faults and the column's known trends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dmt_case.h"
#include "dmt_model.h"

using namespace dmt;

namespace {

Params shipped()
{
    Params prm = {};
    EXPECT_TRUE(read_params(VAK_SOURCE_DIR "/etc/dmtmodel_default.inp", &prm));
    return prm;
}

// Flow in L/min, pressure in Pa, wall temperature difference in K.
CaseLine column_case(double lpm, double ratio, double pa, double tin, double dt)
{
    CaseLine cl = {(float)(lpm / 60000.0), (float)ratio, (float)pa, (float)tin, (float)tin, (float)(tin + dt), {}};
    memcpy(cl.casename, "nul         ", NAME_CHARS + 1);
    return cl;
}

float outlet_mass_flow()
{
    const CGRID &g = cgrid;
    float m = 0.0f;
    for (int j = 2; j <= g.nr - 1; j++) {
        float rho = 0.5f * (cprop.den(g.nx - 1, j) + cprop.den(g.nx - 2, j));
        m += rho * g.rfac[j] * g.wr[j] * cvar.u(g.nx, j);
    }
    return m;
}

} // namespace

TEST(ColumnCase, InvariantsOfASolvedCase)
{
    Params prm = shipped();
    // Saturated flows between walls at the inlet temperature stay saturated.
    double ans = run_case(column_case(0.5, 10, 101325, 298.15, 0.0), prm);
    EXPECT_NEAR(ans, 0.0, 0.01);
    float worst = 0.0f;
    for (int j = 2; j <= cgrid.nr - 1; j++)
        for (int i = 2; i <= cgrid.nx - 1; i++)
            worst = std::fmax(worst, std::fabs(spr(i, j)));
    EXPECT_LT(worst, 0.01f);

    struct Case {
        double lpm, ratio, pa, dt;
    } cases[] = {{0.5, 10, 101325, 8}, {0.1, 20, 50000, 15}, {0.6, 2, 120000, -20}};
    for (const Case &c : cases) {
        double a = run_case(column_case(c.lpm, c.ratio, c.pa, 298.15, c.dt), prm);
        EXPECT_TRUE(std::isfinite(a) && a != MISSING) << c.lpm;
        // The outlet profile is shifted so that the outflow equals the inflow.
        EXPECT_NEAR(outlet_mass_flow() / cprob.mflow, 1.0f, 1e-5f) << c.lpm;
        // The reference node's correction is taken out everywhere.
        EXPECT_EQ(cvar.p(cpres.ipref, cpres.jpref), 0.0f) << c.lpm;
        EXPECT_NE(cvar.p(cgrid.nx - 1, 2), 0.0f) << c.lpm;
    }
}

TEST(ColumnCase, SupersaturationFollowsTheColumnTrends)
{
    Params prm = shipped();
    // Rises about linearly with the wall temperature difference.
    const double dts[] = {3, 6, 9, 12};
    double ss[4];
    for (int k = 0; k < 4; k++)
        ss[k] = run_case(column_case(0.5, 10, 101325, 298.15, dts[k]), prm);
    double slope = (ss[3] - ss[0]) / (dts[3] - dts[0]);
    EXPECT_GT(slope, 0.03); // percent per kelvin, of the order of a tenth
    EXPECT_LT(slope, 0.3);
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(ss[k], ss[0] + slope * (dts[k] - dts[0]), 0.05 * ss[3]) << dts[k];

    // Roughly proportional to the flow.
    double half = run_case(column_case(0.25, 10, 101325, 298.15, 9), prm);
    EXPECT_NEAR(half / ss[2], 0.5, 0.1);
    // Lower at lower pressure.
    double low = run_case(column_case(0.5, 10, 60000, 298.15, 9), prm);
    EXPECT_LT(low, 0.85 * ss[2]);
    EXPECT_GT(low, 0.0);
}

TEST(ColumnCase, AnswersWithinOnePercentOfConverged)
{
    // Converged double-precision answers (bench/model/reference.inc).
    struct Case {
        const char *what;
        bool parabolic;
        double lpm, ratio, pa, tin, tcold, thot, converged;
    } cases[] = {
        {"standard case", false, 0.5, 10, 101325, 298.15, 298.15, 306.15, 0.65780407},
        // The wall still rises from the cold end, by the size of the difference.
        {"reversed difference", false, 0.5, 10, 101325, 298.15, 298.15, 290.15, 0.65780407},
        {"parabolic inlets", true, 0.5, 10, 101325, 298.15, 298.15, 306.15, 0.67647168},
        {"low flow, ratio 2, high pressure", false, 0.1, 2, 120000, 320, 290, 320, 0.58811964},
        {"high flow, ratio 20, low pressure", false, 0.6, 20, 50000, 290, 290, 320, 1.47074981},
    };
    for (const Case &c : cases) {
        Params prm = shipped();
        prm.parabolic = c.parabolic;
        CaseLine cl = column_case(c.lpm, c.ratio, c.pa, c.tin, 0.0);
        cl.tcold = (float)c.tcold;
        cl.thot = (float)c.thot;
        EXPECT_NEAR(run_case(cl, prm), c.converged, 0.01 * c.converged) << c.what;
    }
}

TEST(ColumnCase, TheAnswerTestEndsASettledCase)
{
    // Single precision keeps the residuals above the shipped tolerance, so
    // without the answer test every case runs to the limit.
    Params prm = shipped();
    CaseLine cl = column_case(0.5, 10, 101325, 298.15, 8);
    run_case(cl, prm);
    EXPECT_LT(cterm.iter, prm.maxit);
    EXPECT_GE(cterm.iter, 3 * prm.span);
    EXPECT_EQ(cterm.iter % prm.span, 0);
    prm.span = 0;
    run_case(cl, prm);
    EXPECT_EQ(cterm.iter, prm.maxit);
}

TEST(ColumnCase, RefusedAndDivergedCasesAnswerMissing)
{
    Params prm = shipped();
    CaseLine cl = column_case(0.5, 10, 101325, 298.15, 8);
    struct Case {
        const char *what;
        int nx, nr, maxit;
    } refused[] = {
        {"three axial nodes", 3, 20, 300},
        {"three radial nodes", 50, 3, 300},
        {"negative count", -5, 20, 300},
        {"no iteration limit", 50, 20, 0},
        {"negative iteration limit", 50, 20, -1},
    };
    for (const Case &c : refused) {
        Params bad = prm;
        bad.nx = c.nx;
        bad.nr = c.nr;
        bad.maxit = c.maxit;
        EXPECT_EQ(run_case(cl, bad), MISSING) << c.what;
    }

    double first = run_case(cl, prm);
    ASSERT_NE(first, MISSING);
    // Counts changed after the first case keep the first case's grid.
    Params other = prm;
    other.nx = 30;
    other.nr = 12;
    double again = run_case(cl, other);
    EXPECT_EQ(cgrid.nx, prm.nx);
    EXPECT_EQ(cgrid.nr, prm.nr);
    EXPECT_NEAR(again, first, 0.02 * first);

    // A non-finite case answers missing and hands nothing on.
    CaseLine nan_case = cl;
    nan_case.pabs = NAN;
    EXPECT_EQ(run_case(nan_case, prm), MISSING);
    double after = run_case(cl, prm);
    EXPECT_NEAR(after, first, 0.02 * first);

    // A single iteration is one outer iteration and still answers.
    Params one = prm;
    one.maxit = 1;
    EXPECT_TRUE(std::isfinite(run_case(cl, one)));
    EXPECT_EQ(cterm.iter, 1);
}

TEST(ColumnAnswer, AveragingWindowStaysInsideTheInterior)
{
    cgrid.nx = 10;
    for (int i = 0; i <= NMAX; i++)
        spr(i, 2) = 1000.0f; // anything outside i = 2..9 would show
    for (int i = 2; i <= 9; i++)
        spr(i, 2) = (float)i;
    struct Case {
        float pavg;
        double want;
    } cases[] = {{0.0f, 9.0}, {10.0f, 9.0}, {99.9f, 9.0}, {100.0f, 5.5}, {250.0f, 5.5},
                 {1e30f, 5.5}, {-150.0f, 9.0}, {NAN, 9.0}};
    for (const Case &c : cases) {
        cprob.pavg = c.pavg;
        EXPECT_DOUBLE_EQ(answer(), c.want) << c.pavg;
    }
}
