// The eavesdropper's Love PID filter under libFuzzer (see fuzz_filter.h);
// the first two bytes choose the address filter (0: every controller).
#include "fuzz_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    DF_LOVEPID_set_address((unsigned)(data[0] << 8 | data[1]));
    FUZZ_filter(&g_df_lovepid, data + 2, size - 2);
    DF_LOVEPID_set_address(0);
    return 0;
}
