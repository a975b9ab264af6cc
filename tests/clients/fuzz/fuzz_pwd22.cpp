// Present-weather messages under libFuzzer, one a line, each on the
// report the former left.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_record.h"
#include "pwd22_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NET_PWD22_Report r;
    PWD22_clear(&r);
    FUZZ_lines(data, size, [&](const char *line) {
        if (PWD22_parse(line, &r))
            FUZZ_record(&r, "NET_PWD22_Report");
    });
    return 0;
}
