/*
 * Runs the message bus: accepts clients on a unix socket and, where addresses are authorised, on
 * TCP, takes their byte streams apart into messages, and routes each to one named client or to
 * every client whose filter lets it through. NET_dispatch_pre_select runs before the caller's
 * select and NET_dispatch_post_select after it. Received messages reach handle_message, which
 * deals with the server's own requests and passes the rest to route; output becomes
 * reference-counted frames in a queue per descriptor, and g_pending lists the queues to send.
 * NET_init comes first; at the end NET_precleanup queues termination messages and NET_cleanup
 * closes everything.
 */
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "diag.h"
#include "iomux.h"
#include "msgsave.h"
#include "util.h"

// Asked by route before a client's broadcast is delivered or saved; FALSE stops both. The server's
// own broadcasts do not pass through it.
NET_broadcast_hook g_net_broadcast_hook = nullptr;
NET_report_hook g_net_report_hook = nullptr;
// Tells for which broadcast types the hook needs the decoded payload.
NET_broadcast_reads g_net_broadcast_reads = nullptr;
LL_TYPE g_open_connections;
// The number the next heartbeat will carry; it goes up after each one sent, so the last one sent
// is one less.
uint32_t g_current_heartbeat = 1;
FTIME g_next_hearbeat_time;

namespace {

int g_unix_listen_fh = -1;
// The socket file this instance made; only that one is removed at exit.
dev_t g_unix_sock_dev;
ino_t g_unix_sock_ino;
BOOL g_unix_sock_made = FALSE;

int *g_tcp_fh_sockets = nullptr;
int g_n_tcp_fh_sockets = 0;
fd_set g_tcp_sockets;
// Has two meanings in turn: during NET_init, that at least one address is authorised; after
// init_tcp, that a TCP listener is open.
BOOL g_listen_tcp = FALSE;
LL_TYPE g_auth_ips;
// Descriptors whose clients asked to end; the next NET_dispatch_pre_select closes them.
fd_set g_terminated_connections;
BOOL g_any_terminated = FALSE;

// One framed envelope, built once and shared by every connection it goes to.
struct out_frame {
    // One for the maker of the frame until it lets go, and one for each queue slot that holds it.
    unsigned refs;
    size_t len;
    size_t cost; // see frame_cost
    unsigned char *bytes; // right after the record, in the same allocation
};

// What the server keeps per descriptor beside the connection record: the
// record itself (found without a walk) and the frames waiting to be sent,
// oldest first. The connection's tx_queue only holds messages until they are
// moved here, in order, as frames.
struct conn_side {
    // Points into the list node, so it is valid only as long as the node.
    NET_connection *c;
    out_frame **ring;
    // The i-th oldest frame sits in slot (head + i) % cap.
    unsigned cap, head, count;
    size_t head_sent; // bytes of the oldest frame already sent
    BOOL pending;     // listed in g_pending
    size_t held;      // cost of the frames waiting, the oldest frame whole
    BOOL dropping;    // routed messages are dropped until the queue drains
    unsigned long dropped;
};
// Indexed by descriptor, which is why a connection's descriptor must be below FD_SETSIZE.
conn_side g_side[FD_SETSIZE];

// Descriptors that may have something to send: a pass visits these rather
// than every connection. Listed once each, in the order they got output.
int g_pending[FD_SETSIZE];
int g_n_pending = 0;

// The connections' descriptors, kept beside the list so that a pass can
// re-add them to the read set without visiting each record.
fd_set g_conn_fds;
int g_conn_max = -1;

// No connection has been silent longer than this: last_rx_time only grows,
// so the silence rule needs no walk before now - 30 passes it.
FTIME g_oldest_rx = 0.0;

// Bytes one receive or one send may carry for a connection in a pass.
constexpr size_t RX_CHUNK = 65536;
constexpr size_t TX_CHUNK = 262144;
constexpr int TX_IOV = 64;

// Unsent output a connection may hold before routed messages to it are
// dropped: a reader that stops must not take the server's memory with it.
constexpr size_t DEFAULT_QUEUE_LIMIT = 16u << 20;
size_t g_queue_limit = DEFAULT_QUEUE_LIMIT;

// What a queued frame holds of the server's memory, which the limit
// bounds: its allocation with the allocator's header and rounding, and two
// ring slots (the ring doubles). A broadcast's shared frame is charged in
// full to every queue it is on.
size_t frame_cost(size_t alloc)
{
    // On a 64-bit host an allocation of 100 bytes counts as 100 + 8 rounded up to 112, plus 16 for
    // the two slots, 128 in all.
    size_t chunk = (alloc + sizeof(size_t) + 15) & ~(size_t)15;
    return (chunk < 32 ? 32 : chunk) + 2 * sizeof(out_frame *);
}

// Takes null, so a fan-out that never made a frame needs no test.
void frame_unref(out_frame *f)
{
    if (f && --f->refs == 0)
        free(f);
}


// The message packaged and framed as it goes on the wire; null when it
// cannot be packaged or framed (the library said why). With a package as
// received, that goes out byte for byte around msg's envelope.
out_frame *frame_of(const NETPACK_message *msg, const NETPACK_received *as_received = nullptr)
{
    size_t plen = 0;
    void *p = as_received ? NETPACK_package_message_with(msg, as_received->pkg, as_received->pkg_len, &plen)
                          : NETPACK_package_message(msg, &plen);
    if (!p || plen == 0) {
        free(p);
        return nullptr;
    }
    size_t cap = plen + NETMSG_HEADER_SIZE;
    out_frame *f = (out_frame *)malloc(sizeof(out_frame) + cap);
    if (!f) {
        VAK_ASSERT_FAILED_ERRNO("frame allocation");
        _exit(255);
    }
    // This reference belongs to the caller, who must drop it with frame_unref. The record and its
    // bytes share one allocation, so a single free releases both.
    f->refs = 1;
    f->cost = frame_cost(sizeof(out_frame) + cap);
    f->bytes = (unsigned char *)(f + 1);
    f->len = NETMSG_frame_one(p, plen, f->bytes, cap);
    if (f->len == 0) {
        free(f);
        return nullptr;
    }
    return f;
}

// The flag keeps a descriptor from being listed twice, so g_pending never needs more than its
// FD_SETSIZE slots. An entry may outlive its connection until the next NET_dispatch_pre_select; a
// new connection on the same descriptor simply takes it over.
void mark_pending(int fd)
{
    if (fd < 0 || fd >= FD_SETSIZE || g_side[fd].pending)
        return;
    g_side[fd].pending = TRUE;
    g_pending[g_n_pending++] = fd;
}

void side_push(conn_side *s, out_frame *f)
{
    // A full ring is copied out oldest first into one twice as large. With cap 16 and head 5, slot
    // 5 moves to slot 0 and slot 4 to slot 15, and head starts again at 0.
    if (s->count == s->cap) {
        unsigned cap = s->cap ? s->cap * 2 : 16;
        out_frame **r = (out_frame **)malloc(sizeof(out_frame *) * cap);
        if (!r) {
            VAK_ASSERT_FAILED_ERRNO("send queue allocation");
            _exit(255);
        }
        for (unsigned i = 0; i < s->count; i++)
            r[i] = s->ring[(s->head + i) % s->cap];
        free(s->ring);
        s->ring = r;
        s->cap = cap;
        s->head = 0;
    }
    // The queue takes its own reference; the caller keeps the one it had and still has to release
    // it.
    f->refs++;
    s->ring[(s->head + s->count) % s->cap] = f;
    s->count++;
    s->held += f->cost;
    mark_pending((int)(s - g_side));
}

// Needs a waiting frame. head_sent goes back to 0 because the next frame starts at its first byte.
void side_pop(conn_side *s)
{
    s->held -= s->ring[s->head]->cost;
    frame_unref(s->ring[s->head]);
    s->head = (s->head + 1) % s->cap;
    s->count--;
    s->head_sent = 0;
}

// Keeps the frame being sent (a peer must never see half a frame followed by
// another) and drops the rest; everything when keep_started is FALSE.
void side_clear(conn_side *s, BOOL keep_started)
{
    // Frames are taken from the newest end, so the one partly sent stays at head with head_sent
    // intact.
    unsigned keep = keep_started && s->count > 0 && s->head_sent > 0 ? 1 : 0;
    while (s->count > keep) {
        unsigned last = (s->head + s->count - 1) % s->cap;
        s->held -= s->ring[last]->cost;
        frame_unref(s->ring[last]);
        s->count--;
    }
    if (s->count == 0) {
        free(s->ring);
        s->ring = nullptr;
        s->cap = s->head = 0;
        s->head_sent = 0;
    }
}

// Callers that queue or send use the result unchecked: they rely on connections being registered
// only with descriptors that fit.
conn_side *side_of(const NET_connection *c)
{
    return (c->fh >= 0 && c->fh < FD_SETSIZE) ? &g_side[c->fh] : nullptr;
}

// Messages put on the connection's tx_queue (handshake answer, kept
// messages, termination) become frames behind those already waiting.
void move_queue(NET_connection *c)
{
    // A message is freed once it has been framed, and one that cannot be framed is lost here. The
    // output limit is not applied.
    conn_side *s = side_of(c);
    while (c->tx_queue.head) {
        NETPACK_message *m = (NETPACK_message *)c->tx_queue.head->data;
        out_frame *f = frame_of(m);
        NETPACK_msg_free(m);
        LL_delete_head(&c->tx_queue);
        if (f) {
            side_push(s, f);
            frame_unref(f);
        }
    }
}

void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes to the log and hands the same text, cut to 255 characters, to the report hook if one is
// set.
void report(const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    VAK_NOTE("%s", text);
    if (g_net_report_hook)
        g_net_report_hook(text);
}

void report_drained(NET_connection *c, conn_side *s)
{
    report("Output queue of socket \"%s\"(%d) drained, %lu messages to it were dropped", c->name, c->fh,
           s->dropped);
    s->dropping = FALSE;
    s->dropped = 0;
}

// A routed message: dropped for this connection alone when its queue is
// full. What the tx_queue holds (answers, the replay) is never dropped.
void queue_frame(NET_connection *c, out_frame *f)
{
    // Earlier messages on tx_queue go first, so a handshake answer precedes any broadcast routed
    // after it.
    move_queue(c);
    conn_side *s = side_of(c);
    // An empty queue takes a frame of whatever size, or one larger than the limit could never be
    // sent. With a limit of 65536 and 60000 held, a frame costing 6000 is dropped while one
    // costing 5000 still goes in, even when dropping is set.
    if (s->held > 0 && s->held + f->cost > g_queue_limit) {
        if (!s->dropping) {
            s->dropping = TRUE;
            report("Output queue of socket \"%s\"(%d) is full (%zu bytes held), dropping messages to it", c->name,
                   c->fh, s->held);
        }
        s->dropped++;
        return;
    }
    side_push(s, f);
}

// Dropping ends once half the limit is free again, so that a reader
// that keeps up just barely does not report on every message.
void check_drained(NET_connection *c)
{
    // With the default limit of 16 MiB the end is reported once 8 MiB or less are held.
    conn_side *s = side_of(c);
    if (s->dropping && s->held <= g_queue_limit / 2)
        report_drained(c, s);
}

// Not a plain query: it also turns the messages waiting on tx_queue into frames.
BOOL has_output(NET_connection *c)
{
    move_queue(c);
    return side_of(c)->count > 0;
}

// One send of as much of the waiting frames as the socket takes. FALSE on a
// write error (reported).
BOOL send_pending(NET_connection *c)
{
    conn_side *s = side_of(c);
    if (!has_output(c))
        return TRUE;
    struct iovec iov[TX_IOV];
    int n = 0;
    size_t total = 0;
    // Gathers up to TX_IOV frames and TX_CHUNK bytes. The first starts after the bytes already
    // sent and the last may be cut short; head_sent lets the next send go on from there.
    for (unsigned i = 0; i < s->count && n < TX_IOV && total < TX_CHUNK; i++) {
        out_frame *f = s->ring[(s->head + i) % s->cap];
        size_t off = i == 0 ? s->head_sent : 0;
        size_t len = f->len - off;
        if (len > TX_CHUNK - total)
            len = TX_CHUNK - total;
        iov[n].iov_base = f->bytes + off;
        iov[n].iov_len = len;
        n++;
        total += len;
    }
    struct msghdr mh;
    memset(&mh, 0, sizeof mh);
    mh.msg_iov = iov;
    mh.msg_iovlen = (size_t)n;
    // add_connection leaves the sockets in blocking mode, so MSG_DONTWAIT is what keeps a slow
    // reader from stalling the loop. MSG_NOSIGNAL turns a write to a closed peer into an error
    // instead of SIGPIPE.
    ssize_t w = sendmsg(c->fh, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0) {
        // A full socket buffer is no failure: the frames stay queued for a later pass.
        if (errno == EINTR || errno == EAGAIN)
            return TRUE;
        VAK_NOTE("Error writing to socket %d, closing connection: %s", c->fh, strerror(errno));
        return FALSE;
    }
    size_t left = (size_t)w;
    // Charges the bytes taken to the oldest frames. With frames of 100 and 50 bytes, 20 sent
    // before and 100 taken now, 80 finish the first frame and the other 20 become head_sent of the
    // second.
    while (left > 0 && s->count > 0) {
        size_t rest = s->ring[s->head]->len - s->head_sent;
        if (left < rest) {
            s->head_sent += left;
            break;
        }
        left -= rest;
        side_pop(s);
    }
    check_drained(c);
    return TRUE;
}

BOOL is_listener(int fd)
{
    if (fd == g_unix_listen_fh)
        return TRUE;
    return g_listen_tcp && FD_ISSET(fd, &g_tcp_sockets);
}

// Null for listeners and for descriptors without a connection.
NET_connection *find_by_fd(int fd)
{
    return (fd >= 0 && fd < FD_SETSIZE) ? g_side[fd].c : nullptr;
}

// Compares addresses, so c must be the list's own record and not a copy.
LL_NODE *node_of(NET_connection *c)
{
    for (LL_NODE *n = g_open_connections.head; n; n = n->next)
        if (n->data == c)
            return n;
    return nullptr;
}

void free_queue(LL_TYPE *q)
{
    for (LL_NODE *n = q->head; n; n = n->next)
        NETPACK_msg_free((NETPACK_message *)n->data);
    LL_clear(q);
}

// Leaves the descriptor open and the caller's sets untouched, and c is gone when it returns. The
// g_pending entry stays until the next NET_dispatch_pre_select sweeps it out.
void remove_connection(NET_connection *c)
{
    NETMSG_delete_buffer(&c->rx_stream);
    free_queue(&c->tx_queue);
    MSGFILTER_destroyfilter(&c->msg_filter);
    if (conn_side *s = side_of(c)) {
        if (s->dropping && s->c == c)
            report("Socket \"%s\"(%d) closed with a full output queue, %lu messages to it were dropped", c->name, c->fh,
                   s->dropped);
        s->dropping = FALSE;
        s->dropped = 0;
        side_clear(s, FALSE);
        if (s->c == c) {
            s->c = nullptr;
            FD_CLR(c->fh, &g_conn_fds);
            // Steps down to the next descriptor still in use, or to -1 when none is left.
            while (g_conn_max >= 0 && !FD_ISSET(g_conn_max, &g_conn_fds))
                g_conn_max--;
        }
    }
    if (LL_NODE *n = node_of(c))
        LL_delete_specfic(&g_open_connections, n);
}

void queue_one(NET_connection *c, const NETPACK_message *msg, const NETPACK_received *as_received)
{
    if (out_frame *f = frame_of(msg, as_received)) {
        queue_frame(c, f);
        frame_unref(f);
    }
}

// A broadcast is packaged once, on its first recipient, for all of them.
struct fan_out {
    const NETPACK_message *msg;
    const NETPACK_received *as_received;
    out_frame *f;
    // Set even when no frame could be made, so that a failure is not repeated for each recipient.
    BOOL tried;
};

void fan_out_to(fan_out *fo, NET_connection *c)
{
    if (!fo->tried) {
        fo->f = frame_of(fo->msg, fo->as_received);
        fo->tried = TRUE;
    }
    if (fo->f)
        queue_frame(c, fo->f);
}

// Every connection judges the broadcast against the same subject.
void subject_of(MSGFILTER_subject *s, const NETPACK_message *msg, const NET_connection *sender)
{
    // Without instrument info no entry that tests the sender's type or tags can hold, neither an
    // accept nor a reject.
    MSGFILTER_subject_init(s, (int)msg->type, msg->dest_name, msg->src_name,
                           (sender && sender->ii_received) ? &sender->ii : nullptr);
}

// The server's own broadcasts: no monitor hook, never kept.
void NET_message_broadcast_svr_int(const NETPACK_message *msg)
{
    fan_out fo = {msg, nullptr, nullptr, FALSE};
    MSGFILTER_subject subj;
    subject_of(&subj, msg, nullptr);
    // This only queues. Sending comes later, so no write error can remove a connection in the
    // middle of the walk.
    for (LL_NODE *n = g_open_connections.head; n; n = n->next) {
        NET_connection *c = (NET_connection *)n->data;
        if (c->handshake_done && MSGFILTER_apply_subject(&c->msg_filter, &subj))
            fan_out_to(&fo, c);
    }
    frame_unref(fo.f);
}

void broadcast_simple(NETMSG_type type, const char *src, const void *pds, size_t sz, const char *ds_name)
{
    NETPACK_message msg;
    memset(&msg, 0, sizeof msg);
    NETPACK_msg_copy_from_parameters_int(&msg, type, MSGFLAG_BROADCAST, nullptr, (src && *src) ? src : nullptr,
                                         (void *)pds, sz, ds_name);
    NET_message_broadcast_svr_int(&msg);
    NETPACK_msg_free(&msg);
}

void announce_termination(const NET_connection *c)
{
    broadcast_simple(MSG_NOTIFY_CLIENT_TERMINATE, c->name, nullptr, 0, nullptr);
}

// A connection's descriptor, closed while the loop runs.
void close_watched(int fd)
{
    // Told before the close, because afterwards the number may be given out again at once.
    IOMUX_fd_closed(fd);
    close(fd);
}

// Read/write error or end of stream: out of the sets, announced, closed.
void drop_connection(NET_connection *c, fd_set *rx_fds, fd_set *tx_fds)
{
    int fd = c->fh;
    FD_CLR(fd, rx_fds);
    FD_CLR(fd, tx_fds);
    // remove_connection frees the record, so a copy keeps the name for the announcement; the
    // pointers in it must not be used. Removing first also keeps the announcement from being
    // queued to the connection that is closing.
    NET_connection gone = *c;
    remove_connection(c);
    announce_termination(&gone);
    close_watched(fd);
}

BOOL set_nonblocking(int fd, BOOL on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return FALSE;
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

// Takes over fd: every failure below closes it, and the caller learns of it only by finding no
// connection.
void add_connection(int fd, fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        VAK_NOTE("Unable to read flags on socket %d: %s", fd, strerror(errno));
        FD_CLR(fd, rx_fds);
        FD_CLR(fd, tx_fds);
        close(fd);
        return;
    }
    // Blocking mode does not hold up the loop: reads follow a select that reported data, and sends
    // pass MSG_DONTWAIT.
    if (fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        VAK_NOTE("Unable to set flags on socket %d: %s", fd, strerror(errno));
        FD_CLR(fd, rx_fds);
        FD_CLR(fd, tx_fds);
        close(fd);
        return;
    }
    NET_connection c;
    memset(&c, 0, sizeof c);
    c.fh = fd;
    // Silence counts from here, so a client that never speaks is closed after 30 seconds as well.
    c.last_rx_time = UTIL_ftime();
    MSGFILTER_initfilter(&c.msg_filter);
    NETMSG_init_buffer(&c.rx_stream);
    LL_init(&c.tx_queue);
    LL_NODE *node = LL_insert_tail(&g_open_connections, &c, sizeof c);
    if (!node) {
        close(fd);
        return;
    }
    conn_side *s = &g_side[fd];
    side_clear(s, FALSE);
    // The list holds a copy of c; from here on that copy is the connection.
    s->c = (NET_connection *)node->data;
    FD_SET(fd, &g_conn_fds);
    if (fd > g_conn_max)
        g_conn_max = fd;
    FD_SET(fd, rx_fds);
    FD_SET(fd, tx_fds);
    // The next pass takes the write interest back off unless there is output.
    mark_pending(fd);
    if (fd > *fd_max)
        *fd_max = fd;
    VAK_NOTE("Added socket %d to open connections", fd);
}

// Descriptors that do not fit an fd_set are refused rather than corrupt one.
BOOL fits_fd_set(int fd)
{
    // On FALSE the descriptor is already closed and the caller must not use it again.
    if (fd < FD_SETSIZE)
        return TRUE;
    VAK_NOTE("WARNING: Descriptor %d is beyond the select limit (%d), connection refused", fd, FD_SETSIZE);
    close(fd);
    return FALSE;
}

BOOL peer_authorised(uint32_t addr)
{
    for (LL_NODE *n = g_auth_ips.head; n; n = n->next) {
        const NET_ip_auth *a = (const NET_ip_auth *)n->data;
        // Both sides are in network byte order, and the stored address was masked when it was
        // added. An empty list admits nobody.
        if (a->addr == (addr & a->mask))
            return TRUE;
    }
    return FALSE;
}

void route(NET_connection *from, NETPACK_message *msg, const NETPACK_received *as_received)
{
    if ((!msg->dest_name || !msg->dest_name[0]) && !(msg->flags & MSGFLAG_BROADCAST)) {
        VAK_NOTE("Message type %u from \"%s\", socket \"%s\"(%d), has a NULL destination but is not broadcast - "
                 "discarded",
                 (unsigned)msg->type, msg->src_name ? msg->src_name : "", from->name, from->fh);
        return;
    }
    // Whatever sender the client wrote is replaced by its handshake name, or by none, so that
    // filters, hook and kept copies all see the same name.
    free(msg->src_name);
    msg->src_name = nullptr;
    if (from->name[0]) {
        if ((msg->src_name = (char *)malloc(strlen(from->name) + 1)) == nullptr) {
            VAK_ASSERT_FAILED_ERRNO("(msg->src_name=(char *)malloc(strlen(conn->name)+1)) != NULL");
            exit(255);
        }
        strcpy(msg->src_name, from->name);
    }
    // Done before the branches below, so a persistent message without MSGFLAG_SAVE is also kept
    // when its target is absent.
    if (msg->flags & MSGFLAG_PERSIST)
        msg->flags |= MSGFLAG_SAVE;

    if (msg->flags & MSGFLAG_BROADCAST) {
        if (g_net_broadcast_hook && !g_net_broadcast_hook(msg))
            return;
        fan_out fo = {msg, as_received, nullptr, FALSE};
        MSGFILTER_subject subj;
        subject_of(&subj, msg, from);
        for (LL_NODE *n = g_open_connections.head; n; n = n->next) {
            NET_connection *c = (NET_connection *)n->data;
            // The sender is not left out: it gets its own broadcast back if its filter lets it
            // through.
            if (c->handshake_done && MSGFILTER_apply_subject(&c->msg_filter, &subj))
                fan_out_to(&fo, c);
        }
        frame_unref(fo.f);
    } else {
        NET_connection *dest = nullptr;
        for (LL_NODE *n = g_open_connections.head; n && !dest; n = n->next) {
            NET_connection *c = (NET_connection *)n->data;
            // The first connection with the name gets the message, whatever its filter says.
            // Connections that have not shaken hands have an empty name, which dest_name cannot be
            // here.
            if (strcmp(c->name, msg->dest_name) == 0)
                dest = c;
        }
        if (dest) {
            queue_one(dest, msg, as_received);
        } else if (!(msg->flags & MSGFLAG_SAVE)) {
            VAK_NOTE("Unable to find destination \"%s\" for message type %u from \"%s\", socket \"%s\"(%d)",
                     msg->dest_name, (unsigned)msg->type, msg->src_name ? msg->src_name : "", from->name, from->fh);
            return;
        } else {
            // Noted but not lost: the message is saved below, and MSGSAVE_proc_queue delivers it
            // when a client shakes hands under that name.
            VAK_NOTE("Unable to find target for message type %u (\"%s\" -> \"%s\"), socket \"%s\"(%d)",
                     (unsigned)msg->type, msg->src_name ? msg->src_name : "", msg->dest_name, from->name, from->fh);
        }
    }
    if (msg->flags & MSGFLAG_SAVE)
        MSGSAVE_add(msg);
}

// Null when the payload is missing or shorter than T, so a handler never reads past its end. A
// longer payload is accepted.
template <typename T> const T *payload_as(const NETPACK_message &msg)
{
    if (!msg.pds || msg.sz_ds < sizeof(T))
        return nullptr;
    return (const T *)msg.pds;
}

// The server's own requests end here with a return. Instrument info is the exception: it is
// recorded and then routed like an ordinary message. Routing needs a completed handshake; before
// that, other messages are dropped without a note.
void handle_message(NET_connection *c, NETPACK_message *msg, const NETPACK_received *as_received)
{
    switch (msg->type) {
    case MSG_SERVER_CLIENTHANDSHAKE: {
        const NET_SERVER_ClientHandshake *hs = payload_as<NET_SERVER_ClientHandshake>(*msg);
        if (!hs) {
            VAK_ASSERT_FAILED("msg.pds != NULL");
            return;
        }
        if (c->handshake_done)
            VAK_NOTE("Client \"%s\"(%d) sent another handshake after it already sent one", c->name, c->fh);
        size_t n = strnlen(hs->name, sizeof hs->name);
        if (n > 31)
            n = 31;
        memcpy(c->name, hs->name, n);
        c->name[n] = '\0';
        VAK_NOTE("Recieved handshake: initialized socket %d -> \"%s\"; returning handshake", c->fh, c->name);
        c->handshake_done = TRUE;
        NET_SERVER_ServerHandshake answer;
        memset(&answer, 0, sizeof answer);
        answer.hb_idx = g_current_heartbeat;
        NETPACK_message out;
        memset(&out, 0, sizeof out);
        NETPACK_msg_copy_from_parameters_int(&out, MSG_SERVER_SERVERHANDSHAKE, 0, c->name[0] ? c->name : nullptr,
                                             nullptr, &answer, sizeof answer, "NET_SERVER_ServerHandshake");
        // The answer goes on the queue before the kept messages, so the client sees it first. A
        // repeated handshake takes the new name and replays the kept messages again.
        if (!LL_insert_tail(&c->tx_queue, &out, sizeof out))
            NETPACK_msg_free(&out);
        MSGSAVE_proc_queue(c->name, &c->tx_queue);
        mark_pending(c->fh);
        return;
    }
    case MSG_SERVER_HEARTBEAT: {
        const NET_SERVER_Heartbeat *hb = payload_as<NET_SERVER_Heartbeat>(*msg);
        if (!hb) {
            VAK_ASSERT_FAILED("msg.pds != NULL");
            return;
        }
        uint32_t idx = hb->hb_idx;
        // After heartbeat 9 has gone out the counter is 10, so 8, 9 and 10 are in range. Each must
        // also follow the previous one by 1, where a last_rx_hb of 0 means none yet. A mismatch is
        // only logged.
        if (idx > g_current_heartbeat || idx < g_current_heartbeat - 2u ||
            (c->last_rx_hb != 0 && idx != c->last_rx_hb + 1))
            VAK_NOTE("Lost heartbeat sync on socket \"%s\"(%d): %u -> %u - %u", c->name, c->fh, c->last_rx_hb, idx,
                     g_current_heartbeat);
        c->last_rx_hb = idx;
        return;
    }
    case MSG_SERVER_SERVERHANDSHAKE:
        VAK_NOTE("Socket \"%s\"(%d) got message type %u - this shouldn't happen", c->name, c->fh, (unsigned)msg->type);
        return;
    case MSG_SERVER_TERMINATE:
        // Only flagged, because the stream callback is still working on this connection and it
        // cannot be freed yet.
        FD_SET(c->fh, &g_terminated_connections);
        g_any_terminated = TRUE;
        VAK_NOTE("Got termination message on socket \"%s\"(%d) - flagged for closing", c->name, c->fh);
        // Only this orderly end forgets the client's non-persistent messages; a read error or a
        // timeout leaves them to be replayed.
        if (c->handshake_done && c->name[0])
            MSGSAVE_disconnect(c->name);
        return;
    case NET_SERVER_ADDFILTER: {
        const NET_SERVER_FilterAdd *fa = payload_as<NET_SERVER_FilterAdd>(*msg);
        if (!fa) {
            VAK_ASSERT_FAILED("msg.pds != NULL");
            return;
        }
        MSGFILTER_add_from_message(&c->msg_filter, fa);
        return;
    }
    case NET_SERVER_DELETFILTER: {
        const NET_SERVER_FilterDelete *fd = payload_as<NET_SERVER_FilterDelete>(*msg);
        if (!fd) {
            VAK_ASSERT_FAILED("msg.pds != NULL");
            return;
        }
        MSGFILTER_delete_from_message(&c->msg_filter, fd);
        return;
    }
    case MSG_SERVER_INSTRUMENTINFO: {
        const NET_SERVER_InstrumentInfo *ii = payload_as<NET_SERVER_InstrumentInfo>(*msg);
        if (!ii) {
            VAK_ASSERT_FAILED("msg.pds != NULL");
            return;
        }
        // Recorded before routing, so the filters judge this very message by the new info.
        c->ii = *ii;
        c->ii_received = TRUE;
        break;
    }
    default:
        break;
    }
    if (c->handshake_done)
        route(c, msg, as_received);
}

// The server decodes a payload only where it acts on it: its own requests,
// kept messages and what the broadcast hook reads.
BOOL payload_needed(const NETPACK_message *msg)
{
    switch (msg->type) {
    case MSG_SERVER_CLIENTHANDSHAKE:
    case MSG_SERVER_HEARTBEAT:
    case NET_SERVER_ADDFILTER:
    case NET_SERVER_DELETFILTER:
    case MSG_SERVER_INSTRUMENTINFO:
        return TRUE;
    default:
        break;
    }
    // Saving copies the decoded payload. MSGFLAG_PERSIST is tested as well because route adds
    // MSGFLAG_SAVE only later.
    if (msg->flags & (MSGFLAG_SAVE | MSGFLAG_PERSIST))
        return TRUE;
    if (!(msg->flags & MSGFLAG_BROADCAST) || !g_net_broadcast_hook)
        return FALSE;
    // A hook that does not say what it reads gets every payload.
    return !g_net_broadcast_reads || g_net_broadcast_reads(msg->type);
}

void recv_message_cb(const void *data, size_t len, void *param)
{
    NET_connection *c = (NET_connection *)param;
    NETPACK_received rx;
    if (!NETPACK_receive_message(data, len, &rx))
        return;
    // A package that unpacking would find damaged is decoded and packed
    // again as before; a sound one is passed on as it came.
    BOOL sound = rx.msg.ds_name ? NETPACK_package_sound(rx.pkg, rx.pkg_len, rx.msg.ds_name) : rx.pkg_len == 0;
    // Without a structure name only an empty package is sound. An unsound one must be decoded even
    // if nobody here reads it, because frame_of then packs the message anew. When decoding fails
    // the message is dropped.
    if ((!sound || payload_needed(&rx.msg)) && !NETPACK_decode_received(&rx)) {
        NETPACK_msg_free(&rx.msg);
        return;
    }
    handle_message(c, &rx.msg, sound ? &rx : nullptr);
    NETPACK_msg_free(&rx.msg);
}

void silence_rule(fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    FTIME now = UTIL_ftime();
    // g_oldest_rx is a lower bound, so the walk can wait until that is too old. With connections
    // last heard at 100 and 110, the walk at 131 closes the first and sets the bound to 110, and
    // the next walk comes after 140.
    if (!(now - 30.0 > g_oldest_rx))
        return;
    // Removing a connection during the walk would free the node being visited. The walk therefore
    // only clears bits, and the second loop closes what is in before but no longer in rx_fds.
    fd_set before = *rx_fds;
    BOOL any = FALSE;
    FTIME oldest = now;
    for (LL_NODE *n = g_open_connections.head; n; n = n->next) {
        NET_connection *c = (NET_connection *)n->data;
        if (now - 30.0 > c->last_rx_time && FD_ISSET(c->fh, rx_fds)) {
            FD_CLR(c->fh, rx_fds);
            FD_CLR(c->fh, tx_fds);
            announce_termination(c);
            any = TRUE;
        } else if (c->last_rx_time < oldest) {
            oldest = c->last_rx_time;
        }
    }
    g_oldest_rx = oldest;
    if (!any)
        return;
    for (int fd = 0; fd <= *fd_max; fd++) {
        if (!FD_ISSET(fd, &before) || FD_ISSET(fd, rx_fds) || is_listener(fd))
            continue;
        VAK_NOTE("Socket %d timed out - closing", fd);
        if (NET_connection *c = find_by_fd(fd))
            remove_connection(c);
        close_watched(fd);
    }
}

BOOL init_bind_ip(const char *addr, int port)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) {
        VAK_NOTE("Unable to parse address %s:%d", addr, port);
        return FALSE;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        VAK_NOTE("Failed to create network socket for ip %s:%d: %s", addr, port, strerror(errno));
        return FALSE;
    }
    int one = 1;
    // Lets the server bind again while connections of an earlier run are still in TIME_WAIT. A
    // failure here does not stop the listener.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        VAK_NOTE("Warning: failed to set socket options on %s:%d: %s", addr, port, strerror(errno));
    // The first step that fails picks the message. The listener is made non-blocking so that
    // accept cannot hang when a client has gone again after select reported it.
    const char *fail = nullptr;
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0)
        fail = "Failed to bind network socket to %s:%d: %s";
    else if (fcntl(fd, F_GETFL) < 0)
        fail = "Unable to read flags on %s:%d socket, closing: %s";
    else if (!set_nonblocking(fd, TRUE))
        fail = "Unable to set flags on %s:%d socket, closing: %s";
    else if (listen(fd, 10) != 0)
        fail = "Failed to listen on %s:%d socket, closing: %s";
    else if (fd >= FD_SETSIZE)
        fail = "Listener %s:%d is beyond the select limit, closing%s";
    if (fail) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        VAK_NOTE(fail, addr, port, strerror(errno));
#pragma GCC diagnostic pop
        close(fd);
        return FALSE;
    }
    // Goes through a second pointer, so the old array is not lost when realloc fails.
    int *grown = (int *)realloc(g_tcp_fh_sockets, sizeof(int) * (size_t)(g_n_tcp_fh_sockets + 1));
    if (!grown) {
        close(fd);
        return FALSE;
    }
    g_tcp_fh_sockets = grown;
    g_tcp_fh_sockets[g_n_tcp_fh_sockets++] = fd;
    FD_SET(fd, &g_tcp_sockets);
    VAK_NOTE("Listening on remote socket(%d) %s:%d", fd, addr, port);
    return TRUE;
}

void init_authips(CONF_node *conf)
{
    CONF_node *auth = conf ? CONF_lookup_tree(conf, "Global;IP;Authorize") : nullptr;
    if (!auth)
        return;
    for (size_t i = 0; i < auth->n_children; i++) {
        const CONF_node *ch = auth->children[i];
        if (!ch->name || !ch->name[0])
            continue;
        struct in_addr a, m;
        if (inet_pton(AF_INET, ch->name, &a) != 1)
            continue;
        // A missing or unreadable mask means this one address only.
        if (!ch->value || !ch->value[0] || inet_pton(AF_INET, ch->value, &m) != 1)
            m.s_addr = 0xFFFFFFFFu;
        // Bits outside the mask are cleared here, since peer_authorised compares with an address
        // masked the same way.
        NET_ip_auth entry = {a.s_addr & m.s_addr, m.s_addr};
        if (LL_insert_tail(&g_auth_ips, &entry, sizeof entry)) {
            char ms[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &m, ms, sizeof ms);
            VAK_NOTE("Added IP %s/%s to authorized remote connection list", ch->name, ms);
            // One authorised address is what turns TCP on; without any, NET_init opens no TCP
            // listener.
            g_listen_tcp = TRUE;
        }
    }
}

void init_tcp(CONF_node *conf)
{
    CONF_node *la = CONF_lookup_tree(conf, "Global;IP;ListenAddress");
    if (la) {
        for (size_t i = 0; i < la->n_children; i++) {
            const CONF_node *ch = la->children[i];
            if (!ch->name || !ch->name[0])
                continue;
            int port = VAK_DEFAULT_TCP_PORT;
            if (ch->value) {
                char *end = nullptr;
                long p = strtol(ch->value, &end, 10);
                // A number outside 1 to 65535, or no number at all, leaves the default port.
                if (end != ch->value && p > 0 && p < 65536)
                    port = (int)p;
            }
            init_bind_ip(ch->name, port);
        }
    }
    // Reached both with no addresses configured and when none of them could be bound; the server
    // then listens on all interfaces.
    if (g_n_tcp_fh_sockets == 0)
        init_bind_ip("0.0.0.0", VAK_DEFAULT_TCP_PORT);
    g_listen_tcp = g_n_tcp_fh_sockets > 0;
}

void make_socket_dirs(const char *path)
{
    char dir[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
    UTIL_strncpynt(dir, path, sizeof dir);
    // For "/a/b/sock" this makes "/a" and then "/a/b". It starts past the leading slash, and the
    // last part is the socket itself. Results of mkdir are passed over because it also fails for
    // directories that exist; a directory really missing shows up in bind.
    for (char *p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(dir, 0777);
        *p = '/';
    }
}

// Digits alone: strtoull would also take blanks and a sign, "-1" as its
// largest value, and an overflow as that value too.
BOOL read_queue_limit(const char *text, size_t *limit)
{
    if (text[0] < '0' || text[0] > '9')
        return FALSE;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    // Text after the digits is refused too, so "65536k" is no limit. *limit changes only on
    // success, which leaves the caller's default in place.
    if (errno == ERANGE || *end != '\0' || v < 65536 || v > SIZE_MAX)
        return FALSE;
    *limit = (size_t)v;
    return TRUE;
}

// A socket file on which no server accepts was left by one that died.
// Anything else (a server that answers, a busy one, not a socket) is in use.
BOOL socket_is_stale(const char *path, const struct stat &st)
{
    if (!S_ISSOCK(st.st_mode))
        return FALSE;
    // Non-blocking, so a live server with a full backlog gives an error at once instead of holding
    // up the start. That error is not one of the two accepted below and counts as in use.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return FALSE;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    UTIL_strncpynt(sa.sun_path, path, sizeof sa.sun_path);
    // ENOENT covers a file that was removed after the caller looked.
    BOOL stale = connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0 && (errno == ECONNREFUSED || errno == ENOENT);
    close(fd);
    return stale;
}

} // namespace

BOOL NET_init(CONF_node *conf, BOOL force_start)
{
    g_current_heartbeat = 1;
    g_next_hearbeat_time = floor(UTIL_ftime()) + 5.0;
    LL_init(&g_open_connections);
    LL_init(&g_auth_ips);
    FD_ZERO(&g_terminated_connections);
    g_any_terminated = FALSE;
    FD_ZERO(&g_tcp_sockets);
    g_listen_tcp = FALSE;
    FD_ZERO(&g_conn_fds);
    g_conn_max = -1;
    g_n_pending = 0;
    g_oldest_rx = 0.0;
    g_queue_limit = DEFAULT_QUEUE_LIMIT;
    if (const char *ql = CONF_lookup(conf, "Global;OutputQueueLimit")) {
        if (!read_queue_limit(ql, &g_queue_limit))
            VAK_NOTE("WARNING: Global;OutputQueueLimit \"%s\" is not a byte count of at least 65536, using %zu", ql,
                     g_queue_limit);
    }

    const char *sock = VAK_MAIN_SOCKET;
    struct stat st;
    // lstat looks at the name itself, so a dangling link also counts as existing.
    if (lstat(sock, &st) == 0) {
        if (!force_start && !socket_is_stale(sock, st)) {
            VAK_NOTE("It looks like VAK2 is already running - socket %s already exists.  This instance will exit.  To "
                     "force a new instance to start use \"vak2 -f\"",
                     sock);
            // The listener has not been opened yet at this point, so NET_cleanup will not touch
            // the other instance's socket file.
            return FALSE;
        }
        VAK_NOTE("Socket %s already exists, but ignoring and starting anyway", sock);
    }

    init_authips(conf);

    if ((g_unix_listen_fh = socket(AF_UNIX, SOCK_STREAM, 0)) == -1) {
        VAK_ASSERT_FAILED_ERRNO("(g_unix_listen_fh=socket(AF_UNIX,SOCK_STREAM,0)) != -1");
        return FALSE;
    }
    make_socket_dirs(sock);
    // bind refuses a name that already exists, even one that no server uses.
    unlink(sock);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    UTIL_strncpynt(sa.sun_path, sock, sizeof sa.sun_path);
    if (bind(g_unix_listen_fh, (struct sockaddr *)&sa, sizeof sa) != 0) {
        VAK_NOTE("Failed to bind the unix socket - is there already an instance of VAK2 running?: %s", strerror(errno));
        return FALSE;
    }
    // Device and inode let NET_cleanup recognise the file as this instance's own.
    if (lstat(sock, &st) == 0) {
        g_unix_sock_dev = st.st_dev;
        g_unix_sock_ino = st.st_ino;
        g_unix_sock_made = TRUE;
    }
    int fl = fcntl(g_unix_listen_fh, F_GETFL);
    if (fl < 0) {
        VAK_NOTE("Unable to read flags on unix socket: %s", strerror(errno));
        return FALSE;
    }
    if (fcntl(g_unix_listen_fh, F_SETFL, fl | O_NONBLOCK) != 0) {
        VAK_NOTE("Unable to set flags on unix socket: %s", strerror(errno));
        return FALSE;
    }
    if (listen(g_unix_listen_fh, 10) == -1) {
        VAK_ASSERT_FAILED_ERRNO("listen(g_unix_listen_fh, 10) != -1");
        return FALSE;
    }
    if (g_listen_tcp)
        init_tcp(conf);
    return TRUE;
}

// fd must be below FD_SETSIZE and belongs to the server from here on. Null means that it could not
// be added and has been closed.
NET_connection *NET_add_peer(int fd, fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    add_connection(fd, rx_fds, tx_fds, fd_max);
    return find_by_fd(fd);
}

void NET_take_bytes(NET_connection *c, const void *data, size_t n)
{
    // The bytes may hold several messages or only part of one; rx_stream carries the state from
    // call to call. recv_message_cb gets c as its parameter.
    NETMSG_accept_data(data, n, &c->rx_stream, recv_message_cb, c);
}

void NET_dispatch_init(fd_set *rx_fds, fd_set *, int *fd_max)
{
    if (g_unix_listen_fh >= 0) {
        FD_SET(g_unix_listen_fh, rx_fds);
        if (g_unix_listen_fh > *fd_max)
            *fd_max = g_unix_listen_fh;
    }
    for (int i = 0; i < g_n_tcp_fh_sockets; i++) {
        FD_SET(g_tcp_fh_sockets[i], rx_fds);
        if (g_tcp_fh_sockets[i] > *fd_max)
            *fd_max = g_tcp_fh_sockets[i];
    }
}

void NET_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    // The flag in the loop condition spares the scan when no client asked to end.
    for (int fd = 0; g_any_terminated && fd <= *fd_max; fd++) {
        if (!FD_ISSET(fd, &g_terminated_connections) || is_listener(fd))
            continue;
        if (NET_connection *c = find_by_fd(fd)) {
            NET_connection gone = *c;
            remove_connection(c);
            announce_termination(&gone);
        }
        VAK_NOTE("Closing terminated socket %d", fd);
        FD_CLR(fd, rx_fds);
        FD_CLR(fd, tx_fds);
        close_watched(fd);
    }
    FD_ZERO(&g_terminated_connections);
    g_any_terminated = FALSE;

    FTIME now = UTIL_ftime();
    // The next time is counted from now, so a loop that was held up sends one heartbeat and not a
    // burst. It is queued before the sweep below, which then asks for write readiness in this same
    // pass.
    if (now > g_next_hearbeat_time) {
        NET_SERVER_Heartbeat hb;
        memset(&hb, 0, sizeof hb);
        hb.hb_idx = g_current_heartbeat;
        NETPACK_message msg;
        memset(&msg, 0, sizeof msg);
        NETPACK_msg_copy_from_parameters_int(&msg, MSG_SERVER_HEARTBEAT, 0, nullptr, nullptr, &hb, sizeof hb,
                                             "NET_SERVER_Heartbeat");
        NET_message_broadcast_svr_int(&msg);
        NETPACK_msg_free(&msg);
        g_next_hearbeat_time = now + 5.0;
        g_current_heartbeat++;
    }

    // Every connection is read; only those with output are written.
    for (int fd = 0; fd <= g_conn_max; fd++)
        if (FD_ISSET(fd, &g_conn_fds))
            FD_SET(fd, rx_fds);
    if (g_conn_max > *fd_max)
        *fd_max = g_conn_max;
    // Compacts g_pending in place. The pending flag stays set while has_output makes frames, so
    // side_push does not append to the list being rewritten. A descriptor without a connection had
    // its write bit cleared when it was closed.
    int kept = 0;
    for (int i = 0; i < g_n_pending; i++) {
        int fd = g_pending[i];
        NET_connection *c = find_by_fd(fd);
        if (c && has_output(c)) {
            FD_SET(fd, tx_fds);
            g_pending[kept++] = fd;
        } else {
            if (c)
                FD_CLR(fd, tx_fds);
            g_side[fd].pending = FALSE;
        }
    }
    g_n_pending = kept;
}

void NET_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx_fds, fd_set *, int *fd_max)
{
    FTIME now = UTIL_ftime();
    // Fixed before the loop, because accepting may raise *fd_max to descriptors that have no
    // select result yet.
    int top = *fd_max;
    for (int fd = 0; fd <= top; fd++) {
        if (!FD_ISSET(fd, sel_rx_fds))
            continue;
        if (fd == g_unix_listen_fh) {
            int nfd = accept(fd, nullptr, nullptr);
            if (nfd < 0) {
                VAK_NOTE("Failed to accept unix socket connection: %s", strerror(errno));
                continue;
            }
            IOMUX_fd_opened(nfd);
            if (!fits_fd_set(nfd))
                continue;
            add_connection(nfd, rx_fds, tx_fds, fd_max);
            VAK_NOTE("Accepted local unix socket connection");
            continue;
        }
        if (g_listen_tcp && FD_ISSET(fd, &g_tcp_sockets)) {
            struct sockaddr_in peer;
            socklen_t plen = sizeof peer;
            int nfd = accept(fd, (struct sockaddr *)&peer, &plen);
            if (nfd < 0) {
                VAK_NOTE("Failed to accept network socket connection: %s", strerror(errno));
                continue;
            }
            IOMUX_fd_opened(nfd);
            char ps[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, ps, sizeof ps);
            if (!peer_authorised(peer.sin_addr.s_addr)) {
                close(nfd);
                VAK_NOTE("Rejected network connection from %s", ps);
                continue;
            }
            if (!fits_fd_set(nfd))
                continue;
            // Frames go out whole in one send; waiting for acknowledgements
            // before a small one would only add delay.
            int one = 1;
            setsockopt(nfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            add_connection(nfd, rx_fds, tx_fds, fd_max);
            VAK_NOTE("Accepted remote network connection from %s", ps);
            continue;
        }
        NET_connection *c = find_by_fd(fd);
        if (!c)
            continue;
        static unsigned char buf[RX_CHUNK];
        // One read per connection and pass, so a busy sender cannot keep the others waiting.
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            VAK_NOTE("Error reading from socket %d, closing connection: %s", fd, strerror(errno));
            drop_connection(c, rx_fds, tx_fds);
            continue;
        }
        if (r == 0) {
            VAK_NOTE("Zero length read on socket %d, assuming termination and closing", fd);
            drop_connection(c, rx_fds, tx_fds);
            continue;
        }
        NET_take_bytes(c, buf, (size_t)r);
        // Bytes of every kind count as a sign of life, not heartbeats alone. c is still valid
        // here, since a termination request only sets a flag.
        c->last_rx_time = now;
    }

    // What this pass queued goes out in this pass too: sends never block, so
    // a connection that was not selected as writable just takes what fits.
    for (int i = 0; i < g_n_pending; i++) {
        // drop_connection announces the loss, which can append to g_pending. The loop reads its
        // bound afresh each time, so queues added that way are served in this pass too.
        NET_connection *c = find_by_fd(g_pending[i]);
        if (c && !send_pending(c))
            drop_connection(c, rx_fds, tx_fds);
    }
    // Comes last, so that bytes received in this pass count before a connection is judged silent.
    silence_rule(rx_fds, tx_fds, fd_max);
}

void NET_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    silence_rule(rx_fds, tx_fds, fd_max);
}

void NET_precleanup()
{
    for (LL_NODE *n = g_open_connections.head; n; n = n->next) {
        NET_connection *c = (NET_connection *)n->data;
        // Waiting messages are given up, but a frame partly sent must be finished, or the peer
        // would take the termination message for the rest of it. This only queues: the loop has to
        // go on running for the message to be sent.
        free_queue(&c->tx_queue);
        if (conn_side *s = side_of(c))
            side_clear(s, TRUE);
        NETPACK_message msg;
        memset(&msg, 0, sizeof msg);
        NETPACK_msg_copy_from_parameters_int(&msg, MSG_SERVER_TERMINATE, 0, c->name[0] ? c->name : nullptr, nullptr,
                                             nullptr, 0, nullptr);
        if (!LL_insert_tail(&c->tx_queue, &msg, sizeof msg))
            NETPACK_msg_free(&msg);
        mark_pending(c->fh);
    }
}

int NET_countconnections()
{
    return g_open_connections.count;
}

void NET_cleanup()
{
    if (g_unix_listen_fh >= 0) {
        close(g_unix_listen_fh);
        g_unix_listen_fh = -1;
        struct stat st;
        // A newer instance may have replaced the socket file: leave that one alone.
        if (g_unix_sock_made && lstat(VAK_MAIN_SOCKET, &st) == 0 && st.st_dev == g_unix_sock_dev &&
            st.st_ino == g_unix_sock_ino) {
            if (unlink(VAK_MAIN_SOCKET) != 0)
                VAK_ASSERT_FAILED_ERRNO("unlink(VAKMSG_SERVERSOCKET) == 0");
        }
        g_unix_sock_made = FALSE;
    }
    for (int i = 0; i < g_n_tcp_fh_sockets; i++)
        close(g_tcp_fh_sockets[i]);
    free(g_tcp_fh_sockets);
    g_tcp_fh_sockets = nullptr;
    g_n_tcp_fh_sockets = 0;
    FD_ZERO(&g_tcp_sockets);
    g_listen_tcp = FALSE;
    while (g_open_connections.head) {
        NET_connection *c = (NET_connection *)g_open_connections.head->data;
        // Saved first, because remove_connection frees the record and leaves the descriptor open.
        int fd = c->fh;
        remove_connection(c);
        close(fd);
        VAK_NOTE("Closed socket %d", fd);
    }
    LL_clear(&g_auth_ips);
}
