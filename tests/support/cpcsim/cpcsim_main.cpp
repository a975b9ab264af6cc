// The TSI 3775 condensation particle counter simulator as a program of its
// own, counting the demo's air.
#include "cpc_sims.h"
#include "sim_program.h"

int main(int argc, char **argv)
{
    vaktest::Cpc3775Sim sim;
    // The client's passes follow one another without a pause: answering
    // at the instrument's pace keeps it from spinning.
    sim.set_delay(0.05);
    return vaktest::run_sim_program(argc, argv, "TSI 3775 CPC", sim, [&](const vaktest::DemoAir &air, double t) {
        sim.with_lock([&] { sim.m.conc = air.cnc(t); });
    });
}
