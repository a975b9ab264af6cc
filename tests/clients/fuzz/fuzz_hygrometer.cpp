// The dew-point hygrometer's measurement, alarm and ABC-cycle lines.
#include "cpcparse.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 256, [](const char *line) {
        BOOL alarm, cycle;
        double v[3];
        if (HYGRO_parse(line, &alarm, &cycle, v) && !cycle)
            FUZZ_values(v, 3, "hygrometer");
    });
    return 0;
}
