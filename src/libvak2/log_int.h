// Shared inside the log module; the truth rule also by the clients that
// read such values from their sections.
#pragma once

#include "consts.h"
#include "log.h"

// Configuration truth values: a text beginning with 't' or 'T', or a
// non-zero number.
BOOL LOG_int_truth(const char *s);

// The header block of the current file, unless it has one or logging is
// off.
void LOG_int_write_headers(LOG_file *f);
