/*
 * Turns text lines from the instrument into checked records and numbers, then folds those into
 * span-check sums and count rates. A report line is split into fields, dispatched on its first
 * letter to a parser for that record, and handed over whole or cleared. The span functions add
 * records to a pair of structures, one for sums and one for counts, with matching fields. After
 * averaging, NEPHTSI_span_rates replaces the averaged counts by rates in place, so it must run
 * once per average.
 */
#include "nephtsi.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nephspan.h"

namespace {

// NaN and infinity count as missing too, which keeps them out of the arithmetic below.
BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

// Splits the text after "X," into at most n comma-separated fields,
// each as [begin, end). The count of fields found.
struct Fields {
    // Fields beyond the sixteenth are dropped. The longest records parsed here need nine, so a
    // longer one would have to be checked against this limit.
    static constexpr int kMax = 16;
    const char *b[kMax];
    const char *e[kMax];
    int n = 0;
};

// The fields point into s, which must outlive f. Empty fields are kept so that positions do not
// shift: "1,,2" gives three fields and an empty string gives one.
void split(const char *s, Fields *f)
{
    f->n = 0;
    while (f->n < Fields::kMax) {
        const char *c = strchr(s, ',');
        f->b[f->n] = s;
        f->e[f->n] = c ? c : s + strlen(s);
        f->n++;
        if (!c)
            break;
        s = c + 1;
    }
}

// An empty range counts as blank, so a number that fills its whole field passes the trailing
// check.
BOOL blank(const char *b, const char *e)
{
    for (; b < e; b++)
        if (!isspace((unsigned char)*b))
            return FALSE;
    return TRUE;
}

// A field that holds a finite number and nothing else but white space.
BOOL number(const char *b, const char *e, double *out)
{
    // The field is copied to give strtod a terminated string. Empty fields and those of 64
    // characters or more are refused.
    char buf[64];
    size_t len = (size_t)(e - b);
    if (len == 0 || len >= sizeof buf)
        return FALSE;
    memcpy(buf, b, len);
    buf[len] = 0;
    char *end;
    double v = strtod(buf, &end);
    // Refuses text without a number, trailing characters as in "1.5x", and the words "nan" and
    // "inf" that strtod accepts. "1.5 " passes.
    if (end == buf || !blank(end, buf + len) || !std::isfinite(v))
        return FALSE;
    *out = v;
    return TRUE;
}

// Takes hexadecimal digits with an optional 0x prefix and white space on either side. A prefix
// with no digit after it is refused.
BOOL hex_word(const char *b, const char *e, WORD *out)
{
    while (b < e && isspace((unsigned char)*b))
        b++;
    if (e - b >= 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X'))
        b += 2;
    const char *d = b;
    unsigned long v = 0;
    // The mask stops a long digit string from growing without bound. The low 16 bits survive, so
    // "12345" ends up as 0x2345.
    for (; d < e && isxdigit((unsigned char)*d); d++)
        v = (v << 4 | (unsigned long)(isdigit((unsigned char)*d) ? *d - '0' : (tolower(*d) - 'a' + 10))) & 0xFFFFFu;
    if (d == b || !blank(d, e))
        return FALSE;
    *out = (WORD)(v & 0xFFFF);
    return TRUE;
}

// Reads n consecutive fields into the targets listed in out, whose order must follow the report's
// field order. A failure partway leaves earlier targets written, and NEPHTSI_parse_report clears
// them.
BOOL numbers(const Fields &f, int first, int n, double *const *out)
{
    if (f.n < first + n)
        return FALSE;
    for (int i = 0; i < n; i++)
        if (!number(f.b[first + i], f.e[first + i], out[i]))
            return FALSE;
    return TRUE;
}

BOOL parse_data(const Fields &f, NEPHTSI_data *d)
{
    if (f.n < 8 || f.e[0] == f.b[0])
        return FALSE;
    double *out[] = {&d->sec_left, &d->bsp[0], &d->bsp[1], &d->bsp[2], &d->bbsp[0], &d->bbsp[1], &d->bbsp[2]};
    if (!numbers(f, 1, 7, out))
        return FALSE;
    size_t len = (size_t)(f.e[0] - f.b[0]);
    // Longer mode texts are cut to four characters to leave room for the terminator.
    if (len > 4)
        len = 4;
    memcpy(d->mode, f.b[0], len);
    d->mode[len] = 0;
    // A one-character mode has the terminator at index 1, so the test is valid for it. The three
    // backscatter fields must still hold numbers even though they are then replaced.
    if (d->mode[1] == 'T')
        for (double &v : d->bbsp)
            v = MVC;
    return TRUE;
}

// Eight numbers come first and the flag word is the ninth field; further fields are ignored.
BOOL parse_status(const Fields &f, NEPHTSI_status *y)
{
    double *out[] = {&y->ref_green, &y->P, &y->T_sample_K, &y->T_inlet_K, &y->RH, &y->lamp_V, &y->lamp_I, &y->aux_in};
    return f.n >= 9 && numbers(f, 0, 8, out) && hex_word(f.b[8], f.e[8], &y->flags);
}

BOOL parse_zero(const Fields &f, NEPHTSI_zero *z)
{
    double *out[] = {&z->bsp_bk[0],  &z->bsp_bk[1],  &z->bsp_bk[2],   &z->bbsp_bk[0], &z->bbsp_bk[1],
                     &z->bbsp_bk[2], &z->rayleigh[0], &z->rayleigh[1], &z->rayleigh[2]};
    return numbers(f, 0, 9, out);
}

BOOL parse_counts(const Fields &f, int colour, NEPHTSI_counts *c)
{
    double *out[] = {&c->calTS, &c->sampTS, &c->darkTS, &c->revsTS, &c->calBS, &c->sampBS, &c->darkBS, &c->revsBS};
    c->colour = colour;
    return numbers(f, 0, 8, out);
}

} // namespace

// The result is cleared first and kind is set last, so a failed parse leaves a zeroed report of
// kind NEPHTSI_R_BAD.
BOOL NEPHTSI_parse_report(const char *line, NEPHTSI_report *out)
{
    memset(out, 0, sizeof *out);
    out->kind = NEPHTSI_R_BAD;
    if (!line || !line[0])
        return FALSE;
    // Tested before the comma check, so a text line is accepted whatever follows the T.
    if (line[0] == 'T') {
        out->kind = NEPHTSI_R_TEXT;
        return TRUE;
    }
    if (line[1] != ',')
        return FALSE;
    Fields f;
    split(line + 2, &f);
    NEPHTSI_REPORT kind = NEPHTSI_R_BAD;
    BOOL ok = FALSE;
    switch (line[0]) {
    case 'B':
    case 'G':
    case 'R':
        kind = NEPHTSI_R_COUNTS;
        // Colours are numbered 0 blue, 1 green, 2 red, the index used by the three-element arrays.
        ok = parse_counts(f, line[0] == 'B' ? 0 : line[0] == 'G' ? 1 : 2, &out->c);
        break;
    case 'D':
        kind = NEPHTSI_R_DATA;
        ok = parse_data(f, &out->d);
        break;
    case 'Y':
        kind = NEPHTSI_R_STATUS;
        ok = parse_status(f, &out->y);
        break;
    case 'Z':
        kind = NEPHTSI_R_ZERO;
        ok = parse_zero(f, &out->z);
        break;
    default:
        break;
    }
    if (!ok) {
        memset(out, 0, sizeof *out);
        return FALSE;
    }
    out->kind = kind;
    return TRUE;
}

BOOL NEPHTSI_is_ok(const char *line)
{
    return line && strcasecmp(line, "OK") == 0;
}

// White space may surround the digits but not divide them: " 42 " gives 42, while "12 3" gives -1.
int NEPHTSI_parse_echo_int(const char *line)
{
    if (!line)
        return -1;
    long v = 0;
    BOOL digit = FALSE;
    for (const char *p = line; *p; p++) {
        if (isdigit((unsigned char)*p)) {
            // The previous character is read only after a digit has been seen, so p is already
            // past the start of the line.
            if (digit && !isdigit((unsigned char)p[-1]))
                return -1; // two numbers
            digit = TRUE;
            v = v * 10 + (*p - '0');
            if (v > INT_MAX)
                return -1;
        } else if (!isspace((unsigned char)*p)) {
            return -1;
        }
    }
    return digit ? (int)v : -1;
}

// A run of separators counts as one, so "1,,2" supplies two values here, unlike in a report. On
// failure the values read so far remain in cal, so the caller must heed the result.
BOOL NEPHTSI_parse_calibration(const char *line, double cal[4])
{
    if (!line)
        return FALSE;
    const char *seps = ", \t\n\r";
    const char *p = line;
    for (int i = 0; i < 4; i++) {
        p += strspn(p, seps);
        size_t len = strcspn(p, seps);
        if (len == 0 || !number(p, p + len, &cal[i]))
            return FALSE;
        p += len;
    }
    return TRUE;
}

// Zero revolutions give a missing rate instead of a division by zero. For example, 1000 counts
// over 10 revolutions with the calibrator window of 40 give 20694.6 Hz.
double NEPHTSI_rate(double counts, double revs, double window)
{
    if (missing(counts) || missing(revs) || revs == 0)
        return MVC;
    const double r = counts * 8277.84 / window / revs;
    return FINITE_OR_MVC(r);
}

// With K1 at 20000 and both rates at 1e6 Hz the factor is 1.02, giving 1.02e6 Hz.
double NEPHTSI_deadtime(double x, double y, double k1)
{
    if (missing(x) || missing(y) || missing(k1))
        return x;
    const double r = x * (1 + k1 * y * 1e-12);
    return FINITE_OR_MVC(r);
}

// 12 V at 5 A gives 54 W; 12 V at 20 A would give 216 W and is held at 150.
double NEPHTSI_lamp_limit_power(double lamp_V, double lamp_I)
{
    return std::clamp(0.9 * lamp_V * lamp_I, 0.0, 150.0);
}

void NEPHTSI_span_add_data(NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt,
                           const NEPHTSI_data *d, WORD inst_flags)
{
    if (inst_flags & NEPHTSI_FLAGS_BAD_DATA)
        return;
    for (int i = 0; i < 3; i++) {
        NEPHSPAN_add(&sum->bsp[i], &cnt->bsp[i], d->bsp[i]);
        NEPHSPAN_add(&sum->bbsp[i], &cnt->bbsp[i], d->bbsp[i]);
    }
}

void NEPHTSI_span_add_status(NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt, double T_neph,
                             double RH_neph, double P_neph, double lamp_V, double lamp_I)
{
    NEPHSPAN_add(&sum->T, &cnt->T, T_neph);
    NEPHSPAN_add(&sum->RH, &cnt->RH, RH_neph);
    NEPHSPAN_add(&sum->P, &cnt->P, P_neph);
    // The ratio of pressure to absolute temperature is formed per report, because averaging ratios
    // differs from dividing averages. At 1013.25 hPa and 15 C it is about 3.516. The temperature
    // test keeps the divisor above zero.
    if (!missing(T_neph) && !missing(P_neph) && T_neph > -273.15)
        NEPHSPAN_add(&sum->den, &cnt->den, P_neph / (T_neph + 273.15));
    if (!missing(lamp_V) && !missing(lamp_I))
        NEPHSPAN_add(&sum->power, &cnt->power, lamp_V * lamp_I);
}

void NEPHTSI_span_add_counts(NET_COMMON_Neph_SpancheckRun *sum, NET_COMMON_Neph_SpancheckRun *cnt,
                             const NEPHTSI_counts *c)
{
    const int i = c->colour;
    // The colour indexes the arrays below, so a value outside 0 to 2 is dropped.
    if (i < 0 || i > 2)
        return;
    NEPHSPAN_add(&sum->calTS[i], &cnt->calTS[i], c->calTS);
    NEPHSPAN_add(&sum->sampTS[i], &cnt->sampTS[i], c->sampTS);
    NEPHSPAN_add(&sum->darkTS[i], &cnt->darkTS[i], c->darkTS);
    NEPHSPAN_add(&sum->revsTS[i], &cnt->revsTS[i], c->revsTS);
    NEPHSPAN_add(&sum->calBS[i], &cnt->calBS[i], c->calBS);
    NEPHSPAN_add(&sum->sampBS[i], &cnt->sampBS[i], c->sampBS);
    NEPHSPAN_add(&sum->darkBS[i], &cnt->darkBS[i], c->darkBS);
    NEPHSPAN_add(&sum->revsBS[i], &cnt->revsBS[i], c->revsBS);
}

void NEPHTSI_span_rates(NET_COMMON_Neph_SpancheckRun *avg, const double k1[3])
{
    for (int i = 0; i < 3; i++) {
        // Without a K1 array the constant is missing, and NEPHTSI_deadtime then returns the rate
        // unchanged.
        const double k = k1 ? k1[i] : MVC;
        // Calibrator, dark and sample counts share the revolutions of their own measurement, total
        // or backwards. The revolutions are not overwritten.
        struct {
            double *v;
            double revs;
            double window;
        } rates[] = {{&avg->calTS[i], avg->revsTS[i], NEPHTSI_WINDOW_CAL},
                     {&avg->darkTS[i], avg->revsTS[i], NEPHTSI_WINDOW_DARK},
                     {&avg->sampTS[i], avg->revsTS[i], NEPHTSI_WINDOW_SAMP},
                     {&avg->calBS[i], avg->revsBS[i], NEPHTSI_WINDOW_CAL},
                     {&avg->darkBS[i], avg->revsBS[i], NEPHTSI_WINDOW_DARK},
                     {&avg->sampBS[i], avg->revsBS[i], NEPHTSI_WINDOW_SAMP}};
        for (auto &r : rates) {
            double x = NEPHTSI_rate(*r.v, r.revs, r.window);
            // Each span rate is corrected with its own value.
            *r.v = NEPHTSI_deadtime(x, x, k);
        }
    }
}
