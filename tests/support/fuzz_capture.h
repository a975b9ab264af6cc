// Standard error of one call kept in memory, for targets that check what a
// call reported (the library reports on standard error). Sanitizer reports
// still reach the real standard error.
#ifndef VAK_FUZZ_CAPTURE_H
#define VAK_FUZZ_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include "diag.h"

// The real standard error, saved when the capture is first set up, and
// the memory file that takes its place during a call.
inline int &FUZZ_saved_stderr()
{
    static int fd = -1;
    return fd;
}

inline int FUZZ_capture_file()
{
    static int mem = -1;
    if (mem < 0) {
        FUZZ_saved_stderr() = dup(STDERR_FILENO);
        mem = memfd_create("fuzz-stderr", 0);
        if (FUZZ_saved_stderr() < 0 || mem < 0) {
            perror("fuzz: standard error capture");
            abort();
        }
        __sanitizer_set_report_fd((void *)(intptr_t)FUZZ_saved_stderr());
    }
    return mem;
}

// Captures do not nest.
template <class F> std::string FUZZ_stderr_of(F &&call)
{
    const int mem = FUZZ_capture_file();
    const int saved = FUZZ_saved_stderr();
    if (ftruncate(mem, 0) != 0 || lseek(mem, 0, SEEK_SET) != 0)
        abort();
    dup2(mem, STDERR_FILENO);
    call();
    dup2(saved, STDERR_FILENO);
    std::string text;
    char buf[4096];
    ssize_t n;
    lseek(mem, 0, SEEK_SET);
    while ((n = read(mem, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    return text;
}

// A failed check, also from within a capture: said on the real standard
// error.
[[noreturn]] inline void FUZZ_fail(const char *what)
{
    if (FUZZ_saved_stderr() >= 0)
        dup2(FUZZ_saved_stderr(), STDERR_FILENO);
    fprintf(stderr, "fuzz check: %s\n", what);
    abort();
}

// Whether unpacking reported damage (running out of data, sizes that do not
// fit, unreadable nested packages, unknown types) among the reports: told
// by how a line begins after the program's title, since what follows is
// the package's own text (field names) and may be anything. Per-field
// differences from the local description are not damage.
inline bool FUZZ_damage_reported(const std::string &reports)
{
    const size_t title = strlen(g_dbg_msg_title);
    auto starts = [&](const std::string &line, const char *with) {
        return line.compare(0, title, g_dbg_msg_title) == 0 && line.compare(title, strlen(with), with) == 0;
    };
    size_t at = 0;
    while (at < reports.size()) {
        size_t end = reports.find('\n', at);
        std::string line = reports.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (starts(line, "Structure \"") || starts(line, "ERROR:") || starts(line, "BUG:") ||
            (starts(line, "WARNING: Package of type \"") && line.find("\" ran out of fields") != std::string::npos))
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

#endif
