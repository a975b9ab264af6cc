// The eavesdropper's Raw filter under libFuzzer (see fuzz_filter.h); its
// settings: highlighting by source and escaping, both on at start.
#include "fuzz_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const FUZZ_settings settings = {"tt", 3, NULL};
    FUZZ_filter(&g_df_raw, settings, data, size);
    return 0;
}
