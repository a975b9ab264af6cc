/*
 * Checks process-wide startup behaviour: the startup handshake, the exit signals and the library's
 * initialisation. These change descriptors, sessions, signal masks and globals, so each scenario
 * runs in a forked child and the test process stays as it was. The child reports through its exit
 * status, and in the handshake test also through two pipes that stand in for its standard output
 * and error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "diag.h"
#include "libvak2.h"
#include "util.h"

namespace {

// Reads until end of file, which on a pipe comes only once every copy of the write end is closed.
// A read interrupted by a signal is repeated.
std::string read_all(int fd)
{
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, (size_t)n);
    return out;
}

// Compares device numbers, because a descriptor does not tell by which path it was opened.
bool is_dev_null(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// Runs fn in a child and returns its exit status (-1 when it did not exit).
int in_child(const std::function<int()> &fn)
{
    // The child leaves through _exit, so it neither returns into the test framework nor runs exit
    // handlers and flushes stdio buffers inherited from the parent. Only the low eight bits of the
    // result of fn reach the parent.
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

TEST(Startup, HandshakeOnlyWhenAskedAndThenSilent)
{
    struct Case {
        const char *value; // null: unset
        bool handshake;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"F", false}, {"no", false}, {"", false},
                          {"1", true},      {"2", true},  {"T", true},  {"t", true},   {"true", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? std::string("VAK2STARTUP='") + c.value + "'" : "VAK2STARTUP unset");
        int out[2], err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        // Taken before the fork, so that the child can tell whether it still belongs to this
        // session.
        pid_t parent_sid = getsid(0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            // Descriptors 1 and 2 now hold the write ends, so once the handshake points them at
            // /dev/null no copy is left in the child.
            close(out[0]);
            close(out[1]);
            close(err[0]);
            close(err[1]);
            if (c.value)
                setenv("VAK2STARTUP", c.value, 1);
            else
                unsetenv("VAK2STARTUP");
            UTIL_startupokay();
            // Written after the handshake: must reach nobody when it happened.
            if (write(STDOUT_FILENO, "late\n", 5) != 5 || write(STDERR_FILENO, "late\n", 5) != 5)
                _exit(10);
            // One bit per observation: 1 for all three descriptors on /dev/null, 2 for leading a
            // session of its own, 4 for still being in the parent's session. A handshake must give
            // exactly 3 and its absence exactly 4; the write failure code 10 equals neither.
            int bits = 0;
            if (is_dev_null(0) && is_dev_null(1) && is_dev_null(2))
                bits |= 1;
            if (getsid(0) == getpid())
                bits |= 2;
            if (getsid(0) == parent_sid)
                bits |= 4;
            _exit(bits);
        }
        // The parent has to drop its own write ends first, or read_all would wait for an end of
        // file that never comes.
        close(out[1]);
        close(err[1]);
        std::string got_out = read_all(out[0]);
        std::string got_err = read_all(err[0]);
        close(out[0]);
        close(err[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        int bits = WEXITSTATUS(st);
        if (c.handshake) {
            EXPECT_EQ(got_out, "STARTUP OKAY\n");
            EXPECT_EQ(got_err, "");
            EXPECT_EQ(bits, 1 | 2) << "descriptors on /dev/null, new session";
        } else {
            EXPECT_EQ(got_out, "late\n");
            EXPECT_EQ(got_err, "late\n");
            EXPECT_EQ(bits, 4) << "descriptors and session untouched";
        }
    }
}

TEST(Startup, ExitFlagSurvivesRepeatedSignals)
{
    struct Case {
        const char *what;
        void (*setup)(void);
        bool hup;
    };
    const Case cases[] = {{"plain", UTIL_exit_signal_poll_setup, false},
                          {"with SIGHUP", UTIL_exit_signal_poll_setup_hup, true}};
    for (const Case &c : cases) {
        // Each check returns a code of its own, so a failing status names the step that went
        // wrong.
        int rc = in_child([&] {
            c.setup();
            if (UTIL_exit_poll())
                return 10;
            // Blocked signals stay pending instead of ending the child.
            kill(getpid(), SIGUSR2);
            // In the plain setup SIGHUP does not count as an exit request, so the poll below must
            // still be false.
            if (!c.hup)
                kill(getpid(), SIGHUP);
            if (UTIL_exit_poll())
                return 11;
            // SIGPIPE is ignored: the write fails with EPIPE.
            int p[2];
            if (pipe(p) != 0)
                return 12;
            close(p[0]);
            if (write(p[1], "x", 1) != -1 || errno != EPIPE)
                return 13;
            // The signal that has to raise the flag is SIGHUP in the second case and SIGTERM in
            // the first.
            kill(getpid(), c.hup ? SIGHUP : SIGTERM);
            // Waits at most about 1000 * 5 ms = 5 s for the flag.
            for (int i = 0; i < 1000 && !UTIL_exit_poll(); i++)
                UTIL_fsleep(0.005);
            if (!UTIL_exit_poll())
                return 14;
            // Further exit signals must neither clear the flag nor move g_util_in_signal_exit away
            // from 1.
            kill(getpid(), SIGTERM);
            kill(getpid(), SIGINT);
            UTIL_fsleep(0.01);
            if (!UTIL_exit_poll() || g_util_in_signal_exit != 1)
                return 15;
            // SIGUSR2 was sent near the start; finding it pending shows that it was held back and
            // not delivered or lost.
            sigset_t pending;
            sigpending(&pending);
            if (!sigismember(&pending, SIGUSR2))
                return 16;
            UTIL_atexit_set_signal_mask();
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.what;
    }
}

TEST(Startup, InitSetsPrefixAndLetsSigusr1Wake)
{
    EXPECT_STREQ(g_dbg_msg_title, "PREINIT: ");
    std::string longname(300, 'n');
    int rc = in_child([&] {
        if (!LIBVAK_init(longname.c_str()))
            return 10;
        // The 300 character name has to be cut, which leaves a title of 254 characters in the
        // static buffer.
        if (g_dbg_msg_title != g_dbg_msg_title_static || strlen(g_dbg_msg_title) != 254)
            return 11;
        if (!LIBVAK_init("NEPH1") || strcmp(g_dbg_msg_title, "NEPH1: ") != 0)
            return 12;
        // A SIGUSR1 from another thread ends a long sleep early.
        pthread_t self = pthread_self();
        // The thread id is taken outside the lambda, since pthread_self inside it would name the
        // waker. The 0.1 s delay lets the main thread get into its long sleep first.
        std::thread waker([self] {
            UTIL_fsleep(0.1);
            pthread_kill(self, SIGUSR1);
        });
        FTIME t0 = UTIL_ftime();
        UTIL_fsleep(20);
        FTIME slept = UTIL_ftime() - t0;
        waker.join();
        // An undisturbed sleep would last 20 s, so anything up to 10 s shows that the signal cut
        // it short, even on a slow machine.
        if (slept > 10)
            return 13;
        // A second cleanup must be harmless.
        LIBVAK_cleanup();
        LIBVAK_cleanup();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}
