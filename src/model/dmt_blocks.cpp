/*
 * Defines the one shared instance of each block; static storage starts everything without an
 * initialiser at zero.
 */
#include "dmt_blocks.h"

namespace dmt {

const real a[7] = {6.1077995f, 0.44365185f, 0.014289458f, 0.00026506485f,
                    3.0312403e-6f, 2.034081e-8f, 6.1368209e-11f};

CPROB cprob;
CIO cio;
// Only ifac starts nonzero, and setup_case never assigns it.
CGRID cgrid = {1, 0, 0, 0, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
CPROP cprop = {1, {1.0f, 1.0f, 1.0f, 1.0f}, {}, {}, {}, {}, {}};
CVAR cvar;
CCOEF ccoef;
CTERM cterm;
CRELX crelx;
CSOLV csolv;
CTERS cters;
CPRES cpres;
Field spr;

} // namespace dmt
