// The CCN counter's count and housekeeping records, the TDMA's lines and
// the column model's answer lines.
#include <cmath>
#include <cstring>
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
        // The column model's answer: a number, or missing for a line without one.
        double ss = CCN_model_answer(line);
        FUZZ_value(ss, "model answer");
        if (ss != MVC && strpbrk(line, "0123456789") == NULL)
            FUZZ_value(NAN, "a model answer without a digit");
    });
    return 0;
}
