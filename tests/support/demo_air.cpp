/*
 * Computes wind, particle count, absorption and scattering as smooth functions of time. They keep
 * no state, so programs that use the same period and time agree. The wind direction drives a plume
 * that raises the other three air readings together.
 */
#include "demo_air.h"

#include <cmath>

namespace vaktest {

namespace {

double wave(double t, double period)
{
    return std::sin(2 * M_PI * t / period);
}

// Absorption falls with the wavelength, scattering faster (467/530/660 nm
// and 450/550/700 nm against green).
const double k_bap_colour[3] = {1.13, 1.0, 0.80};
const double k_bsp_colour[3] = {1.35, 1.0, 0.70};

} // namespace

double DemoAir::wind_direction(double t) const
{
    // Stays within 85 to 315 degrees, so it does not cross north.
    return 200 + 110 * wave(t, period) + 5 * wave(t, 37);
}

double DemoAir::wind_speed(double t) const
{
    return 4.5 + 1.5 * wave(t, period * 1.7) + 0.6 * wave(t, 11);
}

double DemoAir::plume(double t) const
{
    const double off = (wind_direction(t) - 300) / 20;
    // 1 at 300 degrees and about 0.37 at 280 or 320.
    return std::exp(-off * off);
}

double DemoAir::cnc(double t) const
{
    return 900 + 250 * wave(t, period * 2.3) + 60 * wave(t, 23) + 9000 * plume(t);
}

double DemoAir::bap(double t, int colour) const
{
    // colour must be 0 to 2; it is not checked.
    return (2.5 + 0.8 * wave(t, period * 3.1) + 0.2 * wave(t, 29) + 15 * plume(t)) * 1e-6 * k_bap_colour[colour];
}

double DemoAir::bsp(double t, int colour) const
{
    return (22 + 6 * wave(t, period * 2.7) + 1.5 * wave(t, 31) + 25 * plume(t)) * 1e-6 * k_bsp_colour[colour];
}

} // namespace vaktest
