// The eavesdropper's Raw filter under libFuzzer (see fuzz_filter.h).
#include "fuzz_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_filter(&g_df_raw, data, size);
    return 0;
}
