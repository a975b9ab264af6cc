/*
 * Runs child programs for tests, with their output in files that can be searched while they run.
 * start() prepares everything that allocates, forks, and lets the child clean its inherited state
 * before exec. The exit status arrives only through reap(), which running(), wait_exit() and
 * kill_and_reap() call, so exit_code() and term_signal() mean nothing until one of them has seen
 * the end. A process-wide set of unreaped children lets kill_all_spawned() end them without their
 * Process objects.
 */
#include "proc.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

extern char **environ;

namespace vaktest {

namespace {

// Guards g_live and g_seq, which all Process objects share; the members of a Process have no lock.
std::mutex g_mutex;
std::set<pid_t> g_live;
int g_seq = 0;

std::vector<std::string> build_env(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    // "A=1" replaces an inherited A, and a bare "A" removes it. Matching includes the "=", so A
    // does not touch AB=2. For a repeated key the last entry wins.
    for (const std::string &x : extra) {
        size_t eq = x.find('=');
        std::string key = x.substr(0, eq);
        std::erase_if(env, [&](const std::string &v) { return v.compare(0, key.size() + 1, key + "=") == 0; });
        if (eq != std::string::npos)
            env.push_back(x);
    }
    return env;
}

// Between fork and exec only async-signal-safe calls.
void child_fail(const char *what)
{
    // Fetched first, because the writes below may change errno.
    const char *err = strerror(errno);
    (void)!write(STDERR_FILENO, "vaktest child: ", 15);
    (void)!write(STDERR_FILENO, what, strlen(what));
    (void)!write(STDERR_FILENO, ": ", 2);
    (void)!write(STDERR_FILENO, err, strlen(err));
    (void)!write(STDERR_FILENO, "\n", 1);
    // _exit() skips the exit handlers and stdio buffers copied from the test, which would
    // otherwise run or be flushed twice.
    _exit(127);
}

void child_run_private()
{
    // The order matters: without its own namespace, and then private propagation, the tmpfs could
    // also appear over the test's /run.
    if (unshare(CLONE_NEWNS) != 0)
        child_fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        child_fail("making mounts private");
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        child_fail("mounting tmpfs on /run");
    if (mkdir("/run/vak", 0755) != 0)
        child_fail("mkdir /run/vak");
}

} // namespace

Process::~Process()
{
    kill_and_reap();
}

bool Process::start(const std::string &program, const std::vector<std::string> &args, const SpawnOptions &opt)
{
    // A child that has exited but was not reaped still blocks a restart; running() or wait_exit()
    // clears that.
    if (pid_ > 0 && !reaped_)
        return false;
    std::string path = program.find('/') == std::string::npos ? bin_path(program) : program;
    std::string base = opt.name;
    if (base.empty())
        base = program.substr(program.rfind('/') + 1);
    int seq;
    {
        // The number keeps the output files of equally named or restarted processes apart.
        std::lock_guard<std::mutex> lock(g_mutex);
        seq = ++g_seq;
    }
    out_path_ = test_path(base + "." + std::to_string(seq) + ".stdout");
    err_path_ = test_path(base + "." + std::to_string(seq) + ".stderr");

    // argv and envp point into these strings, so the vectors must stay unchanged until the fork.
    // They are built here because the child must not allocate.
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = build_env(opt.env);
    std::vector<char *> envp;
    for (std::string &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps these descriptors out of children forked by other threads; the copies
    // made by dup2() do not inherit it.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0)
                close(fd);
        return false;
    }
    // Taken before the fork so that the child can tell whether its parent is still there.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Whatever else the test holds open (sockets, listeners) stays out.
        if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
            for (int fd = 3; fd < 4096; fd++)
                close(fd);
        // Never outlive the test, even when it crashes or is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only deaths after prctl(); a parent already gone shows as a
        // changed parent pid.
        if (getppid() != parent)
            _exit(127);
        // Ignored signals stay ignored across exec, such as SIGPIPE in the test main. The calls
        // for SIGKILL and SIGSTOP fail harmlessly.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; s++)
            sigaction(s, &sa, nullptr);
        // The signal mask also survives exec, so a signal blocked in the test would stay blocked
        // in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (opt.private_run)
            child_run_private();
        // Returns only on failure. start() has then still returned true; the caller sees exit code
        // 127 and the message in err().
        execve(path.c_str(), argv.data(), envp.data());
        child_fail(path.c_str());
    }
    close(in);
    close(out);
    close(err);
    if (pid < 0)
        return false;
    pid_ = pid;
    reaped_ = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.insert(pid);
    return true;
}

bool Process::reap(bool block)
{
    // True means that nothing is left to wait for, which includes a process never started.
    if (pid_ <= 0 || reaped_)
        return true;
    pid_t r;
    do {
        r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    // Also reached when waitpid() fails, as it does after kill_all_spawned() has collected the
    // child.
    reaped_ = true;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.erase(pid_);
    return true;
}

bool Process::running()
{
    return pid_ > 0 && !reap(false);
}

bool Process::wait_exit(double timeout_s)
{
    if (pid_ <= 0)
        return false;
    // A timeout returns false and leaves the process running.
    return wait_until([&] { return reap(false); }, timeout_s, 0.005);
}

int Process::exit_code() const
{
    if (!reaped_ || !WIFEXITED(status_))
        return -1;
    return WEXITSTATUS(status_);
}

int Process::term_signal() const
{
    if (!reaped_ || !WIFSIGNALED(status_))
        return 0;
    return WTERMSIG(status_);
}

bool Process::signal(int sig)
{
    // Once reaped, the pid may belong to another process, hence the check.
    return pid_ > 0 && !reaped_ && kill(pid_, sig) == 0;
}

void Process::kill_and_reap()
{
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGKILL);
    reap(true);
}

std::string Process::out() const
{
    return read_file(out_path_);
}

std::string Process::err() const
{
    return read_file(err_path_);
}

bool Process::wait_stdout(const std::string &text, double timeout_s) const
{
    // Searches the output from its start, so text printed before the call counts too.
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout_s);
}

bool Process::wait_stderr(const std::string &text, double timeout_s) const
{
    return wait_until([&] { return err().find(text) != std::string::npos; }, timeout_s);
}

double Process::cpu_seconds() const
{
    return proc_cpu_seconds(pid_);
}

// Symbolic links are followed inside the process's root: an absolute link
// such as /var/run -> /run would otherwise lead back into the test's own
// mount namespace.
std::string Process::ns_path(const std::string &path) const
{
    // done is the resolved part and rest the part still to walk. With /var/run linked to /run,
    // "/var/run/vak" reaches done = "/var", meets the link, clears done and goes on with
    // "/run//vak", ending at "/run/vak" below root.
    const std::string root = "/proc/" + std::to_string(pid_) + "/root";
    std::string done;
    std::string rest = path;
    for (int hops = 0; hops < 40 && !rest.empty();) {
        size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos)
            break;
        size_t end = rest.find('/', start);
        std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        rest = end == std::string::npos ? "" : rest.substr(end);
        if (part == ".")
            continue;
        if (part == "..") {
            // At the top done is empty and stays so, which keeps ".." inside the root.
            done = done.substr(0, done.rfind('/'));
            continue;
        }
        std::string cand = done + "/" + part;
        char target[4096];
        ssize_t n = readlink((root + cand).c_str(), target, sizeof target - 1);
        // Plain files, directories and names that do not exist yet fail here and are kept as they
        // are.
        if (n <= 0) {
            done = cand;
            continue;
        }
        hops++;
        target[n] = 0;
        // A relative target continues from the directory that holds the link, which done still
        // names.
        if (target[0] == '/')
            done.clear();
        rest = std::string(target) + "/" + rest;
    }
    return root + (done.empty() ? "/" : done);
}

double proc_cpu_seconds(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself contain spaces and parentheses, so the last one ends it.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return -1;
    // After the command name: state is field 3, utime 14 and stime 15.
    const char *p = stat.c_str() + paren + 2;
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p; field++) {
        unsigned long long v = strtoull(p, nullptr, 10);
        if (field == 14)
            utime = v;
        if (field == 15)
            stime = v;
        const char *sp = strchr(p, ' ');
        if (!sp)
            return -1;
        p = sp + 1;
    }
    // At 100 ticks a second, 250 user and 50 system ticks give 3.0 s.
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

void kill_all_spawned()
{
    std::set<pid_t> live;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Emptying the set under the lock lets the waits below run without holding it.
        live.swap(g_live);
    }
    for (pid_t pid : live) {
        kill(pid, SIGKILL);
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string allocation_may_fail_env()
{
    const char *inherited = getenv("ASAN_OPTIONS");
    // An inherited "detect_leaks=0" becomes "detect_leaks=0:allocator_may_return_null=1"; the
    // added option comes last so that it overrides an earlier setting.
    return std::string("ASAN_OPTIONS=") + (inherited && *inherited ? std::string(inherited) + ":" : "") +
           "allocator_may_return_null=1";
}

size_t count_of(const std::string &hay, const std::string &needle)
{
    // An empty needle would match at the same place forever.
    if (needle.empty())
        return 0;
    size_t n = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa".
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
        n++;
    return n;
}

} // namespace vaktest
