// The AE31 report line for each channel count the configuration allows.
#include "ae31_report.h"
#include "fuzz_lines.h"

// Parses each line for 1 to 7 channels, as the setting byte picks, and passes the values of
// accepted lines to the fuzz checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_setting_and_lines(data, size, 1024, [](uint8_t setting, const char *line) {
        const int n = 1 + setting % 7;
        AE31_report r;
        if (!AE31_parse(line, n, &r))
            return;
        const double *arrays[] = {r.conc, r.attn, r.sz, r.sb, r.rz, r.rb};
        // All 7 slots are checked even when n is smaller.
        for (const double *a : arrays)
            FUZZ_values(a, 7, "channel value");
        FUZZ_value(r.Q, "Q");
        FUZZ_value(r.fraction, "fraction");
    });
    return 0;
}
