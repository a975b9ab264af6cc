// The AE31 report line, without the client: single commas, a leading
// numeric field that shifts every later one by one.
#pragma once

#include "consts.h"

struct AE31_report {
    double conc[7], attn[7], sz[7], sb[7], rz[7], rb[7]; // missing beyond n
    double Q, fraction;
    int offset; // 1 when the first field is digits only or empty
};

// FALSE when the line is too short for n channels.
BOOL AE31_parse(const char *line, int n, AE31_report *r);
