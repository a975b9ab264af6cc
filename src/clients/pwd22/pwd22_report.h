// The present-weather sensor's message 2 and its fixed-width fields,
// without the client.
#pragma once

#include "consts.h"
#include "net_ds/pwd22.h"

// A field of width characters: leading blanks skipped, then digits only
// (for a real at most one '.' followed by digits); all blank reads 0.
BOOL PWD22_get_fixed_int(const char *text, int width, long *out);
BOOL PWD22_get_fixed_double(const char *text, int width, double *out);
// The values before the first message.
void PWD22_clear(NET_PWD22_Report *r);
// The fields of one message (start_time left alone); FALSE rejects it.
BOOL PWD22_parse(const char *msg, NET_PWD22_Report *r);
