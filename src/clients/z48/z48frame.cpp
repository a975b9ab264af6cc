/*
 * Builds request frames and picks replies out of a byte stream, with words low byte first: 300 is
 * sent as 2C 01. Z48_take_reply aligns the buffer on the address byte and checks function, length
 * and CRC in turn.
 */
#include "z48frame.h"

#include <cstring>

#include "crc16.h"

namespace {

BOOL crc_ok(const BYTE *b, size_t n)
{
    // b must hold n + 2 bytes, the CRC coming after the n it covers.
    return CRC16_calccrc(b, n) == Z48_word_at(b + n);
}

} // namespace

void Z48_put_word(BYTE *b, unsigned v)
{
    b[0] = (BYTE)(v & 0xFF);
    b[1] = (BYTE)((v >> 8) & 0xFF);
}

unsigned Z48_word_at(const BYTE *b)
{
    return (unsigned)b[0] | ((unsigned)b[1] << 8);
}

void Z48_build_request(BYTE out[8], BYTE addr, BYTE fn, const BYTE data[4])
{
    out[0] = addr;
    out[1] = fn;
    memcpy(out + 2, data, 4);
    Z48_put_word(out + 6, CRC16_calccrc(out, 6));
}

int Z48_take_reply(BYTE *buf, size_t *n, BYTE addr, BYTE fn, BYTE *reply, size_t n_reply, BYTE *error)
{
    // An address byte may be noise or data, so a mismatch drops one byte and searches again. Each
    // pass returns or shortens the buffer, so the loop ends.
    for (;;) {
        BYTE *p = (BYTE *)memchr(buf, addr, *n);
        if (p == NULL) {
            *n = 0;
            return Z48_R_MORE;
        }
        *n -= (size_t)(p - buf);
        memmove(buf, p, *n);
        if (*n < 4)
            return Z48_R_MORE;
        if (buf[1] == (fn | 0x80)) {
            if (*n < 5)
                return Z48_R_MORE;
            if (crc_ok(buf, 3)) {
                *error = buf[2];
                return Z48_R_ERROR;
            }
        } else if (buf[1] == fn) {
            if (*n < 4 + n_reply)
                return Z48_R_MORE;
            if (crc_ok(buf, 2 + n_reply)) {
                memcpy(reply, buf + 2, n_reply);
                return Z48_R_GOOD;
            }
        }
        // Another function, another controller's frame or a bad CRC.
        memmove(buf, buf + 1, --*n);
    }
}
