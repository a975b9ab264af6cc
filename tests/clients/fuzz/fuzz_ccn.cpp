// The CCN counter's count and housekeeping records and the TDMA's lines.
#include <vector>

#include "ccnlogic.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 1024, [](const char *line) {
        std::vector<CCN_record> recs;
        if (CCN_parse_line(line, &recs))
            for (const CCN_record &r : recs) {
                FUZZ_value(r.cnc, "cnc");
                FUZZ_values(r.dN, CCN_BINS, "dN");
                FUZZ_value(r.ss_setting, "ss_setting");
                FUZZ_values(r.hk, CCN_HK_VALUES, "housekeeping");
            }
        double v;
        if (CCN_tdma_parse(line, &v))
            FUZZ_value(v, "TDMA");
    });
    return 0;
}
