// Angle list and parameter dump of the Aurora 4000.
#include "aurora4000parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "nephaurora.h"
#include "util.h"

namespace {

// A run of these characters parts two fields; carriage return and line feed are among them, so a
// line end never sticks to the last number.
const char kSeps[] = ", \t\r\n";
// A scattering angle in degrees; within 1 degree of 0 counts as 0, so
// that much below it is still one. The poll asks for each as an integer.
constexpr double kAngleLow = -1, kAngleHigh = 180;

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

// Field k of a separated list; FALSE when there is none.
BOOL field(const char *s, int k, char *out, size_t sz)
{
    // An empty field counts as absent, so callers store a missing number for it or refuse the
    // list.
    return UTIL_stringfield_consec(s, kSeps, k, out, sz) && out[0] != '\0';
}

// Up to 18 numbers from s; the rest missing.
void numbers(const char *s, double *out, size_t stride)
{
    char f[64];
    // The stride lets one loop fill a plain array (1) or a single colour column of the dump's
    // value table (3), where out[3] is the same colour at the next angle.
    for (int k = 0; k < A4K_ANGLES; k++)
        out[k * stride] = field(s, k, f, sizeof f) ? NEPHAURORA_number(f) : MVC;
}

// The text after the keyword when line matches it, else null.
const char *match(const char *line, const char *kw)
{
    line += strspn(line, " \t\r\n");
    size_t n = strlen(kw);
    // Case is ignored. A line that ends right after the keyword counts as no match, so
    // A4K_dump_line skips it instead of failing the dump.
    if (strncasecmp(line, kw, n) != 0 || line[n] == '\0')
        return NULL;
    return line + n;
}

} // namespace

BOOL A4K_parse_angle_list(const char *rep, int *n, double angles[A4K_ANGLES])
{
    char f[64];
    long count;
    if (!field(rep, 0, f, sizeof f) || !NEPHAURORA_integer(f, 10, &count) || count < 1 || count > A4K_ANGLES)
        return FALSE;
    // All 18 slots are preset, so those past the count read as missing in the caller. On failure
    // angles may be partly filled, while n is left alone.
    for (int k = 0; k < A4K_ANGLES; k++)
        angles[k] = MVC;
    for (int k = 0; k < count; k++) {
        if (!field(rep, k + 1, f, sizeof f))
            return FALSE;
        angles[k] = NEPHAURORA_number(f);
        // The lower bound is exclusive and the upper inclusive: -0.5 and 180 pass, -1 and 180.5
        // fail the whole list.
        if (missing(angles[k]) || !(angles[k] > kAngleLow && angles[k] <= kAngleHigh))
            return FALSE;
    }
    *n = (int)count;
    return TRUE;
}

void A4K_dump_begin(A4K_dump *d)
{
    for (int k = 0; k < A4K_ANGLES; k++) {
        d->angle[k] = MVC;
        for (int c = 0; c < 3; c++)
            d->value[k][c] = MVC;
    }
    d->T = d->P = MVC;
    // A dump without an angle count line keeps all its angles.
    d->valid_angles = A4K_ANGLES;
}

BOOL A4K_dump_line(A4K_dump *d, const char *line)
{
    static const char *const kws[] = {"Last Zero Checks", "Angle List", "Angle Count", "Cal ZeroAdj Temp",
                                      "Cal ZeroAdj Pressure"};
    // A line that matches none of the keywords falls out of the loop and is accepted, since the
    // dump carries many other parameters.
    for (int w = 0; w < 5; w++) {
        const char *rest = match(line, kws[w]);
        if (rest == NULL)
            continue;
        const char *eq = strchr(rest, '=');
        if (eq == NULL)
            return FALSE;
        const char *start = eq + 1 + strspn(eq + 1, kSeps);
        if (*start == '\0')
            return FALSE;
        switch (w) {
        case 0: {
            long colour;
            // The colour number stands between the keyword and the equals sign. Conversion stops
            // at the first character that is no digit, so " 1 = 0.5" gives 1; without a number
            // there the dump fails.
            if (!NEPHAURORA_integer(rest, 0, &colour))
                return FALSE;
            // 1 red, 2 green, 3 blue; anything else names no colour.
            if (colour < 1 || colour > 3)
                return TRUE;
            // Red 1 goes to column 2, green 2 to 1 and blue 3 to 0, which is the blue, green, red
            // order of value.
            numbers(start, &d->value[0][3 - colour], 3);
            return TRUE;
        }
        case 1:
            numbers(start, d->angle, 1);
            return TRUE;
        case 2: {
            long n;
            // Zero is accepted here, unlike in the angle list, and makes every angle missing in
            // A4K_dump_end.
            if (!NEPHAURORA_integer(start, 10, &n) || n < 0 || n > A4K_ANGLES)
                return FALSE;
            d->valid_angles = (int)n;
            return TRUE;
        }
        case 3:
            d->T = NEPHAURORA_number(start);
            return TRUE;
        default:
            d->P = NEPHAURORA_number(start);
            return TRUE;
        }
    }
    return TRUE;
}

void A4K_dump_end(const A4K_dump *d, NET_NEPHAURORA4000_Zero *z)
{
    double bs[3], bbs[3];
    for (int c = 0; c < 3; c++)
        bs[c] = bbs[c] = MVC;
    for (int k = 0; k < A4K_ANGLES; k++) {
        const BOOL valid = k < d->valid_angles;
        NET_NEPHAURORA4000_Angle &a = z->angleZero[k];
        a.angle = valid ? d->angle[k] : MVC;
        for (int c = 0; c < 3; c++)
            a.scat[c] = valid ? d->value[k][c] : MVC;
        if (missing(a.angle))
            continue;
        // Only angles strictly within 1 degree count: 0.9 gives the total, 89.5 the back
        // scattering, 1.0 neither. If two angles qualify, the later one wins.
        if (fabs(a.angle) < 1)
            memcpy(bs, a.scat, sizeof bs);
        else if (fabs(a.angle - 90) < 1)
            memcpy(bbs, a.scat, sizeof bbs);
    }
    // Only the two backgrounds are converted; angleZero keeps the dump's values. A missing or
    // implausible T or P makes both backgrounds, and so their shifts, missing.
    NEPHAURORA_backout_stp(bs, bbs, d->T, d->P);
    for (int c = 0; c < 3; c++) {
        // The shift needs the previous background, so it is taken before the next line replaces
        // it: 3.0 followed by 3.5 gives 0.5. Without a previous value the shift is missing.
        z->bspBKshift[c] = missing(bs[c]) || missing(z->bspBK[c]) ? MVC : bs[c] - z->bspBK[c];
        z->bspBK[c] = bs[c];
        z->bbspBKshift[c] = missing(bbs[c]) || missing(z->bbspBK[c]) ? MVC : bbs[c] - z->bbspBK[c];
        z->bbspBK[c] = bbs[c];
    }
}
