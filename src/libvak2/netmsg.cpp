/*
 * Turns payloads into a stream of framed bytes and back. Received bytes slide through a six-byte
 * window until the start sequence matches, then header and payload gather in the buffer until a
 * callback gets the complete frame. For sending, a callback supplies payloads, which are framed in
 * the buffer and copied out as far as the destination has room. Unfinished work stays in the
 * NETMSG_buffer between calls, so a buffer must be initialised first and serve one direction only,
 * because start_buff means something different in each.
 */
#include "netmsg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "diag.h"

namespace {

const BYTE k_start[6] = {'2', 'K', 'A', 'V', 0x01, 0x01};

// Smallest power of two strictly above n, at least 32.
uint32_t capacity_for(uint32_t n)
{
    uint32_t c = 32;
    while (c <= n)
        c *= 2;
    return c;
}

// Keeps the capacity strictly above need: a need of 32 gets 64 bytes. On failure the old block and
// its contents stay as they were.
bool grow(NETMSG_buffer *b, uint32_t need)
{
    if (b->buff && b->sz_buff > need)
        return true;
    uint32_t cap = capacity_for(need);
    BYTE *nb = (BYTE *)realloc(b->buff, cap);
    if (!nb)
        return false;
    // The hunt compares the first six bytes before any have arrived, so new memory must not hold a
    // chance match.
    memset(nb + b->sz_buff, 0, cap - b->sz_buff);
    b->buff = nb;
    b->sz_buff = cap;
    return true;
}

uint32_t get_u32(const BYTE *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put_u32(BYTE *p, uint32_t v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// The input of one call: bytes given back after a false header, then the
// caller's bytes.
struct Input {
    BYTE back[2 * NETMSG_HEADER_SIZE];
    size_t nback = 0, iback = 0;
    const BYTE *data;
    size_t n, i = 0;

    size_t left() const { return (nback - iback) + (n - i); }
    BYTE next() { return iback < nback ? back[iback++] : data[i++]; }
    // Drains the given-back bytes first, which keeps stream order, and returns less than k when
    // the input runs out.
    size_t copy(BYTE *dst, size_t k)
    {
        size_t done = 0;
        while (done < k && iback < nback)
            dst[done++] = back[iback++];
        size_t m = k - done < n - i ? k - done : n - i;
        memcpy(dst + done, data + i, m);
        i += m;
        return done + m;
    }
};

// Clearing the header matters as much as the count: a leftover start sequence would match again
// without new input.
void reset_frame(NETMSG_buffer *b)
{
    memset(b->buff, 0, NETMSG_HEADER_SIZE);
    b->start_buff = 0;
}

} // namespace

void NETMSG_init_buffer(NETMSG_buffer *b)
{
    b->buff = nullptr;
    b->start_buff = b->end_buff = b->sz_buff = 0;
}

void NETMSG_delete_buffer(NETMSG_buffer *b)
{
    free(b->buff);
    NETMSG_init_buffer(b);
}

// In a receiving buffer end_buff stays 0, so this turns true once a start sequence has matched,
// not while one is still being hunted.
BOOL NETMSG_buffer_pending(const NETMSG_buffer *b)
{
    return b->buff && b->end_buff != b->start_buff;
}

void NETMSG_accept_data(const void *data, size_t n, NETMSG_buffer *b, NETMSG_recv_msg cb, void *param)
{
    // A frame never needs more than its header and the largest payload.
    const uint32_t max_frame = NETMSG_HEADER_SIZE + NETMSG_MAX_PAYLOAD;
    // Capped at one frame because a large read may hold many frames, which use the buffer in turn.
    uint64_t want = (uint64_t)b->start_buff + n;
    if (!grow(b, want < max_frame ? (uint32_t)want : max_frame)) {
        VAK_ASSERT_FAILED_ERRNO("frame buffer allocation");
        if (b->buff)
            reset_frame(b);
        return;
    }
    Input in;
    in.data = (const BYTE *)data;
    in.n = data ? n : 0;
    // A loop, not recursion: a false header gives its bytes back to the input.
    for (;;) {
        while (in.left() > 0 && memcmp(b->buff, k_start, sizeof k_start) != 0) {
            memmove(b->buff, b->buff + 1, 5);
            b->buff[5] = in.next();
        }
        if (memcmp(b->buff, k_start, sizeof k_start) != 0)
            return;
        // The hunt does not count its bytes, so the six matched ones are added here; a frame
        // resumed from an earlier call keeps its higher count.
        if (b->start_buff < 6)
            b->start_buff = 6;
        while (b->start_buff < NETMSG_HEADER_SIZE && in.left() > 0)
            b->buff[b->start_buff++] = in.next();
        if (b->start_buff < NETMSG_HEADER_SIZE)
            return;
        uint32_t len = get_u32(b->buff + 6);
        if (len > NETMSG_MAX_PAYLOAD) {
            VAK_NOTE("Oversized packet recieved (size specified as 0x%08X bytes)", len);
            Input again;
            again.data = in.data;
            again.n = in.n;
            again.i = in.i;
            // Only the first byte is dropped, since a real header may start within the other nine.
            // Each rejection thus uses up a byte and the loop ends.
            memcpy(again.back, b->buff + 1, NETMSG_HEADER_SIZE - 1);
            again.nback = NETMSG_HEADER_SIZE - 1;
            while (in.iback < in.nback)
                again.back[again.nback++] = in.back[in.iback++];
            in = again;
            reset_frame(b);
            continue;
        }
        uint32_t total = NETMSG_HEADER_SIZE + len;
        if (!grow(b, total)) {
            VAK_ASSERT_FAILED_ERRNO("frame buffer allocation");
            reset_frame(b);
            return;
        }
        b->start_buff += (uint32_t)in.copy(b->buff + b->start_buff, total - b->start_buff);
        if (b->start_buff < total)
            return;
        // A length of 0 also arrives here, as a complete frame of ten bytes.
        cb(b->buff + NETMSG_HEADER_SIZE, len, param);
        reset_frame(b);
    }
}

void NETMSG_generate_data(void *dest, size_t size, size_t *produced, NETMSG_buffer *b, NETMSG_send_msg cb,
                          void *param)
{
    BYTE *out = (BYTE *)dest;
    size_t done = 0;
    for (;;) {
        if (b->buff && b->start_buff < b->end_buff) {
            size_t k = b->end_buff - b->start_buff;
            if (k > size - done)
                k = size - done;
            memcpy(out + done, b->buff + b->start_buff, k);
            b->start_buff += (uint32_t)k;
            done += k;
        }
        // Checked before asking for a payload, so none is taken when there is no room. With size
        // 16 and a 10-byte payload, 16 of the 20 framed bytes go out and 4 wait for the next call.
        if (done == size) {
            *produced = done;
            return;
        }
        void *payload = nullptr;
        size_t len = 0;
        cb(&payload, &len, param);
        if (!payload || len == 0) {
            free(payload);
            *produced = done;
            return;
        }
        if (len > NETMSG_MAX_PAYLOAD) {
            VAK_NOTE("Maxium packet size exceeded, packet will not be sent");
            free(payload);
            *produced = done;
            return;
        }
        uint32_t total = NETMSG_HEADER_SIZE + (uint32_t)len;
        if (!b->buff || b->sz_buff < total) {
            uint32_t cap = capacity_for(total);
            BYTE *nb = (BYTE *)realloc(b->buff, cap);
            if (!nb) {
                VAK_ASSERT_FAILED_ERRNO("frame buffer allocation");
                _exit(255);
            }
            b->buff = nb;
            b->sz_buff = cap;
        }
        // The previous frame has been handed out in full by now, so its bytes can be overwritten.
        memcpy(b->buff, k_start, sizeof k_start);
        put_u32(b->buff + 6, (uint32_t)len);
        memcpy(b->buff + NETMSG_HEADER_SIZE, payload, len);
        free(payload);
        b->start_buff = 0;
        b->end_buff = total;
    }
}

namespace {

struct one_payload {
    void *p;
    size_t len;
};

void give_once(void **payload, size_t *len, void *param)
{
    one_payload *o = (one_payload *)param;
    *payload = o->p;
    *len = o->len;
    // The second request then finds nothing, which ends the generating loop after one frame.
    o->p = nullptr;
    o->len = 0;
}

} // namespace

size_t NETMSG_frame_one(void *payload, size_t len, void *dest, size_t size)
{
    one_payload o = {payload, len};
    NETMSG_buffer b;
    NETMSG_init_buffer(&b);
    size_t produced = 0;
    NETMSG_generate_data(dest, size, &produced, &b, give_once, &o);
    // A destination too small leaves framed bytes behind: refused whole.
    if (NETMSG_buffer_pending(&b))
        produced = 0;
    NETMSG_delete_buffer(&b);
    // Frees the payload if it was never requested, as with size 0; otherwise the pointer is
    // already null.
    free(o.p);
    return produced;
}
