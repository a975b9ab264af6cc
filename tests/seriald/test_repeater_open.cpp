// Opening a repeater FIFO while somebody who can write its directory swaps
// the path for a symbolic link: the daemon runs as root, so no mode may
// ever be changed by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "repeater.h"
#include "stderr_capture.h"

namespace {

std::string g_swap_path, g_swap_link;

} // namespace

// The daemon's look at the path, followed at once by the swap: the widest
// window the race can have.
extern "C" int lstat(const char *__restrict path, struct stat *__restrict st) noexcept
{
    int r = fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
    if (!g_swap_path.empty() && g_swap_path == path) {
        rename(g_swap_link.c_str(), path);
        g_swap_path.clear();
    }
    return r;
}

namespace {

class RepeaterOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vak2-repeater-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fifo_ = dir_ + "/port.rd";
        target_ = dir_ + "/secret";
    }
    void TearDown() override
    {
        for (const char *f : {"/port.rd", "/secret", "/link"})
            unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    mode_t mode_of(const std::string &path) const
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string dir_, fifo_, target_;
};

struct Case {
    const char *name;
    BYTE mode;
    BOOL may_replace;
};

const Case kCases[] = {
    {"output, standard", REPEATER_MODE_OUTPUT, TRUE},
    {"output, requested", REPEATER_MODE_OUTPUT, FALSE},
    {"input, standard", REPEATER_MODE_INPUT, TRUE},
    {"input, requested", REPEATER_MODE_INPUT, FALSE},
};

TEST_F(RepeaterOpen, ALinkSwappedInAfterTheLookChangesNoModeAndIsRefused)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        FILE *f = fopen(target_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_EQ(chmod(target_.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        ASSERT_EQ(symlink(target_.c_str(), (dir_ + "/link").c_str()), 0);
        g_swap_path = fifo_;
        g_swap_link = dir_ + "/link";
        int fh = -1;
        capture_stderr([&] { fh = REPEATER_open(fifo_.c_str(), c.mode, TRUE, c.may_replace); });
        EXPECT_TRUE(g_swap_path.empty()) << "the path was never looked at";
        EXPECT_EQ(fh, -1);
        if (fh != -1)
            close(fh);
        EXPECT_EQ(mode_of(target_), 0600u);
        unlink(fifo_.c_str());
        unlink(target_.c_str());
    }
}

TEST_F(RepeaterOpen, AFifoGetsItsModeEvenWithoutAReader)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        int fh = -1;
        std::string err = capture_stderr([&] { fh = REPEATER_open(fifo_.c_str(), c.mode, TRUE, c.may_replace); });
        // An output FIFO waits for its reader; an input FIFO opens at once.
        EXPECT_EQ(fh != -1, c.mode == REPEATER_MODE_INPUT);
        EXPECT_EQ(err, "");
        if (fh != -1)
            close(fh);
        EXPECT_EQ(mode_of(fifo_), 0666u);
        unlink(fifo_.c_str());
    }
}

TEST_F(RepeaterOpen, AnOutputFifoOpensForItsReader)
{
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0666), 0);
    int rd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(rd, -1);
    int fh = REPEATER_open(fifo_.c_str(), REPEATER_MODE_OUTPUT, TRUE, TRUE);
    ASSERT_NE(fh, -1);
    ASSERT_EQ(write(fh, "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(rd, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fh);
    close(rd);
}

} // namespace
