/*
 * Keeps the list of ports, g_open_ser_ports, and moves bytes between their descriptors and the
 * rest of the daemon. A port is listed when a client first names it, opened by the pre-select
 * step, retried after failures and removed once no client uses it. Received bytes go on to the
 * connections and repeater FIFOs at once, while bytes to send wait in a bounded queue per port
 * until select and the modem lines allow a write. The request functions at the end work out
 * whether the bytes collected for a client answer its request.
 */
#include "ser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "diag.h"
#include "msg.h"
#include "repeater.h"
#include "util.h"

namespace {

int modem_get_ioctl(int fh, int *lines)
{
    return ioctl(fh, TIOCMGET, lines);
}

// TIOCMSET sets all modem lines in one go, so callers read the lines first and change just their
// own bit.
int modem_set_ioctl(int fh, int lines)
{
    return ioctl(fh, TIOCMSET, &lines);
}

SER_port *port_of(LL_NODE *nd)
{
    return (SER_port *)nd->data;
}

BOOL is_tty_dtr_dcd(const SER_port *port)
{
    return port->socket_status == NOTASOCKET && (port->pps.flow_cont & SERIALD_FLOW_DTR_DCD);
}

// Closes the descriptor but keeps the queue and the retry fields, which callers set to suit. DTR
// has to drop while the descriptor is still open. On a closed port it does nothing, and cleanup
// passes NULL for the sets.
void close_port(SER_port *port, fd_set *rx_fds, fd_set *tx_fds)
{
    if (port->fh == -1)
        return;
    if (rx_fds)
        FD_CLR(port->fh, rx_fds);
    if (tx_fds)
        FD_CLR(port->fh, tx_fds);
    if (is_tty_dtr_dcd(port))
        SER_unset_port_dtr(port->fh);
    close(port->fh);
    port->fh = -1;
    port->hardware_write_signal = FALSE;
}

// Closes after a read, write or socket error; reopened at the next pass,
// unless the device failed right after it was opened (no busy cycle then).
void close_for_reopen(SER_port *port, fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    close_port(port, rx_fds, tx_fds);
    port->first_open = TRUE;
    port->next_reopen_time = now;
    if (port->open_time + SER_REOPEN_DELAY > now)
        port->next_reopen_time = port->open_time + SER_REOPEN_DELAY;
}

// Takes names such as "=box:7000": host "box", port 7000, with 23 when no number follows. Returns
// a descriptor that is connected or still connecting, told apart by socket_status, or -1 with
// errno set for open_port's note.
int open_network(SER_port *port)
{
    char host[256];
    UTIL_strncpynt(host, port->port_name + 1, sizeof host);
    int tcp_port = 23;
    size_t d = strcspn(host, ":;,|=#/\\@ \t\n\r");
    if (host[d] != 0) {
        int p = atoi(host + d + 1);
        if (p != 0) {
            host[d] = 0;
            tcp_port = p & 0xFFFF;
        }
    }
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int r = getaddrinfo(host, NULL, &hints, &res);
    if (r != 0 || res == NULL) {
        VAK_NOTE("Unable to resolve host name in \"%s\" (%s): %s", port->port_name, host,
                 r == EAI_SYSTEM ? strerror(errno) : gai_strerror(r));
        if (res)
            freeaddrinfo(res);
        // getaddrinfo reports through its own codes, so errno gets a value that open_port can
        // print.
        errno = ENOENT;
        return -1;
    }
    struct sockaddr_in addr;
    memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);
    addr.sin_port = htons((uint16_t)tcp_port);

    int fh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fh == -1)
        return -1;
    int fl = fcntl(fh, F_GETFL);
    if (fl == -1) {
        VAK_NOTE("Unable to get flags on port \"%s\", socket left in blocking mode: %s", port->port_name,
                 strerror(errno));
        // On a blocking socket connect returns with the final result, so there is no pending state
        // to wait for.
        port->socket_status = CONNECTED;
    } else if (fcntl(fh, F_SETFL, fl | O_NONBLOCK) == -1) {
        VAK_NOTE("Unable to set flags on port \"%s\", socket left in blocking mode: %s", port->port_name,
                 strerror(errno));
        port->socket_status = CONNECTED;
    }
    if (connect(fh, (struct sockaddr *)&addr, sizeof addr) == 0) {
        port->socket_status = CONNECTED;
        return fh;
    }
    // The status stays PENDINGCONNECT; finish_connect settles it once select reports the socket
    // writable.
    if (errno == EINPROGRESS || errno == EALREADY) {
        VAK_NOTE("Differed connect in progress to \"%s\" (%d)", port->port_name, fh);
        return fh;
    }
    int e = errno;
    VAK_NOTE("Unable to connect to remote host \"%s\" port %d: %s", host, tcp_port, strerror(e));
    close(fh);
    errno = e;
    return -1;
}

// Only terminals are opened: whatever else a client names (a file, a FIFO,
// a missing path) is a failed open, and nothing is ever created.
int open_tty(SER_port *port)
{
    struct stat st;
    if (stat(port->port_name, &st) != 0)
        return -1;
    if (!S_ISCHR(st.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    // O_NOCTTY keeps the terminal from becoming the daemon's controlling one, and O_NONBLOCK keeps
    // the open from waiting for a carrier.
    int fh = open(port->port_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fh == -1)
        return -1;
    struct termios tio;
    // Character devices that are no terminals, such as /dev/null, pass the test above and fail
    // here.
    if (tcgetattr(fh, &tio) != 0) {
        int e = errno;
        close(fh);
        errno = e;
        return -1;
    }
    return fh;
}

// Picks the kind of port by its name: a leading "=" with text after it is a network host, anything
// else a terminal path. After a failure the port stays listed and is due again after
// SER_REOPEN_DELAY.
void open_port(SER_port *port, FTIME now)
{
    int fh;
    if (port->port_name[0] == '=' && port->port_name[1] != 0) {
        // Set before the call, because open_network changes it to CONNECTED when no wait is
        // needed.
        port->socket_status = PENDINGCONNECT;
        fh = open_network(port);
    } else {
        port->socket_status = NOTASOCKET;
        fh = open_tty(port);
    }
    if (fh >= FD_SETSIZE) {
        VAK_NOTE("Descriptor %d of port \"%s\" is beyond the select limit, closed", fh, port->port_name);
        close(fh);
        fh = -1;
        errno = EMFILE;
    }
    if (fh == -1) {
        // Clients are told of the first failure only; later retries are silent until first_open is
        // set again.
        if (port->first_open) {
            VAK_NOTE("Failed to open \"%s\": %s", port->port_name, strerror(errno));
            port->first_open = FALSE;
            MSG_notify_first_open_failure(port->port_name);
        }
        port->next_reopen_time = now + SER_REOPEN_DELAY;
        return;
    }
    port->fh = fh;
    port->open_time = now;
    VAK_NOTE("Opened port \"%s\" -> %d", port->port_name, fh);
    SER_set_params(port, &port->pps);
    if (port->socket_status != PENDINGCONNECT)
        MSG_notify_open_success(port->port_name);
}

void free_port(SER_port *port)
{
    free(port->tx_buff);
    port->tx_buff = NULL;
    port->tx_buff_off = port->tx_buff_sz = 0;
}

void drop_front(SER_port *port, size_t n)
{
    if (n >= port->tx_buff_off) {
        port->tx_buff_off = 0;
        return;
    }
    memmove(port->tx_buff, port->tx_buff + n, port->tx_buff_off - n);
    port->tx_buff_off -= n;
}

void read_port(SER_port *port, fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    BYTE buf[SER_READ_CHUNK];
    ssize_t n = read(port->fh, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n < 0) {
        VAK_NOTE("Error reading from port \"%s\" (%d) - closing, will try to reopen next cycle: %s", port->port_name,
                 port->fh, strerror(errno));
        close_for_reopen(port, rx_fds, tx_fds, now);
        return;
    }
    if (n == 0) {
        // The device went away (pseudo-terminal master closed, adapter
        // unplugged, network peer closed).
        VAK_NOTE("End of data on port \"%s\" (%d) - closing, will try to reopen next cycle", port->port_name,
                 port->fh);
        close_for_reopen(port, rx_fds, tx_fds, now);
        return;
    }
    // The line is tested after the read, so bytes that come in while CTS is low are taken from the
    // device and dropped, not left to wake select again.
    if (!SER_port_readable(port))
        return;
    MSG_distribute_data(port->port_name, now, buf, (size_t)n);
    REPEATER_distribute_data(port->port_name, now, buf, (size_t)n);
}

// Settles a deferred connect. Writable only means the attempt has ended, and SO_ERROR tells how: 0
// is success, EINPROGRESS keeps waiting and anything else is a failure.
void finish_connect(SER_port *port, fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(port->fh, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        VAK_NOTE("Error reading socket options on port \"%s\" (%d) - closing, will try to reopen next cycle: %s",
                 port->port_name, port->fh, strerror(errno));
        close_for_reopen(port, rx_fds, tx_fds, now);
        return;
    }
    if (err == 0) {
        VAK_NOTE("Successfully connected to host \"%s\"", port->port_name);
        port->socket_status = CONNECTED;
        MSG_notify_open_success(port->port_name);
        return;
    }
    if (err == EINPROGRESS)
        return;
    if (port->first_open) {
        MSG_notify_first_open_failure(port->port_name);
        port->first_open = FALSE;
        VAK_NOTE("Failed to open \"%s\" (%d): %s", port->port_name, port->fh, strerror(err));
    } else {
        VAK_NOTE("Error connecting to \"%s\" (%d) - closing, will try to reopen next cycle: %s", port->port_name,
                 port->fh, strerror(err));
    }
    // Not close_for_reopen, which would set first_open and so tell the clients of each failed
    // retry.
    close_port(port, rx_fds, tx_fds);
    port->next_reopen_time = now + SER_REOPEN_DELAY;
}

// Also called with an empty queue: the pre-select step asks for one more writable event after the
// last byte so that RTS can be lowered here.
void write_port(SER_port *port, fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    if (port->tx_buff_off == 0) {
        SER_port_notify_writing(port, FALSE);
        return;
    }
    if (!SER_port_writeable(port))
        return;
    SER_port_notify_writing(port, TRUE);
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default ends the process, and MSG_DONTWAIT covers sockets left in blocking mode.
    ssize_t n = port->socket_status == NOTASOCKET
                    ? write(port->fh, port->tx_buff, port->tx_buff_off)
                    : send(port->fh, port->tx_buff, port->tx_buff_off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n < 0) {
        VAK_NOTE("Error writing to port \"%s\" (%d) - closing, will try to reopen next cycle: %s", port->port_name,
                 port->fh, strerror(errno));
        close_for_reopen(port, rx_fds, tx_fds, now);
        return;
    }
    // The device may take only part of the queue; with 10 bytes queued and 4 written, 6 move to
    // the front and wait for the next round.
    drop_front(port, (size_t)n);
}

BOOL match_stop(BYTE c, const BYTE *stop, size_t n_stop)
{
    return stop != NULL && n_stop > 0 && memchr(stop, c, n_stop) != NULL;
}

} // namespace

SER_modem_ops g_ser_modem = {modem_get_ioctl, modem_set_ioctl};
LL_TYPE g_open_ser_ports;

BOOL SER_init(CONF_node *)
{
    LL_init(&g_open_ser_ports);
    return TRUE;
}

void SER_cleanup(void)
{
    for (LL_NODE *nd = g_open_ser_ports.head; nd; nd = nd->next) {
        SER_port *port = port_of(nd);
        close_port(port, NULL, NULL);
        free_port(port);
    }
    LL_clear(&g_open_ser_ports);
}

// Returns TRUE if the port was already listed and FALSE if it was added now. A new port starts
// closed with 9600 baud, 8 data bits, no parity and 1 stop bit, and is due for opening at once.
// The pre-select step removes it again unless a connection counts as its user.
BOOL SER_port_notify_new_client(const char *port_name)
{
    if (SER_port_from_name(port_name))
        return TRUE;
    SER_port port;
    memset(&port, 0, sizeof port);
    port.fh = -1;
    UTIL_strncpynt(port.port_name, port_name, sizeof port.port_name);
    port.socket_status = NOTASOCKET;
    port.pps.baud = 9600;
    port.pps.bits = 8;
    port.pps.parity = 0;
    port.pps.stop_bits = 1;
    port.pps.flow_cont = 0;
    port.last_rx_time = port.next_reopen_time = UTIL_ftime();
    port.open_time = 0;
    port.first_open = TRUE;
    LL_insert_tail(&g_open_ser_ports, &port, sizeof port);
    REPEATER_register_new_port(port_name);
    return FALSE;
}

// The settings are stored even while the port is closed, and open_port applies them then. The last
// caller wins, since the clients of a port share one set.
void SER_update_params(const char *port_name, const SERIALD_port_params *pps)
{
    SER_port *port = SER_port_from_name(port_name);
    if (!port)
        return;
    port->pps = *pps;
    if (port->fh != -1)
        SER_set_params(port, &port->pps);
}

void SER_flush_port(const char *port_name)
{
    SER_port *port = SER_port_from_name(port_name);
    if (port)
        port->tx_buff_off = 0;
}

// Only sets a flag; closing needs the descriptor sets, which the pre-select step has.
void SER_reset_port(const char *port_name)
{
    SER_port *port = SER_port_from_name(port_name);
    if (port)
        port->force_close = TRUE;
}

// Appends what fits within bound and drops the rest: with bound 100, 90 bytes held and 25 new
// ones, 10 are stored and 15 dropped. Returns FALSE just for a failed allocation, so a drop still
// gives TRUE. Buffer, offset, size and dropping flag belong together and start out as zeros.
BOOL SER_bounded_append(BYTE **buf, size_t *off, size_t *sz, const BYTE *data, size_t n, size_t bound,
                        BOOL *dropping, const char *what, const char *alloc_check)
{
    // An empty buffer ends the full period, so the next overflow is noted again; within one period
    // a single note is enough.
    if (*off == 0)
        *dropping = FALSE;
    // Comparing with bound - n avoids off + n, which could wrap around for huge values.
    if (n > bound || *off > bound - n) {
        size_t room = bound > *off ? bound - *off : 0;
        if (!*dropping)
            VAK_NOTE("Warning: %s full, %zu bytes dropped", what, n - room);
        *dropping = TRUE;
        n = room;
    }
    if (n == 0)
        return TRUE;
    if (*buf == NULL || *off + n > *sz) {
        size_t cap;
        BYTE *b = NULL;
        if (!UTIL_roundup_p2_size(*off + n, &cap) || (b = (BYTE *)malloc(cap)) == NULL) {
            VAK_ASSERT_FAILED_ERRNO(alloc_check);
            return FALSE;
        }
        // The old buffer is freed only after its bytes are copied, and a failed allocation above
        // leaves it untouched.
        if (*off)
            memcpy(b, *buf, *off);
        free(*buf);
        *buf = b;
        *sz = cap;
    }
    memcpy(*buf + *off, data, n);
    *off += n;
    return TRUE;
}

// With drop_when_closed FALSE, bytes for a closed port wait in the queue until it opens. Unknown
// ports and empty data are ignored.
void SER_distribute_write(const char *port_name, FTIME, const BYTE *data, size_t n, BOOL drop_when_closed)
{
    SER_port *port = SER_port_from_name(port_name);
    if (!port || n == 0)
        return;
    if (drop_when_closed && port->fh == -1)
        return;
    char what[300];
    snprintf(what, sizeof what, "output queue of port \"%s\"", port->port_name);
    SER_bounded_append(&port->tx_buff, &port->tx_buff_off, &port->tx_buff_sz, data, n, SER_MAX_TX_QUEUE,
                       &port->tx_dropping, what,
                       "(port->tx_buff=(BYTE *)malloc(port->tx_buff_sz)) != NULL");
}

// Names are compared as written, so two paths to the same device are two ports.
SER_port *SER_port_from_name(const char *port_name)
{
    for (LL_NODE *nd = g_open_ser_ports.head; nd; nd = nd->next)
        if (strcmp(port_of(nd)->port_name, port_name) == 0)
            return port_of(nd);
    return NULL;
}

BOOL SER_check_port_by_name(const char *port_name)
{
    return SER_port_from_name(port_name) != NULL;
}

SER_port *SER_port_from_fh(int fh)
{
    if (fh == -1)
        return NULL;
    for (LL_NODE *nd = g_open_ser_ports.head; nd; nd = nd->next)
        if (port_of(nd)->fh == fh)
            return port_of(nd);
    return NULL;
}

// Collects the line settings in one termios and hands them over in a single tcsetattr, so an
// unsupported baud rate or bit count returns FALSE with the line unchanged. Sockets have no such
// settings and succeed at once.
BOOL SER_set_params(SER_port *port, const SERIALD_port_params *pps)
{
    if (port->socket_status != NOTASOCKET)
        return TRUE;
    // Only the non-blocking flag stays, so that a device held by its own
    // flow control can never stall the daemon's one thread.
    if (fcntl(port->fh, F_SETFL, O_NONBLOCK) == -1) {
        VAK_NOTE("Failed to clear port \"%s\"(%d) file handle flags: %s", port->port_name, port->fh, strerror(errno));
        return FALSE;
    }
    struct termios tio;
    if (tcgetattr(port->fh, &tio) != 0) {
        VAK_NOTE("Unable to read port \"%s\"(%d) options: %s", port->port_name, port->fh, strerror(errno));
        return FALSE;
    }
    static const struct {
        DWORD baud;
        speed_t speed;
    } speeds[] = {{300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},  {9600, B9600},
                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    speed_t speed = 0;
    BOOL found = FALSE;
    for (const auto &s : speeds)
        if (s.baud == pps->baud) {
            speed = s.speed;
            found = TRUE;
        }
    if (!found) {
        VAK_NOTE("Unsupported baud rate %d on port \"%s\"(%d)", (int)pps->baud, port->port_name, port->fh);
        return FALSE;
    }
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) {
        VAK_NOTE("Unable to set baud rate on port \"%s\"(%d): %s", port->port_name, port->fh, strerror(errno));
        return FALSE;
    }
    tcflag_t csize;
    switch (pps->bits) {
    case 5: csize = CS5; break;
    case 6: csize = CS6; break;
    case 7: csize = CS7; break;
    case 8: csize = CS8; break;
    default:
        VAK_NOTE("Unsupported data bit number on port \"%s\"(%d)", port->port_name, port->fh);
        return FALSE;
    }
    // The size is a field of several bits, so it is cleared first; adding CS7 on top of CS8 would
    // leave 8 bits.
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | csize;
    if (pps->parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (pps->parity == 2)
        tio.c_cflag = (tio.c_cflag | PARENB) & ~PARODD;
    else
        tio.c_cflag &= ~PARENB;
    if (pps->stop_bits == 2)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    if (pps->flow_cont & SERIALD_FLOW_SOFTWARE)
        tio.c_iflag |= IXON | IXOFF | IXANY;
    else
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (pps->flow_cont & SERIALD_FLOW_RTSCTS)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    // Bytes must pass as they are: no waiting for whole lines, no echo back to the device, no
    // signals from control characters.
    tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    // CLOCAL makes the driver ignore the carrier, which the daemon checks itself in
    // SER_port_writeable; CREAD turns the receiver on.
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // Output processing and the CR and LF translations below would alter binary data.
    tio.c_oflag &= ~OPOST;
    tio.c_iflag &= ~(INLCR | IGNCR | ICRNL);
    if (tcsetattr(port->fh, TCSANOW, &tio) != 0) {
        VAK_NOTE("Failed to set port \"%s\"(%d) options: %s", port->port_name, port->fh, strerror(errno));
        return FALSE;
    }
    // DTR is raised in this mode and lowered again by close_port. The lines are read first because
    // setting them writes all of them.
    if (pps->flow_cont & SERIALD_FLOW_DTR_DCD) {
        int lines;
        if (g_ser_modem.get(port->fh, &lines) != 0) {
            VAK_NOTE("Failed to get hardware control lines on port \"%s\"(%d): %s", port->port_name, port->fh,
                     strerror(errno));
            return FALSE;
        }
        if (g_ser_modem.set(port->fh, lines | TIOCM_DTR) != 0) {
            VAK_NOTE("Failed to set hardware control lines on port \"%s\"(%d): %s", port->port_name, port->fh,
                     strerror(errno));
            return FALSE;
        }
    }
    // A port at 9600 baud with no parity, 8 data bits and 1 stop bit is shown as "9600N81".
    char parity = pps->parity == 2 ? 'E' : pps->parity == 1 ? 'O' : 'N';
    VAK_NOTE("Set port \"%s\"(%d) to %d%c%c%c, flow control %02X", port->port_name, port->fh, (int)pps->baud, parity,
             '0' + pps->bits, '0' + pps->stop_bits, pps->flow_cont);
    return TRUE;
}

namespace {

// Whether a modem line is high, for a tty in a mode that uses it; a line
// that cannot be read counts as low.
BOOL line_gate(SER_port *port, BYTE mode_bit, int line)
{
    if (port->socket_status != NOTASOCKET || !(port->pps.flow_cont & mode_bit))
        return TRUE;
    int lines;
    if (g_ser_modem.get(port->fh, &lines) != 0) {
        VAK_NOTE("Failed to get hardware control lines on port \"%s\"(%d): %s", port->port_name, port->fh,
                 strerror(errno));
        return FALSE;
    }
    return (lines & line) != 0;
}

} // namespace

BOOL SER_port_readable(SER_port *port)
{
    return line_gate(port, SERIALD_FLOW_CTS_GATES_RX, TIOCM_CTS);
}

BOOL SER_port_writeable(SER_port *port)
{
    return line_gate(port, SERIALD_FLOW_DTR_DCD, TIOCM_CAR);
}

// Raises RTS while bytes are being sent and lowers it afterwards, in the mode that asks for it. In
// that mode hardware_write_signal follows the line only after a successful change, so when
// lowering fails the pre-select step arms the port again and the attempt is repeated.
void SER_port_notify_writing(SER_port *port, BOOL writing)
{
    if (port->socket_status != NOTASOCKET)
        return;
    if (!(port->pps.flow_cont & SERIALD_FLOW_RTS_ON_TX)) {
        // Clears a signal left over from a mode since switched off; otherwise the pre-select step
        // would go on arming the idle port.
        port->hardware_write_signal = FALSE;
        return;
    }
    int lines;
    if (g_ser_modem.get(port->fh, &lines) != 0) {
        VAK_NOTE("Failed to get hardware control lines on port \"%s\"(%d): %s", port->port_name, port->fh,
                 strerror(errno));
        return;
    }
    lines = writing ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
    if (g_ser_modem.set(port->fh, lines) != 0) {
        VAK_NOTE("Failed to set hardware control lines on port \"%s\"(%d): %s", port->port_name, port->fh,
                 strerror(errno));
        return;
    }
    port->hardware_write_signal = writing;
}

BOOL SER_unset_port_dtr(int fh)
{
    int lines;
    if (g_ser_modem.get(fh, &lines) != 0) {
        VAK_NOTE("Failed to get hardware control lines on port %d: %s", fh, strerror(errno));
        return FALSE;
    }
    if (g_ser_modem.set(fh, lines & ~TIOCM_DTR) != 0) {
        VAK_NOTE("Failed to set hardware control lines on port %d: %s", fh, strerror(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL SER_dispatch_init(fd_set *, fd_set *, int *)
{
    return TRUE;
}

BOOL SER_dispatch_loop_continue(fd_set *, fd_set *, int *)
{
    return TRUE;
}

// Works in three passes: reset and open, remove ports without users, arm the rest. Removal comes
// before arming so that no closed descriptor is handed to select.
BOOL SER_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *max_fd)
{
    FTIME now = UTIL_ftime();
    for (LL_NODE *nd = g_open_ser_ports.head; nd; nd = nd->next) {
        SER_port *port = port_of(nd);
        if (port->fh != -1) {
            if (!port->force_close)
                continue;
            VAK_NOTE("Port \"%s\"(%d) closed by request, trying to reopen", port->port_name, port->fh);
            close_port(port, rx_fds, tx_fds);
            port->first_open = TRUE;
            port->force_close = FALSE;
            // Due now, so the code below reopens the port in this same pass.
            port->next_reopen_time = now;
        }
        port->force_close = FALSE;
        if (port->port_name[0] == 0 || port->next_reopen_time > now)
            continue;
        open_port(port, now);
    }

    LL_NODE *nd = g_open_ser_ports.head;
    while (nd) {
        LL_NODE *next = nd->next;
        SER_port *port = port_of(nd);
        if (port->port_name[0] == 0) {
            VAK_NOTE("Trying to check usage count on an uninitialized port");
        } else if (MSG_get_port_ussage_count(port->port_name) <= 0) {
            if (port->fh != -1) {
                int fh = port->fh;
                close_port(port, rx_fds, tx_fds);
                VAK_NOTE("No more clients using port \"%s\"(%d), closed", port->port_name, fh);
            }
            // Bytes still queued are discarded with the port.
            free_port(port);
            LL_delete_specfic(&g_open_ser_ports, nd);
        }
        nd = next;
    }

    for (nd = g_open_ser_ports.head; nd; nd = nd->next) {
        SER_port *port = port_of(nd);
        if (port->fh == -1)
            continue;
        if (port->socket_status != PENDINGCONNECT)
            FD_SET(port->fh, rx_fds);
        if (port->fh > *max_fd)
            *max_fd = port->fh;
        // Writing is armed for three reasons: a connect to finish, queued bytes that the carrier
        // line lets through, or an empty queue with RTS still raised. In other cases an idle,
        // writable port would make select return at once without any work to do.
        BOOL want_tx = port->socket_status == PENDINGCONNECT ||
                       (port->tx_buff_off > 0 && SER_port_writeable(port)) ||
                       (port->tx_buff_off == 0 && port->hardware_write_signal && port->socket_status == NOTASOCKET);
        if (want_tx)
            FD_SET(port->fh, tx_fds);
        else
            FD_CLR(port->fh, tx_fds);
    }
    return TRUE;
}

// Reads come before writes. Ports are looked up anew in each loop, so one closed by a read error
// is no longer found by its number, and descriptors of other modules are skipped.
BOOL SER_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx, fd_set *sel_tx, int *max_fd)
{
    FTIME now = UTIL_ftime();
    for (int fh = 0; fh <= *max_fd; fh++) {
        if (!FD_ISSET(fh, sel_rx))
            continue;
        SER_port *port = SER_port_from_fh(fh);
        if (port && port->socket_status != PENDINGCONNECT)
            read_port(port, rx_fds, tx_fds, now);
    }
    for (int fh = 0; fh <= *max_fd; fh++) {
        if (!FD_ISSET(fh, sel_tx))
            continue;
        SER_port *port = SER_port_from_fh(fh);
        if (!port)
            continue;
        if (port->socket_status == PENDINGCONNECT)
            finish_connect(port, rx_fds, tx_fds, now);
        else
            write_port(port, rx_fds, tx_fds, now);
    }
    return TRUE;
}

// Finds one line and reports it as offsets, without copying. For "\r\nab\r\ncd" with stop bytes CR
// and LF, first is 2, len 2, used 6 and found TRUE. For "ab" alone, len and used are 2 and found
// is FALSE. With nothing but stop bytes the numbers stay 0.
void SER_read_until(const BYTE *buf, size_t n, size_t *first, size_t *len, size_t *used, const BYTE *stop,
                    size_t n_stop, BOOL *found)
{
    size_t i = 0;
    *first = *len = *used = 0;
    *found = FALSE;
    while (i < n && match_stop(buf[i], stop, n_stop))
        i++;
    if (i == n)
        return;
    *first = i;
    size_t j = i;
    while (j < n && !match_stop(buf[j], stop, n_stop))
        j++;
    *len = j - i;
    if (j == n) {
        *used = n;
        return;
    }
    // The whole run of stop bytes counts as used, so the "\n" of a "\r\n" does not begin the next
    // line.
    while (j < n && match_stop(buf[j], stop, n_stop))
        j++;
    *used = j;
    *found = TRUE;
}

// Differs only for a buffer holding nothing but stop bytes: "\r\n" gives a found line of length 0
// with 2 bytes used. If text follows in the buffer, leading stop bytes are skipped as before.
void SER_read_until_empty(const BYTE *buf, size_t n, size_t *first, size_t *len, size_t *used, const BYTE *stop,
                          size_t n_stop, BOOL *found)
{
    SER_read_until(buf, n, first, len, used, stop, n_stop, found);
    if (n > 0 && !*found && *len == 0) {
        // Every kept byte is a stop byte: an empty line.
        *first = 0;
        *used = n;
        *found = TRUE;
    }
}

void SER_update_request(const char *port_name, const SERIALD_request_header *hdr, const SERIALD_int_params *ips,
                        MSG_CONNECTION_REQUEST_STATUS *stat, MSG_request_data *rd, FTIME now,
                        SER_request_response *resp)
{
    SER_update_request_ext(port_name, hdr, ips, stat, rd, now, resp, TRUE);
}

// Decides whether a request is finished and what to answer. tx_bytes points into rd's own buffers,
// and the used counts tell the caller how many bytes the answer takes up; nothing is removed here.
// If neither an answer nor a timeout applies, stat stays as it was and the request goes on
// waiting.
void SER_update_request_ext(const char *port_name, const SERIALD_request_header *hdr, const SERIALD_int_params *,
                            MSG_CONNECTION_REQUEST_STATUS *stat, MSG_request_data *rd, FTIME now,
                            SER_request_response *resp, BOOL report)
{
    memset(resp, 0, sizeof *resp);
    BOOL satisfied = FALSE, fail_now = FALSE;
    size_t first, len, used;
    BOOL found;
    DWORD type = hdr->type;

    switch (type) {
    case SERIALD_REQUEST_READNEW:
    case SERIALD_REQUEST_READNEW_ECHO: {
        BOOL echo = type == SERIALD_REQUEST_READNEW_ECHO;
        BYTE *b = echo ? rd->echo_buffer : rd->req_buffer;
        size_t n = echo ? rd->echo_buffer_off : rd->req_buffer_off;
        // Bytes beyond SER_MAX_REPLY are not counted as used and stay for a later request.
        if (n > SER_MAX_REPLY)
            n = SER_MAX_REPLY;
        resp->tx_bytes = b;
        resp->n_tx_bytes = n;
        if (echo)
            resp->used_echo_buffer = (long)n;
        else
            resp->used_req_buffer = (long)n;
        satisfied = TRUE;
        break;
    }
    case SERIALD_REQUEST_READUNTIL:
    case SERIALD_REQUEST_READUNTIL_EMPTY:
        // Without any stop bytes received yet, no byte ends a line.
        (type == SERIALD_REQUEST_READUNTIL ? SER_read_until : SER_read_until_empty)(
            rd->req_buffer, rd->req_buffer_off, &first, &len, &used, rd->param, rd->param ? rd->sz_param : 0,
            &found);
        // An overlong line is cut; used ends at the cut, so the rest of the line stays for a later
        // request.
        if (len > SER_MAX_REPLY) {
            len = SER_MAX_REPLY;
            used = first + len;
        }
        resp->tx_bytes = rd->req_buffer ? rd->req_buffer + first : NULL;
        resp->n_tx_bytes = len;
        resp->used_req_buffer = (long)used;
        satisfied = found;
        break;
    case SERIALD_REQUEST_READBURST: {
        // A burst ends when the port falls silent for burst_timeout, so without one there is
        // nothing to detect its end by.
        if (hdr->burst_timeout <= 0) {
            if (report)
                VAK_NOTE("Burst read without a burst timeout");
            fail_now = TRUE;
            break;
        }
        size_t n = rd->req_buffer_off > SER_MAX_REPLY ? SER_MAX_REPLY : rd->req_buffer_off;
        resp->tx_bytes = rd->req_buffer;
        resp->n_tx_bytes = n;
        resp->used_req_buffer = (long)n;
        break;
    }
    // Counts everything received so far as used, yet is not finished at once: it goes on until the
    // port is quiet for burst_timeout or timeout has passed, which also catches bytes that arrive
    // late.
    case SERIALD_REQUEST_FLUSH:
        resp->used_req_buffer = (long)rd->req_buffer_off;
        resp->used_echo_buffer = (long)rd->echo_buffer_off;
        break;
    // Finished when nothing waits in the port's queue any longer; the device itself may still be
    // sending. An unknown port is never satisfied and is left to the timeouts.
    case SERIALD_REQUEST_BLOCKING_WRITE: {
        SER_port *port = SER_port_from_name(port_name);
        satisfied = port != NULL && port->tx_buff_off == 0;
        break;
    }
    case SERIALD_REQUEST_HEARTBEAT:
    case SERIALD_REQUEST_CLOSE:
    case SERIALD_REQUEST_RESET:
    case SERIALD_REQUEST_SET_PORT_PARAMS:
    case SERIALD_REQUEST_SET_INT_PARAMS:
    case SERIALD_REQUEST_WRITE:
    case SERIALD_REQUEST_ADD_REPEATER:
    case SERIALD_REQUEST_DEL_REPEATER:
        satisfied = TRUE;
        break;
    default:
        break;
    }

    if (fail_now) {
        memset(resp, 0, sizeof *resp);
        *stat = MSG_CRS_FAILURE;
        return;
    }
    // Tested before the timeouts, so a complete answer wins even when it came late.
    if (satisfied) {
        *stat = MSG_CRS_SUCCESS;
        return;
    }
    // With a start at 10 and a timeout of 5, the request still waits at 15 and fails just after.
    // With a burst_timeout of 0.5 and the last byte at 20, it succeeds after 20.5 with the bytes
    // collected so far.
    if (hdr->timeout > 0 && now > rd->req_start_time + hdr->timeout) {
        *stat = MSG_CRS_FAILURE;
        // Clearing the used counts of a failed read leaves its bytes for the next request.
        if (type == SERIALD_REQUEST_READUNTIL || type == SERIALD_REQUEST_READUNTIL_EMPTY ||
            type == SERIALD_REQUEST_READBURST)
            memset(resp, 0, sizeof *resp);
    } else if (hdr->burst_timeout > 0 && rd->got_char && now > rd->last_ser_rx_time + hdr->burst_timeout) {
        *stat = MSG_CRS_SUCCESS;
    }
    // Running out of time is a normal end for a flush.
    if (type == SERIALD_REQUEST_FLUSH && *stat == MSG_CRS_FAILURE)
        *stat = MSG_CRS_SUCCESS;
}

// Refuses ".." anywhere, even inside a part such as "a..b". Port names become paths below the
// repeater directory, and ".." as a part would lead out of it. The name must not be NULL.
BOOL SER_name_is_safe(const char *name)
{
    return strstr(name, "..") == NULL;
}
