// Station launcher: starts the programs of a station one after the other
// with VAK2STARTUP set, waits for each one's "STARTUP OKAY\n" before the
// next, and on SIGINT or SIGTERM stops them in reverse order (SIGTERM,
// then SIGKILL after the grace time). What a station's init system does.
//
//   vak2.launch [-g GRACE] [-w WAIT] STATIONFILE
//
// STATIONFILE: one program a line, its arguments separated by blanks;
// empty lines and lines starting with '#' are skipped. GRACE (default 5 s)
// is the wait between SIGTERM and SIGKILL, WAIT (default 30 s) the longest
// wait for a program's start-up handshake.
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
};

double g_grace = 5.0;
double g_wait = 30.0;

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
        if (!p.argv.empty() && p.argv[0][0] != '#')
            out.push_back(p);
    }
    fclose(f);
    return out;
}

// Reaps without blocking; true when it has ended.
bool ended(Program &p)
{
    if (p.pid <= 0)
        return true;
    int st;
    pid_t r = waitpid(p.pid, &st, WNOHANG);
    if (r == p.pid || (r < 0 && errno == ECHILD)) {
        p.pid = -1;
        return true;
    }
    return false;
}

bool start(Program &p)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VAK_SYSCALL_FAILED("pipe2(fds, O_CLOEXEC)");
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        VAK_SYSCALL_FAILED("fork()");
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The children get the signals back that this program blocks.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        signal(SIGPIPE, SIG_DFL);
        dup2(fds[1], STDOUT_FILENO);
        setenv("VAK2STARTUP", "1", 1);
        std::vector<char *> av;
        for (std::string &a : p.argv)
            av.push_back(a.data());
        av.push_back(NULL);
        execvp(av[0], av.data());
        _exit(127);
    }
    close(fds[1]);
    p.pid = pid;
    VAK_NOTE("Started %s (pid %d)", p.argv[0].c_str(), (int)pid);

    static const char okay[] = "STARTUP OKAY\n";
    std::string got;
    FTIME until = UTIL_ftime() + g_wait;
    bool ok = false;
    while (!ok && !UTIL_exit_poll() && UTIL_ftime() < until) {
        struct pollfd pf = {fds[0], POLLIN, 0};
        int r = poll(&pf, 1, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
        ok = got.find(okay) != std::string::npos;
    }
    close(fds[0]);
    if (!ok)
        VAK_NOTE("%s gave no start-up handshake", p.argv[0].c_str());
    return ok;
}

void stop(Program &p)
{
    if (ended(p))
        return;
    VAK_NOTE("Stopping %s (pid %d)", p.argv[0].c_str(), (int)p.pid);
    kill(p.pid, SIGTERM);
    FTIME until = UTIL_ftime() + g_grace;
    while (UTIL_ftime() < until) {
        if (ended(p))
            return;
        UTIL_fsleep(0.02);
    }
    VAK_NOTE("Killing %s (pid %d)", p.argv[0].c_str(), (int)p.pid);
    kill(p.pid, SIGKILL);
    waitpid(p.pid, NULL, 0);
    p.pid = -1;
}

void stop_all(std::vector<Program> &progs)
{
    for (auto it = progs.rbegin(); it != progs.rend(); ++it)
        stop(*it);
}

double seconds_arg(const char *s)
{
    char *end;
    double v = strtod(s, &end);
    return end != s && *end == '\0' && v >= 0 ? v : -1;
}

void usage(const char *name)
{
    fprintf(stderr, "Usage: %s [-g GRACE] [-w WAIT] STATIONFILE\n", name ? name : "");
}

} // namespace

int main(int argc, char **argv)
{
    int opt;
    while ((opt = getopt(argc, argv, "g:w:")) != -1) {
        double v = optarg ? seconds_arg(optarg) : -1;
        if ((opt != 'g' && opt != 'w') || v < 0) {
            usage(argv[0]);
            return 1;
        }
        (opt == 'g' ? g_grace : g_wait) = v;
    }
    if (optind != argc - 1) {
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
    for (Program &p : progs) {
        if (!start(p)) {
            status = 4;
            break;
        }
    }
    if (status == 0 && !UTIL_exit_poll())
        VAK_NOTE("Station up: %zu programs", progs.size());
    while (status == 0 && !UTIL_exit_poll()) {
        for (Program &p : progs) {
            if (p.pid > 0 && ended(p))
                VAK_NOTE("%s has ended", p.argv[0].c_str());
        }
        UTIL_fsleep(0.1);
    }
    stop_all(progs);
    LIBVAK_cleanup();
    return status;
}
