/*
 * Reads a leading number with strtod, turning text without one, "INF" and "NAN" into MVC.
 */
#include "readout_number.h"

#include <cmath>
#include <cstdlib>

#include "consts.h"

double READOUT_number(const char *text, const char **end)
{
    char *e;
    double v = strtod(text, &e);
    if (end != nullptr)
        *end = e;
    if (e == text || !std::isfinite(v))
        return MVC;
    return v;
}
