// The column model's input under libFuzzer: the parameter file's path on
// the first line, then case records as the client writes them (six numbers
// and a name, over one line or several), each set up with the shipped
// parameters (one case in two with plug-flow inlets). The path keeps no
// trailing blank and fits its field; a name is twelve characters, blank
// padded; a case that is set up has node positions that increase and a
// sample flow inside the column.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dmt_case.h"
#include "dmt_fuzz_check.h"

using namespace dmt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Params shipped;
    static bool ready = read_params(VAK_SOURCE_DIR "/etc/dmtmodel_default.inp", &shipped);
    if (!ready)
        fuzz_fail("the shipped parameter file cannot be read");
    if (size == 0)
        return 0;
    FILE *in = fmemopen((void *)data, size, "r");
    if (in == NULL)
        return 0;
    char path[PATH_MAX_CHARS + 1];
    if (read_param_path(in, path)) {
        size_t n = strlen(path);
        if (n > PATH_MAX_CHARS || (n > 0 && strchr(" \t\r", path[n - 1]) != NULL))
            fuzz_fail("the parameter path keeps a trailing blank or overruns");
    }
    CaseLine cl;
    for (int k = 0; k < 64 && read_case(in, &cl); k++) {
        if (cl.casename[NAME_CHARS] != '\0' || strlen(cl.casename) != NAME_CHARS)
            fuzz_fail("a case name is not twelve characters");
        Params prm = shipped;
        prm.parabolic = k % 2 == 0;
        if (!setup_case(cl, prm))
            continue;
        fuzz_check_setup();
    }
    fclose(in);
    return 0;
}
