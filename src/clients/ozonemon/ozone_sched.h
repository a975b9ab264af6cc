// Ozone monitor: the model table, the query replies, durations and times of
// day, and the first times of the daily zeros and weekly calibrations (UTC).
#pragma once

#include "consts.h"

struct OZONE_model {
    const char *name;
    BYTE id;   // begins every command
};
extern const OZONE_model g_all_models[7];

// The row named name (case ignored); the first row for none.
const OZONE_model *OZONE_model_named(const char *name);

// The text of a query reply after the quantity's name; NULL when the name
// is absent or nothing follows it.
const char *OZONE_reply_text(const char *line, const char *name);
// That text as a number (UTIL_atofv) or as hexadecimal; FALSE without it.
BOOL OZONE_reply_value(const char *line, const char *name, double *v);
BOOL OZONE_reply_hex(const char *line, const char *name, DWORD *v);
// The "pres" reply (mmHg) in hPa; missing when missing or out of range.
double OZONE_pressure_hpa(double mmhg);

// ':'-separated fields, each multiplying the total so far by 60 before it
// is added; fields that are not finite are skipped. 720, 12:00 and
// 0:12:00 give 720.
double OZONE_duration(const char *text);

// The first daily event at a time of day tod (s) not before now.
FTIME OZONE_first_daily(FTIME now, double tod);
// The first weekly event of a "Calibrate" child name: a day number after
// Sunday, then optionally ';', ':' or ',' and a time of day.
FTIME OZONE_first_weekly(FTIME now, const char *name);
