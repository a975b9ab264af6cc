// The column model's routines, in the order a case meets them.
#pragma once

#include <cstdio>

#include "dmt_blocks.h"

namespace dmt {

// Grid, geometry and properties.
void grid1(real *arr, int len, real x0, real span, int i1, int i2);
void grid2(real *arr, int len, real x0, real span, int i1, int i2, real &q);
void grid3(real *arr, int len, real x0, real span, int i1, int i2, real &beta);
void grid4(real *arr, int len, real x0, real span, real d, int i1, int i2, real &tau);
void geom();
real vpres(real t);
void props();
void init();

// Line solvers over the block ist..iend, jst..jend of the current coefficients.
void lisoli(int ist, int jst, int iend, int jend, Field &phi);
void lisolj(int ist, int jst, int iend, int jend, Field &phi);
void adisol(int ist, int jst, int iend, int jend, Field &phi, int nsweep, real stol);
void simsol(int ist, int jst, int iend, int jend, Field &phi, int nit);

// Equations of one outer iteration.
void calcu();
void modu();
void calcv();
void modv();
void calcp();
void modp();
void calct();
void modt();
void calcc();
void modc();

// One case from the state left by the set-up; returns the answer of usrout.
double contro();
// Phase 4 writes the case files and computes the answer; the others do nothing.
double usrout(int phase);
// The answer of the current supersaturation field (no files, no output).
double answer();
// The supersaturation field spr from the current temperature and vapour.
void supersaturation();
void write_case_files(const char *stem);

} // namespace dmt
