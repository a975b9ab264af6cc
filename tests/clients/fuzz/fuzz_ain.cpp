// The line-parsing analog input under libFuzzer. Both halves come from the
// input: up to a line "--" a configuration text for the parser keys (as
// the client reads them), then the lines it cuts into channels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ainparse.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *sep = (const uint8_t *)memmem(data, size, "\n--\n", 4);
    size_t conf_len = sep ? (size_t)(sep - data) : 0;
    CONF_node *local = CONF_alloc();
    if (conf_len > 0) {
        FILE *f = fmemopen((void *)data, conf_len, "r");
        if (f != NULL) {
            CONF_load(local, f);
            fclose(f);
        }
    }
    AIN_parser p;
    AIN_read_parser(local, &p);
    CONF_free(local);
    // The client refuses more channels.
    if (p.n_ch > AIN_MAX_CHANNELS)
        return 0;
    size_t skip = sep ? conf_len + 4 : 0;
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
