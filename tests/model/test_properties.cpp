// Properties, vapour pressure and node placement against known values.
#include <gtest/gtest.h>

#include <cstring>

#include "dmt_case.h"
#include "dmt_model.h"

using namespace dmt;

namespace {

// Fields not set here stay zero, so parabolic is false and the inlets are plug flow, as the grid
// test expects. maxit is 1 because a limit of 0 is refused.
Params column_params(int nx, int nr)
{
    Params prm = {};
    prm.rhsh = prm.rhsam = 1.0f;
    prm.nx = nx;
    prm.nr = nr;
    prm.solve_flow = prm.solve_t = prm.solve_c = true;
    prm.maxit = 1;
    prm.tol = 1e-3f;
    prm.urf_u = prm.urf_p = prm.urf_t = prm.urf_c = 1.0f;
    prm.solver_u = prm.solver_p = prm.solver_t = prm.solver_c = 1;
    return prm;
}

// The flow is 0.5 L/min in cubic metres per second: 0.5 / 60000 = 8.333333e-6.
CaseLine client_case()
{
    CaseLine cl = {8.333333e-6f, 10.0f, 101325.0f, 298.15f, 298.15f, 306.15f, {}};
    // The name is exactly twelve characters with its blanks; the extra byte copies the terminator.
    memcpy(cl.casename, "nul         ", NAME_CHARS + 1);
    return cl;
}

} // namespace

TEST(ColumnProperties, VapourPressureFollowsThePolynomial)
{
    struct Case {
        float t, want, tol;
    } cases[] = {
        {273.0f, 6.1077995f, 1e-6f}, // the constant term at 0 deg C (offset 273, not 273.15)
        {293.0f, 23.371f, 1e-3f},
        {303.0f, 42.43f, 0.02f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(vpres(c.t), c.want, c.tol) << c.t;
}

TEST(ColumnProperties, DensityViscosityAndDiffusivitiesAtANode)
{
    // Nodes 2 and 3 are the interior, 1 and 4 the mirror nodes. props() works on the shared
    // blocks, so grid, pressure and fields must be filled first.
    cgrid.nx = 4;
    cgrid.nr = 4;
    cprob.pabs = 101300.0f;
    for (int j = 1; j <= 4; j++)
        for (int i = 1; i <= 4; i++) {
            cvar.t(i, j) = 293.15f;
            cvar.p(i, j) = 0.0f;
        }
    // One colder node, so that the mirror checks at (4, 3) and (3, 4) would notice a copy taken
    // from any other interior node.
    cvar.t(3, 3) = 273.0f;
    props();
    EXPECT_NEAR(cprop.den(2, 2), 1.2053f, 1e-4f);
    EXPECT_NEAR(cprop.vis(2, 2), 1.8014e-5f, 1e-9f);
    // Conductivity over specific heat: 0.0252 / 1006.5, about 2.504e-5.
    EXPECT_NEAR(cprop.gamt(2, 2), (4.39f + 0.071f * 293.15f) * 0.001f / 1006.5f, 1e-10f);
    // At 273 K and 101300 Pa the vapour diffusivity is 0.211 cm2/s.
    EXPECT_NEAR(cprop.gamc(3, 3) / cprop.den(3, 3), 0.211e-4f, 1e-9f);
    // Mirror nodes and corners take the adjacent interior values.
    EXPECT_EQ(cprop.den(1, 1), cprop.den(2, 2));
    EXPECT_EQ(cprop.den(4, 3), cprop.den(3, 3));
    EXPECT_EQ(cprop.den(3, 4), cprop.den(3, 3));
}

TEST(ColumnGrid, PlugInletNodesAndDerivedFaces)
{
    // setup_case() places the nodes and geom() derives faces and widths from them, so the order
    // matters.
    ASSERT_TRUE(setup_case(client_case(), column_params(50, 20)));
    geom();
    const CGRID &g = cgrid;
    EXPECT_EQ(cprob.nsam, 2);
    EXPECT_NEAR(g.r[2], 0.001143f, 1e-7f);
    // Nodes 3 to 19 sit in the middle of 17 equal cells of about 0.000542 between 0.002286 and the
    // wall at 0.0115, which puts node 3 at about 0.002557.
    const float d = (0.0115f - 0.002286f) / 17.0f;
    for (int j = 3; j <= 19; j++)
        EXPECT_NEAR(g.r[j], 0.002286f + d * ((float)(j - 3) + 0.5f), 1e-6f) << j;
    // Mirrored about the wall, as node 1 is about the axis, so that the face midway falls on the
    // boundary.
    EXPECT_FLOAT_EQ(g.r[20], 2.0f * 0.0115f - g.r[19]);
    EXPECT_FLOAT_EQ(g.r[1], -g.r[2]);
    // Nodes 2 to 49 are 48 cells over a length of 0.5, the first node half a cell in.
    EXPECT_NEAR(g.x[2], 0.5f / 96.0f, 1e-7f);
    EXPECT_NEAR(g.x[49] - g.x[48], 0.5f / 48.0f, 1e-6f);
    EXPECT_LT(g.x[1], 0.0f);
    EXPECT_NEAR(g.x[50], 0.5f + 0.5f / 96.0f, 1e-6f);
    // Inlet plane, outlet plane, axis and wall lie on faces.
    EXPECT_NEAR(g.xu[2], 0.0f, 1e-7f);
    EXPECT_NEAR(g.xu[50], 0.5f, 1e-6f);
    EXPECT_EQ(g.rv[2], 0.0f);
    EXPECT_NEAR(g.rv[20], 0.0115f, 1e-7f);
    EXPECT_EQ(g.wx[1], 0.0f);
    EXPECT_EQ(g.wxu[2], 0.0f);
    EXPECT_FLOAT_EQ(g.wr[2], 0.5f * (g.r[3] - g.r[1]));
}

TEST(ColumnGrid, NodeCountsAboveTheBlockAreCut)
{
    // 150 must stay above NMAX for this to test the cut; the set-up still succeeds.
    ASSERT_TRUE(setup_case(client_case(), column_params(150, 150)));
    EXPECT_EQ(cgrid.nx, NMAX);
    EXPECT_EQ(cgrid.nr, NMAX);
}

TEST(ColumnGrid, PlacementRoutinesSpanTheirInterval)
{
    float arr[NMAX + 2] = {};
    float q = 1.2f;
    grid2(arr, NMAX, 0.0f, 1.0f, 2, 11, q);
    // The gaps grow by q and the half cells at both ends close the span.
    EXPECT_NEAR((arr[4] - arr[3]) / (arr[3] - arr[2]), 1.2f, 1e-5f);
    // Twice the first half cell. Ten cells growing by 1.2 give qn = 1.2^10, about 6.19, so the
    // closing half cell is 6.19 times the first.
    float d1 = 2.0f * (arr[2] - 0.0f);
    float qn = 1.0f;
    for (int k = 0; k < 10; k++)
        qn *= 1.2f;
    EXPECT_NEAR(arr[11] + qn * d1 / 2.0f, 1.0f, 1e-5f);
    // The ratio is passed as a variable because grid2() writes the value it used back: 9 comes
    // back as 5.
    float clamp = 9.0f;
    grid2(arr, NMAX, 0.0f, 1.0f, 2, 11, clamp);
    EXPECT_EQ(clamp, 5.0f);

    float beta = 1.5f;
    grid3(arr, NMAX, 0.0f, 2.0f, 1, 9, beta);
    // Clustered symmetrically toward both ends about the middle.
    EXPECT_NEAR(arr[5], 1.0f, 1e-6f);
    EXPECT_NEAR(arr[1] + arr[9], 2.0f, 1e-5f);
    EXPECT_LT(arr[2] - arr[1], arr[5] - arr[4]);

    float tau = 3.0f;
    grid4(arr, NMAX, 0.0f, 1.0f, 0.5f, 1, 9, tau);
    for (int k = 2; k <= 9; k++)
        EXPECT_GT(arr[k], arr[k - 1]) << k;
    // A zero tau is raised to 1e-6, and the caller sees the raised value.
    float tiny = 0.0f;
    grid4(arr, NMAX, 0.0f, 1.0f, 0.5f, 1, 9, tiny);
    EXPECT_EQ(tiny, 1e-6f);
}
