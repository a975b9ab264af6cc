// Station launcher: starts the programs of a station one after the other
// with VAK2STARTUP set, waits for each one's "STARTUP OKAY\n" before the
// next, starts a program again when it ends, and on SIGINT or SIGTERM
// stops them in reverse order (SIGTERM, then SIGKILL after the grace
// time). What a station's init system does.
//
//   vak2.launch [-g GRACE] [-w WAIT] [-r PAUSE] [-R LONGEST] STATIONFILE
//
// STATIONFILE: one program a line, its arguments separated by blanks;
// empty lines and lines starting with '#' are skipped. GRACE (default 5 s)
// is the wait between SIGTERM and SIGKILL, WAIT (default 30 s) the longest
// wait for a program's start-up handshake. A program that ends is started
// again after PAUSE (default 1 s); the pause doubles, up to LONGEST
// (default 60 s), while the program keeps ending before it has run for
// LONGEST, and a failed start counts as such an end.
//
// Exit status: 0 after a stop request, 1 usage, 2 library, 3 station file,
// 4 when a program failed to start while the station was coming up.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "diag.h"
#include "libvak2.h"
#include "util.h"

namespace {

struct Program {
    std::vector<std::string> argv;
    pid_t pid = -1;
    FTIME up_since = -1;   // handshake time of the running one, -1 before it
    FTIME restart_at = -1; // when to start it again, -1 when not due
    double pause = 0;      // the pause before its next start
};

double g_grace = 5.0;
double g_wait = 30.0;
double g_first_pause = 1.0;
double g_longest_pause = 60.0;

std::vector<Program> read_station(const char *path, bool *ok)
{
    std::vector<Program> out;
    FILE *f = fopen(path, "r");
    *ok = f != NULL;
    if (f == NULL) {
        VAK_NOTE("Unable to open station file \"%s\": %s", path, strerror(errno));
        return out;
    }
    char line[4096];
    while (fgets(line, sizeof line, f) != NULL) {
        Program p;
        for (char *tok = strtok(line, " \t\r\n"); tok != NULL; tok = strtok(NULL, " \t\r\n"))
            p.argv.emplace_back(tok);
        if (!p.argv.empty() && p.argv[0][0] != '#') {
            p.pause = g_first_pause;
            out.push_back(p);
        }
    }
    fclose(f);
    return out;
}

const char *name(const Program &p)
{
    return p.argv[0].c_str();
}

std::string describe(int status)
{
    char b[128];
    if (WIFSIGNALED(status))
        snprintf(b, sizeof b, "signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(b, sizeof b, "exit status %d", WEXITSTATUS(status));
    return b;
}

// Reaps without blocking; true when it has ended (or never ran), with its
// wait status in *status when it was reaped here.
bool ended(Program &p, int *status = NULL)
{
    if (p.pid <= 0)
        return true;
    int st = 0;
    pid_t r = waitpid(p.pid, &st, WNOHANG);
    if (r == p.pid || (r < 0 && errno == ECHILD)) {
        if (status)
            *status = r == p.pid ? st : 0;
        p.pid = -1;
        return true;
    }
    return false;
}

enum StartResult { START_OKAY, START_FAILED, START_STOPPED };

// The child reports a failed exec through a close-on-exec pipe: EOF there
// means the program runs.
pid_t spawn(Program &p, int out_fd, int err_fd)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The children get the signals back that this program blocks.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    signal(SIGPIPE, SIG_DFL);
    dup2(out_fd, STDOUT_FILENO);
    setenv("VAK2STARTUP", "1", 1);
    std::vector<char *> av;
    for (std::string &a : p.argv)
        av.push_back(a.data());
    av.push_back(NULL);
    execvp(av[0], av.data());
    int e = errno;
    ssize_t n = write(err_fd, &e, sizeof e);
    (void)n;
    _exit(127);
}

StartResult start(Program &p)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        VAK_SYSCALL_FAILED("pipe2(out, O_CLOEXEC)");
        return START_FAILED;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        VAK_SYSCALL_FAILED("pipe2(err, O_CLOEXEC)");
        close(out[0]);
        close(out[1]);
        return START_FAILED;
    }
    pid_t pid = spawn(p, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        VAK_SYSCALL_FAILED("fork()");
        close(out[0]);
        close(err[0]);
        return START_FAILED;
    }
    int exec_errno = 0;
    ssize_t got_errno;
    do
        got_errno = read(err[0], &exec_errno, sizeof exec_errno);
    while (got_errno < 0 && errno == EINTR);
    close(err[0]);
    if (got_errno == (ssize_t)sizeof exec_errno) {
        VAK_NOTE("Unable to execute %s: %s", name(p), strerror(exec_errno));
        close(out[0]);
        waitpid(pid, NULL, 0);
        return START_FAILED;
    }
    p.pid = pid;
    p.up_since = -1;
    VAK_NOTE("Started %s (pid %d)", name(p), (int)pid);

    static const char okay[] = "STARTUP OKAY\n";
    std::string got;
    FTIME until = UTIL_ftime() + g_wait;
    int fd = out[0];
    while (UTIL_ftime() < until) {
        if (UTIL_exit_poll()) {
            VAK_NOTE("Stop requested while %s was starting", name(p));
            if (fd >= 0)
                close(fd);
            return START_STOPPED;
        }
        int status;
        if (ended(p, &status)) {
            VAK_NOTE("%s (pid %d) ended before its start-up handshake: %s", name(p), (int)pid,
                     describe(status).c_str());
            if (fd >= 0)
                close(fd);
            return START_FAILED;
        }
        if (fd < 0) {
            UTIL_fsleep(0.05);
            continue;
        }
        struct pollfd pf = {fd, POLLIN, 0};
        int r = poll(&pf, 1, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Its output is closed: only its end may still come, shortly.
            close(fd);
            fd = -1;
            until = std::min(until, UTIL_ftime() + 1.0);
            continue;
        }
        got.append(buf, (size_t)n);
        if (got.find(okay) != std::string::npos) {
            close(fd);
            p.up_since = UTIL_ftime();
            return START_OKAY;
        }
    }
    if (fd >= 0)
        close(fd);
    VAK_NOTE("%s gave no start-up handshake", name(p));
    return START_FAILED;
}

void stop(Program &p)
{
    pid_t pid = p.pid;
    int status;
    if (pid <= 0)
        return;
    if (ended(p, &status)) {
        VAK_NOTE("%s (pid %d) has ended: %s", name(p), (int)pid, describe(status).c_str());
        return;
    }
    VAK_NOTE("Stopping %s (pid %d)", name(p), (int)p.pid);
    kill(p.pid, SIGTERM);
    FTIME until = UTIL_ftime() + g_grace;
    while (UTIL_ftime() < until) {
        if (ended(p))
            return;
        UTIL_fsleep(0.02);
    }
    VAK_NOTE("Killing %s (pid %d)", name(p), (int)p.pid);
    kill(p.pid, SIGKILL);
    waitpid(p.pid, NULL, 0);
    p.pid = -1;
}

void stop_all(std::vector<Program> &progs)
{
    for (auto it = progs.rbegin(); it != progs.rend(); ++it)
        stop(*it);
}

// A program that ran for the longest pause counts as healthy again; one
// that keeps ending soon waits twice as long each time.
void schedule_restart(Program &p, FTIME now)
{
    if (p.up_since >= 0 && now - p.up_since >= g_longest_pause)
        p.pause = g_first_pause;
    p.restart_at = now + p.pause;
    VAK_NOTE("Starting %s again in %g s", name(p), p.pause);
    p.pause = std::min(p.pause * 2, g_longest_pause);
    p.up_since = -1;
}

// Runs the started station until a stop request.
void supervise(std::vector<Program> &progs)
{
    while (!UTIL_exit_poll()) {
        for (Program &p : progs) {
            pid_t pid = p.pid;
            int status;
            if (pid > 0 && ended(p, &status)) {
                VAK_NOTE("%s (pid %d) has ended: %s", name(p), (int)pid, describe(status).c_str());
                schedule_restart(p, UTIL_ftime());
            }
        }
        for (Program &p : progs) {
            if (UTIL_exit_poll())
                return;
            if (p.pid > 0 || p.restart_at < 0 || UTIL_ftime() < p.restart_at)
                continue;
            p.restart_at = -1;
            StartResult r = start(p);
            if (r == START_STOPPED)
                return;
            if (r == START_OKAY) {
                VAK_NOTE("Restarted %s (pid %d)", name(p), (int)p.pid);
                continue;
            }
            stop(p);
            schedule_restart(p, UTIL_ftime());
        }
        UTIL_fsleep(0.1);
    }
}

double seconds_arg(const char *s)
{
    char *end;
    double v = strtod(s, &end);
    return end != s && *end == '\0' && v >= 0 ? v : -1;
}

void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-g GRACE] [-w WAIT] [-r PAUSE] [-R LONGEST] STATIONFILE\n", prog ? prog : "");
}

} // namespace

int main(int argc, char **argv)
{
    int opt;
    while ((opt = getopt(argc, argv, "g:w:r:R:")) != -1) {
        double v = optarg ? seconds_arg(optarg) : -1;
        double *dst = opt == 'g'   ? &g_grace
                      : opt == 'w' ? &g_wait
                      : opt == 'r' ? &g_first_pause
                      : opt == 'R' ? &g_longest_pause
                                   : NULL;
        if (dst == NULL || v < 0) {
            usage(argv[0]);
            return 1;
        }
        *dst = v;
    }
    if (optind != argc - 1 || g_longest_pause < g_first_pause) {
        usage(argv[0]);
        return 1;
    }
    UTIL_exit_signal_poll_setup();
    if (!LIBVAK_init("VAK-LAUNCH")) {
        VAK_ASSERT_FAILED("LIBVAK_init(\"VAK-LAUNCH\")");
        return 2;
    }
    bool ok;
    std::vector<Program> progs = read_station(argv[optind], &ok);
    if (!ok) {
        LIBVAK_cleanup();
        return 3;
    }

    int status = 0;
    StartResult r = START_OKAY;
    for (Program &p : progs) {
        r = start(p);
        if (r != START_OKAY)
            break;
    }
    if (r == START_FAILED)
        status = 4;
    if (r == START_OKAY && !UTIL_exit_poll()) {
        VAK_NOTE("Station up: %zu programs", progs.size());
        supervise(progs);
    }
    stop_all(progs);
    LIBVAK_cleanup();
    return status;
}
