/*
 * Formats one report per period, with n_ choosing the entry of bsp_cycle and the reports that
 * carry no numeric pressure.
 */
#include "m903_sim.h"

#include <cstdio>

namespace vaktest {

M903Sim::M903Sim()
{
    set_period(0.1);
}

M903Sim::~M903Sim()
{
    stop();
}

M903Model M903Sim::model()
{
    M903Model m;
    with_lock([&] { m = m_; });
    return m;
}

void M903Sim::set_model(const M903Model &m)
{
    with_lock([&] { m_ = m; });
}

long M903Sim::reports()
{
    long n = 0;
    with_lock([&] { n = n_; });
    return n;
}

std::string M903Sim::report(const M903Model &m, double bsp, bool nan_pressure)
{
    // With the default model this adds 1.61 * 1.2716e-5 * 0.916, about 1.88e-5, to bsp.
    if (m.co2)
        bsp += (2.61 - 1) * m.rayleigh * m.density();
    char p[32];
    if (nan_pressure)
        snprintf(p, sizeof p, "nan");
    else
        snprintf(p, sizeof p, "%.2f", m.P);
    char b[160];
    snprintf(b, sizeof b, "%.6e  %.4e %s\t%.2f %.1f\n\r", bsp, m.ref, p, m.T_K, m.RH);
    return b;
}

std::string M903Sim::periodic_line()
{
    const double bsp = m_.bsp_cycle.empty() ? m_.bsp : m_.bsp_cycle[n_ % m_.bsp_cycle.size()];
    // n_ still counts the reports before this one, so the second, fourth and so on carry "nan".
    const bool nan_p = m_.nan_pressure && n_ % 2 == 1;
    n_++;
    return report(m_, bsp, nan_p);
}

} // namespace vaktest
