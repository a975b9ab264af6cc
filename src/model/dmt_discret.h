// Pieces of the discretisation shared by every transported quantity.
#pragma once

#include <cmath>

#include "dmt_blocks.h"

namespace dmt {

// Hybrid differencing of one face: central while diffusion dominates, upwind
// otherwise. "out" faces lie downstream of positive flux (north, east).
// (A plain comparison: the library's fmax is not inlined and costs a call.)
inline real larger(real a, real b) { return a > b ? a : b; }
inline real hyb_out(real f, real d) { return larger(std::fabs(f) / 2.0f, d) - f / 2.0f; }
inline real hyb_in(real f, real d) { return larger(std::fabs(f) / 2.0f, d) + f / 2.0f; }

// Sets the four neighbour coefficients of node (i, j) from the face mass
// fluxes and conductances, and the continuity correction sp = -cp; returns cp.
inline real set_hybrid(int i, int j, real fn, real fs, real fe, real fw, real dn, real ds, real de, real dw)
{
    CCOEF &k = ccoef;
    k.an(i, j) = hyb_out(fn, dn);
    k.as(i, j) = hyb_in(fs, ds);
    k.ae(i, j) = hyb_out(fe, de);
    k.aw(i, j) = hyb_in(fw, dw);
    real cp = larger(0.0f, fn - fs + fe - fw);
    k.sp(i, j) = -cp;
    return cp;
}

// Solves field phi over (ist, jst) .. (nx-1, nr-1) with the equation's own
// solver choice, sweep count and tolerance; other choices leave it unsolved.
void solve_with(int choice, int ist, int jst, Field &phi, int eq);

} // namespace dmt

namespace dmt {

enum CellKind { CELL_SCALAR, CELL_U, CELL_V };

// Completes an assembled equation over (ist, jst) .. (nx-1, nr-1): the
// central coefficient, the velocity-correction factor (when dcorr is given),
// the residual sum it returns, and the under-relaxation with urf.
real finish_equation(int ist, int jst, const Field &phi, real urf, CellKind kind, Field *dcorr);

} // namespace dmt
