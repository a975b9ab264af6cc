// The laser water-vapour analyser's measurement and count lines.
#include "cpcparse.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 256, [](const char *line) {
        double v[3];
        BOOL lone;
        if (TDL_parse(line, v, &lone) && !lone)
            FUZZ_values(v, 3, "laser analyser");
    });
    return 0;
}
