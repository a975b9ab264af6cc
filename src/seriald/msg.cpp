/*
 * Serves local clients over a Unix stream socket from inside a select loop. Received bytes pass
 * through NETMSG_accept_data to recv_cb, which treats a message as the handshake or as a request;
 * answers are made in send_cb when NETMSG_generate_data asks for one. The shared state is
 * g_open_connections, where stat follows a connection from handshake to close and req_stat follows
 * its single current request. Data for a port is copied into the buffers of its connections, from
 * which pending requests are completed. MSG_init comes first, and MSG_dispatch_pre_select must
 * precede each select so that the write set is current.
 */
#include "msg.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "diag.h"
#include "repeater.h"
#include "util.h"

// The nodes hold the MSG_connection records themselves, filled from a local variable in
// accept_connection, so a pointer from conn_of is good only until its node is removed.
LL_TYPE g_open_connections;
// The value -1 means there is no listener; the dispatch functions and MSG_cleanup test for it.
int g_unix_listen_fh = -1;

namespace {

// The socket file as this daemon made it; removed at exit only while it is
// still this one (a later daemon may have replaced it).
dev_t g_socket_dev;
ino_t g_socket_ino;
// Set only after both bind and stat succeeded, so a start that failed at bind does not remove
// another daemon's socket file.
BOOL g_socket_bound;

// Carries the connection and the time of the read through the single void pointer that recv_cb
// receives.
struct recv_param {
    MSG_connection *conn;
    FTIME now;
};

MSG_connection *conn_of(LL_NODE *nd)
{
    return (MSG_connection *)nd->data;
}

// Returns NULL for a descriptor that is not a client connection, which the dispatch loops use to
// skip it.
LL_NODE *node_from_fh(int fh)
{
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next)
        if (conn_of(nd)->fh == fh)
            return nd;
    return NULL;
}

// An empty name matches nothing, which keeps connections without an accepted handshake out of
// every search by port.
BOOL same_port(const MSG_connection *conn, const char *port_name)
{
    return conn->cps.port_name[0] != 0 && strcmp(conn->cps.port_name, port_name) == 0;
}

// A port has at most one holder, because take_request clears the old one before it stores a new
// exclusive setting.
MSG_connection *exclusive_holder(const char *port_name)
{
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next) {
        MSG_connection *c = conn_of(nd);
        if (same_port(c, port_name) && c->ips.exclusive_mode)
            return c;
    }
    return NULL;
}

// Frees the buffers, closes the socket and deletes the node. Callers must read the next pointer
// and the descriptor beforehand, and clear the descriptor from the select sets while it is still
// open.
void remove_connection(LL_NODE *nd)
{
    MSG_connection *conn = conn_of(nd);
    free(conn->req_data.req_buffer);
    free(conn->req_data.echo_buffer);
    free(conn->req_data.param);
    NETMSG_delete_buffer(&conn->tx);
    NETMSG_delete_buffer(&conn->rx);
    if (conn->fh != -1)
        close(conn->fh);
    LL_delete_specfic(&g_open_connections, nd);
}

// A closed descriptor left in a set would make the next select fail with EBADF.
void drop_from_sets(int fh, fd_set *rx_fds, fd_set *tx_fds)
{
    FD_CLR(fh, rx_fds);
    FD_CLR(fh, tx_fds);
}

void accept_connection(FTIME now)
{
    int fh = accept4(g_unix_listen_fh, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fh == -1) {
        // These two only mean that no connection is ready now, so they are not logged.
        if (errno != EAGAIN && errno != EINTR)
            VAK_NOTE("Failed to accept unix socket connection: %s", strerror(errno));
        return;
    }
    // FD_SET on a number of FD_SETSIZE or more would write outside the fd_set.
    if (fh >= FD_SETSIZE) {
        VAK_NOTE("Accepted socket %d is beyond the select limit, closed", fh);
        close(fh);
        return;
    }
    MSG_connection conn;
    memset(&conn, 0, sizeof conn);
    conn.fh = fh;
    conn.ips.max_buffer_size = SERIALD_DEFAULT_MAX_BUFFER;
    conn.ips.max_echo_size = 0;
    conn.ips.exclusive_mode = FALSE;
    conn.stat = MSG_CS_AWAITING_HANDSHAKE;
    NETMSG_init_buffer(&conn.tx);
    NETMSG_init_buffer(&conn.rx);
    conn.req_stat = MSG_CRS_NONE;
    conn.last_rx_time = conn.next_hb_time = now;
    if (LL_insert_tail(&g_open_connections, &conn, sizeof conn) == NULL) {
        close(fh);
        return;
    }
    VAK_NOTE("Added socket %d to open connections", fh);
    VAK_NOTE("Accepted local unix socket connection");
}

// Stores the port name and asks for the port. A message that is too short leaves the state
// unchanged, so the client may try again until the silence limit in close_step. A refused name is
// emptied, so the connection no longer matches a port.
void take_handshake(MSG_connection *conn, const BYTE *data, size_t sz)
{
    if (sz < sizeof(SERIALD_connect_params)) {
        VAK_NOTE("Handshake on socket %d was too small at %zu bytes", conn->fh, sz);
        return;
    }
    memcpy(&conn->cps, data, sizeof conn->cps);
    // The client may have sent no terminator, so one is forced before strlen; the bytes behind the
    // name are then zeroed.
    conn->cps.port_name[SERIALD_PORT_NAME_MAX] = 0;
    size_t len = strlen(conn->cps.port_name);
    memset(conn->cps.port_name + len, 0, sizeof conn->cps.port_name - len);
    // A name with ".." would also place its standard FIFOs outside the
    // repeater directory.
    if (len == 0 || !SER_name_is_safe(conn->cps.port_name)) {
        VAK_NOTE("Handshake on socket %d has an invalid name", conn->fh);
        conn->cps.port_name[0] = 0;
        conn->stat = MSG_CS_SEND_HANDSHAKE_FAILURE;
        return;
    }
    VAK_NOTE("Received handshake on socket %d -> \"%s\", awaiting port open status", conn->fh, conn->cps.port_name);
    // A true result lets the success answer go out at once. Otherwise the connection waits until
    // MSG_notify_open_success or MSG_notify_first_open_failure moves it on.
    conn->stat = SER_port_notify_new_client(conn->cps.port_name) ? MSG_CS_SEND_HANDSHAKE : MSG_CS_OPENING_PORT;
}

// Copies the payload, because a pending request outlives the receive buffer it came in. The block
// is reused while it is large enough and is at least 64 bytes.
void keep_param(MSG_connection *conn, const BYTE *payload, size_t n)
{
    MSG_request_data *rd = &conn->req_data;
    if (rd->param == NULL || rd->max_sz_param < n) {
        size_t max = UTIL_roundup_p2((DWORD)n);
        if (max < 64)
            max = 64;
        BYTE *p = (BYTE *)malloc(max);
        if (p == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(conn->req_data.param=malloc(conn->req_data.max_sz_param)) != NULL");
            return;
        }
        free(rd->param);
        rd->param = p;
        rd->max_sz_param = max;
    }
    memcpy(rd->param, payload, n);
    rd->sz_param = n;
}

// Sends the bytes to the port and shows them to the port's other connections as echo; passing conn
// as the source keeps them from coming back to the writer.
void queue_write(MSG_connection *conn, FTIME now, const BYTE *payload, size_t n)
{
    SER_distribute_write(conn->cps.port_name, now, payload, n, FALSE);
    MSG_distribute_echo(conn->cps.port_name, now, payload, n, conn);
}

// Starts the clocks of a request that send_cb will finish later. Clearing got_char lets
// MSG_distribute_data recognise the first byte that arrives after this point.
void start_pending(MSG_connection *conn, const SERIALD_request_header *hdr, FTIME now)
{
    conn->req_header = *hdr;
    conn->req_stat = MSG_CRS_PENDING;
    conn->req_data.req_start_time = now;
    conn->req_data.last_ser_rx_time = now;
    conn->req_data.got_char = FALSE;
}

// Only records the outcome. The message is built by send_cb once the socket is writable, which
// has_something_to_send arranges by reporting the finished status.
void answer_now(MSG_connection *conn, const SERIALD_request_header *hdr, MSG_CONNECTION_REQUEST_STATUS st)
{
    conn->req_header = *hdr;
    conn->req_stat = st;
}

// Handles one decoded message. A connection has a single request slot, so a new request takes over
// the header and status of the one before it; heartbeat and close leave the slot alone.
void take_request(MSG_connection *conn, const BYTE *data, size_t sz, FTIME now)
{
    if (sz < sizeof(SERIALD_request_header)) {
        VAK_NOTE("Requeuest on socket %d was too small at %zu bytes", conn->fh, sz);
        conn->req_stat = MSG_CRS_FAILURE;
        return;
    }
    SERIALD_request_header hdr;
    // Copied out because the payload need not be aligned for the structure.
    memcpy(&hdr, data, sizeof hdr);
    const BYTE *payload = data + sizeof hdr;
    size_t n = sz - sizeof hdr;
    const char *port = conn->cps.port_name;

    switch (hdr.type) {
    case SERIALD_REQUEST_HEARTBEAT:
        // Nothing to answer: the read itself already renews last_rx_time in
        // MSG_dispatch_post_select.
        return;
    case SERIALD_REQUEST_CLOSE:
        // Only marks the connection; close_step removes it once the output is drained.
        conn->stat = MSG_CS_AWAITING_CLOSE;
        return;
    case SERIALD_REQUEST_RESET:
        SER_reset_port(port);
        answer_now(conn, &hdr, MSG_CRS_SUCCESS);
        return;
    case SERIALD_REQUEST_SET_PORT_PARAMS:
        if (n < sizeof(SERIALD_port_params)) {
            VAK_NOTE("Requeuest to set port parameters too small");
            answer_now(conn, &hdr, MSG_CRS_FAILURE);
            return;
        }
        memcpy(&conn->pps, payload, sizeof conn->pps);
        SER_update_params(port, &conn->pps);
        answer_now(conn, &hdr, MSG_CRS_SUCCESS);
        return;
    case SERIALD_REQUEST_SET_INT_PARAMS: {
        if (n < sizeof(SERIALD_int_params)) {
            VAK_NOTE("Requeuest to set internal parameters too small");
            answer_now(conn, &hdr, MSG_CRS_FAILURE);
            return;
        }
        SERIALD_int_params ips;
        memcpy(&ips, payload, sizeof ips);
        MSG_request_data *rd = &conn->req_data;
        // Turning echo off frees the buffer and resets pointer, fill and size together, the state
        // from which MSG_add_to_buffer allocates afresh.
        if (ips.max_echo_size == 0) {
            free(rd->echo_buffer);
            rd->echo_buffer = NULL;
            rd->echo_buffer_off = rd->sz_echo_buffer = 0;
        } else {
            MSG_trim_buffer(&rd->echo_buffer, &rd->echo_buffer_off, &rd->sz_echo_buffer, ips.max_echo_size);
        }
        MSG_trim_buffer(&rd->req_buffer, &rd->req_buffer_off, &rd->sz_req_buffer, ips.max_buffer_size);
        if (ips.exclusive_mode) {
            MSG_connection *holder = exclusive_holder(port);
            if (holder) {
                VAK_NOTE("Warning: socket %d on port \"%s\" tried to set exclusive mode while socket %d has it.  New "
                         "request from socket %d takes precidence",
                         conn->fh, port, holder->fh, conn->fh);
                // The old holder is cleared before conn->ips is stored below. If the holder is
                // this same connection, that store sets the mode again.
                holder->ips.exclusive_mode = FALSE;
            }
        }
        conn->ips = ips;
        answer_now(conn, &hdr, MSG_CRS_SUCCESS);
        return;
    }
    case SERIALD_REQUEST_ADD_REPEATER: {
        if (n < sizeof(SERIALD_repeater_add)) {
            VAK_NOTE("Requeuest to set add a repeater too small");
            answer_now(conn, &hdr, MSG_CRS_FAILURE);
            return;
        }
        SERIALD_repeater_add ra;
        memcpy(&ra, payload, sizeof ra);
        char path[256];
        UTIL_strncpynt(path, ra.filename, sizeof path);
        if (!SER_name_is_safe(path)) {
            VAK_NOTE("Refused fifo \"%s\" of socket %d: the path contains \"..\"", path, conn->fh);
            answer_now(conn, &hdr, MSG_CRS_FAILURE);
            return;
        }
        REPEATER_add_repeater(port, path, ra.mode, ra.line_buffer, FALSE);
        answer_now(conn, &hdr, MSG_CRS_SUCCESS);
        return;
    }
    case SERIALD_REQUEST_DEL_REPEATER: {
        if (n < sizeof(SERIALD_repeater_delete)) {
            VAK_NOTE("Requeuest to set delete a repeater too small");
            answer_now(conn, &hdr, MSG_CRS_FAILURE);
            return;
        }
        char path[256];
        UTIL_strncpynt(path, (const char *)payload, sizeof path);
        REPEATER_delete_by_name(port, path);
        answer_now(conn, &hdr, MSG_CRS_SUCCESS);
        return;
    }
    case SERIALD_REQUEST_WRITE:
        queue_write(conn, now, payload, n);
        answer_now(conn, &hdr, MSG_CRS_SUCCESS);
        return;
    case SERIALD_REQUEST_FLUSH:
        SER_flush_port(port);
        // Only this connection's collected bytes are discarded; those of other clients on the port
        // stay.
        conn->req_data.req_buffer_off = 0;
        conn->req_data.echo_buffer_off = 0;
        if (hdr.timeout <= 0 && hdr.burst_timeout <= 0) {
            answer_now(conn, &hdr, MSG_CRS_SUCCESS);
            return;
        }
        // With only a burst timeout given, it also serves as the overall one: timeout 0 and
        // burst_timeout 2 become 2 and 2.
        if (hdr.timeout <= 0)
            hdr.timeout = hdr.burst_timeout;
        start_pending(conn, &hdr, now);
        return;
    default:
        // Every type not listed above waits for SER_update_request to decide. A blocking write
        // hands its data over now and stays pending; other types keep their payload for later.
        start_pending(conn, &hdr, now);
        if (hdr.type == SERIALD_REQUEST_BLOCKING_WRITE)
            queue_write(conn, now, payload, n);
        else if (n > 0)
            keep_param(conn, payload, n);
        return;
    }
}

void recv_cb(const void *data, size_t sz, void *param)
{
    recv_param *rp = (recv_param *)param;
    // The state is checked for each message, since one read can bring the handshake and the first
    // request together.
    if (rp->conn->stat == MSG_CS_AWAITING_HANDSHAKE)
        take_handshake(rp->conn, (const BYTE *)data, sz);
    else
        take_request(rp->conn, (const BYTE *)data, sz, rp->now);
}

// MSG_CRS_DONE still counts as pending, because only SUCCESS and FAILURE lead to an answer.
BOOL is_pending(const MSG_connection *conn)
{
    return conn->req_stat == MSG_CRS_PENDING || conn->req_stat == MSG_CRS_DONE;
}

// Another connection's exclusive mode holds this one's request: it can
// neither time out nor complete by burst meanwhile.
BOOL held_back(MSG_connection *conn, FTIME now)
{
    MSG_connection *holder = exclusive_holder(conn->cps.port_name);
    if (holder == NULL || holder == conn)
        return FALSE;
    // Moving both times forward on each call makes the waiting time count from about the moment
    // the holder lets go, not from when the request arrived.
    conn->req_data.req_start_time = now;
    conn->req_data.last_ser_rx_time = now;
    return TRUE;
}

// Tells MSG_dispatch_pre_select whether to watch the socket for writing. For a pending request it
// tries the update on a copy of the status, so conn->req_stat stays pending and send_cb does the
// real completion.
BOOL has_something_to_send(MSG_connection *conn, FTIME now)
{
    switch (conn->stat) {
    case MSG_CS_SEND_HANDSHAKE:
    case MSG_CS_SEND_HANDSHAKE_FAILURE:
        return TRUE;
    case MSG_CS_AWAITING_HANDSHAKE:
    case MSG_CS_OPENING_PORT:
        return FALSE;
    default:
        break;
    }
    if (conn->req_stat == MSG_CRS_SUCCESS || conn->req_stat == MSG_CRS_FAILURE)
        return TRUE;
    if (is_pending(conn) && !held_back(conn, now)) {
        MSG_CONNECTION_REQUEST_STATUS st = conn->req_stat;
        SER_request_response resp;
        SER_update_request_ext(conn->cps.port_name, &conn->req_header, &conn->ips, &st, &conn->req_data, now, &resp,
                               FALSE);
        if (st == MSG_CRS_SUCCESS || st == MSG_CRS_FAILURE)
            return TRUE;
    }
    return now > conn->next_hb_time;
}

// Builds a message that consists of a header alone. On failure *sz is left untouched and the
// caller stays in its state, so the same answer is tried again later.
void *bare_resp(DWORD type, size_t *sz)
{
    SERIALD_resp_header *hdr;
    if ((hdr = (SERIALD_resp_header *)calloc(1, sizeof(SERIALD_resp_header))) == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(*msg=hdr=calloc(1,sizeof(SERIALD_resp_header))) != NULL");
        return NULL;
    }
    hdr->type = type;
    *sz = sizeof *hdr;
    return hdr;
}

// Drops the first used bytes; *off is the number of bytes held. With 10 held and 4 used, the last
// 6 move to the front and *off becomes 6; using 10 or more empties the buffer.
void consume(BYTE *buf, size_t *off, long used)
{
    if (used <= 0)
        return;
    if ((size_t)used >= *off) {
        *off = 0;
        return;
    }
    memmove(buf, buf + used, *off - (size_t)used);
    *off -= (size_t)used;
}

// Supplies the next outgoing message, or leaves *msg alone when there is none. Handshake answers
// come first, then the result of the request, then a heartbeat.
void send_cb(void **msg, size_t *sz, void *param)
{
    MSG_connection *conn = (MSG_connection *)param;
    FTIME now = UTIL_ftime();
    switch (conn->stat) {
    case MSG_CS_AWAITING_HANDSHAKE:
    case MSG_CS_OPENING_PORT:
        return;
    case MSG_CS_SEND_HANDSHAKE:
        if ((*msg = bare_resp(SERIALD_RESP_SUCCESS, sz)) == NULL)
            return;
        conn->stat = MSG_CS_OPEN;
        conn->last_rx_time = now;
        VAK_NOTE("Opened port \"%s\", socket %d, sending handshake success", conn->cps.port_name, conn->fh);
        return;
    case MSG_CS_SEND_HANDSHAKE_FAILURE:
        if ((*msg = bare_resp(SERIALD_RESP_FAILURE, sz)) == NULL)
            return;
        conn->stat = MSG_CS_AWAITING_CLOSE;
        // Renewing the time gives the failure answer up to 30 more seconds to leave before the
        // connection counts as silent.
        conn->last_rx_time = now;
        VAK_NOTE("Failed to open port \"%s\", socket %d, sending handshake failure", conn->cps.port_name, conn->fh);
        return;
    default:
        break;
    }

    SER_request_response resp;
    // Requests finished by answer_now skip the update below, so the zeros here give them an answer
    // without data and consume nothing.
    memset(&resp, 0, sizeof resp);
    if (is_pending(conn) && !held_back(conn, now))
        SER_update_request(conn->cps.port_name, &conn->req_header, &conn->ips, &conn->req_stat, &conn->req_data, now,
                           &resp);
    if (conn->req_stat != MSG_CRS_SUCCESS && conn->req_stat != MSG_CRS_FAILURE) {
        // Heartbeats are sent only while no answer is ready, and at least a second apart; a real
        // answer also postpones the next one.
        if (now > conn->next_hb_time && (*msg = bare_resp(SERIALD_RESP_HEARTBEAT, sz)) != NULL)
            conn->next_hb_time = now + 1.0;
        return;
    }
    conn->next_hb_time = now + 1.0;
    if (conn->req_stat == MSG_CRS_FAILURE) {
        if ((*msg = bare_resp(SERIALD_RESP_FAILURE, sz)) == NULL)
            return;
    } else {
        // The data follows the header directly in one block, so a response with 20 data bytes has
        // the header size plus 20.
        size_t total = sizeof(SERIALD_resp_header) + resp.n_tx_bytes;
        SERIALD_resp_header *hdr;
        if ((hdr = (SERIALD_resp_header *)calloc(total, 1)) == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(*msg=hdr=calloc(sizeof(SERIALD_resp_header)+req_resp.n_tx_bytes, 1)) != NULL");
            return;
        }
        hdr->type = SERIALD_RESP_SUCCESS;
        if (resp.n_tx_bytes)
            memcpy(hdr + 1, resp.tx_bytes, resp.n_tx_bytes);
        *msg = hdr;
        *sz = total;
    }
    // Done after the copy above, since shifting the buffers would disturb tx_bytes if it points
    // into them.
    consume(conn->req_data.req_buffer, &conn->req_data.req_buffer_off, resp.used_req_buffer);
    consume(conn->req_data.echo_buffer, &conn->req_data.echo_buffer_off, resp.used_echo_buffer);
    // Frees the slot, so the same result is not sent twice.
    conn->req_stat = MSG_CRS_NONE;
}

// Output can wait in two places: bytes already generated into tx_buff, and a message that NETMSG
// still holds in tx.
BOOL drained(const MSG_connection *conn)
{
    return conn->tx_buff_size == 0 && !NETMSG_buffer_pending(&conn->tx);
}

// Removes connections that asked to close and have sent everything, and those from which nothing
// arrived for 30 seconds, even with output waiting. An idle client must therefore send heartbeats.
void close_step(fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    LL_NODE *nd = g_open_connections.head;
    while (nd) {
        // Taken first, because remove_connection deletes the node.
        LL_NODE *next = nd->next;
        MSG_connection *conn = conn_of(nd);
        BOOL closing = conn->stat == MSG_CS_AWAITING_CLOSE && drained(conn);
        BOOL silent = conn->last_rx_time < now - 30.0;
        if (closing || silent) {
            drop_from_sets(conn->fh, rx_fds, tx_fds);
            if (conn->stat != MSG_CS_AWAITING_CLOSE)
                VAK_NOTE("Socket %d timed out - closing", conn->fh);
            else
                VAK_NOTE("Closing socket %d", conn->fh);
            remove_connection(nd);
        }
        nd = next;
    }
}

} // namespace

// Appends to a buffer that grows on demand up to limit; a limit of 0 discards the data. When space
// runs out, the old bytes stay and the end of the new data is lost: with limit 100, 90 bytes held
// and 20 arriving, the first 10 are stored.
void MSG_add_to_buffer(const BYTE *data, size_t n, BYTE **buffer, size_t *off, size_t *sz, DWORD limit)
{
    if (limit == 0 || n == 0)
        return;
    // eff is the usable size: the allocation, or the limit if that has since been lowered below
    // it.
    size_t eff = (limit == SERIALD_NO_LIMIT || *sz < limit) ? *sz : limit;
    if (*buffer == NULL || *off + n > eff) {
        // Sized in size_t: a limit above 2 GiB (or none) must not wrap.
        size_t cap = 0;
        // The subtraction tests for overflow before *off + n is formed.
        BOOL sized = n <= SIZE_MAX - *off && UTIL_roundup_p2_size(*off + n, &cap);
        if (!sized && limit != SERIALD_NO_LIMIT) {
            cap = limit;
        } else if (!sized) {
            if (*buffer == NULL) {
                VAK_NOTE("Warning: buffer overflowed, incoming data dropped");
                return;
            }
            cap = *sz;
        }
        if (limit != SERIALD_NO_LIMIT && cap > limit)
            cap = limit;
        // Also replaces a block that is larger than a lowered limit, not only one that is too
        // small.
        if (*buffer == NULL || cap != *sz) {
            BYTE *b = (BYTE *)calloc(cap, 1);
            if (b == NULL) {
                // The kept bytes stay; only the new ones are lost.
                VAK_ASSERT_FAILED_ERRNO("(buffer=calloc(size,1)) != NULL");
                if (*buffer == NULL)
                    return;
            } else {
                // When the new block is smaller than what is held, only the oldest cap bytes are
                // carried over.
                size_t keep = *off < cap ? *off : cap;
                if (keep)
                    memcpy(b, *buffer, keep);
                free(*buffer);
                *buffer = b;
                *sz = cap;
                *off = keep;
            }
        }
        // Worked out again, since the block may have been replaced or, after a failed calloc, may
        // still be the old one.
        eff = (limit == SERIALD_NO_LIMIT || *sz < limit) ? *sz : limit;
    }
    size_t room = eff > *off ? eff - *off : 0;
    if (n > room) {
        VAK_NOTE("Warning: buffer overflowed, incoming data dropped");
        n = room;
    }
    if (n)
        memcpy(*buffer + *off, data, n);
    *off += n;
}

// Shortens only the fill count and keeps the oldest bytes. The memory stays until
// MSG_add_to_buffer needs another size.
void MSG_trim_buffer(BYTE **, size_t *off, size_t *, DWORD limit)
{
    if (limit != SERIALD_NO_LIMIT && *off > limit) {
        VAK_NOTE("Warning: buffer overflowed, incoming data dropped");
        *off = limit;
    }
}

// Creates the listening socket. After a failure past the first step the descriptor stays in
// g_unix_listen_fh, where MSG_cleanup closes it.
BOOL MSG_init(CONF_node *)
{
    LL_init(&g_open_connections);
    if ((g_unix_listen_fh = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) == -1) {
        VAK_ASSERT_FAILED_ERRNO("(g_unix_listen_fh=socket(AF_UNIX,SOCK_STREAM,0)) != -1");
        return FALSE;
    }
    char path[sizeof(SERIALCOM_SOCKET)];
    UTIL_strncpynt(path, SERIALCOM_SOCKET, sizeof path);
    // Creates the parent directories one by one by cutting the path at each slash: "/a/b/s" makes
    // "/a", then "/a/b". Errors are ignored because the directories usually exist; a real problem
    // shows up at bind.
    for (char *p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(path, 0777);
        *p = '/';
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(SERIALCOM_SOCKET);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    UTIL_strncpynt(addr.sun_path, SERIALCOM_SOCKET, sizeof addr.sun_path);
    if (bind(g_unix_listen_fh, (struct sockaddr *)&addr, sizeof addr) == -1) {
        VAK_NOTE("Failed to bind the unix socket - is there already an instance of the serial server running?: %s",
                 strerror(errno));
        return FALSE;
    }
    struct stat st;
    if (stat(SERIALCOM_SOCKET, &st) == 0) {
        g_socket_dev = st.st_dev;
        g_socket_ino = st.st_ino;
        g_socket_bound = TRUE;
    }
    int fl = fcntl(g_unix_listen_fh, F_GETFL);
    if (fl == -1) {
        VAK_NOTE("Unable to read flags on unix socket: %s", strerror(errno));
        return FALSE;
    }
    // A client can vanish between select and accept; on a blocking listener accept would then halt
    // the whole loop.
    if (fcntl(g_unix_listen_fh, F_SETFL, fl | O_NONBLOCK) == -1) {
        VAK_NOTE("Unable to set flags on unix socket: %s", strerror(errno));
        return FALSE;
    }
    if (listen(g_unix_listen_fh, 10) == -1) {
        VAK_ASSERT_FAILED_ERRNO("listen(g_unix_listen_fh, 10) != -1");
        return FALSE;
    }
    return TRUE;
}

void MSG_cleanup(void)
{
    if (g_unix_listen_fh != -1) {
        close(g_unix_listen_fh);
        g_unix_listen_fh = -1;
        struct stat st;
        // An inode number is unique only within its device, so both values must match before the
        // file is removed.
        if (g_socket_bound && stat(SERIALCOM_SOCKET, &st) == 0 && st.st_dev == g_socket_dev &&
            st.st_ino == g_socket_ino) {
            if (unlink(SERIALCOM_SOCKET) != 0)
                VAK_ASSERT_FAILED_ERRNO("unlink(SERIALCOM_SOCKET) == 0");
        }
        g_socket_bound = FALSE;
    }
    while (g_open_connections.head) {
        // Read before the removal, for the log line after it.
        int fh = conn_of(g_open_connections.head)->fh;
        remove_connection(g_open_connections.head);
        VAK_NOTE("Closed socket %d", fh);
    }
}

// Adds received bytes to the connections on the port, or to the exclusive holder alone if there is
// one. It does so without a request waiting, so a later request can find bytes that came earlier.
void MSG_distribute_data(const char *port_name, FTIME now, const BYTE *data, size_t n)
{
    MSG_connection *holder = exclusive_holder(port_name);
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next) {
        MSG_connection *conn = conn_of(nd);
        if (!same_port(conn, port_name) || (holder && holder != conn))
            continue;
        MSG_request_data *rd = &conn->req_data;
        MSG_add_to_buffer(data, n, &rd->req_buffer, &rd->req_buffer_off, &rd->sz_req_buffer,
                          conn->ips.max_buffer_size);
        rd->last_ser_rx_time = now;
        // With a burst timeout set, the first byte restarts the request's clock, so the time spent
        // waiting for it no longer counts.
        if (!rd->got_char && conn->req_header.burst_timeout > 0)
            rd->req_start_time = now;
        rd->got_char = TRUE;
    }
}

// Reaches only connections that asked for echo, since max_echo_size starts at 0. If the writer is
// itself the exclusive holder, nobody receives the echo.
void MSG_distribute_echo(const char *port_name, FTIME, const BYTE *data, size_t n, MSG_connection *source)
{
    MSG_connection *holder = exclusive_holder(port_name);
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next) {
        MSG_connection *conn = conn_of(nd);
        if (!same_port(conn, port_name) || (holder && holder != conn) || conn == source ||
            conn->ips.max_echo_size == 0)
            continue;
        MSG_request_data *rd = &conn->req_data;
        MSG_add_to_buffer(data, n, &rd->echo_buffer, &rd->echo_buffer_off, &rd->sz_echo_buffer,
                          conn->ips.max_echo_size);
    }
}

// Counts by name in any state, including connections still opening or waiting to close.
int MSG_get_port_ussage_count(const char *port_name)
{
    int count = 0;
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next)
        if (same_port(conn_of(nd), port_name))
            count++;
    return count;
}

// Moves on every connection waiting for this port; those already open are not touched.
void MSG_notify_open_success(const char *port_name)
{
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next)
        if (same_port(conn_of(nd), port_name) && conn_of(nd)->stat == MSG_CS_OPENING_PORT)
            conn_of(nd)->stat = MSG_CS_SEND_HANDSHAKE;
}

// Affects all connections still waiting for the port, not just one. Each then gets a failure
// answer and is closed.
void MSG_notify_first_open_failure(const char *port_name)
{
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next)
        if (same_port(conn_of(nd), port_name) && conn_of(nd)->stat == MSG_CS_OPENING_PORT)
            conn_of(nd)->stat = MSG_CS_SEND_HANDSHAKE_FAILURE;
}

BOOL MSG_dispatch_init(fd_set *rx_fds, fd_set *, int *max_fd)
{
    if (g_unix_listen_fh != -1) {
        FD_SET(g_unix_listen_fh, rx_fds);
        if (g_unix_listen_fh > *max_fd)
            *max_fd = g_unix_listen_fh;
    }
    return TRUE;
}

// Rebuilds the interest in each socket before select. Write interest is set only when there is
// something to send, because an idle socket is nearly always writable and select would return at
// once.
BOOL MSG_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *max_fd)
{
    FTIME now = UTIL_ftime();
    if (g_unix_listen_fh != -1) {
        FD_SET(g_unix_listen_fh, rx_fds);
        if (g_unix_listen_fh > *max_fd)
            *max_fd = g_unix_listen_fh;
    }
    for (LL_NODE *nd = g_open_connections.head; nd; nd = nd->next) {
        MSG_connection *conn = conn_of(nd);
        if (conn->fh == -1)
            continue;
        FD_SET(conn->fh, rx_fds);
        if (conn->fh > *max_fd)
            *max_fd = conn->fh;
        if (NETMSG_buffer_pending(&conn->tx) || conn->tx_buff_size != 0 || has_something_to_send(conn, now))
            FD_SET(conn->fh, tx_fds);
        else
            FD_CLR(conn->fh, tx_fds);
    }
    return TRUE;
}

BOOL MSG_dispatch_loop_continue(fd_set *rx_fds, fd_set *tx_fds, int *)
{
    close_step(rx_fds, tx_fds, UTIL_ftime());
    return TRUE;
}

// Reads from all ready sockets, then writes, then closes what is finished. Nodes are looked up
// again by descriptor in the second loop, since the first one may have removed some.
BOOL MSG_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx, fd_set *sel_tx, int *max_fd)
{
    FTIME now = UTIL_ftime();
    for (int fh = 0; fh <= *max_fd; fh++) {
        if (!FD_ISSET(fh, sel_rx))
            continue;
        if (fh == g_unix_listen_fh) {
            accept_connection(now);
            continue;
        }
        LL_NODE *nd = node_from_fh(fh);
        if (!nd)
            continue;
        MSG_connection *conn = conn_of(nd);
        // Relies on the order of the state values: a connection whose state is beyond MSG_CS_OPEN
        // is no longer read.
        if (conn->stat > MSG_CS_OPEN)
            continue;
        BYTE buf[256];
        // Takes at most 256 bytes a turn; the rest stays in the kernel and select reports the
        // socket again.
        ssize_t n = recv(fh, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means that the peer has closed its side, so it ends the connection just as an error
        // does.
        if (n <= 0) {
            if (n < 0)
                VAK_NOTE("Error reading from socket %d, closing connection: %s", fh, strerror(errno));
            else
                VAK_NOTE("Zero length read on socket %d, assuming termination and closing", fh);
            drop_from_sets(fh, rx_fds, tx_fds);
            remove_connection(nd);
            continue;
        }
        recv_param rp = {conn, now};
        NETMSG_accept_data(buf, (size_t)n, &conn->rx, recv_cb, &rp);
        conn->last_rx_time = now;
    }
    for (int fh = 0; fh <= *max_fd; fh++) {
        if (!FD_ISSET(fh, sel_tx) || fh == g_unix_listen_fh)
            continue;
        LL_NODE *nd = node_from_fh(fh);
        if (!nd)
            continue;
        MSG_connection *conn = conn_of(nd);
        // New messages are generated only into the free part behind bytes still waiting from an
        // earlier partial send.
        if (conn->tx_buff_size < sizeof conn->tx_buff) {
            size_t made = 0;
            NETMSG_generate_data(conn->tx_buff + conn->tx_buff_size, sizeof conn->tx_buff - conn->tx_buff_size, &made,
                                 &conn->tx, send_cb, conn);
            conn->tx_buff_size += made;
        }
        if (conn->tx_buff_size == 0)
            continue;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE could
        // end the daemon.
        ssize_t n = send(fh, conn->tx_buff, conn->tx_buff_size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            VAK_NOTE("Error writing to socket %d, closing connection: %s", fh, strerror(errno));
            drop_from_sets(fh, rx_fds, tx_fds);
            remove_connection(nd);
            continue;
        }
        // A send may take only part: of 100 bytes with 60 sent, the remaining 40 move to the front
        // and go out next time.
        memmove(conn->tx_buff, conn->tx_buff + n, conn->tx_buff_size - (size_t)n);
        conn->tx_buff_size -= (size_t)n;
    }
    // Run after the writes, so a connection whose last answer has just left is closed in the same
    // pass.
    close_step(rx_fds, tx_fds, now);
    return TRUE;
}
