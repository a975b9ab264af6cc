/*
 * Frames requests to one uMAC module and finds its replies in a byte stream, leaving port access
 * to the caller's write and fetch callbacks. UMAC_send_packet builds a frame with the current
 * sequence number and writes it; UMAC_read_packet then feeds fetched bytes one at a time to
 * UMAC_master_take_byte, which looks for a whole frame at each offset of its buffer. Only a frame
 * with the right address, checksum and sequence number counts, and it moves the number on, so a
 * request needs its read before the next send.
 */
#include "umacframe.h"

#include <cstring>

#include "crc16.h"
#include "util.h"

namespace {

constexpr size_t k_header = 6;
// Six header bytes and two of checksum, the size of a frame with no data.
constexpr size_t k_min_candidate = 8;
// Between empty fetches: short beside the reply wait, long enough not to
// keep a core and the serial daemon busy.
constexpr double k_idle = 0.005;

WORD word_at(const BYTE *b)
{
    return (WORD)(b[0] | (b[1] << 8));
}

void clear_outputs(const BYTE **data, int *n_data)
{
    if (data != NULL)
        *data = NULL;
    if (n_data != NULL)
        *n_data = 0;
}

} // namespace

size_t UMAC_build_frame(BYTE *out, size_t sz_out, BYTE address, int seq, BYTE command, const BYTE *data, int n)
{
    if (n < 0 || n > UMAC_MAX_DATA || (n > 0 && data == NULL))
        return 0;
    size_t total = k_header + (size_t)n + 2;
    if (out == NULL || sz_out < total)
        return 0;
    // The low 10 bits count what follows the control word, data plus 4; the next 5 hold the
    // sequence number. seq 3 with 2 data bytes gives 0x0C06, sent as 06 0C, in a frame of 10
    // bytes.
    WORD control = (WORD)(((seq & 0x1F) << 10) | ((n + 4) & 0x3FF));
    out[0] = address;
    out[1] = 0x01;
    out[2] = (BYTE)(control & 0xFF);
    out[3] = (BYTE)(control >> 8);
    out[4] = 0x00;
    out[5] = command;
    if (n > 0)
        memcpy(out + k_header, data, (size_t)n);
    WORD crc = CRC16_calccrc(out, k_header + (size_t)n);
    out[k_header + n] = (BYTE)(crc & 0xFF);
    out[k_header + n + 1] = (BYTE)(crc >> 8);
    return total;
}

void UMAC_master_init(UMAC_master *m, BYTE address)
{
    memset(m, 0, sizeof *m);
    m->address = address;
    m->reply_wait = UMAC_REPLY_WAIT;
}

void UMAC_master_clear_rx(UMAC_master *m)
{
    m->n_rx = 0;
}

BOOL UMAC_check_frame(BYTE address, const BYTE *bytes, size_t count, size_t *L, int *seq)
{
    if (count < k_min_candidate)
        return FALSE;
    if (bytes[1] != 0x01 || bytes[0] != address)
        return FALSE;
    WORD control = word_at(bytes + 2);
    size_t len = control & 0x3FF;
    // count is at least 8 here, so the subtraction cannot wrap. A frame still arriving fails this
    // test and is tried again with the next byte.
    if (count - 4 < len)
        return FALSE;
    // Shorter than its own control word, status and code: no frame.
    if (len < 4)
        return FALSE;
    if (CRC16_calccrc(bytes, len + 2) != word_at(bytes + len + 2))
        return FALSE;
    *L = len;
    *seq = (control >> 10) & 0x1F;
    return TRUE;
}

int UMAC_parse_packet(UMAC_master *m, const BYTE *bytes, size_t count, const BYTE **data, int *n_data,
                      size_t *used)
{
    size_t L = 0;
    int seq = 0;
    if (!UMAC_check_frame(m->address, bytes, count, &L, &seq))
        return UMAC_P_NONE;
    // A late reply to the request before this one has another number and is passed over.
    if (seq != m->seq)
        return UMAC_P_NONE;
    m->seq = (m->seq + 1) & 0x1F;
    if ((bytes[4] & 0x0F) != 0x01 || (bytes[5] & 0x80) != 0) {
        // The error code fills two data bytes, so L must reach 6 for it to lie before the
        // checksum.
        if (L <= 5)
            return UMAC_P_NONE;
        *used = L + 4;
        m->last_error = word_at(bytes + k_header);
        return UMAC_P_ERROR_REPLY;
    }
    *used = L + 4;
    *n_data = (int)(L - 4);
    *data = L > 4 ? bytes + k_header : NULL;
    return UMAC_P_GOOD;
}

int UMAC_master_take_byte(UMAC_master *m, BYTE b, const BYTE **data, int *n_data)
{
    // When the buffer is full the oldest byte makes room, so noise cannot block a later frame.
    if (m->n_rx >= UMAC_BUFFER_SIZE) {
        memmove(m->rx, m->rx + 1, UMAC_BUFFER_SIZE - 1);
        m->n_rx = UMAC_BUFFER_SIZE - 1;
    }
    m->rx[m->n_rx++] = b;
    for (size_t p = 0; p < m->n_rx; p++) {
        const BYTE *d = NULL;
        int n = 0;
        size_t used = 0;
        int r = UMAC_parse_packet(m, m->rx + p, m->n_rx - p, &d, &n, &used);
        if (r == UMAC_P_NONE)
            continue;
        // Copied out because the memmove below can overwrite it in rx; the caller's pointer holds
        // until the next good reply.
        if (r == UMAC_P_GOOD) {
            if (n > 0)
                memcpy(m->reply, d, (size_t)n);
            *data = n > 0 ? m->reply : NULL;
            *n_data = n;
        }
        size_t gone = p + used;
        memmove(m->rx, m->rx + gone, m->n_rx - gone);
        m->n_rx -= gone;
        return r;
    }
    return UMAC_P_NONE;
}

BOOL UMAC_send_packet(UMAC_master *m, const UMAC_transport *t, BYTE command, const BYTE *data, int n)
{
    m->n_tx = UMAC_build_frame(m->tx, sizeof m->tx, m->address, m->seq, command, data, n);
    if (m->n_tx == 0)
        return FALSE;
    return t->write(m->tx, m->n_tx, t->param);
}

BOOL UMAC_read_packet(UMAC_master *m, const UMAC_transport *t, const BYTE **data, int *n_data)
{
    clear_outputs(data, n_data);
    // One byte more than a full buffer: a fetch holds at most size - 1.
    BYTE chunk[UMAC_BUFFER_SIZE + 1];
    FTIME deadline = UTIL_ftime() + m->reply_wait;
    do {
        long got = t->fetch(chunk, sizeof chunk, t->param);
        if (got < 0)
            return FALSE;
        if (got == 0) {
            UTIL_fsleep(k_idle);
            // In a do loop this jumps to the deadline test, so silence still ends in a timeout.
            continue;
        }
        for (long i = 0; i < got; i++) {
            const BYTE *d = NULL;
            int n = 0;
            int r = UMAC_master_take_byte(m, chunk[i], &d, &n);
            if (r == UMAC_P_GOOD) {
                if (data != NULL)
                    *data = d;
                if (n_data != NULL)
                    *n_data = n;
                return TRUE;
            }
            if (r == UMAC_P_ERROR_REPLY) {
                if (t->report_error)
                    t->report_error(m->last_error, t->param);
                return FALSE;
            }
        }
    } while (UTIL_ftime() < deadline);
    if (t->report_error)
        t->report_error(UMAC_ERR_TIMEOUT, t->param);
    return FALSE;
}

BOOL UMAC_ain_values(const BYTE *data, int n_data, int count, double *out)
{
    // Exactly one 4-byte float per channel, so 2 channels need 8 bytes; any other length leaves
    // out untouched.
    if (count < 0 || n_data != 4 * count)
        return FALSE;
    for (int i = 0; i < count; i++) {
        float v;
        memcpy(&v, data + 4 * i, sizeof v);
        out[i] = FINITE_OR_MVC(v);
    }
    return TRUE;
}
