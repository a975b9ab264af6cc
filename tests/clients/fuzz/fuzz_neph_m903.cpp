// The M903 nephelometer's report lines and the humidity derived from them.
#include "fuzz_lines.h"
#include "m903report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 256, [](const char *line) {
        M903_report r;
        if (M903_parse(line, &r)) {
            const double v[] = {r.bsp, r.ref, r.P, r.T_K, r.RH};
            FUZZ_values(v, sizeof v / sizeof v[0], "report");
            const double T = r.T_K == MVC ? MVC : r.T_K - 273.15;
            FUZZ_value(M903_rh_neph(T, r.RH, T), "RH_neph");
        }
        // The wavelength is configuration text, read with the same rules.
        FUZZ_value(M903_rayleigh_green(line), "rayleigh");
    });
    return 0;
}
