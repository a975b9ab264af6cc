// The server relay: forwards every broadcast of an upstream server to a
// downstream one, and nothing the other way. Both server links live in this
// program's own select loop on its one thread.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>

#include "consts.h"
#include "diag.h"
#include "libvak2.h"
#include "lockretry.h"
#include "util.h"
#include "vakmsg.h"

static VAKMSG_link g_uplink;
static VAKMSG_link g_downlink;
// The two open flags say whether mux_run still dispatches a link. They are separate from
// g_sys_init, which records what exit_handler has to undo.
static BOOL g_uplink_open = FALSE;
static BOOL g_downlink_open = FALSE;
static const char *g_name_uplink = NULL;
static const char *g_name_downlink = NULL;
// How far main has come: 1 library up, 2 uplink connected too, 3 downlink connected too. Raise it
// only after the step has succeeded, or exit_handler would disconnect a link that was never made.
static int g_sys_init = 0;

#define LINK_SELECT_TIMEOUT 0.05
#define LINK_DRAIN_TIME 2.0

// Undoes main's steps in reverse, the library last because both disconnects need it. At stage 2,
// for example, the downlink is skipped while the uplink and the library are still taken down.
static void exit_handler()
{
    UTIL_atexit_set_signal_mask();
    if (g_sys_init >= 3)
        VAKMSG_multi_disconnect(&g_downlink);
    if (g_sys_init >= 2)
        VAKMSG_multi_disconnect(&g_uplink);
    if (g_sys_init >= 1)
        LIBVAK_cleanup();
    g_sys_init = 0;
}

// Runs inside VAKMSG_process_messages on the uplink and only queues; the bytes leave through the
// downlink's dispatch calls in mux_run. Messages that are not broadcasts are dropped, and so is
// everything once the downlink is closed.
static void process_uplink(VAKMSG_proc_msg *msg, void *)
{
    if (!g_downlink_open || !(msg->flags & MSGFLAG_BROADCAST))
        return;
    // Kept downstream for its late joiners, but never in its state file:
    // the upstream server owns that state.
    DWORD flags = msg->flags & ~(DWORD)(MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE);
    const char *dest = msg->dest_name[0] ? msg->dest_name : NULL;
    // Data goes along only when both its description and its bytes are there; otherwise the bare
    // message is forwarded.
    if (msg->dsd && msg->pds)
        VAKMSG_queue_message(&g_downlink, msg->msg->msg, flags, dest, msg->pds, msg->dsd->total_size,
                             msg->dsd->name);
    else
        VAKMSG_queue_message(&g_downlink, msg->msg->msg, flags, dest, NULL, 0, NULL);
}

// Being empty is what keeps the relay one-way: nothing received downstream is queued on the
// uplink.
static void process_downlink(VAKMSG_proc_msg *, void *) {}

// Status and all three places where output can wait are read under one lock, so a message moving
// from queue to buffer is not missed. A link ranking below the handshake state counts as drained
// whatever it still holds, so a dead link cannot hold up the exit.
static BOOL link_drained(VAKMSG_link *lnk)
{
    LOCKRETRY_lock(&lnk->mtx, "pthread_mutex_lock(&lnk->mtx)");
    VAKMSG_LINK_STATUS st = lnk->stat;
    BOOL pending = lnk->tx_queue.count > 0 || lnk->tx_buff_size > 0 || NETMSG_buffer_pending(&lnk->tx_stream);
    LOCKRETRY_unlock(&lnk->mtx, "pthread_mutex_unlock(&lnk->mtx)");
    return st < VAKMSG_S_AWAITING_HANDSHAKE || !pending;
}

// This only queues; mux_run has to keep dispatching until the message is out.
static void queue_terminate(VAKMSG_link *lnk)
{
    VAKMSG_queue_message(lnk, MSG_SERVER_TERMINATE, 0, NULL, NULL, 0, NULL);
}

static int highest_fd(const fd_set *rx, const fd_set *tx, int from)
{
    // The start is clamped because FD_ISSET must not be asked about numbers from FD_SETSIZE up.
    // From 9 with only 4 and 6 set the result is 6; with both sets empty it is -1.
    for (int fd = from < FD_SETSIZE ? from : FD_SETSIZE - 1; fd >= 0; fd--)
        if (FD_ISSET(fd, rx) || FD_ISSET(fd, tx))
            return fd;
    return -1;
}

// The drain has sent each link's termination (or given it its 2 s); closing
// what is still connected here keeps the exit handler from announcing the
// end again and waiting once more for a dispatcher that no longer runs.
static void close_after_drain(VAKMSG_link *lnk)
{
    if (VAKMSG_test_connected_ext(lnk) >= 0)
        VAKMSG_multi_destroy(lnk);
}

// Each pass is in one of two modes: relaying while end_time is negative, draining once a stop
// request has set it. Draining no longer processes messages, so no further broadcast is forwarded,
// but dispatching goes on until both links are drained or the time is up.
static void mux_run()
{
    fd_set rx_fds, tx_fds;
    FD_ZERO(&rx_fds);
    FD_ZERO(&tx_fds);
    int fd_max = -1;
    FTIME end_time = -1.0;

    g_uplink_open = VAKMSG_dispatch_init(&g_uplink, &rx_fds, &tx_fds, &fd_max, NULL);
    g_downlink_open = VAKMSG_dispatch_init(&g_downlink, &rx_fds, &tx_fds, &fd_max, NULL);

    while (g_uplink_open || g_downlink_open) {
        if (end_time >= 0.0) {
            if (UTIL_ftime() > end_time)
                break;
            if (g_uplink_open && link_drained(&g_uplink))
                g_uplink_open = FALSE;
            if (g_downlink_open && link_drained(&g_downlink))
                g_downlink_open = FALSE;
            if (!g_uplink_open && !g_downlink_open)
                break;
        } else if (UTIL_exit_poll()) {
            end_time = UTIL_ftime() + LINK_DRAIN_TIME;
            if (g_uplink_open)
                queue_terminate(&g_uplink);
            if (g_downlink_open)
                queue_terminate(&g_downlink);
        } else {
            // With one side gone there is nothing left to relay, so the other link is told to
            // terminate as well.
            if (g_uplink_open != g_downlink_open)
                queue_terminate(g_uplink_open ? &g_uplink : &g_downlink);
            if (g_uplink_open)
                VAKMSG_process_messages(&g_uplink, process_uplink, NULL);
            if (g_downlink_open)
                VAKMSG_process_messages(&g_downlink, process_downlink, NULL);
        }

        if (g_uplink_open)
            VAKMSG_dispatch_pre_select(&g_uplink, &rx_fds, &tx_fds, &fd_max);
        if (g_downlink_open)
            VAKMSG_dispatch_pre_select(&g_downlink, &rx_fds, &tx_fds, &fd_max);
        fd_max = highest_fd(&rx_fds, &tx_fds, fd_max);

        if (fd_max >= 0) {
            // pselect overwrites its sets, so it gets copies; the originals carry over from pass
            // to pass.
            fd_set sel_rx = rx_fds, sel_tx = tx_fds;
            // Seconds are fixed at 0, so LINK_SELECT_TIMEOUT must stay below 1; 0.05 gives
            // 50000000 ns. It also limits how long a quiet loop goes without checking for a stop
            // request.
            struct timespec ts = {0, (long)(LINK_SELECT_TIMEOUT * 1e9)};
            int n = pselect(fd_max + 1, &sel_rx, &sel_tx, NULL, &ts, NULL);
            if (n > 0) {
                if (g_uplink_open)
                    g_uplink_open = VAKMSG_dispatch_post_select(&g_uplink, &rx_fds, &tx_fds, &sel_rx, &sel_tx,
                                                                &fd_max);
                if (g_downlink_open)
                    g_downlink_open = VAKMSG_dispatch_post_select(&g_downlink, &rx_fds, &tx_fds, &sel_rx,
                                                                  &sel_tx, &fd_max);
                continue;
            }
            if (n == 0) {
                if (g_uplink_open)
                    g_uplink_open = VAKMSG_dispatch_loop_continue(&g_uplink, &rx_fds, &tx_fds, &fd_max);
                if (g_downlink_open)
                    g_downlink_open = VAKMSG_dispatch_loop_continue(&g_downlink, &rx_fds, &tx_fds, &fd_max);
                continue;
            }
            if (errno != EINTR) {
                // Saved because the note may change errno before the EBADF test.
                int err = errno;
                VAK_NOTE("Select failed: %s", strerror(err));
                if (err == EBADF) {
                    VAK_NOTE("CRITICAL: bad file descriptor, atempting to prune");
                    UTIL_trim_select_badfd(&rx_fds, &tx_fds, &fd_max);
                }
            }
        }
        // Reached with nothing to watch or after a failed pselect, whose result sets must not be
        // used; hence no post_select here.
        if (g_uplink_open)
            g_uplink_open = VAKMSG_dispatch_loop_continue(&g_uplink, &rx_fds, &tx_fds, &fd_max);
        if (g_downlink_open)
            g_downlink_open = VAKMSG_dispatch_loop_continue(&g_downlink, &rx_fds, &tx_fds, &fd_max);
        UTIL_sched_yield();
    }
    if (end_time >= 0.0) {
        close_after_drain(&g_uplink);
        close_after_drain(&g_downlink);
    }
}

static BOOL connect_link(const char *id, const char *host, VAKMSG_link *lnk)
{
    VAKMSG_connect_params msg_params;
    VAKMSG_init_params(&msg_params);
    msg_params.id_str = id;
    // A name starting with '-' means no host override.
    msg_params.host_override = host[0] == '-' ? NULL : host;
    return VAKMSG_multi_connect(&msg_params, lnk);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "Usage: %s uplink downlink\n", argc > 0 && argv[0] ? argv[0] : "");
        return 1;
    }
    g_sys_init = 0;
    // Registered before the first step, so each return below undoes just what g_sys_init records.
    atexit(exit_handler);
    UTIL_exit_signal_poll_setup();

    if (!LIBVAK_init(argv[1])) {
        VAK_ASSERT_FAILED("LIBVAK_init(argv[1])");
        return 2;
    }
    g_sys_init = 1;
    g_name_uplink = argv[1];
    g_name_downlink = argv[2];

    unsetenv("VAK2SERVER");

    if (!connect_link("UPLINK", g_name_uplink, &g_uplink)) {
        VAK_ASSERT_FAILED("VAKMSG_multi_connect( &msg_params, &g_uplink )");
        return 3;
    }
    g_sys_init = 2;
    if (!connect_link("DOWNLINK", g_name_downlink, &g_downlink)) {
        VAK_ASSERT_FAILED("VAKMSG_multi_connect( &msg_params, &g_downlink )");
        return 4;
    }
    g_sys_init = 3;

    UTIL_startupokay();
    mux_run();
    return 0;
}
