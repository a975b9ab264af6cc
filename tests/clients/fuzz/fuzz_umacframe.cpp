// The uMAC reply search under libFuzzer: arbitrary bytes through the
// receive buffer with the counter and address the input chooses; what is
// taken must lie inside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crc16.h"
#include "umacframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static bool crc_ready = false;
    if (!crc_ready) {
        CRC16_inittable();
        crc_ready = true;
    }
    UMAC_master m;
    UMAC_master_init(&m, data[0]);
    m.seq = data[1] & 0x1F;
    for (size_t i = 2; i < size; i++) {
        const BYTE *d = NULL;
        int n = -1;
        int r = UMAC_master_take_byte(&m, data[i], &d, &n);
        if (m.n_rx > UMAC_BUFFER_SIZE || m.seq < 0 || m.seq > 31)
            abort();
        if (r == UMAC_P_GOOD && (n < 0 || n > UMAC_MAX_DATA || (n > 0 && d != m.reply) || (n == 0 && d != NULL)))
            abort();
    }
    return 0;
}
