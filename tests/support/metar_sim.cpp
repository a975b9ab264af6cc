/*
 * Sends noise, report and delimiter joined as one string per period; set_report() replaces the
 * three together under the lock.
 */
#include "metar_sim.h"

namespace vaktest {

MetarSim::~MetarSim()
{
    stop();
}

void MetarSim::set_report(const std::string &noise, const std::string &report, const std::string &delimiter)
{
    with_lock([&] {
        noise_ = noise;
        report_ = report;
        delimiter_ = delimiter;
    });
}

std::string MetarSim::periodic_line()
{
    return noise_ + report_ + delimiter_;
}

} // namespace vaktest
