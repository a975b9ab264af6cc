// Calibration polynomials built from a text list of coefficients.
#pragma once

#include <cstddef>

typedef struct {
    double *coeff; // constant term first; null while there is none
    size_t n_coeff;
    size_t sz_coeff;
} PHYSUNITS_poly;

// Starts from an empty polynomial without releasing an earlier array:
// release it first with PHYSUNITS_freepoly.
void PHYSUNITS_buildpoly(PHYSUNITS_poly *poly, const char *str);
// MVC stays MVC; a result that is not finite is MVC as well.
double PHYSUNITS_applypoly(const PHYSUNITS_poly *poly, double val);
// For a raw quantity summed over time t, with ddX the current raw rate.
double PHYSUNITS_applypoly_integrated(const PHYSUNITS_poly *poly, double val, double t, double ddX);
void PHYSUNITS_freepoly(PHYSUNITS_poly *poly);
