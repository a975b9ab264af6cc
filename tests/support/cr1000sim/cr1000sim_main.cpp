// The CR1000 logger simulator as a program of its own, with the demo's
// wind on its first two analog inputs as a wind sensor gives it: 0 to 5 V
// for 0 to 50 m/s and for 0 to 360 degrees.
#include "cr1000_sim.h"
#include "sim_program.h"

int main(int argc, char **argv)
{
    vaktest::Cr1000Sim sim;
    return vaktest::run_sim_program(argc, argv, "CR1000 logger", sim, [&](const vaktest::DemoAir &air, double t) {
        sim.set_input(0, air.wind_speed(t) / 10);
        sim.set_input(1, air.wind_direction(t) / 72);
    });
}
