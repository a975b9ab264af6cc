// The CAPS report line and the baseline its periods record, over a run of
// lines; an empty line stands for a loss of comms.
#include "caps_report.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CAPS_baseline_state bs;
    FTIME now = 1.7e9;
    FUZZ_each_line(data, size, 256, [&](const char *line) {
        now += 1;
        if (!line[0]) {
            CAPS_baseline_comms_lost(&bs);
            return;
        }
        CAPS_report r;
        if (!CAPS_parse(line, &r))
            return;
        const double v[] = {r.ext, r.loss, r.press, r.temp, r.signal, r.baseline};
        FUZZ_values(v, sizeof v / sizeof v[0], "report");
        CAPS_flags(r);
        if (CAPS_baseline_check(&bs, r, now))
            FUZZ_record(&bs.zero, "NET_CAPS_Zero");
    });
    return 0;
}
