// Node placement, derived grid quantities, fluid properties and the initial
// fields of a case.
#include <cmath>

#include "dmt_model.h"

namespace dmt {

// Nodes are centres of equal cells, half a step in from either end. With x0 = 0, span = 1 and
// nodes 2..5, d is 0.25 and the nodes are 0.125, 0.375, 0.625 and 0.875. i2 must not be below i1.
void grid1(real *arr, int /*len*/, real x0, real span, int i1, int i2)
{
    real d = span / (real)(i2 - i1 + 1);
    arr[i1] = x0 + d / 2.0f;
    for (int i = i1 + 1; i <= i2; i++)
        arr[i] = arr[i - 1] + d;
}

// Each gap is q times the one before. d1 is chosen so that half a first gap, the inner gaps and
// half a further gap fill the span: span 9, q 2 and two nodes give d1 = 2 and nodes at x0 + 1 and
// x0 + 5, with 4 left to the end. The caller gets the clamped q back.
void grid2(real *arr, int len, real x0, real span, int i1, int i2, real &q)
{
    q = std::fmin(std::fmax(q, 0.1f), 5.0f);
    // The formula for d1 is 0/0 at q = 1.
    if (q == 1.0f) {
        grid1(arr, len, x0, span, i1, i2);
        return;
    }
    int n = i2 - i1 + 1;
    real qn = std::pow(q, (real)n);
    real d1 = 2.0f * span * (1.0f - q) / (1.0f + q - qn - qn * q);
    arr[i1] = x0 + d1 / 2.0f;
    real gap = d1;
    for (int i = i1 + 1; i <= i2; i++) {
        gap *= q;
        arr[i] = arr[i - 1] + gap;
    }
}

// Crowds nodes toward both ends, more strongly as beta nears 1. k = 0 would give x0 and k = n + 2
// would give x0 + span; halfway between, the exponent is 0, g is 1 and the node is x0 + span / 2.
// The lower clamp keeps beta - 1 from becoming a zero divisor.
void grid3(real *arr, int /*len*/, real x0, real span, int i1, int i2, real &beta)
{
    beta = std::fmin(std::fmax(beta, 1.000001f), 10.0f);
    int n = i2 - i1;
    real ratio = (beta + 1.0f) / (beta - 1.0f);
    for (int k = 1; k <= n + 1; k++) {
        real g = std::pow(ratio, (real)(2 * k) / (real)(n + 2) - 1.0f);
        arr[i1 + k - 1] = x0 + (span / 2.0f) * (g * (beta + 1.0f) - beta + 1.0f) / (g + 1.0f);
    }
}

// Crowds nodes around x0 + d, more strongly as tau grows. With d = span / 2, b comes out as 0.5. d
// must be above zero, or b is zero and so is the divisor sinh(tau * b).
void grid4(real *arr, int /*len*/, real x0, real span, real d, int i1, int i2, real &tau)
{
    real ep, em;
    if (tau <= 1e-6f) {
        tau = 1e-6f;
        ep = 1.000001f;
        em = 0.999999f;
    } else if (tau >= 25.0f) {
        tau = 25.0f;
        ep = 7.2004903e10f;
        em = 1.3887944e-11f;
    } else {
        ep = std::exp(tau);
        em = std::exp(-tau);
    }
    real b = std::log((1.0f + (ep - 1.0f) * d / span) / (1.0f + (em - 1.0f) * d / span)) / (2.0f * tau);
    int n = i2 - i1;
    for (int k = 1; k <= n + 1; k++)
        arr[i1 + k - 1] = x0 + d * (1.0f + std::sinh(tau * ((real)k / (real)(n + 2) - b)) / std::sinh(tau * b));
}

// Needs x, r, nx and nr set. Faces lie midway between nodes: xu[i] is the west face of cell i and
// rv[j] its south face, where u(i, j) and v(i, j) sit. Nodes at 1, 2 and 4 give faces 1.5 and 3
// and a middle width wx of 1.5.
void geom()
{
    CGRID &g = cgrid;
    const int nx = g.nx, nr = g.nr;
    g.nxm1 = nx - 1;
    g.nrm1 = nr - 1;
    for (int j = 1; j <= nr; j++)
        g.rfac[j] = g.r[j];

    for (int i = 1; i <= nx - 1; i++) {
        g.dxe[i] = g.x[i + 1] - g.x[i];
        g.dxw[i + 1] = g.dxe[i];
    }
    g.dxe[nx] = g.dxw[1] = 0.0f;
    for (int j = 1; j <= nr - 1; j++) {
        g.drn[j] = g.r[j + 1] - g.r[j];
        g.drs[j + 1] = g.drn[j];
    }
    g.drn[nr] = g.drs[1] = 0.0f;

    for (int i = 2; i <= nx - 1; i++)
        g.wx[i] = 0.5f * (g.dxe[i] + g.dxw[i]);
    g.wx[1] = g.wx[nx] = 0.0f;
    for (int j = 2; j <= nr - 1; j++)
        g.wr[j] = 0.5f * (g.drn[j] + g.drs[j]);
    g.wr[1] = g.wr[nr] = 0.0f;

    for (int i = 2; i <= nx; i++)
        g.xu[i] = 0.5f * (g.x[i - 1] + g.x[i]);
    g.xu[1] = 0.0f;

    for (int i = 2; i <= nx - 1; i++) {
        g.dxeu[i] = g.xu[i + 1] - g.xu[i];
        g.dxwu[i + 1] = g.dxeu[i];
    }
    g.dxeu[1] = g.dxwu[1] = g.dxwu[2] = g.dxeu[nx] = 0.0f;
    // Starts at 3 because u(2, j) is the inlet value and has no equation of its own.
    for (int i = 3; i <= nx - 1; i++)
        g.wxu[i] = 0.5f * (g.dxeu[i] + g.dxwu[i]);
    g.wxu[1] = g.wxu[2] = 0.0f;

    g.rfacv[1] = g.rv[1] = 0.0f;
    for (int j = 2; j <= nr; j++) {
        g.rfacv[j] = 0.5f * (g.rfac[j] + g.rfac[j - 1]);
        g.rfacc[j] = 0.5f * (g.rfacv[j] + g.rfacv[j - 1]);
        g.rv[j] = 0.5f * (g.r[j] + g.r[j - 1]);
    }

    for (int j = 2; j <= nr - 1; j++) {
        g.drnv[j] = g.rv[j + 1] - g.rv[j];
        g.drsv[j + 1] = g.drnv[j];
    }
    g.drnv[nr] = g.drsv[1] = g.drsv[2] = 0.0f;
    for (int j = 3; j <= nr - 1; j++)
        g.wrv[j] = 0.5f * (g.drnv[j] + g.drsv[j]);
    g.wrv[1] = g.wrv[2] = g.wrv[nr] = 0.0f;
}

real vpres(real t)
{
    real y = t - 273.0f;
    return a[0] + y * (a[1] + y * (a[2] + y * (a[3] + y * (a[4] + y * (a[5] + y * a[6])))));
}

// Density must come first at each node, since gamc multiplies by it. gamt is divided by cp_air
// because the temperature equation carries plain mass fluxes without a heat capacity.
void props()
{
    const int nx = cgrid.nx, nr = cgrid.nr;
    Field &den = cprop.den, &vis = cprop.vis, &gamt = cprop.gamt, &gamc = cprop.gamc;
    for (int j = 2; j <= nr - 1; j++) {
        for (int i = 2; i <= nx - 1; i++) {
            real pl = cprob.pabs + cvar.p(i, j);
            real tl = cvar.t(i, j);
            den(i, j) = wair * pl / (rgas * tl);
            vis(i, j) = 1.59e-5f + 4.8999986e-8f * (tl - 250.0f);
            gamt(i, j) = (4.39f + 0.071f * tl) * 0.001f / cp_air;
            gamc(i, j) = 0.211f * 1e-4f * std::pow(tl / 273.0f, 1.94f) * (101300.0f / pl) * den(i, j);
        }
    }
    Field *all[4] = {&den, &vis, &gamt, &gamc};
    for (Field *f : all) {
        // Rows are copied before columns, so the corners pick up values already filled in.
        for (int i = 2; i <= nx - 1; i++) {
            (*f)(i, 1) = (*f)(i, 2);
            (*f)(i, nr) = (*f)(i, nr - 1);
        }
        for (int j = 1; j <= nr; j++) {
            (*f)(1, j) = (*f)(2, j);
            (*f)(nx, j) = (*f)(nx - 1, j);
        }
    }
}

namespace {

real saturated_conc(real t)
{
    return vpres(t) * 100.0f / (rgas * t);
}

} // namespace

void init()
{
    const CGRID &g = cgrid;
    const int nx = g.nx, nr = g.nr;
    CPROB &pb = cprob;
    Field &u = cvar.u, &t = cvar.t, &c = cvar.c;

    for (int i = 2; i <= nx - 1; i++)
        t(i, nr) = pb.tcold + std::fabs(pb.thot - pb.tcold) * g.x[i] / pb.lcol;
    t(1, nr) = t(2, nr);
    t(nx, nr) = t(nx - 1, nr);
    for (int i = 2; i <= nx - 1; i++)
        c(i, nr) = saturated_conc(t(i, nr));
    c(1, nr) = c(2, nr);
    c(nx, nr) = c(nx - 1, nr);

    for (int j = 1; j <= nr - 1; j++) {
        bool sheath = j > pb.nsam;
        real u0 = sheath ? pb.ush : pb.usam;
        real t0 = sheath ? pb.tin : pb.tsam;
        real rh = sheath ? pb.rhsh : pb.rhsam;
        if (pb.parabolic) {
            // The factor 2 keeps u0 the mean over a full round section: twice u0 on the axis, 1.5
            // u0 at half the radius, zero at the wall.
            real rr = g.r[j] / pb.rcol;
            u0 = 2.0f * u0 * (1.0f - rr * rr);
        }
        for (int i = 1; i <= nx; i++) {
            u(i, j) = u0;
            t(i, j) = t0;
            c(i, j) = rh * vpres(t0) * 100.0f / (rgas * t0);
        }
    }

    // The inflow sums below need densities from the temperatures just set.
    props();

    const Field &den = cprop.den;
    pb.mflow = 0.0f;
    pb.mflux = 0.0f;
    for (int j = 2; j <= nr - 1; j++) {
        real term = 0.5f * (den(1, j) + den(2, j)) * u(2, j) * g.rfac[j] * g.wr[j];
        pb.mflow += term;
        pb.mflux += term * u(2, j);
    }
    // contro divides the residuals by these, so they must not be zero. modu also holds the outflow
    // to mflow.
    cterm.snorm[RES_M] = pb.mflow;
    cterm.snorm[RES_U] = pb.mflux;
    cterm.snorm[RES_V] = pb.mflux;
    cterm.snorm[RES_T] = std::fmax(pb.tin, pb.tsam) * pb.mflow;
    cterm.snorm[RES_C] = pb.mflow;
}

} // namespace dmt
