// Brooks 0254 reply lines under libFuzzer: the frame check, the value in
// field 5 and the firmware text in field 6.
#include <cstddef>
#include <cstdint>

#include "brooksframe.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_lines(data, size, [](const char *line) {
        char reply[256];
        UTIL_strncpynt(reply, line, sizeof reply);
        if (BROOKS_check(reply) != BROOKS_OK)
            return;
        char f[256];
        if (BROOKS_field(reply, 5, f, sizeof f)) {
            FUZZ_text(f, sizeof f, "field 5");
            FUZZ_value(BROOKS_value(reply, 5), "process value");
        }
        if (BROOKS_field(reply, 6, f, sizeof f))
            FUZZ_text(f, sizeof f, "firmware");
    });
    return 0;
}
