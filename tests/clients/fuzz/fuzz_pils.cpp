// PILS status lines under libFuzzer: the report as it goes out.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_record.h"
#include "pils_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NET_PILS_Instant r;
    PILS_clear_report(&r);
    FUZZ_lines(data, size, [&](const char *line) {
        if (PILS_parse_report(line, 1.6e9, &r))
            FUZZ_record(&r, "NET_PILS_Instant");
    });
    return 0;
}
