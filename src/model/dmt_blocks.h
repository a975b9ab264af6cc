// The column model's shared state: fixed-size blocks of single-precision
// reals, nodes numbered from 1 (index 0 is never used), i varying fastest.
#pragma once

namespace dmt {

// The program computes in single precision. The benchmark's converged
// reference builds the same sources in double (DMT_REAL=double).
#ifndef DMT_REAL
#define DMT_REAL float
#endif
typedef DMT_REAL real;

constexpr int NMAX = 120;

// A field over the grid, addressed as f(i, j) with i axial and j radial.
struct Field {
    real a[NMAX + 2][NMAX + 2];
    real &operator()(int i, int j) { return a[j][i]; }
    real operator()(int i, int j) const { return a[j][i]; }
};

typedef real Line[NMAX + 2];

// Constants fixed for the program's life.
constexpr real great = 1e30f;
constexpr real pi = 3.1415927f;
constexpr real rgas = 8.314f;
constexpr real wair = 0.029f;
constexpr real cp_air = 1006.5f;
// Coefficients of the saturation vapour pressure over water (hPa, deg C).
extern const real a[7];

struct CPROB {
    bool parabolic;
    real rcol, rsam, lcol, ush, usam, tin, tsam, rhsh, rhsam, tcold, thot;
    real mflow, mflux, pabs, qtot, ratio;
    int nsam, wfiles;
    real pavg;
};

struct CIO {
    char casename[13]; // 12 characters, blank padded, NUL after
    int out_vel, out_prs, out_tmp, out_con;
};

struct CGRID {
    int ifac; // radius factors are the radial positions
    int nx, nr, nxm1, nrm1;
    Line x, r, xu, rv, rfac, rfacv, rfacc, dxe, dxw, dxeu, dxwu, wx, wxu, drn, drs, drnv, drsv, wr, wrv;
};

struct CPROP {
    int props_each_iter;
    real placeholder[4];
    Field den, den_old, vis, gamt, gamc;
};

struct CVAR {
    bool solve_flow, solve_v, solve_pp, solve_t, solve_c;
    Field u, v, p, pp, t, c;
};

struct CCOEF {
    Field ap, an, as, ae, aw, su, sp, du, dv;
};

// Residual slots in the order of the normalisers.
enum { RES_M, RES_U, RES_V, RES_T, RES_C };

struct CTERM {
    int maxit, iter;
    real tol;
    real snorm[5];
    real res_u, res_v, res_m, res_t, res_c;
    // Beside the residuals, which single precision may never bring down to
    // tol: the answer is taken every span iterations (0 = never), and the
    // case ends once the last three lie within atol times its size (taken
    // as at least 0.5 %).
    int span;
    real atol;
};

struct CRELX {
    real urf_u, urf_v, urf_p, urf_t, urf_c;
};

struct CSOLV {
    int solver_u, solver_v, solver_p, solver_t, solver_c;
    real alpha;
};

// Inner solver settings in the order u, v, pressure correction, t, c.
enum { EQ_U, EQ_V, EQ_P, EQ_T, EQ_C };

struct CTERS {
    int nsweep[5];
    real stol[5];
};

struct CPRES {
    int ipref, jpref;
};

extern CPROB cprob;
extern CIO cio;
extern CGRID cgrid;
extern CPROP cprop;
extern CVAR cvar;
extern CCOEF ccoef;
extern CTERM cterm;
extern CRELX crelx;
extern CSOLV csolv;
extern CTERS cters;
extern CPRES cpres;
// Supersaturation in percent at the interior nodes, kept from case to case.
extern Field spr;

} // namespace dmt
