// The passive nephelometer: its lines parsed as the TSI client's, and the
// report cycle that stamps its periods, with an arrival time each line's
// first byte advances (0 to 25.5 s).
#include "fuzz_lines.h"
#include "nephcycle.h"
#include "nephtsi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NEPHCYCLE c;
    NEPHCYCLE_init(&c);
    FTIME now = 1.6e9, last = -1;
    auto stamp = [&last](FTIME t) {
        FUZZ_value(t, "period stamp");
        if (t <= last)
            abort();  // stamps strictly increase
        last = t;
    };
    FUZZ_each_line(data, size, 256, [&](const char *line) {
        if (!line[0]) {
            FTIME t;
            if (NEPHCYCLE_flush(&c, &t))
                stamp(t);
            NEPHCYCLE_restart(&c);
            return;
        }
        now += (unsigned char)line[0] / 10.0;
        line++;
        const char letter = line[0];
        FTIME t;
        if (NEPHCYCLE_close(&c, letter, now, &t))
            stamp(t);
        NEPHTSI_report r;
        if (NEPHCYCLE_letter(&c, letter) && NEPHTSI_parse_report(line, &r) &&
            (r.kind == NEPHTSI_R_DATA || r.kind == NEPHTSI_R_STATUS))
            NEPHCYCLE_record(&c, letter, now);
        FUZZ_value(c.interval, "interval");
    });
    return 0;
}
