/*
 * Keeps running statistics over samples without storing more than each window needs. The shifting
 * and ring averagers update their sums as samples enter and leave, and rebuild them from the
 * buffer when rounding or overflow has spoilt them, so the average queries cost one division while
 * the standard deviations walk the samples again. The interval counter holds time stamps instead
 * and purges old ones on each add. An averager with a buffer must be initialised before its first
 * add and deleted to release the buffer; a failed allocation loses the new entry and leaves what
 * was held.
 */
#include "avg.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "util.h"

namespace {

// Gate for the averagers' add functions. One NaN let into a running sum would stay there, since
// subtracting it again still gives NaN.
bool is_sample(double val)
{
    return val != MVC && std::isfinite(val);
}

// Second pass about a mean the caller already has, with n - 1 as divisor: 2, 4, 6 about 4 give ss
// = 8, 8 / 2 = 4 and a result of 2. A mean of MVC is passed on as MVC instead of being used as a
// number.
double stddev_about(const double *pd, unsigned n, double mean)
{
    if (n < 2 || mean == MVC)
        return MVC;
    double ss = 0.0;
    for (unsigned i = 0; i < n; i++) {
        double d = pd[i] - mean;
        ss += d * d;
    }
    return FINITE_OR_MVC(sqrt(ss / (double)(n - 1)));
}

double sum_of(const double *pd, unsigned n)
{
    double sum = 0.0;
    for (unsigned i = 0; i < n; i++)
        sum += pd[i];
    return sum;
}

// A running sum keeps the rounding of every sample it ever held: once a
// drop took away nearly all the magnitude it held (a huge sample leaving
// small ones), or it overflowed, what is left is mostly rounding, and the
// sums are taken again from the samples held. A sum near zero from samples
// of both signs is no such case: their magnitude is still held.
constexpr double k_cancel = 1e6;

// If 1e9 leaves and three ones stay, mag is 3 and 1e9 exceeds 3e6, so the sum is spoilt; if 100
// leaves the same three, it is kept. With nothing dropped and mag zero the comparison is false, so
// an all-zero window causes no rescan.
BOOL sum_spoilt(double sum, double mag, double dropped)
{
    return !std::isfinite(sum) || !std::isfinite(mag) || dropped > k_cancel * mag;
}

double mag_of(const double *pd, unsigned n)
{
    double mag = 0.0;
    for (unsigned i = 0; i < n; i++)
        mag += fabs(pd[i]);
    return mag;
}

// Reads the buffer and both indices, so call it after the samples have been moved and the indices
// adjusted. The rescan walks the whole window, which is why it runs on a spoilt sum and not on
// each add.
void shift_resum(AVG_shifting *pa, double dropped)
{
    if (!sum_spoilt(pa->sum_total, pa->mag_total, dropped) && std::isfinite(pa->sum_avg))
        return;
    pa->rescans++;
    pa->sum_total = sum_of(pa->buffer, pa->i_insert_point);
    pa->mag_total = mag_of(pa->buffer, pa->i_insert_point);
    // A period that has no samples yet sums to zero.
    pa->sum_avg = pa->i_avg_start < pa->i_insert_point
                      ? sum_of(pa->buffer + pa->i_avg_start, pa->i_insert_point - pa->i_avg_start)
                      : 0.0;
}

// Removes the oldest sample of the shifting buffer.
void shift_drop_oldest(AVG_shifting *pa)
{
    // Needs at least one sample: with i_insert_point at 0 the unsigned count would wrap. The sums
    // and i_avg_start are left to the caller, who must read buffer[0] before this overwrites it.
    memmove(pa->buffer, pa->buffer + 1, sizeof(double) * (pa->i_insert_point - 1));
    pa->i_insert_point--;
}

} // namespace

// Overwrites the pointer without freeing it, so use it on a new or deleted averager. The buffer
// itself is allocated by the first add.
void AVG_shift_init(AVG_shifting *pa)
{
    pa->buffer = NULL;
    pa->sz_buffer = 0;
    pa->i_insert_point = 0;
    pa->i_avg_start = 0;
    pa->n_maxium_points = 7200;
    pa->sum_avg = 0.0;
    pa->sum_total = 0.0;
    pa->mag_total = 0.0;
    pa->rescans = 0;
}

// Takes effect at the next add, and nothing held is trimmed here. 0 means no limit.
void AVG_shift_set_maxium_samples(AVG_shifting *pa, unsigned n)
{
    pa->n_maxium_points = n;
}

// Slots before i_avg_start belong to the previous period, the rest to the current one. While old
// samples remain, each new one pushes one out: after a clear with 3 held, an add goes to 4 and
// back to 3, and i_avg_start falls from 3 to 2. Once the old ones are used up the window grows
// until the limit.
void AVG_shift_add(AVG_shifting *pa, double val)
{
    if (!is_sample(val))
        return;
    if (pa->buffer == NULL || pa->i_insert_point >= pa->sz_buffer) {
        DWORD cap = UTIL_roundup_p2(pa->i_insert_point + 1);
        // The result goes to nb first, so a failed realloc leaves the old buffer and its samples
        // in place. A capacity of 0 counts as failure and never reaches realloc.
        double *nb = cap == 0 ? NULL : (double *)realloc(pa->buffer, sizeof(double) * cap);
        if (nb == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(nb = (double *)realloc(pa->buffer, sizeof(double) * cap)) != NULL");
            return;
        }
        pa->buffer = nb;
        pa->sz_buffer = cap;
    }
    double dropped = 0.0;
    if (pa->n_maxium_points != 0 && pa->i_insert_point >= pa->n_maxium_points && pa->i_insert_point > 0) {
        dropped = fabs(pa->buffer[0]);
        pa->sum_total -= pa->buffer[0];
        pa->mag_total -= dropped;
        // The oldest sample is part of the current period's sum only when no older period lies
        // before it.
        if (pa->i_avg_start == 0)
            pa->sum_avg -= pa->buffer[0];
        shift_drop_oldest(pa);
        if (pa->i_avg_start > 0)
            pa->i_avg_start--;
    }
    pa->buffer[pa->i_insert_point++] = val;
    pa->sum_avg += val;
    pa->sum_total += val;
    pa->mag_total += fabs(val);
    if (pa->i_avg_start > 0) {
        dropped += fabs(pa->buffer[0]);
        pa->sum_total -= pa->buffer[0];
        pa->mag_total -= fabs(pa->buffer[0]);
        shift_drop_oldest(pa);
        pa->i_avg_start--;
    }
    // Both possible drops of this add are judged together, after the new sample is in.
    shift_resum(pa, dropped);
}

// With i_avg_start 2 and 5 samples held, the first 2 are dropped, 3 move to the front and
// i_avg_start becomes 3. AVG_shift_avg then gives MVC until the next add, while the running
// average still covers the 3.
void AVG_shift_clear(AVG_shifting *pa)
{
    if (pa->buffer == NULL || pa->i_insert_point == 0) {
        pa->i_insert_point = 0;
        pa->i_avg_start = 0;
        pa->sum_avg = 0.0;
        pa->sum_total = 0.0;
        pa->mag_total = 0.0;
        return;
    }
    double dropped = 0.0;
    for (unsigned i = 0; i < pa->i_avg_start; i++) {
        dropped += fabs(pa->buffer[i]);
        pa->sum_total -= pa->buffer[i];
    }
    pa->mag_total -= dropped;
    // True when nothing was added since the last clear, so a second clear in a row empties the
    // running window too. Zeroing dropped avoids a pointless rescan of an empty buffer.
    if (pa->i_avg_start >= pa->i_insert_point) {
        pa->i_insert_point = 0;
        pa->sum_total = 0.0;
        pa->mag_total = 0.0;
        dropped = 0.0;
    } else if (pa->i_avg_start > 0) {
        memmove(pa->buffer, pa->buffer + pa->i_avg_start,
                sizeof(double) * (pa->i_insert_point - pa->i_avg_start));
        pa->i_insert_point -= pa->i_avg_start;
    }
    pa->i_avg_start = pa->i_insert_point;
    pa->sum_avg = 0.0;
    shift_resum(pa, dropped);
}

double AVG_shift_avg(const AVG_shifting *pa)
{
    if (pa->i_insert_point == 0 || pa->i_insert_point <= pa->i_avg_start)
        return MVC;
    return FINITE_OR_MVC(pa->sum_avg / (double)(pa->i_insert_point - pa->i_avg_start));
}

double AVG_shift_running_avg(const AVG_shifting *pa)
{
    if (pa->i_insert_point == 0)
        return MVC;
    return FINITE_OR_MVC(pa->sum_total / (double)pa->i_insert_point);
}

double AVG_shift_stddev(const AVG_shifting *pa)
{
    // This test comes before the subtraction, which is unsigned and would wrap.
    if (pa->i_insert_point <= pa->i_avg_start)
        return MVC;
    unsigned n = pa->i_insert_point - pa->i_avg_start;
    return stddev_about(pa->buffer + pa->i_avg_start, n, FINITE_OR_MVC(pa->sum_avg / (double)n));
}

double AVG_shift_running_stddev(const AVG_shifting *pa)
{
    if (pa->i_insert_point == 0)
        return MVC;
    return stddev_about(pa->buffer, pa->i_insert_point, FINITE_OR_MVC(pa->sum_total / (double)pa->i_insert_point));
}

// The sample limit and the rescan count survive. As the pointer and sizes are reset, a later add
// starts a new buffer.
void AVG_shift_delete(AVG_shifting *pa)
{
    free(pa->buffer);
    pa->buffer = NULL;
    pa->sz_buffer = 0;
    pa->i_insert_point = 0;
    pa->i_avg_start = 0;
    pa->sum_avg = 0.0;
    pa->sum_total = 0.0;
    pa->mag_total = 0.0;
}

// A size of 0 is raised to 1. If malloc fails sz_bufffer stays 0, so adds are ignored, the average
// is MVC and the full fraction is 0.
void AVG_fixed_init(AVG_fixed *pa, unsigned n_points)
{
    pa->buffer = NULL;
    pa->sz_bufffer = 0;
    pa->i_insert = 0;
    pa->i_defined_points = 0;
    pa->sum = 0.0;
    pa->sumsq = 0.0;
    pa->mag = 0.0;
    pa->rescans = 0;
    if (n_points == 0)
        n_points = 1;
    pa->buffer = (double *)malloc(sizeof(double) * n_points);
    if (pa->buffer == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(pa->buffer = (double *)malloc(sizeof(double) * n_points)) != NULL");
        return;
    }
    pa->sz_bufffer = n_points;
}

void AVG_fixed_add(AVG_fixed *pa, double val)
{
    if (pa->buffer == NULL || pa->sz_bufffer == 0 || !is_sample(val))
        return;
    double old = 0.0;
    if (pa->i_defined_points >= pa->sz_bufffer) {
        // Once the ring is full, i_insert points at the oldest sample. With 1, 2, 3 held in 3
        // slots, adding 4 replaces the 1: sum goes 6 - 1 + 4 = 9 and i_insert moves to 1.
        old = pa->buffer[pa->i_insert];
        pa->sum -= old;
        pa->sumsq -= old * old;
        pa->mag -= fabs(old);
    } else {
        pa->i_defined_points++;
    }
    pa->buffer[pa->i_insert] = val;
    pa->i_insert = (pa->i_insert + 1) % pa->sz_bufffer;
    pa->sum += val;
    pa->sumsq += val * val;
    pa->mag += fabs(val);
    // Squares have no sign: their sum is its own magnitude.
    if (sum_spoilt(pa->sum, pa->mag, fabs(old)) || sum_spoilt(pa->sumsq, pa->sumsq, old * old)) {
        // The valid samples are the first n slots (see AVG_fixed_stddev).
        pa->rescans++;
        pa->sum = sum_of(pa->buffer, pa->i_defined_points);
        pa->mag = mag_of(pa->buffer, pa->i_defined_points);
        // If the square of a held value overflows, the rebuilt sum is infinite again, and adds
        // keep rescanning until that value has left the ring.
        pa->sumsq = 0.0;
        for (unsigned i = 0; i < pa->i_defined_points; i++)
            pa->sumsq += pa->buffer[i] * pa->buffer[i];
    }
}

// Keeps the buffer and its size. Old values stay in the slots but are not read, since readers stop
// at i_defined_points.
void AVG_fixed_clear(AVG_fixed *pa)
{
    pa->i_insert = 0;
    pa->i_defined_points = 0;
    pa->sum = 0.0;
    pa->sumsq = 0.0;
    pa->mag = 0.0;
}

double AVG_fixed_avg(const AVG_fixed *pa)
{
    if (pa->i_defined_points == 0)
        return MVC;
    return FINITE_OR_MVC(pa->sum / (double)pa->i_defined_points);
}

double AVG_fixed_stddev(const AVG_fixed *pa)
{
    // The valid samples fill slots 0..n-1 until the ring wraps, and all of
    // it afterwards, so the first n slots are always the valid ones.
    if (pa->i_defined_points < 3)
        return MVC;
    return stddev_about(pa->buffer, pa->i_defined_points, FINITE_OR_MVC(pa->sum / (double)pa->i_defined_points));
}

// Spread relative to the mean, taken from the sums alone with divisor n, unlike AVG_fixed_stddev:
// 1 and 3 give 10 / 2 - 4 = 1, then 1 / 2 = 0.5. The result carries the sign of the mean.
double AVG_fixed_rsd(const AVG_fixed *pa)
{
    if (pa->i_defined_points == 0)
        return MVC;
    double n = (double)pa->i_defined_points;
    double m = pa->sum / n;
    // A zero mean cannot be the divisor, so 0.0001 stands in for it: -1 and 1 give 1 / 0.0001 =
    // 10000.
    if (m == 0.0)
        return FINITE_OR_MVC(sqrt(pa->sumsq / n) / 0.0001);
    // Rounding can take the difference slightly below zero when the samples are nearly equal; fabs
    // keeps sqrt from returning NaN.
    return FINITE_OR_MVC(sqrt(fabs(pa->sumsq / n - m * m)) / m);
}

double AVG_fixed_frac_full(const AVG_fixed *pa)
{
    if (pa->sz_bufffer == 0)
        return 0.0;
    return (double)pa->i_defined_points / (double)pa->sz_bufffer;
}

unsigned AVG_fixed_n_full(const AVG_fixed *pa)
{
    return pa->i_defined_points;
}

void AVG_fixed_delete(AVG_fixed *pa)
{
    free(pa->buffer);
    pa->buffer = NULL;
    pa->sz_bufffer = 0;
    AVG_fixed_clear(pa);
}

void AVG_simple_add(AVG_simple *pa, double val)
{
    if (!is_sample(val))
        return;
    pa->sum += val;
    pa->n++;
}

// AVG_simple has no init function, so this also sets its starting state.
void AVG_simple_clear(AVG_simple *pa)
{
    pa->sum = 0.0;
    pa->n = 0;
}

double AVG_simple_avg(const AVG_simple *pa)
{
    if (pa->n == 0)
        return MVC;
    return FINITE_OR_MVC(pa->sum / (double)pa->n);
}

void AVG_rinterval_init(AVG_rinterval *pa, double length)
{
    pa->buffer = NULL;
    pa->sz_buffer = 0;
    pa->current_count = 0;
    pa->length = length;
}

// Stamps must arrive in ascending order, because the purge stops at the first one still inside the
// window. With length 10 and stamps 1, 5, 9, adding 15 removes those up to 5, leaves 9 and 15, and
// returns TRUE.
BOOL AVG_rinterval_add(AVG_rinterval *pa, FTIME t)
{
    BOOL full = FALSE;
    if (pa->buffer == NULL) {
        pa->buffer = (FTIME *)malloc(sizeof(FTIME) * 4096);
        if (pa->buffer == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(pa->buffer = (FTIME *)malloc(sizeof(FTIME) * 4096)) != NULL");
            return FALSE;
        }
        pa->sz_buffer = 4096;
        pa->current_count = 0;
    } else {
        unsigned drop = 0;
        while (drop < pa->current_count && pa->buffer[drop] <= t - pa->length)
            drop++;
        if (drop > 0 && drop < pa->current_count) {
            memmove(pa->buffer, pa->buffer + drop, sizeof(FTIME) * (pa->current_count - drop));
            pa->current_count -= drop;
            full = TRUE;
        } else if (drop > 0) {
            // Every stamp was too old: the window restarts with t alone, and full stays FALSE
            // because nothing spans its length.
            pa->current_count = 0;
        }
    }
    if (pa->current_count >= pa->sz_buffer) {
        DWORD cap = UTIL_roundup_p2(pa->sz_buffer);
        FTIME *nb = cap == 0 ? NULL : (FTIME *)realloc(pa->buffer, sizeof(FTIME) * cap);
        if (nb == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(nb = (FTIME *)realloc(pa->buffer, sizeof(FTIME) * cap)) != NULL");
            return FALSE;
        }
        pa->buffer = nb;
        pa->sz_buffer = cap;
    }
    pa->buffer[pa->current_count++] = t;
    return full;
}

unsigned AVG_rinterval_count(const AVG_rinterval *pa)
{
    return pa->current_count;
}

// Keeps the allocation and the window length for further adds.
void AVG_rinterval_clear(AVG_rinterval *pa)
{
    pa->current_count = 0;
}

void AVG_rinterval_delete(AVG_rinterval *pa)
{
    free(pa->buffer);
    pa->buffer = NULL;
    pa->sz_buffer = 0;
    pa->current_count = 0;
}

double AVG_stddev(const double *pd, unsigned n)
{
    if (pd == NULL || n < 2)
        return MVC;
    double sum = 0.0;
    for (unsigned i = 0; i < n; i++)
        sum += pd[i];
    return stddev_about(pd, n, FINITE_OR_MVC(sum / (double)n));
}
