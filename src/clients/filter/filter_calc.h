// The filter sampler's arithmetic, apart from the bus so that it can be
// checked with any clock: the schedule's aligned times, the rack heater
// choice and the volume of a sampling segment.
#pragma once

#include "consts.h"

// At most this many heaters have an output bit.
#define FILTER_MAX_HEATERS 32

struct FILTER_schedule {
    double filtertime; // period of one filter, s
    double starttime;  // offset of the grid from 00:00 UTC, s
    double mintime;    // least lead of an aligned time, s; 0 or less (or -1) none
};

// The next advance time strictly after t on the schedule's grid.
FTIME FILTER_align_next_time(const FILTER_schedule *s, FTIME t);

// The subset of heaters (bit k = heater k, n at most FILTER_MAX_HEATERS)
// whose power comes nearest to request; total gets its power.
DWORD FILTER_heater_choice(const double *watts, int n, double request, double *total);

// The accumulator's volume in m3: old plus the mean flow (L/min) of the
// segment's samples over its duration (s).
double FILTER_segment_volume(double old_volume, FTIME start, FTIME last, double lpm_sum, long long n_samples);

// A time setting: "h:m:s", "m:s" or seconds.
double FILTER_parse_time(const char *text);
