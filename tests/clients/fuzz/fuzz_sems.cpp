// The SEMS sizer's bin and housekeeping lines with the default
// calibrations, as the client broadcasts and logs them.
#include "cpcparse.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static PHYSUNITS_poly cal[SEMS_N_CALS];
    static bool ready = false;
    if (!ready) {
        for (int c = 0; c < SEMS_N_CALS; c++)
            PHYSUNITS_buildpoly(&cal[c], c == SEMS_C_RH ? "0.0,100.0" : "0.0,1.0");
        ready = true;
    }
    FUZZ_each_line(data, size, 1024, [](const char *line) {
        NET_SEMS_Bins b{};
        if (strchr("SUDL", line[0]) && line[0] && SEMS_parse_bins(line, line[0] == 'S', b.v))
            FUZZ_record(&b, "NET_SEMS_Bins");
        NET_SEMS_Info in{};
        if (line[0] == 'V' && SEMS_parse_info(line, cal, &in))
            FUZZ_record(&in, "NET_SEMS_Info");
    });
    return 0;
}
