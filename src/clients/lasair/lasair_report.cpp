/*
 * Turns the text of one report into numbers and works out bin sizes and concentrations from them.
 * LASAIR_parse first has the checksum confirmed, then finds the model in the first line and reads
 * numbered fields from the rest. Its model sizes are meant for LASAIR_update_sizes, which lets
 * configured sizes win, and its counts and volume for LASAIR_concentration. No state is kept
 * between calls, and MVC stands for a missing value throughout.
 */
#include "lasair_report.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "util.h"

// LASAIR_model_in takes the first name that occurs in the text, so 1510 must stand before 510,
// which is part of it.
const LASAIR_model g_known_models[9] = {
    {"1001", {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0, 2.0}},  {"110", {0.1, 0.15, 0.2, 0.25, 0.3, 0.5, 0.7, 1.0}},
    {"1510", {0.15, 0.2, 0.3, 0.5, 0.7, 1.0, 2.0, 5.0}}, {"510", {0.15, 0.2, 0.3, 0.5, 0.7, 1.0, 2.0, 5.0}},
    {"210", {0.2, 0.3, 0.5, 0.7, 1.0, 2.0, 3.0, 5.0}},   {"101", {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0, 2.0}},
    {"1002", {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0, 2.0}},  {"1003", {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0, 2.0}},
    {"1004", {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 1.0, 2.0}},
};

namespace {

bool known(double v)
{
    return v != MVC && std::isfinite(v);
}

} // namespace

const LASAIR_model *LASAIR_model_named(const char *name)
{
    for (const LASAIR_model &m : g_known_models)
        if (name && strcasecmp(name, m.name) == 0)
            return &m;
    return NULL;
}

const LASAIR_model *LASAIR_model_in(const char *text)
{
    for (const LASAIR_model &m : g_known_models)
        if (strstr(text, m.name))
            return &m;
    return NULL;
}

void LASAIR_configured_sizes(const char *model, const char *const sizes[LASAIR_CHANNELS],
                             double out[LASAIR_CHANNELS])
{
    const LASAIR_model *m = LASAIR_model_named(model);
    for (int c = 0; c < LASAIR_CHANNELS; c++) {
        // A size given for one channel overrides just that channel: model 510 with "0.25" for
        // channel 2 gives 0.15, 0.25, 0.3 and the rest of the row.
        out[c] = m ? m->sizes[c] : MVC;
        if (sizes && sizes[c] && sizes[c][0])
            out[c] = UTIL_atofv(sizes[c]);
    }
}

BOOL LASAIR_checksum_ok(const char *text)
{
    size_t end = strlen(text);
    while (end > 0 && isspace((unsigned char)text[end - 1]))
        end--;
    size_t start = end;
    while (start > 0 && !isspace((unsigned char)text[start - 1]))
        start--;
    if (start == end)
        return FALSE;
    // The token is copied so that strtol sees its end; trailing line ends would otherwise fail the
    // test for unread characters.
    const std::string tok(text + start, end - start);
    char *stop;
    long want = strtol(tok.c_str(), &stop, 16);
    if (*stop != '\0')
        return FALSE;
    int sum = 0;
    // The sum takes in the white space before the checksum, and bytes count as signed, so 0xFF
    // adds -1. For "AB A3" it is 65 + 66 + 32 = 163, which is A3.
    for (size_t i = 0; i < start; i++)
        sum += (signed char)text[i];
    return sum == want;
}

BOOL LASAIR_parse(const char *text, LASAIR_report *r)
{
    if (text[0] == '\0' || !LASAIR_checksum_ok(text))
        return FALSE;
    while (isspace((unsigned char)*text))
        text++;
    const char *eol = strpbrk(text, "\r\n");
    if (eol == NULL)
        return FALSE;
    const std::string first(text, eol - text);
    const char *rest = eol;
    while (isspace((unsigned char)*rest))
        rest++;
    if (*rest == '\0')
        return FALSE;

    const LASAIR_model *m = LASAIR_model_in(first.c_str());
    for (int c = 0; c < LASAIR_CHANNELS; c++)
        r->model_sizes[c] = m ? m->sizes[c] : MVC;

    double f[23];
    char b[64];
    // Fields 4, 5 and 8 are not kept, yet they must be present like the others for the report to
    // be good.
    for (int i = 2; i <= 22; i++) {
        if (!UTIL_stringfield_consec(rest, " \t\r\n", i, b, sizeof b) || b[0] == '\0')
            return FALSE;
        f[i] = UTIL_atofv(b);
    }
    auto ft3 = [](double v) { return known(v) && known(v * LASAIR_FT3_L) ? v * LASAIR_FT3_L : MVC; };
    r->t = f[2];
    r->V = ft3(f[3]);
    r->searching = known(f[6]) && f[6] != 0;
    // The range test comes before the cast because converting a double too large for an int is
    // undefined. 3.0 gives 3 and an unknown position gives -1.
    r->manifold = known(f[7]) && fabs(f[7]) < INT_MAX ? (int)f[7] : -1;
    for (int c = 0; c < LASAIR_CHANNELS; c++)
        r->counts[c] = f[9 + c];
    r->V_laser = f[17];
    r->Q = ft3(f[18]);
    for (int i = 0; i < 4; i++)
        r->analog[i] = f[19 + i];
    return TRUE;
}

BOOL LASAIR_update_sizes(const double conf[LASAIR_CHANNELS], const double model[LASAIR_CHANNELS],
                         double cur[LASAIR_CHANNELS])
{
    BOOL changed = FALSE;
    for (int c = 0; c < LASAIR_CHANNELS; c++) {
        // When neither source knows a size, the current one stays and does not count as changed.
        const double want = known(conf[c]) ? conf[c] : model[c];
        if (known(want) && want != cur[c]) {
            cur[c] = want;
            changed = TRUE;
        }
    }
    return changed;
}

double LASAIR_concentration(double count, double V_l)
{
    if (!known(count) || !known(V_l) || V_l == 0)
        return MVC;
    // A litre is 1000 cm3, so 5000 counts in 2 l give 2.5 per cm3. A quotient that overflows
    // becomes MVC.
    const double n = count / (V_l * 1000);
    return known(n) ? n : MVC;
}
