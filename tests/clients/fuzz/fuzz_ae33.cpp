// The AE33 data line for each channel count the configuration allows.
#include "ae33_report.h"
#include "fuzz_lines.h"

// Runs each line through the parser with 1 to 7 channels, chosen by the setting byte, and checks
// the arrays and single readings of accepted lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_setting_and_lines(data, size, 1024, [](uint8_t setting, const char *line) {
        const int n = 1 + setting % 7;
        AE33_report r;
        // A constant time keeps the result dependent on the input alone.
        if (!AE33_parse(line, n, 1700000000, &r))
            return;
        const double *arrays[] = {r.If, r.I1p, r.I2p, r.X, r.X1, r.X2, r.K};
        for (const double *a : arrays)
            FUZZ_values(a, 7, "channel value");
        const double v[] = {r.Q1, r.Q2, r.T1, r.T2, r.P, r.T, r.density, r.S};
        FUZZ_values(v, sizeof v / sizeof v[0], "report");
    });
    return 0;
}
