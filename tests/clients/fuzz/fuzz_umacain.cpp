// The uMAC analog-input reply under libFuzzer as the client takes it: the
// request for the channels the first two bytes choose, the rest of the
// input as the reply's data in a frame with the sequence and CRC the
// module would give it, then the values the client would send.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc16.h"
#include "fuzz_check.h"
#include "umacframe.h"

namespace {

BYTE g_reply[UMAC_BUFFER_SIZE];
size_t g_n_reply;
bool g_fetched;

BOOL write(const BYTE *, size_t, void *)
{
    return TRUE;
}

// The reply once, then a failure: no wait for more.
long fetch(BYTE *dst, size_t sz, void *)
{
    if (g_fetched || sz < g_n_reply)
        return -1;
    g_fetched = true;
    memcpy(dst, g_reply, g_n_reply);
    return (long)g_n_reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool crc_ready = false;
    if (!crc_ready) {
        CRC16_inittable();
        crc_ready = true;
    }
    if (size < 2)
        return 0;
    const int first = data[0], last = data[1];
    UMAC_master m;
    UMAC_master_init(&m, 1);
    const UMAC_transport t = {write, fetch, NULL, NULL};
    const BYTE req[2] = {(BYTE)first, (BYTE)last};
    if (!UMAC_send_packet(&m, &t, UMAC_CMD_AIN, req, sizeof req))
        return 0;
    // The reply: the request's frame with the module's data, a good status
    // and the CRC over both.
    g_n_reply = UMAC_build_frame(g_reply, sizeof g_reply, 1, m.seq, UMAC_CMD_AIN, data + 2, (int)(size - 2));
    if (g_n_reply == 0)
        return 0;
    g_reply[4] = 0x01;
    const WORD crc = CRC16_calccrc(g_reply, g_n_reply - 2);
    g_reply[g_n_reply - 2] = (BYTE)(crc & 0xFF);
    g_reply[g_n_reply - 1] = (BYTE)(crc >> 8);
    g_fetched = false;
    const BYTE *r;
    int n;
    if (!UMAC_read_packet(&m, &t, &r, &n))
        return 0;
    double out[256];
    if (UMAC_ain_values(r, n, last - first + 1, out))
        FUZZ_values(out, (size_t)(last - first + 1), "analog input");
    return 0;
}
