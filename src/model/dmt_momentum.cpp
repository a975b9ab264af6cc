// Axial and radial momentum on their staggered cells.
#include <cmath>

#include "dmt_discret.h"
#include "dmt_model.h"

namespace dmt {

// Solves u on cells shifted half a step west, centred on the face between scalar nodes i - 1 and
// i. i starts at 3 because u(2, j) is the fixed inlet. v still comes from the previous iteration,
// while calcv afterwards sees the new u.
void calcu()
{
    const CGRID &g = cgrid;
    CCOEF &k = ccoef;
    const Field &den = cprop.den, &vis = cprop.vis;
    Field &u = cvar.u;
    const Field &v = cvar.v, &p = cvar.p;

    for (int j = 2; j <= g.nr - 1; j++) {
        for (int i = 3; i <= g.nx - 1; i++) {
            real an_ = g.wxu[i] * g.rfacv[j + 1];
            real as_ = g.wxu[i] * g.rfacv[j];
            real aew = g.rfac[j] * g.wr[j];
            real vol = g.rfac[j] * g.wxu[i] * g.wr[j];
            real rhou = 0.5f * (den(i, j) + den(i - 1, j));

            // The north face spans halves of two scalar columns, so the mass flux is the mean of
            // rho * v in both.
            real fn = 0.5f * (0.5f * (den(i - 1, j + 1) + den(i - 1, j)) * v(i - 1, j + 1) +
                              0.5f * (den(i, j + 1) + den(i, j)) * v(i, j + 1)) * an_;
            real fs = 0.5f * (0.5f * (den(i - 1, j - 1) + den(i - 1, j)) * v(i - 1, j) +
                              0.5f * (den(i, j - 1) + den(i, j)) * v(i, j)) * as_;
            // The east and west faces of a u cell fall on scalar nodes, which is why de and dw
            // take vis unaveraged.
            real fe = 0.5f * (0.5f * (den(i, j) + den(i + 1, j)) * u(i + 1, j) + rhou * u(i, j)) * aew;
            real fw = 0.5f * (0.5f * (den(i - 1, j) + den(i - 2, j)) * u(i - 1, j) + rhou * u(i, j)) * aew;

            real mun = 0.25f * (vis(i, j + 1) + vis(i, j) + vis(i - 1, j) + vis(i - 1, j + 1));
            real mus = 0.25f * (vis(i, j - 1) + vis(i, j) + vis(i - 1, j) + vis(i - 1, j - 1));
            real dn = mun * an_ / g.drn[j];
            real ds = mus * as_ / g.drs[j];
            real de = vis(i, j) * aew / g.dxeu[i];
            real dw = vis(i - 1, j) * aew / g.dxwu[i];

            // With flux 4 and conductance 1 on both axial faces, ae becomes 0 and aw becomes 4,
            // pure upwind; with flux 1 they are 0.5 and 1.5. The returned cp multiplies the old u
            // in su and offsets sp = -cp, so the pair cancels once u stops changing.
            real cp = set_hybrid(i, j, fn, fs, fe, fw, dn, ds, de, dw);
            // Holds the bare face area for now; finish_equation divides it by ap and scales it by
            // urf, giving the velocity change per unit pressure difference that calcp uses.
            k.du(i, j) = aew;

            // The parts of the viscous stress that the conductances leave out.
            real crossv = (v(i, j + 1) - v(i - 1, j + 1)) * g.rfacv[j + 1] * mun - (v(i, j) - v(i - 1, j)) * g.rfacv[j] * mus;
            real crossu = (u(i + 1, j) - u(i, j)) * vis(i, j) / g.wx[i] - (u(i, j) - u(i - 1, j)) * vis(i - 1, j) / g.wx[i - 1];
            k.su(i, j) = cp * u(i, j) + (p(i - 1, j) - p(i, j)) * aew + vol * crossv / (g.dxe[i] * g.wr[j] * g.rfac[j]) +
                         vol * crossu / g.wxu[i];
        }
    }

    // Boundary changes must precede finish_equation, which sums the links and sp into ap and takes
    // the residual before under-relaxing.
    modu();

    cterm.res_u = finish_equation(3, 2, u, crelx.urf_u, CELL_U, &k.du);
    solve_with(csolv.solver_u, 3, 2, u, EQ_U);
}

// Closes the u equation at wall, axis and outlet, then adds buoyancy to su. Runs after the
// assembly, whose coefficients it alters.
void modu()
{
    const CGRID &g = cgrid;
    const int nx = g.nx, nr = g.nr;
    CCOEF &k = ccoef;
    const Field &den = cprop.den, &vis = cprop.vis, &t = cvar.t;
    Field &u = cvar.u;

    for (int i = 3; i <= nx - 1; i++) {
        real muw = 0.5f * (vis(i - 1, nr - 1) + vis(i, nr - 1));
        k.an(i, nr - 1) = 0.0f;
        // Wall shear acts over the half cell between the last node and the wall. The wall velocity
        // is zero, so the drag enters sp alone and needs no matching term in su.
        k.sp(i, nr - 1) -= muw * g.wxu[i] * g.rfacv[nr] / (g.rv[nr] - g.r[nr - 1]);
    }

    for (int i = 2; i <= nx; i++) {
        u(i, 1) = u(i, 2);
        k.as(i, 2) = 0.0f;
    }

    // The outlet profile copies the last solved one, shifted so that the
    // outflow equals the inflow.
    real area = 0.0f, mass = 0.0f;
    for (int j = 2; j <= nr - 1; j++) {
        real rho = 0.5f * (den(nx - 1, j) + den(nx - 2, j));
        area += rho * g.rfac[j] * g.wr[j];
        mass += rho * g.rfac[j] * g.wr[j] * u(nx - 1, j);
    }
    // area is weighted by density, so the quotient is a velocity. An inflow of 10 against a mass
    // of 9 over an area of 2 gives a shift of 0.5, which restores 9 + 0.5 * 2 = 10.
    real shift = (cprob.mflow - mass) / area;
    for (int j = 2; j <= nr - 1; j++)
        u(nx, j) = u(nx - 1, j) + shift;

    // Gravity acts along the flow: gas warmer than its cross-section mean is
    // pushed against it.
    real rw2 = g.rv[nr] * g.rv[nr];
    for (int i = 2; i <= nx - 1; i++) {
        real tbar = 0.0f;
        for (int j = 2; j <= nr - 1; j++)
            tbar += (g.rv[j + 1] * g.rv[j + 1] - g.rv[j] * g.rv[j]) * t(i, j) / rw2;
        for (int j = 2; j <= nr - 1; j++) {
            // u sits between two scalar nodes, hence the averaged temperature and density. A face
            // at 303 against a mean of 300 gives -0.0981 times rhou per unit volume.
            real tface = 0.5f * (t(i, j) + t(i - 1, j));
            real rhou = 0.5f * (den(i, j) + den(i - 1, j));
            k.su(i, j) += -9.81f * (tface / tbar - 1.0f) * rhou * g.rfac[j] * g.wr[j] * g.wxu[i];
        }
    }
}

// Solves v on cells shifted half a step toward the axis, centred between rows j - 1 and j. j
// starts at 3, so v(i, 2) on the innermost face is never solved here.
void calcv()
{
    const CGRID &g = cgrid;
    CCOEF &k = ccoef;
    const Field &den = cprop.den, &vis = cprop.vis;
    Field &v = cvar.v;
    const Field &u = cvar.u, &p = cvar.p;

    for (int j = 3; j <= g.nr - 1; j++) {
        for (int i = 2; i <= g.nx - 1; i++) {
            real an_ = g.wx[i] * g.rfacc[j + 1];
            real as_ = g.wx[i] * g.rfacc[j];
            real aew = g.rfacv[j] * g.wrv[j];
            real vol = g.rfacv[j] * g.wx[i] * g.wrv[j];
            real rhov = 0.5f * (den(i, j - 1) + den(i, j));

            real fn = 0.5f * (0.5f * (den(i, j + 1) + den(i, j)) * v(i, j + 1) + rhov * v(i, j)) * an_;
            // The south face of this cell lies on scalar row j - 1, so its flux reaches back to
            // den(i, j - 2); at j = 3 that is the copied row 1 filled by props.
            real fs = 0.5f * (0.5f * (den(i, j - 2) + den(i, j - 1)) * v(i, j - 1) + rhov * v(i, j)) * as_;
            real fe = 0.5f * (0.5f * (den(i + 1, j - 1) + den(i, j - 1)) * u(i + 1, j - 1) +
                              0.5f * (den(i + 1, j) + den(i, j)) * u(i + 1, j)) * aew;
            real fw = 0.5f * (0.5f * (den(i, j - 1) + den(i - 1, j - 1)) * u(i, j - 1) +
                              0.5f * (den(i, j) + den(i - 1, j)) * u(i, j)) * aew;

            real mue = 0.25f * (vis(i + 1, j) + vis(i, j) + vis(i, j - 1) + vis(i + 1, j - 1));
            real muw = 0.25f * (vis(i, j) + vis(i - 1, j) + vis(i, j - 1) + vis(i - 1, j - 1));
            real dn = vis(i, j) * an_ / g.drnv[j];
            real ds = vis(i, j - 1) * as_ / g.drsv[j];
            real de = mue * aew / g.dxe[i];
            real dw = muw * aew / g.dxw[i];

            real cp = set_hybrid(i, j, fn, fs, fe, fw, dn, ds, de, dw);
            // Set before su, which uses it as the area for the pressure force. calcp then corrects
            // v with the same area, so force and correction agree.
            k.dv(i, j) = 0.5f * (an_ + as_);

            real crossv = (v(i, j + 1) - v(i, j)) * vis(i, j) * g.rfac[j] / g.wr[j] -
                          (v(i, j) - v(i, j - 1)) * vis(i, j - 1) * g.rfac[j - 1] / g.wr[j - 1];
            real crossu = (u(i + 1, j) - u(i + 1, j - 1)) * mue - (u(i, j) - u(i, j - 1)) * muw;
            k.su(i, j) = cp * v(i, j) + (p(i, j - 1) - p(i, j)) * k.dv(i, j) + vol * crossv / (g.wr[j] * g.rfac[j]) +
                         vol * crossu / (g.drs[j] * g.wx[i]);
            // Axisymmetric hoop stress.
            k.sp(i, j) -= vol * vis(i, j) / (g.rfacv[j] * g.rfacv[j]);
        }
    }

    modv();

    cterm.res_v = finish_equation(2, 3, v, crelx.urf_v, CELL_V, &k.dv);
    solve_with(csolv.solver_v, 2, 3, v, EQ_V);
}

// Cutting a link drops it from both ap and the neighbour sum. At the outlet this acts as a zero
// gradient; at the wall and the innermost face the neighbouring v no longer enters. The inlet link
// aw is kept, so v(1, j) still counts.
void modv()
{
    const int nx = cgrid.nx, nr = cgrid.nr;
    CCOEF &k = ccoef;
    for (int i = 2; i <= nx - 1; i++) {
        k.an(i, nr - 1) = 0.0f;
        k.as(i, 3) = 0.0f;
    }
    for (int j = 3; j <= nr - 1; j++)
        k.ae(nx - 1, j) = 0.0f;
}

} // namespace dmt
