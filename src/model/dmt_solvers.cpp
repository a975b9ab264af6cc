// Inner solvers of the five-point systems
// ap*phi = an*phi(N) + as*phi(S) + ae*phi(E) + aw*phi(W) + su.
// Both only improve the field a bounded number of times per outer iteration.
#include <cmath>

#include "dmt_model.h"

namespace dmt {

// Solves each line of constant i as a tridiagonal system in j. The forward pass builds pv and qv
// so that phi(i, j) = pv[j] * phi(i, j + 1) + qv[j]; the backward pass then fills the line from
// jend down. The values at jst - 1 and jend + 1 are read but not written, so they act as fixed
// boundaries.
void lisoli(int ist, int jst, int iend, int jend, Field &phi)
{
    const CCOEF &k = ccoef;
    Line pv, qv;
    for (int i = ist; i <= iend; i++) {
        pv[jst - 1] = 0.0f;
        qv[jst - 1] = phi(i, jst - 1);
        for (int j = jst; j <= jend; j++) {
            real d = 1.0f / (k.ap(i, j) - k.as(i, j) * pv[j - 1]);
            pv[j] = k.an(i, j) * d;
            qv[j] = (k.ae(i, j) * phi(i + 1, j) + k.aw(i, j) * phi(i - 1, j) + k.su(i, j) + k.as(i, j) * qv[j - 1]) * d;
        }
        for (int j = jend; j >= jst; j--)
            phi(i, j) = pv[j] * phi(i, j + 1) + qv[j];
    }
}

// The counterpart of lisoli with the implicit line along i and the boundaries at ist - 1 and iend
// + 1. Row j - 1 already holds this sweep's values, row j + 1 still the old ones.
void lisolj(int ist, int jst, int iend, int jend, Field &phi)
{
    const CCOEF &k = ccoef;
    Line pv, qv;
    for (int j = jst; j <= jend; j++) {
        pv[ist - 1] = 0.0f;
        qv[ist - 1] = phi(ist - 1, j);
        for (int i = ist; i <= iend; i++) {
            real d = 1.0f / (k.ap(i, j) - k.aw(i, j) * pv[i - 1]);
            pv[i] = k.ae(i, j) * d;
            qv[i] = (k.su(i, j) + k.as(i, j) * phi(i, j - 1) + k.an(i, j) * phi(i, j + 1) + k.aw(i, j) * qv[i - 1]) * d;
        }
        for (int i = iend; i >= ist; i--)
            phi(i, j) = pv[i] * phi(i + 1, j) + qv[i];
    }
}

// Repeats the pair of line sweeps until the summed absolute imbalance is at most stol or nsweep
// pairs are done. One pair runs even for nsweep 0; nsweep 3 gives at most three pairs and two
// residual sums.
void adisol(int ist, int jst, int iend, int jend, Field &phi, int nsweep, real stol)
{
    const CCOEF &k = ccoef;
    int n = 0;
    real resid;
    do {
        lisoli(ist, jst, iend, jend, phi);
        lisolj(ist, jst, iend, jend, phi);
        // After the last allowed pair the residual decides nothing.
        if (n + 1 >= nsweep)
            return;
        resid = 0.0f;
        for (int j = jst; j <= jend; j++)
            for (int i = ist; i <= iend; i++)
                resid += std::fabs(k.an(i, j) * phi(i, j + 1) + k.as(i, j) * phi(i, j - 1) + k.ae(i, j) * phi(i + 1, j) +
                                   k.aw(i, j) * phi(i - 1, j) - k.ap(i, j) * phi(i, j) + k.su(i, j));
        n++;
    } while (resid > stol && n < nsweep);
}

namespace {

// Work arrays of the strongly implicit procedure, cleared on every call.
struct SimWork {
    Field sux, aex, ansx, spx, psix, f;
};
// Shared by all calls, so two solves must not run at the same time.
SimWork g_sim;

void clear_work(Field &f, int nx, int nr)
{
    for (int j = 1; j <= nr; j++)
        for (int i = 1; i <= nx; i++)
            f(i, j) = 0.0f;
}

} // namespace

void simsol(int ist, int jst, int iend, int jend, Field &phi, int nit)
{
    const CCOEF &k = ccoef;
    SimWork &w = g_sim;
    Field *cleared[5] = {&w.aex, &w.spx, &w.psix, &w.sux, &w.ansx};
    // The sweeps read one cell beyond the solved block but write only inside it, so these zeros
    // serve as boundary values and keep out the remains of another field's solve. f is not cleared
    // because it is written before it is read.
    for (Field *f : cleared)
        clear_work(*f, cgrid.nx, cgrid.nr);
    if (nit < 1)
        return;
    real alpha = csolv.alpha;

    for (int it = 1; it <= nit; it++) {
        for (int j = jst; j <= jend; j++) {
            for (int i = ist; i <= iend; i++) {
                real res = k.an(i, j) * phi(i, j + 1) + k.ae(i, j) * phi(i + 1, j) + k.aw(i, j) * phi(i - 1, j) +
                           k.as(i, j) * phi(i, j - 1) + k.su(i, j) - k.ap(i, j) * phi(i, j);
                if (std::fabs(res) < 1e-34f)
                    res = 1e-34f;
                if (std::fabs(res) > 1e11f)
                    res = 1e11f;
                w.sux(i, j) = res;
            }
        }

        // Odd iterations run j upwards and eliminate south and west; even ones run j downwards and
        // eliminate north and west. ansx thus holds the north coefficient in the first case and
        // the south one in the second.
        if (it % 2 == 1) {
            for (int j = jst; j <= jend; j++) {
                for (int i = ist; i <= iend; i++) {
                    // In the first cell the neighbouring aex and ansx are zero, which gives ls =
                    // -as, lw = -aw and d = 1 / ap.
                    real ls = -k.as(i, j) / (1.0f + alpha * w.aex(i, j - 1));
                    real lw = -k.aw(i, j) / (1.0f + alpha * w.ansx(i - 1, j));
                    real d = 1.0f / (k.ap(i, j) + lw * (alpha * w.ansx(i - 1, j) - w.aex(i - 1, j)) +
                                     ls * (alpha * w.aex(i, j - 1) - w.ansx(i, j - 1)));
                    w.aex(i, j) = (-k.ae(i, j) - alpha * ls * w.aex(i, j - 1)) * d;
                    w.ansx(i, j) = (-k.an(i, j) - alpha * lw * w.ansx(i - 1, j)) * d;
                    w.spx(i, j) = (w.sux(i, j) - ls * w.spx(i, j - 1) - lw * w.spx(i - 1, j)) * d;
                }
            }
            // Back substitution runs against the elimination order, because each cell needs the
            // new psix at i + 1 and j + 1.
            for (int j = jend; j >= jst; j--)
                for (int i = iend; i >= ist; i--)
                    w.psix(i, j) = w.spx(i, j) - w.aex(i, j) * w.psix(i + 1, j) - w.ansx(i, j) * w.psix(i, j + 1);
        } else {
            for (int j = jend; j >= jst; j--) {
                for (int i = ist; i <= iend; i++) {
                    real ln = -k.an(i, j) / (1.0f + alpha * w.aex(i, j + 1));
                    real lw = -k.aw(i, j) / (1.0f + alpha * w.ansx(i - 1, j));
                    real d = 1.0f / (k.ap(i, j) + lw * (alpha * w.ansx(i - 1, j) - w.aex(i - 1, j)) +
                                     ln * (alpha * w.aex(i, j + 1) - w.ansx(i, j + 1)));
                    w.aex(i, j) = (-k.ae(i, j) - alpha * ln * w.aex(i, j + 1)) * d;
                    w.ansx(i, j) = (-k.as(i, j) - alpha * lw * w.ansx(i - 1, j)) * d;
                    w.spx(i, j) = (w.sux(i, j) - ln * w.spx(i, j + 1) - lw * w.spx(i - 1, j)) * d;
                }
            }
            for (int j = jst; j <= jend; j++)
                for (int i = iend; i >= ist; i--)
                    w.psix(i, j) = w.spx(i, j) - w.aex(i, j) * w.psix(i + 1, j) - w.ansx(i, j) * w.psix(i, j - 1);
        }

        real s1 = 0.0f, s2 = 0.0f;
        for (int j = jst; j <= jend; j++) {
            for (int i = ist; i <= iend; i++) {
                // f is the five-point operator applied to the correction: the amount by which a
                // full step would lower the residual.
                w.f(i, j) = k.ap(i, j) * w.psix(i, j) - k.an(i, j) * w.psix(i, j + 1) - k.as(i, j) * w.psix(i, j - 1) -
                            k.ae(i, j) * w.psix(i + 1, j) - k.aw(i, j) * w.psix(i - 1, j);
                s1 += w.sux(i, j) * w.f(i, j);
                s2 += w.f(i, j) * w.f(i, j);
            }
        }
        // This step length minimises the sum of squares of sux - omega * f.
        real omega = s1 / s2;
        if (omega < 0.0f) {
            // A negative step leaves phi unchanged in this iteration, and alpha stays 0 for the
            // remaining ones.
            omega = 0.0f;
            alpha = 0.0f;
        }
        if (omega > 1.0f)
            omega = 1.0f;
        for (int j = jst; j <= jend; j++)
            for (int i = ist; i <= iend; i++)
                phi(i, j) += omega * w.psix(i, j);
    }
    // Carries a drop of alpha to 0 over into later calls.
    csolv.alpha = alpha;
}

} // namespace dmt
