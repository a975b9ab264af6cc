// The one-wavelength PSAP's report processing over a run of reports, in both
// variants: the instant, averages and filter messages it sends are checked;
// an empty line stands for a loss of comms, every tenth report writes an
// average.
#include "fuzz_lines.h"
#include "psap_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static double clock;
    static PSAP1_ops ops;
    if (!ops.now)
        FUZZ_fill_ops(&ops, &clock);
    clock = 1.7e9;
    PSAP1_config cfg;
    PSAP1 p;
    int n = 0;
    FUZZ_setting_and_lines(data, size, 256, [&](uint8_t setting, const char *line) {
        if (n == 0) {
            cfg.detect = (PSAP_detect)(setting % 4);
            cfg.green = setting & 4;
            PSAP1_init(&p, cfg, ops, "PSAP1");
            PSAP1_comms_started(&p);
        }
        clock += 1;
        if (!line[0]) {
            PSAP1_drop_comms(&p);
            PSAP1_comms_started(&p);
        } else if (PSAP1_process_report(&p, line)) {
            FUZZ_record(&p.inst, "NET_PSAP_Instant");
        }
        if (++n % 10 == 0)
            PSAP1_write_avg(&p, clock);
    });
    if (n > 0)
        PSAP1_cleanup(&p);
    return 0;
}
