// The serial daemon's side of its protocol under libFuzzer: a client
// connects to the daemon's listening socket (here an abstract one) and the
// input is cut into chunks of what the client sends (hand-shake, requests)
// and of bytes the port reads, taken by the daemon's own select-loop hooks
// as its main loop would. A port a client names is never opened: once
// named it stands on a pseudo-terminal, so that setting its parameters
// runs for real. Checked: every reply the client gets is a whole daemon
// frame of a known type, and the line search keeps within the kept bytes.
// Each chunk is a head byte (bit 7: port bytes, else client bytes; the
// rest its length) and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fuzz_capture.h"
#include "msg.h"
#include "repeater.h"
#include "ser.h"
#include "util.h"

namespace {

int modem_get(int, int *lines)
{
    *lines = 0;
    return 0;
}

int modem_set(int, int)
{
    return 0;
}

// The daemon's listening socket, made once, in the abstract namespace.
sockaddr_un listen_address()
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "vak-fuzz-seriald-%d", (int)getpid());
    return addr;
}

void listen_once()
{
    if (g_unix_listen_fh != -1)
        return;
    LL_init(&g_open_connections);
    LL_init(&g_open_ser_ports);
    LL_init(&g_repeaters);
    g_ser_modem = {modem_get, modem_set};
    sockaddr_un addr = listen_address();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 4) != 0)
        FUZZ_fail("no listening socket");
    g_unix_listen_fh = fd;
}

// The line search of a read request: the line lies within the kept bytes,
// after stop bytes only, holds none, and what it uses ends after it.
void check_line_search(const MSG_connection *conn)
{
    const MSG_request_data &rd = conn->req_data;
    const BYTE *stop = rd.param;
    size_t n_stop = rd.param ? rd.sz_param : 0;
    for (int empty = 0; empty < 2; empty++) {
        size_t first, len, used;
        BOOL found;
        (empty ? SER_read_until_empty : SER_read_until)(rd.req_buffer, rd.req_buffer_off, &first, &len, &used, stop,
                                                          n_stop, &found);
        if (first + len > used || used > rd.req_buffer_off || (found && used == 0 && rd.req_buffer_off > 0))
            FUZZ_fail("a line found outside the kept bytes");
        for (size_t i = first; i < first + len; i++)
            if (n_stop > 0 && memchr(stop, rd.req_buffer[i], n_stop) != NULL)
                FUZZ_fail("a line holds a stop byte");
    }
}

// Replies as the client end frames them: a header of a known type.
void check_reply(const void *p, size_t n, void *)
{
    SERIALD_resp_header hdr;
    if (n < sizeof hdr)
        FUZZ_fail("a reply shorter than its header");
    memcpy(&hdr, p, sizeof hdr);
    if (hdr.type > SERIALD_RESP_FAILURE)
        FUZZ_fail("a reply of an unknown type");
}

struct Loop {
    fd_set rx, tx;
    int max = -1;

    void pass(int ready_fd)
    {
        MSG_dispatch_pre_select(&rx, &tx, &max);
        fd_set srx, stx = tx;
        FD_ZERO(&srx);
        if (ready_fd >= 0)
            FD_SET(ready_fd, &srx);
        for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next)
            FD_SET(((MSG_connection *)nd->data)->fh, &srx);
        MSG_dispatch_post_select(&rx, &tx, &srx, &stx, &max);
        MSG_dispatch_loop_continue(&rx, &tx, &max);
    }
};

// A named port stands on a pseudo-terminal instead of its device.
void stand_in_ports(int pty)
{
    for (LL_NODE *nd = g_open_ser_ports.head; nd; nd = nd->next) {
        SER_port *port = (SER_port *)nd->data;
        if (port->fh == -1 && port->first_open) {
            port->fh = dup(pty);
            port->first_open = FALSE;
            MSG_notify_open_success(port->port_name);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    listen_once();
    FUZZ_stderr_of([&] {
        int pty_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (pty_master < 0 || grantpt(pty_master) != 0 || unlockpt(pty_master) != 0)
            FUZZ_fail("no pseudo-terminal");
        int pty = open(ptsname(pty_master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (pty < 0)
            FUZZ_fail("no pseudo-terminal");
        Loop loop;
        FD_ZERO(&loop.rx);
        FD_ZERO(&loop.tx);
        MSG_dispatch_init(&loop.rx, &loop.tx, &loop.max);
        int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = listen_address();
        if (client < 0 || connect(client, (sockaddr *)&addr, sizeof addr) != 0)
            FUZZ_fail("the client does not connect");
        loop.pass(g_unix_listen_fh);
        if (g_open_connections.count != 1)
            FUZZ_fail("the connection was not taken");
        NETMSG_buffer replies;
        NETMSG_init_buffer(&replies);
        static unsigned char buf[65536];
        for (size_t at = 0; at < size;) {
            BOOL port_bytes = (data[at] & 0x80) != 0;
            size_t n = data[at++] & 0x7F;
            n = n < size - at ? n : size - at;
            if (port_bytes) {
                for (LL_NODE *nd = g_open_ser_ports.head; nd; nd = nd->next)
                    MSG_distribute_data(((SER_port *)nd->data)->port_name, UTIL_ftime(), data + at, n);
            } else if (n > 0 && send(client, data + at, n, MSG_NOSIGNAL) != (ssize_t)n) {
                break; // the daemon closed the connection
            }
            at += n;
            // The daemon reads at most 256 bytes a pass.
            for (int k = 0; k < 2; k++) {
                loop.pass(-1);
                stand_in_ports(pty);
            }
            for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next)
                check_line_search((const MSG_connection *)nd->data);
            ssize_t r;
            while ((r = recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                NETMSG_accept_data(buf, (size_t)r, &replies, check_reply, NULL);
        }
        NETMSG_delete_buffer(&replies);
        // The client leaves: the daemon reads the end and drops it.
        close(client);
        for (int k = 0; k < 4 && g_open_connections.count > 0; k++)
            loop.pass(-1);
        while (g_open_connections.head) {
            MSG_connection *conn = (MSG_connection *)g_open_connections.head->data;
            fd_set none;
            FD_ZERO(&none);
            conn->last_rx_time = 0; // silent: the loop's close step drops it
            MSG_dispatch_loop_continue(&none, &none, &loop.max);
        }
        SER_cleanup();
        REPEATER_cleanup();
        close(pty);
        close(pty_master);
    });
    return 0;
}
