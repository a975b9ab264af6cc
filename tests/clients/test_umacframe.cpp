// The uMAC frame layer: building, the candidate check, the sequence
// counter, the receive buffer and the reply wait, against frames made by
// the simulator's own code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "crc16.h"
#include "umac_sim.h"
#include "umacframe.h"

using vaktest::umac_frame;
using vaktest::umac_parse_frame;
using vaktest::UmacFrame;

namespace {

std::string bytes_of(const BYTE *b, size_t n)
{
    return std::string((const char *)b, n);
}

// Renders bytes as spaced hex, so a failed comparison prints something readable instead of control
// characters. The loop variable is unsigned because a signed byte such as 0xB1 would be
// sign-extended and overflow the two digits that buf has room for.
std::string hex(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

class UmacFrameTest : public ::testing::Test {
protected:
    // Runs before each frame test, so the CRC table is ready whichever tests are selected and in
    // whatever order.
    void SetUp() override { CRC16_inittable(); }
};

// A fake byte path: each fetch hands out the next chunk, then nothing.
struct FakePort {
    std::vector<std::string> chunks;
    size_t next = 0;
    bool fail = false;
    std::string written;
    std::vector<int> errors;

    static BOOL write(const BYTE *b, size_t n, void *p)
    {
        ((FakePort *)p)->written.append((const char *)b, n);
        return TRUE;
    }
    // One call hands out at most one chunk, so the chunk boundaries of a case are the fetch
    // boundaries the reader sees. A return of -1 is a failed fetch; 0 means nothing has arrived.
    static long fetch(BYTE *dst, size_t sz, void *p)
    {
        FakePort *f = (FakePort *)p;
        if (f->fail)
            return -1;
        if (f->next >= f->chunks.size())
            return 0;
        const std::string &c = f->chunks[f->next++];
        // At most sz - 1 bytes are copied and the rest of a longer chunk is lost, since next has
        // already moved on. Chunks must therefore be shorter than the reader's buffer.
        size_t n = c.size() < sz - 1 ? c.size() : sz - 1;
        memcpy(dst, c.data(), n);
        return (long)n;
    }
    static void report(int code, void *p) { ((FakePort *)p)->errors.push_back(code); }

    // The transport keeps a pointer to this port, so the port must outlive it and stay where it
    // is.
    UMAC_transport transport() { return UMAC_transport{write, fetch, report, this}; }
};

TEST_F(UmacFrameTest, RequestsMatchTheExamplesAndTheSimulatorsParser)
{
    // The length field counts the data plus 4, and the whole frame is 4 bytes longer again: two
    // data bytes give length 6 and a frame of ten. Sequence number 1 shows up as 0x04 in the
    // fourth byte. The strings carry explicit sizes because a zero byte would otherwise end them.
    struct Case {
        BYTE address;
        int seq;
        BYTE command;
        std::string data;
        std::string want;
    } cases[] = {
        // No data: L 4, eight bytes.
        {0, 0, UMAC_CMD_RESET, "", std::string("\x00\x01\x04\x00\x00\xB1\xFC\x84", 8)},
        {5, 1, UMAC_CMD_AIN, std::string("\x00\x17", 2), std::string("\x05\x01\x06\x04\x00\x09\x00\x17\xB1\x55", 10)},
    };
    for (const Case &c : cases) {
        BYTE out[UMAC_BUFFER_SIZE];
        size_t n = UMAC_build_frame(out, sizeof out, c.address, c.seq, c.command, (const BYTE *)c.data.data(),
                                    (int)c.data.size());
        // The client's builder and the simulator's are both held to the same literal bytes, so a
        // mistake common to the two cannot pass unnoticed.
        EXPECT_EQ(hex(bytes_of(out, n)), hex(c.want));
        EXPECT_EQ(hex(umac_frame(c.address, c.seq, 0, c.command, c.data)), hex(c.want));
        UmacFrame f;
        size_t used;
        ASSERT_TRUE(umac_parse_frame(c.want, &f, &used));
        EXPECT_EQ(used, c.want.size());
        EXPECT_EQ(f.address, c.address);
        EXPECT_EQ(f.seq, c.seq);
        EXPECT_EQ(f.length, (int)c.data.size() + 4);
        EXPECT_EQ(f.code, c.command);
        EXPECT_EQ(f.data, c.data);
    }
}

TEST_F(UmacFrameTest, SendRefusesWhatTheLengthFieldCannotHold)
{
    // Longer than any count tried below, so even the refused sizes point at real memory.
    std::vector<BYTE> data(1100, 0x11);
    BYTE out[UMAC_BUFFER_SIZE];
    // The largest frame: 1019 data bytes make a length of 1023 and 1027 bytes in all. One byte
    // more would need a length of 1024, which is refused with a return of 0, as is a negative
    // count.
    EXPECT_EQ(UMAC_build_frame(out, sizeof out, 0, 0, UMAC_CMD_AIN, data.data(), 1019), 1027u);
    UmacFrame f;
    size_t used;
    ASSERT_TRUE(umac_parse_frame(bytes_of(out, 1027), &f, &used));
    EXPECT_EQ(f.length, 1023);
    for (int n : {1020, 1021, -1})
        EXPECT_EQ(UMAC_build_frame(out, sizeof out, 0, 0, UMAC_CMD_AIN, data.data(), n), 0u) << n;

    UMAC_master m;
    UMAC_master_init(&m, 0);
    FakePort port;
    UMAC_transport t = port.transport();
    // A refused frame must put nothing on the wire, not even a header, and the master must still
    // be able to send the next packet.
    EXPECT_FALSE(UMAC_send_packet(&m, &t, UMAC_CMD_AIN, data.data(), 1020));
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(UMAC_send_packet(&m, &t, UMAC_CMD_RESET, NULL, 0));
    EXPECT_EQ(port.written.size(), 8u);
}

// One reply wait per case: what is taken, the counter after it and the
// error codes reported.
TEST_F(UmacFrameTest, ReplyWait)
{
    // Two floats are 8 data bytes, so the length is 12 and the good frame has 16 bytes.
    const std::string floats = vaktest::umac_float(1.5f) + vaktest::umac_float(-2.0f);
    const std::string good = umac_frame(0, 0, 0x01, UMAC_CMD_AIN, floats);
    // A length field of 2: CRC right where that length puts it.
    std::string short_len = std::string("\x00\x01\x02\x00", 4);
    {
        // The CRC covers the four header bytes and goes in low byte first. The two zeros then pad
        // the bytes to eight, the size of the smallest frame, so that the length value is what
        // rules it out and not a lack of bytes.
        unsigned crc = vaktest::umac_crc(short_len);
        short_len += (char)(crc & 0xFF);
        short_len += (char)(crc >> 8);
        short_len += std::string("\x00\x00", 2);
    }
    std::string bad_crc = good;
    bad_crc[bad_crc.size() - 1] ^= 0x01;
    // Here seq is the counter before the wait and rx_left the number of bytes still buffered after
    // it. An error code is read low byte first, so 34 12 reports 0x1234, while -1 reports a
    // timeout. A frame that does not match stays in the buffer whole and leaves the counter alone.
    struct Case {
        const char *what;
        int seq;
        std::vector<std::string> chunks;
        bool taken;
        std::string data;
        int seq_after;
        std::vector<int> errors;
        size_t rx_left;
    } cases[] = {
        {"good, no data", 0, {umac_frame(0, 0, 0x01, UMAC_CMD_RESET & 0x7F, "")}, true, "", 1, {}, 0},
        {"good with data", 0, {good}, true, floats, 1, {}, 0},
        {"split over fetches", 0, {good.substr(0, 5), good.substr(5)}, true, floats, 1, {}, 0},
        {"high status nibble not examined", 0, {umac_frame(0, 0, 0xF1, UMAC_CMD_AIN, floats)}, true, floats, 1, {}, 0},
        {"error reply", 0, {umac_frame(0, 0, 0x01, UMAC_CMD_AIN | 0x80, std::string("\x34\x12", 2))}, false, "", 1,
         {0x1234}, 0},
        {"error by status", 0, {umac_frame(0, 0, 0x02, UMAC_CMD_AIN, std::string("\x07\x00", 2))}, false, "", 1, {7},
         0},
        {"error reply of one byte: counter advanced, timeout", 0,
         {umac_frame(0, 0, 0x01, UMAC_CMD_AIN | 0x80, std::string("\x05", 1))}, false, "", 1, {-1}, 9},
        {"previous sequence number", 5, {umac_frame(0, 4, 0x01, UMAC_CMD_AIN, floats)}, false, "", 5, {-1},
         good.size()},
        {"31 then 0", 31, {umac_frame(0, 31, 0x01, UMAC_CMD_RESET & 0x7F, "")}, true, "", 0, {}, 0},
        {"leading noise", 0, {std::string("\x00\x01\x07\x00\x99\x42\x01", 7) + good}, true, floats, 1, {}, 0},
        {"another address", 0, {umac_frame(1, 0, 0x01, UMAC_CMD_AIN, floats)}, false, "", 0, {-1}, good.size()},
        {"bad CRC", 0, {bad_crc}, false, "", 0, {-1}, good.size()},
        {"length below 4 is no frame", 0, {short_len}, false, "", 0, {-1}, short_len.size()},
        {"bytes after the frame in its fetch are dropped", 0, {good + "xyz"}, true, floats, 1, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UMAC_master m;
        UMAC_master_init(&m, 0);
        m.seq = c.seq;
        // Cases without an acceptable reply run until this time is up, so it is kept short.
        m.reply_wait = 0.2;
        FakePort port;
        port.chunks = c.chunks;
        UMAC_transport t = port.transport();
        // Both outputs start with junk values, so the checks below prove that a failed read really
        // resets them to NULL and 0.
        const BYTE *d = (const BYTE *)"x";
        int n = -7;
        EXPECT_EQ(UMAC_read_packet(&m, &t, &d, &n), c.taken ? TRUE : FALSE);
        EXPECT_EQ(m.seq, c.seq_after);
        EXPECT_EQ(port.errors, c.errors);
        EXPECT_EQ(m.n_rx, c.rx_left);
        if (c.taken) {
            EXPECT_EQ(n, (int)c.data.size());
            EXPECT_EQ(d == NULL, c.data.empty());
            if (d != NULL) {
                EXPECT_EQ(bytes_of(d, (size_t)n), c.data);
            }
        } else {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(n, 0);
        }
    }
}

TEST_F(UmacFrameTest, FailedFetchEndsTheWaitWithoutReport)
{
    UMAC_master m;
    UMAC_master_init(&m, 0);
    FakePort port;
    // Unlike a timeout, which reports -1, a failed fetch returns FALSE with no error code. The
    // call also shows that both output pointers may be NULL.
    port.fail = true;
    UMAC_transport t = port.transport();
    EXPECT_FALSE(UMAC_read_packet(&m, &t, NULL, NULL));
    EXPECT_TRUE(port.errors.empty());
}

TEST_F(UmacFrameTest, FullBufferKeepsTheNewestBytes)
{
    UMAC_master m;
    UMAC_master_init(&m, 0);
    std::string all;
    for (int i = 0; i < 2000; i++) {
        // The values run from 2 to 252 and repeat, so no byte can pass for the start of a reply to
        // address 0.
        BYTE b = (BYTE)(2 + i % 251); // never the address 0 nor 0x01
        all += (char)b;
        const BYTE *d;
        int n;
        ASSERT_EQ(UMAC_master_take_byte(&m, b, &d, &n), UMAC_P_NONE);
    }
    ASSERT_EQ(m.n_rx, (size_t)UMAC_BUFFER_SIZE);
    EXPECT_EQ(bytes_of(m.rx, m.n_rx), all.substr(all.size() - UMAC_BUFFER_SIZE));

    // A reply still found at the end of a full buffer.
    const std::string good = umac_frame(0, 0, 0x01, UMAC_CMD_RESET & 0x7F, "");
    // Only the result for the last byte is kept, as that byte completes the frame. Taking the
    // reply also empties the buffer of all the older bytes in front of it.
    int r = UMAC_P_NONE;
    for (char c : good) {
        const BYTE *d;
        int n;
        r = UMAC_master_take_byte(&m, (BYTE)c, &d, &n);
    }
    EXPECT_EQ(r, UMAC_P_GOOD);
    EXPECT_EQ(m.n_rx, 0u);
}

} // namespace

// An analog-input reply: a float that is not finite is the missing value;
// data that does not hold one float a channel is refused.
TEST(UmacAin, ValuesOfTheReply)
{
    const float in[] = {std::nanf(""), HUGE_VALF, -HUGE_VALF, 1.5f};
    BYTE d[sizeof in];
    memcpy(d, in, sizeof in);
    double out[4] = {0, 0, 0, 0};
    ASSERT_TRUE(UMAC_ain_values(d, (int)sizeof d, 4, out));
    EXPECT_EQ(out[0], MVC);
    EXPECT_EQ(out[1], MVC);
    EXPECT_EQ(out[2], MVC);
    EXPECT_EQ(out[3], 1.5);
    // Four channels need exactly 16 bytes: 12 is a whole float short, 15 and 17 miss by one byte,
    // and 0 is refused too. No data is right only when no channels are asked for, as the last
    // check shows.
    for (int n : {0, 12, 15, 17}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(UMAC_ain_values(d, n, 4, out));
    }
    EXPECT_TRUE(UMAC_ain_values(d, 0, 0, out));
}
