// The status line on the bottom screen row: one character per instrument
// (bold yellow while logging) and the UTC clock with the day of the year.
#pragma once

#include <cstddef>

#include "consts.h"

typedef struct {
    char log_char;
    BOOL is_logging;
    DWORD uid;
} STATUS_entry;

BOOL STATUS_init(void);
void STATUS_cleanup(void);

// Kept sorted by character, compared as signed. The pointer stays valid
// until the entry is deleted.
STATUS_entry *STATUS_addentry(char log_char, BOOL is_logging);
void STATUS_deleteentry(STATUS_entry *se);
void STATUS_setlogging(STATUS_entry *se, BOOL logging);

void STATUS_update(void);
void STATUS_update_at(FTIME now);

// Day of year (1 on 1 January) plus the fraction of the day, UTC.
double STATUS_day_fraction(FTIME t);
// "UTC: YYYY-MM-DD hh:mm:ss ddd.ddddd", 34 characters.
void STATUS_format_clock(FTIME t, char *out, size_t sz);
