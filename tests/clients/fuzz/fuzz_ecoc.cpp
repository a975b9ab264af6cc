// The EC/OC analyser's report line.
#include "cpcparse.h"
#include "fuzz_lines.h"

// Parses each line on its own into a zeroed report and checks the record when accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 256, [](const char *line) {
        NET_ECOC_Report r{};
        if (ECOC_parse(line, &r))
            FUZZ_record(&r, "NET_ECOC_Report");
    });
    return 0;
}
