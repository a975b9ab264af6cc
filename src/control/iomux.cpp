// The daemon's server link and its dispatcher thread: one 50 ms select over
// the link and the file registry (the children's pipes).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/select.h>

#include "builtin.h"
#include "control.h"
#include "diag.h"
#include "io.h"
#include "lockretry.h"
#include "util.h"
#include "vakfile.h"

namespace ctl {
// Shared by the dispatcher thread, which drives it through run_hooks under g_iomux_mtx, and the
// main thread, which queues to it and takes messages from it.
VAKMSG_link g_lnk;
}
// Once the thread runs, this is read and written under g_iomux_mtx. It turns TRUE in IOMUX_init,
// and run_hooks clears it when a link hook fails.
BOOL g_lnk_up = FALSE;
pthread_mutex_t g_iomux_mtx = PTHREAD_MUTEX_INITIALIZER;
pthread_t g_iomux_thread;

namespace {

// Tells IOMUX_cleanup whether there is a thread to join; joining one that was not created is
// undefined.
bool g_thread_started = false;
// Set under the mutex by the exit handler; the dispatcher looks at it at
// the top of every cycle, holding no lock in between.
bool g_iomux_stop = false;
bool g_registry_up = false;

void lock()
{
    LOCKRETRY_lock(&g_iomux_mtx, "pthread_mutex_lock(&g_iomux_mtx)");
}

void unlock()
{
    LOCKRETRY_unlock(&g_iomux_mtx, "pthread_mutex_unlock(&g_iomux_mtx)");
}

// Scans downward, so the first descriptor found is the highest: with 4 and 9 set it gives 9, and
// pselect then gets 10. Two empty sets give -1.
int highest_fd(const fd_set *rx, const fd_set *tx)
{
    for (int fd = FD_SETSIZE - 1; fd >= 0; fd--)
        if (FD_ISSET(fd, rx) || FD_ISSET(fd, tx))
            return fd;
    return -1;
}

// H_INIT runs once. Each later cycle runs H_PRE, then H_POST when descriptors are ready, or
// H_CONTINUE after a timeout, an error or a cycle with nothing to watch.
enum Hook { H_INIT, H_PRE, H_CONTINUE, H_POST };

// Under the mutex: the registry's hook, then the link's while it is up. A
// failing link hook marks the link down for good.
void run_hooks(Hook h, fd_set *rx, fd_set *tx, fd_set *sel_rx, fd_set *sel_tx, int *fd_max)
{
    switch (h) {
    case H_INIT:
        VAKFILE_dispatch_init(rx, tx, fd_max, NULL);
        if (g_lnk_up && !VAKMSG_dispatch_init(&g_lnk, rx, tx, fd_max, NULL))
            g_lnk_up = FALSE;
        break;
    case H_PRE:
        VAKFILE_dispatch_pre_select(rx, tx, fd_max);
        if (g_lnk_up && !VAKMSG_dispatch_pre_select(&g_lnk, rx, tx, fd_max))
            g_lnk_up = FALSE;
        break;
    case H_CONTINUE:
        VAKFILE_dispatch_loop_continue(rx, tx, fd_max);
        if (g_lnk_up && !VAKMSG_dispatch_loop_continue(&g_lnk, rx, tx, fd_max))
            g_lnk_up = FALSE;
        break;
    case H_POST:
        // rx and tx are the standing sets of what to watch, which the hooks may change; sel_rx and
        // sel_tx hold what select found ready.
        VAKFILE_dispatch_post_select(rx, tx, sel_rx, sel_tx, fd_max);
        if (g_lnk_up && !VAKMSG_dispatch_post_select(&g_lnk, rx, tx, sel_rx, sel_tx, fd_max))
            g_lnk_up = FALSE;
        break;
    }
}

} // namespace

// The thread comes last because its first act is to lock the mutex and run the hooks of the
// registry and the link, which must exist by then.
BOOL IOMUX_init(CONF_node *conf)
{
    if (!VAKFILE_multi_init())
        return FALSE;
    g_registry_up = true;

    VAKMSG_connect_params cp;
    VAKMSG_init_params(&cp);
    cp.id_str = CONTROL_NAME;
    cp.host_override = CONF_lookup(conf, "Global;RemoteHost");

    memset(&g_lnk, 0, sizeof g_lnk);
    g_lnk_up = FALSE;
    if (!VAKMSG_multi_connect(&cp, &g_lnk))
        return FALSE;
    g_lnk_up = TRUE;
    IO_register_link(&g_lnk);

    int r = pthread_mutex_init(&g_iomux_mtx, NULL);
    if (r != 0) {
        // The pthread calls return their error instead of setting errno, so it is copied there
        // before the failure is reported.
        errno = r;
        VAK_SYSTEM_CALL_FAILED("pthread_mutex_init(&g_iomux_mtx, NULL)");
        return FALSE;
    }
    g_iomux_stop = false;
    // The thread starts with every signal blocked: they are the main
    // thread's to poll.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so blocking before the create leaves no moment in
    // which the thread could take a signal. The old mask comes back whether or not the create
    // succeeds.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    r = pthread_create(&g_iomux_thread, NULL, IOMUX_dispatch, NULL);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (r != 0) {
        errno = r;
        VAK_SYSTEM_CALL_FAILED("pthread_create(&g_iomux_thread, NULL, IOMUX_dispatch, NULL)");
        return FALSE;
    }
    g_thread_started = true;
    return TRUE;
}

// Polls until the link test gives 1 (connected) or -1 (failed); other results mean another pause.
// The mutex is released before the sleep so that the dispatcher can move the connection forward. A
// link already marked down counts as -1.
BOOL IOMUX_postinit()
{
    for (;;) {
        lock();
        BOOL up = g_lnk_up;
        int st = up ? VAKMSG_test_connected_ext(&g_lnk) : -1;
        unlock();
        if (st == -1)
            return FALSE;
        if (st == 1)
            return TRUE;
        UTIL_fsleep(CONTROL_PASS_PAUSE);
    }
}

void *IOMUX_dispatch(void *)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
    fd_set rx, tx, sel_rx, sel_tx;
    FD_ZERO(&rx);
    FD_ZERO(&tx);
    int fd_max = 0;

    lock();
    run_hooks(H_INIT, &rx, &tx, NULL, NULL, &fd_max);
    unlock();
    for (;;) {
        lock();
        // The select below waits at most 50 ms, so a stop request is seen soon without anything
        // having to wake the thread.
        if (g_iomux_stop) {
            unlock();
            break;
        }
        run_hooks(H_PRE, &rx, &tx, NULL, NULL, &fd_max);
        unlock();

        // The hooks may have added or dropped descriptors, so the maximum is taken afresh from the
        // sets. It becomes -1 when both are empty.
        if (fd_max != -1)
            fd_max = highest_fd(&rx, &tx);
        // With nothing to watch there is no select to pace the loop, so the pause keeps it from
        // spinning.
        if (fd_max == -1) {
            lock();
            run_hooks(H_CONTINUE, &rx, &tx, NULL, NULL, &fd_max);
            unlock();
            UTIL_fsleep(CONTROL_PASS_PAUSE);
            continue;
        }
        // pselect overwrites the sets it is given, so it works on copies and the standing sets
        // survive for the next cycle.
        sel_rx = rx;
        sel_tx = tx;
        struct timespec to = {0, 50 * 1000 * 1000};
        int r = pselect(fd_max + 1, &sel_rx, &sel_tx, NULL, &to, NULL);
        // Saved at once, because the locking and the hooks may change errno before it is looked
        // at.
        int err = errno;
        if (r >= 0) {
            lock();
            // A result of 0 is a timeout: no descriptor is ready, so the hooks get their idle turn
            // instead.
            run_hooks(r > 0 ? H_POST : H_CONTINUE, &rx, &tx, &sel_rx, &sel_tx, &fd_max);
            unlock();
            continue;
        }
        // After an error the result sets are unspecified, so H_POST must not run. An interruption
        // passes without a note; for a bad descriptor the standing sets are pruned, as the same
        // select would otherwise fail again.
        lock();
        if (err != EINTR) {
            VAK_NOTE("Select failed: %s", strerror(err));
            if (err == EBADF) {
                VAK_NOTE("CRITICAL: bad file descriptor, atempting to prune");
                UTIL_trim_select_badfd(&rx, &tx, &fd_max);
            }
        }
        run_hooks(H_CONTINUE, &rx, &tx, NULL, NULL, &fd_max);
        unlock();
        UTIL_fsleep(CONTROL_PASS_PAUSE);
    }
    return NULL;
}

// FALSE ends the main loop. Messages are processed after the mutex is released, so a slow handler
// does not keep the dispatcher waiting for it.
BOOL IOMUX_run()
{
    lock();
    BOOL up = g_lnk_up;
    unlock();
    if (!up)
        return FALSE;
    VAKMSG_process_messages(&g_lnk, IOMUX_proc_msg, NULL);
    return TRUE;
}

// Runs on the thread that calls IOMUX_run; the builtins see a message before the children do.
void IOMUX_proc_msg(VAKMSG_proc_msg *pm, void *)
{
    BUILTIN_distribute_msg(pm);
    EXTERNAL_distribute_msg(pm);
}

// The order matters: disconnect while the dispatcher can still send, stop and join it, then
// destroy the link and the registry its hooks use.
void IOMUX_cleanup()
{
    lock();
    BOOL up = g_lnk_up;
    unlock();
    // The dispatcher still runs here, so the termination message leaves.
    if (up)
        VAKMSG_multi_disconnect(&g_lnk);
    if (g_thread_started) {
        lock();
        g_iomux_stop = true;
        // Must be released before the join: the dispatcher needs the mutex to read the flag, and
        // holding it here would deadlock.
        unlock();
        int r = pthread_join(g_iomux_thread, NULL);
        if (r != 0) {
            errno = r;
            VAK_SYSTEM_CALL_FAILED("pthread_join(g_iomux_thread, NULL)");
            // If the join fails the thread may still be running, so the link and the registry are
            // left in place.
            return;
        }
        g_thread_started = false;
    }
    VAKMSG_multi_destroy(&g_lnk);
    if (g_registry_up)
        VAKFILE_multi_destroy();
    g_registry_up = false;
}
