// The eavesdropper's Line by line filter under libFuzzer (see
// fuzz_filter.h); its settings: escaping (on at start) and the empty lines
// of the port (off).
#include "fuzz_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const FUZZ_settings settings = {"tt", 1, NULL};
    FUZZ_filter(&g_df_line, settings, data, size);
    return 0;
}
