// The harness every end-to-end test stands on: private /run and network,
// the VAK2 tree, and processes that never outlive a test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness.h"
#include "proc.h"
#include "sock.h"

using namespace vaktest;

namespace {

TEST(Harness, RunIsPrivateAndNetworkIsLoopbackOnly)
{
    struct statfs fs;
    ASSERT_EQ(statfs("/var/run/vak", &fs), 0);
    EXPECT_EQ(fs.f_type, 0x01021994) << "not on a tmpfs";
    struct stat st;
    // No server has been started in this test, so a socket file here would have come from outside
    // the private /run.
    EXPECT_NE(stat("/var/run/vak/.mainsocket", &st), 0);
    // Port and addresses that a shared machine might hold are free here.
    for (const char *addr : {"127.0.0.1", "127.0.0.2", "::1"}) {
        // Both descriptors close at the end of each pass, so port 8567 has no listener left when
        // the loop is done.
        Fd l = tcp_listen(addr, 8567);
        ASSERT_TRUE(l.ok()) << addr;
        Fd c = tcp_connect(addr, 8567, 2);
        EXPECT_TRUE(c.ok()) << addr;
    }
    // With nobody listening, tcp_connect retries for 0.2 s and then returns an invalid Fd.
    EXPECT_FALSE(tcp_connect("127.0.0.1", 8567, 0.2).ok());
}

TEST(Harness, Vak2TreeIsTheTestDirectory)
{
    ASSERT_NE(getenv("VAK2"), nullptr);
    EXPECT_EQ(std::string(getenv("VAK2")), vak2_dir());
    ASSERT_TRUE(write_vak_conf("Global;StationID,tst\n"));
    EXPECT_EQ(read_file(vak2_dir() + "/etc/vak.conf"), "Global;StationID,tst\n");
    ASSERT_TRUE(write_test_file("a/b/c.txt", "x"));
    EXPECT_EQ(read_file(test_path("a/b/c.txt")), "x");
}

TEST(Harness, ProcessesReportOutputAndExitStatus)
{
    Process p;
    // HOME is listed without "=", and the expected output has nothing after "yes": such an entry
    // takes the variable away from the child.
    ASSERT_TRUE(p.start("/bin/sh", {"-c", "echo out; echo err >&2; echo $VAK2 $EXTRA $HOME; exit 3"},
                        {.env = {"EXTRA=yes", "HOME"}}));
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.exit_code(), 3);
    EXPECT_EQ(p.out(), "out\n" + vak2_dir() + " yes\n");
    EXPECT_EQ(p.err(), "err\n");

    Process missing;
    // Starting an unknown program still succeeds; the failure shows up as exit code 127, as a
    // shell reports it.
    ASSERT_TRUE(missing.start("no-such-program", {}));
    ASSERT_TRUE(missing.wait_exit());
    EXPECT_EQ(missing.exit_code(), 127);
}

TEST(Harness, SignalsAndTeardownLeaveNothingRunning)
{
    Process p;
    // The test process may block or ignore signals; the child must not inherit that.
    sigset_t all;
    sigfillset(&all);
    // A blocked mask survives fork and exec. If the child kept it, the SIGTERM below would stay
    // pending and sleep would run on.
    sigprocmask(SIG_BLOCK, &all, nullptr);
    ASSERT_TRUE(p.start("/bin/sleep", {"1000"}));
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(p.signal(SIGTERM));
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.term_signal(), SIGTERM);

    pid_t pid;
    {
        Process q;
        ASSERT_TRUE(q.start("/bin/sleep", {"1000"}));
        pid = q.pid();
        EXPECT_GE(q.cpu_seconds(), 0.0);
    }
    // Signal 0 delivers nothing and just asks whether the pid exists. A zombie still exists, so
    // the destructor of q has to reap the child as well as kill it.
    EXPECT_NE(kill(pid, 0), 0) << "process left behind";
}

TEST(Harness, PrivateRunChildHasItsOwnRun)
{
    ASSERT_TRUE(write_test_file("marker", ""));
    Process p;
    // The exec keeps the process alive after the listing, so its /run can still be looked at
    // through ns_path().
    ASSERT_TRUE(p.start("/bin/sh", {"-c", "touch /run/vak/mine; ls -A /run/vak; exec sleep 1000"},
                        {.private_run = true}));
    ASSERT_TRUE(p.wait_stdout("mine\n"));
    EXPECT_EQ(p.out(), "mine\n");
    struct stat st;
    EXPECT_NE(stat("/run/vak/mine", &st), 0) << "the child's /run leaked into the test's";
    EXPECT_EQ(stat(p.ns_path("/run/vak/mine").c_str(), &st), 0);

    // A local socket in the child's /run is reachable through its root.
    Process srv;
    ASSERT_TRUE(srv.start("/usr/bin/python3",
                          {"-c", "import socket,os\n"
                                 "s=socket.socket(socket.AF_UNIX)\n"
                                 "s.bind('/var/run/vak/.mainsocket')\n"
                                 "s.listen(1)\n"
                                 "c,_=s.accept()\n"
                                 "c.send(b'hi')\n"},
                          {.private_run = true}));
    // unix_connect retries, which covers the time Python needs to start, bind and listen.
    Fd c = unix_connect(srv.ns_path("/var/run/vak/.mainsocket"));
    ASSERT_TRUE(c.ok());
    std::string got;
    EXPECT_TRUE(read_until(c.get(), got, [](const std::string &b) { return b == "hi"; }));
}

} // namespace
