// Small exchanges that many clients share: messages from the client's
// link and single lines from its instrument port.
#include "client.h"

#include "netpack.h"
#include "serialcom.h"
#include "util.h"

void CLIENT_send(NETMSG_type type, DWORD flags, const void *data, size_t sz, const char *dest)
{
    // The entry is needed only for its ds_tie, which travels with the payload; with no payload, or
    // a type that has no entry, NULL goes out instead.
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, flags, dest, sz ? data : NULL, sz, sz && e ? e->ds_tie : NULL);
}

BOOL CLIENT_read_line(double timeout, double burst, char *buf, size_t size)
{
    // There must be room for one character and the terminator; a smaller buffer is left untouched.
    if (size < 2)
        return FALSE;
    long n = SERIALCOM_read_until_string(&g_lnk.sc_lnk, "\n\r", timeout, burst, (BYTE *)buf, size);
    if (n <= 0) {
        buf[0] = '\0';
        return FALSE;
    }
    // A read that fills the buffer loses its last byte to the terminator: with size 8 and n 8 the
    // zero goes to buf[7], not past the end.
    buf[(size_t)n < size ? (size_t)n : size - 1] = '\0';
    return TRUE;
}

BOOL CLIENT_write(const char *text)
{
    return SERIALCOM_write_string_blocking(&g_lnk.sc_lnk, text, -1);
}

BOOL CLIENT_write_waited(const char *text, double wait)
{
    return CLIENT_write(text) || (UTIL_exit_poll() && CLIENT_wait_request(wait));
}

BOOL CLIENT_read_line_waited(double timeout, double burst, char *buf, size_t size)
{
    if (CLIENT_read_line(timeout, burst, buf, size))
        return TRUE;
    // A negative timeout counts as zero, so the wait is given at least one second; 2.5 becomes
    // 3.5.
    if (!UTIL_exit_poll() || !CLIENT_wait_request((timeout > 0 ? timeout : 0) + 1.0))
        return FALSE;
    size_t n = SERIALCOM_retrive_request_data(&g_lnk.sc_lnk, (BYTE *)buf, size);
    if (n == (size_t)-1 || n == 0) {
        buf[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

BOOL CLIENT_flush(double timeout, double burst)
{
    return SERIALCOM_flush(&g_lnk.sc_lnk, timeout, burst);
}
