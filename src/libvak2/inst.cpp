// Instrument link: connects the server link and the serial-daemon links in
// a fixed order and multiplexes them with the file registry in one
// dispatcher thread. Lock order: the link's mtx, then one component's own
// lock inside its hook; no two component locks are held together.
#include "inst.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "diag.h"
#include "lockretry.h"
#include "util.h"
#include "vakfile.h"

namespace {

// Brings up a server link and serial links and keeps them served by one dispatcher thread until
// shutdown. INST_connect starts the connections and then the thread, which loops: run_hooks before
// the select, the select, run_hooks after it, with mtx held only around the hooks. The hooks edit
// the descriptor sets the next select watches, and a failing hook clears its link's up flag. The
// calling thread reads those flags under mtx to wait, test or sleep. INST_disconnect closes the
// links while the thread still runs, then joins it before anything is destroyed.
void lock(INST_link *lnk)
{
    LOCKRETRY_lock(&lnk->mtx, "pthread_mutex_lock(&lnk->mtx)");
}

void unlock(INST_link *lnk)
{
    LOCKRETRY_unlock(&lnk->mtx, "pthread_mutex_unlock(&lnk->mtx)");
}

// Gives up the CPU between passes, with mtx released, so that a polling loop neither spins nor
// keeps the other thread from getting the lock.
void yield_briefly()
{
    struct timespec ts = {0, 1};
    nanosleep(&ts, NULL);
}

// H_PRE runs before the select, H_POST when it found ready descriptors, and H_CONTINUE when a pass
// has none to handle: timeout, signal, wake byte, error or empty sets.
enum Hook { H_PRE, H_CONTINUE, H_POST };

// rx and tx last from pass to pass and are what the hooks edit; sel_rx and sel_tx are copies made
// for one select, and only H_POST hands them to the components.
struct Sets {
    fd_set rx, tx;
    fd_set sel_rx, sel_tx;
    int fd_max;
};

// FALSE means the link has failed and makes run_hooks drop it.
BOOL vakmsg_hook(Hook h, VAKMSG_link *l, Sets *s)
{
    switch (h) {
    case H_PRE:
        return VAKMSG_dispatch_pre_select(l, &s->rx, &s->tx, &s->fd_max);
    case H_CONTINUE:
        return VAKMSG_dispatch_loop_continue(l, &s->rx, &s->tx, &s->fd_max);
    case H_POST:
        return VAKMSG_dispatch_post_select(l, &s->rx, &s->tx, &s->sel_rx, &s->sel_tx, &s->fd_max);
    }
    return FALSE;
}

BOOL serial_hook(Hook h, SERIALCOM_link *l, Sets *s)
{
    switch (h) {
    case H_PRE:
        return SERIALCOM_dispatch_pre_select(l, &s->rx, &s->tx, &s->fd_max);
    case H_CONTINUE:
        return SERIALCOM_dispatch_loop_continue(l, &s->rx, &s->tx, &s->fd_max);
    case H_POST:
        return SERIALCOM_dispatch_post_select(l, &s->rx, &s->tx, &s->sel_rx, &s->sel_tx, &s->fd_max);
    }
    return FALSE;
}

BOOL vakfile_hook(Hook h, Sets *s)
{
    switch (h) {
    case H_PRE:
        return VAKFILE_dispatch_pre_select(&s->rx, &s->tx, &s->fd_max);
    case H_CONTINUE:
        return VAKFILE_dispatch_loop_continue(&s->rx, &s->tx, &s->fd_max);
    case H_POST:
        return VAKFILE_dispatch_post_select(&s->rx, &s->tx, &s->sel_rx, &s->sel_tx, &s->fd_max);
    }
    return FALSE;
}

// One hook of every component that is up, in the fixed order; a hook that
// fails marks its own link down for good. Called under mtx.
void run_hooks(INST_link *lnk, Hook h, Sets *s)
{
    // The registry has no up flag, so its result is not used and it is served in every pass.
    vakfile_hook(h, s);
    if (lnk->msg_lnk_up && !vakmsg_hook(h, &lnk->msg_lnk, s))
        lnk->msg_lnk_up = FALSE;
    if (lnk->sc_lnk_enabled && lnk->sc_lnk_up && !serial_hook(h, &lnk->sc_lnk, s))
        lnk->sc_lnk_up = FALSE;
    if (lnk->log_sc_lnk_enabled && lnk->log_sc_lnk_up && !serial_hook(h, &lnk->log_sc_lnk, s))
        lnk->log_sc_lnk_up = FALSE;
    for (LL_NODE *n = lnk->ext_sc_links.head; n != NULL; n = n->next) {
        INST_ext_link *e = (INST_ext_link *)n->data;
        if (e->lnk_up && !serial_hook(h, e->lnk, s))
            e->lnk_up = FALSE;
    }
}

// Searches downwards, so the first hit is the highest: 5 in rx and 9 in tx give 9. Two empty sets
// give -1, which the dispatcher takes as nothing to select on.
int highest_fd(const Sets *s)
{
    for (int fd = FD_SETSIZE - 1; fd >= 0; fd--) {
        if (FD_ISSET(fd, &s->rx) || FD_ISSET(fd, &s->tx))
            return fd;
    }
    return -1;
}

// Thread body: registers the thread with every component that is up, then loops until stop_thd is
// set. Each pass takes mtx afresh for each round of hooks and never holds it in the select, so the
// other threads wait for one round at most.
void *INST_dispatch(void *arg)
{
    INST_link *lnk = (INST_link *)arg;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // The default action of SIGUSR1 would end the process; with an empty handler the signal merely
    // breaks the select off with EINTR.
    sa.sa_handler = UTIL_empty_sighandler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGUSR1, &sa, NULL) != 0)
        VAK_ASSERT_FAILED_ERRNO("sigaction(SIGUSR1, &sa, NULL) == 0");
    // SIGUSR1 gets through only inside the select, so no wake-up is lost
    // between the pre-select pass and the select.
    sigset_t sel_mask = all;
    sigdelset(&sel_mask, SIGUSR1);

    Sets s;
    FD_ZERO(&s.rx);
    FD_ZERO(&s.tx);
    s.fd_max = 0;
    const int wake = lnk->wake_fds[0];

    lock(lnk);
    VAKFILE_dispatch_init(&s.rx, &s.tx, &s.fd_max, lnk->thd);
    if (lnk->msg_lnk_up && !VAKMSG_dispatch_init(&lnk->msg_lnk, &s.rx, &s.tx, &s.fd_max, lnk->thd))
        lnk->msg_lnk_up = FALSE;
    if (lnk->sc_lnk_enabled && lnk->sc_lnk_up &&
        !SERIALCOM_dispatch_init(&lnk->sc_lnk, &s.rx, &s.tx, &s.fd_max, lnk->thd))
        lnk->sc_lnk_up = FALSE;
    if (lnk->log_sc_lnk_enabled && lnk->log_sc_lnk_up &&
        !SERIALCOM_dispatch_init(&lnk->log_sc_lnk, &s.rx, &s.tx, &s.fd_max, lnk->thd))
        lnk->log_sc_lnk_up = FALSE;
    for (LL_NODE *n = lnk->ext_sc_links.head; n != NULL; n = n->next) {
        INST_ext_link *e = (INST_ext_link *)n->data;
        if (e->lnk_up && !SERIALCOM_dispatch_init(e->lnk, &s.rx, &s.tx, &s.fd_max, lnk->thd))
            e->lnk_up = FALSE;
    }
    unlock(lnk);

    for (;;) {
        lock(lnk);
        // Tested under mtx at the top of each pass, so no hook runs once the stop has been seen.
        if (lnk->stop_thd) {
            unlock(lnk);
            break;
        }
        run_hooks(lnk, H_PRE, &s);
        unlock(lnk);

        // Worked out anew from the sets, because the hooks may have added or removed descriptors
        // since the last pass.
        s.fd_max = highest_fd(&s);
        // With no descriptor to watch the select is skipped, but the components still get their
        // H_CONTINUE pass. The wake pipe is not watched here; a stop is noticed at the top of the
        // next pass.
        if (s.fd_max < 0) {
            lock(lnk);
            run_hooks(lnk, H_CONTINUE, &s);
            unlock(lnk);
            yield_briefly();
            continue;
        }
        // pselect overwrites the sets it is given, so it works on copies and the standing sets
        // survive.
        s.sel_rx = s.rx;
        s.sel_tx = s.tx;
        // The wake pipe goes into the copy only, so no component sees it and highest_fd does not
        // count it. Its number can still be the highest: with fd_max 7 and wake 9, top is 9 and
        // pselect gets 10.
        FD_SET(wake, &s.sel_rx);
        int top = s.fd_max > wake ? s.fd_max : wake;
        struct timespec to = {0, 50 * 1000 * 1000};
        int r = pselect(top + 1, &s.sel_rx, &s.sel_tx, NULL, &to, &sel_mask);
        // Saved at once, since the calls that follow may change errno.
        int err = errno;
        if (r > 0 && FD_ISSET(wake, &s.sel_rx)) {
            UTIL_wake_pipe_drain(lnk->wake_fds);
            FD_CLR(wake, &s.sel_rx);
            // The wake byte is no component's business. When it was the only event, r falls from 1
            // to 0 and the pass goes on as a timeout with H_CONTINUE.
            r--;
        }
        if (r > 0) {
            lock(lnk);
            run_hooks(lnk, H_POST, &s);
            unlock(lnk);
        } else if (r == 0 || err == EINTR) {
            lock(lnk);
            run_hooks(lnk, H_CONTINUE, &s);
            unlock(lnk);
        } else {
            lock(lnk);
            VAK_NOTE("Select failed: %s", strerror(err));
            if (err == EBADF) {
                VAK_NOTE("CRITICAL: bad file descriptor, atempting to prune");
                // A single closed descriptor makes the whole select fail, and would do so in every
                // pass while it stays in the sets.
                UTIL_trim_select_badfd(&s.rx, &s.tx, &s.fd_max);
            }
            // Only INST_connect sets this to TRUE, so after one failed select core_up stays FALSE.
            // The loop itself goes on, because INST_disconnect needs it for the closing requests.
            lnk->status_ok = FALSE;
            run_hooks(lnk, H_CONTINUE, &s);
            unlock(lnk);
            yield_briefly();
        }
    }
    return NULL;
}

// fh is set to -1 because the 0 left by memset is a valid descriptor.
void zero_serial(SERIALCOM_link *l)
{
    memset(l, 0, sizeof *l);
    l->fh = -1;
}

// Links that must be up: the select, the server link, the enabled ports.
// Called under mtx.
BOOL core_up(INST_link *lnk)
{
    if (!lnk->status_ok || !lnk->msg_lnk_up)
        return FALSE;
    if (lnk->sc_lnk_enabled && !lnk->sc_lnk_up)
        return FALSE;
    if (lnk->log_sc_lnk_enabled && !lnk->log_sc_lnk_up)
        return FALSE;
    return TRUE;
}

} // namespace

// Starts the extra links first, then the server link, the serial port and the log port, and last
// the dispatcher. TRUE means the connections are under way, not that they stand;
// INST_wait_connected finds that out. A NULL sc_params or log_sc_params leaves that port disabled.
BOOL INST_connect(INST_link *lnk, const VAKMSG_connect_params *msg_params, const SERIALD_connect_params *sc_params,
                  const SERIALD_connect_params *log_sc_params, ...)
{
    lnk->msg_lnk_up = lnk->sc_lnk_up = lnk->log_sc_lnk_up = FALSE;
    lnk->sc_lnk_enabled = lnk->log_sc_lnk_enabled = FALSE;
    memset(&lnk->msg_lnk, 0, sizeof lnk->msg_lnk);
    lnk->msg_lnk.fh = -1;
    zero_serial(&lnk->sc_lnk);
    zero_serial(&lnk->log_sc_lnk);
    LL_init(&lnk->ext_sc_links);
    // Stays NULL until a thread is about to be created; INST_disconnect takes NULL as nothing to
    // stop.
    lnk->thd = NULL;
    lnk->stop_thd = FALSE;
    lnk->wake_fds[0] = lnk->wake_fds[1] = -1;

    va_list ap;
    va_start(ap, log_sc_params);
    for (;;) {
        SERIALCOM_link *sl = va_arg(ap, SERIALCOM_link *);
        // A NULL link ends the list before its partner is read, so a single NULL is enough.
        if (sl == NULL)
            break;
        const SERIALD_connect_params *cps = va_arg(ap, const SERIALD_connect_params *);
        if (cps == NULL)
            break;
        zero_serial(sl);
        if (!SERIALCOM_multi_connect(cps, sl)) {
            va_end(ap);
            return FALSE;
        }
        // The entry holds only the pointer, so the caller's link object must last until
        // INST_disconnect has returned.
        INST_ext_link e = {sl, TRUE, FALSE};
        LL_insert_tail(&lnk->ext_sc_links, &e, sizeof e);
    }
    va_end(ap);

    lnk->status_ok = TRUE;
    VAKFILE_multi_init();

    if (!VAKMSG_multi_connect(msg_params, &lnk->msg_lnk))
        return FALSE;
    lnk->msg_lnk_up = TRUE;
    if (sc_params != NULL) {
        // Enabled is set before the attempt and up only after it succeeded, so core_up reports a
        // requested port that did not start as a failure.
        lnk->sc_lnk_enabled = TRUE;
        if (!SERIALCOM_multi_connect(sc_params, &lnk->sc_lnk))
            return FALSE;
        lnk->sc_lnk_up = TRUE;
    }
    if (log_sc_params != NULL) {
        lnk->log_sc_lnk_enabled = TRUE;
        if (!SERIALCOM_multi_connect(log_sc_params, &lnk->log_sc_lnk))
            return FALSE;
        lnk->log_sc_lnk_up = TRUE;
    }

    int r = pthread_mutex_init(&lnk->mtx, NULL);
    if (r != 0) {
        // pthread functions return their error instead of setting errno, so it is put there for
        // the report.
        errno = r;
        VAK_SYSCALL_FAILED("pthread_mutex_init(&lnk->mtx, NULL)");
        return FALSE;
    }
    if (!UTIL_wake_pipe_open(lnk->wake_fds))
        return FALSE;
    if ((lnk->thd = (pthread_t *)malloc(sizeof(pthread_t))) == NULL) {
        VAK_ASSERT_FAILED("(lnk->thd=(pthread_t *)malloc(sizeof(pthread_t))) != NULL");
        return FALSE;
    }
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the signal mask. With all signals blocked here, none can reach the
    // dispatcher before it has set its own mask and handler; the caller's mask is restored below.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Held until the handle is stored: the dispatcher hands it to every
    // component as the thread to wake.
    lock(lnk);
    r = pthread_create(lnk->thd, NULL, INST_dispatch, lnk);
    unlock(lnk);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED("pthread_create(lnk->thd, NULL, INST_dispatch, lnk)");
        free(lnk->thd);
        // Back to NULL, so that INST_disconnect does not try to join a thread that never started.
        lnk->thd = NULL;
        return FALSE;
    }
    return TRUE;
}

BOOL INST_set_link_optional(INST_link *lnk, SERIALCOM_link *sl)
{
    BOOL found = FALSE;
    lock(lnk);
    for (LL_NODE *n = lnk->ext_sc_links.head; n != NULL; n = n->next) {
        INST_ext_link *e = (INST_ext_link *)n->data;
        if (e->lnk == sl) {
            found = e->optional = TRUE;
            SERIALCOM_set_wait_open(sl);
        }
    }
    unlock(lnk);
    return found;
}

// Polls without a time limit of its own. A negative state from a required link ends the wait with
// FALSE, 0 means still connecting, and TRUE needs every required link positive in the same round.
BOOL INST_wait_connected(INST_link *lnk)
{
    for (;;) {
        lock(lnk);
        if (!core_up(lnk)) {
            unlock(lnk);
            return FALSE;
        }
        int st[3];
        st[0] = VAKMSG_test_connected_ext(&lnk->msg_lnk);
        // A disabled port counts as connected, so it holds nothing up.
        st[1] = lnk->sc_lnk_enabled ? SERIALCOM_test_connected_ext(&lnk->sc_lnk) : 1;
        st[2] = lnk->log_sc_lnk_enabled ? SERIALCOM_test_connected_ext(&lnk->log_sc_lnk) : 1;
        BOOL all = TRUE;
        for (int v : st) {
            if (v < 0) {
                unlock(lnk);
                return FALSE;
            }
            if (v == 0)
                all = FALSE;
        }
        for (LL_NODE *n = lnk->ext_sc_links.head; n != NULL; n = n->next) {
            INST_ext_link *e = (INST_ext_link *)n->data;
            // An optional link is not waited for: a network port whose
            // connect hangs would hold the start while the instrument's
            // data piles up; the program takes it up when it comes.
            if (e->optional)
                continue;
            int v = e->lnk_up ? SERIALCOM_test_connected_ext(e->lnk) : -1;
            if (v < 0) {
                unlock(lnk);
                return FALSE;
            }
            if (v == 0)
                all = FALSE;
        }
        unlock(lnk);
        if (all)
            return TRUE;
        yield_briefly();
    }
}

BOOL INST_test_connected(INST_link *lnk)
{
    lock(lnk);
    BOOL ok = core_up(lnk);
    if (ok && !VAKMSG_test_connected(&lnk->msg_lnk))
        ok = FALSE;
    if (ok && lnk->sc_lnk_enabled && !SERIALCOM_test_connected(&lnk->sc_lnk))
        ok = FALSE;
    if (ok && lnk->log_sc_lnk_enabled && !SERIALCOM_test_connected(&lnk->log_sc_lnk))
        ok = FALSE;
    for (LL_NODE *n = lnk->ext_sc_links.head; ok && n != NULL; n = n->next) {
        INST_ext_link *e = (INST_ext_link *)n->data;
        if (!e->optional && (!e->lnk_up || !SERIALCOM_test_connected(e->lnk)))
            ok = FALSE;
    }
    unlock(lnk);
    return ok;
}

// Sleeps in steps of at most 0.25 s so that a lost link or an exit request is noticed early: 0.6 s
// becomes about 0.25, 0.25 and 0.1. With a time of 0 or less it still makes one test before
// returning TRUE.
BOOL INST_sleep(INST_link *lnk, double time)
{
    FTIME wake = UTIL_ftime() + time;
    for (;;) {
        if (!INST_test_connected(lnk) || UTIL_exit_poll())
            return FALSE;
        double left = wake - UTIL_ftime();
        if (left > 0)
            UTIL_fsleep(left < 0.25 ? left : 0.25);
        if (wake <= UTIL_ftime())
            return TRUE;
    }
}

void INST_logecho(INST_link *lnk, const char *rec)
{
    if (lnk == NULL || rec == NULL)
        return;
    // Only the flags are read under mtx; the write is issued after its release, so it does not
    // hold up the dispatcher. With the port disabled or down the record is dropped.
    lock(lnk);
    BOOL on = lnk->log_sc_lnk_enabled && lnk->log_sc_lnk_up;
    unlock(lnk);
    if (on)
        SERIALCOM_issue_write_string(&lnk->log_sc_lnk, rec);
}

// Ends in a fixed order: close requests, thread stop, join, destruction. A second call returns at
// once because thd is NULL by then.
void INST_disconnect(INST_link *lnk)
{
    if (lnk->thd == NULL)
        return;
    lock(lnk);
    BOOL sc = lnk->sc_lnk_enabled && lnk->sc_lnk_up;
    BOOL log_sc = lnk->log_sc_lnk_enabled && lnk->log_sc_lnk_up;
    BOOL msg = lnk->msg_lnk_up;
    // A private copy of the entries, so the flags can be read below without mtx, which the
    // dispatcher needs in order to carry out the closing.
    LL_TYPE ext;
    LL_init(&ext);
    for (LL_NODE *n = lnk->ext_sc_links.head; n != NULL; n = n->next)
        LL_insert_tail(&ext, n->data, sizeof(INST_ext_link));
    unlock(lnk);

    // The closing requests and the termination message need the
    // dispatcher, so it keeps running through them.
    if (sc)
        SERIALCOM_multi_disconnect(&lnk->sc_lnk);
    if (log_sc)
        SERIALCOM_multi_disconnect(&lnk->log_sc_lnk);
    if (msg)
        VAKMSG_multi_disconnect(&lnk->msg_lnk);
    for (LL_NODE *n = ext.head; n != NULL; n = n->next) {
        INST_ext_link *e = (INST_ext_link *)n->data;
        if (e->lnk_up)
            SERIALCOM_multi_disconnect(e->lnk);
    }

    lock(lnk);
    lnk->stop_thd = TRUE;
    unlock(lnk);
    // Sent after the flag is set, so the woken dispatcher finds it and need not sit out the 50 ms.
    UTIL_wake_pipe_signal(lnk->wake_fds);
    int r = pthread_join(*lnk->thd, NULL);
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED("pthread_join(*lnk->thd, NULL)");
        LL_clear(&ext);
        // If the join fails the thread may still be running, so its links, pipe and mutex are left
        // in place.
        return;
    }
    free(lnk->thd);
    lnk->thd = NULL;
    UTIL_wake_pipe_close(lnk->wake_fds);

    // Goes by enabled, not up: a port that failed along the way still has to be destroyed.
    if (lnk->sc_lnk_enabled)
        SERIALCOM_multi_destroy(&lnk->sc_lnk);
    if (lnk->log_sc_lnk_enabled)
        SERIALCOM_multi_destroy(&lnk->log_sc_lnk);
    VAKMSG_multi_destroy(&lnk->msg_lnk);
    for (LL_NODE *n = ext.head; n != NULL; n = n->next)
        SERIALCOM_multi_destroy(((INST_ext_link *)n->data)->lnk);
    VAKFILE_multi_destroy();
    LL_clear(&ext);
    LL_clear(&lnk->ext_sc_links);
    pthread_mutex_destroy(&lnk->mtx);
}
