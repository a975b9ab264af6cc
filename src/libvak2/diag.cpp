#include "diag.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char *g_dbg_msg_title = "PREINIT: ";
char g_dbg_msg_title_static[256];

namespace {

// Lines a full non-blocking standard error refused, said at the next line
// that fits.
std::atomic<unsigned long> g_lost_lines{0}, g_lost_bytes{0};

// False only when standard error is full and will not wait. A line is at
// most 2048 bytes, so a pipe takes it whole or not at all.
bool put_line(const char *buf, int len)
{
    ssize_t r;
    do {
        r = write(STDERR_FILENO, buf, (size_t)len);
    } while (r < 0 && errno == EINTR);
    return r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

void say_lost()
{
    unsigned long lines = g_lost_lines.exchange(0);
    if (lines == 0)
        return;
    unsigned long bytes = g_lost_bytes.exchange(0);
    char note[320];
    int n = snprintf(note, sizeof note, "%s%lu diagnostic lines lost (%lu bytes)\n", g_dbg_msg_title, lines, bytes);
    if (n >= (int)sizeof note) {
        n = (int)sizeof note - 1;
        note[n - 1] = '\n';
    }
    if (!put_line(note, n)) {
        g_lost_lines += lines;
        g_lost_bytes += bytes;
    }
}

// One write per line, so that lines of several threads never interleave.
// Never waits on a standard error made non-blocking: the thread writing may
// be the one that would drain it (the console's pipe).
void emit(const char *buf, int len)
{
    if (len <= 0)
        return;
    say_lost();
    if (!put_line(buf, len)) {
        g_lost_lines++;
        g_lost_bytes += (unsigned long)len;
    }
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

void DIAG_report_lost(void)
{
    int saved = errno;
    say_lost();
    errno = saved;
}
