/*
 * Derives per-bin distributions and a running sum from one sweep's arrays. Each derivation first
 * resets the result's range and total, then walks the bins in order, writing MVC where an input or
 * a result is unusable and keeping that bin out of the range.
 */
#include "sems_dist.h"

#include <cmath>

#include "sizedist.h"

BOOL SEMS_valid(double v)
{
    return SIZEDIST_usable(v) && v != 0;
}

namespace {

void start(SEMS_derived *out)
{
    SIZEDIST_empty(&out->max, &out->min);
    out->total = 0;
}

void put(SEMS_derived *out, int n, double v)
{
    if (!std::isfinite(v)) {
        out->v[n] = MVC;
        return;
    }
    out->v[n] = v;
    SIZEDIST_widen(v, &out->max, &out->min);
    out->total += v;
}

} // namespace

void SEMS_size_dist(const double *dN, const double *dLogD, SEMS_derived *out)
{
    start(out);
    for (int n = 0; n < SEMS_BINS; n++) {
        if (SEMS_valid(dN[n]) && SEMS_valid(dLogD[n]))
            put(out, n, dN[n] / dLogD[n]);
        else
            out->v[n] = MVC;
    }
}

void SEMS_volume_dist(const double *dN, const double *dLogD, const double *D, SEMS_derived *out)
{
    start(out);
    for (int n = 0; n < SEMS_BINS; n++) {
        if (SEMS_valid(dLogD[n]) && SEMS_valid(dN[n]) && SEMS_valid(D[n])) {
            // Nanometres become micrometres: 100 nm gives 0.1, and pi/6 times its cube is about
            // 0.000524 um^3 per particle.
            double d = D[n] * 0.001;
            put(out, n, dN[n] * (0.5235987755982988 * d * d * d) / dLogD[n]);
        } else {
            out->v[n] = MVC;
        }
    }
}

void SEMS_cumulative(const double *dN, SEMS_derived *out)
{
    start(out);
    for (int n = 0; n < SEMS_BINS; n++) {
        if (!SEMS_valid(dN[n])) {
            out->v[n] = MVC;
            continue;
        }
        // Once this sum overflows it stays infinite, so every later bin becomes MVC as well.
        out->total += dN[n];
        if (std::isfinite(out->total)) {
            out->v[n] = out->total;
            SIZEDIST_widen(out->total, &out->max, &out->min);
        } else {
            out->v[n] = MVC;
        }
    }
}

// A sweep without valid bins still holds the empty sentinels, which lose both comparisons to
// ordinary values.
void SEMS_joint_range(const SEMS_derived *up, const SEMS_derived *down, double *max, double *min)
{
    *max = up->max >= down->max ? up->max : down->max;
    *min = up->min <= down->min ? up->min : down->min;
}
