// The velk photometer's report processing over a run of reports, its
// hexadecimal intensity fields, the calibration key and the start-up
// replies: the instant, average, intensity and filter messages it sends are
// checked; an empty line stands for a loss of comms, a line with '=' is a
// reply ("flow=..." sets the flow calibration the reports then use), every
// tenth report writes an average.
#include "fuzz_lines.h"
#include "velk_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static double clock;
    static VELK_ops ops;
    if (!ops.now) {
        FUZZ_fill_ops(&ops, &clock);
        ops.spot_command = [](int) { return (BOOL)TRUE; };
        ops.change_command = [](BOOL) { return (BOOL)TRUE; };
        ops.comms_lost = [] {};
    }
    clock = 1.7e9;
    VELK_config cfg;
    cfg.stab_max = cfg.stab_min = 4;
    cfg.norm_max = cfg.norm_min = 3;
    cfg.norm_delay = 0;
    VELK v;
    int n = 0;
    BOOL comms = FALSE;
    FUZZ_setting_and_lines(data, size, 1024, [&](uint8_t setting, const char *line) {
        if (n == 0) {
            cfg.autodetect = (VELK_autodetect)(setting % 4);
            VELK_init(&v, cfg, ops, "VELK");
        }
        clock += 1;
        FUZZ_value(VELK_unpack_int(line), "intensity field");
        FUZZ_value(VELK_cal_factor(line), "calibration factor");
        if (!line[0]) {
            VELK_drop_comms(&v);
            comms = FALSE;
        } else if (strchr(line, '=')) {
            VELK_reply_value(line, v.serial, sizeof v.serial);
            if (strncmp(line, "flow", 4) == 0)
                VELK_flow_cal(line, v.qcal);
        } else if (!comms) {
            comms = VELK_comms_started(&v, line);
        } else {
            VELK_process_report(&v, line);
            // Again at the one length a report has, so that a changed field
            // still reaches the processing.
            std::string fixed(line);
            if (fixed.size() != VELK_REPORT_LENGTH && fixed.rfind("03", 0) == 0) {
                fixed.resize(VELK_REPORT_LENGTH, '0');
                VELK_process_report(&v, fixed.c_str());
            }
            VELK_loop_step(&v);
        }
        FUZZ_text(v.serial, sizeof v.serial, "serial");
        FUZZ_text(v.firmware, sizeof v.firmware, "firmware");
        if (++n % 10 == 0)
            VELK_write_avg(&v, clock);
    });
    if (n > 0)
        VELK_cleanup(&v);
    return 0;
}
