// UPS status pages under libFuzzer: every line of the input through the
// page reading, then the parameters as they go out.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_record.h"
#include "upspage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NET_BESTUPS_Parameters p;
    UPS_page page;
    UPS_reset(&p, 0, &page);
    FUZZ_lines(data, size, [&](const char *line) {
        UPS_parse_line(line, &p, &page);
        FUZZ_value(UPS_runtime(line), "run time");
    });
    if (page.n_found < 0 || page.n_found > UPS_N_TAGS)
        abort();
    FUZZ_record(&p, "NET_BESTUPS_Parameters");
    return 0;
}
