/*
 * Reads polynomial coefficients from a separated text and applies them to values, directly or in
 * an integrated form. Coefficients are stored by rising power, starting with the constant. A
 * polynomial without coefficients leaves values unchanged, and a missing input value stays
 * missing. The array belongs to the polynomial: build it first, apply it as often as needed, then
 * free it.
 */
#include "physunits.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "consts.h"
#include "diag.h"
#include "util.h"

void PHYSUNITS_buildpoly(PHYSUNITS_poly *poly, const char *str)
{
    if (!VAK_CHECK_NOERR(poly != NULL))
        return;
    poly->coeff = NULL;
    poly->n_coeff = 0;
    poly->sz_coeff = 0;
    if (!str || !str[0])
        return;
    char field[32];
    for (int i = 0; UTIL_stringfield(str, ",;:", i, field, sizeof field); i++) {
        size_t n = (size_t)i + 1;
        if (n > poly->sz_coeff) {
            size_t sz = 0;
            double *grown = NULL;
            if (UTIL_roundup_p2_size(n, &sz) && sz <= SIZE_MAX / sizeof(double))
                grown = (double *)realloc(poly->coeff, sz * sizeof(double));
            // On failure the polynomial is emptied rather than left shortened, so applying it
            // returns values unchanged.
            if (!grown) {
                VAK_ASSERT_FAILED_ERRNO("realloc(poly->coeff, sz * sizeof(double)) != NULL");
                PHYSUNITS_freepoly(poly);
                return;
            }
            poly->coeff = grown;
            poly->sz_coeff = sz;
        }
        double c = UTIL_atofv(field);
        // A coefficient read as missing counts as 0, which keeps the later ones at their powers.
        poly->coeff[i] = c == MVC ? 0 : c;
        poly->n_coeff = n;
    }
}

double PHYSUNITS_applypoly(const PHYSUNITS_poly *poly, double val)
{
    if (val == MVC)
        return MVC;
    if (!poly || !poly->coeff || poly->n_coeff == 0)
        return val;
    // Coefficients 1, 2, 3 at the value 2 give 1 + 4 + 12 = 17.
    double sum = 0, power = 1;
    for (size_t k = 0; k < poly->n_coeff; k++) {
        sum += poly->coeff[k] * power;
        power *= val;
    }
    // An overflow is no value: it would reach records and messages.
    return FINITE_OR_MVC(sum);
}

double PHYSUNITS_applypoly_integrated(const PHYSUNITS_poly *poly, double val, double t, double ddX)
{
    if (val == MVC)
        return MVC;
    if (!poly || !poly->coeff || poly->n_coeff == 0)
        return val;
    // Needed only from here on, since the constant term is multiplied by t.
    if (t == MVC)
        return MVC;
    const double *c = poly->coeff;
    double r = c[0] * t;
    if (poly->n_coeff >= 2)
        r += c[1] * val;
    if (poly->n_coeff <= 2)
        return r;
    if (ddX == MVC)
        return val;
    double p = ddX * ddX;
    for (size_t k = 2; k < poly->n_coeff; k++) {
        p *= val;
        r += c[k] * p / (double)(k + 1);
    }
    return r;
}

void PHYSUNITS_freepoly(PHYSUNITS_poly *poly)
{
    if (!poly)
        return;
    free(poly->coeff);
    poly->coeff = NULL;
    poly->n_coeff = 0;
    poly->sz_coeff = 0;
}
