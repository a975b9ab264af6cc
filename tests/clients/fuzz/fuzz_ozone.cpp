// The ozone monitor's query replies, read as the poll reads them: the text
// after the quantity's name as a number, the flags as hexadecimal.
#include <cstdlib>
#include <cstring>

#include "fuzz_lines.h"
#include "ozone_sched.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const names[] = {"o3", "bench temp", "lamp temp", "cell a int", "cell b int",
                                        "pres", "flow a", "flow b", "o3 lamp temp", "flags"};
    FUZZ_each_line(data, size, 256, [](const char *line) {
        for (const char *name : names) {
            if (const char *text = OZONE_reply_text(line, name))
                if (text <= line || text > line + strlen(line))
                    abort();
            double v;
            DWORD flags;
            if (OZONE_reply_value(line, name, &v)) {
                FUZZ_value(v, name);
                if (strcmp(name, "pres") == 0)
                    FUZZ_value(OZONE_pressure_hpa(v), "pressure in hPa");
            }
            OZONE_reply_hex(line, name, &flags);
        }
    });
    return 0;
}
