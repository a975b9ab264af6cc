/*
 * Each report moves a one-wavelength model on by one step on the serving thread, while a test
 * reads or replaces the whole model under the same lock.
 */
#include "psap1_sim.h"

#include <cmath>
#include <cstdio>

namespace vaktest {

std::string Psap1Model::line()
{
    // trc() is taken before tr changes, so a step uses the transmittance of the previous report.
    const double step = std::exp(-bap * (Q / 60000.0) * trc() / area);
    ratio *= step;
    tr *= step;
    const double sam = invalid ? 33840 : std::round(ratio * ref);
    char out[256];
    snprintf(out, sizeof out, "12:00:00 0 0 0 0 0 0 %.1f %.4f %.3f %.0f %.0f\r\n", no_data ? -999.9 : bap * 1e6, tr,
             Q, sam, ref);
    return out;
}

Psap1Sim::~Psap1Sim()
{
    stop();
}

Psap1Model Psap1Sim::model()
{
    Psap1Model m;
    with_lock([&] { m = m_; });
    return m;
}

void Psap1Sim::set_model(const Psap1Model &m)
{
    with_lock([&] { m_ = m; });
}

std::string Psap1Sim::periodic_line()
{
    return m_.line();
}

} // namespace vaktest
