#include "iomux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <sys/select.h>
#include <unistd.h>

#include "diag.h"
#include "msgsave.h"
#include "net.h"
#include "util.h"

namespace {

constexpr double STATE_WRITE_INTERVAL = 600.0;
constexpr double TERMINATION_GRACE = 2.0;

// select() on the two sets, through epoll: the kernel keeps the interest
// list between passes, so a pass costs what is ready rather than what is
// open. Interest changes are found by comparing the sets with the last ones.
int g_epoll_fd = -2;
fd_set g_watch_rx, g_watch_tx;
int g_watch_max = -1;
epoll_event g_events[FD_SETSIZE];

BOOL watch(int fd, BOOL rx, BOOL tx)
{
    BOOL had_rx = FD_ISSET(fd, &g_watch_rx), had_tx = FD_ISSET(fd, &g_watch_tx);
    if (rx == had_rx && tx == had_tx)
        return TRUE;
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = (rx ? EPOLLIN : 0u) | (tx ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    int r;
    if (!rx && !tx) {
        r = epoll_ctl(g_epoll_fd, EPOLL_CTL_DEL, fd, &ev);
        // Closing a descriptor already took it out; EPERM means the number
        // now belongs to something epoll cannot watch (a regular file).
        if (r != 0 && (errno == ENOENT || errno == EBADF || errno == EPERM))
            r = 0;
    } else if (!had_rx && !had_tx) {
        r = epoll_ctl(g_epoll_fd, EPOLL_CTL_ADD, fd, &ev);
        if (r != 0 && errno == EEXIST)
            r = epoll_ctl(g_epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    } else {
        r = epoll_ctl(g_epoll_fd, EPOLL_CTL_MOD, fd, &ev);
        if (r != 0 && errno == ENOENT)
            r = epoll_ctl(g_epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
    if (r != 0)
        return FALSE;
    if (rx)
        FD_SET(fd, &g_watch_rx);
    else
        FD_CLR(fd, &g_watch_rx);
    if (tx)
        FD_SET(fd, &g_watch_tx);
    else
        FD_CLR(fd, &g_watch_tx);
    return TRUE;
}

// Same contract as pselect() without a signal mask on descriptors below
// nfds; falls back to it when epoll is not to be had.
int wait_ready(int nfds, fd_set *rx, fd_set *tx, int timeout_ms)
{
    if (g_epoll_fd == -2) {
        g_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        FD_ZERO(&g_watch_rx);
        FD_ZERO(&g_watch_tx);
    }
    if (g_epoll_fd < 0) {
        struct timespec ts = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
        return pselect(nfds, rx, tx, nullptr, &ts, nullptr);
    }
    int top = nfds - 1 > g_watch_max ? nfds - 1 : g_watch_max;
    for (int fd = 0; fd <= top; fd++) {
        BOOL want_rx = fd < nfds && FD_ISSET(fd, rx), want_tx = fd < nfds && FD_ISSET(fd, tx);
        if (!watch(fd, want_rx, want_tx)) {
            // As select() would: the caller prunes descriptors that are not open.
            if (errno == EBADF)
                return -1;
            VAK_NOTE("Unable to watch descriptor %d: %s", fd, strerror(errno));
        }
    }
    g_watch_max = nfds - 1;
    int n = epoll_wait(g_epoll_fd, g_events, FD_SETSIZE, timeout_ms);
    if (n < 0)
        return -1;
    fd_set want_rx = *rx, want_tx = *tx;
    FD_ZERO(rx);
    FD_ZERO(tx);
    int ready = 0;
    for (int i = 0; i < n; i++) {
        int fd = g_events[i].data.fd;
        uint32_t e = g_events[i].events;
        // The readiness select() reports for the same poll state.
        if (FD_ISSET(fd, &want_rx) && (e & (EPOLLIN | EPOLLRDNORM | EPOLLRDBAND | EPOLLHUP | EPOLLERR))) {
            FD_SET(fd, rx);
            ready++;
        }
        if (FD_ISSET(fd, &want_tx) && (e & (EPOLLOUT | EPOLLWRNORM | EPOLLWRBAND | EPOLLERR))) {
            FD_SET(fd, tx);
            ready++;
        }
    }
    return ready;
}

int highest_present(const fd_set *rx, const fd_set *tx, int fd_max)
{
    for (int fd = fd_max; fd >= 0; fd--)
        if (FD_ISSET(fd, rx) || FD_ISSET(fd, tx))
            return fd;
    return -1;
}

} // namespace

void IOMUX_fd_opened(int fd)
{
    if (fd >= 0 && fd < FD_SETSIZE) {
        FD_CLR(fd, &g_watch_rx);
        FD_CLR(fd, &g_watch_tx);
    }
}

void IOMUX_fd_closed(int fd)
{
    // The kernel drops a closed descriptor from the interest list itself.
    IOMUX_fd_opened(fd);
}

void IOMUX_main()
{
    fd_set rx_fds, tx_fds;
    FD_ZERO(&rx_fds);
    FD_ZERO(&tx_fds);
    int fd_max = -1;
    FTIME termination_time = -1.0;
    NET_dispatch_init(&rx_fds, &tx_fds, &fd_max);
    FTIME next_state_write = UTIL_ftime() + STATE_WRITE_INTERVAL;

    for (;;) {
        FTIME now = UTIL_ftime();
        if (termination_time < 0 && UTIL_exit_poll()) {
            termination_time = now + TERMINATION_GRACE;
            NET_precleanup();
        }
        if (termination_time >= 0 && (now > termination_time || NET_countconnections() < 1))
            exit(0);
        if (now > next_state_write) {
            MSGSAVE_write_state();
            next_state_write = now + STATE_WRITE_INTERVAL;
        }

        NET_dispatch_pre_select(&rx_fds, &tx_fds, &fd_max);
        fd_max = highest_present(&rx_fds, &tx_fds, fd_max);

        if (fd_max >= 0) {
            fd_set sel_rx = rx_fds, sel_tx = tx_fds;
            int r = wait_ready(fd_max + 1, &sel_rx, &sel_tx, 50);
            if (r > 0) {
                NET_dispatch_post_select(&rx_fds, &tx_fds, &sel_rx, &sel_tx, &fd_max);
                continue;
            }
            if (r == 0) {
                NET_dispatch_loop_continue(&rx_fds, &tx_fds, &fd_max);
                continue;
            }
            if (errno != EINTR) {
                VAK_NOTE("Select failed: %s", strerror(errno));
                if (errno == EBADF) {
                    VAK_NOTE("CRITICAL: bad file descriptor, atempting to prune");
                    UTIL_trim_select_badfd(&rx_fds, &tx_fds, &fd_max);
                }
            }
        }
        NET_dispatch_loop_continue(&rx_fds, &tx_fds, &fd_max);
        UTIL_sched_yield();
    }
}
