// Small exchanges that many clients share: messages from the client's
// link and single lines from its instrument port.
#include "client.h"

#include "netpack.h"
#include "serialcom.h"

void CLIENT_send(NETMSG_type type, DWORD flags, const void *data, size_t sz, const char *dest)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, flags, dest, sz ? data : NULL, sz, sz && e ? e->ds_tie : NULL);
}

BOOL CLIENT_read_line(double timeout, double burst, char *buf, size_t size)
{
    if (size < 2)
        return FALSE;
    long n = SERIALCOM_read_until_string(&g_lnk.sc_lnk, "\n\r", timeout, burst, (BYTE *)buf, size);
    if (n <= 0) {
        buf[0] = '\0';
        return FALSE;
    }
    buf[(size_t)n < size ? (size_t)n : size - 1] = '\0';
    return TRUE;
}

BOOL CLIENT_write(const char *text)
{
    return SERIALCOM_write_string_blocking(&g_lnk.sc_lnk, text, -1);
}

BOOL CLIENT_flush(double timeout, double burst)
{
    return SERIALCOM_flush(&g_lnk.sc_lnk, timeout, burst);
}
