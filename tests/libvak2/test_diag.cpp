#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "diag.h"
#include "stderr_capture.h"

TEST(Diag, LinesCarryPrefixTextAndPlace)
{
    struct Case {
        const char *what;
        std::string (*run)();
        std::string want;
    };
    const Case cases[] = {
        {"note", [] { return capture_stderr([] { DIAG_note("m.cpp", 7, "WARNING: x %d", 3); }); },
         "PREINIT: WARNING: x 3 (m.cpp:7)\n"},
        {"assert with errno", [] { return capture_stderr([] { DIAG_assert("m.cpp", 8, "fd >= 0", ENOENT); }); },
         "PREINIT: assertion failed (m.cpp:8): fd >= 0: No such file or directory\n"},
        {"assert plain", [] { return capture_stderr([] { DIAG_assert("m.cpp", 9, "n > 0", 0); }); },
         "PREINIT: assertion failed (m.cpp:9): n > 0\n"},
        {"syscall", [] { return capture_stderr([] { DIAG_syscall("m.cpp", 10, "read", EBADF); }); },
         "PREINIT: syscall failed (m.cpp:10): read: Bad file descriptor\n"},
        {"system call", [] { return capture_stderr([] { DIAG_system_call("m.cpp", 11, "write", EPIPE); }); },
         "PREINIT: system call failed (m.cpp:11): write: Broken pipe\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.run(), c.want) << c.what;
}
