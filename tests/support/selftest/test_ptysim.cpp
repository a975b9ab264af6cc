/*
 * Drives a simulated line instrument through a real pseudo-terminal: the fixture starts an echoing
 * simulator, opens its link as a client would, and compares the bytes that come back. ask() sends
 * a command and collects the reply, while the simulator's own record shows what it heard. Faults
 * are set on the running simulator and stay on until reset, so a test that goes on to another
 * fault clears the last one first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "ptysim.h"
#include "sock.h"

using namespace vaktest;

namespace {

// Answers "=<line>" and ticks when asked to.
struct EchoSim : PtySim {
    // Stops here, while the overrides and ticks still exist; once the base destructor runs,
    // virtual calls no longer reach this class.
    ~EchoSim() override { stop(); }
    std::string on_line(const std::string &line) override { return "=" + line + "\r\n"; }
    std::string periodic_line() override { return "TICK " + std::to_string(++ticks) + "\r\n"; }
    int ticks = 0;
};

// The program's end of the line, as a client would open it.
Fd open_device(const std::string &path)
{
    Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd.ok()) {
        struct termios t;
        tcgetattr(fd.get(), &t);
        // Raw mode turns off echo and line-end translation. Otherwise replies would be echoed back
        // to the simulator as commands, and "\r\n" would not arrive unchanged.
        cfmakeraw(&t);
        tcsetattr(fd.get(), TCSANOW, &t);
    }
    return fd;
}

bool has(const std::string &text)
{
    return !text.empty();
}

class PtySimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start("ttyECHO"));
        dev = open_device(sim.link_path());
        ASSERT_TRUE(dev.ok());
    }
    // Returns whatever arrived, even at the timeout, so a caller can also check that nothing came.
    std::string ask(const std::string &cmd, const std::string &until, double timeout = kDeadline)
    {
        EXPECT_TRUE(send_all(dev.get(), cmd));
        std::string got;
        read_until(dev.get(), got, [&](const std::string &b) { return b.find(until) != std::string::npos; },
                   timeout);
        return got;
    }
    EchoSim sim;
    Fd dev;
};

TEST_F(PtySimTest, AnswersLinesAndRecordsThem)
{
    EXPECT_EQ(ask("hello\r", "\n"), "=hello\r\n");
    // CR LF must count as one line end: an empty command between the two would add "=\r\n" to the
    // reply. Waiting for "\n" alone could stop after the first answer.
    EXPECT_EQ(ask("a\r\nb\n", "=b\r\n"), "=a\r\n=b\r\n");
    EXPECT_TRUE(sim.wait_for_command("^hello$"));
    EXPECT_EQ(sim.command_count("^[ab]$"), 2u);
    EXPECT_EQ(sim.received(), "hello\ra\r\nb\n");
}

TEST_F(PtySimTest, FaultsChangeTheReplies)
{
    // Silent: heard, not answered.
    sim.set_silent(true);
    std::string got = ask("quiet\r", "\n", 0.3);
    EXPECT_TRUE(sim.wait_for_command("^quiet$"));
    EXPECT_EQ(got, "");
    sim.set_silent(false);

    // Garbled: the same shape, other content.
    sim.set_garbled(true);
    got = ask("abcdefgh\r", "\n");
    // Fatal on a mismatch, because size() - 2 below would wrap around for a reply shorter than two
    // bytes.
    ASSERT_EQ(got.size(), std::string("=abcdefgh\r\n").size());
    EXPECT_NE(got, "=abcdefgh\r\n");
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    sim.set_garbled(false);

    // Delayed: not before its time.
    sim.set_delay(0.5);
    double t0 = mono_now();
    EXPECT_EQ(ask("late\r", "\n"), "=late\r\n");
    EXPECT_GE(mono_now() - t0, 0.45);
}

TEST_F(PtySimTest, EmitsPeriodicLines)
{
    sim.set_period(0.05);
    std::string got;
    EXPECT_TRUE(read_until(dev.get(), got, [](const std::string &b) { return b.find("TICK 3\r\n") != std::string::npos; }));
    EXPECT_EQ(got.substr(0, 8), "TICK 1\r\n");
    sim.set_period(0);
}

TEST_F(PtySimTest, LargeOutputArrivesWhole)
{
    std::string block;
    // Numbered lines up to 1 MiB, so a lost, repeated or reordered piece shows in the comparison.
    for (int i = 0; block.size() < (1u << 20); i++)
        block += std::to_string(i) + "\n";
    sim.send(block);
    std::string got;
    EXPECT_TRUE(read_until(dev.get(), got, [&](const std::string &b) { return b.size() >= block.size(); }));
    EXPECT_EQ(got, block);
    EXPECT_TRUE(wait_until([&] { return sim.pending_output() == 0; }));
}

TEST_F(PtySimTest, UnplugHangsUpAndReplugServesAgain)
{
    sim.unplug();
    EXPECT_FALSE(sim.plugged());
    struct stat st;
    // lstat looks at the link itself; stat would also fail on a link left dangling.
    EXPECT_NE(lstat(sim.link_path().c_str(), &st), 0);
    std::string got;
    bool closed = false;
    read_until(dev.get(), got, has, kDeadline, &closed);
    EXPECT_TRUE(closed);

    ASSERT_TRUE(sim.replug());
    EXPECT_TRUE(sim.plugged());
    // The old descriptor belongs to the terminal that hung up, so the link has to be opened anew.
    dev = open_device(sim.link_path());
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(ask("again\r", "\n"), "=again\r\n");
}

} // namespace
