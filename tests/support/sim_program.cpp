/*
 * Runs a given simulator as a standalone process: checks the arguments, primes the simulator with
 * one tick, starts it, then ticks in a loop until a signal sets the stop flag. Returns 1 for bad
 * arguments and 2 when the terminal cannot be opened.
 */
#include "sim_program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "opc_sims.h"

namespace vaktest {

namespace {

volatile sig_atomic_t g_stop;

void on_signal(int)
{
    g_stop = 1;
}

} // namespace

int run_sim_program(int argc, char **argv, const char *instrument, PtySim &sim, const SimTick &tick)
{
    if (argc < 2 || argv[1][0] != '/') {
        fprintf(stderr, "Usage: %s /ABSOLUTE/LINK/PATH [WIND_PERIOD_S]\n", argc > 0 ? argv[0] : "");
        return 1;
    }
    DemoAir air;
    if (argc > 2) {
        char *end;
        double p = strtod(argv[2], &end);
        // Written as a negated range so that NaN, which strtod accepts, is refused too.
        if (*end != '\0' || !(p >= 10 && p <= 86400)) {
            fprintf(stderr, "%s: the wind's period must be a number of seconds from 10 to 86400\n", argv[0]);
            return 1;
        }
        air.period = p;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    tick(air, sim_now());
    if (!sim.start(argv[1])) {
        fprintf(stderr, "%s: cannot open a pseudo-terminal behind %s\n", argv[0], argv[1]);
        return 2;
    }
    printf("%s simulator on %s (the wind swings once in %g s)\n", instrument, sim.link_path().c_str(), air.period);
    // Standard output is block-buffered on a pipe; without the flush a reader would not see the
    // line.
    fflush(stdout);
    while (!g_stop) {
        usleep(100000);
        tick(air, sim_now());
        // Nobody reads the transcript here; it would only grow.
        sim.clear_transcript();
    }
    sim.stop();
    unlink(argv[1]);
    return 0;
}

} // namespace vaktest
