/*
 * Keeps a socket to the server alive and moves messages between it and the program's thread. A
 * connect call opens the socket and queues the client handshake; the select hooks then do the
 * socket's reading and writing, driven by a host's loop or by the link's own thread. Received
 * bytes become messages that are answered on the spot or queued until the process call runs the
 * callbacks. Outgoing messages wait in a queue until the socket is writable. The link's mutex
 * guards the queues and the state between the threads, and teardown must end the dispatching
 * before the record is destroyed.
 */
#include "vakmsg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "diag.h"
#include "lockretry.h"
#include "util.h"
#include "vakmsg_int.h"

namespace {

// Stands for no index seen yet. As the largest 32-bit value it would make any first heartbeat look
// out of order, so the heartbeat check tests for it explicitly.
const uint32_t NO_HEARTBEAT = 0xFFFFFFFFu;
// Upper bound of one read per post-select pass. Bytes beyond it stay in the socket, and the next
// select returns at once for them.
const size_t RX_CHUNK = 256;

// The receive callback's view of one read.
struct RxContext {
    VAKMSG_link *lnk;
    fd_set *rx_fds;
    fd_set *tx_fds;
    // The receive callback returns nothing, so this is how it tells the post-select hook that the
    // server ended the link and that the hook must return FALSE.
    bool terminated;
};

// What the messages own is released while the nodes can still be walked; clearing the list first
// would lose those pointers.
void free_queue(LL_TYPE *q)
{
    for (LL_NODE *n = q->head; n != NULL; n = n->next)
        NETPACK_msg_free(&((VAKMSG_msgqueue_data *)n->data)->msg);
    LL_clear(q);
}

// Takes over the message. The record goes into the list as a plain struct copy that shares its
// pointers, and a failed insertion frees it here, so the caller must neither free nor use it
// afterwards.
void append_message(LL_TYPE *q, NETPACK_message *msg, BOOL internal)
{
    VAKMSG_msgqueue_data d;
    d.msg = *msg;
    d.internal = internal;
    if (LL_insert_tail(q, &d, sizeof d) == NULL) {
        VAK_NOTE("Unable to queue message %d, message lost", (int)msg->type);
        NETPACK_msg_free(msg);
    }
}

// Expects the mutex to be held, or no dispatcher to exist yet. Callers pass structures from their
// own stack, so the queued message has to carry its own copy. The internal flag later decides
// which catalogue packs the message.
void queue_int(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const char *dest_name, const void *pds,
               size_t sz_ds, const char *ds_name, BOOL internal)
{
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    NETPACK_msg_copy_from_parameters_int(&m, type, flags, dest_name, NULL, pds, sz_ds, ds_name);
    append_message(&lnk->tx_queue, &m, internal);
}

// Outgoing data passes through three places: the message queue, the stream encoder and the byte
// buffer. All three must be empty before the write bit may be cleared or a disconnect may stop
// waiting, or the tail of a message would stay behind.
BOOL tx_pending(const VAKMSG_link *lnk)
{
    return lnk->tx_queue.count > 0 || lnk->tx_buff_size > 0 || NETMSG_buffer_pending(&lnk->tx_stream);
}

// The state drops at once, so that a host which stops calling the hooks
// after a FALSE still reports the link as gone.
void close_connection(VAKMSG_link *lnk)
{
    if (lnk->fh != -1) {
        close(lnk->fh);
        // The caller may have no access to the select sets. The old number is kept so that the
        // next pre-select can take it out of them; select fails on a set that names a closed
        // descriptor.
        lnk->clear_fh = lnk->fh;
        lnk->fh = -1;
    }
    if (lnk->stat > VAKMSG_S_UNLINKED)
        lnk->stat = VAKMSG_S_UNLINKED;
}

void drop_connection(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds)
{
    // The bits must go before the close, because closing resets fh to -1 and the number would no
    // longer be at hand.
    if (lnk->fh != -1) {
        FD_CLR(lnk->fh, rx_fds);
        FD_CLR(lnk->fh, tx_fds);
    }
    close_connection(lnk);
}

// Applies the limit to the time since the last received bytes; sending does not extend it. With
// the last receipt at 100.0 the link survives at 130.0 and is closed just after. The clock starts
// at connect, so an unanswered handshake runs out too. A link that is already closed gives TRUE,
// so a host loop is not stopped by it again.
BOOL silence_rule(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds)
{
    if (lnk->fh == -1)
        return TRUE;
    if (UTIL_ftime() - lnk->last_rx_time > VAKMSG_SILENCE_LIMIT) {
        VAK_NOTE("Socket timeout - closing");
        drop_connection(lnk, rx_fds, tx_fds);
        return FALSE;
    }
    return TRUE;
}

// Runs inside the post-select hook with the mutex held, so everything it calls must use the link
// without locking. It unpacks with the library catalogue first, acts on the link's own protocol,
// and queues what is left for the process call.
void incoming_msg_cb(const void *payload, size_t len, void *param)
{
    RxContext *ctx = (RxContext *)param;
    VAKMSG_link *lnk = ctx->lnk;
    NETPACK_message m;
    memset(&m, 0, sizeof m);
    // pass is cleared for messages that end here, such as heartbeats and handshakes; they reach
    // neither receive queue. copied records that the program's queue already has its record.
    bool pass = true, copied = false;
    BOOL lib_ok = NETPACK_unpack_message_lib(payload, len, &m);
    if (lib_ok) {
        bool has_src = m.src_name != NULL && m.src_name[0] != '\0';
        switch (m.type) {
        case MSG_NOTIFY_CLIENT_TERMINATE:
            if (has_src)
                VAKMSG_registry_drop(lnk, m.src_name);
            break;
        case MSG_SERVER_CLIENTHANDSHAKE:
            VAK_NOTE("Got message type %d - this shouldn't happen", (int)m.type);
            pass = false;
            break;
        case MSG_SERVER_HEARTBEAT: {
            pass = false;
            if (m.pds == NULL || m.sz_ds < sizeof(NET_SERVER_Heartbeat)) {
                VAK_ASSERT_FAILED("msg.pds != NULL");
                break;
            }
            NET_SERVER_Heartbeat hb = *(const NET_SERVER_Heartbeat *)m.pds;
            // An equal or higher index is accepted silently: after 7, both 7 and 8 pass, while 6
            // is reported. Even a late one becomes the new reference and is echoed back.
            if (lnk->last_hb != NO_HEARTBEAT && lnk->last_hb > hb.hb_idx)
                VAK_NOTE("Out of order heartbeat: %u - %u (%f)", hb.hb_idx, lnk->last_hb,
                         lnk->next_hb_time - UTIL_ftime());
            lnk->last_hb = hb.hb_idx;
            VAKMSG_queue_own(lnk, MSG_SERVER_HEARTBEAT, 0, &hb, sizeof hb);
            break;
        }
        case MSG_SERVER_INSTRUMENTINFO:
            // The size must match exactly, since the payload is read as this structure; the
            // handshake and heartbeat checks also accept a longer payload.
            if (has_src && m.pds != NULL && m.sz_ds == sizeof(NET_SERVER_InstrumentInfo))
                VAKMSG_registry_record(lnk, m.src_name, (const NET_SERVER_InstrumentInfo *)m.pds);
            break;
        case MSG_SERVER_SERVERHANDSHAKE:
            pass = false;
            if (m.pds == NULL || m.sz_ds < sizeof(NET_SERVER_ServerHandshake)) {
                VAK_ASSERT_FAILED("msg.pds != NULL");
                break;
            }
            // The handshake supplies the index against which the first heartbeat is compared, and
            // it is the one place where the link becomes open.
            lnk->last_hb = ((const NET_SERVER_ServerHandshake *)m.pds)->hb_idx;
            lnk->stat = VAKMSG_S_OPEN;
            VAKMSG_queue_own(lnk, MSG_NOTIFY_CLIENT_CONNECT, MSGFLAG_BROADCAST, NULL, 0);
            VAK_NOTE("Received handshake - socket initialized");
            break;
        case MSG_SERVER_TERMINATE:
            pass = false;
            VAK_NOTE("Server terminating - closing socket");
            drop_connection(lnk, ctx->rx_fds, ctx->tx_fds);
            ctx->terminated = true;
            break;
        default:
            break;
        }
        // With catalogues that agree, a second unpack would give this record
        // again and repeat each of its warnings: a copy serves the program
        // (not for a structure name without payload, which a copy drops).
        if (pass && NETPACK_catalogues_agree() && (m.ds_name ? m.pds != NULL && m.sz_ds > 0 : m.pds == NULL)) {
            NETPACK_message pm;
            memset(&pm, 0, sizeof pm);
            // The copy has to be made before m is queued below, because queuing hands m over and
            // may free it.
            NETPACK_msg_copy(&m, &pm);
            append_message(&lnk->rx_queue, &pm, FALSE);
            copied = true;
        }
        // Kept until the process call: processors registered after the
        // handshake must still see what the server replays on connect.
        if (pass)
            append_message(&lnk->rx_lib_queue, &m, TRUE);
        else
            NETPACK_msg_free(&m);
    }
    // The second unpack serves messages the library catalogue could not read, and passed ones that
    // were not copied above. Protocol messages consumed by the switch are kept out by the pass
    // test.
    if ((!lib_ok || pass) && !copied) {
        NETPACK_message pm;
        memset(&pm, 0, sizeof pm);
        if (NETPACK_unpack_message(payload, len, &pm))
            append_message(&lnk->rx_queue, &pm, FALSE);
    }
}

// Asked for the next message while outgoing bytes are generated, with the mutex held. With nothing
// left to send, payload and len stay untouched. On success the packed block is handed to the
// caller and is not freed here.
void outgoing_msg_cb(void **payload, size_t *len, void *param)
{
    VAKMSG_link *lnk = (VAKMSG_link *)param;
    // A message that cannot be packed is dropped (with its report) and the
    // next one is tried, so that one bad message cannot stall the queue.
    while (lnk->tx_queue.head != NULL) {
        VAKMSG_msgqueue_data *q = (VAKMSG_msgqueue_data *)lnk->tx_queue.head->data;
        size_t n = 0;
        void *p = q->internal ? NETPACK_package_message_lib(&q->msg, &n) : NETPACK_package_message(&q->msg, &n);
        // q points into the list node, so the message's contents are freed before the head is
        // deleted.
        NETPACK_msg_free(&q->msg);
        LL_delete_head(&lnk->tx_queue);
        if (p != NULL && n > 0) {
            *payload = p;
            *len = n;
            return;
        }
        free(p);
    }
}

// Builds a view, not a copy: names and payload still point into msg and are valid only as long as
// it is. Absent names become empty strings, so callbacks need no NULL test for them. An unknown
// type or structure name gives FALSE, and the message is skipped.
BOOL to_proc_msg(const NETPACK_message *msg, VAKMSG_proc_msg *out, bool lib)
{
    const NETMSG_entry *e = lib ? NETPACK_find_msg_by_type_lib(msg->type) : NETPACK_find_msg_by_type(msg->type);
    if (e == NULL) {
        VAK_NOTE("SANITY ERROR: Unable to find message description for message %d", (int)msg->type);
        return FALSE;
    }
    const NETDSD_entry *dsd = NULL;
    if (msg->ds_name != NULL && msg->ds_name[0] != '\0') {
        dsd = lib ? NETPACK_find_ds_lib(msg->ds_name) : NETPACK_find_ds(msg->ds_name);
        if (dsd == NULL) {
            VAK_NOTE("SANITY ERROR: Message %s (%d), unable to find a structure description for %s", e->name,
                     (int)msg->type, msg->ds_name);
            return FALSE;
        }
    }
    out->msg = e;
    out->dsd = dsd;
    out->flags = msg->flags;
    out->src_name = msg->src_name ? msg->src_name : "";
    out->dest_name = msg->dest_name ? msg->dest_name : "";
    out->pds = msg->pds;
    return TRUE;
}

void wake_dispatcher(VAKMSG_link *lnk)
{
    // The link's own thread blocks all signals, so it is woken through its pipe. A host's thread
    // is interrupted in its select by a signal instead, unless it is the caller and therefore not
    // waiting there.
    if (lnk->own_thd) {
        UTIL_wake_pipe_signal(lnk->wake_fds);
    } else if (lnk->thd != NULL && !pthread_equal(*lnk->thd, pthread_self())) {
        pthread_kill(*lnk->thd, SIGUSR1);
    }
}

void close_wake_pipe(VAKMSG_link *lnk)
{
    UTIL_wake_pipe_close(lnk->wake_fds);
}

int connect_tcp(const char *host)
{
    char name[256];
    int port = VAK_DEFAULT_TCP_PORT;
    VAKMSG_split_host_str(host, name, sizeof name, &port);
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int gr = getaddrinfo(name, NULL, &hints, &res);
    if (gr != 0 || res == NULL) {
        VAK_NOTE("Failed to find remote server host \"%s\": %s", name, gai_strerror(gr));
        if (res)
            freeaddrinfo(res);
        return -1;
    }
    struct sockaddr_in sa;
    // The address is copied out before the result list is freed. The lookup was made without a
    // service, so the port is filled in afterwards, in network byte order.
    memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    sa.sin_port = htons((uint16_t)port);
    int fh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fh == -1) {
        VAK_SYSCALL_FAILED("socket(AF_INET, SOCK_STREAM, 0)");
        return -1;
    }
    if (UTIL_connect(fh, (struct sockaddr *)&sa, sizeof sa) != 0) {
        VAK_NOTE("Unable to connect to remote host \"%s\" port %d - is the server running?: %s", name, port,
                 strerror(errno));
        close(fh);
        return -1;
    }
    return fh;
}

int connect_unix()
{
    int fh = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fh == -1) {
        VAK_SYSCALL_FAILED("socket(AF_UNIX, SOCK_STREAM, 0)");
        return -1;
    }
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    UTIL_strncpynt(sa.sun_path, VAK_MAIN_SOCKET, sizeof sa.sun_path);
    if (UTIL_connect(fh, (struct sockaddr *)&sa, sizeof sa) != 0) {
        VAK_NOTE("Unable to connect to unix socket - is the server running?: %s", strerror(errno));
        close(fh);
        return -1;
    }
    return fh;
}

// Body of the link's own thread. It plays the host's part, calling the same four hooks around a
// pselect, and ends on a stop request, a failed select or a FALSE from a hook.
void *VAKMSG_dispatch(void *arg)
{
    VAKMSG_link *lnk = (VAKMSG_link *)arg;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);

    VAKMSG_lock(lnk);
    bool no_socket = lnk->fh == -1;
    VAKMSG_unlock(lnk);
    if (no_socket) {
        VAK_ASSERT_FAILED("lnk->fh != -1");
        VAKMSG_lock(lnk);
        close_connection(lnk);
        VAKMSG_unlock(lnk);
        return NULL;
    }

    fd_set rx_fds, tx_fds;
    FD_ZERO(&rx_fds);
    FD_ZERO(&tx_fds);
    int fd_max = 0;
    VAKMSG_dispatch_init(lnk, &rx_fds, &tx_fds, &fd_max, NULL);
    const int wake = lnk->wake_fds[0];

    for (;;) {
        VAKMSG_lock(lnk);
        bool stop = lnk->stop_thd;
        VAKMSG_unlock(lnk);
        if (stop)
            break;
        VAKMSG_dispatch_pre_select(lnk, &rx_fds, &tx_fds, &fd_max);
        // Select overwrites its sets with the result, so it works on copies while rx_fds and
        // tx_fds keep the standing interest. The wake pipe is added to the copy alone, so the
        // hooks do not see it.
        fd_set sel_rx = rx_fds, sel_tx = tx_fds;
        FD_SET(wake, &sel_rx);
        int top = fd_max > wake ? fd_max : wake;
        // The timeout bounds how long an idle link goes without a check of the stop flag and the
        // silence limit.
        struct timespec to = {1, 0};
        int r = pselect(top + 1, &sel_rx, &sel_tx, NULL, &to, NULL);
        if (r > 0 && FD_ISSET(wake, &sel_rx)) {
            UTIL_wake_pipe_drain(lnk->wake_fds);
            FD_CLR(wake, &sel_rx);
            // The pipe is not counted as socket work. If it alone was ready, r drops from 1 to 0
            // and the idle branch runs; with the socket ready too, 2 becomes 1 and the sets are
            // examined.
            r--;
        }
        BOOL ok;
        if (r < 0 && errno != EINTR) {
            VAK_NOTE("Select failed: %s", strerror(errno));
            VAKMSG_lock(lnk);
            close_connection(lnk);
            VAKMSG_unlock(lnk);
            break;
        } else if (r <= 0) {
            ok = VAKMSG_dispatch_loop_continue(lnk, &rx_fds, &tx_fds, &fd_max);
        } else {
            ok = VAKMSG_dispatch_post_select(lnk, &rx_fds, &tx_fds, &sel_rx, &sel_tx, &fd_max);
        }
        if (!ok)
            break;
    }
    // However the loop ended, waiters polling the state must see that nobody serves the link any
    // more.
    VAKMSG_lock(lnk);
    if (lnk->stat > VAKMSG_S_UNLINKED)
        lnk->stat = VAKMSG_S_UNLINKED;
    VAKMSG_unlock(lnk);
    return NULL;
}

} // namespace

void VAKMSG_lock(VAKMSG_link *lnk)
{
    LOCKRETRY_lock(&lnk->mtx, "pthread_mutex_lock(&lnk->mtx)");
}

void VAKMSG_unlock(VAKMSG_link *lnk)
{
    LOCKRETRY_unlock(&lnk->mtx, "pthread_mutex_unlock(&lnk->mtx)");
}

// Expects the mutex to be held, like the queueing below it. The structure name comes from the
// library catalogue entry of the type; without an entry the message carries none.
void VAKMSG_queue_own(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const void *pds, size_t sz_ds)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type_lib(type);
    queue_int(lnk, type, flags, NULL, pds, sz_ds, e ? e->ds_tie : NULL, TRUE);
}

void VAKMSG_init_params(VAKMSG_connect_params *params)
{
    params->id_str = NULL;
    params->host_override = NULL;
}

void VAKMSG_split_host_str(const char *host, char *name_out, size_t sz_name, int *port_out)
{
    UTIL_strncpynt(name_out, host ? host : "", sz_name);
    *port_out = VAK_DEFAULT_TCP_PORT;
    char *colon = strchr(name_out, ':');
    if (colon == NULL)
        return;
    // Reading stops at the first non-digit, so "lab:50x" gives host "lab" and port 50. With
    // "lab:0" or "lab:70000" the range test fails, the colon stays in the name and the default
    // port remains.
    long port = strtol(colon + 1, NULL, 10);
    if (port > 0 && port <= 65535) {
        *colon = '\0';
        *port_out = (int)port;
    }
}

BOOL VAKMSG_multi_connect(const VAKMSG_connect_params *params, VAKMSG_link *lnk)
{
    // These two fields are read before the record is cleared, so the record must be zero-filled or
    // have been used before. Anything else it still holds is forgotten here and must have been
    // released already.
    pthread_t *keep_thd = lnk->thd;
    BOOL keep_own = lnk->own_thd;
    memset(lnk, 0, sizeof *lnk);
    lnk->thd = keep_thd;
    lnk->own_thd = keep_own;
    pthread_mutex_init(&lnk->mtx, NULL);
    lnk->stat = VAKMSG_S_UNINITIALIZED;
    lnk->fh = -1;
    lnk->clear_fh = -1;
    lnk->wake_fds[0] = lnk->wake_fds[1] = -1;
    lnk->msg_filter_next_uid = 1;
    NETMSG_init_buffer(&lnk->tx_stream);
    NETMSG_init_buffer(&lnk->rx_stream);
    LL_init(&lnk->tx_queue);
    LL_init(&lnk->rx_queue);
    LL_init(&lnk->rx_lib_queue);
    LL_init(&lnk->known_insts);
    LL_init(&lnk->cl_rx);
    LL_init(&lnk->cl_rx_lib);
    LL_init(&lnk->cl_lib_cbs);
    lnk->last_hb = NO_HEARTBEAT;
    lnk->last_rx_time = lnk->next_hb_time = UTIL_ftime();
    const char *id = params && params->id_str ? params->id_str : "";
    UTIL_strncpynt(lnk->name, id, sizeof lnk->name);

    const char *host = params ? params->host_override : NULL;
    // A non-empty environment value wins over the caller's host. With neither set, the local unix
    // socket is used.
    const char *env = getenv("VAK2SERVER");
    if (env != NULL && env[0] != '\0')
        host = env;
    // From here on the record counts as initialized, so the destroy call releases its lists and
    // buffers even if connecting fails.
    lnk->stat = VAKMSG_S_UNLINKED;

    int fh;
    if (host != NULL && host[0] != '\0') {
        char copy[256];
        UTIL_strncpynt(copy, host, sizeof copy);
        fh = connect_tcp(copy);
    } else {
        fh = connect_unix();
    }
    if (fh == -1)
        return FALSE;
    // Select sets hold descriptors 0 to FD_SETSIZE - 1; FD_SET with a larger number would write
    // outside the set.
    if (fh >= FD_SETSIZE) {
        VAK_NOTE("Message socket %d is beyond the select limit (%d), refused", fh, FD_SETSIZE);
        close(fh);
        return FALSE;
    }
    lnk->fh = fh;
    VAK_NOTE("Message socket (%d) connected, begining handshake sequeuence", fh);
    NET_SERVER_ClientHandshake hs;
    memset(&hs, 0, sizeof hs);
    UTIL_strncpynt(hs.name, id, sizeof hs.name);
    // Queued on the fresh, empty queue, so the handshake is the first message to leave. No
    // dispatcher serves the link yet, so no lock is taken.
    VAKMSG_queue_own(lnk, MSG_SERVER_CLIENTHANDSHAKE, 0, &hs, sizeof hs);
    lnk->stat = VAKMSG_S_AWAITING_HANDSHAKE;
    return TRUE;
}

BOOL VAKMSG_connect(const VAKMSG_connect_params *params, VAKMSG_link *lnk)
{
    if (!VAKMSG_multi_connect(params, lnk))
        return FALSE;
    // The pipe must exist before the thread starts, as the thread reads its descriptor once at the
    // beginning.
    if (!UTIL_wake_pipe_open(lnk->wake_fds))
        return FALSE;
    pthread_t *thd = (pthread_t *)malloc(sizeof(pthread_t));
    if (!VAK_CHECK(thd != NULL)) {
        close_wake_pipe(lnk);
        return FALSE;
    }
    lnk->thd = thd;
    lnk->own_thd = TRUE;
    lnk->stop_thd = FALSE;
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the creator's mask. Blocking everything around the creation leaves no
    // moment in which the new thread could take one of the program's signals; the caller's mask is
    // restored right after.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int r = pthread_create(thd, NULL, VAKMSG_dispatch, lnk);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (r != 0) {
        // pthread functions return their error instead of setting errno, so it is stored there for
        // the report.
        errno = r;
        VAK_SYSCALL_FAILED("pthread_create(lnk->thd, NULL, VAKMSG_dispatch, lnk)");
        free(thd);
        lnk->thd = NULL;
        lnk->own_thd = FALSE;
        close_wake_pipe(lnk);
        return FALSE;
    }
    return TRUE;
}

// Sends the termination and waits for it to leave, then closes the socket. The bytes move only
// while a dispatcher runs on another thread; called from the dispatching thread itself, the wait
// lasts its full 2.0 seconds.
void VAKMSG_multi_disconnect(VAKMSG_link *lnk)
{
    VAKMSG_lock(lnk);
    if (lnk->stat != VAKMSG_S_AWAITING_HANDSHAKE && lnk->stat != VAKMSG_S_OPEN) {
        VAKMSG_unlock(lnk);
        return;
    }
    VAK_NOTE("Notifying server of socket closing");
    // What was queued before (a program's last outputs at its exit) leaves
    // ahead of the termination, within the same wait.
    VAKMSG_queue_own(lnk, MSG_SERVER_TERMINATE, 0, NULL, 0);
    wake_dispatcher(lnk);
    VAKMSG_unlock(lnk);

    FTIME end = UTIL_ftime() + VAKMSG_DISCONNECT_WAIT;
    while (UTIL_ftime() < end) {
        // The lock is taken anew in each round and released before the sleep, so the dispatcher
        // can drain the queue in between. A link that dropped meanwhile also ends the wait.
        VAKMSG_lock(lnk);
        bool done = lnk->stat < VAKMSG_S_AWAITING_HANDSHAKE || !tx_pending(lnk);
        VAKMSG_unlock(lnk);
        if (done)
            break;
        UTIL_fsleep(0.001);
    }
    VAKMSG_lock(lnk);
    if (lnk->stat == VAKMSG_S_AWAITING_HANDSHAKE || lnk->stat == VAKMSG_S_OPEN)
        close_connection(lnk);
    VAKMSG_unlock(lnk);
}

// Takes no lock, so no thread may still be dispatching or queueing on the link. Calling it again
// is harmless, since the state is back at uninitialized.
void VAKMSG_multi_destroy(VAKMSG_link *lnk)
{
    // A zero-filled record holds nothing (its fh of 0 is not ours).
    if (lnk->stat == VAKMSG_S_UNINITIALIZED)
        return;
    if (lnk->fh != -1)
        close(lnk->fh);
    lnk->fh = -1;
    lnk->clear_fh = -1;
    lnk->name[0] = '\0';
    lnk->tx_buff_size = 0;
    free_queue(&lnk->tx_queue);
    free_queue(&lnk->rx_queue);
    free_queue(&lnk->rx_lib_queue);
    free_queue(&lnk->cl_rx);
    free_queue(&lnk->cl_rx_lib);
    // The parameter blocks were allocated at registration and belong to the link; they are freed
    // before the nodes that point to them.
    for (LL_NODE *n = lnk->cl_lib_cbs.head; n != NULL; n = n->next)
        free(((VAKMSG_library_msg_process *)n->data)->param);
    LL_clear(&lnk->cl_lib_cbs);
    LL_clear(&lnk->known_insts);
    NETMSG_delete_buffer(&lnk->tx_stream);
    NETMSG_delete_buffer(&lnk->rx_stream);
    lnk->stat = VAKMSG_S_UNINITIALIZED;
    VAK_NOTE("Disconnected socket");
}

void VAKMSG_disconnect(VAKMSG_link *lnk)
{
    VAKMSG_lock(lnk);
    VAKMSG_LINK_STATUS st = lnk->stat;
    VAKMSG_unlock(lnk);
    if (st == VAKMSG_S_UNINITIALIZED)
        return;
    VAKMSG_multi_disconnect(lnk);
    // Also a thread that already ended on its own is joined.
    if (lnk->own_thd && lnk->thd != NULL) {
        VAKMSG_lock(lnk);
        lnk->stop_thd = TRUE;
        wake_dispatcher(lnk);
        VAKMSG_unlock(lnk);
        // The thread selects on the pipe and uses the link, so both are released only after it has
        // ended. If the join fails the function returns without destroying anything, as the thread
        // may still be running.
        int r = pthread_join(*lnk->thd, NULL);
        if (r != 0) {
            errno = r;
            VAK_SYSCALL_FAILED("pthread_join(*lnk->thd, NULL)");
            return;
        }
        free(lnk->thd);
        lnk->thd = NULL;
        lnk->own_thd = FALSE;
        close_wake_pipe(lnk);
    }
    VAKMSG_multi_destroy(lnk);
}

BOOL VAKMSG_test_connected(VAKMSG_link *lnk)
{
    VAKMSG_lock(lnk);
    BOOL r = lnk->stat == VAKMSG_S_OPEN;
    VAKMSG_unlock(lnk);
    return r;
}

// Gives 1 for an open link, 0 while the handshake is outstanding and -1 when there is no
// connection.
int VAKMSG_test_connected_ext(VAKMSG_link *lnk)
{
    VAKMSG_lock(lnk);
    VAKMSG_LINK_STATUS st = lnk->stat;
    VAKMSG_unlock(lnk);
    if (st == VAKMSG_S_OPEN)
        return 1;
    if (st == VAKMSG_S_AWAITING_HANDSHAKE)
        return 0;
    return -1;
}

// Polls without sleeping, giving up the processor between looks, and needs another thread to
// dispatch. A server that never answers does not hold it forever: the silence limit drops the link
// and the result is FALSE.
BOOL VAKMSG_wait_connected(VAKMSG_link *lnk)
{
    for (;;) {
        VAKMSG_lock(lnk);
        VAKMSG_LINK_STATUS st = lnk->stat;
        VAKMSG_unlock(lnk);
        if (st == VAKMSG_S_OPEN)
            return TRUE;
        if (st < VAKMSG_S_AWAITING_HANDSHAKE)
            return FALSE;
        UTIL_sched_yield();
    }
}

void VAKMSG_queue_message(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const char *dest_name, const void *pds,
                          size_t sz_ds, const char *ds_name)
{
    VAKMSG_lock(lnk);
    queue_int(lnk, type, flags, dest_name, pds, sz_ds, ds_name, FALSE);
    // The own dispatcher may sit in its one-second select with nothing to
    // write; the message goes out now, not at its next pass.
    if (lnk->own_thd)
        UTIL_wake_pipe_signal(lnk->wake_fds);
    VAKMSG_unlock(lnk);
}

size_t VAKMSG_queued(VAKMSG_link *lnk)
{
    VAKMSG_lock(lnk);
    // Counts whole messages still in the queue. Zero does not mean that all was sent, as bytes may
    // still wait in the encoder or the byte buffer.
    size_t n = (size_t)lnk->tx_queue.count;
    VAKMSG_unlock(lnk);
    return n;
}

// do_lock is FALSE for a caller that already holds the mutex. Unlike the program's variant it does
// not wake the dispatcher, so the message goes out at its next pass.
void VAKMSG_queue_message_lib(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const char *dest_name,
                              const void *pds, size_t sz_ds, const char *ds_name, BOOL do_lock)
{
    if (do_lock)
        VAKMSG_lock(lnk);
    queue_int(lnk, type, flags, dest_name, pds, sz_ds, ds_name, TRUE);
    if (do_lock)
        VAKMSG_unlock(lnk);
}

// Moves the received messages to lists that only this call works on, then runs the callbacks
// without the mutex, so that they may queue replies and the dispatcher is not held up. The
// program's callback sees all its messages before the library processors start. Messages are freed
// afterwards, so a callback must copy what it wants to keep. Calls must not overlap on one link.
void VAKMSG_process_messages(VAKMSG_link *lnk, VAKMSG_process_message_cb cb, void *param)
{
    VAKMSG_lock(lnk);
    LL_merge_list_back(&lnk->cl_rx, &lnk->rx_queue);
    // The nodes now belong to the other list, so the header is only reset; freeing the queue here
    // would destroy the messages just moved.
    LL_init(&lnk->rx_queue);
    if (lnk->cl_lib_cbs.count > 0) {
        LL_merge_list_back(&lnk->cl_rx_lib, &lnk->rx_lib_queue);
        LL_init(&lnk->rx_lib_queue);
    } else {
        // Without a registered processor nobody would take these messages, and the queue would
        // grow without end.
        free_queue(&lnk->rx_lib_queue);
    }
    VAKMSG_unlock(lnk);

    for (LL_NODE *n = lnk->cl_rx.head; n != NULL; n = n->next) {
        VAKMSG_msgqueue_data *q = (VAKMSG_msgqueue_data *)n->data;
        if (q->internal) {
            VAK_NOTE("SANITY ERROR: Internal message (%d) in the external message queue", (int)q->msg.type);
            continue;
        }
        VAKMSG_proc_msg pm;
        if (cb != NULL && VAKMSG_netpack_to_vakmsgproc(&q->msg, lnk, &pm))
            cb(&pm, param);
    }
    free_queue(&lnk->cl_rx);

    for (LL_NODE *n = lnk->cl_rx_lib.head; n != NULL; n = n->next) {
        VAKMSG_msgqueue_data *q = (VAKMSG_msgqueue_data *)n->data;
        if (!q->internal) {
            VAK_NOTE("SANITY ERROR: External message (%d) in the internal message queue", (int)q->msg.type);
            continue;
        }
        VAKMSG_proc_msg pm;
        if (!VAKMSG_netpack_to_vakmsgproc_lib(&q->msg, lnk, &pm))
            continue;
        for (LL_NODE *p = lnk->cl_lib_cbs.head; p != NULL; p = p->next) {
            VAKMSG_library_msg_process *mp = (VAKMSG_library_msg_process *)p->data;
            mp->cb(&pm, lnk, mp->param);
        }
    }
    free_queue(&lnk->cl_rx_lib);
}

void VAKMSG_register_library_msg_proc(VAKMSG_link *lnk, VAKMSG_process_message_lib_cb cb, const void *param,
                                      size_t sz_param)
{
    VAKMSG_library_msg_process mp;
    mp.cb = cb;
    mp.param = NULL;
    // The link keeps its own copy of the parameter, so the caller's may go out of scope. A NULL or
    // zero-sized parameter reaches the callback as NULL.
    if (param != NULL && sz_param != 0) {
        if ((mp.param = malloc(sz_param)) == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(mp.param=malloc(sz_param)) != NULL");
            return;
        }
        memcpy(mp.param, param, sz_param);
    }
    // The process call reads the list under the mutex.
    VAKMSG_lock(lnk);
    LL_NODE *added = LL_insert_tail(&lnk->cl_lib_cbs, &mp, sizeof mp);
    VAKMSG_unlock(lnk);
    if (added == NULL)
        free(mp.param);
}

BOOL VAKMSG_netpack_to_vakmsgproc(const NETPACK_message *msg, VAKMSG_link *, VAKMSG_proc_msg *out)
{
    return to_proc_msg(msg, out, false);
}

BOOL VAKMSG_netpack_to_vakmsgproc_lib(const NETPACK_message *msg, VAKMSG_link *, VAKMSG_proc_msg *out)
{
    return to_proc_msg(msg, out, true);
}

BOOL VAKMSG_dispatch_init(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *fd_max, pthread_t *parent_thd)
{
    VAKMSG_lock(lnk);
    if (lnk->fh != -1) {
        FD_SET(lnk->fh, rx_fds);
        FD_SET(lnk->fh, tx_fds);
        if (lnk->fh > *fd_max)
            *fd_max = lnk->fh;
    }
    // The pointer itself is stored, so the host's thread handle must stay valid as long as the
    // link may signal it. An already known thread is not replaced.
    if (lnk->thd == NULL && parent_thd != NULL)
        lnk->thd = parent_thd;
    VAKMSG_unlock(lnk);
    return TRUE;
}

BOOL VAKMSG_dispatch_pre_select(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    VAKMSG_lock(lnk);
    // Finishes a close made without access to the sets, such as the one in the disconnect call,
    // before the next select sees them.
    if (lnk->clear_fh != -1) {
        FD_CLR(lnk->clear_fh, rx_fds);
        FD_CLR(lnk->clear_fh, tx_fds);
        lnk->clear_fh = -1;
        if (lnk->stat > VAKMSG_S_UNLINKED)
            lnk->stat = VAKMSG_S_UNLINKED;
    }
    if (lnk->fh != -1) {
        FD_SET(lnk->fh, rx_fds);
        if (*fd_max == -1 || lnk->fh > *fd_max)
            *fd_max = lnk->fh;
        // An idle socket is nearly always writable. Leaving its bit set with nothing to send would
        // make select return at once and the loop spin.
        if (tx_pending(lnk))
            FD_SET(lnk->fh, tx_fds);
        else
            FD_CLR(lnk->fh, tx_fds);
    }
    VAKMSG_unlock(lnk);
    return TRUE;
}

// For a pass in which select timed out or was interrupted: no descriptor is examined, only the
// silence limit.
BOOL VAKMSG_dispatch_loop_continue(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, int *)
{
    VAKMSG_lock(lnk);
    BOOL r = silence_rule(lnk, rx_fds, tx_fds);
    VAKMSG_unlock(lnk);
    return r;
}

// Does at most one read and one write, neither of them blocking. The sel_ sets are select's
// result, the other two the standing interest from which a dropped socket is removed. FALSE means
// the connection was lost in this pass.
BOOL VAKMSG_dispatch_post_select(VAKMSG_link *lnk, fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx_fds,
                                 fd_set *sel_tx_fds, int *)
{
    VAKMSG_lock(lnk);
    if (lnk->fh == -1) {
        VAKMSG_unlock(lnk);
        return TRUE;
    }
    FTIME now = UTIL_ftime();
    if (FD_ISSET(lnk->fh, sel_rx_fds)) {
        BYTE buf[RX_CHUNK];
        ssize_t n = recv(lnk->fh, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            VAK_NOTE("Error reading from socket, closing connection: %s", strerror(errno));
            drop_connection(lnk, rx_fds, tx_fds);
            VAKMSG_unlock(lnk);
            return FALSE;
        }
        // Zero bytes on a stream socket mean that the peer closed its end, which is no error and
        // leaves errno without meaning.
        if (n == 0) {
            VAK_NOTE("Zero length read on message socket, assuming termination, closing connection");
            drop_connection(lnk, rx_fds, tx_fds);
            VAKMSG_unlock(lnk);
            return FALSE;
        }
        if (n > 0) {
            RxContext ctx{lnk, rx_fds, tx_fds, false};
            NETMSG_accept_data(buf, (size_t)n, &lnk->rx_stream, incoming_msg_cb, &ctx);
            lnk->last_rx_time = now;
            if (ctx.terminated) {
                VAKMSG_unlock(lnk);
                return FALSE;
            }
        }
    }
    if (lnk->fh != -1 && FD_ISSET(lnk->fh, sel_tx_fds)) {
        // Tops up what an earlier partial send left: with 56 bytes still held, up to 200 new ones
        // are added behind them.
        if (lnk->tx_buff_size < VAKMSG_TX_BUFF_SIZE) {
            size_t produced = 0;
            NETMSG_generate_data(lnk->tx_buff + lnk->tx_buff_size, VAKMSG_TX_BUFF_SIZE - lnk->tx_buff_size,
                                 &produced, &lnk->tx_stream, outgoing_msg_cb, lnk);
            lnk->tx_buff_size += (unsigned)produced;
        }
        if (lnk->tx_buff_size > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // could end the program.
            ssize_t n = send(lnk->fh, lnk->tx_buff, lnk->tx_buff_size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                VAK_NOTE("Error writing to socket, closing connection: %s", strerror(errno));
                drop_connection(lnk, rx_fds, tx_fds);
                VAKMSG_unlock(lnk);
                return FALSE;
            }
            if (n > 0) {
                // The socket may take less than offered. If 100 of 256 bytes went out, the other
                // 156 move to the front and keep their order for the next pass.
                memmove(lnk->tx_buff, lnk->tx_buff + n, lnk->tx_buff_size - (size_t)n);
                lnk->tx_buff_size -= (unsigned)n;
            }
        }
    }
    BOOL r = silence_rule(lnk, rx_fds, tx_fds);
    VAKMSG_unlock(lnk);
    return r;
}
