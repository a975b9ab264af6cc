/*
 * Works out when zeros are due, as seconds on a UTC time scale. NEPHZERO_build sets the interval
 * and first times, and NEPHZERO_fire then moves an entry on by one interval.
 */
#include "nephzero.h"

#include <cmath>
#include <cstdlib>

#include "util.h"

int NEPHZERO_interval(const char *zero_hours)
{
    int h = zero_hours && *zero_hours ? atoi(zero_hours) : 0;
    // Beyond this the seconds no longer fit the 32-bit interval.
    if (h <= 0 || h > 596523)
        return 3600;
    return h * 3600;
}

double NEPHZERO_offset(const char *name)
{
    return name ? UTIL_parse_delimited_inc(name, ":", 60) : 0;
}

// With now at 10:30, an interval of 3600 and an offset of 600, base stops at 10:00; 10:10 has
// passed, so the result is 11:10.
FTIME NEPHZERO_first(FTIME now, int interval, double offset)
{
    if (interval <= 0)
        interval = 3600;
    FTIME base = floor(now / 86400.0) * 86400.0;
    while (base + interval < now)
        base += interval;
    FTIME t = base + offset;
    while (t < now)
        t += interval;
    return t;
}

void NEPHZERO_build(NEPHZERO_schedule *z, const char *zero_hours, const char *const *names, size_t n, FTIME now)
{
    z->interval = NEPHZERO_interval(zero_hours);
    z->next.clear();
    for (size_t i = 0; i < n; i++)
        z->next.push_back(NEPHZERO_first(now, z->interval, NEPHZERO_offset(names[i])));
}

FTIME NEPHZERO_fire(NEPHZERO_schedule *z, size_t entry, FTIME sched_time)
{
    FTIME t = sched_time + z->interval;
    // An unknown entry still gets a time, but nothing is stored.
    if (entry < z->next.size())
        z->next[entry] = t;
    return t;
}

FTIME NEPHZERO_earliest(const NEPHZERO_schedule *z)
{
    FTIME best = -1;
    for (FTIME t : z->next)
        if (best < 0 || t < best)
            best = t;
    return best;
}
