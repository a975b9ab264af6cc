// The Love PID and Z48 reply receivers under libFuzzer, as the clients call
// them: bytes through the Love receiver for the controller the input picks
// (its value fields as the polls read them), and through the Z48 reply
// search for one exchange (its register words as values). Each input is
// taken as it stands and again with its checksums fixed up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crc16.h"
#include "fuzz_check.h"
#include "loveframe.h"
#include "z48frame.h"

namespace {

void love(const uint8_t *data, size_t size)
{
    static const unsigned k_addrs[] = {0x31, 0x101, 0x2A0, 0x3FF};
    const unsigned addr = k_addrs[data[0] & 3];
    const LOVE_match m = {(BOOL)((data[0] & 4) != 0), get_ident_char(addr), addr};
    LOVE_receiver r;
    LOVE_receiver_clear(&r);
    for (size_t i = 1; i < size; i++) {
        LOVE_frame f;
        int res = LOVE_receive_byte(&r, &m, data[i], &f);
        if (r.n_rx > LOVE_RX_SIZE)
            abort();
        if (res == LOVE_P_ERROR_REPLY)
            FUZZ_text(f.error, sizeof f.error, "error text");
        if (res != LOVE_P_GOOD)
            continue;
        if (f.n_data < 0 || f.n_data > LOVE_RX_SIZE || (f.n_data > 0) != (f.data == r.reply))
            abort();
        // The process value at 2 in a status reply, the set-point at 0.
        if (f.n_data >= 8)
            FUZZ_value(LOVE_value_field((const char *)f.data + 2), "process value");
        if (f.n_data >= 6)
            FUZZ_value(LOVE_value_field((const char *)f.data), "set-point");
    }
}

void z48(const uint8_t *data, size_t size)
{
    static const BYTE k_fns[] = {3, 4, 6};
    const BYTE addr = data[0], fn = k_fns[data[1] % 3];
    const size_t n_reply = fn == 6 ? 4 : 3;
    BYTE buf[256], reply[4];
    size_t n = 0;
    for (size_t at = 2; at < size && n < sizeof buf;) {
        size_t k = size - at < sizeof buf - n ? size - at : sizeof buf - n;
        k = k > 7 ? 7 : k;
        memcpy(buf + n, data + at, k);
        n += k;
        at += k;
        BYTE error = 0;
        int res = Z48_take_reply(buf, &n, addr, fn, reply, n_reply, &error);
        if (n > sizeof buf)
            abort();
        if (res == Z48_R_GOOD) {
            FUZZ_value(Z48_word_at(reply + 1) * 0.01, "register value");
            break;
        }
        if (res == Z48_R_ERROR)
            break;
    }
}

// The input with the checksum of every reply (STX to ACK) fixed up as the
// controller would send it, so that the fields behind it are reached.
std::vector<uint8_t> love_fixed(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> b(data, data + size);
    for (size_t s = 1; s < b.size(); s++) {
        if (b[s] != LOVE_STX)
            continue;
        size_t k = s + 1;
        while (k < b.size() && b[k] != LOVE_ACK && b[k] != LOVE_STX)
            k++;
        if (k == b.size() || b[k] != LOVE_ACK || k < s + 4)
            continue;
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", get_checksum(&b[s + 1], k - s - 3));
        b[k - 2] = (uint8_t)hex[0];
        b[k - 1] = (uint8_t)hex[1];
        s = k;
    }
    return b;
}

// The same for the Z48 reply at the start of the bytes: its CRC after the
// data of the function the input picks, or after an error reply's code.
std::vector<uint8_t> z48_fixed(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> b(data, data + size);
    const size_t n_data = b[1] % 3 == 2 ? 4 : 3;
    const size_t body = size > 3 && (b[3] & 0x80) ? 3 : 2 + n_data;
    if (size >= 2 + body + 2)
        Z48_put_word(&b[2 + body], CRC16_calccrc(&b[2], body));
    return b;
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
    if (data[0] & 0x80) {
        z48(data + 1, size - 1);
        const std::vector<uint8_t> fixed = z48_fixed(data + 1, size - 1);
        z48(fixed.data(), fixed.size());
    } else {
        love(data, size);
        const std::vector<uint8_t> fixed = love_fixed(data, size);
        love(fixed.data(), fixed.size());
    }
    return 0;
}
