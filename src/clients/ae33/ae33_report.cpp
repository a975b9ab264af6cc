/*
 * Turns one data line into an AE33_report. The time stamp gives the clock offset, and the reported
 * pressure and temperature give one density ratio that is applied to both flows and all
 * concentrations. Parsing stops at the first required field that is missing, when part of the
 * report may already be filled, so a caller must not use it after FALSE.
 */
#include "ae33_report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

const char kSeps[] = ", \t\r\n";

// The size is fixed here, so out must have room for 64 bytes.
BOOL field(const char *line, int i, char *out)
{
    return UTIL_stringfield_consec(line, kSeps, i, out, 64);
}

BOOL number(const char *line, int i, double *v)
{
    char f[64];
    if (!field(line, i, f))
        return FALSE;
    *v = UTIL_atofv(f);
    return TRUE;
}

// Each part within lo..hi: beyond, the struct tm fields would overflow.
BOOL three_ints(const char *text, const int lo[3], const int hi[3], int out[3])
{
    for (int i = 0; i < 3; i++) {
        char f[64];
        if (!UTIL_stringfield(text, "/:", i, f, sizeof f) || f[0] == '\0')
            return FALSE;
        long v;
        if (!UTIL_read_int(f, lo[i], hi[i], &v))
            return FALSE;
        out[i] = (int)v;
    }
    return TRUE;
}

// Flow shrinks with the density ratio: 5000 at a ratio of 0.9 gives 4.5.
double standard_flow(double q, double d)
{
    return q == MVC ? MVC : FINITE_OR_MVC(q / 1000.0 * d);
}

// Concentration is divided by the ratio, since the same mass sits in a smaller standard volume:
// 900 at 0.9 gives 1.0.
double standard_conc(double x, double d)
{
    return x == MVC ? MVC : FINITE_OR_MVC(x * 0.001 / d);
}

} // namespace

double AE33_density(double T, double P)
{
    if (T == MVC || P == MVC || P == 0)
        return 1.0;
    // At 20 C and 1013.25 hPa this is 273.15 / 293.15, about 0.932.
    double d = 273.15 / (T + 273.15) * (P / 1013.25);
    return d > 0 && std::isfinite(d) ? d : 1.0;
}

BOOL AE33_parse(const char *line, int n, time_t now, AE33_report *r)
{
    char f[64];
    int date[3], tod[3];
    static const int date_lo[3] = {1900, 1, 1}, date_hi[3] = {9999, 12, 31};
    // A second of 60 is let through for leap seconds.
    static const int tod_lo[3] = {0, 0, 0}, tod_hi[3] = {23, 59, 60};
    if (!field(line, 0, f) || !three_ints(f, date_lo, date_hi, date) || !field(line, 1, f) ||
        !three_ints(f, tod_lo, tod_hi, tod))
        return FALSE;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = date[0] - 1900;
    tm.tm_mon = date[1] - 1;
    tm.tm_mday = date[2];
    tm.tm_hour = tod[0];
    tm.tm_min = tod[1];
    tm.tm_sec = tod[2];
    r->S = (double)now - UTIL_timegm(&tm);

    for (int i = 0; i < 7; i++)
        r->If[i] = r->I1p[i] = r->I2p[i] = r->X[i] = r->X1[i] = r->X2[i] = r->K[i] = MVC;
    // With n = 7 the intensities take fields 3 to 23, the flows 24 and 25, the status 32, the
    // concentrations 38 to 58, K 59 to 65 and the tape count 66.
    for (int i = 0; i < n; i++)
        if (!number(line, 3 + 3 * i, &r->If[i]) || !number(line, 4 + 3 * i, &r->I1p[i]) ||
            !number(line, 5 + 3 * i, &r->I2p[i]))
            return FALSE;
    double q1, q2;
    if (!number(line, 3 * n + 3, &q1) || !number(line, 3 * n + 4, &q2) || !number(line, 3 * n + 6, &r->P) ||
        !number(line, 3 * n + 7, &r->T) || !number(line, 3 * n + 9, &r->T1) || !number(line, 3 * n + 10, &r->T2))
        return FALSE;
    // Must precede AE33_density, which compares the pressure with 1013.25: 101325 becomes 1013.25.
    if (r->P != MVC)
        r->P /= 100.0;
    double d = AE33_density(r->T, r->P);
    r->density = d;
    r->Q1 = standard_flow(q1, d);
    r->Q2 = standard_flow(q2, d);

    // The status alone is found by single separators.
    if (!UTIL_stringfield(line, kSeps, 3 * n + 11, f, sizeof f))
        return FALSE;
    r->status = (WORD)(strtoul(f, NULL, 16) & 0xFFFFu);

    for (int i = 0; i < n; i++) {
        double x1, x2, x;
        if (!number(line, 3 * n + 17 + 3 * i, &x1) || !number(line, 3 * n + 18 + 3 * i, &x2) ||
            !number(line, 3 * n + 19 + 3 * i, &x) || !number(line, 6 * n + 17 + i, &r->K[i]))
            return FALSE;
        r->X1[i] = standard_conc(x1, d);
        r->X2[i] = standard_conc(x2, d);
        r->X[i] = standard_conc(x, d);
    }
    if (!field(line, 7 * n + 17, f) || !UTIL_read_int(f, &r->tape_advances))
        return FALSE;
    return TRUE;
}
