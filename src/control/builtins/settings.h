// Reading a builtin's settings from its configuration node.
#pragma once

#include <cmath>
#include <cstdlib>

#include "conf.h"
#include "consts.h"
#include "diag.h"
#include "util.h"

// A time in seconds, minutes:seconds or hours:minutes:seconds; dflt when
// absent or not finite.
inline double SETTING_time(CONF_node *node, const char *key, double dflt, bool *present = nullptr)
{
    const char *v = node ? CONF_lookup(node, key) : nullptr;
    if (present != nullptr)
        *present = v != nullptr;
    if (v == nullptr)
        return dflt;
    double t = UTIL_parse_delimited_inc(v, ":", 60.0);
    return std::isfinite(t) ? t : dflt;
}

// A number; dflt when absent or unreadable.
inline double SETTING_number(CONF_node *node, const char *key, double dflt)
{
    const char *v = node ? CONF_lookup(node, key) : nullptr;
    if (v == nullptr)
        return dflt;
    double d = UTIL_atofv(v);
    return IS_MVC(d) ? dflt : d;
}

// The longest ring of samples a builtin keeps (80 MB of values).
constexpr unsigned SETTING_MOST_SAMPLES = 9999999;

// A count of 1 to most; dflt when absent or below 1, and (with a note)
// when above most: a huge count would wrap into another or size a ring
// beyond memory.
inline unsigned SETTING_count(CONF_node *node, const char *key, unsigned dflt, unsigned most)
{
    double d = SETTING_number(node, key, dflt);
    if (!(d >= 1))
        return dflt;
    if (d > most) {
        VAK_NOTE("%s of %g is above %u; %u taken", key, d, most, dflt);
        return dflt;
    }
    return (unsigned)d;
}

// True when the text begins with "T" or "t" or reads as a non-zero number.
inline bool SETTING_truth_text(const char *v)
{
    if (v[0] == 't' || v[0] == 'T')
        return true;
    double d = strtod(v, nullptr);
    return d != 0.0 && d == d;
}

inline bool SETTING_truth(CONF_node *node, const char *key, bool dflt)
{
    const char *v = node ? CONF_lookup(node, key) : nullptr;
    return v == nullptr ? dflt : SETTING_truth_text(v);
}

inline const char *SETTING_text(CONF_node *node, const char *key, const char *dflt)
{
    const char *v = node ? CONF_lookup(node, key) : nullptr;
    return v == nullptr ? dflt : v;
}
