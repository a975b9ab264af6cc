// A simulator as a program of its own, for a station without the
// instrument (the demo's): usage "PROGRAM /ABSOLUTE/LINK/PATH
// [WIND_PERIOD_S]". It serves a pseudo-terminal behind the link until
// SIGINT or SIGTERM, and about ten times a second hands the simulator the
// demo's air of the moment through `tick` (also once before it starts, so
// that the first reply already carries it). The tick runs without the
// simulator's lock; it takes it to touch the simulator.
#pragma once

#include <functional>

#include "demo_air.h"
#include "ptysim.h"

namespace vaktest {

using SimTick = std::function<void(const DemoAir &air, double now)>;

int run_sim_program(int argc, char **argv, const char *instrument, PtySim &sim, const SimTick &tick);

} // namespace vaktest
