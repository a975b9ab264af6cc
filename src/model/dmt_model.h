// The column model's routines, in the order a case meets them.
#pragma once

#include <cstdio>

#include "dmt_blocks.h"

namespace dmt {

// Grid, geometry and properties.
void grid1(float *arr, int len, float x0, float span, int i1, int i2);
void grid2(float *arr, int len, float x0, float span, int i1, int i2, float &q);
void grid3(float *arr, int len, float x0, float span, int i1, int i2, float &beta);
void grid4(float *arr, int len, float x0, float span, float d, int i1, int i2, float &tau);
void geom();
float vpres(float t);
void props();
void init();

// Line solvers over the block ist..iend, jst..jend of the current coefficients.
void lisoli(int ist, int jst, int iend, int jend, Field &phi);
void lisolj(int ist, int jst, int iend, int jend, Field &phi);
void adisol(int ist, int jst, int iend, int jend, Field &phi, int nsweep, float stol);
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
void write_case_files(const char *stem);

} // namespace dmt
