/*
 * Corrects one average of three-wavelength scattering and formats times for the output. AQ_correct
 * scales to Mm-1 and standard conditions, feeds the smoothed history of the given cut, derives a
 * wavelength exponent from that history and applies the resulting factor to the unsmoothed value.
 * AQ_init must run before the first call, and the two cuts keep separate histories. AQ_append_time
 * follows the process time zone.
 */
#include "aq_correct.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const double truncSmoothB = 0.71653131057378905;
const double truncSmoothA = 0.28346868942621095;
const double truncSmoothGap = 2100.0;
const double truncWavelengths[6] = {450, 550, 700, 450, 550, 700};
const double truncA[6] = {1.365, 1.337, 1.297, 1.165, 1.152, 1.120};
const double truncB[6] = {-0.156, -0.138, -0.113, -0.046, -0.044, -0.035};
const double truncNoAng[6] = {1.29, 1.29, 1.26, 1.094, 1.073, 1.049};

// Bus values are outside input: a non-finite one counts as missing too.
bool missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

} // namespace

void AQ_init(AQ_state *s)
{
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < 3; i++) {
            // A negative time marks a channel without history, so its first value starts the
            // smoothing.
            s->previousTime[c][i] = -1.0;
            s->previousSmooth[c][i] = MVC;
        }
}

double AQ_correct(AQ_state *s, AQ_cut cut, double t, const double bsp[3], double T, double P)
{
    double sigma[3];
    for (int i = 0; i < 3; i++)
        sigma[i] = missing(bsp[i]) ? MVC : bsp[i] * 1e6;
    if (missing(T) || T < -100 || T > 150 || missing(P) || P < 10 || P > 1200) {
        for (double &x : sigma)
            x = MVC;
    } else {
        // Reduces to 1013.25 hPa and 0 C: at 1000 hPa and 20 C the factor is 1.01325 * 1.0732,
        // about 1.087.
        const double f = (1013.25 / P) * ((T + 273.15) / 273.15);
        for (double &x : sigma)
            if (!missing(x))
                x *= f;
    }
    double *pt = s->previousTime[cut], *ps = s->previousSmooth[cut];
    for (int i = 0; i < 3; i++) {
        // Without history, or after 2100 s or more, smoothing restarts from the current value,
        // even a missing one. Within the gap a missing value changes nothing, so the gap keeps
        // counting from the last good one.
        if (missing(pt[i]) || pt[i] < 0 || t - pt[i] >= truncSmoothGap) {
            pt[i] = t;
            ps[i] = sigma[i];
        } else if (!missing(sigma[i])) {
            pt[i] = t;
            // The weights add up to 1: a previous 10 and a new 20 give about 12.83.
            ps[i] = missing(ps[i]) ? sigma[i] : truncSmoothB * ps[i] + truncSmoothA * sigma[i];
        }
    }
    static const int pair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int i = 0; i < 3; i++) {
        if (missing(sigma[i]))
            continue;
        const int a = pair[i][0], b = pair[i][1], k = cut * 3 + i;
        double f = truncNoAng[k];
        // The logarithm needs two positive values; otherwise the fixed factor stands. For PM10 at
        // index 1, smoothed values of 20 at 450 and 10 at 700 give ang 1.569 and f = 1.337 - 0.138
        // * 1.569, about 1.12.
        if (!missing(ps[a]) && !missing(ps[b]) && ps[a] > 0 && ps[b] > 0) {
            const double ang =
                log(ps[a] / ps[b]) / log(truncWavelengths[cut * 3 + b] / truncWavelengths[cut * 3 + a]);
            f = truncA[k] + ang * truncB[k];
        }
        sigma[i] *= f;
    }
    return sigma[1];
}

void AQ_append_time(std::string &line, double t)
{
    time_t sec = (time_t)floor(t);
    struct tm tm;
    localtime_r(&sec, &tm);
    char b[80];
    snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    line += b;
    const long off = tm.tm_gmtoff;
    if (off % 3600 == 0) {
        snprintf(b, sizeof b, "%+03ld", off / 3600);
    } else {
        // The sign is written apart from the size, so an offset of -1800 s becomes "-00:30" and
        // keeps its minus; 19800 s becomes "+05:30".
        const long a = labs(off) / 60;
        snprintf(b, sizeof b, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 60, a % 60);
    }
    line += b;
}
