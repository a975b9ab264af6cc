// The column model's shared state: fixed-size blocks of single-precision
// reals, nodes numbered from 1 (index 0 is never used), i varying fastest.
#pragma once

namespace dmt {

constexpr int NMAX = 120;

// A field over the grid, addressed as f(i, j) with i axial and j radial.
struct Field {
    float a[NMAX + 2][NMAX + 2];
    float &operator()(int i, int j) { return a[j][i]; }
    float operator()(int i, int j) const { return a[j][i]; }
};

typedef float Line[NMAX + 2];

// Constants fixed for the program's life.
constexpr float great = 1e30f;
constexpr float pi = 3.1415927f;
constexpr float rgas = 8.314f;
constexpr float wair = 0.029f;
constexpr float cp_air = 1006.5f;
// Coefficients of the saturation vapour pressure over water (hPa, deg C).
extern const float a[7];

struct CPROB {
    bool parabolic;
    float rcol, rsam, lcol, ush, usam, tin, tsam, rhsh, rhsam, tcold, thot;
    float mflow, mflux, pabs, qtot, ratio;
    int nsam, wfiles;
    float pavg;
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
    float placeholder[4];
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
    float tol;
    float snorm[5];
    float res_u, res_v, res_m, res_t, res_c;
};

struct CRELX {
    float urf_u, urf_v, urf_p, urf_t, urf_c;
};

struct CSOLV {
    int solver_u, solver_v, solver_p, solver_t, solver_c;
    float alpha;
};

// Inner solver settings in the order u, v, pressure correction, t, c.
enum { EQ_U, EQ_V, EQ_P, EQ_T, EQ_C };

struct CTERS {
    int nsweep[5];
    float stol[5];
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
