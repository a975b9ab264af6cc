/*
 * Starts a program by fork and exec with its standard streams on pipes, then tracks it through a
 * PRGPIPE_link holding the pid and the parent's pipe ends. PRGPIPE_createchild fills the link;
 * PRGPIPE_test_dead and PRGPIPE_killchild reap the process, close the pipes and set child_pid to
 * -1, which marks a link without a child. PRGPIPE_child_ended only looks. Once a pid has been
 * reaped the kernel may reuse it, so the link must not keep it after that.
 */
#include "prgpipe.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "diag.h"
#include "util.h"
#include "vakfile.h"

namespace {

const size_t MAX_CMD = 255;
const int KILL_POLLS = 10;

void reset_link(PRGPIPE_link *lnk)
{
    lnk->write_stdin = -1;
    lnk->read_stdout = -1;
    lnk->read_stderr = -1;
    lnk->child_pid = -1;
}

void close_registered(PRGPIPE_link *lnk)
{
    VAKFILE_close(lnk->write_stdin);
    VAKFILE_close(lnk->read_stdout);
    VAKFILE_close(lnk->read_stderr);
    lnk->write_stdin = -1;
    lnk->read_stdout = -1;
    lnk->read_stderr = -1;
}

void close_fd(int &fd)
{
    if (fd != -1)
        close(fd);
    fd = -1;
}

void close_pipes(int a[2], int b[2], int c[2])
{
    for (int *p : {a, b, c}) {
        close_fd(p[0]);
        close_fd(p[1]);
    }
}

// Pipe ends above the standard descriptors, so that dup2 in the child always
// makes a fresh copy without close-on-exec.
bool make_pipe(int p[2])
{
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; i++) {
        if (p[i] > STDERR_FILENO)
            continue;
        // With standard input closed in the parent, pipe2 can return 0; this moves it to the
        // lowest free descriptor from 3 up.
        int n = fcntl(p[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (n == -1) {
            close(p[0]);
            close(p[1]);
            return false;
        }
        close(p[i]);
        p[i] = n;
    }
    return true;
}

// Candidates in order: the command under VAK2 (as given when absolute),
// then as execvp would find it along PATH. Built before the fork: between
// fork and exec the child may not allocate.
std::vector<std::string> exec_candidates(const char *cmd)
{
    std::vector<std::string> c;
    char rel[PATH_MAX];
    if (UTIL_make_relative(cmd, rel, sizeof rel))
        c.push_back(rel);
    // A name with a slash is not searched along PATH, as with execvp.
    if (strchr(cmd, '/') != NULL) {
        c.push_back(cmd);
        return c;
    }
    const char *path = getenv("PATH");
    std::string p = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        size_t end = p.find(':', start);
        std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory: "/bin::/opt" with cmd "ls" gives
        // /bin/ls, ./ls and /opt/ls.
        c.push_back((dir.empty() ? std::string(".") : dir) + "/" + cmd);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return c;
}

// True once the child has ended (or is not ours to wait for).
bool child_gone(pid_t pid)
{
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    return r != 0;
}

} // namespace

// args is a null-terminated list without the program name, or null for no arguments; cmd itself
// becomes argv[0]. On FALSE the link holds no pid and no descriptors.
BOOL PRGPIPE_createchild(const char *cmd, PRGPIPE_link *lnk, BOOL grab_stderr, const char *const *args)
{
    reset_link(lnk);
    if (cmd == NULL || *cmd == '\0' || strlen(cmd) > MAX_CMD) {
        VAK_NOTE("Invalid command for child process");
        return FALSE;
    }

    std::vector<std::string> candidates = exec_candidates(cmd);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(cmd));
    for (size_t i = 0; args != NULL && args[i] != NULL; i++)
        argv.push_back(const_cast<char *>(args[i]));
    argv.push_back(NULL);
    std::string exec_fail = std::string("execvp: ") + cmd + ": unable to execute\n";
    sigset_t child_mask;
    sigfillset(&child_mask);
    // The mask survives exec, so the program starts with SIGINT deliverable, which
    // PRGPIPE_kill_child_proc tries first.
    sigdelset(&child_mask, SIGINT);

    // err_p stays at -1 when stderr is not grabbed, and close_fd passes over it.
    int out_p[2] = {-1, -1}, in_p[2] = {-1, -1}, err_p[2] = {-1, -1};
    if (!make_pipe(out_p) || !make_pipe(in_p) || (grab_stderr && !make_pipe(err_p))) {
        VAK_NOTE("Unable to create pipe: %s", strerror(errno));
        close_pipes(out_p, in_p, err_p);
        return FALSE;
    }

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        sigprocmask(SIG_SETMASK, &child_mask, NULL);
        if (dup2(in_p[0], STDIN_FILENO) == -1) {
            UTIL_write_all(STDERR_FILENO, "stdin dup2 failed\n", 18);
            _exit(255);
        }
        if (dup2(out_p[1], STDOUT_FILENO) == -1) {
            UTIL_write_all(STDERR_FILENO, "stdout dup2 failed\n", 19);
            _exit(255);
        }
        if (grab_stderr && dup2(err_p[1], STDERR_FILENO) == -1) {
            UTIL_write_all(STDERR_FILENO, "stderr dup2 failed\n", 19);
            _exit(255);
        }
        close(in_p[0]);
        close(in_p[1]);
        close(out_p[0]);
        close(out_p[1]);
        if (grab_stderr) {
            close(err_p[0]);
            close(err_p[1]);
        }
        // execv returns only on failure, so reaching the next turn means that this candidate could
        // not be run.
        for (const std::string &c : candidates)
            execv(c.c_str(), argv.data());
        UTIL_write_all(STDERR_FILENO, exec_fail.c_str(), exec_fail.size());
        // _exit leaves out the exit handlers and stdio buffers copied from the parent.
        _exit(255);
    }
    if (pid < 0) {
        VAK_NOTE("Unable to fork: %s", strerror(errno));
        close_pipes(out_p, in_p, err_p);
        return FALSE;
    }

    lnk->child_pid = pid;
    VAK_NOTE("Created child process %s: %d", cmd, (int)pid);
    // The parent drops the child's ends: while it held a write end itself, reading the child's
    // output would never reach end of file.
    close_fd(out_p[1]);
    close_fd(in_p[0]);
    close_fd(err_p[1]);

    const char *failed = NULL;
    if (!VAKFILE_associate_fh(out_p[0], VAKFILE_READ))
        failed = "Error associating stdout";
    else {
        lnk->read_stdout = out_p[0];
        // Once registered, the descriptor belongs to the link and is closed through VAKFILE_close;
        // -1 here keeps the clean-up below from closing it again.
        out_p[0] = -1;
        if (!VAKFILE_associate_fh(in_p[1], VAKFILE_WRITE))
            failed = "Error associating stdin";
        else {
            lnk->write_stdin = in_p[1];
            in_p[1] = -1;
            if (grab_stderr) {
                if (!VAKFILE_associate_fh(err_p[0], VAKFILE_READ))
                    failed = "Error associating stderr";
                else {
                    lnk->read_stderr = err_p[0];
                    err_p[0] = -1;
                }
            }
        }
    }
    if (failed != NULL) {
        VAK_NOTE("%s", failed);
        // The child is already running and has to be stopped and reaped before the link forgets
        // its pid.
        PRGPIPE_kill_child_proc(pid);
        close_registered(lnk);
        close_fd(out_p[0]);
        close_fd(in_p[1]);
        close_fd(err_p[0]);
        reset_link(lnk);
        return FALSE;
    }
    VAKFILE_setbuffer(lnk->write_stdin, 0);
    return TRUE;
}

BOOL PRGPIPE_test_dead(PRGPIPE_link *lnk)
{
    if (lnk->child_pid == -1) {
        close_registered(lnk);
        return TRUE;
    }
    if (!child_gone(lnk->child_pid))
        return FALSE;
    VAK_NOTE("Child process %d died without intervention, closing pipes", (int)lnk->child_pid);
    close_registered(lnk);
    lnk->child_pid = -1;
    return TRUE;
}

BOOL PRGPIPE_child_ended(const PRGPIPE_link *lnk)
{
    if (lnk->child_pid == -1)
        return TRUE;
    siginfo_t si;
    // Zeroed so that si_pid reads as 0 when WNOHANG finds the child still running.
    memset(&si, 0, sizeof si);
    if (waitid(P_PID, (id_t)lnk->child_pid, &si, WEXITED | WNOHANG | WNOWAIT) != 0)
        return TRUE;
    return si.si_pid != 0;
}

void PRGPIPE_kill_child_proc(pid_t child_pid)
{
    // kill with 0 or a negative pid would signal whole process groups.
    if (child_pid <= 0)
        return;
    kill(child_pid, SIGINT);
    // Ten yields without a sleep: a short chance to end on SIGINT before SIGKILL follows.
    for (int i = 0; i < KILL_POLLS; i++) {
        UTIL_sched_yield();
        if (child_gone(child_pid)) {
            VAK_NOTE("Child process %d terminated by SIGINT", (int)child_pid);
            return;
        }
    }
    kill(child_pid, SIGKILL);
    // SIGKILL cannot be refused; the polls only wait for the kernel to end
    // the process, so they may be a little longer than the quick ones above.
    for (int i = 0; i < KILL_POLLS; i++) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, NULL);
        if (child_gone(child_pid)) {
            VAK_NOTE("Child process %d terminated by SIGKILL", (int)child_pid);
            return;
        }
    }
    VAK_NOTE("Child process %d didn't respond to SIGINT or SIGKILL, assuming it's dead", (int)child_pid);
}

void PRGPIPE_killchild(PRGPIPE_link *lnk)
{
    if (lnk->child_pid != -1)
        PRGPIPE_kill_child_proc(lnk->child_pid);
    close_registered(lnk);
    lnk->child_pid = -1;
}

void PRGPIPE_disconnectchild(PRGPIPE_link *lnk)
{
    // child_pid stays set, so the program runs on and can still be reaped by PRGPIPE_test_dead.
    close_registered(lnk);
}
