/*
 * Turns the model's arrays into comma-separated text lines, one per call of periodic_line(), which
 * cycles through five kinds: S, U, D, L and V. A full scan therefore takes five periods.
 */
#include "sems_sim.h"

#include "cpc_sims.h"

namespace vaktest {

SemsSim::Model::Model()
{
    for (int i = 0; i < 60; i++) {
        D[i] = (10 + i) * 1e-9; // m
        up[i] = 100 + i;
        down[i] = 200 + i;
        dlogd[i] = 0.05;
    }
}

std::string SemsSim::vector_line(char tag, const double *v, int n)
{
    std::string l(1, tag);
    // Values follow the tag, each behind a comma: 'U' with 100 and 101 gives "U,100,101".
    for (int i = 0; i < n; i++)
        l += sfmt(",%.6g", v[i]);
    return l;
}

std::string SemsSim::hk_line(const double *hk, int n)
{
    return vector_line('V', hk, n);
}

std::string SemsSim::periodic_line()
{
    const int k = next_;
    next_ = (next_ + 1) % 5;
    switch (k) {
    case 0:
        return vector_line('S', m.D, 60) + "\r\n";
    case 1:
        return vector_line('U', m.up, 60) + "\r\n";
    case 2:
        return vector_line('D', m.down, 60) + "\r\n";
    case 3:
        return vector_line('L', m.dlogd, 60) + "\r\n";
    default:
        return hk_line(m.hk) + "\r\n";
    }
}

} // namespace vaktest
