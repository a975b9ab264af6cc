// Programs under test as real processes: started from the build's bin
// directory with arguments and extra environment, their standard output and
// error captured into files in the test directory, waited for with a
// deadline, signalled, and killed and reaped when the test is done so that
// nothing is left running. A child is also killed when the thread that
// started it ends, so start programs from the test's own thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "wait_until.h"

namespace vaktest {

struct SpawnOptions {
    // "NAME=value" sets a variable, a bare "NAME" removes it; everything else
    // is inherited (VAK2 among it).
    std::vector<std::string> env{};
    // Run the child in a further private mount namespace with its own fresh
    // tmpfs on /run and an empty /run/vak: a second server beside the test's.
    // Its socket files are reachable from the test through ns_path().
    bool private_run = false;
    // Base name of the capture files; the program's base name by default.
    std::string name{};
};

class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // program: a name in the bin directory, or a path containing '/'.
    // argv[0] is program as given. False when fork fails or the process
    // still runs (a reaped one may be started again); an exec failure shows
    // as exit status 127.
    bool start(const std::string &program, const std::vector<std::string> &args, const SpawnOptions &opt = {});

    pid_t pid() const { return pid_; }
    // Still running (reaps it when it has ended).
    bool running();
    // True once the process has ended and been reaped within the timeout.
    bool wait_exit(double timeout_s = kDeadline);
    // After it ended: exit code, or -1 when a signal ended it.
    int exit_code() const;
    // The signal that ended it, or 0.
    int term_signal() const;
    bool signal(int sig);
    // SIGKILL and reap; harmless when not running. The destructor does it.
    void kill_and_reap();

    const std::string &out_path() const { return out_path_; }
    const std::string &err_path() const { return err_path_; }
    std::string out() const;
    std::string err() const;
    // Wait until the captured output contains the text.
    bool wait_stdout(const std::string &text, double timeout_s = kDeadline) const;
    bool wait_stderr(const std::string &text, double timeout_s = kDeadline) const;

    // User plus system CPU seconds so far, -1 when unreadable.
    double cpu_seconds() const;
    // A path as the process sees it in its own mount namespace.
    std::string ns_path(const std::string &path) const;

private:
    bool reap(bool block);
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_path_, err_path_;
};

// User plus system CPU seconds of any process, -1 when unreadable.
double proc_cpu_seconds(pid_t pid);
// Kills and reaps every process started through Process that still runs.
void kill_all_spawned();
// The SpawnOptions::env entry that lets a program see a failed allocation
// as a null pointer also in the sanitizer build (inherited options kept).
std::string allocation_may_fail_env();
// Occurrences of needle in hay.
size_t count_of(const std::string &hay, const std::string &needle);

} // namespace vaktest
