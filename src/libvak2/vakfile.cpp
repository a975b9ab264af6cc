#include "vakfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "diag.h"
#include "lockretry.h"
#include "util.h"

double g_vakfile_stall_timeout = 10.0;
size_t g_vakfile_input_limit = 1024 * 1024;
size_t g_vakfile_input_total = 16 * 1024 * 1024;

namespace {

pthread_mutex_t g_vakfile_open_files_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_vakfile_cond;
pthread_once_t g_vakfile_cond_once = PTHREAD_ONCE_INIT;
// Registration order; entries are heap records so that pointers stay put.
std::vector<VAKFILE_entry *> g_vakfile_open_files;
fd_set g_vakfile_close_files;
int g_vakfile_close_count;
pthread_t g_vakfile_dispatcher_thread;
bool g_vakfile_own_thread;
std::atomic<bool> g_vakfile_stop;
pthread_t g_vakfile_signal_thread;
bool g_vakfile_have_signal_thread;

const size_t READ_CHUNK = 256;
const size_t NO_STOP = (size_t)-1;
const double WAIT_SLICE = 0.05;

void cond_setup()
{
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    if (pthread_cond_init(&g_vakfile_cond, &ca) != 0)
        VAK_SYSCALL_FAILED("pthread_cond_init(&g_vakfile_cond, NULL)");
    pthread_condattr_destroy(&ca);
}

void reg_lock()
{
    LOCKRETRY_lock(&g_vakfile_open_files_mutex, "pthread_mutex_lock(&g_vakfile_open_files_mutex)");
}

void reg_unlock()
{
    LOCKRETRY_unlock(&g_vakfile_open_files_mutex, "pthread_mutex_unlock(&g_vakfile_open_files_mutex)");
}

double mono_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Waits at most one slice on the registry condition; the mutex is held.
void wait_slice()
{
    pthread_once(&g_vakfile_cond_once, cond_setup);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_nsec += (long)(WAIT_SLICE * 1e9);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    int r = pthread_cond_timedwait(&g_vakfile_cond, &g_vakfile_open_files_mutex, &ts);
    if (r != 0 && r != ETIMEDOUT && r != EINTR) {
        VAK_NOTE("Unknown error on pthread_cond_timedwait: %d:%s.  Inconsistant sycronization (I'm going to "
                 "deadlock!), panic!",
                 r, strerror(r));
        _exit(1);
    }
}

void wake_waiters()
{
    pthread_once(&g_vakfile_cond_once, cond_setup);
    pthread_cond_broadcast(&g_vakfile_cond);
}

// Called with the mutex held; the signal goes out after the caller unlocks.
struct Wake {
    bool have = false;
    pthread_t thd{};
    void take()
    {
        have = g_vakfile_have_signal_thread;
        thd = g_vakfile_signal_thread;
    }
    void send() const
    {
        if (have && !pthread_equal(thd, pthread_self()))
            pthread_kill(thd, SIGUSR1);
    }
};

VAKFILE_entry *find_entry(int fh)
{
    for (VAKFILE_entry *pf : g_vakfile_open_files)
        if (pf->fh == fh)
            return pf;
    return nullptr;
}

VAKFILE_entry *add_entry(int fh, VAKFILE_mode mode)
{
    auto *pf = (VAKFILE_entry *)calloc(1, sizeof(VAKFILE_entry));
    if (!VAK_CHECK(pf != NULL))
        return nullptr;
    pf->fh = fh;
    pf->mode = mode;
    g_vakfile_open_files.push_back(pf);
    return pf;
}

bool limit_in_force(const VAKFILE_entry *pf)
{
    return pf->buffer_flush_limit != 0 && pf->buffer_flush_limit != (size_t)-1;
}

void mark_close(int fh)
{
    if (!FD_ISSET(fh, &g_vakfile_close_files)) {
        FD_SET(fh, &g_vakfile_close_files);
        g_vakfile_close_count++;
    }
}

BYTE *held(const VAKFILE_entry *pf)
{
    return pf->buffer + pf->buffer_head;
}

// Last non-blocking write attempt, close unless detached, free.
void remove_entry(VAKFILE_entry *pf)
{
    if (pf->mode == VAKFILE_WRITE && !pf->failed && pf->buffer && pf->buffer_off > 0) {
        ssize_t r = write(pf->fh, held(pf), pf->buffer_off);
        (void)r;
    }
    if (!pf->dettached)
        close(pf->fh);
    free(pf->buffer);
    for (auto it = g_vakfile_open_files.begin(); it != g_vakfile_open_files.end(); ++it) {
        if (*it == pf) {
            g_vakfile_open_files.erase(it);
            break;
        }
    }
    free(pf);
    wake_waiters();
}

// The descriptor stays open and registered: only its owner's close lets the
// number go, so that a later open cannot inherit the owner's records.
void mark_failed(VAKFILE_entry *pf, fd_set *rx_fds, fd_set *tx_fds)
{
    pf->failed = TRUE;
    pf->in_flush = FALSE;
    pf->buffer_off = 0;
    pf->buffer_head = 0;
    FD_CLR(pf->fh, rx_fds);
    FD_CLR(pf->fh, tx_fds);
    wake_waiters();
}

// Moves the held bytes into a zero-filled buffer of the rounded-up size;
// false, with the entry unchanged, when that cannot be had.
bool regrow(VAKFILE_entry *pf, size_t need)
{
    size_t sz = 0;
    BYTE *nb = UTIL_roundup_p2_size(need, &sz) ? (BYTE *)calloc(sz, 1) : NULL;
    if (nb == NULL)
        return false;
    if (pf->buffer_off > 0)
        memcpy(nb, held(pf), pf->buffer_off);
    free(pf->buffer);
    pf->buffer = nb;
    pf->buffer_head = 0;
    pf->buffer_max = sz;
    return true;
}

void compact(VAKFILE_entry *pf)
{
    if (pf->buffer_head == 0)
        return;
    memmove(pf->buffer, held(pf), pf->buffer_off);
    pf->buffer_head = 0;
}

// Room behind the held bytes for need bytes held in all. Moving them to the
// front costs what they are; it is done only when that leaves a quarter of
// the buffer free, and otherwise the buffer doubles, so that each byte is
// moved a bounded number of times.
bool make_room(VAKFILE_entry *pf, size_t need)
{
    if (pf->buffer && pf->buffer_head + need <= pf->buffer_max)
        return true;
    if (pf->buffer && need <= pf->buffer_max - pf->buffer_max / 4) {
        compact(pf);
        return true;
    }
    return regrow(pf, pf->buffer && need <= pf->buffer_max ? pf->buffer_max : need);
}

// Output that cannot be held is dropped with what was pending.
bool grow_output(VAKFILE_entry *pf, size_t need)
{
    if (make_room(pf, need))
        return true;
    VAK_ASSERT_FAILED_ERRNO("(pf->buffer=malloc(pf->buffer_max)) == NULL");
    free(pf->buffer);
    pf->buffer = NULL;
    pf->buffer_head = 0;
    pf->buffer_max = 0;
    pf->buffer_off = 0;
    return false;
}

// Input that cannot be held is dropped; what was buffered stays.
bool grow_input(VAKFILE_entry *pf, size_t need)
{
    if (make_room(pf, need))
        return true;
    VAK_ASSERT_FAILED_ERRNO("(pf->buffer=calloc(pf->buffer_max,1)) != NULL");
    return false;
}

// Takes n bytes from the front at the cost of their own length: the held
// rest moves to the front only once it is smaller than what was taken
// before it.
void consume(VAKFILE_entry *pf, size_t n)
{
    pf->scanned = pf->scanned > n ? pf->scanned - n : 0;
    pf->line_from = pf->line_from > n ? pf->line_from - n : 0;
    if (n >= pf->buffer_off) {
        pf->buffer_off = 0;
        pf->buffer_head = 0;
        return;
    }
    pf->buffer_head += n;
    pf->buffer_off -= n;
    if (pf->buffer_head >= pf->buffer_off)
        compact(pf);
}

void drop_input(VAKFILE_entry *pf)
{
    pf->buffer_off = 0;
    pf->buffer_head = 0;
    pf->scanned = 0;
    pf->line_from = 0;
}

bool fd_fits_select(int fh, const char *what)
{
    if (fh < FD_SETSIZE)
        return true;
    VAK_NOTE("Descriptor %d of %s is beyond the select limit (%d), refused", fh, what, FD_SETSIZE);
    return false;
}

// Waits, with the mutex held, until the entry has no pending output or is
// gone; gives up after g_vakfile_stall_timeout seconds without progress.
void wait_drained(int fh)
{
    double progress_at = mono_now();
    size_t last_off = (size_t)-1;
    bool woken = false;
    for (;;) {
        VAKFILE_entry *pf = find_entry(fh);
        if (pf == nullptr)
            return;
        if (pf->mode == VAKFILE_READ) {
            drop_input(pf);
            return;
        }
        if (pf->failed || pf->buffer == NULL || pf->buffer_off == 0)
            return;
        pf->in_flush = TRUE;
        if (pf->buffer_off < last_off)
            progress_at = mono_now();
        last_off = pf->buffer_off;
        if (mono_now() - progress_at > g_vakfile_stall_timeout) {
            VAK_NOTE("No progress writing %zu bytes to file %d for %.1f s, giving up", pf->buffer_off, fh,
                     g_vakfile_stall_timeout);
            return;
        }
        if (!woken) {
            Wake w;
            w.take();
            w.send();
            woken = true;
        }
        wait_slice();
    }
}

// strchr would also match the terminator of stop_chars; a NUL byte of the
// input is no delimiter.
bool is_stop(char c, const char *stop_chars)
{
    return c != '\0' && strchr(stop_chars, c) != NULL;
}

// Moves the start of the pending line past the last stop among the held
// bytes from `from` on.
void mark_line_from(VAKFILE_entry *pf, size_t from)
{
    if (pf->buffer == NULL || pf->scan_stops[0] == '\0')
        return;
    for (size_t i = pf->buffer_off; i > from; i--) {
        if (is_stop((char)held(pf)[i - 1], pf->scan_stops)) {
            pf->line_from = i;
            return;
        }
    }
}

// Each line reader's part of g_vakfile_input_total.
size_t line_share()
{
    size_t readers = 0;
    for (const VAKFILE_entry *pf : g_vakfile_open_files)
        readers += pf->mode == VAKFILE_READ && !pf->failed && pf->scan_stops[0] != '\0';
    size_t share = readers > 0 ? g_vakfile_input_total / readers : g_vakfile_input_total;
    return share > READ_CHUNK ? share : READ_CHUNK;
}

// What the dispatcher may read into a read entry: the pending line stays
// within the limit, and the complete lines ahead of it within the bound in
// all, so that a writer of many short lines is not held by their number.
// Complete lines also stay within the entry's share of the total for all
// line readers, so that many writers together are held by their pipes,
// not the reader's memory; a pending line alone is always read on, or it
// could never end.
size_t input_room(const VAKFILE_entry *pf, size_t share)
{
    size_t line = pf->buffer_off > pf->line_from ? pf->buffer_off - pf->line_from : 0;
    size_t all = g_vakfile_input_limit * VAKFILE_INPUT_LINES_FACTOR;
    if (line >= g_vakfile_input_limit || pf->buffer_off >= all || (pf->line_from > 0 && pf->line_from >= share))
        return 0;
    size_t room = g_vakfile_input_limit - line;
    if (all - pf->buffer_off < room)
        room = all - pf->buffer_off;
    if (pf->line_from > 0 && share - pf->line_from < room)
        room = share - pf->line_from;
    return room;
}

// The offset of the first stop in the held input, or NO_STOP. Only the
// bytes after those already scanned for the same stops are looked at, so
// that a reader polling for a long line does not rescan it every time.
size_t find_stop(VAKFILE_entry *pf, const char *stop_chars)
{
    if (strncmp(pf->scan_stops, stop_chars, sizeof pf->scan_stops) != 0) {
        // A longer set is cut short here and never matches: always rescanned.
        size_t n = strnlen(stop_chars, sizeof pf->scan_stops - 1);
        memcpy(pf->scan_stops, stop_chars, n);
        pf->scan_stops[n] = '\0';
        pf->scanned = 0;
        pf->line_from = 0;
        mark_line_from(pf, 0);
    }
    for (size_t i = pf->scanned; pf->buffer != NULL && i < pf->buffer_off; i++) {
        if (is_stop((char)held(pf)[i], stop_chars)) {
            pf->scanned = i;
            return i;
        }
    }
    pf->scanned = pf->buffer_off;
    return NO_STOP;
}

// The first stop of the held input, or NO_STOP, for a line reader. Held
// input that reached the limit without a stop is a line too long to keep:
// it is dropped, and so is its rest up to its stop as that comes in;
// *dropped tells that such a line began.
size_t settle_line(VAKFILE_entry *pf, const char *stop_chars, bool *dropped)
{
    for (;;) {
        size_t i = find_stop(pf, stop_chars);
        if (pf->skip_line) {
            if (i == NO_STOP) {
                drop_input(pf);
                return NO_STOP;
            }
            consume(pf, i + 1);
            pf->skip_line = FALSE;
            continue;
        }
        if (i == NO_STOP && pf->buffer_off >= g_vakfile_input_limit) {
            drop_input(pf);
            pf->skip_line = TRUE;
            *dropped = true;
        }
        return i;
    }
}

// Outside the registry's lock: a console reads its own standard error
// through the registry.
void report_dropped(int fh)
{
    VAK_NOTE("Input line of more than %zu bytes on file %d dropped up to its end", g_vakfile_input_limit, fh);
}

size_t readuntil_locked(int fh, char *pd, size_t max_read, const char *stop_chars, bool *dropped)
{
    VAKFILE_entry *pf = find_entry(fh);
    if (pf == nullptr || pf->mode != VAKFILE_READ) {
        VAK_NOTE("Unable to read from file %d", fh);
        return NO_STOP;
    }
    size_t stop = settle_line(pf, stop_chars, dropped);
    if (pf->buffer == NULL || pf->buffer_off == 0) {
        if (pf->failed && !pf->fail_reported) {
            VAK_NOTE("Unable to read from file %d", fh);
            pf->fail_reported = TRUE;
        }
        return NO_STOP;
    }
    size_t n = pf->buffer_off < max_read ? pf->buffer_off : max_read;
    size_t len;
    if (stop != NO_STOP && stop < n)
        len = stop;
    else if (pf->buffer_off > n)
        len = n - 1; // longer than the caller's room: the line comes in pieces
    else
        return NO_STOP;
    memcpy(pd, held(pf), len);
    pd[len] = '\0';
    consume(pf, len + 1);
    return len;
}

void raise_max(int fh, int *fd_max)
{
    if (fd_max && fh > *fd_max)
        *fd_max = fh;
}

void *VAKFILE_dispatch(void *)
{
    sigset_t all, waitmask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = UTIL_empty_sighandler;
    sigfillset(&sa.sa_mask);
    if (sigaction(SIGUSR1, &sa, NULL) != 0)
        VAK_ASSERT_FAILED_ERRNO("sigaction(SIGUSR1, &sa, NULL) == 0");
    // SIGUSR1 gets through only inside the select, so that no wake-up is
    // spent between the pre-select pass and the select.
    waitmask = all;
    sigdelset(&waitmask, SIGUSR1);

    fd_set rx_fds, tx_fds;
    FD_ZERO(&rx_fds);
    FD_ZERO(&tx_fds);
    int fd_max = 0;
    VAKFILE_dispatch_init(&rx_fds, &tx_fds, &fd_max, NULL);

    while (!g_vakfile_stop.load()) {
        VAKFILE_dispatch_pre_select(&rx_fds, &tx_fds, &fd_max);
        while (fd_max >= 0 && !FD_ISSET(fd_max, &rx_fds) && !FD_ISSET(fd_max, &tx_fds))
            fd_max--;
        fd_set sel_rx = rx_fds, sel_tx = tx_fds;
        struct timespec to = {0, (long)(WAIT_SLICE * 1e9)};
        int r = pselect(fd_max + 1, fd_max >= 0 ? &sel_rx : NULL, fd_max >= 0 ? &sel_tx : NULL, NULL, &to,
                        &waitmask);
        if (r > 0) {
            VAKFILE_dispatch_post_select(&rx_fds, &tx_fds, &sel_rx, &sel_tx, &fd_max);
        } else if (r == 0 || errno == EINTR) {
            VAKFILE_dispatch_loop_continue(&rx_fds, &tx_fds, &fd_max);
        } else {
            VAK_NOTE("Select failed: %s", strerror(errno));
            if (errno == EBADF) {
                VAK_NOTE("CRITICAL: bad file descriptor, atempting to prune");
                UTIL_trim_select_badfd(&rx_fds, &tx_fds, &fd_max);
            }
            VAKFILE_dispatch_loop_continue(&rx_fds, &tx_fds, &fd_max);
            UTIL_sched_yield();
        }
    }
    return NULL;
}

// The write-mode entry of fh with the registry locked, or null (unlocked,
// reported) when there is none.
VAKFILE_entry *lock_writable(int fh)
{
    if (fh == -1)
        return nullptr;
    reg_lock();
    VAKFILE_entry *pf = find_entry(fh);
    if (pf == nullptr || pf->mode != VAKFILE_WRITE) {
        VAK_NOTE("Unable to write to file %d", fh);
        reg_unlock();
        return nullptr;
    }
    return pf;
}

void vakfile_vprintf(int fh, const char *fmt, va_list ap)
{
    VAKFILE_entry *pf = lock_writable(fh);
    if (pf == nullptr)
        return;
    if (pf->failed) {
        reg_unlock();
        return;
    }
    size_t needed = 0;
    for (;;) {
        if (pf->buffer && pf->buffer_head + pf->buffer_off < pf->buffer_max) {
            size_t space = pf->buffer_max - pf->buffer_head - pf->buffer_off;
            va_list aq;
            va_copy(aq, ap);
            int n = vsnprintf((char *)held(pf) + pf->buffer_off, space, fmt, aq);
            va_end(aq);
            if (n < 0) {
                // A conversion the formatter refuses fails at every size.
                VAK_ASSERT_FAILED_ERRNO("vsnprintf(pf->buffer + pf->buffer_off, space, fmt, aq) >= 0");
                break;
            }
            if ((size_t)n < space) {
                pf->buffer_off += (size_t)n;
                break;
            }
            needed = (size_t)n + 1;
        } else {
            needed = 256;
        }
        if (!grow_output(pf, pf->buffer_off + needed))
            break;
    }
    Wake w;
    w.take();
    reg_unlock();
    w.send();
}

} // namespace

BOOL VAKFILE_multi_init()
{
    reg_lock();
    for (VAKFILE_entry *pf : g_vakfile_open_files) {
        free(pf->buffer);
        free(pf);
    }
    g_vakfile_open_files.clear();
    FD_ZERO(&g_vakfile_close_files);
    g_vakfile_close_count = 0;
    g_vakfile_have_signal_thread = false;
    g_vakfile_own_thread = false;
    g_vakfile_stop = false;
    reg_unlock();
    return TRUE;
}

BOOL VAKFILE_init()
{
    VAKFILE_multi_init();
    // The thread starts with every signal blocked, so that a wake-up sent
    // before it has set itself up cannot end the process.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int r = pthread_create(&g_vakfile_dispatcher_thread, NULL, VAKFILE_dispatch, NULL);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED("pthread_create(&g_vakfile_dispatcher_thread, NULL, VAKFILE_dispatch, NULL)");
        return FALSE;
    }
    reg_lock();
    g_vakfile_own_thread = true;
    g_vakfile_signal_thread = g_vakfile_dispatcher_thread;
    g_vakfile_have_signal_thread = true;
    reg_unlock();
    return TRUE;
}

void VAKFILE_destroy()
{
    if (g_vakfile_own_thread) {
        g_vakfile_stop = true;
        pthread_kill(g_vakfile_dispatcher_thread, SIGUSR1);
        int r = pthread_join(g_vakfile_dispatcher_thread, NULL);
        if (r != 0) {
            errno = r;
            VAK_SYSCALL_FAILED("pthread_join(g_vakfile_dispatcher_thread, NULL)");
            return;
        }
        g_vakfile_own_thread = false;
    }
    g_vakfile_have_signal_thread = false;
    VAKFILE_multi_destroy();
}

void VAKFILE_multi_destroy()
{
    reg_lock();
    while (!g_vakfile_open_files.empty())
        remove_entry(g_vakfile_open_files.back());
    FD_ZERO(&g_vakfile_close_files);
    g_vakfile_close_count = 0;
    g_vakfile_have_signal_thread = false;
    reg_unlock();
}

int VAKFILE_open(const char *filename, VAKFILE_mode mode, int flags)
{
    int oflags = flags | O_NONBLOCK | O_CLOEXEC;
    if (mode == VAKFILE_WRITE)
        oflags |= O_WRONLY | O_CREAT;
    else
        oflags |= O_RDONLY;
    int fh = open(filename, oflags, 0666);
    if (fh < 0) {
        VAK_NOTE("Unable to open file %s: %s", filename, strerror(errno));
        return -1;
    }
    if (!fd_fits_select(fh, filename)) {
        close(fh);
        return -1;
    }
    reg_lock();
    VAKFILE_entry *pf = add_entry(fh, mode);
    Wake w;
    w.take();
    reg_unlock();
    if (pf == nullptr) {
        close(fh);
        return -1;
    }
    w.send();
    return fh;
}

BOOL VAKFILE_associate_fh(int fh, VAKFILE_mode mode)
{
    reg_lock();
    VAKFILE_entry *pf = find_entry(fh);
    if (pf != nullptr) {
        if (pf->mode != mode) {
            pf->mode = mode;
            drop_input(pf);
            pf->skip_line = FALSE;
            pf->in_flush = FALSE;
        }
        // A detach or close still waiting for the next pass is called off.
        if (FD_ISSET(fh, &g_vakfile_close_files)) {
            FD_CLR(fh, &g_vakfile_close_files);
            g_vakfile_close_count--;
            pf->dettached = FALSE;
        }
        Wake w;
        w.take();
        reg_unlock();
        w.send();
        return TRUE;
    }
    reg_unlock();

    int fl = fcntl(fh, F_GETFL);
    if (fl == -1) {
        VAK_NOTE("Unable to get flags on file %d: %s", fh, strerror(errno));
        return FALSE;
    }
    if (!fd_fits_select(fh, "a registered descriptor"))
        return FALSE;
    if (fcntl(fh, F_SETFL, fl | O_NONBLOCK) == -1) {
        VAK_NOTE("Unable to set non-blocking flag on file %d: %s", fh, strerror(errno));
        return FALSE;
    }
    int fdfl = fcntl(fh, F_GETFD);
    if (fdfl == -1 || fcntl(fh, F_SETFD, fdfl | FD_CLOEXEC) == -1) {
        VAK_NOTE("Unable to set close-on-exec flag on file %d: %s", fh, strerror(errno));
        return FALSE;
    }
    reg_lock();
    pf = find_entry(fh);
    if (pf == nullptr)
        pf = add_entry(fh, mode);
    Wake w;
    w.take();
    reg_unlock();
    if (pf == nullptr)
        return FALSE;
    w.send();
    return TRUE;
}

void VAKFILE_disassociate_fh(int fh)
{
    if (fh == -1)
        return;
    reg_lock();
    wait_drained(fh);
    VAKFILE_entry *pf = find_entry(fh);
    if (pf != nullptr) {
        pf->dettached = TRUE;
        mark_close(fh);
    }
    Wake w;
    w.take();
    reg_unlock();
    w.send();
}

void VAKFILE_close(int fh)
{
    if (fh == -1)
        return;
    reg_lock();
    wait_drained(fh);
    if (find_entry(fh) != nullptr)
        mark_close(fh);
    Wake w;
    w.take();
    reg_unlock();
    w.send();
}

void VAKFILE_setbuffer(int fh, size_t sz)
{
    if (fh == -1)
        return;
    reg_lock();
    VAKFILE_entry *pf = find_entry(fh);
    if (pf != nullptr)
        pf->buffer_flush_limit = sz;
    Wake w;
    w.take();
    reg_unlock();
    w.send();
}

void VAKFILE_write(int fh, const void *pd, size_t n)
{
    VAKFILE_entry *pf = lock_writable(fh);
    if (pf == nullptr)
        return;
    if (!pf->failed && n > 0 && pd != NULL && grow_output(pf, pf->buffer_off + n)) {
        memcpy(held(pf) + pf->buffer_off, pd, n);
        pf->buffer_off += n;
    }
    Wake w;
    w.take();
    reg_unlock();
    w.send();
}

void VAKFILE_printf(int fh, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vakfile_vprintf(fh, fmt, ap);
    va_end(ap);
}

void VAKFILE_flush(int fh)
{
    if (fh == -1)
        return;
    reg_lock();
    wait_drained(fh);
    reg_unlock();
}

size_t VAKFILE_pending(int fh)
{
    if (fh == -1)
        return 0;
    reg_lock();
    VAKFILE_entry *pf = find_entry(fh);
    size_t n = pf != nullptr && pf->mode == VAKFILE_WRITE && !pf->failed ? pf->buffer_off : 0;
    reg_unlock();
    return n;
}

BOOL VAKFILE_failed(int fh)
{
    if (fh == -1)
        return FALSE;
    reg_lock();
    VAKFILE_entry *pf = find_entry(fh);
    BOOL failed = pf != nullptr && pf->failed;
    reg_unlock();
    return failed;
}

size_t VAKFILE_readuntil_int(int fh, char *pd, size_t max_read, const char *stop_chars, BOOL lock_mtx)
{
    if (pd == NULL || fh == -1 || max_read == 0)
        return (size_t)-1;
    if (lock_mtx)
        reg_lock();
    bool dropped = false;
    size_t result = readuntil_locked(fh, pd, max_read, stop_chars, &dropped);
    if (lock_mtx)
        reg_unlock();
    if (dropped)
        report_dropped(fh);
    return result;
}

size_t VAKFILE_readuntil_blocking(int fh, char *pd, size_t max_read, const char *stop_chars, double timeout)
{
    if (pd == NULL || fh == -1 || max_read == 0)
        return (size_t)-1;
    double start = mono_now();
    reg_lock();
    size_t r;
    bool dropped = false;
    for (;;) {
        r = readuntil_locked(fh, pd, max_read, stop_chars, &dropped);
        if (r != (size_t)-1)
            break;
        VAKFILE_entry *pf = find_entry(fh);
        if (pf == nullptr || pf->failed || UTIL_exit_poll())
            break;
        if (timeout > 0 && mono_now() - start >= timeout)
            break;
        wait_slice();
    }
    reg_unlock();
    if (dropped)
        report_dropped(fh);
    return r;
}

size_t VAKFILE_read_atmost(int fh, void *pd, size_t max_read)
{
    if (pd == NULL)
        return 0;
    if (fh == -1)
        return (size_t)-1;
    reg_lock();
    size_t n = 0;
    VAKFILE_entry *pf = find_entry(fh);
    if (pf == nullptr || pf->mode != VAKFILE_READ) {
        VAK_NOTE("Unable to read from file %d", fh);
    } else if (pf->buffer && pf->buffer_off > 0) {
        n = pf->buffer_off < max_read ? pf->buffer_off : max_read;
        memcpy(pd, held(pf), n);
        consume(pf, n);
    }
    reg_unlock();
    return n;
}

size_t VAKFILE_read_offsetof(int fh, const char *stop_chars)
{
    if (fh == -1 || stop_chars == NULL)
        return (size_t)-1;
    reg_lock();
    size_t r = NO_STOP;
    bool dropped = false;
    VAKFILE_entry *pf = find_entry(fh);
    if (pf != nullptr && pf->mode == VAKFILE_READ)
        r = settle_line(pf, stop_chars, &dropped);
    reg_unlock();
    if (dropped)
        report_dropped(fh);
    return r;
}

BOOL VAKFILE_input_ended(int fh)
{
    if (fh == -1)
        return TRUE;
    reg_lock();
    VAKFILE_entry *pf = find_entry(fh);
    BOOL ended = pf == nullptr || pf->mode != VAKFILE_READ || pf->failed;
    reg_unlock();
    return ended;
}

BOOL VAKFILE_dispatch_init(fd_set *, fd_set *, int *, pthread_t *parent_thd)
{
    reg_lock();
    if (!g_vakfile_have_signal_thread && parent_thd != NULL) {
        g_vakfile_signal_thread = *parent_thd;
        g_vakfile_have_signal_thread = true;
    }
    reg_unlock();
    return TRUE;
}

BOOL VAKFILE_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *fd_max)
{
    reg_lock();
    for (int fh = 0; g_vakfile_close_count > 0 && fh < FD_SETSIZE; fh++) {
        if (!FD_ISSET(fh, &g_vakfile_close_files))
            continue;
        FD_CLR(fh, &g_vakfile_close_files);
        g_vakfile_close_count--;
        VAKFILE_entry *pf = find_entry(fh);
        if (pf == nullptr) {
            VAK_NOTE("Unable to find file entry for handle %d", fh);
            continue;
        }
        remove_entry(pf);
        FD_CLR(fh, rx_fds);
        FD_CLR(fh, tx_fds);
    }
    size_t share = line_share();
    for (VAKFILE_entry *pf : g_vakfile_open_files) {
        if (pf->fh == -1)
            continue;
        if (pf->failed) {
            FD_CLR(pf->fh, rx_fds);
            FD_CLR(pf->fh, tx_fds);
            continue;
        }
        if (pf->mode == VAKFILE_READ) {
            FD_CLR(pf->fh, tx_fds);
            // Full: the writer waits for the reader, not the memory.
            if (input_room(pf, share) == 0) {
                FD_CLR(pf->fh, rx_fds);
                continue;
            }
            FD_SET(pf->fh, rx_fds);
            raise_max(pf->fh, fd_max);
            continue;
        }
        FD_CLR(pf->fh, rx_fds);
        if (limit_in_force(pf) && !pf->in_flush) {
            if (pf->buffer_off < pf->buffer_flush_limit) {
                FD_CLR(pf->fh, tx_fds);
                continue;
            }
            pf->in_flush = TRUE;
        }
        if (!pf->in_flush && (pf->buffer == NULL || pf->buffer_off == 0)) {
            FD_CLR(pf->fh, tx_fds);
            continue;
        }
        FD_SET(pf->fh, tx_fds);
        raise_max(pf->fh, fd_max);
    }
    reg_unlock();
    return TRUE;
}

BOOL VAKFILE_dispatch_loop_continue(fd_set *, fd_set *, int *)
{
    return TRUE;
}

BOOL VAKFILE_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx_fds, fd_set *sel_tx_fds,
                                  int *)
{
    reg_lock();
    size_t share = line_share();
    for (VAKFILE_entry *pf : g_vakfile_open_files) {
        if (pf->fh == -1 || pf->failed)
            continue;
        if (pf->mode == VAKFILE_WRITE) {
            if (!FD_ISSET(pf->fh, sel_tx_fds))
                continue;
            if (limit_in_force(pf) && !pf->in_flush) {
                if (pf->buffer_off < pf->buffer_flush_limit)
                    continue;
                pf->in_flush = TRUE;
            }
            if (pf->buffer != NULL && pf->buffer_off > 0) {
                ssize_t w = write(pf->fh, held(pf), pf->buffer_off);
                if (w > 0 && (size_t)w == pf->buffer_off) {
                    pf->buffer_off = 0;
                    pf->buffer_head = 0;
                    pf->in_flush = FALSE;
                    FD_CLR(pf->fh, tx_fds);
                    wake_waiters();
                } else if (w > 0) {
                    consume(pf, (size_t)w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    VAK_NOTE("Error writing to file %d, output dropped until it is closed: %s", pf->fh,
                             strerror(errno));
                    mark_failed(pf, rx_fds, tx_fds);
                }
            } else {
                FD_CLR(pf->fh, tx_fds);
                pf->in_flush = FALSE;
                wake_waiters();
            }
        } else {
            size_t room = input_room(pf, share);
            if (!FD_ISSET(pf->fh, sel_rx_fds) || room == 0)
                continue;
            BYTE chunk[READ_CHUNK];
            ssize_t n = read(pf->fh, chunk, room < sizeof chunk ? room : sizeof chunk);
            if (n > 0) {
                if (grow_input(pf, pf->buffer_off + (size_t)n)) {
                    size_t from = pf->buffer_off;
                    memcpy(held(pf) + pf->buffer_off, chunk, (size_t)n);
                    pf->buffer_off += (size_t)n;
                    mark_line_from(pf, from);
                }
                wake_waiters();
            } else if (n == 0) {
                VAK_NOTE("Zero length read on file %d, assuming EOF", pf->fh);
                pf->failed = TRUE;
                FD_CLR(pf->fh, rx_fds);
                wake_waiters();
            } else if (errno != EAGAIN && errno != EINTR) {
                VAK_NOTE("Error reading from file %d: %s", pf->fh, strerror(errno));
                pf->failed = TRUE;
                FD_CLR(pf->fh, rx_fds);
                wake_waiters();
            }
        }
    }
    reg_unlock();
    return TRUE;
}
