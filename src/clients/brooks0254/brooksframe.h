// Replies of the Brooks 0254 read-out: "AZ", comma-separated fields and
// two hexadecimal checksum digits.
#pragma once

#include <cstddef>

#include "consts.h"

enum BROOKS_frame { BROOKS_NO_START, BROOKS_BAD_SUM, BROOKS_OK };

// The two's complement, modulo 256, of the byte sum.
unsigned BROOKS_checksum(const char *bytes, size_t n);
// Checks a reply line; on BROOKS_OK the checksum digits are cut off.
BROOKS_frame BROOKS_check(char *reply);
// Field idx (from 0) of a checked reply; FALSE when it has fewer fields.
BOOL BROOKS_field(const char *reply, int idx, char *out, size_t size);
// Field idx as a number, the missing value when it holds none.
double BROOKS_value(const char *reply, int idx);
