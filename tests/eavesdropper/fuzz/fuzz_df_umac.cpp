// The eavesdropper's uMAC filter under libFuzzer: its port traffic (echo
// and received bytes in chunks the input cuts), a replay of typed lines
// whose frames go out and come back as echo, and typed text to frames. The
// frames it makes must fit their buffers, and what it shows is printable
// (fuzz_filter.h). The first byte is the module address, set through the
// settings dialog with the waiting for responses (bit 3 of the mode byte).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crc16.h"
#include "datafilter.h"
#include "fuzz_filter.h"

namespace {

void drain(void)
{
    BYTE out[DF_BUFFER_SIZE];
    size_t n;
    while ((n = g_df_umac.generate_data_cb(out, sizeof out)) > 0) {
        if (n > sizeof out)
            abort();
        g_df_umac.accept_data_cb(TRUE, out, n);
    }
}

std::string address(unsigned value)
{
    return std::to_string(value % 256);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    CRC16_inittable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    FUZZ_filter_screen();
    static const FUZZ_settings settings = {"et", 0, address};
    const BYTE mode = data[2];
    FUZZ_filter_settings(&g_df_umac, settings, mode >> 2, data[0]);
    DF_UMAC_set_state(data[0], data[1]);
    g_df_umac.init_cb();
    data += 3;
    size -= 3;
    if (mode & 1) {
        // Chunks: a head byte (bit 7 received, else echo; the rest its length).
        for (size_t at = 0; at < size;) {
            const BOOL received = (data[at] & 0x80) != 0;
            size_t n = data[at++] & 0x7F;
            n = n < size - at ? n : size - at;
            g_df_umac.accept_data_cb(!received, data + at, n);
            at += n;
        }
    } else if (mode & 2) {
        FILE *f = fmemopen((void *)data, size, "r");
        if (f != NULL) {
            for (int step = 0; step < 64 && !feof(f); step++) {
                g_df_umac.diskproc_cb(f);
                drain();
            }
            fclose(f);
        }
    } else {
        std::string text((const char *)data, size);
        BYTE frame[DF_BUFFER_SIZE];
        size_t len = 0;
        const size_t max = 8 + mode % (sizeof frame - 7);
        if (DF_UMAC_translateto(text.c_str(), frame, &len, max) && (len > max || len < 8))
            abort();
    }
    FUZZ_filter_redraw(&g_df_umac);
    g_df_umac.destroy_cb();
    return 0;
}
