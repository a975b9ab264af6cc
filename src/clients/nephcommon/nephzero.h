// Zero schedule shared by the nephelometer clients: zeros at fixed offsets
// into a repeating interval that starts at UTC midnight.
//
// The client adds one repeating timed event per entry at NEPHZERO_first
// time; its callback repeats at NEPHZERO_fire's result, issues the zero and
// announces NEPHZERO_earliest as the next scheduled zero.
#pragma once

#include <cstddef>
#include <vector>

#include "consts.h"

struct NEPHZERO_schedule {
    int interval;              // seconds
    std::vector<FTIME> next;   // per "ZeroAt" entry, its pending zero time
};

// "ZeroHours" as text (null when absent): hours times 3600 when above 0,
// else 3600.
int NEPHZERO_interval(const char *zero_hours);
// A "ZeroAt" child's name: ':'-separated fields in base 60.
double NEPHZERO_offset(const char *name);
// The first zero of an entry: from the last interval boundary since UTC
// midnight that is not later than one interval before now, plus the offset,
// moved by whole intervals until it is not before now.
FTIME NEPHZERO_first(FTIME now, int interval, double offset);

// Builds the schedule from the entries' names (none: nothing is scheduled).
void NEPHZERO_build(NEPHZERO_schedule *z, const char *zero_hours, const char *const *names, size_t n, FTIME now);
// An entry's event fired for sched_time: its next time, which it keeps.
FTIME NEPHZERO_fire(NEPHZERO_schedule *z, size_t entry, FTIME sched_time);
// The earliest pending zero, -1 when none.
FTIME NEPHZERO_earliest(const NEPHZERO_schedule *z);
