// The Grimm counter's count, size, status and volume lines over a run, with
// the flow from successive volume readings.
#include "fuzz_lines.h"
#include "grimm_bins.h"

// Feeds lines to one parser state whose slot count comes from the first byte. Count and size lines
// yield bins that must stay within the slots, and volume lines yield a flow that scales later
// bins. An empty line makes the state forget what it gathered.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    GRIMM_lines g;
    GRIMM_lines_init(&g, 1 + data[0] % GRIMM_SLOTS);
    double Q = 1.2, V_prev = MVC, t_prev = -1, t = 1.7e9;
    FUZZ_each_line(data + 1, size - 1, 256, [&](const char *line) {
        t += 6;
        if (!line[0]) {
            GRIMM_lines_forget(&g);
            return;
        }
        GRIMM_slot out[9];
        int n = 0;
        GRIMM_wants_poll(line, g.n, g.even_odd);
        const BOOL size_line = line[0] == 'J' || line[0] == 'j';
        // strchr would also match a terminating zero, but empty lines have already returned.
        if (strchr("CNcnJj", line[0]) && GRIMM_bins(&g, line, size_line, Q, out, &n)) {
            if (n < 0 || n > 9)
                abort();
            for (int i = 0; i < n; i++) {
                if (out[i].slot < 0 || out[i].slot >= GRIMM_SLOTS)
                    abort();
                FUZZ_value(out[i].conc, "concentration");
            }
            FUZZ_values(g.D, GRIMM_SLOTS, "size");
        }
        int st[10];
        GRIMM_status(line, st);
        double V;
        if (GRIMM_volume(line, &V)) {
            FUZZ_value(V, "volume");
            const double q = GRIMM_flow(V, t, &V_prev, &t_prev);
            FUZZ_value(q, "flow");
            // A missing flow leaves the last good one in use.
            if (q != MVC)
                Q = q;
        }
    });
    return 0;
}
