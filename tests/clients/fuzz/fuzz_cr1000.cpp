// CR1000 replies under libFuzzer: the input reply line and the error
// text as the client takes them.
#include <cstddef>
#include <cstdint>

#include "cr1000_reply.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net_ds/cr1000.h"
#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_lines(data, size, [](const char *line) {
        NET_CR1000_ErrorStatus st;
        const char *text = CR1000_error_text(line);
        if (text != NULL) {
            UTIL_strncpynt(st.error, text, sizeof st.error);
            FUZZ_text(st.error, sizeof st.error, "error text");
            return;
        }
        double ain[CR1000_MAX_AI], psu, temp;
        if (!CR1000_parse_sta(line, CR1000_MAX_AI, ain, &psu, &temp))
            return;
        FUZZ_values(ain, CR1000_MAX_AI, "input");
        FUZZ_value(psu, "supply");
        FUZZ_value(temp, "temperature");
    });
    return 0;
}
