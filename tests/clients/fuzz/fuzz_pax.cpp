// The PAX report line and the zero its modes end, over a run of lines.
#include "fuzz_lines.h"
#include "pax_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PAX_zero_state zs;
    FTIME now = 1.7e9;
    FUZZ_each_line(data, size, 1024, [&](const char *line) {
        now += 1;
        PAX_report r;
        if (!PAX_parse(line, &r))
            return;
        r.in.start_time = now;
        FUZZ_record(&r.in, "NET_PAX_Reading");
        const double z[] = {r.zero_ba, r.zero_bs, r.zero_baPhase};
        FUZZ_values(z, 3, "zero");
        PAX_mode_flag(r.mode);
        NET_PAX_Zero zero;
        if (PAX_zero_check(&zs, r, now, &zero))
            FUZZ_record(&zero, "NET_PAX_Zero");
    });
    return 0;
}
