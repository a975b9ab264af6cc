/*
 * Copies three-channel values into the shared absorption payloads, and keeps the report times of
 * the last hour to tell whether an instrument is reporting too rarely or too often. ABS_rate_init
 * comes before any other rate call, and ABS_rate_delete ends the use of the interval that the adds
 * fill.
 */
#include "absorb.h"

void ABS_fill_avg(NET_COMMON_PSAP_Avg *out, FTIME t, const double bap[3])
{
    out->start_time = t;
    for (int i = 0; i < 3; i++)
        out->avg.bap[i] = bap[i];
}

void ABS_fill_instant(NET_COMMON_PSAP_Instant *out, FTIME t, const double in[3], const double ra[3])
{
    out->start_time = t;
    for (int i = 0; i < 3; i++) {
        out->in.bap[i] = in[i];
        out->ra.bap[i] = ra[i];
    }
}

void ABS_rate_init(ABS_rate_check *rc, int expected_per_hour)
{
    AVG_rinterval_init(&rc->times, 3600.0);
    rc->expected = expected_per_hour;
    rc->repeat = 600.0;
    rc->last_warning = -1;
}

BOOL ABS_rate_add(ABS_rate_check *rc, FTIME now, int *count)
{
    if (!AVG_rinterval_add(&rc->times, now))
        return FALSE;
    const int n = (int)AVG_rinterval_count(&rc->times);
    // The tenth is an integer division and rounds down: 60 expected gives 54 to 66, 12 gives 11 to
    // 13, and below 10 the count must match exactly.
    const int lo = rc->expected - rc->expected / 10, hi = rc->expected + rc->expected / 10;
    if (n >= lo && n <= hi)
        return FALSE;
    if (rc->last_warning != -1 && now < rc->last_warning + rc->repeat)
        return FALSE;
    rc->last_warning = now;
    *count = n;
    return TRUE;
}

// The repeat time of 600 s comes on top, so holding off for 60 s keeps warnings back until now +
// 660.
void ABS_rate_hold_off(ABS_rate_check *rc, FTIME now, double seconds)
{
    // Counted as a warning at now + seconds: none before its repeat time.
    rc->last_warning = now + seconds;
}

void ABS_rate_clear(ABS_rate_check *rc)
{
    AVG_rinterval_clear(&rc->times);
}

void ABS_rate_delete(ABS_rate_check *rc)
{
    AVG_rinterval_delete(&rc->times);
}
