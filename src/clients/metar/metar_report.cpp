/*
 * Finds METAR reports in a byte stream and turns the text of one report into wind, temperature,
 * dew point and pressure at a given altitude. METAR_add appends received bytes to a METAR_stream,
 * and METAR_next_report cuts out the text from a "METAR " start up to a delimiter. The stream's n
 * and have_start carry the search from call to call, so a report may arrive in pieces. METAR_parse
 * splits such a text at white space and offers its groups to the wind, temperature and altimeter
 * matchers, which write their outputs only when the whole group fits.
 */
#include "metar_report.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

constexpr size_t kDrop = 512;
constexpr size_t kStartLen = 6; // "METAR "
constexpr double kKnot = 0.514444444;
constexpr double kInHg = 33.86389; // hPa
constexpr const char *kSeparators = " \t\r\n";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// Leaves have_start alone, so a caller that removes a found start must clear it. A k beyond the
// held bytes empties the stream.
void drop_front(METAR_stream *s, size_t k)
{
    if (k > s->n)
        k = s->n;
    memmove(s->data, s->data + k, s->n - k);
    s->n -= k;
}

// A field of n characters: a number of digits, or missing for slashes;
// FALSE for anything else.
BOOL digits_or_slashes(const char *p, size_t n, double *v)
{
    if (n == 0 || n > 4)
        return FALSE;
    // The text goes on after the field, so the run of slashes may be longer than n. Slashes mixed
    // with digits fail in the loop below.
    if (strspn(p, "/") >= n) {
        *v = MVC;
        return TRUE;
    }
    double x = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return FALSE;
        x = x * 10 + (p[i] - '0');
    }
    *v = x;
    return TRUE;
}

BOOL ends_with(const char *p, size_t n, const char *tail)
{
    size_t k = strlen(tail);
    return n >= k && memcmp(p + n - k, tail, k) == 0;
}

// dddff(f)[Gff(f)]KT or MPS; ddd may be VRB (no direction).
BOOL wind_group(const char *p, size_t n, double *ws, double *wd)
{
    double unit;
    if (ends_with(p, n, "KT")) {
        unit = kKnot;
        n -= 2;
    } else if (ends_with(p, n, "MPS")) {
        unit = 1;
        n -= 3;
    } else {
        return FALSE;
    }
    double dir, speed, gust;
    if (n < 5 || !(memcmp(p, "VRB", 3) == 0 ? (dir = MVC, TRUE) : digits_or_slashes(p, 3, &dir)))
        return FALSE;
    // For "18012G20KT" n is 8 here and the G is at index 5, so sn is 2 and gn is 8 - 4 - 2 = 2.
    // The gust is checked for shape but not handed back; the speed becomes 12 * 0.514 = 6.17.
    const char *g = (const char *)memchr(p + 3, 'G', n - 3);
    const size_t sn = g ? (size_t)(g - p) - 3 : n - 3;
    if (sn < 2 || sn > 3 || !digits_or_slashes(p + 3, sn, &speed))
        return FALSE;
    if (g != NULL) {
        const size_t gn = n - 4 - sn;
        if (gn < 2 || gn > 3 || !digits_or_slashes(g + 1, gn, &gust))
            return FALSE;
    }
    *wd = dir;
    *ws = speed == MVC ? MVC : speed * unit;
    return TRUE;
}

// M?dd, or // for none.
BOOL temperature(const char *p, size_t n, double *v)
{
    if (n == 2 && p[0] == '/' && p[1] == '/') {
        *v = MVC;
        return TRUE;
    }
    const size_t sign = n == 3 && p[0] == 'M' ? 1 : 0;
    if (n - sign != 2 || !isdigit((unsigned char)p[sign]) || !isdigit((unsigned char)p[sign + 1]))
        return FALSE;
    char text[4] = {};
    memcpy(text, p, n);
    *v = METAR_convert_number(text);
    return TRUE;
}

// Temperature / dew point, the dew point may be left out.
BOOL temperature_group(const char *p, size_t n, double *t, double *td)
{
    // A leading "//" is a missing temperature, so the separator is then the third slash. Otherwise
    // strcspn may run past the group into later text, which the k >= n test refuses.
    const size_t k = n >= 2 && p[0] == '/' && p[1] == '/' ? 2 : strcspn(p, "/");
    double a, b = MVC;
    if (k >= n || p[k] != '/' || !temperature(p, k, &a) || (k + 1 < n && !temperature(p + k + 1, n - k - 1, &b)))
        return FALSE;
    *t = a;
    *td = b;
    return TRUE;
}

// Adddd (hundredths of an inch of mercury) or Qdddd (hectopascals), as
// hundredths of an inch.
BOOL altimeter_group(const char *p, size_t n, double *a)
{
    if (n != 5 || (p[0] != 'A' && p[0] != 'Q') || !digits_or_slashes(p + 1, 4, a))
        return FALSE;
    // Q1013 becomes 1013 / 33.86389 * 100, about 2991.4, the same scale as A2992.
    if (p[0] == 'Q' && *a != MVC)
        *a = *a / kInHg * 100;
    return TRUE;
}

double pressure(double a, double altitude)
{
    if (a == MVC)
        return MVC;
    // The two exponents are reciprocals, so at altitude 0 the result is the altimeter setting
    // itself: 2992 gives about 1013.2 hPa. A negative base gives NaN, which ends as missing.
    const double p = std::pow(std::pow(a, 0.1903) - 0.00001313 * altitude, 5.254860746190226) / 100 * kInHg;
    return FINITE_OR_MVC(p);
}

} // namespace

size_t METAR_room(const METAR_stream &s)
{
    return METAR_BUFFER - 1 - s.n;
}

void METAR_add(METAR_stream *s, const char *bytes, size_t n)
{
    if (n > METAR_room(*s))
        n = METAR_room(*s);
    memcpy(s->data + s->n, bytes, n);
    s->n += n;
    // At most 1023 - 512 = 511 bytes stay after a call. The dropped bytes include any start
    // already found, so the search begins again.
    if (s->n > kDrop) {
        drop_front(s, kDrop);
        s->have_start = FALSE;
    }
}

BOOL METAR_next_report(METAR_stream *s, const std::string &delimiters, std::string *report)
{
    while (!s->have_start && s->n > kStartLen) {
        const char *m = (const char *)memchr(s->data, 'M', s->n);
        drop_front(s, m ? (size_t)(m - s->data) : s->n);
        if (s->n >= kStartLen && memcmp(s->data, "METAR ", kStartLen) == 0)
            s->have_start = TRUE;
        else if (s->n < kStartLen && memcmp(s->data, "METAR ", s->n) == 0)
            break; // a start cut by the read: wait for its rest
        else if (s->n > 0)
            drop_front(s, 1);
    }
    if (!s->have_start || s->n <= kStartLen)
        return FALSE;
    // Without a delimiter the start is kept and the next call scans again from the front, now with
    // more bytes.
    for (size_t i = 0; i < s->n; i++) {
        if (delimiters.find(s->data[i]) == std::string::npos)
            continue;
        report->assign(s->data, i);
        drop_front(s, i + 1);
        s->have_start = FALSE;
        return TRUE;
    }
    return FALSE;
}

void METAR_empty(METAR_stream *s)
{
    s->n = 0;
    s->have_start = FALSE;
}

std::string METAR_from_hex(const char *text)
{
    std::string out;
    // "0D0A" gives the bytes 13 and 10; an odd last digit is ignored.
    for (size_t i = 0; text[i] && text[i + 1] && out.size() < METAR_MAX_DELIMITERS; i += 2)
        out += (char)(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
    return out;
}

double METAR_convert_number(const char *text)
{
    if (text[0] == 'M')
        return -UTIL_atofv(text + 1);
    return UTIL_atofv(text);
}

BOOL METAR_parse(const char *report, double altitude, NET_METAR_Report *r)
{
    // The groups in their order, each found by its shape after the one
    // before it; what is not found stays missing.
    double ws = MVC, wd = MVC, t = MVC, td = MVC, a = MVC;
    int group = 0;
    // A report in the international form ends in "=", which the default
    // delimiters leave on its last group.
    std::string text = report;
    text.erase(text.find_last_not_of(kSeparators) + 1);
    if (!text.empty() && text.back() == '=')
        text.pop_back();
    const char *p = text.c_str();
    for (;;) {
        p += strspn(p, kSeparators);
        const size_t n = strcspn(p, kSeparators);
        if (n == 0)
            break;
        // A match moves group past the matchers before it, so a report without a temperature still
        // gets its altimeter, but a temperature after that is no longer looked for.
        for (int g = group; g < 3; g++) {
            const BOOL is = g == 0 ? wind_group(p, n, &ws, &wd)
                          : g == 1 ? temperature_group(p, n, &t, &td)
                                   : altimeter_group(p, n, &a);
            if (is) {
                group = g + 1;
                break;
            }
        }
        p += n;
    }
    if (group == 0)
        return FALSE;
    r->WS = ws;
    r->WD = wd;
    r->T = t;
    r->TD = td;
    r->P = pressure(a, altitude);
    return TRUE;
}
