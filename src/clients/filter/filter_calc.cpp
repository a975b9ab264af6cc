/*
 * Pure arithmetic on its arguments, with no clock and no shared state, so the same input gives the
 * same result. Times are seconds counted from a UTC midnight, and the caller passes in the current
 * one.
 */
#include "filter_calc.h"

#include <cmath>

#include "util.h"

namespace {

constexpr double k_day = 86400.0;

// fmod keeps the sign of its first argument, so times before zero need one more day taken off: -1
// gives -86400.
FTIME day_start(FTIME t)
{
    double whole = std::floor(t);
    return whole - std::fmod(whole, k_day) - (std::fmod(whole, k_day) < 0 ? k_day : 0);
}

// Whether 24 h hold a whole number of periods.
bool divides_day(double ft)
{
    double q = 24.0 / (ft / 3600.0);
    return std::fabs(q - std::round(q)) < 1e-9;
}

} // namespace

FTIME FILTER_align_next_time(const FILTER_schedule *s, FTIME t)
{
    double ft = s->filtertime;
    if (!(ft > 0))
        return t + 60.0;
    FTIME base = day_start(t) + s->starttime;
    FTIME next;
    // When the period divides the day, the grid also extends back before the offset. With 6 h
    // periods, an 08:00 offset and t at 01:00, the next time is 02:00; a 5 h period would wait for
    // 08:00.
    if (ft < k_day && divides_day(ft)) {
        // Strictly after: an advance at a grid time must not land on itself.
        next = base + (std::floor((t - base) / ft) + 1.0) * ft;
        if (next <= t)
            next += ft;
    } else if (base > t) {
        next = base;
    } else {
        next = base + (std::floor((t - base) / ft) + 1.0) * ft;
        if (next <= t)
            next += ft;
    }
    // Skips whole periods, so the result stays on the grid.
    if (s->mintime > 0 && s->mintime != -1) {
        while (next - t < s->mintime)
            next += ft;
    }
    return next;
}

// Tries two greedy searches and keeps the closer. For 100, 60 and 50 W with 110 W requested,
// adding stops at 100, while removing 100 from 210 leaves exactly 110, which wins.
DWORD FILTER_heater_choice(const double *watts, int n, double request, double *total)
{
    if (n > FILTER_MAX_HEATERS)
        n = FILTER_MAX_HEATERS;
    double sum = 0;
    DWORD all = 0;
    for (int k = 0; k < n; k++) {
        sum += watts[k];
        all |= (DWORD)1 << k;
    }
    if (IS_MVC(request) || !(request > 0)) {
        *total = 0;
        return 0;
    }
    if (request >= sum) {
        *total = sum;
        return all;
    }
    // Upward: the largest heater that still fits, until none does.
    DWORD up = 0;
    double up_total = 0;
    for (;;) {
        int pick = -1;
        for (int k = 0; k < n; k++)
            if (!(up & ((DWORD)1 << k)) && up_total + watts[k] <= request && (pick < 0 || watts[k] > watts[pick]))
                pick = k;
        if (pick < 0)
            break;
        up |= (DWORD)1 << pick;
        up_total += watts[pick];
    }
    if (up_total == request) {
        *total = up_total;
        return up;
    }
    // Downward: the largest heater that can go without falling short.
    DWORD down = all;
    double down_total = sum;
    for (;;) {
        int pick = -1;
        for (int k = 0; k < n; k++)
            if ((down & ((DWORD)1 << k)) && down_total - watts[k] >= request && (pick < 0 || watts[k] > watts[pick]))
                pick = k;
        if (pick < 0)
            break;
        down &= ~((DWORD)1 << pick);
        down_total -= watts[pick];
    }
    // The strict comparison gives a tie to the lower power.
    if (down_total == request || down_total - request < request - up_total) {
        *total = down_total;
        return down;
    }
    *total = up_total;
    return up;
}

double FILTER_segment_volume(double old_volume, FTIME start, FTIME last, double lpm_sum, long long n_samples)
{
    if (!(last > start) || n_samples <= 0)
        return old_volume;
    return old_volume + (last - start) * (lpm_sum / (double)n_samples) / 60000.0;
}

double FILTER_parse_time(const char *text)
{
    return UTIL_parse_delimited_inc(text, ":", 60.0);
}
