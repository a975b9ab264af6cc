/*
 * Pins the exact text of the diagnostic lines and what becomes of them when standard error has no
 * room. The first test runs one DIAG call at a time under capture_stderr and compares the whole
 * output. The second puts a non-blocking pipe in place of descriptor 2, overfills it and accounts
 * for the 2000 lines as either read back or counted in a loss note. Descriptor 2 belongs to the
 * whole process, so it is put back before the results are judged.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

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

// Standard error a non-blocking pipe that nobody reads for a while (the
// console's, drained by a thread that also writes into it): lines without
// room are lost, never waited for, and the loss is said once there is room.
TEST(Diag, AFullNonBlockingStandardErrorLosesLinesAndSaysSo)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    // The read end is non-blocking too: the write end stays open, so a blocking read on the
    // emptied pipe would wait for ever instead of ending drain().
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[1], 2), 2);
    // A line is 9 + 80 + 11 = 100 bytes, so 2000 of them make 200000 bytes, well over the 65536 a
    // Linux pipe holds by default.
    const int n = 2000;
    const std::string line = "PREINIT: " + std::string(80, 'x') + " (m.cpp:1)\n";
    for (int i = 0; i < n; i++)
        DIAG_note("m.cpp", 1, "%s", std::string(80, 'x').c_str());
    auto drain = [&] {
        std::string got;
        char buf[4096];
        ssize_t r;
        while ((r = read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, (size_t)r);
        return got;
    };
    std::string first = drain();
    DIAG_report_lost();
    std::string note = drain();
    DIAG_report_lost();
    std::string again = drain();
    dup2(saved, 2);
    close(saved);
    close(fds[0]);
    close(fds[1]);

    // Whole lines, and notes wherever a note had room.
    std::string all = first + note;
    size_t kept = 0, lost = 0;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string l = all.substr(at, end + 1 - at);
        unsigned long lines = 0, bytes = 0;
        // sscanf does not check the text after its last number, so a note is rebuilt from the two
        // numbers and compared whole.
        if (l == line)
            kept++;
        else if (sscanf(l.c_str(), "PREINIT: %lu diagnostic lines lost (%lu bytes)\n", &lines, &bytes) == 2 &&
                 l == "PREINIT: " + std::to_string(lines) + " diagnostic lines lost (" + std::to_string(bytes) +
                          " bytes)\n") {
            // The lost lines are of one length: 3 lost lines must be told as 300 bytes.
            EXPECT_EQ(bytes, lines * line.size());
            lost += lines;
        } else
            ADD_FAILURE() << l;
        at = end + 1;
    }
    EXPECT_LT(kept, (size_t)n);
    EXPECT_EQ(kept + lost, (size_t)n);
    EXPECT_NE(note, "") << "the rest said once there is room";
    EXPECT_EQ(again, "") << "and only once";
}
