// The line-parsing analog input under libFuzzer. Both halves come from the
// input: up to a line "--" a configuration text for the parser keys (as
// the client reads them), then the lines it cuts into channels.
#include <cstddef>
#include <cstdint>

#include "ainparse.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t skip;
    CONF_node *local = FUZZ_conf_part(data, size, &skip);
    AIN_parser p;
    AIN_read_parser(local, &p);
    CONF_free(local);
    // The client refuses more channels.
    if (p.n_ch > AIN_MAX_CHANNELS)
        return 0;
    FUZZ_lines(data + skip, size - skip, [&](const char *line) {
        double ch[AIN_MAX_CHANNELS];
        for (double &v : ch)
            v = MVC;
        // Channels before a missing field keep what they got.
        AIN_parse_line(&p, line, ch);
        FUZZ_values(ch, (size_t)p.n_ch, "channel");
    });
    return 0;
}
