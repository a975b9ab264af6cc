#include "diag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char *g_dbg_msg_title = "PREINIT: ";
char g_dbg_msg_title_static[256];

namespace {

// One write per line, so that lines of several threads never interleave.
void emit(const char *buf, int len)
{
    if (len <= 0)
        return;
    ssize_t r;
    do {
        r = write(STDERR_FILENO, buf, (size_t)len);
    } while (r < 0 && errno == EINTR);
}

void emit_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void emit_fmt(const char *fmt, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n >= (int)sizeof buf) {
        n = (int)sizeof buf - 1;
        buf[n - 1] = '\n';
    }
    emit(buf, n);
}

} // namespace

void DIAG_vnote(const char *file, int line, const char *fmt, va_list ap)
{
    int saved = errno;
    char text[1536];
    vsnprintf(text, sizeof text, fmt, ap);
    emit_fmt("%s%s (%s:%i)\n", g_dbg_msg_title, text, file, line);
    errno = saved;
}

void DIAG_note(const char *file, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    DIAG_vnote(file, line, fmt, ap);
    va_end(ap);
}

void DIAG_assert(const char *file, int line, const char *cond, int err)
{
    int saved = errno;
    if (err)
        emit_fmt("%sassertion failed (%s:%i): %s: %s\n", g_dbg_msg_title, file, line, cond, strerror(err));
    else
        emit_fmt("%sassertion failed (%s:%i): %s\n", g_dbg_msg_title, file, line, cond);
    errno = saved;
}

void DIAG_syscall(const char *file, int line, const char *what, int err)
{
    int saved = errno;
    emit_fmt("%ssyscall failed (%s:%i): %s: %s\n", g_dbg_msg_title, file, line, what, strerror(err));
    errno = saved;
}

void DIAG_system_call(const char *file, int line, const char *what, int err)
{
    int saved = errno;
    emit_fmt("%ssystem call failed (%s:%i): %s: %s\n", g_dbg_msg_title, file, line, what, strerror(err));
    errno = saved;
}
