/*
 * Looks up analyser models, extracts values from reply lines and computes first times for daily
 * and weekly events. The schedule functions work from UTC midnight and step forward by whole
 * periods until the time is not before now.
 */
#include "ozone_sched.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <ctime>

#include "util.h"

const OZONE_model g_all_models[7] = {
    {"42C", 0xAA}, {"43C", 0xAB}, {"48C", 0xB0}, {"49C", 0xB1}, {"50C", 0xB2}, {"42CPS", 0xBB},
    // The model number plus 128, as for the rows before.
    {"49I", 0xB1},
};

// An unknown or null name falls back to the first row, so the table's order matters.
const OZONE_model *OZONE_model_named(const char *name)
{
    for (const OZONE_model &m : g_all_models)
        if (name && strcasecmp(name, m.name) == 0)
            return &m;
    return &g_all_models[0];
}

// The name may stand anywhere in the line. Nothing after it counts as no reply, which the value
// and hex readers pass on as FALSE, leaving *v unchanged.
const char *OZONE_reply_text(const char *line, const char *name)
{
    const char *at = strstr(line, name);
    if (at == NULL || at[strlen(name)] == '\0')
        return NULL;
    return at + strlen(name);
}

BOOL OZONE_reply_value(const char *line, const char *name, double *v)
{
    const char *at = OZONE_reply_text(line, name);
    if (at == NULL)
        return FALSE;
    *v = UTIL_atofv(at);
    return TRUE;
}

BOOL OZONE_reply_hex(const char *line, const char *name, DWORD *v)
{
    const char *at = OZONE_reply_text(line, name);
    if (at == NULL)
        return FALSE;
    *v = (DWORD)strtoul(at, NULL, 16);
    return TRUE;
}

double OZONE_pressure_hpa(double mmhg)
{
    return IS_MVC(mmhg) ? MVC : FINITE_OR_MVC(mmhg * 1.33322368);
}

// Each readable field multiplies the total by 60 first: "1:30" gives 90. Unreadable fields are
// skipped without shifting, so "1::30" also gives 90.
double OZONE_duration(const char *text)
{
    double total = 0;
    std::string s = text ? text : "";
    size_t at = 0;
    while (at <= s.size()) {
        size_t end = s.find(':', at);
        if (end == std::string::npos)
            end = s.size();
        const std::string f = s.substr(at, end - at);
        char *stop;
        double v = strtod(f.c_str(), &stop);
        if (stop != f.c_str() && std::isfinite(v))
            total = total * 60 + v;
        at = end + 1;
    }
    return total;
}

namespace {

FTIME midnight(FTIME now)
{
    return std::floor(now / 86400.0) * 86400.0;
}

} // namespace

FTIME OZONE_first_daily(FTIME now, double tod)
{
    FTIME t = midnight(now) + tod;
    while (t < now)
        t += 86400;
    return t;
}

// The name is a day number, 0 for Sunday, optionally followed by a separator and a time:
// "1;6:00:00" means Monday 06:00 UTC.
FTIME OZONE_first_weekly(FTIME now, const char *name)
{
    char *rest;
    const double day = strtod(name, &rest);
    double tod = 0;
    if (*rest == ';' || *rest == ':' || *rest == ',')
        tod = OZONE_duration(rest + 1);
    const time_t tt = (time_t)now;
    struct tm tm;
    gmtime_r(&tt, &tm);
    // Subtracting the weekday goes back to Sunday's midnight, from which day and time are counted.
    FTIME t = midnight(now) - tm.tm_wday * 86400.0 + (std::isfinite(day) ? day : 0) * 86400.0 + tod;
    while (t < now)
        t += 604800;
    return t;
}
