// Cases per second of the column model and its worst error against the
// converged double-precision answers of reference.inc (made by
// model_reference), over the corners of the CCN client's range, with the
// shipped parameter file (or the one named as the first argument). The
// cases run one after another on one core, each re-reading the parameter
// file and starting from the flow the case before left, as the program runs
// them; the table runs twice, in its own order and shuffled, since an answer
// also depends on the case before it. Goal: at least 10 cases per second
// with every answer within 1 % of its converged value.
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

// Single precision leaves every answer wandering by up to about 0.007
// percentage points, whatever the iterations, so an answer below 1 % is
// judged by its distance against 1 %: within 0.01 percentage points.
constexpr double SMALL = 1.0;

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : VAK_SOURCE_DIR "/etc/dmtmodel_default.inp";
    double total = 0.0, worst = 0.0;
    int worst_k = -1, missing = 0, ncases = 0;
    long iterations = 0;
    const int nrefs = (int)(sizeof g_refs / sizeof g_refs[0]);
    for (int run = 0; run < 2 * nrefs; run++) {
        // 29 is prime to the table's length: the second pass visits every row once.
        const RefCase &c = g_refs[run < nrefs ? run : (run - nrefs) * 29 % nrefs];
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
    static_assert(sizeof g_refs / sizeof g_refs[0] % 29 != 0);
    printf("worst error %.3f %% (case %d; below %.2f %% supersaturation the error is taken against %.2f)\n",
           100.0 * worst, worst_k, SMALL, SMALL);
    bool met = rate >= 10.0 && worst <= 0.01 && missing == 0;
    printf("goal (>= 10 cases/s, every answer within 1 %% of converged): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
