// The serial daemon as a real process, reached by real client links, with
// instruments stood in for by pseudo-terminal simulators.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "harness.h"
#include "proc.h"
#include "ptysim.h"
#include "serialcom.h"
#include "sock.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// A client link with its own dispatcher thread, closed with its scope.
struct Link {
    // The destructor reads stat even if connect was never called, so the link must start out
    // zeroed.
    SERIALCOM_link lnk{};
    bool up = false;
    ~Link()
    {
        // A link whose hand-shake was refused is disconnected too; only one that was never started
        // is left alone.
        if (lnk.stat != SERIALCOM_S_UNINITIALIZED)
            SERIALCOM_disconnect(&lnk);
    }
    // TRUE when the daemon answered the hand-shake with SUCCESS.
    bool connect(const std::string &name)
    {
        SERIALD_connect_params cps;
        memset(&cps, 0, sizeof cps);
        // Copying one byte less than the zeroed field keeps the name terminated; a longer name
        // would be cut.
        strncpy(cps.port_name, name.c_str(), sizeof cps.port_name - 1);
        if (!SERIALCOM_connect(&cps, &lnk))
            return false;
        up = SERIALCOM_wait_connected(&lnk);
        return up;
    }
    long read_until(const char *stop, double timeout, double burst, std::string *out)
    {
        // A result of 0 is a success with an empty line and clears out, while a negative result
        // leaves out as it was. Tests that reuse one string therefore check the return value as
        // well.
        BYTE buf[4096];
        long n = SERIALCOM_read_until_string(&lnk, stop, timeout, burst, buf, sizeof buf);
        if (n >= 0)
            out->assign((char *)buf, (size_t)n);
        return n;
    }
    // True means that the request was accepted, not that the bytes have reached the port, so tests
    // go on to wait for the simulator to see them.
    bool write(const std::string &s) { return SERIALCOM_issue_write(&lnk, (const BYTE *)s.data(), s.size()); }
    // Reads what the daemon keeps until `want` has come, or the deadline.
    bool read_new_until(const std::string &want, std::string *got, bool echo = false)
    {
        // Each round takes bytes away from the daemon and appends them, so a text split over
        // several reads is still found. Bytes that follow want may end up in got too.
        return wait_until([&] {
            BYTE buf[20000];
            long n = echo ? SERIALCOM_read_new_echo(&lnk, buf, sizeof buf) : SERIALCOM_read_new(&lnk, buf, sizeof buf);
            if (n > 0)
                got->append((char *)buf, (size_t)n);
            return got->find(want) != std::string::npos;
        });
    }
    // All three values are sent together, so a call that only means to change the exclusive mode
    // must repeat the buffer limits.
    void int_params(DWORD max_buffer, DWORD max_echo, BOOL exclusive)
    {
        SERIALD_int_params ips;
        memset(&ips, 0, sizeof ips);
        ips.max_buffer_size = max_buffer;
        ips.max_echo_size = max_echo;
        ips.exclusive_mode = exclusive;
        SERIALCOM_set_int_params(&lnk, &ips);
    }
};

// A simulator that records what arrives, sends what the test tells it, and
// answers the line "GO" with a text the test sets.
class Sim : public PtySim {
public:
    // Stopping here, and not in the base destructor, matters because answer_ and the on_line
    // override are already gone by the time the base destructor runs.
    ~Sim() override { stop(); }
    void answer_go(const std::string &text)
    {
        // The text is set under the simulator's lock because on_line reads it while the simulator
        // is running.
        with_lock([&] { answer_ = text; });
    }

protected:
    std::string on_line(const std::string &line) override { return line == "GO" ? answer_ : ""; }

private:
    std::string answer_;
};

// The request has left for the daemon.
bool request_sent(SERIALCOM_link *lnk)
{
    // The dispatcher thread changes rq_stat, so it is read under the link's mutex. Any state past
    // the start counts, even a request that has already finished.
    return wait_until([&] {
        pthread_mutex_lock(&lnk->mtx);
        bool sent = lnk->rq_stat != SERIALCOM_RS_START;
        pthread_mutex_unlock(&lnk->mtx);
        return sent;
    });
}

class Seriald : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration has to be written before the daemon starts, and it names the directory
        // in which std_fifo looks.
        ASSERT_TRUE(write_vak_conf("Global;RepeaterFS,fifos\n"));
        ASSERT_TRUE(sim_.start());
        start_daemon(daemon_);
    }

    static void start_daemon(Process &p)
    {
        ASSERT_TRUE(p.start("vak2.seriald", {}));
        // The socket file appears when the address is bound, which is before connections are
        // accepted, so a trial connection follows to show that the daemon is listening.
        ASSERT_TRUE(wait_until([] { return access(SERIALCOM_SOCKET, F_OK) == 0; }));
        Fd probe = unix_connect(SERIALCOM_SOCKET);
        ASSERT_TRUE(probe.ok());
    }

    // Counts what has been logged so far, so a test must first wait for the event it wants to
    // count.
    size_t err_count(const std::string &text) const { return count_of(daemon_.err(), text); }

    // The standard FIFO of the simulator's port.
    std::string std_fifo(const char *suffix) const
    {
        // The leading slash is dropped to hang the whole device path below the FIFO directory:
        // "/a/b" with ".rd" becomes "fifos/a/b.rd".
        return test_path("fifos/" + sim_.link_path().substr(1) + suffix);
    }

    // Members are destroyed in reverse order, so the daemon goes first, while the terminal it has
    // open still exists.
    Sim sim_;
    Process daemon_;
};

TEST_F(Seriald, HandshakeSucceedsForATerminalAndAtOnceForASecondClient)
{
    Link a, b;
    ASSERT_TRUE(a.connect(sim_.link_path()));
    EXPECT_TRUE(daemon_.wait_stderr("Opened port \"" + sim_.link_path() + "\""));
    double t0 = mono_now();
    ASSERT_TRUE(b.connect(sim_.link_path()));
    EXPECT_LT(mono_now() - t0, 2.0);
    // The second client joins the port that is already open; a second log line would mean it had
    // been opened again.
    EXPECT_EQ(err_count("Opened port \"" + sim_.link_path() + "\" ->"), 1u);
}

TEST_F(Seriald, HandshakeFailsForWhatIsNotATerminal)
{
    ASSERT_TRUE(write_test_file("plain.txt", "keep me\n"));
    // In turn: a path that does not exist, a regular file, a path with a ".." step in it, and a
    // directory.
    const std::string names[] = {test_path("missing-device"), test_path("plain.txt"),
                                 test_path("sub/../plain.txt"), test_path("fifos")};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Link l;
        EXPECT_FALSE(l.connect(name));
        EXPECT_EQ(l.lnk.stat, SERIALCOM_S_UNLINKED);
    }
    EXPECT_EQ(read_file(test_path("plain.txt")), "keep me\n");
    EXPECT_TRUE(daemon_.wait_stderr("has an invalid name"));
    EXPECT_TRUE(daemon_.wait_stderr("Failed to open \"" + test_path("plain.txt") + "\""));
    // Nothing was created for the missing device.
    EXPECT_NE(access(test_path("missing-device").c_str(), F_OK), 0);
}

TEST_F(Seriald, ClientRefusesARequestTooBigForAFrame)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    // The data alone is as long as the largest frame, so nothing is left for the rest of the
    // request. The client must refuse it without waiting for the daemon, and the link must stay
    // usable.
    std::string big(SERIALD_FRAME_MAX, 'x');
    double t0 = mono_now();
    EXPECT_FALSE(l.write(big));
    EXPECT_LT(mono_now() - t0, 1.0);
    EXPECT_TRUE(l.write("ok\r\n"));
    EXPECT_TRUE(sim_.wait_for_command("^ok$"));
}

struct ReadCase {
    const char *name;
    SERIALD_REQUEST_TYPE type;
    double timeout, burst;
    const char *sim_sends;
    // This is -1 for a failed request and 0 for a successful one with an empty reply, as for a
    // bare line end in the empty variant.
    long rc;
    const char *reply;
    double min_s;  // the reply may not come sooner
};

// The bytes come from the simulator as its answer to a trigger that a second
// client writes after the first client's request has gone out, so that they
// arrive after the request (a burst counts only bytes that follow it).
TEST_F(Seriald, RequestTypesAgainstTheSimulator)
{
    Link l, trigger;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    ASSERT_TRUE(trigger.connect(sim_.link_path()));
    const ReadCase cases[] = {
        {"read-until a line", SERIALD_REQUEST_READUNTIL, 10, 0, "\r\n\r\nline1\r\n", 5, "line1", 0},
        {"read-until-empty a bare line end", SERIALD_REQUEST_READUNTIL_EMPTY, 10, 0, "\r\n", 0, "", 0},
        {"read-until a partial line by burst", SERIALD_REQUEST_READUNTIL, 10, 0.2, "part", 4, "part", 0.2},
        {"read-until times out", SERIALD_REQUEST_READUNTIL, 0.5, 0, "", -1, "", 0.5},
        {"read-burst", SERIALD_REQUEST_READBURST, 10, 0.2, "burst!", 6, "burst!", 0.2},
        {"read-burst without burst timeout", SERIALD_REQUEST_READBURST, 10, 0, "", -1, "", 0},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the buffer, so that bytes left from the row before cannot satisfy this request.
        ASSERT_TRUE(SERIALCOM_flush(&l.lnk, 0, 0));
        double t0 = mono_now();
        if (c.type == SERIALD_REQUEST_READBURST)
            SERIALCOM_issue_read_burst(&l.lnk, c.timeout, c.burst);
        else if (c.type == SERIALD_REQUEST_READUNTIL)
            SERIALCOM_issue_read_until_string(&l.lnk, "\r\n", c.timeout, c.burst);
        else
            SERIALCOM_issue_read_until_empty_string(&l.lnk, "\r\n", c.timeout, c.burst);
        ASSERT_TRUE(request_sent(&l.lnk));
        // Rows with nothing to send leave the trigger out, so the line stays silent and the
        // request has to end by itself.
        if (*c.sim_sends) {
            sim_.answer_go(c.sim_sends);
            ASSERT_TRUE(trigger.write("GO\r\n"));
        }
        bool ok = SERIALCOM_wait_request_done(&l.lnk);
        double took = mono_now() - t0;
        BYTE buf[256];
        size_t n = SERIALCOM_retrive_request_data(&l.lnk, buf, sizeof buf);
        // Both ways to fail, an unsuccessful request and a retrieval that returns the largest
        // size_t, become -1 to match the table.
        long rc = ok && n != (size_t)-1 ? (long)n : -1;
        EXPECT_EQ(rc, c.rc);
        if (rc >= 0) {
            EXPECT_EQ(std::string((char *)buf, (size_t)rc), c.reply);
        }
        // The clock was started before the request was issued, and a tenth is allowed for timer
        // differences: a burst of 0.2 must take at least 0.18 seconds.
        EXPECT_GE(took, c.min_s * 0.9);
    }
    EXPECT_TRUE(daemon_.wait_stderr("Burst read without a burst timeout"));
}

TEST_F(Seriald, ReadNewFlushWriteAndBlockingWrite)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    sim_.send("abc");
    std::string got;
    ASSERT_TRUE(l.read_new_until("abc", &got));
    EXPECT_EQ(got, "abc");

    // A flush with a quiet wait discards what came meanwhile.
    sim_.send("junk");
    double t0 = mono_now();
    // The flush ends only when the line has been quiet for 0.3 seconds, so "junk" is thrown away
    // even if it arrives after the flush began. The lower bound of 0.25 shows that it did wait.
    EXPECT_TRUE(SERIALCOM_flush(&l.lnk, 0, 0.3));
    EXPECT_GE(mono_now() - t0, 0.25);
    BYTE buf[64];
    EXPECT_EQ(SERIALCOM_read_new(&l.lnk, buf, sizeof buf), 0);

    EXPECT_TRUE(l.write("CMD1\r\n"));
    EXPECT_TRUE(sim_.wait_for_command("^CMD1$"));
    EXPECT_TRUE(SERIALCOM_write_string_blocking(&l.lnk, "CMD2\r\n", 5));
    EXPECT_TRUE(sim_.wait_for_command("^CMD2$"));
}

speed_t line_speed(const std::string &path)
{
    // Settings belong to the terminal and not to a descriptor, so a second open sees what the
    // daemon set. The flags keep the terminal from becoming the controlling one and the open from
    // waiting for a carrier.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // A failed open or query gives 0, which equals none of the speeds the tests expect.
    if (fd < 0)
        return 0;
    struct termios t;
    speed_t s = tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
    close(fd);
    return s;
}

TEST_F(Seriald, ResetReappliesTheLastParameters)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    SERIALD_port_params pps{19200, 7, 2, 1, 0};
    SERIALCOM_set_port_params(&l.lnk, &pps);
    // The log line reads speed, parity letter, data bits and stop bits, so 19200, 7, parity 2 and
    // 1 stop bit become 19200E71.
    ASSERT_TRUE(daemon_.wait_stderr("to 19200E71, flow control 00"));
    EXPECT_EQ(line_speed(sim_.link_path()), (speed_t)B19200);
    // This speed is refused but still remembered, so the reopening below must try it again and log
    // the same complaint a second time.
    SERIALD_port_params bad{230400, 8, 0, 1, 0};
    SERIALCOM_set_port_params(&l.lnk, &bad);
    EXPECT_TRUE(daemon_.wait_stderr("Unsupported baud rate 230400"));

    EXPECT_TRUE(SERIALCOM_reset(&l.lnk));
    EXPECT_TRUE(daemon_.wait_stderr("closed by request, trying to reopen"));
    // The first opening is already in the log, so the test waits for the count to reach 2 and not
    // just for the text.
    EXPECT_TRUE(wait_until([&] { return err_count("Opened port \"" + sim_.link_path() + "\" ->") == 2; }));
    // The port keeps the last parameters set, even those it could not apply.
    EXPECT_TRUE(daemon_.wait_stderr("Unsupported baud rate 230400", 1));
    EXPECT_EQ(err_count("Unsupported baud rate 230400"), 2u);
    EXPECT_TRUE(l.write("after\r\n"));
    EXPECT_TRUE(sim_.wait_for_command("^after$"));
}

struct LineCase {
    const char *what;
    SERIALD_port_params pps;
    const char *logged;
    speed_t speed;
    bool two_stop, rtscts, xon;
};

// What the daemon sets is read back from the terminal itself, after a
// previous user left it cooked, echoing and translating line ends. (A
// pseudo-terminal always keeps 8 bits without parity, so those show only in
// the log line.)
TEST_F(Seriald, LineParametersReadBackFromTheTerminal)
{
    {
        Fd tty(open(sim_.link_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_TRUE(tty.ok());
        struct termios t;
        ASSERT_EQ(tcgetattr(tty.get(), &t), 0);
        // Each flag is set to the opposite of what the first row expects, so the daemon has to
        // clear them itself. The descriptor closes at the end of this block, before the daemon
        // opens the port.
        t.c_iflag |= INLCR | IGNCR | ICRNL | IXON;
        t.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
        t.c_oflag |= OPOST;
        t.c_cflag |= CSTOPB | CRTSCTS;
        ASSERT_EQ(tcsetattr(tty.get(), TCSANOW, &t), 0);
    }
    // The order of rows matters: two stop bits are followed by one, and software flow control by
    // hardware, so a flag that one row sets must be cleared again by the next.
    const LineCase cases[] = {
        {"defaults", {9600, 8, 0, 1, 0}, "to 9600N81, flow control 00", B9600, false, false, false},
        {"7 even 2", {19200, 7, 2, 2, 0}, "to 19200E72, flow control 00", B19200, true, false, false},
        {"7 odd 1", {4800, 7, 1, 1, 0}, "to 4800O71, flow control 00", B4800, false, false, false},
        {"software flow", {9600, 8, 0, 1, SERIALD_FLOW_SOFTWARE}, "to 9600N81, flow control 01", B9600, false, false,
         true},
        {"hardware flow", {38400, 6, 0, 2, SERIALD_FLOW_RTSCTS}, "to 38400N62, flow control 02", B38400, true, true,
         false},
    };
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        SERIALD_port_params pps = c.pps;
        SERIALCOM_set_port_params(&l.lnk, &pps);
        // Setting parameters does not wait for the daemon, so the log line is awaited before the
        // terminal is read back.
        ASSERT_TRUE(daemon_.wait_stderr(c.logged));
        Fd tty(open(sim_.link_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_TRUE(tty.ok());
        struct termios t;
        ASSERT_EQ(tcgetattr(tty.get(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF | IXANY)) != 0, c.xon);
        if (c.xon) {
            // The check above passes when any one of the three flags is set; software flow control
            // needs all of them.
            EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), (tcflag_t)(IXON | IXOFF | IXANY));
        }
        // Raw: no line editing, echo, signals, output processing or line
        // end translation; the receiver on and the modem lines ignored.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (INLCR | IGNCR | ICRNL), 0u);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL));
        // With both values at 0 a read returns at once with whatever is there, so a silent device
        // cannot hold up the daemon.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
    // Carriage returns from the device reach the client as they are.
    SERIALD_port_params plain{9600, 8, 0, 1, 0};
    SERIALCOM_set_port_params(&l.lnk, &plain);
    // The defaults row has already logged this very text, so the extra argument asks for a further
    // occurrence; the old line would otherwise end the wait too early.
    ASSERT_TRUE(daemon_.wait_stderr("to 9600N81, flow control 00", 1));
    // With ICRNL the lone carriage return would arrive as a newline, and with IGNCR it would
    // vanish.
    sim_.send("a\rb\r\n");
    std::string got;
    ASSERT_TRUE(l.read_new_until("b\r\n", &got));
    EXPECT_EQ(got, "a\rb\r\n");
}

TEST_F(Seriald, OverflowKeepsTheOldestBytes)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    std::string data;
    for (int i = 0; i < 10000; i++)
        data += (char)('a' + i % 26);
    sim_.send(data);
    // Reading has to wait for the warning, since an earlier read would empty the buffer and the
    // 10000 bytes might then never overflow it.
    ASSERT_TRUE(daemon_.wait_stderr("Warning: buffer overflowed, incoming data dropped"));
    // This is larger than all that was sent, so the result of 8192 comes from the daemon's limit
    // and not from the client's buffer.
    BYTE buf[20000];
    long n = SERIALCOM_read_new(&l.lnk, buf, sizeof buf);
    ASSERT_EQ(n, 8192);
    EXPECT_EQ(std::string((char *)buf, 8192), data.substr(0, 8192));
}

TEST_F(Seriald, EchoReachesOtherClientsNeverTheWriter)
{
    Link a, b;
    ASSERT_TRUE(a.connect(sim_.link_path()));
    ASSERT_TRUE(b.connect(sim_.link_path()));
    // An echo size above 0 is set on both links, so that a's empty echo cannot be put down to a
    // having no room for one.
    a.int_params(8192, 1024, FALSE);
    b.int_params(8192, 1024, FALSE);
    EXPECT_TRUE(a.write("from-a\r\n"));
    std::string got;
    EXPECT_TRUE(b.read_new_until("from-a\r\n", &got, true));
    BYTE buf[64];
    // This comes after b has its echo, so the write has been handed round by then and an empty
    // result for a means something.
    EXPECT_EQ(SERIALCOM_read_new_echo(&a.lnk, buf, sizeof buf), 0);
    EXPECT_TRUE(sim_.wait_for_command("^from-a$"));
}

TEST_F(Seriald, TwoClientsShareOnePort)
{
    Link a, b;
    ASSERT_TRUE(a.connect(sim_.link_path()));
    ASSERT_TRUE(b.connect(sim_.link_path()));
    sim_.send("both\r\n");
    std::string la, lb;
    // The count leaves out the line end, so "both" gives 4. Each client has its own copy of the
    // input: a's read takes nothing away from b.
    EXPECT_EQ(a.read_until("\r\n", 10, 0, &la), 4);
    EXPECT_EQ(b.read_until("\r\n", 10, 0, &lb), 4);
    EXPECT_EQ(la, "both");
    EXPECT_EQ(lb, "both");
    EXPECT_TRUE(a.write("A\r\n"));
    EXPECT_TRUE(b.write("B\r\n"));
    EXPECT_TRUE(sim_.wait_for_command("^A$"));
    EXPECT_TRUE(sim_.wait_for_command("^B$"));
}

TEST_F(Seriald, ExclusiveModeHeldAndTakenOver)
{
    Link a, b, c;
    ASSERT_TRUE(a.connect(sim_.link_path()));
    ASSERT_TRUE(b.connect(sim_.link_path()));
    ASSERT_TRUE(c.connect(sim_.link_path()));
    a.int_params(8192, 0, TRUE);
    // b's read is held back: it neither completes nor times out.
    SERIALCOM_issue_read_until_string(&b.lnk, "\r\n", 0.3, 0);
    sim_.send("one\r\n");
    std::string line;
    EXPECT_EQ(a.read_until("\r\n", 10, 0, &line), 3);
    // Waiting a full second, over three times b's timeout of 0.3, shows that the timeout is
    // suspended as well as the read.
    EXPECT_FALSE(wait_until([&] { return SERIALCOM_poll_request_done(&b.lnk); }, 1.0));

    c.int_params(8192, 0, TRUE);
    EXPECT_TRUE(daemon_.wait_stderr("tried to set exclusive mode while socket"));
    sim_.send("two\r\n");
    // The line is "two" and not "one", as bytes that arrive while another client holds the mode
    // are not kept for c.
    EXPECT_EQ(c.read_until("\r\n", 10, 0, &line), 3);
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(SERIALCOM_poll_request_done(&b.lnk));

    // Once the mode ends, b is served again (its timeout counts anew).
    c.int_params(8192, 0, FALSE);
    sim_.send("three\r\n");
    EXPECT_TRUE(SERIALCOM_wait_request_done(&b.lnk));
    BYTE buf[64];
    // b likewise gets only "three", 5 bytes, and nothing of the two lines sent while it was shut
    // out.
    EXPECT_EQ(SERIALCOM_retrive_request_data(&b.lnk, buf, sizeof buf), 5u);
    EXPECT_EQ(std::string((char *)buf, 5), "three");
}

TEST_F(Seriald, UnplugAndReplugWithoutSpinning)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    // A speed other than 9600 is chosen so that the later check can tell restored parameters from
    // the defaults.
    SERIALD_port_params pps{38400, 8, 0, 1, 0};
    SERIALCOM_set_port_params(&l.lnk, &pps);
    ASSERT_TRUE(daemon_.wait_stderr("to 38400N81"));

    sim_.unplug();
    ASSERT_TRUE(daemon_.wait_stderr("will try to reopen next cycle"));
    ASSERT_TRUE(daemon_.wait_stderr("Failed to open \"" + sim_.link_path() + "\""));
    // Processor time is measured only after the first failed attempt, so the work of noticing the
    // unplugging is left out.
    double cpu0 = daemon_.cpu_seconds();
    ASSERT_GE(cpu0, 0);
    // Retries every half second, not in a busy loop.
    EXPECT_FALSE(wait_until([&] { return daemon_.cpu_seconds() - cpu0 > 0.3; }, 1.5, 0.1));
    // Several attempts have failed by now, but only the first may be logged, or a missing device
    // would fill the log.
    EXPECT_EQ(err_count("Failed to open \"" + sim_.link_path() + "\""), 1u);
    // Writes meanwhile wait for the port.
    EXPECT_TRUE(l.write("queued\r\n"));

    ASSERT_TRUE(sim_.replug());
    EXPECT_TRUE(sim_.wait_for_command("^queued$"));
    // The same parameters appear a second time because the daemon applies them again after
    // reopening, without the client asking.
    EXPECT_TRUE(wait_until([&] { return err_count("to 38400N81") == 2; }));
    EXPECT_EQ(line_speed(sim_.link_path()), (speed_t)B38400);
    sim_.send("back\r\n");
    std::string line;
    EXPECT_EQ(l.read_until("\r\n", 10, 0, &line), 4);
    EXPECT_EQ(line, "back");
}

TEST_F(Seriald, NetworkPortThroughALoopbackListener)
{
    const uint16_t port = 4101;
    // Held by pointer so that the listener can be closed in mid-test and a new one bound to the
    // same port, where the daemon keeps trying.
    auto listener = std::make_unique<Fd>(tcp_listen("127.0.0.1", port));
    ASSERT_TRUE(listener->ok());
    Link l;
    ASSERT_TRUE(l.connect("=127.0.0.1:" + std::to_string(port)));
    Fd peer(accept(listener->get(), nullptr, nullptr));
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(send_all(peer.get(), "net1\r\n"));
    std::string line;
    EXPECT_EQ(l.read_until("\r\n", 10, 0, &line), 4);
    EXPECT_EQ(line, "net1");
    EXPECT_TRUE(l.write("to-peer\r\n"));
    std::string buf;
    EXPECT_TRUE(read_until(peer.get(), buf, [](const std::string &b) { return b.find("to-peer\r\n") != b.npos; }));

    // The peer goes away: the daemon closes and retries without spinning.
    peer.reset();
    // The listener has to go as well: while it is open the system would complete the daemon's new
    // connection by itself, and no retry would fail.
    listener.reset();
    ASSERT_TRUE(daemon_.wait_stderr("will try to reopen next cycle"));
    double cpu0 = daemon_.cpu_seconds();
    EXPECT_FALSE(wait_until([&] { return daemon_.cpu_seconds() - cpu0 > 0.3; }, 1.5, 0.1));

    listener = std::make_unique<Fd>(tcp_listen("127.0.0.1", port));
    ASSERT_TRUE(listener->ok());
    // Blocks until the daemon's next retry comes in, after which the client's old link carries
    // data again without a new hand-shake.
    Fd peer2(accept(listener->get(), nullptr, nullptr));
    ASSERT_TRUE(peer2.ok());
    ASSERT_TRUE(send_all(peer2.get(), "net2\r\n"));
    EXPECT_EQ(l.read_until("\r\n", 10, 0, &line), 4);
    EXPECT_EQ(line, "net2");
}

// Opens a FIFO for reading once the daemon made it.
Fd open_fifo_reader(const std::string &path)
{
    struct stat st;
    // The type is checked along with the existence, so something else at that path is not taken
    // for the daemon's FIFO.
    if (!wait_until([&] { return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }))
        return Fd();
    // A non-blocking open for reading succeeds even without a writer, so the reader can be there
    // before the daemon opens its end.
    return Fd(open(path.c_str(), O_RDONLY | O_NONBLOCK));
}

bool read_fifo_until(int fd, std::string &got, const std::string &want, double timeout_s = kDeadline)
{
    // Having no data and having no writer both just lead to another try. A false result after a
    // short timeout is how tests show that bytes are held back.
    return wait_until([&] {
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, (size_t)n);
        return got.find(want) != std::string::npos;
    }, timeout_s);
}

TEST_F(Seriald, StandardFifosMirrorThePort)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    l.int_params(8192, 1024, FALSE);
    // The reader comes first because the daemon can open its writing end only when someone is
    // reading; waiting for the log line before this would run into the deadline.
    Fd rd = open_fifo_reader(std_fifo(".rd"));
    ASSERT_TRUE(rd.ok());
    ASSERT_TRUE(daemon_.wait_stderr("Opened fifo \"" + std_fifo(".rd") + "\""));
    sim_.send("to-fifo\r\n");
    std::string got;
    EXPECT_TRUE(read_fifo_until(rd.get(), got, "to-fifo\r\n"));

    ASSERT_TRUE(daemon_.wait_stderr("Opened fifo \"" + std_fifo(".wr") + "\""));
    // A non-blocking open for writing fails when nobody reads, hence the wait for the daemon to
    // open the FIFO first.
    Fd wr(open(std_fifo(".wr").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(wr.ok());
    ASSERT_EQ(write(wr.get(), "from-fifo\r\n", 11), 11);
    EXPECT_TRUE(sim_.wait_for_command("^from-fifo$"));
    std::string echo;
    // Bytes written through the FIFO count as another writer's output, so the client sees them as
    // echo.
    EXPECT_TRUE(l.read_new_until("from-fifo\r\n", &echo, true));

    // The writer leaving is a blank read; the FIFO waits for the next one.
    wr.reset();
    EXPECT_TRUE(daemon_.wait_stderr("Got a blank read on fifo"));
    // The second opening in the log shows that the FIFO is ready for another writer after the
    // first has left.
    EXPECT_TRUE(wait_until([&] { return err_count("Opened fifo \"" + std_fifo(".wr") + "\"") == 2; }));
}

// A line-buffered output FIFO asked for on the link, with its reader, once
// the daemon has opened it.
Fd open_line_fifo(Link &l, Process &daemon, const std::string &path)
{
    SERIALCOM_add_repeater(&l.lnk, path.c_str(), 0, TRUE);
    Fd rd = open_fifo_reader(path);
    // The order is the same as for the standard FIFO: the reader must exist before the daemon can
    // report the FIFO as opened.
    if (!rd.ok() || !daemon.wait_stderr("Opened fifo \"" + path + "\""))
        return Fd();
    return rd;
}

TEST_F(Seriald, RequestedFifoPassesWholeLines)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    Fd rd = open_line_fifo(l, daemon_, test_path("lines.fifo"));
    ASSERT_TRUE(rd.ok());
    sim_.send("par");
    std::string got;
    // A partial line is held back.
    EXPECT_FALSE(read_fifo_until(rd.get(), got, "par", 0.5));
    // This ends the held line and starts another, so "partial" must come through while "next"
    // stays behind.
    sim_.send("tial\r\nnext");
    EXPECT_TRUE(read_fifo_until(rd.get(), got, "partial\r\n"));
    EXPECT_FALSE(read_fifo_until(rd.get(), got, "next", 0.5));
    EXPECT_EQ(got, "partial\r\n");
}

// A reader that takes whatever is there, in large reads.
bool drain_fifo_until(int fd, std::string &got, size_t size, const std::string &tail = "")
{
    return wait_until([&] {
        static char buf[1 << 16];
        ssize_t n;
        // Reads until nothing is left in each round, so that a mebibyte passes in few rounds and
        // does not depend on the polling interval.
        while ((n = read(fd, buf, sizeof buf)) > 0)
            got.append(buf, (size_t)n);
        // Both conditions must hold: a size of 0 leaves only the tail to wait for, and an empty
        // tail leaves only the size.
        return got.size() >= size && got.size() >= tail.size() &&
               got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
    });
}

TEST_F(Seriald, LineBufferedFifoFullWithoutALineEndPassesItOnAndRecovers)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    std::string path = test_path("lines.fifo");
    Fd rd = open_line_fifo(l, daemon_, path);
    ASSERT_TRUE(rd.ok());
    const size_t bound = 1u << 20;
    // One mebibyte fills the queue exactly, and the 4096 bytes on top make it overflow with no
    // line end in sight.
    sim_.send(std::string(bound + 4096, 'x'));
    // A mebibyte through the pseudo-terminal: slow under the sanitizer on a
    // loaded machine.
    ASSERT_TRUE(daemon_.wait_stderr("Warning: unread bytes of fifo \"" + path + "\" full", 3 * kDeadline));
    std::string got;
    EXPECT_TRUE(drain_fifo_until(rd.get(), got, bound));
    // The forced line is exactly the 1048576 bytes of the bound; the surplus must not be passed on
    // with it.
    EXPECT_EQ(got, std::string(bound, 'x'));
    // Lines pass again, whole; the first holds what came while the forced
    // line drained.
    got.clear();
    sim_.send("line one\r\nline two\r\n");
    EXPECT_TRUE(drain_fifo_until(rd.get(), got, 0, "line two\r\n"));
    size_t xs = got.find_first_not_of('x');
    // Some of the surplus may have been dropped while the queue was full, so at most 4096 of it
    // can stand before the first whole line.
    EXPECT_LE(xs, 4096u);
    EXPECT_EQ(got.substr(xs), "line one\r\nline two\r\n");
    EXPECT_EQ(err_count("unread bytes of fifo"), 1u);
}

TEST_F(Seriald, RequestedFifoNeverReplacesOtherFilesNorClimbsOut)
{
    Link l;
    ASSERT_TRUE(l.connect(sim_.link_path()));
    ASSERT_TRUE(write_test_file("keep.txt", "precious\n"));
    std::string keep = test_path("keep.txt");
    SERIALCOM_add_repeater(&l.lnk, keep.c_str(), 0, FALSE);
    EXPECT_TRUE(daemon_.wait_stderr("Refused fifo \"" + keep + "\""));
    // The name begins inside the FIFO directory but its ".." step leads out again, so it would be
    // created beside that directory.
    std::string climb = test_path("fifos/../escaped.fifo");
    SERIALCOM_add_repeater(&l.lnk, climb.c_str(), 1, FALSE);
    EXPECT_TRUE(daemon_.wait_stderr("Refused fifo \"" + climb + "\""));
    EXPECT_FALSE(SERIALCOM_poll_request_success(&l.lnk));
    struct stat st;
    // lstat does not follow links, so a link put in the file's place would be noticed even if it
    // led to the same text.
    ASSERT_EQ(lstat(keep.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(keep), "precious\n");
    EXPECT_NE(access(test_path("escaped.fifo").c_str(), F_OK), 0);
}

TEST_F(Seriald, SocketFileRemovedOnlyWhileItIsOurs)
{
    // The inode number tells the two daemons' socket files apart although they share one path; 0
    // stands for no file.
    auto inode = [] {
        struct stat st;
        return stat(SERIALCOM_SOCKET, &st) == 0 ? st.st_ino : (ino_t)0;
    };
    ino_t first = inode();
    ASSERT_NE(first, (ino_t)0);
    Process second;
    ASSERT_TRUE(second.start("vak2.seriald", {}));
    // The second daemon replaces the first one's socket file.
    ASSERT_TRUE(wait_until([&] { return inode() != first && inode() != 0; }));
    ASSERT_TRUE(unix_connect(SERIALCOM_SOCKET).ok());
    ASSERT_TRUE(daemon_.signal(SIGTERM));
    ASSERT_TRUE(daemon_.wait_exit());
    EXPECT_EQ(daemon_.exit_code(), 0);
    // The first daemon has left, but the path now belongs to the second, so the file must stay and
    // still lead to a working daemon.
    EXPECT_EQ(access(SERIALCOM_SOCKET, F_OK), 0);
    Link l;
    EXPECT_TRUE(l.connect(sim_.link_path()));
    SERIALCOM_disconnect(&l.lnk);
    ASSERT_TRUE(second.signal(SIGTERM));
    ASSERT_TRUE(second.wait_exit());
    EXPECT_EQ(second.exit_code(), 0);
    // The second daemon finds its own file at the path and removes it on leaving.
    EXPECT_NE(access(SERIALCOM_SOCKET, F_OK), 0);
}

} // namespace
