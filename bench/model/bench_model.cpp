// Cases per second of the column model over a fixed table across the CCN
// client's range, with the shipped parameter file (or the one named as the
// first argument), one case after another on one core as the program runs
// them. Each case re-reads the parameter file, as the program does.
// Goal: at least 10 cases per second and no case over 5 s.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "dmt_case.h"

using namespace dmt;

namespace {

struct BenchCase {
    double lpm, ratio, pa, tin, tcold, thot;
};

// Total flow in L/min, sheath-to-sample ratio, pressure in Pa, temperatures in K.
const BenchCase g_cases[] = {
    {0.50, 10, 101325, 298.15, 298.15, 306.15}, {0.10, 10, 101325, 298.15, 298.15, 306.15},
    {0.60, 10, 101325, 298.15, 298.15, 306.15}, {0.30, 2, 80000, 295.15, 295.15, 300.15},
    {0.30, 20, 80000, 295.15, 295.15, 310.15},  {0.45, 5, 50000, 293.15, 294.15, 303.15},
    {0.45, 15, 120000, 303.15, 304.15, 318.15}, {0.20, 8, 65000, 290.15, 290.15, 292.15},
    {0.55, 12, 95000, 300.15, 301.15, 319.85},  {0.15, 3, 110000, 310.15, 311.15, 317.15},
    {0.40, 10, 101325, 319.85, 319.85, 290.15}, {0.35, 6, 70000, 296.15, 297.15, 305.15},
};

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : VAK_SOURCE_DIR "/etc/dmtmodel_default.inp";
    const int ncases = (int)(sizeof g_cases / sizeof g_cases[0]);
    double total = 0.0, slowest = 0.0;
    int slowest_k = 0, missing = 0;
    for (int k = 0; k < ncases; k++) {
        const BenchCase &c = g_cases[k];
        CaseLine cl = {(float)(c.lpm / 60000.0), (float)c.ratio, (float)c.pa, (float)c.tin, (float)c.tcold,
                       (float)c.thot, {}};
        memcpy(cl.casename, "nul         ", NAME_CHARS + 1);
        auto t0 = std::chrono::steady_clock::now();
        Params prm;
        if (!read_params(path, &prm))
            return 2;
        double ss = run_case(cl, prm);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (ss == MISSING)
            missing++;
        printf("case %2d: %.2f L/min, ratio %4.1f, %6.0f Pa, %.2f/%.2f/%.2f K: SS %9.5f %%, %.3f s\n", k + 1, c.lpm,
               c.ratio, c.pa, c.tin, c.tcold, c.thot, ss, dt);
        total += dt;
        if (dt > slowest) {
            slowest = dt;
            slowest_k = k + 1;
        }
    }
    double rate = ncases / total;
    printf("%.1f cases per second; slowest case %d: %.3f s\n", rate, slowest_k, slowest);
    bool met = rate >= 10.0 && slowest <= 5.0 && missing == 0;
    printf("goal (>= 10 cases/s, no case over 5 s, every case answered): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
