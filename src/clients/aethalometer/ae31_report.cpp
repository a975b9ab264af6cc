/*
 * Splits a comma-separated line into an AE31_report, first deciding whether the leading field
 * counts as an extra column, then reading the later values at indices moved by that 0 or 1.
 */
#include "ae31_report.h"

#include <cctype>

#include "util.h"

namespace {

// An empty or quoted field is missing.
BOOL number(const char *line, int i, double *v)
{
    char f[64];
    if (!UTIL_stringfield(line, ",", i, f, sizeof f))
        return FALSE;
    *v = (f[0] == '\0' || f[0] == '"') ? MVC : UTIL_atofv(f);
    return TRUE;
}

} // namespace

BOOL AE31_parse(const char *line, int n, AE31_report *r)
{
    char f[64];
    if (!UTIL_stringfield(line, ",", 0, f, sizeof f))
        return FALSE;
    int o = 1;
    for (const char *p = f; *p; p++)
        if (!isdigit((unsigned char)*p))
            o = 0;
    r->offset = o;
    for (int i = 0; i < 7; i++)
        r->conc[i] = r->attn[i] = r->sz[i] = r->sb[i] = r->rz[i] = r->rb[i] = MVC;
    // With n = 7 and o = 1, c is 10: concentrations are fields 3 to 9, Q is 10, and groups of six
    // start at 11. The fraction comes from the first group.
    const int c = n + 2 + o;
    if (!number(line, c, &r->Q) || !number(line, c + 5, &r->fraction))
        return FALSE;
    for (int i = 0; i < n; i++) {
        const int b = c + 6 * i;
        if (!number(line, o + 2 + i, &r->conc[i]) || !number(line, b + 1, &r->sz[i]) ||
            !number(line, b + 2, &r->sb[i]) || !number(line, b + 3, &r->rz[i]) || !number(line, b + 4, &r->rb[i]) ||
            !number(line, b + 6, &r->attn[i]))
            return FALSE;
    }
    return TRUE;
}
