// What every absorption client shares: the fill of the station-wide
// absorption payloads and the check that the instrument reports at the rate
// its clock promises.
#pragma once

#include "avg.h"
#include "consts.h"
#include "net_ds/common.h"

// The common payloads from the sender's blue, green and red values (pass
// MVC where the sender has no such channel).
void ABS_fill_avg(NET_COMMON_PSAP_Avg *out, FTIME t, const double bap[3]);
void ABS_fill_instant(NET_COMMON_PSAP_Instant *out, FTIME t, const double in[3], const double ra[3]);

// Reports of the last hour against the expected count, plus or minus 10 %.
struct ABS_rate_check {
    AVG_rinterval times;
    int expected;        // reports per hour
    double repeat;       // seconds between warnings
    FTIME last_warning;  // -1: none yet
};

void ABS_rate_init(ABS_rate_check *rc, int expected_per_hour);
// Adds a report at now; TRUE when the count of a full hour is off and no
// warning came within the repeat time (the warning time becomes now), with
// the count in *count.
BOOL ABS_rate_add(ABS_rate_check *rc, FTIME now, int *count);
// Holds the warnings off as if one came at now + seconds (comms start-up).
void ABS_rate_hold_off(ABS_rate_check *rc, FTIME now, double seconds);
void ABS_rate_clear(ABS_rate_check *rc);
void ABS_rate_delete(ABS_rate_check *rc);
