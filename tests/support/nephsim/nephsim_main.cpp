// The TSI nephelometer simulator as a program of its own, for a station
// without the instrument: it serves a pseudo-terminal behind the given
// link path until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "nephtsi_sim.h"

namespace {

volatile sig_atomic_t g_stop;

void on_signal(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        fprintf(stderr, "Usage: %s /ABSOLUTE/LINK/PATH [REPORT_PERIOD_S]\n", argc > 0 ? argv[0] : "");
        return 1;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    vaktest::NephTsiSim sim;
    if (!sim.start(argv[1])) {
        fprintf(stderr, "%s: cannot open a pseudo-terminal behind %s\n", argv[0], argv[1]);
        return 2;
    }
    if (argc > 2 && atof(argv[2]) > 0)
        sim.set_report_period(atof(argv[2]));
    // Some aerosol, so that the demo's records show scattering; a span
    // check samples particle-free air and CO2, so it still finds no error.
    vaktest::NephTsiModel m = sim.model();
    m.station_aerosol();
    sim.set_model(m);
    printf("TSI nephelometer simulator on %s\n", sim.link_path().c_str());
    fflush(stdout);
    while (!g_stop)
        usleep(100000);
    sim.stop();
    unlink(argv[1]);
    return 0;
}
