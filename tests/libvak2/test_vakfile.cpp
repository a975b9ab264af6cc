/*
 * Exercises the buffered descriptor registry through real pipes and device files, checking how
 * input is split into pieces, how output is held back and written, and what is reported on errors.
 * One fixture hosts the registry on the test's own thread, so buffers and pipes move only when a
 * test pumps a select pass. The other starts the registry's own dispatcher, which the tests of
 * blocking reads, stalled flushes and closing need, since nothing pumps there. A typical hosted
 * test registers one pipe end, uses the other end directly, pumps, and then compares what came
 * through. Limits and timeouts are process-wide globals, so tests that change them save the old
 * value first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "proc.h"
#include "stderr_capture.h"
#include "util.h"
#include "vakfile.h"

namespace {

// The reads and the offset query return this when no piece is ready, which keeps it apart from 0,
// the length of an empty piece.
const size_t NONE = (size_t)-1;

// F_GETFD changes nothing and fails on a closed number. It can't tell whose descriptor it is: a
// number that was closed and handed out again counts as open.
bool fd_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// The registry hosted by the test itself: one pump is one pass of a host's
// select loop, so what reaches the descriptors is deterministic.
class HostedRegistry : public ::testing::Test {
protected:
    fd_set rx, tx;
    // With nothing registered, -1 makes the first argument of select 0, so the call is a plain
    // wait.
    int fd_max = -1;

    void SetUp() override
    {
        VAKFILE_multi_init();
        FD_ZERO(&rx);
        FD_ZERO(&tx);
        VAKFILE_dispatch_init(&rx, &tx, &fd_max, NULL);
    }
    void TearDown() override { VAKFILE_multi_destroy(); }

    // Each pass lets the registry prepare its sets, waits up to 20 ms, and hands the result back.
    // An idle pass therefore costs the full 20 ms, while a ready descriptor ends the wait at once.
    void pump(int passes = 1)
    {
        for (int i = 0; i < passes; i++) {
            VAKFILE_dispatch_pre_select(&rx, &tx, &fd_max);
            // select overwrites the sets it is given, so it gets copies; rx and tx must go on
            // saying what the registry is interested in.
            fd_set srx = rx, stx = tx;
            // Set anew for each pass, because select on Linux writes the remaining time back into
            // it.
            struct timeval to = {0, 20000};
            int r = select(fd_max + 1, &srx, &stx, NULL, &to);
            // Only a positive count means that srx and stx name ready descriptors. A timeout (0)
            // or an error (-1) takes the other branch.
            if (r > 0)
                VAKFILE_dispatch_post_select(&rx, &tx, &srx, &stx, &fd_max);
            else
                VAKFILE_dispatch_loop_continue(&rx, &tx, &fd_max);
        }
    }

    // A pipe whose read end is registered for reading; returns the write end.
    int reading_pipe(int *read_end)
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_TRUE(VAKFILE_associate_fh(p[0], VAKFILE_READ));
        *read_end = p[0];
        return p[1];
    }

    // A pipe whose write end is registered for writing; returns the read end
    // (non-blocking, for checking what arrived).
    int writing_pipe(int *write_end)
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_TRUE(VAKFILE_associate_fh(p[1], VAKFILE_WRITE));
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        *write_end = p[1];
        return p[0];
    }

    // Stops at the first read that brings nothing, so the descriptor must be non-blocking, as
    // writing_pipe makes it; on a blocking one the last read would hang while the write end is
    // open.
    static std::string drain(int fd)
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        return s;
    }

    // The write end blocks and the same thread does the pumping, so the text has to fit into the
    // free space of the pipe. An empty text writes nothing and just runs one pass.
    void feed(int w, const char *text)
    {
        ASSERT_EQ(write(w, text, strlen(text)), (ssize_t)strlen(text));
        pump();
    }
};

// Each case gets a fresh pipe, runs its steps in order on the same buffer, and then checks what is
// left over. With a room of 4, "abcdefgh" gives "abc" and the terminator, the "d" is lost and
// "efgh" stays, whereas "abcd" alone gives nothing and stays whole.
TEST_F(HostedRegistry, ReadUntilTakesOneDelimitedPieceAtATime)
{
    struct Step {
        const char *arrives; // written to the pipe before the read
        // Counts the terminating null as well: a room of 4 leaves space for 3 characters.
        size_t room;
        size_t want;
        // A null pointer means that no piece is expected, and the output buffer is then not looked
        // at.
        const char *piece;
    };
    struct Case {
        const char *name;
        const char *stops;
        Step steps[3];
        int n_steps;
        const char *left; // what a final read_atmost finds
    };
    const Case cases[] = {
        {"line then partial line",
         "\n",
         {{"abc\ndef", 70, 3, "abc"}, {"", 70, NONE, nullptr}, {"\n", 70, 3, "def"}},
         3,
         ""},
        {"delimiter first gives empty piece", "\n", {{"\nxyz", 70, 0, ""}}, 1, "xyz"},
        {"piece longer than room is cut and one byte lost", "\n", {{"abcdefgh", 4, 3, "abc"}}, 1, "efgh"},
        {"exactly room bytes without delimiter wait", "\n", {{"abcd", 4, NONE, nullptr}}, 1, "abcd"},
        {"either stop character ends a piece", ";\n", {{"ab;cd\n", 70, 2, "ab"}, {"", 70, 2, "cd"}}, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int r;
        int w = reading_pipe(&r);
        for (int i = 0; i < c.n_steps; i++) {
            const Step &s = c.steps[i];
            feed(w, s.arrives);
            char out[80];
            // Filled with a visible character so that the string comparison passes only if the
            // read itself wrote the terminator.
            memset(out, 'X', sizeof out);
            size_t got = VAKFILE_readuntil_int(r, out, s.room, c.stops, TRUE);
            EXPECT_EQ(got, s.want) << "step " << i;
            if (s.piece) {
                EXPECT_STREQ(out, s.piece) << "step " << i;
            }
        }
        char rest[80] = {0};
        size_t n = VAKFILE_read_atmost(r, rest, sizeof rest - 1);
        EXPECT_EQ(std::string(rest, n), c.left);
        VAKFILE_close(r);
        close(w);
        // Gives the registry a pass after the close, before the next case calls pipe() and may be
        // handed the same descriptor number.
        pump();
    }
}

TEST_F(HostedRegistry, OffsetOfFindsDelimiterWithoutConsuming)
{
    int r;
    int w = reading_pipe(&r);
    EXPECT_EQ(VAKFILE_read_offsetof(r, "\n"), NONE) << "nothing buffered";
    feed(w, "ab\n");
    EXPECT_EQ(VAKFILE_read_offsetof(r, "\n"), 2u);
    // The same answer a second time shows that the first query took nothing out of the buffer.
    EXPECT_EQ(VAKFILE_read_offsetof(r, "\n"), 2u);
    EXPECT_EQ(VAKFILE_read_offsetof(r, ";"), NONE);
    char out[8];
    EXPECT_EQ(VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE), 2u);
    close(w);
}

// Held input is bounded: the pending line by the limit, the complete lines
// ahead of it by a far larger bound in all. A full entry leaves the rest in
// the pipe, so that its writer waits and no complete line is lost; a line
// that reaches the limit without its end is dropped up to its end, with one
// report, and the lines before it are still read.
TEST_F(HostedRegistry, InputLimitBoundsThePendingLineAndDropsAnOverlongLine)
{
    const size_t saved = g_vakfile_input_limit;
    g_vakfile_input_limit = 64;
    int r;
    int w = reading_pipe(&r);
    // Counts the bytes still in the kernel's pipe, which is what the registry has not yet taken
    // in. This tells a waiting writer from input that is already held.
    auto in_pipe = [&] {
        int n = 0;
        ioctl(r, FIONREAD, &n);
        return n;
    };
    // The number has three digits as long as i is below 900, so a line is 5 + 3 + 9 = 17
    // characters, or 18 bytes with its newline. The count of lines below and the expected length
    // of 17 both rest on this.
    auto lines = [](int from, int to) {
        std::string s;
        for (int i = from; i < to; i++)
            s += "line " + std::to_string(100 + i) + std::string(9, '.') + "\n";
        return s;
    };
    EXPECT_EQ(VAKFILE_read_offsetof(r, "\n"), NONE) << "the reader's stops, before anything came";

    // Many short lines, several times the limit: all taken in.
    feed(w, lines(0, 10).c_str());
    // Ten lines are 180 bytes, nearly three times the limit of 64, so an empty pipe shows that the
    // limit is not applied to their sum.
    pump(20);
    EXPECT_EQ(in_pipe(), 0) << "complete lines are read on";
    // Past the bound in all: the writer waits.
    const int n_lines = (int)(64 * VAKFILE_INPUT_LINES_FACTOR / 18) + 40;
    feed(w, lines(10, n_lines).c_str());
    pump(n_lines);
    EXPECT_GT(in_pipe(), 0) << "held in all";
    for (int i = 0; i < n_lines; i++) {
        char out[80];
        ASSERT_EQ(VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE), 17u) << i;
        EXPECT_EQ(out, "line " + std::to_string(100 + i) + std::string(9, '.')) << i;
        // Each line taken makes room, and these passes let the registry fetch more from the pipe,
        // so that the later lines can arrive at all.
        pump(2);
    }
    EXPECT_EQ(in_pipe(), 0);

    // Runs once with the overlong line alone and once with a complete line ahead of it, which must
    // still be readable.
    for (const char *before : {"", "before\n"}) {
        SCOPED_TRACE(before);
        std::string err = capture_stderr([&] {
            feed(w, (before + std::string(200, 'x')).c_str());
            pump(4);
            char out[80];
            if (*before) {
                EXPECT_EQ(VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE), 6u);
                EXPECT_STREQ(out, "before");
            }
            // Asks and pumps many times while the line is still unfinished: the answer stays NONE,
            // the pipe is emptied, and the repeated queries must not add further reports.
            for (int i = 0; i < 20; i++) {
                EXPECT_EQ(VAKFILE_read_offsetof(r, "\n"), NONE);
                pump();
            }
            EXPECT_EQ(in_pipe(), 0);
            // "rest of it" still belongs to the overlong line and goes with it, so "ok" is the
            // first line that can be read again.
            feed(w, "rest of it\nok\n");
        });
        EXPECT_EQ(vaktest::count_of(err, "Input line of more than 64 bytes on file"), 1u) << err;
        char out[80];
        EXPECT_EQ(VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE), 2u);
        EXPECT_STREQ(out, "ok");
    }
    g_vakfile_input_limit = saved;
    VAKFILE_close(r);
    close(w);
}

// Lines taken while more come in, in pieces of every size: what is held
// moves to the front of the buffer now and then, and nothing is lost,
// doubled or reordered on the way.
TEST_F(HostedRegistry, LinesTakenWhileMoreComeStayWholeAndInOrder)
{
    int r;
    int w = reading_pipe(&r);
    EXPECT_EQ(VAKFILE_read_offsetof(r, "\n"), NONE);
    std::string sent, got;
    int next = 0;
    char out[2048];
    for (int round = 0; round < 400; round++) {
        // Line lengths from 1 to some 1.3 KiB, so that lines end anywhere
        // in the reads of 256 bytes.
        std::string chunk;
        for (int k = 0; k < 1 + round % 7; k++, next++)
            chunk += std::to_string(next) + std::string((size_t)(next * 37 % 1300), 'a' + next % 26) + "\n";
        ASSERT_EQ(write(w, chunk.data(), chunk.size()), (ssize_t)chunk.size());
        sent += chunk;
        // Starts at 1 so that at least one pass runs; then it pumps until the pipe is empty, which
        // leaves room for the next blocking write.
        int waiting = 1;
        for (int i = 0; i < 1000 && waiting > 0; i++) {
            pump();
            ioctl(r, FIONREAD, &waiting);
        }
        // Takes 0 to 3 lines a round while 1 to 7 come in, so the backlog grows and reads happen
        // with much input held behind them.
        for (int k = 0; k < round % 4; k++) {
            size_t n = VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE);
            if (n == NONE)
                break;
            // The read leaves the delimiter out, so it is put back to make got comparable with
            // sent byte for byte.
            got.append(out, n).append("\n");
        }
    }
    close(w);
    // The end is seen only after the pipe has been read empty. The cap on passes turns a lost end
    // into a failed comparison instead of an endless loop.
    for (int i = 0; i < 2000 && !VAKFILE_input_ended(r); i++)
        pump();
    size_t n;
    while ((n = VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE)) != NONE)
        got.append(out, n).append("\n");
    EXPECT_EQ(got.size(), sent.size());
    // Compared as a truth value, so that a failure doesn't print both long strings.
    EXPECT_TRUE(got == sent);
    VAKFILE_close(r);
}

// Output written out in parts while more is added: the same for the
// bytes that wait for a descriptor.
TEST_F(HostedRegistry, OutputWrittenInPartsWhileMoreIsAddedStaysInOrder)
{
    int w;
    int rd = writing_pipe(&w);
    // A pipe this small is soon full, so pending output has to leave in parts.
    int cap = fcntl(rd, F_SETPIPE_SZ, 4096);
    ASSERT_GT(cap, 0);
    std::string sent, got;
    for (int i = 0; i < 3000; i++) {
        std::string line = std::to_string(i) + std::string((size_t)(i * 13 % 700), 'q') + "\n";
        // Alternates between the two ways of adding output, which must keep one common order.
        if (i % 2)
            VAKFILE_write(w, line.data(), line.size());
        else
            VAKFILE_printf(w, "%s", line.c_str());
        sent += line;
        if (i % 3 == 0) {
            got += drain(rd);
            pump();
        }
    }
    for (int i = 0; i < 10000 && VAKFILE_pending(w) > 0; i++) {
        got += drain(rd);
        pump();
    }
    // The last pump may have put bytes into the pipe after the last drain in the loop.
    got += drain(rd);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    VAKFILE_close(w);
    close(rd);
}

// Line readers share one bound for the complete lines they hold: each
// holds its part, its writer waits in its pipe, and everything comes once
// the lines are taken.
TEST_F(HostedRegistry, LineReadersShareOneBoundForHeldLines)
{
    const size_t saved = g_vakfile_input_total;
    g_vakfile_input_total = 4096;
    const int kReaders = 4;
    int r[kReaders], w[kReaders];
    for (int i = 0; i < kReaders; i++) {
        w[i] = reading_pipe(&r[i]);
        EXPECT_EQ(VAKFILE_read_offsetof(r[i], "\n"), NONE);
    }
    auto in_pipe = [](int fd) {
        int n = 0;
        ioctl(fd, FIONREAD, &n);
        return n;
    };
    // A line is 32 bytes, so each pipe gets 32000. The share of each reader is 4096 / 4 = 1024
    // bytes, and with one read of 256 beyond that at least 30720 bytes must still be waiting in
    // each pipe.
    const std::string line = std::string(31, 'z') + "\n";
    const int kLines = 1000;
    std::string all;
    for (int k = 0; k < kLines; k++)
        all += line;
    for (int i = 0; i < kReaders; i++)
        ASSERT_EQ(write(w[i], all.data(), all.size()), (ssize_t)all.size());
    pump(20);
    // 1024 bytes each, and what one read may bring beyond it.
    for (int i = 0; i < kReaders; i++)
        EXPECT_GE(in_pipe(r[i]), (int)all.size() - 1024 - 256) << i;
    char out[64];
    for (int i = 0; i < kReaders; i++) {
        int taken = 0;
        // A miss pumps for more, since taking lines is what makes room for the next ones. The
        // guard ends the loop with a wrong count if lines stop coming.
        for (int guard = 0; taken < kLines && guard < 100000; guard++) {
            if (VAKFILE_readuntil_int(r[i], out, sizeof out, "\n", TRUE) == 31u)
                taken++;
            else
                pump();
        }
        EXPECT_EQ(taken, kLines) << i;
        EXPECT_EQ(in_pipe(r[i]), 0) << i;
        VAKFILE_close(r[i]);
        close(w[i]);
    }
    g_vakfile_input_total = saved;
}

TEST_F(HostedRegistry, FlushLimitHoldsOutputUntilReached)
{
    int w;
    int r = writing_pipe(&w);
    VAKFILE_setbuffer(w, 1024);
    std::string a(100, 'a');
    VAKFILE_write(w, a.data(), a.size());
    pump(3);
    EXPECT_EQ(drain(r), "") << "below the limit nothing is written";

    // 100 + 924 is exactly 1024, so reaching the limit is enough and it need not be exceeded.
    std::string b(924, 'b');
    VAKFILE_write(w, b.data(), b.size());
    pump();
    EXPECT_EQ(drain(r), a + b) << "reaching the limit writes the whole buffer";

    // Below the limit again, a flush asks for everything.
    VAKFILE_write(w, "tail", 4);
    std::atomic<bool> done{false};
    // The flush can wait for output to be written, and here that happens only in pump, so it runs
    // on a second thread while this one keeps pumping.
    std::thread flusher([&] {
        VAKFILE_flush(w);
        done = true;
    });
    for (int i = 0; i < 200 && !done; i++)
        pump();
    flusher.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(drain(r), "tail");
    close(r);
}

TEST_F(HostedRegistry, PrintfLongerThanFreeSpaceGrowsBuffer)
{
    int w;
    int r = writing_pipe(&w);
    VAKFILE_write(w, "x", 1);
    std::string big(3000, 'q');
    // The text is longer than the space a small buffer has left, and the "x" already pending must
    // survive in front of it.
    VAKFILE_printf(w, "[%s]%d", big.c_str(), 42);
    pump();
    EXPECT_EQ(drain(r), "x[" + big + "]42");
    close(r);
}

// A wide character the C locale cannot convert makes the formatter fail
// at any size: reported, and what was pending still goes out.
TEST_F(HostedRegistry, PrintfTheFormatterRefusesKeepsPendingOutput)
{
    int w;
    int r = writing_pipe(&w);
    VAKFILE_write(w, "x", 1);
    std::string err = capture_stderr([&] { VAKFILE_printf(w, "%ls", L"\u00e9"); });
    EXPECT_NE(err.find("vsnprintf"), std::string::npos) << err;
    // Written after the failure to show that the entry still accepts output; "xy" also proves that
    // nothing of the failed call got in between.
    VAKFILE_write(w, "y", 1);
    pump();
    EXPECT_EQ(drain(r), "xy");
    close(r);
}

TEST_F(HostedRegistry, EndOfFileOnPipeKeepsDescriptorUntilOwnerCloses)
{
    int r;
    int w = reading_pipe(&r);
    feed(w, "last");
    EXPECT_FALSE(VAKFILE_input_ended(r));
    close(w);
    std::string err = capture_stderr([&] { pump(3); });
    EXPECT_TRUE(VAKFILE_input_ended(r)) << "no more comes, what is held stays";
    // The same position from the front and from the back means that the text occurs at most once.
    EXPECT_EQ(err.find("Zero length read on file"), err.rfind("Zero length read on file")) << err;
    EXPECT_NE(err.find("assuming EOF"), std::string::npos) << err;

    // The number stays taken: nothing else can be given it while the owner
    // still holds it.
    EXPECT_TRUE(fd_open(r));
    char out[16] = {0};
    EXPECT_EQ(VAKFILE_read_atmost(r, out, sizeof out - 1), 4u) << "input read before the end stays readable";
    EXPECT_STREQ(out, "last");
    err = capture_stderr([&] {
        EXPECT_EQ(VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE), NONE);
        EXPECT_EQ(VAKFILE_readuntil_int(r, out, sizeof out, "\n", TRUE), NONE);
    });
    EXPECT_NE(err.find("Unable to read from file"), std::string::npos);
    EXPECT_EQ(err.find("Unable to read"), err.rfind("Unable to read")) << "reported once: " << err;
    EXPECT_EQ(VAKFILE_readuntil_blocking(r, out, sizeof out, "\n", 0), NONE) << "an ended pipe never blocks";

    VAKFILE_close(r);
    pump();
    EXPECT_FALSE(fd_open(r));
}

TEST_F(HostedRegistry, WriteErrorMarksEntryFailedAndKeepsDescriptor)
{
    // Opening /dev/full works but each write to it fails with ENOSPC, so the error appears in the
    // pass that writes, not in the call that adds the record.
    int fd = VAKFILE_open("/dev/full", VAKFILE_WRITE, 0);
    ASSERT_GE(fd, 0);
    VAKFILE_write(fd, "record\n", 7);
    std::string err = capture_stderr([&] { pump(2); });
    EXPECT_NE(err.find("Error writing to file"), std::string::npos) << err;
    EXPECT_TRUE(fd_open(fd)) << "the owner still holds the number";

    err = capture_stderr([&] {
        VAKFILE_write(fd, "more\n", 5);
        VAKFILE_printf(fd, "%d\n", 7);
        pump(2);
        // Called on the thread that does the pumping, so on a failed entry it has to return
        // without waiting for another pass.
        VAKFILE_flush(fd);
    });
    EXPECT_EQ(err, "") << "dropped writes are reported once only";
    EXPECT_TRUE(fd_open(fd));

    VAKFILE_close(fd);
    pump();
    EXPECT_FALSE(fd_open(fd));
}

TEST_F(HostedRegistry, RegistrationModesAndDetach)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_TRUE(VAKFILE_associate_fh(p[0], VAKFILE_READ));
    // pipe() sets neither flag, so both must come from the registration.
    EXPECT_NE(fcntl(p[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(p[0], F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(p[1], "abc\n", 4), 4);
    pump();
    EXPECT_TRUE(VAKFILE_associate_fh(p[0], VAKFILE_READ));
    EXPECT_EQ(VAKFILE_read_offsetof(p[0], "\n"), 3u) << "same mode changes nothing";
    // Nothing is written to this read end; the switch to writing and back only serves to discard
    // the held "abc" line.
    EXPECT_TRUE(VAKFILE_associate_fh(p[0], VAKFILE_WRITE));
    EXPECT_TRUE(VAKFILE_associate_fh(p[0], VAKFILE_READ));
    EXPECT_EQ(VAKFILE_read_offsetof(p[0], "\n"), NONE) << "a mode change drops what was buffered";

    VAKFILE_disassociate_fh(p[0]);
    pump();
    EXPECT_TRUE(fd_open(p[0])) << "a detached descriptor stays open";
    std::string err = capture_stderr([&] {
        char out[8];
        EXPECT_EQ(VAKFILE_readuntil_int(p[0], out, sizeof out, "\n", TRUE), NONE);
    });
    EXPECT_NE(err.find("Unable to read from file"), std::string::npos);
    close(p[0]);
    close(p[1]);
}

// An fd_set has FD_SETSIZE bits, and setting a bit beyond them would touch memory outside it, so
// such a number must be refused before it reaches the sets.
TEST_F(HostedRegistry, DescriptorBeyondSelectLimitIsRefused)
{
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const int high = FD_SETSIZE + 10;
    // The soft limit is one more than the highest number allowed, so it must be greater than high.
    // If not, it is raised to the hard limit, and the test is skipped where that doesn't suffice
    // either.
    if (rl.rlim_cur <= (rlim_t)high) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (rl.rlim_max <= (rlim_t)high || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot open a descriptor above FD_SETSIZE here";
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // dup2 yields the wanted number directly, without opening a thousand descriptors first.
    ASSERT_EQ(dup2(p[0], high), high);
    std::string err = capture_stderr([&] { EXPECT_FALSE(VAKFILE_associate_fh(high, VAKFILE_READ)); });
    EXPECT_NE(err.find("beyond the select limit"), std::string::npos) << err;
    pump();
    EXPECT_TRUE(fd_open(high)) << "a refused descriptor stays the caller's";
    close(high);
    close(p[0]);
    close(p[1]);
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(HostedRegistry, UnregisteredDescriptorsAreReported)
{
    std::string err = capture_stderr([&] {
        VAKFILE_write(999, "x", 1);
        char out[4];
        EXPECT_EQ(VAKFILE_readuntil_int(999, out, sizeof out, "\n", TRUE), NONE);
        EXPECT_EQ(VAKFILE_read_atmost(999, out, sizeof out), 0u);
        VAKFILE_close(999);
        VAKFILE_flush(999);
        VAKFILE_setbuffer(999, 10);
        // With a descriptor of -1 the result depends on the buffer: NONE if there is one, 0 if it
        // is null. An unregistered but valid number such as 999 gives 0.
        EXPECT_EQ(VAKFILE_read_atmost(-1, out, sizeof out), NONE);
        EXPECT_EQ(VAKFILE_read_atmost(-1, NULL, 4), 0u);
    });
    EXPECT_NE(err.find("Unable to write to file 999"), std::string::npos);
    EXPECT_NE(err.find("Unable to read from file 999"), std::string::npos);
}

// The registry's own dispatcher thread.
class OwnThreadRegistry : public ::testing::Test {
protected:
    // Read when the fixture is constructed, before a test body can change it.
    double saved_stall = g_vakfile_stall_timeout;
    void SetUp() override { ASSERT_TRUE(VAKFILE_init()); }
    void TearDown() override
    {
        // The dispatcher is shut down first, so it still works with the timeout the test chose.
        // This runs even when an assertion has ended the test body early.
        VAKFILE_destroy();
        g_vakfile_stall_timeout = saved_stall;
    }
};

TEST_F(OwnThreadRegistry, BlockingReadWaitsForLineAndTimesOut)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_TRUE(VAKFILE_associate_fh(p[0], VAKFILE_READ));
    char out[32];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VAKFILE_readuntil_blocking(p[0], out, sizeof out, "\n", 0.2), NONE);
    // Allows 10 ms less than the 200 ms asked for, as a tolerance for timers.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));

    // The line may arrive before or after the read begins to wait; both orders must give "hello".
    // The 10 seconds are only an upper limit, since the read returns once the line is there.
    std::thread writer([&] { ASSERT_EQ(write(p[1], "hello\n", 6), 6); });
    EXPECT_EQ(VAKFILE_readuntil_blocking(p[0], out, sizeof out, "\n", 10.0), 5u);
    EXPECT_STREQ(out, "hello");
    writer.join();
    VAKFILE_close(p[0]);
    close(p[1]);
}

TEST_F(OwnThreadRegistry, FlushAndCloseGiveUpOnStalledPipe)
{
    g_vakfile_stall_timeout = 0.3;
    // The read end stays open and unread until the end of the test. That makes the pipe stall;
    // with the read end closed, the write would fail instead.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_TRUE(VAKFILE_associate_fh(p[1], VAKFILE_WRITE));
    std::string block(512 * 1024, 'z'); // more than any pipe holds
    VAKFILE_write(p[1], block.data(), block.size());

    auto t0 = std::chrono::steady_clock::now();
    std::string err = capture_stderr([&] { VAKFILE_flush(p[1]); });
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(err.find("No progress writing"), std::string::npos) << err;
    EXPECT_LT(took, std::chrono::seconds(5));

    // The bytes the flush gave up on are still pending, so the close waits for them in turn and
    // makes a report of its own.
    t0 = std::chrono::steady_clock::now();
    err = capture_stderr([&] { VAKFILE_close(p[1]); });
    EXPECT_NE(err.find("No progress writing"), std::string::npos) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    close(p[0]);
}

TEST_F(OwnThreadRegistry, CloseWritesPendingOutputFirst)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_TRUE(VAKFILE_associate_fh(p[1], VAKFILE_WRITE));
    // The 7 bytes of output stay far below this limit of 1 MiB, so it is the close that has to
    // push them out.
    VAKFILE_setbuffer(p[1], 1 << 20);
    VAKFILE_printf(p[1], "line %d\n", 1);
    VAKFILE_close(p[1]);
    char buf[32] = {0};
    // Blocks until the registry writes or closes. Had the close dropped the output, the read would
    // return 0 and the comparison would fail rather than hang.
    ssize_t n = read(p[0], buf, sizeof buf - 1); // ends at EOF once the registry closed it
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "line 1\n");
    close(p[0]);
}

} // namespace
