// The TSI nephelometer's reports and command read-backs, each line as the
// client reads it; what a report yields goes into records and messages.
#include "fuzz_lines.h"
#include "nephtsi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 256, [](const char *line) {
        NEPHTSI_report r;
        if (NEPHTSI_parse_report(line, &r)) {
            FUZZ_text(r.d.mode, sizeof r.d.mode, "mode");
            FUZZ_value(r.d.sec_left, "sec_left");
            FUZZ_values(r.d.bsp, 3, "bsp");
            FUZZ_values(r.d.bbsp, 3, "bbsp");
            const double y[] = {r.y.ref_green, r.y.P, r.y.T_sample_K, r.y.T_inlet_K,
                                r.y.RH, r.y.lamp_V, r.y.lamp_I, r.y.aux_in};
            FUZZ_values(y, sizeof y / sizeof y[0], "status");
            // The lamp power the client would set, cut to a short.
            if (r.kind == NEPHTSI_R_STATUS) {
                const double pwr = NEPHTSI_lamp_limit_power(r.y.lamp_V, r.y.lamp_I);
                if (!(pwr >= 0 && pwr <= 150)) {
                    fprintf(stderr, "fuzz check: lamp power %g\n", pwr);
                    abort();
                }
            }
            FUZZ_values(r.z.bsp_bk, 3, "bsp_bk");
            FUZZ_values(r.z.bbsp_bk, 3, "bbsp_bk");
            FUZZ_values(r.z.rayleigh, 3, "rayleigh");
            const double c[] = {r.c.calTS, r.c.sampTS, r.c.darkTS, r.c.revsTS,
                                r.c.calBS, r.c.sampBS, r.c.darkBS, r.c.revsBS};
            FUZZ_values(c, sizeof c / sizeof c[0], "counts");
            if (r.kind == NEPHTSI_R_COUNTS) {
                // The rates of the "c" record, dead-time corrected as the client does.
                const double counts[] = {r.c.calTS, r.c.darkTS, r.c.sampTS, r.c.calBS, r.c.darkBS, r.c.sampBS};
                const double windows[] = {NEPHTSI_WINDOW_CAL, NEPHTSI_WINDOW_DARK, NEPHTSI_WINDOW_SAMP};
                for (int i = 0; i < 6; i++) {
                    const double rate = NEPHTSI_rate(counts[i], i < 3 ? r.c.revsTS : r.c.revsBS, windows[i % 3]);
                    FUZZ_value(rate, "rate");
                    FUZZ_value(NEPHTSI_deadtime(rate, rate, 20000), "dead-time corrected rate");
                }
            }
        }
        NEPHTSI_is_ok(line);
        NEPHTSI_parse_echo_int(line);
        double cal[4];
        if (NEPHTSI_parse_calibration(line, cal))
            FUZZ_values(cal, 4, "calibration");
    });
    return 0;
}
