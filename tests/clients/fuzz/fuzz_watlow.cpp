// Watlow answers under libFuzzer: every line as a set-point answer and as
// the answer to the error query.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "watlow_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_lines(data, size, [](const char *line) {
        FUZZ_value(WATLOW_channel_value(line), "channel");
        WATLOW_error_code(line);
    });
    return 0;
}
