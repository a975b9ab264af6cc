// The CAPS report line, its status code and the baseline that is recorded
// when a baseline period ends, without the client.
#pragma once

#include "consts.h"
#include "net_ds/caps.h"

struct CAPS_report {
    double ext, loss, press, temp, signal, baseline; // Mm-1, hPa, C, mV
    int pump, baseline_status, monitor;              // clamped status digits
};

// FALSE when the line is too short for field 8 or the status code has at
// most 4 characters from its first digit.
BOOL CAPS_parse(const char *line, CAPS_report *r);
// Flag bits of the report's status digits.
WORD CAPS_flags(const CAPS_report &r);

struct CAPS_baseline_state {
    BOOL was_baseline = FALSE; // the previous report was in a baseline period
    BOOL any_baseline = FALSE; // a report outside one has been seen
    NET_CAPS_Zero zero = {-1, MVC, MVC};
};

// Follows the baseline periods; TRUE when r's baseline is recorded in
// s->zero (time now).
BOOL CAPS_baseline_check(CAPS_baseline_state *s, const CAPS_report &r, FTIME now);
// After comms loss the next report outside a period ends none.
void CAPS_baseline_comms_lost(CAPS_baseline_state *s);

#include <cstddef>

#include "nephzero.h"

// What a scheduled zero does: start the zero and announce the next one.
struct CAPS_zero_hooks {
    BOOL (*issue_zero)(void);
    void (*announce)(FTIME next);
};

// Adds one repeating timed event per "ZeroAt" name (the schedule and hooks
// must outlive them); each issues a zero and announces the next.
void CAPS_schedule_zeros(NEPHZERO_schedule *z, const char *zero_hours, const char *const *names, size_t n,
                         FTIME now, const CAPS_zero_hooks *hooks);
