// The CR1000 logger program's replies, without the client.
#pragma once

#include "consts.h"

constexpr int CR1000_MAX_AI = 32;

// A "STA," line: fields 2 to 33 the inputs (the first n_ai go to ain), 34
// the supply, 35 the internal temperature. FALSE, and nothing set, when a
// field is missing.
BOOL CR1000_parse_sta(const char *line, int n_ai, double *ain, double *psu, double *temp);
// The text an "ERR" reply reports; null for any other reply.
const char *CR1000_error_text(const char *reply);
