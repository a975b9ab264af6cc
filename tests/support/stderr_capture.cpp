/*
 * Swaps descriptor 2 for a pipe while the function runs, so writes that bypass stdio are caught
 * too.
 */
#include "stderr_capture.h"

#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

std::string capture_stderr(const std::function<void()> &fn)
{
    int p[2];
    if (pipe(p) != 0)
        return "<pipe failed>";
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(p[1], STDERR_FILENO);
    // Descriptor 2 is now the write end kept here; restoring it gives the reader its end of file.
    close(p[1]);
    std::string out;
    // Drain concurrently so that a long report cannot fill the pipe.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
    });
    fn();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    reader.join();
    close(p[0]);
    return out;
}
