// Shared inside the log module; the truth rule also by the clients that
// read such values from their sections.
#pragma once

#include "consts.h"

// Configuration truth values: a text beginning with 't' or 'T', or a
// non-zero number.
BOOL LOG_int_truth(const char *s);
