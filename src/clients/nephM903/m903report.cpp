/*
 * Turns report text into numbers and derives humidity and reference scattering, keeping no state
 * between calls. Parsing fills the whole result or fails without touching it. The two calculations
 * answer unusable input with MVC or the 545 nm constant.
 */
#include "m903report.h"

#include <cmath>
#include <cstdlib>

#include "util.h"

const double M903_rayleigh_545 = 1.2716e-5;

namespace {

constexpr int kFields = 5;
const char kSpace[] = " \t\n\r";

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

} // namespace

BOOL M903_parse(const char *line, M903_report *r)
{
    while (*line == ' ' || *line == '\t' || *line == '\n' || *line == '\r')
        line++;
    double v[kFields];
    for (int i = 0; i < kFields; i++) {
        char field[64];
        if (!UTIL_stringfield_consec(line, kSpace, i, field, sizeof field) || field[0] == '\0')
            return FALSE;
        // Text where a number belongs makes the report bad, not a zero.
        char *end;
        double x = strtod(field, &end);
        if (end == field)
            return FALSE;
        v[i] = FINITE_OR_MVC(x);
    }
    *r = {v[0], v[1], v[2], v[3], v[4]};
    return TRUE;
}

double M903_rh_neph(double T_inlet, double RH_inlet, double T_neph)
{
    if (missing(T_inlet) || missing(RH_inlet) || missing(T_neph))
        return MVC;
    if (!(T_inlet > -100 && T_inlet <= 50 && RH_inlet > 0 && RH_inlet <= 100))
        return MVC;
    // Dew point from the inlet, then humidity at T_neph: 20 C and 50 percent give Td near 9.4 C,
    // which at 25 C is about 36.7 percent. RH_inlet of 0 was refused above because its logarithm
    // is infinite.
    const double Td = 1 / (log(RH_inlet / 100) / -5423 + 1 / (T_inlet + 273.15)) - 273.15;
    const double rh = 100 * exp((1 / (T_neph + 273.15) - 1 / (Td + 273.15)) * 5423);
    return FINITE_OR_MVC(rh);
}

double M903_rayleigh_green(const char *wavelength)
{
    const double nm = wavelength != NULL ? UTIL_atofv(wavelength) : MVC;
    if (missing(nm) || nm <= 0)
        return M903_rayleigh_545;
    const double r = 1.226e-5 * pow(550 / nm, 4);
    return std::isfinite(r) ? r : M903_rayleigh_545;
}
