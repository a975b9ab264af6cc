/*
 * Replaces the repeated line under the simulator's lock, between reports.
 */
#include "stream_sim.h"

namespace vaktest {

void StreamSim::set_line(const std::string &line)
{
    with_lock([&] { line_ = line; });
}

} // namespace vaktest
