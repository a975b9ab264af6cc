/*
 * Talks to a serial server over a Unix stream socket, one request at a time. A caller puts the
 * request into the SERIALCOM_link and wakes the dispatching thread; that thread sends it as a
 * frame through NETMSG, and the reply sets rq_stat and signals req_cond. r_buffer holds first the
 * request's payload and then the reply's, so a reply must be fetched before the next request is
 * issued. stat takes the link from hand-shake through open to closing, and range tests on it
 * depend on the enum's order. Callers and dispatcher exchange this state under the link's mutex.
 */
#include "serialcom.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "diag.h"
#include "util.h"

namespace {

void lock(SERIALCOM_link *lnk)
{
    int r;
    while ((r = pthread_mutex_lock(&lnk->mtx)) == EINTR || r == EAGAIN)
        ;
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED("pthread_mutex_lock(&lnk->mtx)");
    }
}

void unlock(SERIALCOM_link *lnk)
{
    int r;
    while ((r = pthread_mutex_unlock(&lnk->mtx)) == EINTR || r == EAGAIN)
        ;
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED("pthread_mutex_unlock(&lnk->mtx)");
    }
}

// A signal breaks the dispatcher out of select at once, so a new request need not wait for the 50
// ms timeout. The dispatching thread itself is not signalled: it is not inside select while it
// runs this.
void wake(SERIALCOM_link *lnk)
{
    if (lnk->thd && !pthread_equal(*lnk->thd, pthread_self()))
        pthread_kill(*lnk->thd, SIGUSR1);
}

void close_link(SERIALCOM_link *lnk)
{
    if (lnk->fh != -1) {
        // Remembered because the loop's fd sets may still hold the number;
        // SERIALCOM_dispatch_pre_select clears it there before the next select.
        lnk->clear_fh = lnk->fh;
        close(lnk->fh);
    }
    lnk->fh = -1;
    lnk->stat = SERIALCOM_S_UNLINKED;
    // Wakes a caller in SERIALCOM_wait_request_done, which then sees that the link is no longer
    // open.
    pthread_cond_broadcast(&lnk->req_cond);
}

// Has to run before close_link, which resets fh and so loses the number to clear.
void drop_from_sets(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds)
{
    if (lnk->fh == -1)
        return;
    if (rx_fds)
        FD_CLR(lnk->fh, rx_fds);
    if (tx_fds)
        FD_CLR(lnk->fh, tx_fds);
}

// Tells SERIALCOM_dispatch_pre_select whether send_cb would have a message now. Watching for
// writing without one would keep select from sleeping, since an idle socket is nearly always
// writable.
BOOL ready_to_send(SERIALCOM_link *lnk, FTIME now)
{
    switch (lnk->stat) {
    case SERIALCOM_S_UNINITIALIZED:
    case SERIALCOM_S_UNLINKED:
    case SERIALCOM_S_SEND_HANDSHAKE:
    case SERIALCOM_S_NOTIFY_CLOSE:
        return TRUE;
    case SERIALCOM_S_AWAITING_HANDSHAKE:
        // While the port's open is still pending, heartbeats are the only traffic after the
        // hand-shake was sent.
        return lnk->wait_open && now > lnk->next_hb_time;
    case SERIALCOM_S_OPEN:
        return lnk->rq_stat == SERIALCOM_RS_START || now > lnk->next_hb_time;
    default:
        return FALSE;
    }
}

void *bare_header(DWORD type, size_t *sz)
{
    SERIALD_request_header *hdr;
    if ((hdr = (SERIALD_request_header *)calloc(1, sizeof(SERIALD_request_header))) == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(*msg=hdr=calloc(1,sizeof(SERIALD_request_header))) != NULL");
        return NULL;
    }
    hdr->type = type;
    *sz = sizeof *hdr;
    return hdr;
}

// Supplies the next outgoing message, allocated here and handed over through msg; with nothing to
// send msg is left as it is. Producing a message also moves the state on, so the same request or
// hand-shake is not made twice.
void send_cb(void **msg, size_t *sz, void *param)
{
    SERIALCOM_link *lnk = (SERIALCOM_link *)param;
    FTIME now = UTIL_ftime();
    switch (lnk->stat) {
    case SERIALCOM_S_UNINITIALIZED:
    case SERIALCOM_S_UNLINKED:
    case SERIALCOM_S_SEND_HANDSHAKE:
        if ((*msg = malloc(sizeof(SERIALD_connect_params))) == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(*msg=malloc(sizeof(SERIALD_connect_params))) != NULL");
            return;
        }
        memcpy(*msg, &lnk->cps, sizeof lnk->cps);
        *sz = sizeof lnk->cps;
        lnk->stat = SERIALCOM_S_AWAITING_HANDSHAKE;
        return;
    case SERIALCOM_S_NOTIFY_CLOSE:
        // The state moves only if the message was allocated, so a failed allocation is tried again
        // on a later pass.
        if ((*msg = bare_header(SERIALD_REQUEST_CLOSE, sz)) != NULL)
            lnk->stat = SERIALCOM_S_CLOSE_WAIT_NO_TX;
        return;
    case SERIALCOM_S_AWAITING_HANDSHAKE:
        if (lnk->wait_open && now > lnk->next_hb_time && (*msg = bare_header(SERIALD_REQUEST_HEARTBEAT, sz)) != NULL)
            lnk->next_hb_time = now + 1.0;
        return;
    case SERIALCOM_S_OPEN:
        if (lnk->rq_stat == SERIALCOM_RS_START) {
            size_t payload = lnk->r_buffer ? lnk->r_buffer_size : 0;
            size_t total = sizeof(SERIALD_request_header) + payload;
            BYTE *buf;
            if ((buf = (BYTE *)malloc(total)) == NULL) {
                VAK_ASSERT_FAILED_ERRNO("(*msg=malloc(sz)) != NULL");
                return;
            }
            // A request counts as a sign of life too, so the next heartbeat is due one second
            // after it.
            lnk->next_hb_time = now + 1.0;
            lnk->rq_stat = SERIALCOM_RS_SENT;
            // Header and payload are copied into one contiguous message, after which the reply may
            // overwrite r_buffer.
            memcpy(buf, &lnk->rq_header, sizeof lnk->rq_header);
            if (payload)
                memcpy(buf + sizeof lnk->rq_header, lnk->r_buffer, payload);
            *msg = buf;
            *sz = total;
        } else if (now > lnk->next_hb_time) {
            if ((*msg = bare_header(SERIALD_REQUEST_HEARTBEAT, sz)) != NULL)
                lnk->next_hb_time = now + 1.0;
        }
        return;
    default:
        return;
    }
}

// Grows r_buffer (zeroed, power of two) so that it holds n bytes.
BOOL reserve_r_buffer(SERIALCOM_link *lnk, size_t n, const char *what)
{
    if (lnk->r_buffer && lnk->r_buffer_max >= n)
        return TRUE;
    DWORD max = UTIL_roundup_p2((DWORD)n);
    BYTE *b = (BYTE *)calloc(max, 1);
    if (b == NULL) {
        VAK_ASSERT_FAILED_ERRNO(what);
        return FALSE;
    }
    // The old contents are not carried over; both callers overwrite the buffer right after.
    free(lnk->r_buffer);
    lnk->r_buffer = b;
    lnk->r_buffer_max = max;
    return TRUE;
}

// Handles one received message, with the mutex held by SERIALCOM_dispatch_post_select. One read
// can carry several messages, so once a failed hand-shake has cleared rp->stat the rest are
// ignored.
void recv_cb(const void *data, size_t sz, void *param)
{
    SERIALCOM_recv_param *rp = (SERIALCOM_recv_param *)param;
    SERIALCOM_link *lnk = rp->lnk;
    if (!rp->stat)
        return;
    if (sz < sizeof(SERIALD_resp_header)) {
        VAK_NOTE("Serial server reply to small: %zu", sz);
        return;
    }
    SERIALD_resp_header hdr;
    memcpy(&hdr, data, sizeof hdr);
    const BYTE *body = (const BYTE *)data + sizeof hdr;
    size_t n = sz - sizeof hdr;

    if (lnk->stat >= SERIALCOM_S_OPEN) {
        if (hdr.type == SERIALD_RESP_HEARTBEAT)
            return;
        if (hdr.type == SERIALD_RESP_FAILURE) {
            lnk->rq_stat = SERIALCOM_RS_FAILURE;
            lnk->r_buffer_size = 0;
        } else {
            if (n && !reserve_r_buffer(lnk, n, "(lnk->r_buffer=(BYTE *)calloc(lnk->r_buffer_max, 1)) != NULL"))
                return;
            if (n)
                memcpy(lnk->r_buffer, body, n);
            // A success without a body leaves length 0 and the old buffer in place.
            lnk->r_buffer_size = (unsigned)n;
            lnk->rq_stat = SERIALCOM_RS_SUCCESS;
        }
        lnk->resp_header = hdr;
        pthread_cond_broadcast(&lnk->req_cond);
        return;
    }
    if (lnk->stat != SERIALCOM_S_AWAITING_HANDSHAKE) {
        VAK_NOTE("Serial server sent a message before the handshake sequeuence started");
        return;
    }
    if (hdr.type == SERIALD_RESP_SUCCESS) {
        VAK_NOTE("Serial server handshake complete");
        lnk->stat = SERIALCOM_S_OPEN;
        return;
    }
    VAK_NOTE("Error in serial server handsake, disconnecting");
    drop_from_sets(lnk, rp->rx_fds, rp->tx_fds);
    // Tells SERIALCOM_dispatch_post_select that the link was closed inside the callback.
    rp->stat = FALSE;
    close_link(lnk);
}

// Closes a link on which nothing has arrived for more than 30 seconds: with last_rx_time 100, a
// now of 130 is still accepted and 130.1 is not. The caller holds the mutex and must stop using fh
// on FALSE.
BOOL silence_check(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    // The daemon says nothing until the port's open is decided.
    if (lnk->wait_open && lnk->stat == SERIALCOM_S_AWAITING_HANDSHAKE)
        return TRUE;
    if (now - 30.0 > lnk->last_rx_time) {
        VAK_NOTE("Serial server socket timeout - closing");
        drop_from_sets(lnk, rx_fds, tx_fds);
        close_link(lnk);
        return FALSE;
    }
    return TRUE;
}

// Stores a request for the dispatcher and returns without waiting. Header, payload and rq_stat
// change under one lock, so send_cb cannot pick up a half-written request. With the link down
// nothing is stored; SERIALCOM_wait_request_done then returns FALSE because stat is not open.
void issue_request(SERIALCOM_link *lnk, DWORD type, double timeout, double burst_timeout, const void *payload,
                   size_t n)
{
    lock(lnk);
    if (lnk->stat != SERIALCOM_S_OPEN) {
        VAK_NOTE("Tried to issue a request while the serial server link is down, ignored %d", (int)lnk->stat);
        unlock(lnk);
        return;
    }
    lnk->rq_header.type = type;
    lnk->rq_header.timeout = timeout;
    lnk->rq_header.burst_timeout = burst_timeout;
    // A frame that cannot travel would leave the caller waiting for good.
    if (n > SERIALD_FRAME_MAX - sizeof(SERIALD_request_header)) {
        VAK_NOTE("Request of %zu bytes does not fit one frame, refused", n);
        lnk->rq_stat = SERIALCOM_RS_FAILURE;
        lnk->r_buffer_size = 0;
        unlock(lnk);
        return;
    }
    lnk->rq_stat = SERIALCOM_RS_START;
    if (n > 0) {
        if (!reserve_r_buffer(lnk, n, "lnk->r_buffer=(BYTE *)calloc(lnk->r_buffer_max,1)) == NULL")) {
            unlock(lnk);
            return;
        }
        memcpy(lnk->r_buffer, payload, n);
        lnk->r_buffer_size = (unsigned)n;
    } else {
        lnk->r_buffer_size = 0;
    }
    unlock(lnk);
    wake(lnk);
}

// Waits, then copies. The size_t error value is turned into -1 by hand so that callers can test
// for a negative result.
long read_reply(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst)
{
    if (!SERIALCOM_wait_request_done(lnk))
        return -1;
    size_t n = SERIALCOM_retrive_request_data(lnk, dst, sz_dst);
    return n == (size_t)-1 ? -1 : (long)n;
}

long request_and_read(SERIALCOM_link *lnk, DWORD type, double timeout, double burst_timeout, const void *payload,
                      size_t n, BYTE *dst, size_t sz_dst)
{
    issue_request(lnk, type, timeout, burst_timeout, payload, n);
    return read_reply(lnk, dst, sz_dst);
}

// Blocks until the dispatcher has the answer, so it must run on another thread than the
// dispatching one, which would otherwise wait for itself.
BOOL request_and_wait(SERIALCOM_link *lnk, DWORD type, double timeout, double burst_timeout, const void *payload,
                      size_t n)
{
    issue_request(lnk, type, timeout, burst_timeout, payload, n);
    return SERIALCOM_wait_request_done(lnk);
}

} // namespace

namespace {

void init_link(const SERIALD_connect_params *cps, SERIALCOM_link *conn)
{
    memset(conn, 0, sizeof *conn);
    conn->stat = SERIALCOM_S_UNINITIALIZED;
    conn->fh = -1;
    // Zero is a valid descriptor, so the value left by memset will not do for "none".
    conn->clear_fh = -1;
    NETMSG_init_buffer(&conn->rx);
    NETMSG_init_buffer(&conn->tx);
    conn->last_rx_time = conn->next_hb_time = UTIL_ftime();
    conn->cps = *cps;
    conn->pps.baud = 9600;
    conn->pps.bits = 8;
    conn->pps.parity = 0;
    conn->pps.stop_bits = 1;
    conn->pps.flow_cont = 0;
    conn->rq_stat = SERIALCOM_RS_NONE;
}

// The link on its connected socket: the hand-shake goes out first.
BOOL start_link(SERIALCOM_link *conn)
{
    // FD_SET on a descriptor of FD_SETSIZE or more writes outside the fd_set; with the usual limit
    // of 1024, 1023 is the last one accepted.
    if (conn->fh >= FD_SETSIZE) {
        VAK_NOTE("Serial server socket %d is beyond the select limit, closed", conn->fh);
        close(conn->fh);
        conn->fh = -1;
        return FALSE;
    }
    VAK_NOTE("Connected to serial server socket (%d), begining handshake sequeuence", conn->fh);
    conn->stat = SERIALCOM_S_SEND_HANDSHAKE;
    int r;
    if ((r = pthread_mutex_init(&conn->mtx, NULL)) != 0) {
        errno = r;
        VAK_SYSTEM_CALL_FAILED("pthread_mutex_init(&conn->mtx, NULL)");
        return FALSE;
    }
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    // SERIALCOM_wait_request_done computes its deadlines on the monotonic clock; a change of the
    // wall clock then cannot stretch or cut a wait.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    r = pthread_cond_init(&conn->req_cond, &ca);
    pthread_condattr_destroy(&ca);
    if (r != 0) {
        errno = r;
        VAK_SYSTEM_CALL_FAILED("pthread_cond_init(&conn->req_cond, NULL)");
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Connects without starting a thread: the caller runs the SERIALCOM_dispatch_ steps from its own
// select loop, which may serve other descriptors as well.
BOOL SERIALCOM_multi_connect(const SERIALD_connect_params *cps, SERIALCOM_link *lnk)
{
    SERIALCOM_link *conn = lnk;
    init_link(cps, conn);
    if ((conn->fh = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) == -1) {
        VAK_ASSERT_FAILED_ERRNO("(conn->fh=socket(AF_UNIX,SOCK_STREAM,0)) != -1");
        return FALSE;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    UTIL_strncpynt(addr.sun_path, SERIALCOM_SOCKET, sizeof addr.sun_path);
    if (UTIL_connect(conn->fh, (struct sockaddr *)&addr, sizeof addr) == -1) {
        VAK_NOTE("Unable to connect to serial server socket - it should be running by now...: %s", strerror(errno));
        close(conn->fh);
        conn->fh = -1;
        return FALSE;
    }
    return start_link(conn);
}

// For a socket that is already connected. The link takes over fh: start_link closes it when it is
// out of range, and SERIALCOM_multi_destroy does so at the end.
BOOL SERIALCOM_multi_connect_fd(const SERIALD_connect_params *cps, SERIALCOM_link *lnk, int fh)
{
    init_link(cps, lnk);
    lnk->fh = fh;
    return start_link(lnk);
}

BOOL SERIALCOM_connect(const SERIALD_connect_params *cps, SERIALCOM_link *lnk)
{
    SERIALCOM_link *conn = lnk;
    if (!SERIALCOM_multi_connect(cps, conn))
        return FALSE;
    conn->thd = (pthread_t *)calloc(1, sizeof(pthread_t));
    if (conn->thd == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(conn->thd=calloc(1,sizeof(pthread_t))) != NULL");
        return FALSE;
    }
    conn->own_thd = TRUE;
    int r = pthread_create(conn->thd, NULL, SERIALCOM_dispatch, conn);
    if (r != 0) {
        errno = r;
        VAK_SYSTEM_CALL_FAILED("pthread_create(conn->thd, NULL, SERIALCOM_dispatch, conn)");
        free(conn->thd);
        conn->thd = NULL;
        conn->own_thd = FALSE;
        return FALSE;
    }
    return TRUE;
}

// Called once before the loop. thd is the thread that runs the loop, stored so that wake can reach
// it; a thread already set by SERIALCOM_connect is kept. Only the pointer is stored, so what it
// points to must stay valid as long as the link.
BOOL SERIALCOM_dispatch_init(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *max_fd, pthread_t *thd)
{
    lock(lnk);
    if (lnk->fh != -1) {
        FD_SET(lnk->fh, rx_fds);
        FD_SET(lnk->fh, tx_fds);
        if (lnk->fh > *max_fd)
            *max_fd = lnk->fh;
    }
    if (lnk->thd == NULL)
        lnk->thd = thd;
    unlock(lnk);
    return TRUE;
}

BOOL SERIALCOM_dispatch_pre_select(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *max_fd)
{
    lock(lnk);
    // A closed descriptor left in the sets would make select fail with EBADF.
    if (lnk->clear_fh != -1) {
        FD_CLR(lnk->clear_fh, rx_fds);
        FD_CLR(lnk->clear_fh, tx_fds);
        lnk->clear_fh = -1;
    } else if (lnk->fh != -1) {
        FD_SET(lnk->fh, rx_fds);
        if (lnk->fh > *max_fd)
            *max_fd = lnk->fh;
        // Outgoing data can sit in three places: NETMSG's buffer, the staged bytes in tx_buff, or
        // a message that send_cb has still to make.
        if (NETMSG_buffer_pending(&lnk->tx) || lnk->tx_buff_size != 0 || ready_to_send(lnk, UTIL_ftime()))
            FD_SET(lnk->fh, tx_fds);
        else
            FD_CLR(lnk->fh, tx_fds);
    }
    unlock(lnk);
    return TRUE;
}

BOOL SERIALCOM_dispatch_loop_continue(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *)
{
    BOOL ok = TRUE;
    lock(lnk);
    if (lnk->fh != -1)
        ok = silence_check(lnk, rx_fds, tx_fds, UTIL_ftime());
    unlock(lnk);
    return ok;
}

// One pass of reading, then writing, under the mutex throughout. FALSE means the link was closed
// in this pass and the loop should stop; a link that is already closed or done gives TRUE and is
// left alone.
BOOL SERIALCOM_dispatch_post_select(SERIALCOM_link *lnk, fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx,
                                    fd_set *sel_tx, int *)
{
    lock(lnk);
    if (lnk->fh == -1 || lnk->stat > SERIALCOM_S_CLOSE_WAIT_NO_TX) {
        unlock(lnk);
        return TRUE;
    }
    FTIME now = UTIL_ftime();
    if (FD_ISSET(lnk->fh, sel_rx)) {
        // At most 256 bytes are taken per pass; select reports the rest again next time.
        BYTE buf[256];
        ssize_t n = recv(lnk->fh, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            VAK_NOTE("Error reading from socket, closing connection: %s", strerror(errno));
            drop_from_sets(lnk, rx_fds, tx_fds);
            close_link(lnk);
            unlock(lnk);
            return FALSE;
        }
        if (n == 0) {
            VAK_NOTE("Zero length read on serial server socket, assuming termination, closing connection");
            drop_from_sets(lnk, rx_fds, tx_fds);
            close_link(lnk);
            unlock(lnk);
            return FALSE;
        }
        // EINTR and EAGAIN leave n negative and get past this test: no data, but the link stays
        // up.
        if (n > 0) {
            SERIALCOM_recv_param rp = {lnk, rx_fds, tx_fds, TRUE};
            NETMSG_accept_data(buf, (size_t)n, &lnk->rx, recv_cb, &rp);
            if (!rp.stat) {
                unlock(lnk);
                return FALSE;
            }
            lnk->last_rx_time = now;
        }
    }
    if (lnk->fh != -1 && FD_ISSET(lnk->fh, sel_tx)) {
        // New frame bytes are appended behind what an earlier send left over, so their order is
        // kept.
        if (lnk->tx_buff_size < sizeof lnk->tx_buff) {
            size_t made = 0;
            NETMSG_generate_data(lnk->tx_buff + lnk->tx_buff_size, sizeof lnk->tx_buff - lnk->tx_buff_size, &made,
                                 &lnk->tx, send_cb, lnk);
            lnk->tx_buff_size += (unsigned)made;
        }
        if (lnk->tx_buff_size > 0) {
            // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE for the
            // process.
            ssize_t n = send(lnk->fh, lnk->tx_buff, lnk->tx_buff_size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                VAK_NOTE("Error writing to socket, closing connection: %s", strerror(errno));
                drop_from_sets(lnk, rx_fds, tx_fds);
                close_link(lnk);
                unlock(lnk);
                return FALSE;
            }
            if (n > 0) {
                // A partial send is normal: with 100 bytes staged and 60 sent, the last 40 move to
                // the front.
                memmove(lnk->tx_buff, lnk->tx_buff + n, lnk->tx_buff_size - (size_t)n);
                lnk->tx_buff_size -= (unsigned)n;
            }
        }
        // Done once the CLOSE frame's bytes have left: with nothing more to
        // send the socket is not watched for writing again.
        if (lnk->stat == SERIALCOM_S_CLOSE_WAIT_NO_TX && lnk->tx_buff_size == 0 && !NETMSG_buffer_pending(&lnk->tx))
            lnk->stat = SERIALCOM_S_CLOSE_DONE;
    }
    BOOL ok = TRUE;
    if (lnk->fh != -1)
        ok = silence_check(lnk, rx_fds, tx_fds, now);
    unlock(lnk);
    return ok;
}

// Thread body for SERIALCOM_connect: loops until the link closes, select fails or the thread is
// cancelled.
void *SERIALCOM_dispatch(void *arg)
{
    SERIALCOM_link *lnk = (SERIALCOM_link *)arg;
    sigset_t mask;
    sigfillset(&mask);
    // SIGUSR1 is let through for wake and needs the handler installed below; its default action
    // would end the process.
    sigdelset(&mask, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = UTIL_empty_sighandler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR1);
    if (sigaction(SIGUSR1, &sa, NULL) != 0)
        VAK_ASSERT_FAILED_ERRNO("sigaction(SIGUSR1, &sa, NULL) == 0");
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, NULL);

    lock(lnk);
    int fh = lnk->fh;
    unlock(lnk);
    if (fh == -1) {
        VAK_ASSERT_FAILED("lnk->fh != -1");
        return NULL;
    }
    fd_set rx_fds, tx_fds;
    FD_ZERO(&rx_fds);
    FD_ZERO(&tx_fds);
    int max_fd = -1;
    SERIALCOM_dispatch_init(lnk, &rx_fds, &tx_fds, &max_fd, NULL);
    for (;;) {
        pthread_testcancel();
        SERIALCOM_dispatch_pre_select(lnk, &rx_fds, &tx_fds, &max_fd);
        fd_set r = rx_fds, w = tx_fds;
        // The 50 ms bound the delay when wake's signal arrives just before select is entered.
        struct timeval tv = {0, 50000};
        int n = select(max_fd + 1, &r, &w, NULL, &tv);
        BOOL ok;
        if (n > 0) {
            ok = SERIALCOM_dispatch_post_select(lnk, &rx_fds, &tx_fds, &r, &w, &max_fd);
        } else if (n == 0 || errno == EINTR) {
            ok = SERIALCOM_dispatch_loop_continue(lnk, &rx_fds, &tx_fds, &max_fd);
        } else {
            VAK_NOTE("Select failed: %s", strerror(errno));
            lock(lnk);
            close_link(lnk);
            unlock(lnk);
            return NULL;
        }
        if (!ok)
            return NULL;
    }
}

// Suspends the silence limit and allows heartbeats while the hand-shake is unanswered. Needs a
// connected link, since the mutex exists only from start_link on.
void SERIALCOM_set_wait_open(SERIALCOM_link *lnk)
{
    lock(lnk);
    lnk->wait_open = TRUE;
    unlock(lnk);
}

BOOL SERIALCOM_test_connected(SERIALCOM_link *lnk)
{
    return SERIALCOM_test_connected_ext(lnk) == 1;
}

// 1 is open, 0 a hand-shake still under way, -1 closed, closing or never connected.
int SERIALCOM_test_connected_ext(SERIALCOM_link *lnk)
{
    // Before start_link and after SERIALCOM_multi_destroy there is no mutex to lock.
    if (lnk->stat == SERIALCOM_S_UNINITIALIZED)
        return -1;
    lock(lnk);
    int r;
    switch (lnk->stat) {
    case SERIALCOM_S_OPEN:
        r = 1;
        break;
    case SERIALCOM_S_SEND_HANDSHAKE:
    case SERIALCOM_S_AWAITING_HANDSHAKE:
        r = 0;
        break;
    default:
        r = -1;
        break;
    }
    unlock(lnk);
    return r;
}

// Polls until the hand-shake is decided, giving up the processor between looks. It has no time
// limit of its own, and another thread must be dispatching.
BOOL SERIALCOM_wait_connected(SERIALCOM_link *lnk)
{
    int r;
    while ((r = SERIALCOM_test_connected_ext(lnk)) == 0)
        UTIL_sched_yield();
    return r == 1;
}

// Asks the server to close and waits up to about two seconds for the dispatcher to send that; it
// frees nothing. The wait ends early at SERIALCOM_S_CLOSE_DONE or when the link drops.
// SERIALCOM_multi_destroy follows once no thread dispatches the link.
void SERIALCOM_multi_disconnect(SERIALCOM_link *lnk)
{
    if (lnk->stat == SERIALCOM_S_UNINITIALIZED)
        return;
    lock(lnk);
    if (lnk->stat < SERIALCOM_S_SEND_HANDSHAKE || lnk->stat > SERIALCOM_S_OPEN) {
        unlock(lnk);
        return;
    }
    VAK_NOTE("Notifying serial server disconnect");
    lnk->stat = SERIALCOM_S_NOTIFY_CLOSE;
    unlock(lnk);
    wake(lnk);
    FTIME until = UTIL_ftime() + 2.0;
    while (UTIL_ftime() < until) {
        UTIL_sched_yield();
        lock(lnk);
        SERIALCOM_LINK_STATUS s = lnk->stat;
        unlock(lnk);
        if (s == SERIALCOM_S_CLOSE_DONE || s < SERIALCOM_S_SEND_HANDSHAKE)
            return;
    }
}

// Must run after dispatching has stopped, because it frees the buffers and destroys the mutex
// without locking. Setting stat to uninitialized makes a second call skip the pthread objects.
void SERIALCOM_multi_destroy(SERIALCOM_link *lnk)
{
    if (lnk->fh != -1)
        close(lnk->fh);
    lnk->fh = -1;
    NETMSG_delete_buffer(&lnk->rx);
    NETMSG_delete_buffer(&lnk->tx);
    free(lnk->r_buffer);
    lnk->r_buffer = NULL;
    lnk->r_buffer_size = lnk->r_buffer_max = 0;
    if (lnk->stat != SERIALCOM_S_UNINITIALIZED) {
        int r = pthread_cond_destroy(&lnk->req_cond);
        if (r != 0) {
            errno = r;
            VAK_SYSTEM_CALL_FAILED("pthread_cond_destroy(&lnk->req_cond)");
        }
        pthread_mutex_destroy(&lnk->mtx);
        lnk->stat = SERIALCOM_S_UNINITIALIZED;
        VAK_NOTE("Disconnected from serial server");
    }
    if (lnk->own_thd) {
        free(lnk->thd);
        lnk->own_thd = FALSE;
    }
    lnk->thd = NULL;
}

// Full shutdown for a link from SERIALCOM_connect: notify, stop the thread, then free. If the
// thread cannot be cancelled or joined it returns early, since freeing the link under a running
// thread would pull its memory away.
void SERIALCOM_disconnect(SERIALCOM_link *lnk)
{
    if (lnk->stat == SERIALCOM_S_UNINITIALIZED)
        return;
    // Taken before the notification, which changes stat.
    SERIALCOM_LINK_STATUS before = lnk->stat;
    SERIALCOM_multi_disconnect(lnk);
    if (before > SERIALCOM_S_UNLINKED && lnk->thd && lnk->own_thd) {
        int r = pthread_cancel(*lnk->thd);
        // ESRCH means that the thread has already ended; it still has to be joined.
        if (r != 0 && r != ESRCH) {
            errno = r;
            VAK_SYSTEM_CALL_FAILED("pthread_cancel(*lnk->thd)");
            return;
        }
        r = pthread_join(*lnk->thd, NULL);
        if (r != 0) {
            errno = r;
            VAK_SYSTEM_CALL_FAILED("pthread_join(*lnk->thd, NULL)");
            return;
        }
        free(lnk->thd);
        lnk->thd = NULL;
        lnk->own_thd = FALSE;
    } else if (lnk->thd && lnk->own_thd) {
        // The thread ended by itself when the link dropped.
        pthread_join(*lnk->thd, NULL);
        free(lnk->thd);
        lnk->thd = NULL;
        lnk->own_thd = FALSE;
    }
    SERIALCOM_multi_destroy(lnk);
}

// TRUE means that no request is waiting or under way, which includes a failed one and none issued
// yet; SERIALCOM_poll_request_success tells success apart.
BOOL SERIALCOM_poll_request_done(SERIALCOM_link *lnk)
{
    lock(lnk);
    BOOL done = lnk->rq_stat != SERIALCOM_RS_START && lnk->rq_stat != SERIALCOM_RS_SENT;
    unlock(lnk);
    return done;
}

BOOL SERIALCOM_poll_request_success(SERIALCOM_link *lnk)
{
    lock(lnk);
    BOOL ok = lnk->rq_stat == SERIALCOM_RS_SUCCESS && lnk->stat == SERIALCOM_S_OPEN;
    unlock(lnk);
    return ok;
}

// Waits in slices of 50 ms so that UTIL_exit_poll is asked regularly even if no reply comes. The
// conditions are tested afresh after each wake-up, which also covers spurious ones. FALSE stands
// for a failed request, none issued, a link that is not open or a pending exit.
BOOL SERIALCOM_wait_request_done(SERIALCOM_link *lnk)
{
    lock(lnk);
    for (;;) {
        if (UTIL_exit_poll()) {
            unlock(lnk);
            return FALSE;
        }
        if (lnk->stat != SERIALCOM_S_OPEN) {
            unlock(lnk);
            return FALSE;
        }
        if (lnk->rq_stat == SERIALCOM_RS_START || lnk->rq_stat == SERIALCOM_RS_SENT) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            ts.tv_nsec += 50000000L;
            // Carry into the seconds: 970000000 + 50000000 gives 1020000000, so one second more
            // and 20000000 ns.
            if (ts.tv_nsec >= 1000000000L) {
                ts.tv_sec++;
                ts.tv_nsec -= 1000000000L;
            }
            int r = pthread_cond_timedwait(&lnk->req_cond, &lnk->mtx, &ts);
            if (r != 0 && r != ETIMEDOUT && r != EINTR) {
                VAK_NOTE("Unknown error on pthread_cond_timedwait: %d:%s.  Inconsistant sycronization (I'm going to "
                         "deadlock!), panic!",
                         r, strerror(r));
                _exit(1);
            }
            continue;
        }
        BOOL ok = lnk->rq_stat == SERIALCOM_RS_SUCCESS;
        unlock(lnk);
        return ok;
    }
}

// Copies the reply without consuming it, so a second call gives the same bytes. A longer reply is
// cut: 20 bytes into a dst of 16 store 15 plus the terminating zero and return 15.
size_t SERIALCOM_retrive_request_data(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst)
{
    lock(lnk);
    if (lnk->rq_stat != SERIALCOM_RS_SUCCESS || lnk->stat != SERIALCOM_S_OPEN || lnk->r_buffer == NULL ||
        sz_dst == 0) {
        unlock(lnk);
        return (size_t)-1;
    }
    size_t n = lnk->r_buffer_size;
    if (n > sz_dst - 1)
        n = sz_dst - 1;
    memcpy(dst, lnk->r_buffer, n);
    dst[n] = 0;
    unlock(lnk);
    return n;
}

// The issue calls from here to SERIALCOM_issue_read_burst return without waiting; the caller then
// polls with SERIALCOM_poll_request_done and fetches with SERIALCOM_retrive_request_data.
void SERIALCOM_issue_flush(SERIALCOM_link *lnk, double timeout, double burst_timeout)
{
    issue_request(lnk, SERIALD_REQUEST_FLUSH, timeout, burst_timeout, NULL, 0);
}

void SERIALCOM_issue_read_until(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout,
                                double burst_timeout)
{
    issue_request(lnk, SERIALD_REQUEST_READUNTIL, timeout, burst_timeout, stop, n_stop);
}

void SERIALCOM_issue_read_until_string(SERIALCOM_link *lnk, const char *stop, double timeout, double burst_timeout)
{
    issue_request(lnk, SERIALD_REQUEST_READUNTIL, timeout, burst_timeout, stop, strlen(stop));
}

void SERIALCOM_issue_read_until_empty(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout,
                                      double burst_timeout)
{
    issue_request(lnk, SERIALD_REQUEST_READUNTIL_EMPTY, timeout, burst_timeout, stop, n_stop);
}

void SERIALCOM_issue_read_until_empty_string(SERIALCOM_link *lnk, const char *stop, double timeout,
                                             double burst_timeout)
{
    issue_request(lnk, SERIALD_REQUEST_READUNTIL_EMPTY, timeout, burst_timeout, stop, strlen(stop));
}

void SERIALCOM_issue_read_burst(SERIALCOM_link *lnk, double timeout, double burst_timeout)
{
    issue_request(lnk, SERIALD_REQUEST_READBURST, timeout, burst_timeout, NULL, 0);
}

BOOL SERIALCOM_flush(SERIALCOM_link *lnk, double timeout, double burst_timeout)
{
    return request_and_wait(lnk, SERIALD_REQUEST_FLUSH, timeout, burst_timeout, NULL, 0);
}

BOOL SERIALCOM_reset(SERIALCOM_link *lnk)
{
    return request_and_wait(lnk, SERIALD_REQUEST_RESET, -1, -1, NULL, 0);
}

// Unlike the issue calls above, this one waits for the reply.
BOOL SERIALCOM_issue_write(SERIALCOM_link *lnk, const BYTE *data, size_t n)
{
    return request_and_wait(lnk, SERIALD_REQUEST_WRITE, -1, -1, data, n);
}

BOOL SERIALCOM_issue_write_string(SERIALCOM_link *lnk, const char *text)
{
    return request_and_wait(lnk, SERIALD_REQUEST_WRITE, -1, -1, text, strlen(text));
}

BOOL SERIALCOM_write_blocking(SERIALCOM_link *lnk, const BYTE *data, size_t n, double timeout)
{
    return request_and_wait(lnk, SERIALD_REQUEST_BLOCKING_WRITE, timeout, -1, data, n);
}

BOOL SERIALCOM_write_string_blocking(SERIALCOM_link *lnk, const char *text, double timeout)
{
    return request_and_wait(lnk, SERIALD_REQUEST_BLOCKING_WRITE, timeout, -1, text, strlen(text));
}

// Like the other read calls that take dst, it returns the number of bytes stored or -1; on success
// dst is zero-terminated.
long SERIALCOM_read_new(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READNEW, -1, -1, NULL, 0, dst, sz_dst);
}

long SERIALCOM_read_new_echo(SERIALCOM_link *lnk, BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READNEW_ECHO, -1, -1, NULL, 0, dst, sz_dst);
}

long SERIALCOM_read_until(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout, double burst_timeout,
                          BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READUNTIL, timeout, burst_timeout, stop, n_stop, dst, sz_dst);
}

long SERIALCOM_read_until_string(SERIALCOM_link *lnk, const char *stop, double timeout, double burst_timeout,
                                 BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READUNTIL, timeout, burst_timeout, stop, strlen(stop), dst,
                            sz_dst);
}

long SERIALCOM_read_until_empty(SERIALCOM_link *lnk, const BYTE *stop, size_t n_stop, double timeout,
                                double burst_timeout, BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READUNTIL_EMPTY, timeout, burst_timeout, stop, n_stop, dst, sz_dst);
}

long SERIALCOM_read_until_empty_string(SERIALCOM_link *lnk, const char *stop, double timeout, double burst_timeout,
                                       BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READUNTIL_EMPTY, timeout, burst_timeout, stop, strlen(stop), dst,
                            sz_dst);
}

long SERIALCOM_read_burst(SERIALCOM_link *lnk, double timeout, double burst_timeout, BYTE *dst, size_t sz_dst)
{
    return request_and_read(lnk, SERIALD_REQUEST_READBURST, timeout, burst_timeout, NULL, 0, dst, sz_dst);
}

// The result is not returned; SERIALCOM_poll_request_success still tells it until the next
// request.
void SERIALCOM_set_port_params(SERIALCOM_link *lnk, const SERIALD_port_params *pps)
{
    request_and_wait(lnk, SERIALD_REQUEST_SET_PORT_PARAMS, 0, 0, pps, sizeof *pps);
}

void SERIALCOM_set_int_params(SERIALCOM_link *lnk, const SERIALD_int_params *ips)
{
    request_and_wait(lnk, SERIALD_REQUEST_SET_INT_PARAMS, 0, 0, ips, sizeof *ips);
}

void SERIALCOM_add_repeater(SERIALCOM_link *lnk, const char *path, BYTE mode, BOOL line_buffer)
{
    SERIALD_repeater_add ra;
    // The whole struct travels, so padding and the unused tail of filename must not carry stray
    // stack bytes.
    memset(&ra, 0, sizeof ra);
    ra.mode = mode;
    UTIL_strncpynt(ra.filename, path, sizeof ra.filename);
    ra.line_buffer = line_buffer;
    request_and_wait(lnk, SERIALD_REQUEST_ADD_REPEATER, 0, 0, &ra, sizeof ra);
}

void SERIALCOM_delete_repeater(SERIALCOM_link *lnk, const char *path)
{
    SERIALD_repeater_delete rd;
    memset(&rd, 0, sizeof rd);
    UTIL_strncpynt(rd.filename, path, sizeof rd.filename);
    request_and_wait(lnk, SERIALD_REQUEST_DEL_REPEATER, 0, 0, &rd, sizeof rd);
}

// Reads either "=name", kept whole with its equals sign and without port settings, or a name, a
// separator, the rate, a parity letter, data bits and stop bits: "/dev/ttyS0:9600e71" gives rate
// 9600, parity 2, 7 data bits and 1 stop bit. On FALSE the outputs may be partly filled.
BOOL SERIALCOM_breakdown_port_string(const char *text, SERIALD_connect_params *cps, SERIALD_port_params *pps)
{
    memset(cps, 0, sizeof *cps);
    memset(pps, 0, sizeof *pps);
    size_t len = strlen(text);
    if (text[0] == '=' && len >= 2) {
        UTIL_strncpynt(cps->port_name, text, sizeof cps->port_name);
        return TRUE;
    }
    size_t sep = strcspn(text, ": \t\n\r");
    // The count includes the separator, so a tail such as ":81" is refused before any parsing.
    if (sep == len || len - sep < 4)
        return FALSE;
    size_t name_len = sep < sizeof cps->port_name - 1 ? sep : sizeof cps->port_name - 1;
    // The zeroed struct supplies the terminator; a name that is too long is cut.
    memcpy(cps->port_name, text, name_len);
    char *end;
    long baud = strtol(text + sep + 1, &end, 10);
    // The rate travels in 32 bits: one beyond them, or a negative one, is
    // no rate (not wrapped into another).
    if (baud <= 0 || baud > 0xFFFFFFFFL || *end == 0)
        return FALSE;
    pps->baud = (DWORD)baud;
    pps->parity = (*end == 'o' || *end == 'O') ? 1 : (*end == 'e' || *end == 'E') ? 2 : 0;
    end++;
    if (*end < '0' || *end > '9')
        return FALSE;
    pps->bits = (BYTE)(*end - '0');
    end++;
    if (*end < '0' || *end > '9')
        return FALSE;
    pps->stop_bits = (BYTE)(*end - '0');
    pps->flow_cont = 0;
    return TRUE;
}

// Time for the data, parity and stop bits of one character plus 20 ms of slack: 9600 baud with 8
// bits, no parity and 1 stop bit gives 9 / 9600 + 0.02, about 0.0209 seconds.
double SERIALCOM_burst_timeout(SERIALCOM_link *lnk)
{
    double bits = lnk->pps.bits + (lnk->pps.parity != 0 ? 1 : 0) + lnk->pps.stop_bits;
    return bits / lnk->pps.baud + 0.02;
}
