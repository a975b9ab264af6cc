// Request evaluation, the line scanners, the per-connection limits and the
// modem-line modes, in process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/ioctl.h>

#include "msg.h"
#include "ser.h"
#include "stderr_capture.h"

namespace {

// Calls the request code directly with hand-built state and with the current time passed in as a
// number, so that timeouts and quiet periods are tested without sleeping. Kept holds the received
// bytes and stop bytes of one connection; evaluate runs a single evaluation over them and hands
// back status, reply and the count of bytes used up. The buffer tests pass the pointer, fill level
// and capacity from call to call, as these three describe one buffer together. The modem tests
// replace the global g_ser_modem with fakes that share g_lines and g_fail, and restore it
// afterwards.
struct Kept {
    // Value initialisation makes the buffer pointers null and the sizes zero, which the first
    // append and the frees in the destructor rely on. Kept owns these buffers and has only the
    // default copy, so pass it by reference.
    MSG_request_data rd{};
    explicit Kept(const std::string &bytes, const std::string &stop = "\r\n")
    {
        add(bytes);
        // An empty stop string leaves param null, which is how a test asks for a request without
        // stop bytes.
        if (!stop.empty()) {
            // The stop string must fit in these 64 bytes; sz_param is the length in use and
            // max_sz_param the capacity.
            rd.param = (BYTE *)malloc(64);
            memcpy(rd.param, stop.data(), stop.size());
            rd.sz_param = stop.size();
            rd.max_sz_param = 64;
        }
    }
    ~Kept()
    {
        free(rd.req_buffer);
        free(rd.echo_buffer);
        free(rd.param);
    }
    void add(const std::string &bytes)
    {
        // No limit applies here, so a test can keep more bytes than one reply may carry.
        MSG_add_to_buffer((const BYTE *)bytes.data(), bytes.size(), &rd.req_buffer, &rd.req_buffer_off,
                          &rd.sz_req_buffer, SERIALD_NO_LIMIT);
    }
};

struct Eval {
    MSG_CONNECTION_REQUEST_STATUS stat;
    std::string reply;
    long used;
};

// All times are seconds on one made-up clock: with last_rx 1 and now 1.2 the line has been quiet
// for 0.2. The bytes used are only reported, not removed from k, so the same Kept can be evaluated
// again.
Eval evaluate(Kept &k, DWORD type, double timeout, double burst, double start, double last_rx, bool got_char,
              double now)
{
    SERIALD_request_header hdr{type, timeout, burst};
    SERIALD_int_params ips{SERIALD_DEFAULT_MAX_BUFFER, 0, FALSE, {0, 0, 0}};
    k.rd.req_start_time = start;
    k.rd.last_ser_rx_time = last_rx;
    k.rd.got_char = got_char;
    MSG_CONNECTION_REQUEST_STATUS st = MSG_CRS_PENDING;
    SER_request_response resp;
    SER_update_request("/dev/none", &hdr, &ips, &st, &k.rd, now, &resp);
    // The reply is copied by length, so zero bytes in it survive, and a null tx_bytes counts as an
    // empty reply.
    return {st, std::string((const char *)resp.tx_bytes, resp.tx_bytes ? resp.n_tx_bytes : 0),
            resp.used_req_buffer};
}

// Leading stop bytes are skipped but counted as used: the first row uses 4 for two bare line ends,
// 4 for "line" and 2 for its end, 10 in all. The empty variant takes a bare "\r\n" as a complete
// empty line, yet both variants skip a lone leading "\n", giving 1 + 2 + 2 = 5 for "ab".
TEST(SerialdScanner, ReadUntilAndEmpty)
{
    struct Case {
        const char *kept;
        bool empty_variant;
        bool found;
        const char *reply;
        size_t used;
    } cases[] = {
        {"\r\n\r\nline\r\n", false, true, "line", 10},
        {"\r\n", false, false, "", 0},
        {"\r\n", true, true, "", 2},
        {"", true, false, "", 0},
        {"part", false, false, "part", 4},
        {"\nab\r\ncd", false, true, "ab", 5},
        {"\nab\r\ncd", true, true, "ab", 5},
    };
    const BYTE stop[] = {'\r', '\n'};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kept) + (c.empty_variant ? " (empty)" : ""));
        size_t first, len, used;
        BOOL found;
        size_t n = strlen(c.kept);
        (c.empty_variant ? SER_read_until_empty : SER_read_until)((const BYTE *)c.kept, n, &first, &len, &used, stop,
                                                                  2, &found);
        EXPECT_EQ((bool)found, c.found);
        // The scanner reports an offset and a length within the kept bytes. Without a line end
        // these still describe the partial text, so found must be looked at as well.
        EXPECT_EQ(std::string(c.kept + first, len), c.reply);
        EXPECT_EQ(used, c.used);
    }
}

// A burst timeout ends a read once the line has been quiet for that long: with last_rx 1 and burst
// 0.1, now 1.05 is still pending and 1.2 succeeds. A read that times out uses 0 bytes, so "part"
// stays for a later request, whereas a flush that reaches its timeout succeeds and uses up all 3
// bytes.
TEST(SerialdEvaluate, TimingTable)
{
    struct Case {
        const char *name;
        DWORD type;
        const char *kept;
        double timeout, burst, start, last_rx;
        bool got_char;
        double now;
        MSG_CONNECTION_REQUEST_STATUS stat;
        const char *reply;
        long used;
    } cases[] = {
        {"line complete", SERIALD_REQUEST_READUNTIL, "\r\nx\r\n", 2, 0, 0, 0, true, 0.1, MSG_CRS_SUCCESS, "x", 5},
        {"bare line end waits", SERIALD_REQUEST_READUNTIL, "\r\n", 2, 0, 0, 0, true, 1, MSG_CRS_PENDING, "", 0},
        {"bare line end, empty variant", SERIALD_REQUEST_READUNTIL_EMPTY, "\r\n", 2, 0, 0, 0, true, 0.1,
         MSG_CRS_SUCCESS, "", 2},
        {"timeout keeps bytes", SERIALD_REQUEST_READUNTIL, "part", 2, 0, 0, 0, true, 2.1, MSG_CRS_FAILURE, "", 0},
        {"partial line by burst", SERIALD_REQUEST_READUNTIL, "part", 2, 0.1, 1, 1, true, 1.2, MSG_CRS_SUCCESS,
         "part", 4},
        {"burst not yet quiet", SERIALD_REQUEST_READUNTIL, "part", 2, 0.1, 1, 1, true, 1.05, MSG_CRS_PENDING, "",
         0},
        {"burst read", SERIALD_REQUEST_READBURST, "abc", 5, 0.2, 0, 1, true, 1.3, MSG_CRS_SUCCESS, "abc", 3},
        {"burst read on silent line fails at timeout", SERIALD_REQUEST_READBURST, "", 1, 0.2, 0, 0, false, 1.1,
         MSG_CRS_FAILURE, "", 0},
        {"burst read without burst timeout", SERIALD_REQUEST_READBURST, "abc", 5, 0, 0, 0, true, 0,
         MSG_CRS_FAILURE, "", 0},
        {"read new", SERIALD_REQUEST_READNEW, "abc", -1, -1, 0, 0, true, 0, MSG_CRS_SUCCESS, "abc", 3},
        {"flush never fails", SERIALD_REQUEST_FLUSH, "abc", 0.5, 0, 0, 0, false, 0.6, MSG_CRS_SUCCESS, "", 3},
        {"flush waits while quiet", SERIALD_REQUEST_FLUSH, "", 0.5, 0.5, 0, 0, false, 0.3, MSG_CRS_PENDING, "", 0},
        {"unknown type by burst", 99, "abc", 0, 0.1, 0, 0, true, 0.2, MSG_CRS_SUCCESS, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Kept k(c.kept);
        Eval e = evaluate(k, c.type, c.timeout, c.burst, c.start, c.last_rx, c.got_char, c.now);
        EXPECT_EQ(e.stat, c.stat);
        // A pending request has no reply yet, so the empty text and 0 in those rows are only
        // fillers.
        if (c.stat != MSG_CRS_PENDING) {
            EXPECT_EQ(e.reply, c.reply);
            EXPECT_EQ(e.used, c.used);
        }
    }
}

// The kept bytes contain "\r\n", but with no stop bytes to match it is ordinary data and comes
// back in the reply.
TEST(SerialdEvaluate, ReadUntilWithoutStopBytesCompletesOnlyByBurst)
{
    Kept k("abc\r\n", "");
    ASSERT_EQ(k.rd.param, nullptr);
    // A burst of 0 turns the quiet check off, so one silent second changes nothing while the
    // timeout of 5 is still running.
    EXPECT_EQ(evaluate(k, SERIALD_REQUEST_READUNTIL, 5, 0, 0, 0, true, 1).stat, MSG_CRS_PENDING);
    Eval e = evaluate(k, SERIALD_REQUEST_READUNTIL, 5, 0.1, 0, 0, true, 1);
    EXPECT_EQ(e.stat, MSG_CRS_SUCCESS);
    EXPECT_EQ(e.reply, "abc\r\n");
}

TEST(SerialdEvaluate, ReplyFitsOneFrame)
{
    // The line end lies beyond the reply limit, so read-until has to return a first piece of the
    // line without having seen its end.
    Kept k(std::string(SER_MAX_REPLY + 1000, 'a') + "\r\n");
    for (DWORD type : {SERIALD_REQUEST_READNEW, SERIALD_REQUEST_READUNTIL}) {
        SCOPED_TRACE(type);
        Eval e = evaluate(k, type, 5, 0, 0, 0, true, 0);
        EXPECT_EQ(e.stat, MSG_CRS_SUCCESS);
        EXPECT_EQ(e.reply.size(), SER_MAX_REPLY);
        // What did not fit stays for the next read.
        EXPECT_EQ((size_t)e.used, SER_MAX_REPLY);
    }
}

TEST(SerialdBuffer, OverflowKeepsOldest)
{
    BYTE *buf = nullptr;
    size_t off = 0, sz = 0;
    std::string data(10000, 0);
    // A period of 251 does not divide any power of two, so data shifted by a block such as 256 or
    // 4096 bytes would not compare equal.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i % 251);
    std::string err = capture_stderr([&] {
        MSG_add_to_buffer((const BYTE *)data.data(), data.size(), &buf, &off, &sz, SERIALD_DEFAULT_MAX_BUFFER);
    });
    EXPECT_NE(err.find("Warning: buffer overflowed, incoming data dropped"), std::string::npos);
    ASSERT_EQ(off, 8192u);
    EXPECT_EQ(std::string((char *)buf, off), data.substr(0, 8192));

    // A lowered limit keeps the oldest bytes, and later bytes respect it
    // even though the buffer is larger.
    err = capture_stderr([&] { MSG_trim_buffer(&buf, &off, &sz, 100); });
    EXPECT_NE(err.find("Warning: buffer overflowed"), std::string::npos);
    EXPECT_EQ(off, 100u);
    EXPECT_EQ(std::string((char *)buf, off), data.substr(0, 100));
    err = capture_stderr([&] { MSG_add_to_buffer((const BYTE *)"xyz", 3, &buf, &off, &sz, 100); });
    EXPECT_EQ(off, 100u);
    EXPECT_NE(err.find("Warning: buffer overflowed"), std::string::npos);

    // A count that no buffer can hold keeps every kept byte and fills only
    // the room there is (the count must not wrap in the sizing).
    BYTE *kb = nullptr;
    size_t koff = 0, ksz = 0;
    MSG_add_to_buffer((const BYTE *)"abc", 3, &kb, &koff, &ksz, SERIALD_NO_LIMIT);
    // Added to the 3 bytes kept, this count would wrap round to 1. Only "d" is taken, as the
    // buffer has room for one more byte.
    err = capture_stderr(
        [&] { MSG_add_to_buffer((const BYTE *)"def", SIZE_MAX - 1, &kb, &koff, &ksz, SERIALD_NO_LIMIT); });
    EXPECT_NE(err.find("Warning: buffer overflowed"), std::string::npos);
    EXPECT_EQ(std::string((char *)kb, koff), "abcd");
    free(kb);

    // Limit 0 keeps nothing, silently.
    size_t off0 = 0, sz0 = 0;
    BYTE *b0 = nullptr;
    err = capture_stderr([&] { MSG_add_to_buffer((const BYTE *)"abc", 3, &b0, &off0, &sz0, 0); });
    EXPECT_EQ(off0, 0u);
    EXPECT_EQ(err, "");
    free(buf);
    free(b0);
}

// A fake pair of modem lines in place of the terminal calls.
int g_lines;
int g_fail;
// The descriptor is ignored, so the made-up number 99 in port_ never reaches a real terminal call.
int fake_get(int, int *lines)
{
    if (g_fail)
        return -1;
    *lines = g_lines;
    return 0;
}
int fake_set(int, int lines)
{
    if (g_fail)
        return -1;
    // The whole set of lines is replaced, as with the real call, so code that changes one line
    // must first read the others and write them back.
    g_lines = lines;
    return 0;
}

class SerialdModem : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_ser_modem;
        g_ser_modem = {fake_get, fake_set};
        g_lines = 0;
        g_fail = 0;
        // Zeroed parameters mean no flow control, so each test starts ungated and switches on just
        // the mode it is about.
        memset(&port_, 0, sizeof port_);
        port_.fh = 99;
        strcpy(port_.port_name, "/dev/fake");
        port_.socket_status = NOTASOCKET;
    }
    void TearDown() override { g_ser_modem = saved_; }
    SER_modem_ops saved_;
    SER_port port_;
};

TEST_F(SerialdModem, CtsGatesInput)
{
    EXPECT_TRUE(SER_port_readable(&port_));
    port_.pps.flow_cont = SERIALD_FLOW_CTS_GATES_RX;
    EXPECT_FALSE(SER_port_readable(&port_));
    g_lines = TIOCM_CTS;
    EXPECT_TRUE(SER_port_readable(&port_));
    // When the lines cannot be read, the port counts as not readable.
    g_fail = 1;
    std::string err = capture_stderr([&] { EXPECT_FALSE(SER_port_readable(&port_)); });
    EXPECT_NE(err.find("Failed to get hardware control lines on port \"/dev/fake\"(99)"), std::string::npos);
    // A connected socket has no modem lines: it is readable although g_fail is still set and the
    // CTS mode is still on.
    port_.socket_status = CONNECTED;
    EXPECT_TRUE(SER_port_readable(&port_));
}

TEST_F(SerialdModem, DcdGatesOutputAndDtrDrops)
{
    port_.pps.flow_cont = SERIALD_FLOW_DTR_DCD;
    EXPECT_FALSE(SER_port_writeable(&port_));
    g_lines = TIOCM_CAR | TIOCM_DTR;
    EXPECT_TRUE(SER_port_writeable(&port_));
    EXPECT_TRUE(SER_unset_port_dtr(port_.fh));
    // Only DTR is cleared; the carrier bit set beside it must survive.
    EXPECT_EQ(g_lines, TIOCM_CAR);
}

TEST_F(SerialdModem, RtsFollowsSending)
{
    // Without the RTS mode, the notice of sending touches neither the line nor the flag.
    SER_port_notify_writing(&port_, TRUE);
    EXPECT_EQ(g_lines, 0);
    EXPECT_FALSE(port_.hardware_write_signal);
    port_.pps.flow_cont = SERIALD_FLOW_RTS_ON_TX;
    SER_port_notify_writing(&port_, TRUE);
    EXPECT_EQ(g_lines, TIOCM_RTS);
    EXPECT_TRUE(port_.hardware_write_signal);
    SER_port_notify_writing(&port_, FALSE);
    EXPECT_EQ(g_lines, 0);
    EXPECT_FALSE(port_.hardware_write_signal);
}

} // namespace

namespace {

TEST(SerialdQueue, BoundDropsTheNewestBytesWarningOncePerEpisode)
{
    BYTE *buf = nullptr;
    size_t off = 0, sz = 0;
    BOOL dropping = FALSE;
    // The append returns TRUE even when bytes are dropped, so a full queue is not an error to the
    // caller. The dropping flag outlives the calls and keeps the warning to one per episode.
    auto append = [&](const char *bytes) {
        EXPECT_TRUE(SER_bounded_append(&buf, &off, &sz, (const BYTE *)bytes, strlen(bytes), 8, &dropping,
                                       "test queue", "alloc"));
    };
    std::string err = capture_stderr([&] {
        append("abcde");
        append("fghij");
        append("klmno");
        append("pqrst");
    });
    // Of "fghij" only "fgh" fits after the first 5 bytes, so 2 are dropped with a warning; the
    // next two appends lose all their bytes silently.
    EXPECT_NE(err.find("Warning: test queue full, 2 bytes dropped"), std::string::npos);
    EXPECT_EQ(err.find("full", err.find("full") + 1), std::string::npos) << err;
    ASSERT_EQ(off, 8u);
    EXPECT_EQ(std::string((char *)buf, off), "abcdefgh");

    // Once drained, a new overflow is a new episode and warns again.
    off = 0;
    // Only off was reset, not dropping, so the append of "uvwxyz", which fits, has to end the old
    // episode. "ABCDE" then finds room for 2 bytes and drops 3.
    err = capture_stderr([&] {
        append("uvwxyz");
        append("ABCDE");
    });
    EXPECT_NE(err.find("Warning: test queue full, 3 bytes dropped"), std::string::npos) << err;
    EXPECT_EQ(std::string((char *)buf, off), "uvwxyzAB");
    free(buf);
}

} // namespace
