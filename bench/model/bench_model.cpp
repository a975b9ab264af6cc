// Cases per second of the column model and its worst error against the
// converged double-precision answers of reference.inc (made by
// model_reference), over the corners of the CCN client's range, with the
// shipped parameter file (or the one named as the first argument). The
// cases run one after another on one core, each re-reading the parameter
// file and starting from the flow the case before left, as the program runs
// them. Goal: at least 10 cases per second with every answer within 1 % of
// its converged value.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dmt_blocks.h"
#include "dmt_case.h"

using namespace dmt;

namespace {

struct RefCase {
    int k, parabolic;
    double lpm, ratio, pa, tin, tcold, thot;
    double ss; // converged answer, percent
};

const RefCase g_refs[] = {
#include "reference.inc"
};

// Below this the relative error says little; such answers are judged by
// their distance in percentage points against the same floor.
constexpr double SMALL = 0.5;

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : VAK_SOURCE_DIR "/etc/dmtmodel_default.inp";
    double total = 0.0, worst = 0.0;
    int worst_k = -1, missing = 0, ncases = 0;
    long iterations = 0;
    for (const RefCase &c : g_refs) {
        CaseLine cl = {(float)(c.lpm / 60000.0), (float)c.ratio, (float)c.pa, (float)c.tin, (float)c.tcold,
                       (float)c.thot, {}};
        memcpy(cl.casename, "nul         ", NAME_CHARS + 1);
        auto t0 = std::chrono::steady_clock::now();
        Params prm;
        if (!read_params(path, &prm))
            return 2;
        prm.parabolic = c.parabolic != 0;
        double ss = run_case(cl, prm);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += dt;
        ncases++;
        iterations += cterm.iter;
        double err = std::fabs(ss - c.ss) / std::fmax(std::fabs(c.ss), SMALL);
        if (ss == MISSING || !std::isfinite(ss)) {
            missing++;
            err = INFINITY;
        }
        if (err > worst) {
            worst = err;
            worst_k = c.k;
        }
        printf("case %2d%s: %.2f L/min, ratio %4.1f, %6.0f Pa, %.2f/%.2f/%.2f K: SS %9.5f %% (converged %9.5f), "
               "error %6.3f %%, %4d iterations, %.3f s\n",
               c.k, c.parabolic ? "p" : " ", c.lpm, c.ratio, c.pa, c.tin, c.tcold, c.thot, ss, c.ss, 100.0 * err,
               cterm.iter, dt);
    }
    double rate = ncases / total;
    printf("%.1f cases per second (%.0f iterations per case on average)\n", rate, (double)iterations / ncases);
    printf("worst error %.3f %% (case %d; below %.2f %% supersaturation the error is taken against %.2f)\n",
           100.0 * worst, worst_k, SMALL, SMALL);
    bool met = rate >= 10.0 && worst <= 0.01 && missing == 0;
    printf("goal (>= 10 cases/s, every answer within 1 %% of converged): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
