/*
 * Checks reply frames by their checksum and picks fields out of them. BROOKS_check comes first,
 * since it cuts off the digits that would otherwise hang on the last field.
 */
#include "brooksframe.h"

#include <cstring>

#include "readout_number.h"
#include "util.h"

namespace {

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

unsigned BROOKS_checksum(const char *bytes, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += (unsigned char)bytes[i];
    // For the two characters 12 the sum is 49 + 50 = 99 and the result 157, hexadecimal 9D. The
    // outer modulo turns 256 into 0 when the sum is a multiple of 256.
    return (256 - sum % 256) % 256;
}

BROOKS_frame BROOKS_check(char *reply)
{
    size_t n = strlen(reply);
    // AZ and the two digits take four characters, so a usable reply is longer.
    if (n <= 4 || strncmp(reply, "AZ", 2) != 0)
        return BROOKS_NO_START;
    int hi = hexval(reply[n - 2]), lo = hexval(reply[n - 1]);
    if (hi < 0 || lo < 0 || (unsigned)(hi * 16 + lo) != BROOKS_checksum(reply + 2, n - 4))
        return BROOKS_BAD_SUM;
    reply[n - 2] = '\0';
    return BROOKS_OK;
}

BOOL BROOKS_field(const char *reply, int idx, char *out, size_t size)
{
    return UTIL_stringfield(reply, ",", idx, out, size);
}

double BROOKS_value(const char *reply, int idx)
{
    char f[64];
    if (!BROOKS_field(reply, idx, f, sizeof f))
        return MVC;
    return READOUT_number(f);
}
