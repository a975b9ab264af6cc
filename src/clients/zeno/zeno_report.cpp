/*
 * Turns one tab-separated logger line into a NET_ZENO_Report and writes reports out again as
 * comma-separated export lines. A report starts from ZENO_clear; after that ZENO_parse replaces
 * its measured values line by line and hands back the line's own time separately, which ZENO_round
 * can pull onto the time base. MVC stands for a missing number from parsing through the derived
 * values, and becomes 0 only when an export line is printed. A time of -1 means not known.
 */
#include "zeno_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util.h"

namespace {

constexpr size_t kField = 64;

// A number, or missing for the logger's missing codes and for text that is
// not a finite number.
double zeno_value(const char *s)
{
    char *end;
    errno = 0;
    double v = strtod(s, &end);
    // strtod also reads "nan", "inf" and numbers too large for a double; the finite check turns
    // these into missing as well.
    if (end == s || !std::isfinite(v))
        return MVC;
    while (*end == ' ')
        end++;
    // The codes are compared as numbers, so "9999" and "9999.00" both count as missing. Other text
    // after the number makes the whole field missing.
    if (*end != '\0' || v == 9999 || v == 32767 || v == 3276.7)
        return MVC;
    return v;
}

// Three numbers of at most two digits separated by '/', '\' or ':'.
BOOL three_parts(const char *s, int out[3])
{
    int n = 0;
    const char *p = s;
    for (int i = 0; i < 3; i++) {
        int digits = 0, v = 0;
        // A third digit already refuses the part: no longer run is read.
        while (digits < 3 && p[digits] >= '0' && p[digits] <= '9') {
            v = v * 10 + (p[digits] - '0');
            digits++;
        }
        // Refuses "2024/03/15", since its first part has more than two digits. The digit limit
        // above also keeps v at 999 or less, so it cannot overflow.
        if (digits < 1 || digits > 2)
            return FALSE;
        out[n++] = v;
        p += digits;
        if (i < 2) {
            // The separators need not match each other: "24/03:15" is read as 24, 3, 15.
            if (*p != '/' && *p != '\\' && *p != ':')
                return FALSE;
            p++;
        }
    }
    return *p == '\0';
}

// A whole number field of digits only; FALSE when it is not one.
BOOL whole_number(const char *s, long *out)
{
    char *end;
    // A number too long for a long is clamped by strtol; the callers' range checks then refuse it.
    long v = strtol(s, &end, 10);
    if (end == s || *end != '\0')
        return FALSE;
    *out = v;
    return TRUE;
}

// Three outcomes: TRUE with a time, TRUE with -1 when the date or the time of day is missing, and
// FALSE when one is present but malformed. ZENO_parse drops the whole line only in the last case.
BOOL gps_time(const char *date, const char *tod, BOOL have_tod, FTIME *out)
{
    *out = -1;
    if (zeno_value(date) == MVC)
        return TRUE;
    long d;
    // Day and hour are checked as longs: cast first, they could wrap.
    if (!whole_number(date, &d) || d < 0 || d / 10000 > 31)
        return FALSE;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // The date is packed as day, month, year: 150324 gives day 15, month 3 (tm_mon 2) and tm_year
    // 124, which is 2024.
    tm.tm_mday = (int)(d / 10000);
    tm.tm_mon = (int)(d / 100 % 100) - 1;
    tm.tm_year = 100 + (int)(d % 100);
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday > 31)
        return FALSE;
    if (!have_tod || zeno_value(tod) == MVC)
        return TRUE;
    long t;
    if (!whole_number(tod, &t) || t < 0 || t / 10000 > 23)
        return FALSE;
    // Packed as hour, minute, second: 93005 is 09:30:05, the leading zero being lost in the
    // number. Second 60 passes, for a leap second.
    tm.tm_hour = (int)(t / 10000);
    tm.tm_min = (int)(t / 100 % 100);
    tm.tm_sec = (int)(t % 100);
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return FALSE;
    *out = UTIL_timegm(&tm);
    return TRUE;
}

// The order is the column order of the line: these 24 members are fields 6 to 29. Moving an entry
// shifts values into the wrong members with no compile error, and a new one would run into the
// flags in field 30.
double NET_ZENO_Report::*const kValues[] = {
    &NET_ZENO_Report::ws2m,   &NET_ZENO_Report::wd2m,   &NET_ZENO_Report::wgust2m,  &NET_ZENO_Report::stddir2m,
    &NET_ZENO_Report::ws10m,  &NET_ZENO_Report::wd10m,  &NET_ZENO_Report::wgust10m, &NET_ZENO_Report::stddir10m,
    &NET_ZENO_Report::ws20m,  &NET_ZENO_Report::wd20m,  &NET_ZENO_Report::wgust20m, &NET_ZENO_Report::stddir20m,
    &NET_ZENO_Report::p1,     &NET_ZENO_Report::p2,     &NET_ZENO_Report::tsl_t,    &NET_ZENO_Report::tsl_td,
    &NET_ZENO_Report::va_t,   &NET_ZENO_Report::va_rh,  &NET_ZENO_Report::rtd2m,    &NET_ZENO_Report::rtd10m,
    &NET_ZENO_Report::rtd20m, &NET_ZENO_Report::wi1,    &NET_ZENO_Report::wi2,      &NET_ZENO_Report::v,
};

// The export columns carry plain numbers, so a missing value is printed as 0.
double or_zero(double v)
{
    return v == MVC ? 0 : v;
}

// A missing value gives 0, not 32; 20 gives 68.
double to_f(double c)
{
    return c == MVC ? 0 : c * 1.8 + 32;
}

double scaled(double v, double k)
{
    return v == MVC ? 0 : v * k;
}

} // namespace

void ZENO_clear(NET_ZENO_Report *r)
{
    memset(r, 0, sizeof *r);
    // After the memset a value of 0 would look measured, so the values are marked missing one by
    // one.
    for (double NET_ZENO_Report::*m : kValues)
        r->*m = MVC;
    r->t_internal = r->time_offset = MVC;
    r->gps_time = r->zeno_start_time = r->start_time = -1;
}

BOOL ZENO_parse(const char *line, NET_ZENO_Report *r, FTIME *when)
{
    char f[kField], g[kField];
    int d[3], t[3];
    if (!UTIL_stringfield_consec(line, "\t", 2, f, sizeof f) || !three_parts(f, d) || d[0] < 1 || d[1] < 1 ||
        d[1] > 12 || d[2] < 1 || d[2] > 31)
        return FALSE;
    if (!UTIL_stringfield_consec(line, "\t", 3, f, sizeof f) || !three_parts(f, t) || t[0] > 23 || t[1] > 59 ||
        t[2] > 60)
        return FALSE;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // The date is year, month, day: "24/03/15" gives tm_year 124, tm_mon 2, tm_mday 15.
    tm.tm_year = 100 + d[0];
    tm.tm_mon = d[1] - 1;
    tm.tm_mday = d[2];
    tm.tm_hour = t[0];
    tm.tm_min = t[1];
    tm.tm_sec = t[2];
    const FTIME w = UTIL_timegm(&tm);

    FTIME gps = -1;
    // g is filled while the arguments are evaluated, before gps_time runs; without field 5 the
    // flag is false and g is not read. A line without field 4 keeps gps at -1.
    if (UTIL_stringfield_consec(line, "\t", 4, f, sizeof f) &&
        !gps_time(f, g, UTIL_stringfield_consec(line, "\t", 5, g, sizeof g), &gps))
        return FALSE;

    // Work goes into a copy, so a line refused halfway leaves the caller's report untouched, and
    // members not read here keep their old values.
    NET_ZENO_Report n = *r;
    int field = 6;
    for (double NET_ZENO_Report::*m : kValues) {
        // An absent field refuses the line, while a field that is there but not a number only
        // becomes MVC.
        if (!UTIL_stringfield_consec(line, "\t", field++, f, sizeof f))
            return FALSE;
        n.*m = zeno_value(f);
    }
    // Field 30 holds the flags in hexadecimal, field 31 the internal temperature.
    if (!UTIL_stringfield_consec(line, "\t", 30, f, sizeof f))
        return FALSE;
    char *end;
    unsigned long flags = strtoul(f, &end, 16);
    // flags goes into a WORD below, so a larger value is refused rather than cut.
    if (end == f || *end != '\0' || flags > 0xFFFF)
        return FALSE;
    if (!UTIL_stringfield_consec(line, "\t", 31, f, sizeof f))
        return FALSE;
    n.t_internal = zeno_value(f);
    n.flags = (WORD)flags;
    n.gps_time = gps;
    *r = n;
    *when = w;
    return TRUE;
}

FTIME ZENO_round(FTIME when, double timebase)
{
    if (timebase <= 0)
        return when;
    // With a time base of 60, 603 becomes 600, while 610 is 10 s away from 600 and stays 610.
    const FTIME m = std::round(when / timebase) * timebase;
    return std::fabs(when - m) <= 5.0 ? m : when;
}

void ZENO_time_command(FTIME t, char *out, size_t sz)
{
    time_t s = (time_t)t;
    struct tm tm;
    gmtime_r(&s, &tm);
    // With a four-digit year this is 17 characters, so out needs 18 bytes to hold it whole.
    snprintf(out, sz, "TM%04d%02d%02d%02d%02d%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
}

double ZENO_air_temp(const NET_ZENO_Report &r)
{
    if (r.rtd2m != MVC)
        return r.rtd2m;
    return r.va_t != MVC ? r.va_t : r.tsl_t;
}

double ZENO_humidity(const NET_ZENO_Report &r)
{
    if (r.va_rh != MVC)
        return r.va_rh;
    const double t = ZENO_air_temp(r), td = r.tsl_td;
    // Without both temperatures in range the result is missing; the range also keeps the divisors
    // below well above zero.
    if (t == MVC || td == MVC || t < -100 || t > 50 || td < -100 || td > 50)
        return MVC;
    // Equal temperatures give 100; 20 with a tsl_td of 10 gives about 52.
    return 100 * std::exp(5423 * (1 / (t + 273.15) - 1 / (td + 273.15)));
}

void ZENO_export_line(const NET_ZENO_Report &r, FTIME t, BOOL imperial, char *out, size_t sz)
{
    time_t s = (time_t)t;
    struct tm tm;
    gmtime_r(&s, &tm);
    const double air = ZENO_air_temp(r), rh = ZENO_humidity(r);
    // Both branches print the same columns in the same order and differ in the leading number and
    // the units, so a column changed in one must change in the other. The literal zeros hold the
    // place of columns without a value here.
    if (imperial)
        snprintf(out, sz,
                 "1.00,%04d,%02d,%02d,%02d,%02d,%02d,%.2f,%.2f,%.0f,00,%.0f,00,%.2f,%.2f,0,%2.f,0,0,%2.f,0,%2.f,0,"
                 "%2.f,0,0,0,0,0,0,0,%2.f,0,0,0,0,0,0,0\n",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 scaled(r.ws10m, 2.23693629), scaled(r.wgust10m, 2.23693629), or_zero(r.wd10m), or_zero(rh),
                 to_f(air), scaled(r.p1, 0.029532), scaled(r.wi1, 0.0393700787), to_f(r.rtd2m), to_f(r.rtd10m),
                 to_f(r.rtd20m), to_f(r.tsl_td));
    else
        snprintf(out, sz,
                 "2.00,%04d,%02d,%02d,%02d,%02d,%02d,%.2f,%.2f,%.0f,00,%.0f,00,%.2f,%.2f,0,%2.f,0,0,%2.f,0,%2.f,0,"
                 "%2.f,0,0,0,0,0,0,0,%2.f,0,0,0,0,0,0,0\n",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, or_zero(r.ws10m),
                 or_zero(r.wgust10m), or_zero(r.wd10m), or_zero(rh), or_zero(air), or_zero(r.p1), or_zero(r.wi1),
                 or_zero(r.rtd2m), or_zero(r.rtd10m), or_zero(r.rtd20m), or_zero(r.tsl_td));
}
