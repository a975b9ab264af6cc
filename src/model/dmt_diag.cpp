#include "dmt_diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace dmt {

void DMT_note(const char *file, int line, const char *fmt, ...)
{
    int saved = errno;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char buf[1400];
    int n = snprintf(buf, sizeof buf, "vak2.dmtmodel: %s (%s:%i)\n", text, file, line);
    if (n >= (int)sizeof buf)
        n = (int)sizeof buf - 1;
    // One write per line; standard error is unbuffered but may be a pipe.
    ssize_t r;
    do {
        r = write(STDERR_FILENO, buf, (size_t)n);
    } while (r < 0 && errno == EINTR);
    errno = saved;
}

} // namespace dmt
