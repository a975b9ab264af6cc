// Checks shared by the column model's fuzz targets: a case that is set up
// has node positions that increase and a sample flow inside the column.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dmt_blocks.h"

namespace dmt {

inline void fuzz_fail(const char *what)
{
    fprintf(stderr, "fuzz check: %s\n", what);
    abort();
}

inline bool fuzz_increasing(const Line &l, int n)
{
    for (int k = 1; k <= n; k++)
        if (!std::isfinite(l[k]) || (k > 1 && !(l[k] > l[k - 1])))
            return false;
    return true;
}

inline void fuzz_check_setup()
{
    if (!fuzz_increasing(cgrid.x, cgrid.nx) || !fuzz_increasing(cgrid.r, cgrid.nr))
        fuzz_fail("a case was set up on node positions that do not increase");
    if (cprob.nsam < 2 || cprob.nsam > cgrid.nr - 2)
        fuzz_fail("the sample flow's nodes are not inside the column");
}

} // namespace dmt
