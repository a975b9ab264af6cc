// The CCN counter simulator as a program of its own, on the demo's air:
// the more of its particles activate, the higher the supersaturation the
// client has set.
#include <algorithm>

#include "ccn_sim.h"
#include "sim_program.h"

int main(int argc, char **argv)
{
    vaktest::CcnSim sim;
    sim.set_period(1.0);
    return vaktest::run_sim_program(argc, argv, "CCN counter", sim, [&](const vaktest::DemoAir &air, double t) {
        sim.with_lock([&] {
            const double activated = std::clamp(0.1 + 0.4 * sim.m.ss_setting, 0.1, 0.8);
            sim.m.cnc = air.cnc(t) * activated;
        });
    });
}
