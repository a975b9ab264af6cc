// The column model's input under libFuzzer: the parameter file's path on
// the first line, then case records as the client writes them (six numbers
// and a name, over one line or several), each set up with the shipped
// parameters (one case in two with plug-flow inlets). The path keeps no
// trailing blank and fits its field; a name is twelve characters, blank
// padded; a case that is set up has node positions that increase and a
// sample flow inside the column.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmt_blocks.h"
#include "dmt_case.h"

using namespace dmt;

namespace {

void fail(const char *what)
{
    fprintf(stderr, "fuzz check: %s\n", what);
    abort();
}

bool increasing(const Line &l, int n)
{
    for (int k = 1; k <= n; k++)
        if (!std::isfinite(l[k]) || (k > 1 && !(l[k] > l[k - 1])))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Params shipped;
    static bool ready = read_params(VAK_SOURCE_DIR "/etc/dmtmodel_default.inp", &shipped);
    if (!ready)
        fail("the shipped parameter file cannot be read");
    if (size == 0)
        return 0;
    FILE *in = fmemopen((void *)data, size, "r");
    if (in == NULL)
        return 0;
    char path[PATH_MAX_CHARS + 1];
    if (read_param_path(in, path)) {
        size_t n = strlen(path);
        if (n > PATH_MAX_CHARS || (n > 0 && strchr(" \t\r", path[n - 1]) != NULL))
            fail("the parameter path keeps a trailing blank or overruns");
    }
    CaseLine cl;
    for (int k = 0; k < 64 && read_case(in, &cl); k++) {
        if (cl.casename[NAME_CHARS] != '\0' || strlen(cl.casename) != NAME_CHARS)
            fail("a case name is not twelve characters");
        Params prm = shipped;
        prm.parabolic = k % 2 == 0;
        if (!setup_case(cl, prm))
            continue;
        if (!increasing(cgrid.x, cgrid.nx) || !increasing(cgrid.r, cgrid.nr))
            fail("a case was set up on node positions that do not increase");
        if (cprob.nsam < 2 || cprob.nsam > cgrid.nr - 2)
            fail("the sample flow's nodes are not inside the column");
    }
    fclose(in);
    return 0;
}
