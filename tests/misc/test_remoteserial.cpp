/*
 * Runs vak2.remoteserial as a child process and judges it from outside, by its exit status, its
 * printed lines and the bytes that pass between TCP clients and a serial device. The plain tests
 * start the process themselves, mostly on /dev/null, while the BridgeTest ones use the fixture's
 * simulated device dev, its running bridge and client(). Steps that depend on each other are
 * ordered by waiting for a printed line or for bytes to arrive. The bridges that get as far as
 * serving share kPort, so one has to be gone before the next can bind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <vector>

#include "bridge_fixture.h"

using namespace vaktest;
using namespace bridge_test;

namespace {

// A stream whose every prefix is recognisable: numbered lines.
std::string numbered(size_t bytes)
{
    std::string s;
    char line[32];
    // Each line is 16 bytes, 15 digits and the newline, so the result is rounded up to a multiple
    // of 16: asking for 20 bytes gives 32. The sizes used below are whole MiB and come out exact.
    for (unsigned long i = 0; s.size() < bytes; i++) {
        snprintf(line, sizeof line, "%015lu\n", i);
        s += line;
    }
    return s;
}

TEST(RemoteSerialArgs, RefusedArgumentsExitWithTheirStatus)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    const std::string usage =
        "Usage: vak2.remoteserial <Device> <Baud> <Parity> <DataBits> <StopBits> <TCPPortNumber>\n";
    // Five arguments are one short and get the usage text. Data bits, stop bits and port share
    // status 4, so only the text tells them apart. 1024 and 65536 lie just outside the accepted
    // ports at either end.
    const Case cases[] = {
        {{}, 1, usage},
        {{"/dev/null", "9600", "n", "8", "1"}, 1, usage},
        {{"/dev/null", "100", "n", "8", "1", "4001"}, 2, "Unsupported baud rate."},
        {{"/dev/null", "x", "n", "8", "1", "4001"}, 2, "Unsupported baud rate."},
        {{"/dev/null", "9600", "x", "8", "1", "4001"}, 3, "Unsupported parity."},
        {{"/dev/null", "9600", "", "8", "1", "4001"}, 3, "Unsupported parity."},
        {{"/dev/null", "9600", "E", "4", "1", "4001"}, 4, "Unsupported data bits."},
        {{"/dev/null", "9600", "o", "9", "1", "4001"}, 4, "Unsupported data bits."},
        {{"/dev/null", "9600", "n", "8", "3", "4001"}, 4, "Unsupported stop bits."},
        {{"/dev/null", "9600", "n", "8", "0", "4001"}, 4, "Unsupported stop bits."},
        {{"/dev/null", "9600", "n", "8", "1", "1024"}, 4, "Port out of range."},
        {{"/dev/null", "9600", "n", "8", "1", "65536"}, 4, "Port out of range."},
    };
    for (const Case &c : cases) {
        std::string what = "args:";
        for (const std::string &a : c.args)
            what += " '" + a + "'";
        Process p;
        ASSERT_TRUE(p.start("vak2.remoteserial", c.args));
        ASSERT_TRUE(p.wait_exit()) << what;
        EXPECT_EQ(p.exit_code(), c.status) << what;
        std::string err = p.err();
        EXPECT_NE(err.find(c.text), std::string::npos) << what << "\n" << err;
        // The usage text has to be the whole of stderr. The other messages go on with a source
        // position, so only the start is compared: rfind with position 0 matches nowhere but at
        // the beginning, and the number after the file name may change freely.
        if (c.status == 1)
            EXPECT_EQ(err, usage);
        else
            EXPECT_EQ(err.rfind("vak2.remoteserial: " + c.text + " (remoteserial.cpp:", 0), 0u) << err;
        EXPECT_EQ(p.out(), "") << what;
    }
}

TEST(RemoteSerialArgs, EachListenerStandsAlone)
{
    struct Case {
        const char *what;
        bool take_v4, take_v6;
        int status; // 0: keeps running
        const char *err;
        const char *serves; // address a client reaches it on
    };
    const Case cases[] = {
        {"IPv4 port taken", true, false, 0, "Can't bind IPv4 socket: Address already in use", "::1"},
        {"IPv6 port taken", false, true, 0, "Can't bind IPv6 socket: Address already in use", "127.0.0.1"},
        {"both taken", true, true, 5, "Unable to listen on TCP port.", nullptr},
    };
    for (const Case &c : cases) {
        // The ports are occupied before the process starts, because it has to find them taken when
        // it binds. Both descriptors live until the end of the iteration.
        Fd v4 = c.take_v4 ? tcp_listen("0.0.0.0", kPort) : Fd();
        Fd v6 = c.take_v6 ? tcp_listen("::", kPort) : Fd();
        ASSERT_EQ(v4.ok(), c.take_v4);
        ASSERT_EQ(v6.ok(), c.take_v6);
        Process p;
        ASSERT_TRUE(p.start("vak2.remoteserial", {"/dev/null", "9600", "n", "8", "1", std::to_string(kPort)}));
        EXPECT_TRUE(p.wait_stderr(c.err)) << c.what << "\n" << p.err();
        // A case that exits has nothing to serve. The continue also keeps its null serves away
        // from the std::string built below.
        if (c.status) {
            ASSERT_TRUE(p.wait_exit()) << c.what;
            EXPECT_EQ(p.exit_code(), c.status) << c.what;
            continue;
        }
        ASSERT_TRUE(p.wait_stdout("Listening on port")) << c.what;
        // The client comes in over the family whose port was left free, which shows that the
        // failed bind did not take the other listener down.
        Fd cl = tcp_connect(c.serves, kPort);
        EXPECT_TRUE(cl.ok()) << c.what;
        EXPECT_TRUE(p.wait_stdout(std::string("Accepted connection for /dev/null from ") + c.serves + "\n"))
            << c.what << "\n" << p.out();
    }
}

TEST_F(BridgeTest, ClientsShareTheDevice)
{
    Fd a = client("127.0.0.1");
    Fd b = client("::1");
    Fd c = client("127.0.0.1");
    std::string ga, gb, gc;
    dev.send("line one\r\n");
    EXPECT_TRUE(got(a.get(), ga, "line one\r\n"));
    EXPECT_TRUE(got(b.get(), gb, "line one\r\n"));
    EXPECT_TRUE(got(c.get(), gc, "line one\r\n"));

    ASSERT_TRUE(send_all(a.get(), "from a\r"));
    // Waiting for a's bytes to reach the device before b sends fixes their order; without it the
    // exact comparison of received() below could see them swapped.
    ASSERT_TRUE(dev.wait_for_command("^from a$"));
    ASSERT_TRUE(send_all(b.get(), "from b\r"));
    ASSERT_TRUE(dev.wait_for_command("^from b$"));
    EXPECT_EQ(dev.received(), "from a\rfrom b\r");

    // The first leaves; the others keep being served.
    a.reset();
    dev.send("line two\r\n");
    EXPECT_TRUE(got(b.get(), gb, "line two\r\n"));
    EXPECT_TRUE(got(c.get(), gc, "line two\r\n"));
    // gb and gc have gathered everything since the start, so equality shows that nothing was lost
    // or repeated when a left.
    EXPECT_EQ(gb, "line one\r\nline two\r\n");
    EXPECT_EQ(gc, "line one\r\nline two\r\n");
    ASSERT_TRUE(send_all(c.get(), "from c\r"));
    EXPECT_TRUE(dev.wait_for_command("^from c$"));
    EXPECT_TRUE(bridge.running());
}

TEST_F(BridgeTest, ClientThatStopsReadingIsCappedWhileOthersAreServed)
{
    // The slow client keeps its kernel buffers small, so that most of what
    // it does not read waits in the bridge.
    Fd slow(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int small = 4096;
    // Set before connect, so that the small receive window holds from the handshake on.
    setsockopt(slow.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(slow.get(), (sockaddr *)&sa, sizeof sa), 0);
    // The slow client must be accepted before the stream starts, or it would miss the beginning
    // that is compared below.
    ASSERT_TRUE(bridge.wait_stdout("Accepted connection"));
    Fd fast = client();

    // 40 MiB, or 2621440 numbered lines, well above the upper bound checked for the slow client.
    const std::string stream = numbered(40u << 20);
    dev.send(stream);
    std::string gfast;
    ASSERT_TRUE(read_until(
        fast.get(), gfast, [&](const std::string &b) { return b.size() >= stream.size(); }, 120));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print both 40 MiB strings.
    EXPECT_TRUE(gfast == stream) << "the reading client lost bytes: got " << gfast.size();

    std::string gslow;
    ASSERT_TRUE(read_quiet(slow.get(), gslow, 1.0));
    // The capped client gets at least 16 MiB and less than 36 MiB of the 40. The prefix check
    // after it shows that the loss is at the end and leaves no gap in the middle.
    EXPECT_GE(gslow.size(), 16u << 20);
    EXPECT_LT(gslow.size(), stream.size() - (4u << 20)) << "not capped";
    EXPECT_TRUE(gslow == stream.substr(0, gslow.size())) << "the capped client's bytes are not the stream's start";

    // Once it reads again it gets what comes next.
    dev.send("after\r\n");
    EXPECT_TRUE(got(slow.get(), gslow, "after\r\n"));
    EXPECT_TRUE(got(fast.get(), gfast, "after\r\n"));
}

TEST_F(BridgeTest, BytesForASlowDeviceAreBounded)
{
    Fd c = client();
    dev.set_stalled(true);
    const std::string burst = numbered(4u << 20);
    // The whole burst must be taken although the device reads nothing: the bridge keeps reading
    // its client and drops what it cannot hold.
    ASSERT_TRUE(send_all(c.get(), burst, 60));
    ASSERT_TRUE(bridge.wait_stderr("dropping what clients send")) << bridge.err();
    dev.set_stalled(false);
    // What reached the device: the first MiB whole, then only what fitted
    // as the terminal took bytes; far from all of it.
    ASSERT_TRUE(wait_until([&] { return dev.received().size() >= (1u << 20); }));
    std::string before;
    // Finished when two polls 0.5 apart see the same transcript. The first poll cannot pass, since
    // before is still empty and at least 1 MiB has arrived.
    ASSERT_TRUE(wait_until(
        [&] {
            std::string now = dev.received();
            bool still = now == before;
            before = now;
            return still;
        },
        kDeadline, 0.5));
    EXPECT_LT(before.size(), (1u << 20) + (256u << 10));
    // Length of the common start of transcript and burst. This form of mismatch walks burst as far
    // as before reaches, so burst must not be the shorter one.
    size_t whole = std::mismatch(before.begin(), before.end(), burst.begin()).first - before.begin();
    EXPECT_GE(whole, 1u << 20);
    // One warning for the whole overflow, however many bytes were dropped.
    EXPECT_EQ(count_of(bridge.err(), "dropping what clients send"), 1u);
    // Drained, it takes new bytes again.
    dev.clear_transcript();
    ASSERT_TRUE(send_all(c.get(), "after\r"));
    EXPECT_TRUE(dev.wait_for_command("^after$"));
}

// A previous user of the device left it translating line ends: the bridge
// turns that off, so every carriage return from the device passes as it is.
class BridgeAfterACookedUser : public BridgeTest {
protected:
    // Replaces the fixture's own set-up, because the terminal flags must be changed after the
    // device exists and before the bridge opens it.
    void SetUp() override
    {
        ASSERT_TRUE(dev.start("ttyBRIDGE"));
        Fd tty(open(dev.link_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_TRUE(tty.ok());
        struct termios t;
        ASSERT_EQ(tcgetattr(tty.get(), &t), 0);
        // IGNCR drops carriage returns and takes precedence over ICRNL, and INLCR turns line feeds
        // into carriage returns. Left on, they would make "a\rb\nc\r\nend\n" arrive as
        // "ab\rc\rend\r".
        t.c_iflag |= IGNCR | ICRNL | INLCR;
        ASSERT_EQ(tcsetattr(tty.get(), TCSANOW, &t), 0);
        start_bridge(dev.link_path());
    }
};

TEST_F(BridgeAfterACookedUser, CarriageReturnsAndLineFeedsPassUntranslated)
{
    Fd c = client();
    std::string buf;
    dev.send("a\rb\nc\r\nend\n");
    ASSERT_TRUE(got(c.get(), buf, "end\n"));
    EXPECT_EQ(buf, "a\rb\nc\r\nend\n");
}

// A device that ends at once every time it is opened must not make the
// bridge spin on reopening it.
TEST(RemoteSerialDevice, EndOfFileAtOnceDoesNotSpin)
{
    Process p;
    ASSERT_TRUE(p.start("vak2.remoteserial", {"/dev/null", "9600", "n", "8", "1", std::to_string(kPort)}));
    ASSERT_TRUE(p.wait_stderr("Error reading from /dev/null: end of file")) << p.err();
    // Taken after the first error, so that start-up work is not counted. The limit below is a
    // tenth of one processor over the window.
    double cpu0 = p.cpu_seconds();
    // A measuring window, not a wait for a condition.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LT(p.cpu_seconds() - cpu0, 0.3);
    // Counts the whole of stderr, including the error already waited for.
    EXPECT_LE(count_of(p.err(), "Error reading"), 6u);
    EXPECT_TRUE(p.running());
}

TEST_F(BridgeTest, DescriptorsBeyondTheSelectLimitAreRefused)
{
    // The limit has to exceed FD_SETSIZE, or accepting would fail before a descriptor beyond
    // select's range turns up. The bridge inherits it as a child, and this process needs it too
    // for its own ends of the connections.
    struct rlimit rl = {4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    // The bridge started under the old limit; start one that has room.
    bridge.kill_and_reap();
    start_bridge(dev.link_path());
    Fd first = client();
    // One at a time, each taken before the next, so that the small listen
    // backlog never overflows.
    std::vector<Fd> many;
    auto refused = [&] { return bridge.err().find("beyond the select limit") != std::string::npos; };
    // The bridge already holds one descriptor for first, so FD_SETSIZE further clients must push
    // one past the limit. If no refusal is printed by then, the loop ends and the assertion after
    // it fails.
    while (many.size() < FD_SETSIZE && !refused()) {
        // Read before connecting, since a line printed straight after the accept would otherwise
        // already be counted and the wait would miss it.
        uintmax_t before = std::filesystem::file_size(bridge.out_path());
        Fd c = tcp_connect("127.0.0.1", kPort, 5);
        ASSERT_TRUE(c.ok()) << many.size();
        many.push_back(std::move(c));
        ASSERT_TRUE(wait_until([&] { return std::filesystem::file_size(bridge.out_path()) > before || refused(); }, kDeadline, 0.0005))
            << many.size();
    }
    ASSERT_NE(bridge.err().find("beyond the select limit"), std::string::npos) << bridge.err();
    std::string buf;
    bool closed = false;
    // The predicate is never true, so reading ends only at the close or the deadline, and closed
    // tells which. The last client is the refused one because they connect one at a time.
    read_until(many.back().get(), buf, [](const std::string &) { return false; }, kDeadline, &closed);
    EXPECT_TRUE(closed);
    dev.send("still here\r\n");
    std::string g;
    EXPECT_TRUE(got(first.get(), g, "still here\r\n"));
    EXPECT_TRUE(bridge.running());
}

} // namespace
