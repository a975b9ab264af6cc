// vak2.seriald: owns the station's serial ports and shares each among the
// programs that connect for it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>

#include "conf.h"
#include "diag.h"
#include "libvak2.h"
#include "msg.h"
#include "repeater.h"
#include "ser.h"
#include "util.h"

namespace {

// Counts the start-up stages that have succeeded, 0 to 4. main raises it after each one, and
// exit_handler reads it to know what to undo.
int g_sys_init = 0;

// Tears down in reverse order of start-up, and just the stages reached. If REPEATER_init fails,
// the count is still 2, so SER_cleanup and LIBVAK_cleanup run and the other two are skipped.
void exit_handler(void)
{
    UTIL_atexit_set_signal_mask();
    if (g_sys_init >= 4)
        MSG_cleanup();
    if (g_sys_init >= 3)
        REPEATER_cleanup();
    if (g_sys_init >= 2)
        SER_cleanup();
    if (g_sys_init >= 1)
        LIBVAK_cleanup();
    g_sys_init = 0;
}

void loop_continue(fd_set *rx, fd_set *tx, int *max_fd)
{
    SER_dispatch_loop_continue(rx, tx, max_fd);
    REPEATER_dispatch_loop_continue(rx, tx, max_fd);
    MSG_dispatch_loop_continue(rx, tx, max_fd);
}

// Scans down from the old bound, so max_fd must not be lower than a descriptor in use. Gives -1
// when both sets are empty.
int highest_in(const fd_set *rx, const fd_set *tx, int max_fd)
{
    for (int fh = max_fd; fh >= 0; fh--)
        if (FD_ISSET(fh, rx) || FD_ISSET(fh, tx))
            return fh;
    return -1;
}

void IOMUX_main(void)
{
    fd_set rx, tx;
    FD_ZERO(&rx);
    FD_ZERO(&tx);
    int max_fd = -1;
    SER_dispatch_init(&rx, &tx, &max_fd);
    REPEATER_dispatch_init(&rx, &tx, &max_fd);
    MSG_dispatch_init(&rx, &tx, &max_fd);
    while (!UTIL_exit_poll()) {
        SER_dispatch_pre_select(&rx, &tx, &max_fd);
        REPEATER_dispatch_pre_select(&rx, &tx, &max_fd);
        MSG_dispatch_pre_select(&rx, &tx, &max_fd);
        if (max_fd != -1)
            max_fd = highest_in(&rx, &tx, max_fd);
        // With nothing to watch there is no select() to wait in, so the modules get their idle
        // pass here and the processor is yielded.
        if (max_fd == -1) {
            loop_continue(&rx, &tx, &max_fd);
            UTIL_sched_yield();
            continue;
        }
        // select() overwrites the sets it is given; rx and tx must survive as the lasting interest
        // lists, so it works on copies.
        fd_set sel_rx = rx, sel_tx = tx;
        // Set anew each pass because Linux select() changes it. The 50 ms limit keeps idle work
        // and the exit poll going when no descriptor is ready.
        struct timeval tv = {0, 50000};
        int n = select(max_fd + 1, &sel_rx, &sel_tx, NULL, &tv);
        if (n > 0) {
            SER_dispatch_post_select(&rx, &tx, &sel_rx, &sel_tx, &max_fd);
            REPEATER_dispatch_post_select(&rx, &tx, &sel_rx, &sel_tx, &max_fd);
            MSG_dispatch_post_select(&rx, &tx, &sel_rx, &sel_tx, &max_fd);
            continue;
        }
        if (n == 0) {
            loop_continue(&rx, &tx, &max_fd);
            continue;
        }
        if (errno != EINTR) {
            VAK_NOTE("Select failed: %s", strerror(errno));
            // A closed descriptor left in the sets would make each later select() fail the same
            // way.
            if (errno == EBADF) {
                VAK_NOTE("CRITICAL: bad file descriptor, atempting to prune");
                UTIL_trim_select_badfd(&rx, &tx, &max_fd);
            }
        }
        loop_continue(&rx, &tx, &max_fd);
        UTIL_sched_yield();
    }
}

} // namespace

int main(void)
{
    // Registered before the first stage, so every exit() below, including the normal one, passes
    // through exit_handler.
    atexit(exit_handler);
    UTIL_exit_signal_poll_setup();
    if (!LIBVAK_init("VAK-SERIALD")) {
        VAK_ASSERT_FAILED("LIBVAK_init(\"VAK-SERIALD\")");
        exit(1);
    }
    g_sys_init = 1;
    CONF_node *conf;
    if ((conf = CONF_get_default()) == NULL) {
        VAK_ASSERT_FAILED("(conf=CONF_get_default()) != NULL");
        exit(1);
    }
    if (!SER_init(conf)) {
        VAK_ASSERT_FAILED("SER_init(conf)");
        exit(2);
    }
    g_sys_init = 2;
    if (!REPEATER_init(conf)) {
        VAK_ASSERT_FAILED("REPEATER_init(conf)");
        exit(3);
    }
    g_sys_init = 3;
    if (!MSG_init(conf)) {
        VAK_ASSERT_FAILED("MSG_init(conf)");
        exit(4);
    }
    g_sys_init = 4;
    CONF_free(conf);
    UTIL_startupokay();
    IOMUX_main();
    exit(0);
}
