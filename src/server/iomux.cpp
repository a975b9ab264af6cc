#include "iomux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>

#include "diag.h"
#include "msgsave.h"
#include "net.h"
#include "util.h"

namespace {

constexpr double STATE_WRITE_INTERVAL = 600.0;
constexpr double TERMINATION_GRACE = 2.0;

int highest_present(const fd_set *rx, const fd_set *tx, int fd_max)
{
    for (int fd = fd_max; fd >= 0; fd--)
        if (FD_ISSET(fd, rx) || FD_ISSET(fd, tx))
            return fd;
    return -1;
}

} // namespace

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
            struct timespec ts = {0, 50 * 1000 * 1000};
            int r = pselect(fd_max + 1, &sel_rx, &sel_tx, nullptr, &ts, nullptr);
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
