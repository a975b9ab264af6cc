// Brooks 0254 reply lines under libFuzzer: the frame check, the value in
// field 5 and the firmware text in field 6; each line as it stands and
// again with its checksum fixed up, so that the fields behind it are
// reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "brooksframe.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "util.h"

namespace {

void reply_line(const char *line)
{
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_lines(data, size, [](const char *line) {
        reply_line(line);
        // Again with the checksum the read-out would send, cut as the
        // client's buffer cuts the line.
        std::string l(line);
        l.resize(std::min(l.size(), (size_t)255));
        if (l.size() > 4)
            reply_line(FUZZ_hex_sum_at_end(l, BROOKS_checksum(l.c_str() + 2, l.size() - 4)).c_str());
    });
    return 0;
}
