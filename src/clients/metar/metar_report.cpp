#include "metar_report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

constexpr size_t kDrop = 512;
constexpr size_t kStartLen = 6; // "METAR "
constexpr double kKnot = 0.514444444;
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

void drop_front(METAR_stream *s, size_t k)
{
    if (k > s->n)
        k = s->n;
    memmove(s->data, s->data + k, s->n - k);
    s->n -= k;
}

BOOL field(const char *report, int i, char *out, size_t sz)
{
    return UTIL_stringfield(report, kSeparators, i, out, sz);
}

double digits_number(const char *s, size_t n)
{
    char b[8] = {};
    memcpy(b, s, n < sizeof b - 1 ? n : sizeof b - 1);
    return UTIL_atofv(b);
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
    char f[128];
    int i = 3;
    if (!field(report, i, f, sizeof f))
        return FALSE;
    if (UTIL_strcasecmp(f, "AUTO") == 0 && !field(report, ++i, f, sizeof f))
        return FALSE;
    if (strlen(f) < 5)
        return FALSE;
    const double ws = digits_number(f + 3, 2) * kKnot;
    const double wd = strncmp(f, "VRB", 3) == 0 ? MVC : digits_number(f, 3);
    const char *slash = NULL;
    while (slash == NULL) {
        if (!field(report, ++i, f, sizeof f))
            return FALSE;
        slash = strchr(f, '/');
    }
    const double td = METAR_convert_number(slash + 1);
    f[slash - f] = '\0';
    const double t = METAR_convert_number(f);
    if (!field(report, ++i, f, sizeof f) || strlen(f) < 2)
        return FALSE;
    const double a = UTIL_atofv(f + 1);
    r->WS = ws;
    r->WD = wd;
    r->T = t;
    r->TD = td;
    r->P = std::pow(std::pow(a, 0.1903) - 0.00001313 * altitude, 5.254860746190226) / 100 * 33.86389;
    return TRUE;
}
