// Standard error of one call kept in memory, for targets that check what a
// call reported (the library reports on standard error). Sanitizer reports
// still reach the real standard error.
#ifndef VAK_FUZZ_CAPTURE_H
#define VAK_FUZZ_CAPTURE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

template <class F> std::string FUZZ_stderr_of(F &&call)
{
    static int saved = -1, mem = -1;
    if (saved < 0) {
        saved = dup(STDERR_FILENO);
        mem = memfd_create("fuzz-stderr", 0);
        if (saved < 0 || mem < 0) {
            perror("fuzz: standard error capture");
            abort();
        }
        __sanitizer_set_report_fd((void *)(intptr_t)saved);
    }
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

#endif
