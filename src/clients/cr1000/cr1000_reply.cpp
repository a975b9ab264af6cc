/*
 * Splits the logger's "STA," line into input, supply and temperature values and extracts the text
 * of an "ERR" line.
 */
#include "cr1000_reply.h"

#include <cstring>

#include "util.h"

BOOL CR1000_parse_sta(const char *line, int n_ai, double *ain, double *psu, double *temp)
{
    char f[64];
    double v[36];
    for (int i = 0; i < 36; i++) {
        if (!UTIL_stringfield(line, ",", i, f, sizeof f))
            return FALSE;
        v[i] = UTIL_atofv(f);
    }
    for (int i = 0; i < n_ai; i++)
        ain[i] = v[2 + i];
    *psu = v[34];
    *temp = v[35];
    return TRUE;
}

const char *CR1000_error_text(const char *reply)
{
    if (strncmp(reply, "ERR", 3) != 0)
        return NULL;
    // "ERR" and "ERR," carry no text; otherwise the result points into reply and lives as long as
    // that buffer.
    return strlen(reply) <= 4 ? "Error response without message" : reply + 4;
}
