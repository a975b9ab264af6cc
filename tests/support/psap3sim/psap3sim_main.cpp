// The three-wavelength PSAP simulator as a program of its own, on the
// demo's air: a report a second.
#include "psap3_sim.h"
#include "sim_program.h"

int main(int argc, char **argv)
{
    vaktest::Psap3Sim sim;
    sim.set_period(1.0);
    return vaktest::run_sim_program(argc, argv, "PSAP-3W", sim, [&](const vaktest::DemoAir &air, double t) {
        const double bap[3] = {air.bap(t, 0), air.bap(t, 1), air.bap(t, 2)};
        sim.set_bap(bap);
    });
}
