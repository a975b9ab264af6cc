/*
 * Cuts a present-weather message out of its control-character frame and turns its fixed columns
 * into a report. PWD22_parse finds the frame, checks its length and converts each number through
 * the two field readers, which share field_digits as a strict syntax check before strtol or strtod
 * runs. The results gather in a copy, so a rejected message leaves the caller's report as it was.
 */
#include "pwd22_report.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kSoh = 0x01, kStx = 0x02, kEtx = 0x03;
// The last field covers offsets 41 to 45, so the text after STX must be longer than 45 bytes for
// the reads to stay inside it. At exactly 46 bytes the ETX falls in that field and the digit check
// rejects it.
constexpr size_t kMinText = 45;

// The digits of a field after its leading blanks; FALSE for another byte.
BOOL field_digits(const char *text, int width, BOOL real, char *out)
{
    // Blanks count only in front: "  12" gives "12", while "12  " is rejected.
    int i = 0;
    while (i < width && text[i] == ' ')
        i++;
    int n = 0;
    BOOL point = FALSE;
    for (; i < width; i++) {
        const char c = text[i];
        if (real && c == '.' && !point)
            point = TRUE;
        else if (c < '0' || c > '9')
            return FALSE;
        out[n++] = c;
    }
    out[n] = '\0';
    return TRUE;
}

} // namespace

BOOL PWD22_get_fixed_int(const char *text, int width, long *out)
{
    char d[32];
    // A width of at most 31 leaves room in d for the terminator.
    if (width <= 0 || width >= (int)sizeof d || !field_digits(text, width, FALSE, d))
        return FALSE;
    *out = strtol(d, NULL, 10);
    return TRUE;
}

BOOL PWD22_get_fixed_double(const char *text, int width, double *out)
{
    char d[32];
    if (width <= 0 || width >= (int)sizeof d || !field_digits(text, width, TRUE, d))
        return FALSE;
    *out = strtod(d, NULL);
    return TRUE;
}

void PWD22_clear(NET_PWD22_Report *r)
{
    memset(r, 0, sizeof *r);
    r->vis_alarm = r->hw_alarm = 9;
    r->vis_1min = r->vis_10min = r->water_intensity = r->cum_water = r->cum_snow = MVC;
    strcpy(r->nws_code, "___");
    r->pwc_instant = r->pwc_15min = r->pwc_1hour = 999;
    r->start_time = -1;
}

BOOL PWD22_parse(const char *msg, NET_PWD22_Report *r)
{
    const char *soh = strchr(msg, kSoh);
    const char *stx = soh ? strchr(soh, kStx) : NULL;
    if (stx == NULL)
        return FALSE;
    const char *t = stx + 1;
    const size_t n = strlen(t);
    if (n <= kMinText || t[n - 1] != kEtx)
        return FALSE;
    long va, ha, pi, p15, p1h;
    NET_PWD22_Report v = *r;
    if (!PWD22_get_fixed_int(t, 1, &va) || !PWD22_get_fixed_int(t + 1, 1, &ha) ||
        !PWD22_get_fixed_double(t + 2, 6, &v.vis_1min) || !PWD22_get_fixed_double(t + 8, 6, &v.vis_10min) ||
        !PWD22_get_fixed_int(t + 18, 3, &pi) || !PWD22_get_fixed_int(t + 21, 3, &p15) ||
        !PWD22_get_fixed_int(t + 24, 3, &p1h) || !PWD22_get_fixed_double(t + 27, 7, &v.water_intensity) ||
        !PWD22_get_fixed_double(t + 34, 7, &v.cum_water) || !PWD22_get_fixed_double(t + 41, 5, &v.cum_snow))
        return FALSE;
    // One digit always fits a BYTE, and three digits (at most 999) fit a short.
    v.vis_alarm = (BYTE)va;
    v.hw_alarm = (BYTE)ha;
    v.pwc_instant = (short)pi;
    v.pwc_15min = (short)p15;
    v.pwc_1hour = (short)p1h;
    // A blank would be lost to the eye, so "R  " is stored as "R__", in line with the "___" of
    // PWD22_clear.
    for (int i = 0; i < 3; i++)
        v.nws_code[i] = t[15 + i] == ' ' ? '_' : t[15 + i];
    v.nws_code[3] = '\0';
    *r = v;
    return TRUE;
}
