// The three-wavelength PSAP's report processing over a run of reports: the
// instant, averages and filter messages it sends are checked; an empty line
// stands for a loss of comms, every tenth report writes an average.
#include "fuzz_lines.h"
#include "psap3_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static double clock;
    static PSAP3_ops ops;
    if (!ops.now)
        FUZZ_fill_ops(&ops, &clock);
    clock = 1.7e9;
    PSAP3_config cfg;
    PSAP3 p;
    int n = 0;
    FUZZ_setting_and_lines(data, size, 256, [&](uint8_t setting, const char *line) {
        if (n == 0) {
            cfg.detect = (PSAP_detect)(setting % 4);
            cfg.reverse_weiss = setting & 4;
            PSAP3_init(&p, cfg, ops, "PSAP3");
            PSAP3_comms_started(&p);
        }
        clock += 1;
        if (!line[0]) {
            PSAP3_drop_comms(&p);
            PSAP3_comms_started(&p);
        } else if (PSAP3_process_report(&p, line)) {
            FUZZ_record(&p.inst, "NET_PSAP3_Instant");
        }
        if (++n % 10 == 0)
            PSAP3_write_avg(&p, clock);
    });
    if (n > 0)
        PSAP3_cleanup(&p);
    return 0;
}
