// The TSI nephelometer simulator as a program of its own, scattering the
// demo's air. A span check samples particle-free air and CO2, so it still
// finds no error.
#include "nephtsi_sim.h"
#include "sim_program.h"

int main(int argc, char **argv)
{
    vaktest::NephTsiSim sim;
    return vaktest::run_sim_program(argc, argv, "TSI nephelometer", sim, [&](const vaktest::DemoAir &air, double t) {
        const double bsp[3] = {air.bsp(t, 0), air.bsp(t, 1), air.bsp(t, 2)};
        sim.set_aerosol(bsp);
    });
}
