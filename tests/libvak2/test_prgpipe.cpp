/*
 * Starts real child processes through PRGPIPE and checks the arguments they get, where their
 * program is found and how they end. The fixture owns one link, a temporary directory and the
 * saved PATH and VAK2, which are put back after each test. A test starts a child, reads its output
 * with a deadline, then waits for its death or kills it. The link must be back at -1 before it
 * takes the next child.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "prgpipe.h"
#include "stderr_capture.h"
#include "vakfile.h"
#include "wait_until.h"

namespace {

class ChildPipes : public ::testing::Test {
protected:
    // -1 stands for no child and no open descriptor, so TearDown can call PRGPIPE_killchild even
    // when a test started nothing.
    PRGPIPE_link lnk{-1, -1, -1, -1};
    std::string tmp;
    std::string saved_path, saved_vak2;
    // Tells an unset VAK2 from an empty one, as saved_vak2 is "" in both cases.
    bool had_vak2 = false;

    void SetUp() override
    {
        ASSERT_TRUE(VAKFILE_init());
        // mkdtemp writes the unique name into its argument, so this must be a writable array.
        char tmpl[] = "/tmp/prgpipe.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        const char *p = getenv("PATH");
        saved_path = p ? p : "";
        const char *v = getenv("VAK2");
        had_vak2 = v != nullptr;
        saved_vak2 = v ? v : "";
    }
    void TearDown() override
    {
        PRGPIPE_killchild(&lnk);
        VAKFILE_destroy();
        // PATH has to be back before the system() call below, since the shell looks up rm along
        // it.
        setenv("PATH", saved_path.c_str(), 1);
        if (had_vak2)
            setenv("VAK2", saved_vak2.c_str(), 1);
        else
            unsetenv("VAK2");
        std::string cmd = "rm -rf " + tmp;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    std::string line(int fd, double timeout = vaktest::kDeadline)
    {
        char buf[512];
        size_t n = VAKFILE_readuntil_blocking(fd, buf, sizeof buf, "\n", timeout);
        return n == (size_t)-1 ? std::string("<none>") : std::string(buf, n);
    }

    std::vector<std::string> lines_until_end()
    {
        std::vector<std::string> v;
        for (;;) {
            std::string l = line(lnk.read_stdout);
            if (l == "END" || l == "<none>")
                break;
            v.push_back(l);
        }
        return v;
    }

    void make_script(const std::string &path, const std::string &says)
    {
        std::string dir = path.substr(0, path.rfind('/'));
        std::string mk = "mkdir -p " + dir;
        ASSERT_EQ(system(mk.c_str()), 0);
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is run.
        std::ofstream(path) << "#!/bin/sh\necho " << says << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
};

TEST_F(ChildPipes, ArgumentVectorIsCommandThenArgs)
{
    struct Case {
        const char *name;
        std::vector<const char *> args; // without the closing NULL
        bool null_args;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"three args", {"a", "b c", "-x"}, false, {PRGPIPE_CHILD, "a", "b c", "-x"}},
        {"null args", {}, true, {PRGPIPE_CHILD}},
        {"empty args", {}, false, {PRGPIPE_CHILD}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> args = c.args;
        // The vector handed to the child must end in a null pointer. "empty args" thus passes an
        // array holding just that null, while "null args" passes no array at all.
        args.push_back(nullptr);
        ASSERT_TRUE(PRGPIPE_createchild(PRGPIPE_CHILD, &lnk, FALSE, c.null_args ? nullptr : args.data()));
        EXPECT_EQ(lines_until_end(), c.want);
        // Once PRGPIPE_test_dead reports the death, it has also reset the link, which lets the
        // next case reuse it.
        EXPECT_TRUE(vaktest::wait_until([&] { return PRGPIPE_test_dead(&lnk); }));
        EXPECT_EQ(lnk.child_pid, -1);
        EXPECT_EQ(lnk.read_stdout, -1);
        EXPECT_EQ(lnk.write_stdin, -1);
    }
}

TEST_F(ChildPipes, ProgramIsLookedUpUnderVak2ThenAlongPath)
{
    make_script(tmp + "/base/bin/probe", "from-vak2");
    make_script(tmp + "/base/probe", "from-vak2-top");
    make_script(tmp + "/path/probe", "from-path");
    make_script(tmp + "/path/onlypath", "only-on-path");
    make_script(tmp + "/abs/probe", "absolute");
    // Set only after the scripts exist, because make_script needs the usual PATH to find mkdir.
    // The first directory listed does not exist, so the search has to go on to the second.
    setenv("PATH", (tmp + "/nothing:" + tmp + "/path").c_str(), 1);

    struct Case {
        const char *vak2;
        std::string cmd;
        const char *want;
    };
    // "empty" names a directory that is never created, which forces the search on to PATH. An
    // absolute command is run as it stands, whatever VAK2 holds.
    const Case cases[] = {
        {"base", "bin/probe", "from-vak2"},
        {"base", "probe", "from-vak2-top"}, // on PATH too, but VAK2 comes first
        {"base", "onlypath", "only-on-path"},
        {"empty", "probe", "from-path"},
        {"base", tmp + "/abs/probe", "absolute"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        setenv("VAK2", (tmp + "/" + c.vak2).c_str(), 1);
        ASSERT_TRUE(PRGPIPE_createchild(c.cmd.c_str(), &lnk, FALSE, nullptr));
        EXPECT_EQ(line(lnk.read_stdout), c.want);
        PRGPIPE_killchild(&lnk);
    }
}

TEST_F(ChildPipes, ChildIgnoringInterruptIsKilled)
{
    const char *args[] = {"ignint", nullptr};
    ASSERT_TRUE(PRGPIPE_createchild(PRGPIPE_CHILD, &lnk, TRUE, args));
    // Waiting for "ready" makes sure the child is already ignoring SIGINT; an earlier interrupt
    // could end it and no SIGKILL would be needed.
    ASSERT_EQ(line(lnk.read_stdout), "ready");
    pid_t pid = lnk.child_pid;
    std::string err = capture_stderr([&] { PRGPIPE_killchild(&lnk); });
    EXPECT_EQ(err.find("terminated by SIGINT"), std::string::npos) << err;
    EXPECT_NE(err.find("terminated by SIGKILL"), std::string::npos) << err;
    // Signal 0 only probes for the process. ESRCH also rules out a zombie, which would still be
    // found.
    EXPECT_EQ(kill(pid, 0), -1) << "the child is gone and reaped";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(lnk.child_pid, -1);
    EXPECT_EQ(lnk.read_stdout, -1);
    EXPECT_EQ(lnk.read_stderr, -1);

    // Stopping again, with no child, does nothing.
    err = capture_stderr([&] { PRGPIPE_killchild(&lnk); });
    EXPECT_EQ(err, "");
}

TEST_F(ChildPipes, MissingProgramEndsWithStatus255)
{
    setenv("PATH", (tmp + "/nothing").c_str(), 1);
    // Starting succeeds even though the program is missing, because the failure happens later, in
    // the child. It shows up only on the child's stderr and in its exit status.
    ASSERT_TRUE(PRGPIPE_createchild("no-such-program", &lnk, TRUE, nullptr));
    EXPECT_NE(line(lnk.read_stderr).find("execvp"), std::string::npos);
    int st = 0;
    // The test collects the status itself to see the exit code, so PRGPIPE_test_dead must
    // afterwards cope with a child that is already reaped.
    ASSERT_TRUE(vaktest::wait_until([&] { return waitpid(lnk.child_pid, &st, WNOHANG) == lnk.child_pid; }));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 255);
    EXPECT_TRUE(PRGPIPE_test_dead(&lnk));
}

TEST_F(ChildPipes, ParentWritesChildInputWithoutFlushLimit)
{
    ASSERT_TRUE(PRGPIPE_createchild("/bin/cat", &lnk, FALSE, nullptr));
    VAKFILE_printf(lnk.write_stdin, "echo %d\n", 1);
    EXPECT_EQ(line(lnk.read_stdout), "echo 1");
    EXPECT_FALSE(PRGPIPE_test_dead(&lnk));
    // Closes the pipe to the child but keeps child_pid, which is still needed to notice its end.
    PRGPIPE_disconnectchild(&lnk); // cat sees end of input and ends
    EXPECT_EQ(lnk.write_stdin, -1);
    EXPECT_NE(lnk.child_pid, -1);
    EXPECT_TRUE(vaktest::wait_until([&] { return PRGPIPE_test_dead(&lnk); }));
}

} // namespace
