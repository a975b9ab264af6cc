// The outer iteration of a case: pressure correction, temperature and vapour
// equations, residuals and the convergence test.
#include <cmath>

#include "dmt_discret.h"
#include "dmt_model.h"

namespace dmt {

void solve_with(int choice, int ist, int jst, Field &phi, int eq)
{
    if (choice == 1)
        adisol(ist, jst, cgrid.nxm1, cgrid.nrm1, phi, cters.nsweep[eq], cters.stol[eq]);
    else if (choice == 2)
        simsol(ist, jst, cgrid.nxm1, cgrid.nrm1, phi, cters.nsweep[eq]);
}

real finish_equation(int ist, int jst, const Field &phi, real urf, CellKind kind, Field *dcorr)
{
    const CGRID &g = cgrid;
    CCOEF &k = ccoef;
    real res = 0.0f;
    for (int j = jst; j <= g.nr - 1; j++) {
        for (int i = ist; i <= g.nx - 1; i++) {
            real vol = kind == CELL_U   ? g.rfac[j] * g.wxu[i] * g.wr[j]
                       : kind == CELL_V ? g.rfacv[j] * g.wx[i] * g.wrv[j]
                                        : g.wx[i] * g.rfac[j] * g.wr[j];
            k.ap(i, j) = k.an(i, j) + k.as(i, j) + k.ae(i, j) + k.aw(i, j) - k.sp(i, j);
            if (dcorr)
                (*dcorr)(i, j) = (*dcorr)(i, j) / k.ap(i, j);
            real r = k.an(i, j) * phi(i, j + 1) + k.as(i, j) * phi(i, j - 1) + k.ae(i, j) * phi(i + 1, j) +
                     k.aw(i, j) * phi(i - 1, j) - k.ap(i, j) * phi(i, j) + k.su(i, j);
            // A node held by a huge source counts as fixed.
            if (-k.sp(i, j) > 0.5f * great * vol)
                r = r / (great * vol);
            res += std::fabs(r);
            k.ap(i, j) = k.ap(i, j) / urf;
            k.su(i, j) = k.su(i, j) + (1.0f - urf) * k.ap(i, j) * phi(i, j);
            if (dcorr)
                (*dcorr)(i, j) = (*dcorr)(i, j) * urf;
        }
    }
    return res;
}

void calcp()
{
    const CGRID &g = cgrid;
    const int nx = g.nx, nr = g.nr;
    CCOEF &k = ccoef;
    const Field &den = cprop.den;
    Field &u = cvar.u, &v = cvar.v, &p = cvar.p, &pp = cvar.pp;

    cterm.res_m = 0.0f;
    for (int j = 2; j <= nr - 1; j++) {
        for (int i = 2; i <= nx - 1; i++) {
            real an_ = g.wx[i] * g.rfacv[j + 1];
            real as_ = g.wx[i] * g.rfacv[j];
            real aew = g.rfac[j] * g.wr[j];
            real rn = 0.5f * (den(i, j) + den(i, j + 1));
            real rs = 0.5f * (den(i, j) + den(i, j - 1));
            real re = 0.5f * (den(i, j) + den(i + 1, j));
            real rw = 0.5f * (den(i, j) + den(i - 1, j));
            k.an(i, j) = rn * an_ * k.dv(i, j + 1);
            k.as(i, j) = rs * as_ * k.dv(i, j);
            k.ae(i, j) = re * aew * k.du(i + 1, j);
            k.aw(i, j) = rw * aew * k.du(i, j);
            k.sp(i, j) = 0.0f;
            real smass = re * u(i + 1, j) * aew - rw * u(i, j) * aew + rn * v(i, j + 1) * an_ - rs * v(i, j) * as_;
            k.su(i, j) = -smass;
            cterm.res_m += std::fabs(smass);
        }
    }

    modp();

    for (int j = 2; j <= nr - 1; j++)
        for (int i = 2; i <= nx - 1; i++)
            k.ap(i, j) = k.an(i, j) + k.as(i, j) + k.ae(i, j) + k.aw(i, j) - k.sp(i, j);
    solve_with(csolv.solver_p, 2, 2, pp, EQ_P);

    for (int j = 2; j <= nr - 1; j++) {
        for (int i = 2; i <= nx - 1; i++) {
            if (i != 2)
                u(i, j) += k.du(i, j) * (pp(i - 1, j) - pp(i, j));
            if (j != 2)
                v(i, j) += k.dv(i, j) * (pp(i, j - 1) - pp(i, j));
        }
    }
    // The reference node's correction is taken out everywhere, so p there stays put.
    real q = pp(cpres.ipref, cpres.jpref);
    for (int j = 2; j <= nr - 1; j++) {
        for (int i = 2; i <= nx - 1; i++) {
            p(i, j) += crelx.urf_p * (pp(i, j) - q);
            pp(i, j) = 0.0f;
        }
    }
}

// The zero boundary entries of du and dv already close the boundaries.
void modp() {}

namespace {

// Assembles the transport of a scalar with diffusion coefficient gam.
void assemble_scalar(const Field &phi, const Field &gam)
{
    const CGRID &g = cgrid;
    CCOEF &k = ccoef;
    const Field &den = cprop.den, &u = cvar.u, &v = cvar.v;
    for (int j = 2; j <= g.nr - 1; j++) {
        for (int i = 2; i <= g.nx - 1; i++) {
            real an_ = g.wx[i] * g.rfacv[j + 1];
            real as_ = g.wx[i] * g.rfacv[j];
            real aew = g.rfac[j] * g.wr[j];
            real fn = 0.5f * (den(i, j) + den(i, j + 1)) * v(i, j + 1) * an_;
            real fs = 0.5f * (den(i, j) + den(i, j - 1)) * v(i, j) * as_;
            real fe = 0.5f * (den(i, j) + den(i + 1, j)) * u(i + 1, j) * aew;
            real fw = 0.5f * (den(i, j) + den(i - 1, j)) * u(i, j) * aew;
            real dn = 0.5f * (gam(i, j) + gam(i, j + 1)) * an_ / g.drn[j];
            real ds = 0.5f * (gam(i, j) + gam(i, j - 1)) * as_ / g.drs[j];
            real de = 0.5f * (gam(i, j) + gam(i + 1, j)) * aew / g.dxe[i];
            real dw = 0.5f * (gam(i, j) + gam(i - 1, j)) * aew / g.dxw[i];
            real cp = set_hybrid(i, j, fn, fs, fe, fw, dn, ds, de, dw);
            k.su(i, j) = cp * phi(i, j);
        }
    }
}

real saturated_conc(real t)
{
    return vpres(t) * 100.0f / (rgas * t);
}

// Axis symmetry, zero-gradient outlet and a fixed wall value over the half
// cell between the last node and the wall. The inlet couples to the fixed
// mirror values as it is.
void mod_scalar(Field &phi, const Field &gam, bool vapour)
{
    const CGRID &g = cgrid;
    const int nx = g.nx, nr = g.nr;
    CCOEF &k = ccoef;
    for (int i = 2; i <= nx - 1; i++) {
        phi(i, 1) = phi(i, 2);
        k.as(i, 2) = 0.0f;
    }
    for (int j = 2; j <= nr - 1; j++) {
        phi(nx, j) = phi(nx - 1, j);
        k.ae(nx - 1, j) = 0.0f;
    }
    for (int i = 2; i <= nx - 1; i++) {
        real tw = cvar.t(i, nr);
        real wall = vapour ? saturated_conc(tw) : tw;
        real cond = gam(i, nr - 1) * g.wx[i] * g.rfacv[nr] / (g.rv[nr] - g.r[nr - 1]);
        k.an(i, nr - 1) = 0.0f;
        k.su(i, nr - 1) += cond * wall;
        k.sp(i, nr - 1) -= cond;
    }
}

} // namespace

void modt() { mod_scalar(cvar.t, cprop.gamt, false); }
void modc() { mod_scalar(cvar.c, cprop.gamc, true); }

void calct()
{
    assemble_scalar(cvar.t, cprop.gamt);
    modt();
    cterm.res_t = finish_equation(2, 2, cvar.t, crelx.urf_t, CELL_SCALAR, nullptr);
    solve_with(csolv.solver_t, 2, 2, cvar.t, EQ_T);
}

void calcc()
{
    assemble_scalar(cvar.c, cprop.gamc);
    modc();
    cterm.res_c = finish_equation(2, 2, cvar.c, crelx.urf_c, CELL_SCALAR, nullptr);
    solve_with(csolv.solver_c, 2, 2, cvar.c, EQ_C);
}

namespace {

bool converged()
{
    const CTERM &ct = cterm;
    const real res[5] = {ct.res_m, ct.res_u, ct.res_v, ct.res_t, ct.res_c};
    for (real r : res)
        if (!(r <= ct.tol)) // a non-finite residual never converges
            return false;
    return true;
}

} // namespace

namespace {

// Answers taken one span apart: the case ends when all of them lie within
// atol of the answer's size. Single precision leaves the answer wandering by
// a few thousandths of a percent, so one span's change alone can be small by
// chance while the answer is still on its way.
constexpr int SETTLE_SAMPLES = 3;

// Only while the vapour is solved: otherwise the answer stands still.
bool answer_settled(double last[SETTLE_SAMPLES])
{
    const CTERM &ct = cterm;
    if (ct.span < 1 || !cio.out_con || ct.iter % ct.span != 0)
        return false;
    supersaturation();
    for (int k = SETTLE_SAMPLES - 1; k > 0; k--)
        last[k] = last[k - 1];
    last[0] = answer();
    double lo = last[0], hi = last[0];
    for (int k = 1; k < SETTLE_SAMPLES; k++) {
        if (!std::isfinite(last[k]))
            return false;
        lo = std::fmin(lo, last[k]);
        hi = std::fmax(hi, last[k]);
    }
    return hi - lo <= (double)ct.atol * std::fmax(std::fabs(last[0]), 0.5);
}

} // namespace

double contro()
{
    init();
    cterm.iter = 0;
    props();
    usrout(1);
    double last[SETTLE_SAMPLES] = {(double)NAN, (double)NAN, (double)NAN};
    for (;;) {
        cterm.iter++;
        if (cvar.solve_flow) {
            calcu();
            calcv();
            calcp();
        }
        if (cvar.solve_t)
            calct();
        if (cvar.solve_c)
            calcc();
        if (cprop.props_each_iter)
            props();

        cterm.res_m /= cterm.snorm[RES_M];
        cterm.res_u /= cterm.snorm[RES_U];
        cterm.res_v /= cterm.snorm[RES_V];
        cterm.res_t /= cterm.snorm[RES_T];
        cterm.res_c /= cterm.snorm[RES_C];
        // The set-up refuses a limit below 1, so the counter always meets it.
        if (converged() || answer_settled(last) || cterm.iter >= cterm.maxit)
            break;
        usrout(2);
    }
    usrout(2);
    usrout(3);
    return usrout(4);
}

} // namespace dmt
