/*
 * Builds and recognises Love frames in byte buffers, without touching a port. The two parsers
 * share the same steps: check STX and the address, find the first terminator, compare the
 * checksum, then point the result at the data. LOVE_receive_byte puts a stream in front of
 * LOVE_parse_reply by collecting bytes in the caller's LOVE_receiver and trying every start
 * position after each one. The same receiver must be used for successive bytes, and cleared when
 * old bytes should not count.
 */
#include "loveframe.h"

#include <cstdio>
#include <cstring>

namespace {

// STX, identifier, two address digits, two checksum digits, terminator.
constexpr size_t k_overhead = 7;
// The shortest error reply: STX, identifier, digits, 'N', ACK.
constexpr size_t k_min_error = 6;
// Data begins here; a terminator before offset 6 would leave no room for
// the checksum digits.
constexpr size_t k_data = 4;
constexpr size_t k_first_end = 6;

BOOL is_hex(BYTE c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Needs two readable bytes. A character that is not a hex digit counts as 0, so "G1" gives 1.
int hex_pair(const BYTE *p)
{
    return hex_base((char)p[0]) * 16 + hex_base((char)p[1]);
}

BOOL address_matches(const LOVE_match *m, const BYTE *b)
{
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // separately.
    if (m->any_address)
        return strchr("ELOV", b[1]) != NULL && b[1] != '\0' && is_hex(b[2]) && is_hex(b[3]);
    // The identifier stands for the address's high byte, so only the low byte is compared: 0x131
    // matches 'O' followed by "31".
    return b[1] == (BYTE)m->ident && hex_pair(b + 2) == (int)(m->address & 0xFF);
}

// The first terminator at or after from; count when none.
size_t find_byte(const BYTE *b, size_t count, size_t from, BYTE what)
{
    for (size_t k = from; k < count; k++)
        if (b[k] == what)
            return k;
    return count;
}

void take_data(const BYTE *b, size_t end, LOVE_frame *out)
{
    // end is the terminator's index and the two bytes before it are the checksum: a terminator at
    // 14 leaves 14 - 6 = 8 data bytes, from offset 4 to 11. Callers must pass an end of at least
    // 6.
    out->n_data = (int)(end - k_first_end);
    out->data = out->n_data > 0 ? b + k_data : NULL;
    out->used = end;
}

} // namespace

int hex_base(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

char get_ident_char(unsigned address)
{
    static const char k_ids[] = "LOVE";
    // 0x3FF shifts to 3 and gives 'E'; 0x400 shifts to 4 and would be past the four letters.
    return address >> 8 < 4 ? k_ids[address >> 8] : 'X';
}

BYTE get_checksum(const BYTE *bytes, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += bytes[i];
    return (BYTE)(sum & 0xFF);
}

size_t LOVE_build_request(BYTE *out, size_t sz_out, unsigned address, const char *text, size_t n)
{
    if (n > LOVE_MAX_COMMAND || out == NULL || sz_out < n + k_overhead || (n > 0 && text == NULL))
        return 0;
    char hex[3];
    out[0] = LOVE_STX;
    out[1] = (BYTE)get_ident_char(address);
    snprintf(hex, sizeof hex, "%02X", address & 0xFF);
    memcpy(out + 2, hex, 2);
    if (n > 0)
        memcpy(out + k_data, text, n);
    // The sum leaves out the identifier. For address 0x031 and text "00" it is 51 + 49 + 48 + 48 =
    // 196, so the frame is STX, L3100C4, ETX: 9 bytes.
    snprintf(hex, sizeof hex, "%02X", get_checksum(out + 2, n + 2));
    memcpy(out + k_data + n, hex, 2);
    out[k_data + n + 2] = LOVE_ETX;
    return n + k_overhead;
}

double LOVE_value_field(const char *f)
{
    // The low bits of an ASCII digit are its value, so no conversion is needed. "210123" has two
    // places, an odd sign code and the digits 0123, which gives -1.23.
    int places = f[0] & 3;
    double v = 0;
    for (int i = 2; i < 6; i++)
        v = v * 10 + (f[i] >= '0' && f[i] <= '9' ? f[i] - '0' : 0);
    for (int i = 0; i < places; i++)
        v /= 10;
    return (f[1] & 1) ? -v : v;
}

int LOVE_parse_reply(const LOVE_match *m, const BYTE *b, size_t count, LOVE_frame *out)
{
    memset(out, 0, sizeof *out);
    if (count < k_min_error || b[0] != LOVE_STX || !address_matches(m, b))
        return LOVE_P_NONE;
    // An 'N' as the first data byte decides for an error reply, which is taken on its ACK alone,
    // without a checksum.
    if (b[4] == 'N') {
        size_t k = find_byte(b, count, 5, LOVE_ACK);
        if (k == count)
            return LOVE_P_NONE;
        size_t n = k - 5;
        if (n == 0) {
            strcpy(out->error, LOVE_INVALID_ERROR);
        } else {
            n = n > LOVE_MAX_ERROR ? LOVE_MAX_ERROR : n;
            // The memset above supplies the terminating zero, as error has one byte more than
            // LOVE_MAX_ERROR.
            memcpy(out->error, b + 5, n);
        }
        out->used = k + 1;
        return LOVE_P_ERROR_REPLY;
    }
    size_t k = find_byte(b, count, k_first_end, LOVE_ACK);
    // Unlike a request's, this sum includes the identifier: it covers offsets 1 to k - 3. L3100
    // adds up to 272, which is 10 in hex modulo 256.
    if (k == count || hex_pair(b + k - 2) != get_checksum(b + 1, k - 3))
        return LOVE_P_NONE;
    take_data(b, k, out);
    return LOVE_P_GOOD;
}

int LOVE_parse_request(const LOVE_match *m, const BYTE *b, size_t count, LOVE_frame *out)
{
    memset(out, 0, sizeof *out);
    if (count < k_overhead || b[0] != LOVE_STX || !address_matches(m, b))
        return LOVE_P_NONE;
    size_t k = find_byte(b, count, k_first_end, LOVE_ETX);
    // The sum starts at the address digits, so it matches what LOVE_build_request writes.
    if (k == count || hex_pair(b + k - 2) != get_checksum(b + 2, k - 4))
        return LOVE_P_NONE;
    take_data(b, k, out);
    return LOVE_P_GOOD;
}

void LOVE_receiver_clear(LOVE_receiver *r)
{
    r->n_rx = 0;
}

int LOVE_receive_byte(LOVE_receiver *r, const LOVE_match *m, BYTE byte, LOVE_frame *f)
{
    if (r->n_rx >= LOVE_RX_SIZE) {
        memmove(r->rx, r->rx + 1, LOVE_RX_SIZE - 1);
        r->n_rx = LOVE_RX_SIZE - 1;
    }
    r->rx[r->n_rx++] = byte;
    // Trying each offset skips noise and the ACK that an earlier good reply left behind.
    for (size_t p = 0; p < r->n_rx; p++) {
        int res = LOVE_parse_reply(m, r->rx + p, r->n_rx - p, f);
        if (res == LOVE_P_NONE)
            continue;
        if (res == LOVE_P_GOOD && f->n_data > 0) {
            // The data still lies in rx here, and the memmove below would overwrite it, so it is
            // copied first.
            memcpy(r->reply, f->data, (size_t)f->n_data);
            f->data = r->reply;
        } else {
            f->data = NULL;
        }
        size_t gone = p + f->used;
        memmove(r->rx, r->rx + gone, r->n_rx - gone);
        r->n_rx -= gone;
        return res;
    }
    memset(f, 0, sizeof *f);
    return LOVE_P_NONE;
}
