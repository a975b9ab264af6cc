// The eavesdropper's Love PID filter under libFuzzer (see fuzz_filter.h);
// its settings: the address filter (the first two bytes choose the one it
// starts with, 0: every controller) and waiting for responses (off).
#include <cstdio>

#include "fuzz_filter.h"

namespace {

std::string address(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "%03X", value % 0x400);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const FUZZ_settings settings = {"et", 0, address};
    FUZZ_filter(&g_df_lovepid, settings, data + 2, size - 2, (unsigned)(data[0] << 8 | data[1]));
    return 0;
}
