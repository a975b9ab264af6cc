// Zeno report lines under libFuzzer, one after another as the client takes
// them: the report, the rounded time and both export lines.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_record.h"
#include "zeno_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NET_ZENO_Report last;
    ZENO_clear(&last);
    FUZZ_lines(data, size, [&](const char *line) {
        NET_ZENO_Report r = last;
        FTIME when;
        if (!ZENO_parse(line, &r, &when))
            return;
        FUZZ_value(when, "report time");
        when = ZENO_round(when, 60);
        FUZZ_value(when, "rounded time");
        FUZZ_record(&r, "NET_ZENO_Report");
        FUZZ_value(ZENO_air_temp(r), "air temperature");
        FUZZ_value(ZENO_humidity(r), "humidity");
        r.zeno_start_time = when;
        for (BOOL imperial : {TRUE, FALSE}) {
            char out[512];
            ZENO_export_line(r, when, imperial, out, sizeof out);
            FUZZ_text(out, sizeof out, "export line");
        }
        last = r;
    });
    return 0;
}
