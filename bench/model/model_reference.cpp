// Converged answers of the column model over the corners of the CCN
// client's range, for the benchmark's table: the model's own sources built
// in double precision (DMT_REAL=double), each case from rest, run for a
// fixed, large number of outer iterations and once more for twice as many.
// The change between the two runs shows how far from converged the table is.
//
// Usage: model_reference [iterations [shard shards]] > reference.inc
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmt_case.h"
#include "dmt_model.h"

using namespace dmt;

namespace {

struct Corner {
    bool parabolic;
    double lpm, ratio, pa, tin, tcold, thot;
};

// The standard case first, then every corner: flow 0.1 or 0.6 L/min, ratio
// 2 or 20, 50 or 120 kPa, and each of the three temperatures 290 or 320 K;
// last the standard case with parabolic inlets and with its wall
// temperatures given the other way round.
int corners(Corner *out)
{
    int n = 0;
    out[n++] = {false, 0.5, 10, 101325, 298.15, 298.15, 306.15};
    for (int k = 0; k < 64; k++)
        out[n++] = {false,
                    k & 1 ? 0.6 : 0.1,
                    k & 2 ? 20.0 : 2.0,
                    k & 4 ? 120000.0 : 50000.0,
                    k & 8 ? 320.0 : 290.0,
                    k & 16 ? 320.0 : 290.0,
                    k & 32 ? 320.0 : 290.0};
    out[n++] = {true, 0.5, 10, 101325, 298.15, 298.15, 306.15};
    out[n++] = {false, 0.5, 10, 101325, 298.15, 298.15, 290.15};
    return n;
}

void from_rest()
{
    for (int j = 0; j < NMAX + 2; j++)
        for (int i = 0; i < NMAX + 2; i++)
            cvar.v(i, j) = cvar.p(i, j) = cvar.pp(i, j) = 0.0;
}

double solve(const CaseLine &cl, Params prm, int iterations)
{
    prm.maxit = iterations;
    prm.tol = 0.0f; // the residual test never ends the run
    from_rest();
    return run_case(cl, prm);
}

} // namespace

int main(int argc, char **argv)
{
    int iterations = argc > 1 ? atoi(argv[1]) : 10000;
    int shard = argc > 3 ? atoi(argv[2]) : 0, shards = argc > 3 ? atoi(argv[3]) : 1;
    Params prm;
    if (!read_params(VAK_SOURCE_DIR "/etc/dmtmodel_default.inp", &prm))
        return 2;
    Corner cs[80];
    int n = corners(cs);
    for (int k = shard; k < n; k += shards) {
        const Corner &c = cs[k];
        CaseLine cl = {(float)(c.lpm / 60000.0), (float)c.ratio, (float)c.pa, (float)c.tin, (float)c.tcold,
                       (float)c.thot, {}};
        memcpy(cl.casename, "nul         ", NAME_CHARS + 1);
        prm.parabolic = c.parabolic;
        double once = solve(cl, prm, iterations);
        double twice = solve(cl, prm, 2 * iterations);
        printf("    {%2d, %d, %.2f, %4.1f, %6.0f, %.2f, %.2f, %.2f, %11.8f}, // change %.1e from %d to %d iterations\n",
               k, c.parabolic ? 1 : 0, c.lpm, c.ratio, c.pa, c.tin, c.tcold, c.thot, twice, std::fabs(twice - once),
               iterations, 2 * iterations);
        fflush(stdout);
    }
    return 0;
}
