// vak2.remoteserial: serves one local serial device to any number of TCP
// clients. Every byte from the device goes to every client, every byte from
// a client goes to the device. One thread, one select loop; the device may
// come and go (it is reopened), the program ends only on a select or
// allocation failure or a signal.
//
// It links nothing of the system's library, so it writes its diagnostic
// lines itself, in the same form: prefix, text, " (file:line)".

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

typedef unsigned char BOOL;
#define TRUE 1
#define FALSE 0

namespace {

const char *const g_title = "vak2.remoteserial: ";

const unsigned BUFFER_INITIAL = 8192;
const unsigned BUFFER_STEP = 4096;
const unsigned READ_SIZE = 65536;
// A client that does not read misses device bytes beyond this.
const unsigned CLIENT_QUEUE_CAP = 16777216;
// What the clients send waits here for a slow device; beyond it the newest
// bytes are dropped rather than growing without end.
const unsigned DEVICE_QUEUE_CAP = 1048576;
const int SELECT_TIMEOUT_S = 10;
// A device that fails right after opening (reads end of file at once) is
// not reopened sooner than this, so the loop cannot spin on it.
const double REOPEN_PAUSE_S = 1.0;

// One client and the device bytes it has not taken yet. The entry owns its descriptor and its heap
// buffer. Adding or removing a client can move entries, so a Connection pointer must not be kept
// across either.
struct Connection {
    int fd;
    char *txBuffer;
    unsigned txBufferCapacity;
    unsigned txBufferSize;
};

const char *device;
speed_t serialBaud;
int serialCFlagBits;
unsigned short tcpPort;
int socketIPv4 = -1;
int socketIPv6 = -1;
// Whether the last attempt to open the device succeeded. It keeps a missing device from being
// reported again on each retry.
BOOL hadSerialPortOpen;
int serialPort = -1;
// Earliest time for the next open, on now_s's clock. It starts at 0, so the first attempt is made
// at once.
double serialReopenAfter;
BOOL serialTxDropping;
char *serialTxBuffer;
unsigned serialTxBufferCapacity;
unsigned serialTxBufferSize;
Connection *connections;
unsigned connectionsCapacity;
unsigned connectionsSize;
// Shared by device and client reads; what one read leaves here must be copied to a queue before
// the next read.
char *readBuffer;

void note(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void note(const char *file, int line, const char *fmt, ...)
{
    // Kept and put back, so a caller can still test errno after writing a note.
    int saved = errno;
    char text[1536];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char buf[2048];
    int n = snprintf(buf, sizeof buf, "%s%s (%s:%i)\n", g_title, text, file, line);
    // snprintf returns the length it wanted, not what fitted. A cut line is 2047 characters long,
    // and its last one is replaced to keep the newline.
    if (n >= (int)sizeof buf) {
        n = (int)sizeof buf - 1;
        buf[n - 1] = '\n';
    }
    if (n > 0) {
        ssize_t r;
        do {
            r = write(STDERR_FILENO, buf, (size_t)n);
        } while (r < 0 && errno == EINTR);
    }
    errno = saved;
}

#define RS_NOTE(...) note(__FILE_NAME__, __LINE__, __VA_ARGS__)

[[noreturn]] void die_alloc(const char *what)
{
    RS_NOTE("%s: %s", what, strerror(errno));
    exit(100);
}

double now_s()
{
    // The monotonic clock does not jump when the system time is set, so the reopen pause keeps its
    // length.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

BOOL setNonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        RS_NOTE("Can't get socket flags: %s", strerror(errno));
        return FALSE;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        RS_NOTE("Can't set non-blocking mode: %s", strerror(errno));
        return FALSE;
    }
    return TRUE;
}

void initializeBuffer(char **buffer, unsigned *capacity, unsigned *size)
{
    *buffer = (char *)malloc(BUFFER_INITIAL);
    if (!*buffer)
        die_alloc("malloc");
    *capacity = BUFFER_INITIAL;
    *size = 0;
}

// Grows in whole steps and always past the need: 10000 bytes give 10000 / 4096 + 1 = 3 steps, or
// 12288. The buffer may move, so callers pass its address. The sum must fit an unsigned, which the
// queue caps ensure.
void appendToBuffer(char **buffer, unsigned *capacity, unsigned *size, const char *bytes, unsigned count)
{
    unsigned need = *size + count;
    if (need > *capacity) {
        unsigned cap = (need / BUFFER_STEP + 1) * BUFFER_STEP;
        char *grown = (char *)realloc(*buffer, cap);
        if (!grown)
            die_alloc("realloc");
        *buffer = grown;
        *capacity = cap;
    }
    memcpy(*buffer + *size, bytes, count);
    *size = need;
}

// Drops the front `count` bytes of a buffer.
void consumeBuffer(char *buffer, unsigned *size, unsigned count)
{
    // Source and target overlap, hence memmove. After 4 of 10 bytes were written, the last 6 move
    // to the front. The capacity is kept for later use.
    memmove(buffer, buffer + count, *size - count);
    *size -= count;
}

// fd must be below FD_SETSIZE, since FD_SET would write outside the set otherwise;
// tryOpenSerialPort and acceptClient turn higher ones away.
void flagFD(int fd, fd_set *set, int *highest)
{
    FD_SET(fd, set);
    if (fd > *highest)
        *highest = fd;
}

// Bytes still queued for the device are discarded, so a reopened device does not get the tail of
// an old exchange. The -1 makes the main loop try again after the pause.
void closeSerialPort()
{
    close(serialPort);
    serialPort = -1;
    serialTxBufferSize = 0;
    serialReopenAfter = now_s() + REOPEN_PAUSE_S;
}

void tryOpenSerialPort()
{
    BOOL wasOpen = hadSerialPortOpen;
    hadSerialPortOpen = FALSE;
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (wasOpen)
            RS_NOTE("Can't open %s: %s", device, strerror(errno));
        return;
    }
    // select cannot watch it; treat it as an open that failed.
    if (fd >= FD_SETSIZE) {
        if (wasOpen)
            RS_NOTE("Can't open %s: descriptor %d is beyond the select limit", device, fd);
        close(fd);
        return;
    }
    serialPort = fd;
    if (!setNonblocking(fd))
        return;
    hadSerialPortOpen = TRUE;
    struct termios t;
    // A device that does not take terminal settings stays open and is used as it is.
    if (tcgetattr(fd, &t) != 0 || cfsetispeed(&t, serialBaud) != 0 || cfsetospeed(&t, serialBaud) != 0)
        return;
    // The old size, stop and parity bits must go first, as the new ones are only ORed in. CREAD
    // turns the receiver on; CLOCAL ignores the modem lines.
    t.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= (tcflag_t)serialCFlagBits | CREAD | CLOCAL;
    // Flow control, line-end mapping, line editing and echo would swallow, change or send back
    // bytes of the stream.
    t.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY | INLCR | IGNCR | ICRNL);
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHOE | ISIG);
    t.c_oflag &= ~(tcflag_t)OPOST;
    // With both at 0 a read returns at once, and gives 0 when no byte is there. readSerialPort
    // takes 0 for end of file, so it may be called only after select has reported the port
    // readable.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

void addConnection(int fd)
{
    if (connectionsSize == connectionsCapacity) {
        // Doubles up to 512, then adds 512: 4, 8, and so on to 512, 1024, 1536. Doubling needs a
        // start above zero, which main provides.
        unsigned cap = connectionsCapacity < 512 ? connectionsCapacity * 2 : connectionsCapacity + 512;
        Connection *grown = (Connection *)realloc(connections, cap * sizeof *connections);
        if (!grown)
            die_alloc("realloc");
        connections = grown;
        connectionsCapacity = cap;
    }
    Connection *c = &connections[connectionsSize++];
    c->fd = fd;
    initializeBuffer(&c->txBuffer, &c->txBufferCapacity, &c->txBufferSize);
}

void removeConnection(unsigned i)
{
    close(connections[i].fd);
    free(connections[i].txBuffer);
    // Closes the gap and keeps the order; removing entry 1 of 4 moves entries 2 and 3 down by one.
    memmove(&connections[i], &connections[i + 1], (connectionsSize - i - 1) * sizeof *connections);
    connectionsSize--;
}

void acceptClient(int listener)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // The listener is non-blocking, so a client that gave up after select reported it gives an
    // error here, not a hang.
    int fd = accept(listener, (struct sockaddr *)&ss, &len);
    if (fd < 0)
        return;
    char addr[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &((struct sockaddr_in *)&ss)->sin_addr, addr, sizeof addr);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&ss)->sin6_addr, addr, sizeof addr);
    if (fd >= FD_SETSIZE) {
        RS_NOTE("Closing connection for %s from %s: descriptor %d is beyond the select limit", device, addr, fd);
        close(fd);
        return;
    }
    if (!setNonblocking(fd)) {
        close(fd);
        return;
    }
    printf("Accepted connection for %s from %s\n", device, addr);
    addConnection(fd);
}

void readSerialPort()
{
    ssize_t n = read(serialPort, readBuffer, READ_SIZE);
    if (n > 0) {
        for (unsigned i = 0; i < connectionsSize; i++) {
            Connection *c = &connections[i];
            // The cap is tested before the append, so a queue can pass it by up to one read of
            // 65536 bytes. Beyond it this client misses whole reads, while the others still get
            // them.
            if (c->txBufferSize <= CLIENT_QUEUE_CAP)
                appendToBuffer(&c->txBuffer, &c->txBufferCapacity, &c->txBufferSize, readBuffer, (unsigned)n);
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of file on a terminal means it went away (a hung-up line, a
    // closed pseudo-terminal): as much a failure as a read error.
    RS_NOTE("Error reading from %s: %s", device, n == 0 ? "end of file" : strerror(errno));
    closeSerialPort();
}

void writeSerialPort()
{
    ssize_t n = write(serialPort, serialTxBuffer, serialTxBufferSize);
    if (n >= 0) {
        // A short write is normal; the rest stays queued for the next pass.
        consumeBuffer(serialTxBuffer, &serialTxBufferSize, (unsigned)n);
        // Cleared only when the queue is empty, so a queue hovering around its cap gives one
        // warning, not one per read.
        if (serialTxBufferSize == 0)
            serialTxDropping = FALSE;
        return;
    }
    if (errno == EAGAIN || errno == EINTR)
        return;
    RS_NOTE("Error writing to %s: %s", device, strerror(errno));
    closeSerialPort();
}

void queueForDevice(const char *bytes, unsigned count)
{
    // With 1048000 bytes queued and 1000 arriving, room is 576: the first 576 are taken and 424
    // dropped.
    unsigned room = serialTxBufferSize < DEVICE_QUEUE_CAP ? DEVICE_QUEUE_CAP - serialTxBufferSize : 0;
    unsigned take = count < room ? count : room;
    if (take < count && !serialTxDropping) {
        RS_NOTE("WARNING: %u bytes queued for %s, dropping what clients send until it drains", serialTxBufferSize + take,
                device);
        serialTxDropping = TRUE;
    }
    if (take)
        appendToBuffer(&serialTxBuffer, &serialTxBufferCapacity, &serialTxBufferSize, bytes, take);
}

// False when the client is gone.
BOOL serveClient(Connection *c, const fd_set *rd, const fd_set *wr)
{
    // End of file from the client counts as gone, even if it could still receive; what is queued
    // for it is then discarded.
    if (FD_ISSET(c->fd, rd)) {
        ssize_t n = read(c->fd, readBuffer, READ_SIZE);
        if (n > 0)
            queueForDevice(readBuffer, (unsigned)n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return FALSE;
    }
    if (c->txBufferSize && FD_ISSET(c->fd, wr)) {
        ssize_t n = write(c->fd, c->txBuffer, c->txBufferSize);
        if (n >= 0)
            consumeBuffer(c->txBuffer, &c->txBufferSize, (unsigned)n);
        else if (errno != EAGAIN && errno != EINTR)
            return FALSE;
    }
    return TRUE;
}

int openListener(int family)
{
    const char *v = family == AF_INET ? "IPv4" : "IPv6";
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) {
        RS_NOTE("Can't allocate %s socket: %s", v, strerror(errno));
        return -1;
    }
    int one = 1;
    // Without this the IPv6 socket could claim the IPv4 side of the port too, and the two
    // listeners would collide in bind.
    if (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
        RS_NOTE("Can't change IPv6 flags: %s", strerror(errno));
        close(fd);
        return -1;
    }
    // A restart must not wait for the old connections' TIME_WAIT to pass.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (family == AF_INET) {
        struct sockaddr_in *a = (struct sockaddr_in *)&ss;
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(tcpPort);
        len = sizeof *a;
    } else {
        struct sockaddr_in6 *a = (struct sockaddr_in6 *)&ss;
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(tcpPort);
        len = sizeof *a;
    }
    if (bind(fd, (struct sockaddr *)&ss, len) != 0) {
        RS_NOTE("Can't bind %s socket: %s", v, strerror(errno));
        close(fd);
        return -1;
    }
    if (!setNonblocking(fd)) {
        close(fd);
        return -1;
    }
    if (listen(fd, 5) != 0) {
        RS_NOTE("Can't listen on %s socket: %s", v, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The terminal interface takes rates as platform codes, which need not equal the number, so they
// are looked up.
struct BaudEntry {
    int rate;
    speed_t code;
};

const BaudEntry BAUD_TABLE[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},       {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400},
};

// Exit status for a refused argument, 0 when all are good.
int parseArguments(char **argv)
{
    device = argv[1];
    // Text that is no number gives 0, which the table does not hold, so it is refused below.
    int baud = atoi(argv[2]);
    BOOL found = FALSE;
    for (const BaudEntry &b : BAUD_TABLE)
        if (b.rate == baud) {
            serialBaud = b.code;
            found = TRUE;
        }
    if (!found) {
        RS_NOTE("Unsupported baud rate.");
        return 2;
    }
    // Only the first letter counts: "even" works like "e".
    switch (argv[3][0]) {
    case 'n':
    case 'N':
        serialCFlagBits = 0;
        break;
    case 'e':
    case 'E':
        serialCFlagBits = PARENB;
        break;
    case 'o':
    case 'O':
        serialCFlagBits = PARENB | PARODD;
        break;
    default:
        RS_NOTE("Unsupported parity.");
        return 3;
    }
    static const int SIZES[] = {CS5, CS6, CS7, CS8};
    int bits = atoi(argv[4]);
    if (bits < 5 || bits > 8) {
        RS_NOTE("Unsupported data bits.");
        return 4;
    }
    // 7 data bits pick index 2, CS7. Parity was assigned before, so this must be an OR.
    serialCFlagBits |= SIZES[bits - 5];
    int stop = atoi(argv[5]);
    if (stop != 1 && stop != 2) {
        RS_NOTE("Unsupported stop bits.");
        return 4;
    }
    if (stop == 2)
        serialCFlagBits |= CSTOPB;
    int port = atoi(argv[6]);
    if (port < 1025 || port > 65535) {
        RS_NOTE("Port out of range.");
        return 4;
    }
    tcpPort = (unsigned short)port;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 7) {
        fprintf(stderr, "Usage: %s <Device> <Baud> <Parity> <DataBits> <StopBits> <TCPPortNumber>\n",
                argc > 0 && argv[0] ? argv[0] : "vak2.remoteserial");
        return 1;
    }
    int bad = parseArguments(argv);
    if (bad)
        return bad;
    // A client that vanishes while we write to it must cost only itself.
    signal(SIGPIPE, SIG_IGN);
    // Line buffering makes each message appear at once even when the output goes to a file or
    // pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    socketIPv4 = openListener(AF_INET);
    socketIPv6 = openListener(AF_INET6);
    // One family is enough, so a host without IPv6 still serves IPv4 clients.
    if (socketIPv4 < 0 && socketIPv6 < 0) {
        RS_NOTE("Unable to listen on TCP port.");
        return 5;
    }

    // Set as if the device had been open, so that a first failed attempt is reported.
    hadSerialPortOpen = TRUE;
    serialPort = -1;
    initializeBuffer(&serialTxBuffer, &serialTxBufferCapacity, &serialTxBufferSize);
    connectionsCapacity = 4;
    connectionsSize = 0;
    connections = (Connection *)malloc(connectionsCapacity * sizeof *connections);
    if (!connections)
        die_alloc("malloc");
    readBuffer = (char *)malloc(READ_SIZE);
    if (!readBuffer)
        die_alloc("malloc");
    printf("Listening on port %d for connections to %s\n", tcpPort, device);

    for (;;) {
        double now = now_s();
        if (serialPort < 0 && now >= serialReopenAfter)
            tryOpenSerialPort();

        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int highest = -1;
        if (socketIPv4 >= 0)
            flagFD(socketIPv4, &rd, &highest);
        if (socketIPv6 >= 0)
            flagFD(socketIPv6, &rd, &highest);
        if (serialPort >= 0) {
            flagFD(serialPort, &rd, &highest);
            // Watched for writing only with something to send; an idle writable port would make
            // select return at once, over and over.
            if (serialTxBufferSize)
                flagFD(serialPort, &wr, &highest);
        } else {
            // What clients send while the device is away is thrown away here, not saved up for its
            // return.
            serialTxBufferSize = 0;
            serialTxDropping = FALSE;
        }
        for (unsigned i = 0; i < connectionsSize; i++) {
            flagFD(connections[i].fd, &rd, &highest);
            if (connections[i].txBufferSize)
                flagFD(connections[i].fd, &wr, &highest);
        }

        struct timeval tv = {SELECT_TIMEOUT_S, 0};
        // After a close, select sleeps only for the rest of the pause: 0.25 s left gives 250001
        // microseconds, rounded up so as not to wake just too early. After a failed open that time
        // is already past, so the next attempt comes with the next pass, at most 10 s later.
        if (serialPort < 0 && serialReopenAfter > now && serialReopenAfter - now < SELECT_TIMEOUT_S) {
            double wait = serialReopenAfter - now;
            tv.tv_sec = (time_t)wait;
            tv.tv_usec = (suseconds_t)((wait - (double)tv.tv_sec) * 1e6) + 1;
        }
        int r = select(highest + 1, &rd, &wr, nullptr, &tv);
        if (r < 0) {
            // The sets are not valid after an error, so the pass starts over and builds them
            // again.
            if (errno == EINTR)
                continue;
            RS_NOTE("select: %s", strerror(errno));
            return 6;
        }
        if (r == 0)
            continue;

        // Accepting comes before anything is closed in this pass, so a new client cannot be given
        // a number whose bit is still set for an old descriptor.
        if (socketIPv4 >= 0 && FD_ISSET(socketIPv4, &rd))
            acceptClient(socketIPv4);
        if (socketIPv6 >= 0 && FD_ISSET(socketIPv6, &rd))
            acceptClient(socketIPv6);
        if (serialPort >= 0 && FD_ISSET(serialPort, &rd))
            readSerialPort();
        // Tested again because the read above may have closed the port and emptied its queue.
        if (serialPort >= 0 && serialTxBufferSize && FD_ISSET(serialPort, &wr))
            writeSerialPort();
        // Backwards, so that a removal leaves the rest of the walk alone.
        // Connections accepted in this pass are past the sets' knowledge;
        // their bits are clear, so they simply wait for the next pass.
        for (unsigned i = connectionsSize; i-- > 0;)
            if (!serveClient(&connections[i], &rd, &wr))
                removeConnection(i);
    }
}
