/*
 * Converts wind between speed with direction and x, y components, carrying MVC through for missing
 * values, so that callers can average the components.
 */
#include "wind_vector.h"

#include <cmath>

#include "util.h"

namespace {

constexpr double k_deg = 57.29577951;

bool missing(double v)
{
    return IS_MVC(v) || !std::isfinite(v);
}

} // namespace

double WIND_wrap_direction(double direction)
{
    if (missing(direction))
        return MVC;
    // The library's wrap keeps the upper end itself; 360 is north, 0.
    double d = UTIL_wrap(direction, 0.0, 360.0);
    return d >= 360.0 ? d - 360.0 : d;
}

BOOL WIND_components(double speed, double direction, double *x, double *y)
{
    if (missing(speed) || missing(direction))
        return FALSE;
    // A west wind, 270, gives theta 90 degrees: x is the speed and y about 0. WIND_from_means adds
    // the 180 back.
    double theta = (WIND_wrap_direction(direction) - 180.0) / k_deg;
    *x = std::sin(theta) * speed;
    *y = std::cos(theta) * speed;
    return TRUE;
}

void WIND_from_means(double x, double y, double *speed, double *direction)
{
    if (missing(x) || missing(y)) {
        *speed = MVC;
        *direction = MVC;
        return;
    }
    *speed = std::sqrt(x * x + y * y);
    *direction = std::atan2(x, y) * k_deg + 180.0;
}
