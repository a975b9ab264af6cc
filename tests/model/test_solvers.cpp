// The line solvers on small five-point systems with known solutions.
#include <gtest/gtest.h>

#include <cmath>

#include "dmt_model.h"

using namespace dmt;

namespace {

constexpr int NX = 7, NR = 6; // interior i = 2..6, j = 2..5

float known(int i, int j)
{
    return 1.0f + 0.3f * (float)i - 0.2f * (float)(j * j) + 0.05f * (float)(i * j);
}

// The neighbours a node is coupled to.
enum Coupling {
    DIAGONAL = 0,
    NORTH = 1,
    SOUTH = 2,
    EAST = 4,
    WEST = 8,
    ALONG_J = NORTH | SOUTH,
    ALONG_I = EAST | WEST,
    FULL = ALONG_J | ALONG_I
};

// Coefficients of a diagonally dominant system whose solution is known(),
// with the boundary values of the field already in place.
void build_system(int cpl, Field &phi)
{
    cgrid.nx = NX;
    cgrid.nr = NR;
    for (int j = 1; j <= NR; j++) {
        for (int i = 1; i <= NX; i++) {
            float s = 0.1f * (float)((i * 7 + j * 3) % 5);
            ccoef.an(i, j) = cpl & NORTH ? 1.0f + s : 0.0f;
            ccoef.as(i, j) = cpl & SOUTH ? 0.8f : 0.0f;
            ccoef.ae(i, j) = cpl & EAST ? 1.2f - s : 0.0f;
            ccoef.aw(i, j) = cpl & WEST ? 0.9f : 0.0f;
            ccoef.ap(i, j) = ccoef.an(i, j) + ccoef.as(i, j) + ccoef.ae(i, j) + ccoef.aw(i, j) + 0.5f + s;
            bool inside = i >= 2 && i <= NX - 1 && j >= 2 && j <= NR - 1;
            phi(i, j) = inside ? 0.0f : known(i, j);
        }
    }
    for (int j = 2; j <= NR - 1; j++)
        for (int i = 2; i <= NX - 1; i++)
            ccoef.su(i, j) = ccoef.ap(i, j) * known(i, j) - ccoef.an(i, j) * known(i, j + 1) -
                             ccoef.as(i, j) * known(i, j - 1) - ccoef.ae(i, j) * known(i + 1, j) -
                             ccoef.aw(i, j) * known(i - 1, j);
}

float max_error(const Field &phi)
{
    float e = 0.0f;
    for (int j = 2; j <= NR - 1; j++)
        for (int i = 2; i <= NX - 1; i++)
            e = std::fmax(e, std::fabs(phi(i, j) - known(i, j)));
    return e;
}

Field g_phi, g_ref;

} // namespace

TEST(LineSolvers, ReachTheKnownSolution)
{
    struct Case {
        const char *what;
        int cpl;
        void (*solve)(Field &);
        float tol;
    } cases[] = {
        {"lisoli, diagonal, one sweep", DIAGONAL, [](Field &f) { lisoli(2, 2, NX - 1, NR - 1, f); }, 1e-6f},
        {"lisoli, lines along j, one sweep", ALONG_J, [](Field &f) { lisoli(2, 2, NX - 1, NR - 1, f); }, 1e-5f},
        {"lisolj, lines along i, one sweep", ALONG_I, [](Field &f) { lisolj(2, 2, NX - 1, NR - 1, f); }, 1e-5f},
        {"adisol, full coupling", FULL, [](Field &f) { adisol(2, 2, NX - 1, NR - 1, f, 60, 1e-6f); }, 1e-4f},
        {"simsol, diagonal, one step", DIAGONAL, [](Field &f) { simsol(2, 2, NX - 1, NR - 1, f, 1); }, 1e-6f},
        {"simsol, full coupling", FULL, [](Field &f) { simsol(2, 2, NX - 1, NR - 1, f, 60); }, 1e-4f},
    };
    for (const Case &c : cases) {
        csolv.alpha = 0.8f;
        build_system(c.cpl, g_phi);
        c.solve(g_phi);
        EXPECT_LT(max_error(g_phi), c.tol) << c.what;
        // The values around the block are read, never written.
        EXPECT_EQ(g_phi(1, 3), known(1, 3)) << c.what;
        EXPECT_EQ(g_phi(NX, 3), known(NX, 3)) << c.what;
        EXPECT_EQ(g_phi(3, NR), known(3, NR)) << c.what;
    }
}

TEST(LineSolvers, SweepCountsAndStops)
{
    // nsweep 1: exactly one pair of sweeps, whatever the residual.
    build_system(FULL, g_phi);
    build_system(FULL, g_ref);
    adisol(2, 2, NX - 1, NR - 1, g_phi, 1, 0.0f);
    lisoli(2, 2, NX - 1, NR - 1, g_ref);
    lisolj(2, 2, NX - 1, NR - 1, g_ref);
    EXPECT_EQ(max_error(g_phi), max_error(g_ref));
    EXPECT_GT(max_error(g_phi), 1e-4f); // one pair does not solve the coupled system

    // A tolerance above the first residual stops after one pair too.
    build_system(FULL, g_phi);
    adisol(2, 2, NX - 1, NR - 1, g_phi, 50, 1e30f);
    EXPECT_EQ(max_error(g_phi), max_error(g_ref));

    // simsol with no iterations leaves the field alone.
    build_system(FULL, g_phi);
    g_phi(3, 3) = 42.0f;
    simsol(2, 2, NX - 1, NR - 1, g_phi, 0);
    EXPECT_EQ(g_phi(3, 3), 42.0f);
}

TEST(LineSolvers, SimsolStepIsOneWhenTheCorrectionIsExact)
{
    // Diagonal system: the correction solves it exactly, so the step is 1
    // and alpha is left as it was.
    csolv.alpha = 0.8f;
    build_system(DIAGONAL, g_phi);
    simsol(2, 2, NX - 1, NR - 1, g_phi, 2);
    EXPECT_LT(max_error(g_phi), 1e-6f);
    EXPECT_EQ(csolv.alpha, 0.8f);
}

TEST(LineSolvers, EachSimsolSweepSolvesItsTriangularSystemInOneIteration)
{
    // The odd iterations order the nodes south and west first, the even ones
    // north and west first. A system coupled only to the nodes before a
    // node (or only to those after it) in that order has an exact factor,
    // so that iteration alone reaches the solution; the even iteration is
    // checked after an odd one that leaves the system unsolved.
    struct Case {
        const char *what;
        int cpl, nit;
        bool solved;
    } cases[] = {
        {"odd, south and west (forward substitution)", SOUTH | WEST, 1, true},
        {"odd, north and east (back substitution)", NORTH | EAST, 1, true},
        {"odd alone, north and west", NORTH | WEST, 1, false},
        {"odd alone, south and east", SOUTH | EAST, 1, false},
        {"even, north and west (forward substitution)", NORTH | WEST, 2, true},
        {"even, south and east (back substitution)", SOUTH | EAST, 2, true},
    };
    for (const Case &c : cases) {
        csolv.alpha = 0.8f;
        build_system(c.cpl, g_phi);
        simsol(2, 2, NX - 1, NR - 1, g_phi, c.nit);
        if (c.solved)
            EXPECT_LT(max_error(g_phi), 1e-5f) << c.what;
        else
            EXPECT_GT(max_error(g_phi), 1e-3f) << c.what;
    }
}
