// The mass flowmeter's poll reply and the velocity meter's temperature and
// velocity replies.
#include "cpcparse.h"
#include "fuzz_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_each_line(data, size, 256, [](const char *line) {
        double T, P, Q, V;
        if (TMF_parse(line, &T, &P, &Q)) {
            const double v[] = {T, P, Q};
            FUZZ_values(v, 3, "mass flowmeter");
        }
        if (VC_parse_temp(line, &T))
            FUZZ_value(T, "velocity meter T");
        if (VC_parse_velocity(line, VC_DEFAULT_AREA, &V, &Q)) {
            FUZZ_value(V, "velocity");
            FUZZ_value(Q, "velocity meter Q");
        }
    });
    return 0;
}
