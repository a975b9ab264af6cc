// Diagnostic lines on standard error: the program prefix, the text, then
// " (file:line)". Every module reports through these, never by hand.
#pragma once

#include <cstdarg>

#include "consts.h"

extern const char *g_dbg_msg_title;
extern char g_dbg_msg_title_static[256];

// "<prefix><text> (<file>:<line>)\n"
void DIAG_note(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void DIAG_vnote(const char *file, int line, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
// "<prefix>assertion failed (<file>:<line>): <cond>: <strerror(err)>\n", or
// without the last part when err is 0.
void DIAG_assert(const char *file, int line, const char *cond, int err);
// "<prefix>syscall failed (<file>:<line>): <what>: <strerror(err)>\n"
void DIAG_syscall(const char *file, int line, const char *what, int err);
// "<prefix>system call failed (<file>:<line>): <what>: <strerror(err)>\n"
void DIAG_system_call(const char *file, int line, const char *what, int err);

// A standard error made non-blocking never stops a thread: a line it has
// no room for is counted, and "<prefix>N diagnostic lines lost (M bytes)"
// is written before the next line that fits, or here, which the reader of
// such a pipe calls once it has drained it.
void DIAG_report_lost(void);

#define VAK_NOTE(...) DIAG_note(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define VAK_ASSERT_FAILED(cond) DIAG_assert(__FILE_NAME__, __LINE__, cond, 0)
#define VAK_ASSERT_FAILED_ERRNO(cond) DIAG_assert(__FILE_NAME__, __LINE__, cond, errno)
#define VAK_SYSCALL_FAILED(what) DIAG_syscall(__FILE_NAME__, __LINE__, what, errno)
#define VAK_SYSTEM_CALL_FAILED(what) DIAG_system_call(__FILE_NAME__, __LINE__, what, errno)

// Checks a condition; on failure reports it (with errno) and yields false,
// so that callers write: if (!VAK_CHECK(fd >= 0)) return FALSE;
#define VAK_CHECK(cond) ((cond) ? true : (DIAG_assert(__FILE_NAME__, __LINE__, #cond, errno), false))
#define VAK_CHECK_NOERR(cond) ((cond) ? true : (DIAG_assert(__FILE_NAME__, __LINE__, #cond, 0), false))

// A start-up stage of a program's main: on failure the assertion line with
// the stage's text, and main returns the stage's exit code.
#define VAK_STAGE(cond, text, code)                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            VAK_ASSERT_FAILED(text);                                                                                   \
            return code;                                                                                               \
        }                                                                                                              \
    } while (0)
