/*
 * Tests two layers of the message protocol: the framing, which cuts a byte stream into
 * length-prefixed frames, and the envelope, which wraps a typed message with its names and payload
 * structure. Small helpers build the expected bytes by hand, so packing and unpacking are checked
 * against a fixed layout and not just against each other. Receiver and Sender connect the
 * library's callbacks to plain lists of strings; each owns a buffer that is initialised before use
 * and keeps partial data between calls. The library's reports on standard error are captured and
 * compared as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag_lines.h"
#include "netmsg.h"
#include "netpack.h"
#include "stderr_capture.h"

namespace {

// Runs the function with standard error captured and returns the texts of its reports, so a case
// can also demand that nothing is reported.
std::vector<std::string> diags(const std::function<void()> &fn)
{
    return diag_texts(capture_stderr(fn));
}

// A frame is the four magic bytes, a 16-bit version and a 32-bit payload length, both with the low
// byte first, and then the payload. "hello" gives 32 4B 41 56, 01 01, 05 00 00 00 and five
// letters: 15 bytes, ten of them header.
std::string frame(const std::string &payload, uint16_t version = 0x0101)
{
    std::string f = "2KAV";
    f += (char)(version & 0xFF);
    f += (char)(version >> 8);
    uint32_t n = (uint32_t)payload.size();
    for (int k = 0; k < 4; k++)
        f += (char)(n >> (8 * k));
    return f + payload;
}

// A header that announces len bytes without supplying them, for lengths the receiver must refuse
// before it waits for a payload.
std::string header_only(uint32_t len)
{
    std::string f = "2KAV\x01\x01";
    for (int k = 0; k < 4; k++)
        f += (char)(len >> (8 * k));
    return f;
}

// Collects the frames that the library delivers. The buffer lives as long as the object, so a
// frame may be spread over several feeds.
struct Receiver {
    NETMSG_buffer b;
    std::vector<std::string> frames;
    Receiver() { NETMSG_init_buffer(&b); }
    ~Receiver() { NETMSG_delete_buffer(&b); }
    // The bytes are copied into a string with an explicit length, so embedded NULs survive and
    // nothing refers to the library's memory after the callback returns.
    static void cb(const void *p, size_t n, void *param)
    {
        ((Receiver *)param)->frames.emplace_back((const char *)p, n);
    }
    void feed(const std::string &s) { NETMSG_accept_data(s.data(), s.size(), &b, cb, this); }
    // The smallest possible pieces: each boundary inside the magic, version, length and payload is
    // also a boundary between calls.
    void feed_bytewise(const std::string &s)
    {
        for (char c : s)
            NETMSG_accept_data(&c, 1, &b, cb, this);
    }
};

// Supplies payloads from a queue when the library asks for the next one. What stays in the queue
// shows how far the library has asked.
struct Sender {
    NETMSG_buffer b;
    std::vector<std::string> queue;
    Sender() { NETMSG_init_buffer(&b); }
    ~Sender() { NETMSG_delete_buffer(&b); }
    static void cb(void **payload, size_t *len, void *param)
    {
        Sender *s = (Sender *)param;
        // Returning with the outputs untouched tells the library that there is nothing to send.
        if (s->queue.empty())
            return;
        // The payload is handed over in a malloc block of its own, which is not freed here. An
        // empty payload still gets one byte, because malloc(0) may return null.
        std::string p = s->queue.front();
        s->queue.erase(s->queue.begin());
        *payload = malloc(p.size() ? p.size() : 1);
        memcpy(*payload, p.data(), p.size());
        *len = p.size();
    }
    std::string drain(size_t chunk)
    {
        std::string out;
        std::vector<char> area(chunk);
        for (;;) {
            // Preset to a wrong value, so the loop can end only if the library itself sets the
            // count to zero.
            size_t n = 99;
            NETMSG_generate_data(area.data(), area.size(), &n, &b, cb, this);
            if (n == 0)
                return out;
            out.append(area.data(), n);
        }
    }
};

// Reports are compared letter by letter, so this must match the library's wording exactly. The
// number belongs to the length 0xFFFFF used by the cases below.
const char *k_oversized = "Oversized packet recieved (size specified as 0x000FFFFF bytes)";

} // namespace

TEST(Framing, ReceiverCutsTheStreamIntoFrames)
{
    struct Case {
        const char *what;
        std::string stream;
        bool bytewise;
        std::vector<std::string> want;
        std::vector<std::string> reports;
    };
    // The second payload contains a NUL, hence the explicit length of 5; a receiver that treated
    // payloads as C strings would deliver a single letter.
    const std::string a = "hello", b = std::string("w\0rld", 5);
    // Version 0x0102 puts 02 01 after the magic, so that frame is passed over without a report.
    // The length 0xFFFFF is one above the largest accepted. In the header with a single FF, the
    // length takes in the first three bytes of the next frame, FF 32 4B 41, which read low byte
    // first give 0x414B32FF. The incomplete case stops after the header and two of five payload
    // bytes.
    const Case cases[] = {
        {"one byte per call", frame(a) + frame(b), true, {a, b}, {}},
        {"two frames per call", frame(a) + frame(b), false, {a, b}, {}},
        {"garbage before the magic", "xx2K2KAV\x01" + frame(a), false, {a}, {}},
        {"garbage before the magic, bytewise", "2KA2KAV" + frame(a), true, {a}, {}},
        {"wrong version is no frame start", frame("zz", 0x0102) + frame(a), false, {a}, {}},
        {"empty frame", frame("") + frame(a), false, {"", a}, {}},
        {"oversized length, then a valid frame", header_only(0xFFFFF) + frame(a), false, {a}, {k_oversized}},
        {"oversized length, bytewise", header_only(0xFFFFF) + frame(a), true, {a}, {k_oversized}},
        // The hunt resumes one byte after the false start, so a frame that
        // begins inside the false header is still found.
        {"frame inside an oversized header", std::string("2KAV\x01\x01\xFF") + frame(a), false, {a},
         {"Oversized packet recieved (size specified as 0x414B32FF bytes)"}},
        {"incomplete frame waits", frame(a).substr(0, 12), false, {}, {}},
    };
    for (const Case &c : cases) {
        Receiver r;
        // Both ways of feeding must give the same frames and reports. An empty list of reports is
        // checked too, so skipped garbage has to stay silent.
        std::vector<std::string> d = diags([&] { c.bytewise ? r.feed_bytewise(c.stream) : r.feed(c.stream); });
        EXPECT_EQ(r.frames, c.want) << c.what;
        EXPECT_EQ(d, c.reports) << c.what;
    }
}

TEST(Framing, IncompleteFrameCompletesOnTheNextCall)
{
    Receiver r;
    std::string f = frame("abcdef");
    // The frame is 16 bytes long, so this stops after the header and three payload bytes. The next
    // feed brings the other three and also the first three bytes of a second magic, which must be
    // kept for the feed after it.
    r.feed(f.substr(0, 13));
    EXPECT_TRUE(r.frames.empty());
    r.feed(f.substr(13) + f.substr(0, 3));
    r.feed(f.substr(3));
    EXPECT_EQ(r.frames, (std::vector<std::string>{"abcdef", "abcdef"}));
}

TEST(Framing, ReceiveCapacities)
{
    const struct {
        size_t bytes;
        uint32_t capacity;
    } cases[] = {{100, 128}, {10, 32}, {32, 64}, {31, 32}};
    // The capacity in these cases is the smallest power of two greater than the byte count, and at
    // least 32: 31 bytes fit in 32, while exactly 32 already need 64. The letter x never begins a
    // magic, so no frame is delivered.
    for (auto c : cases) {
        Receiver r;
        r.feed(std::string(c.bytes, 'x'));
        EXPECT_EQ(r.b.sz_buff, c.capacity) << c.bytes;
    }
}

TEST(Framing, LargestPayloadPassesBothWays)
{
    Sender s;
    // 0xFFFFE bytes is the largest payload allowed; the next one in the queue is a single byte
    // longer and must be dropped with a report.
    std::string big(0xFFFFE, 'q');
    s.queue = {big, std::string(0xFFFFF, 'x'), "after"};
    std::string stream;
    std::vector<std::string> d = diags([&] { stream = s.drain(65536); });
    // The oversized payload stops that call; the next call goes on.
    std::vector<std::string> d2 = diags([&] { stream += s.drain(65536); });
    // The joined stream is what counts, so it does not matter which of the two drains carried the
    // last payload. The second must add no report of its own.
    EXPECT_EQ(d, std::vector<std::string>{"Maxium packet size exceeded, packet will not be sent"});
    EXPECT_TRUE(d2.empty());
    Receiver r;
    r.feed(stream);
    // A fatal check, since the lines below index the list.
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0], big);
    EXPECT_EQ(r.frames[1], "after");
}

TEST(Framing, SenderFillsTheAreaAndKeepsTheRest)
{
    Sender s;
    s.queue = {"0123456789", "ab"};
    // Smaller than the ten-byte header, so the first call has to stop in the middle of it. The
    // frame has 20 bytes, of which 13 remain pending.
    std::vector<char> area(7);
    size_t n = 0;
    NETMSG_generate_data(area.data(), area.size(), &n, &s.b, Sender::cb, &s);
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(NETMSG_buffer_pending(&s.b));
    EXPECT_EQ(s.queue.size(), 1u); // the next payload is not asked for yet
    EXPECT_EQ(s.b.sz_buff, 32u);
    // Continues on the same buffer, so it must begin with the 13 pending bytes and then fetch the
    // second payload, a frame of 12 bytes. The comparison below would show a lost or repeated byte
    // at the seam.
    std::string rest = s.drain(1000);
    EXPECT_FALSE(NETMSG_buffer_pending(&s.b));
    EXPECT_EQ(std::string(area.data(), 7) + rest, frame("0123456789") + frame("ab"));
    Sender empty;
    // A nonzero start value shows that the count is cleared even when there is nothing to send.
    n = 5;
    NETMSG_generate_data(area.data(), area.size(), &n, &empty.b, Sender::cb, &empty);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(NETMSG_buffer_pending(&empty.b));
}

// ---- envelope ----

namespace {

// The message borrows its pointers from the caller, mostly literals and local variables, with
// const cast away. It must therefore not be passed to NETPACK_msg_free. The flags are fixed at 3
// so that tests can recognise them after a round trip.
NETPACK_message make(NETMSG_type type, const char *dest, const char *src, void *pds, uint32_t sz, const char *ds)
{
    NETPACK_message m;
    m.type = type;
    m.flags = 3;
    m.dest_name = (char *)dest;
    m.src_name = (char *)src;
    m.pds = pds;
    m.sz_ds = sz;
    m.ds_name = (char *)ds;
    return m;
}

// Packs with either variant and turns the result into a string. A refusal, which returns null,
// becomes an empty string; a packed message is never empty, as it holds at least the flags and the
// name.
std::string packed(const NETPACK_message &m, bool lib = false)
{
    size_t len = 7;
    void *p = (lib ? NETPACK_package_message_lib : NETPACK_package_message)(&m, &len);
    std::string s = p ? std::string((char *)p, len) : std::string();
    free(p);
    return s;
}

// Texts in an envelope have a 16-bit length, low byte first, and no terminator: "abc" is 03 00 61
// 62 63, and an empty text is two zero bytes. The argument must be shorter than 65536 bytes.
std::string text(const std::string &s)
{
    std::string out;
    out += (char)(s.size() & 0xFF);
    out += (char)(s.size() >> 8);
    return out + s;
}

// Formats a pointer as the reports do, with at least eight hexadecimal digits; longer addresses
// are printed in full.
std::string addr_of(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%08lX", (unsigned long)(uintptr_t)p);
    return buf;
}

} // namespace

TEST(Envelope, LayoutAndRoundTrip)
{
    NETMSG_type three = NETPACK_find_msg_by_name("MSG_TEST_THREE")->msg;
    std::string e = packed(make(three, nullptr, "", nullptr, 0, nullptr));
    // Flags come first, then the message name and the texts for destination, source and structure.
    // Those three are empty here, hence six zero bytes. A null name and an empty one are packed
    // alike.
    EXPECT_EQ(e, std::string("\x03\0\0\0", 4) + text("MSG_TEST_THREE") + std::string(6, '\0'));

    NET_TEST_MsgTest1 one = {42};
    NETMSG_type t1 = NETPACK_find_msg_by_name("MSG_TEST_ONE")->msg;
    // Both pairs of functions get the same message, each envelope being unpacked by the partner of
    // the function that packed it.
    for (bool lib : {false, true}) {
        std::string env = packed(make(t1, "dst", "src", &one, sizeof one, "NET_TEST_MsgTest1"), lib);
        ASSERT_FALSE(env.empty());
        NETPACK_message m;
        ASSERT_TRUE((lib ? NETPACK_unpack_message_lib : NETPACK_unpack_message)(env.data(), env.size(), &m));
        EXPECT_EQ(m.type, t1);
        EXPECT_EQ(m.flags, 3u);
        EXPECT_STREQ(m.dest_name, "dst");
        EXPECT_STREQ(m.src_name, "src");
        EXPECT_STREQ(m.ds_name, "NET_TEST_MsgTest1");
        ASSERT_EQ(m.sz_ds, sizeof one);
        EXPECT_EQ(((NET_TEST_MsgTest1 *)m.pds)->i, 42);

        NETPACK_message c;
        NETPACK_msg_copy(&m, &c);
        // The copy has a payload block of its own with equal contents, so copy and original are
        // freed separately below.
        EXPECT_NE(c.pds, m.pds);
        EXPECT_EQ(memcmp(c.pds, m.pds, sizeof one), 0);
        EXPECT_STREQ(c.src_name, "src");
        NETPACK_msg_free(&c);
        NETPACK_msg_free(&m);
        // Freeing clears the payload pointer and size but leaves the type readable.
        EXPECT_EQ(m.pds, nullptr);
        EXPECT_EQ(m.sz_ds, 0u);
        EXPECT_EQ(m.type, t1);
    }
}

TEST(Envelope, PackingRefusesWhatContradictsTheCatalogue)
{
    NET_TEST_MsgTest1 one = {1};
    NETMSG_type t1 = NETPACK_find_msg_by_name("MSG_TEST_ONE")->msg;
    NETMSG_type three = NETPACK_find_msg_by_name("MSG_TEST_THREE")->msg;
    // The reports quote the payload's address, which differs from run to run, so the expected
    // texts are put together here.
    std::string a = addr_of(&one);
    struct Case {
        const char *what;
        NETPACK_message m;
        bool sent;
        std::string report;
    };
    // NETMSG_TYPE_COUNT is one past the last type, and its value 294 appears in the report, so
    // this text changes when messages are added. The last case differs from the others: a pointer
    // without size or structure name, on a message that carries no payload, is dropped with a
    // warning and the message is still sent.
    const Case cases[] = {
        {"unknown type", make((NETMSG_type)NETMSG_TYPE_COUNT, "d", nullptr, &one, 4, "NET_TEST_MsgTest1"), false,
         "Unable to find a message definition for type 294 (message \"NULL\" -> \"d\" (NET_TEST_MsgTest1 - 4 @ " + a +
             ")"},
        {"other structure", make(t1, nullptr, "s", &one, 4, "NET_TEST_MsgTest2"), false,
         "Message MSG_TEST_ONE (NET_TEST_MsgTest2:NET_TEST_MsgTest1) \"s\" -> \"NULL\" (4 @ " + a +
             ") is inconistant with the global message definition"},
        {"payload missing", make(t1, nullptr, "s", nullptr, 0, nullptr), false,
         "Message MSG_TEST_ONE (NONE:NET_TEST_MsgTest1) \"s\" -> \"NULL\" (0 @ 0x00000000) is inconistant with the "
         "global message definition"},
        {"payload on a row without", make(three, nullptr, nullptr, &one, 4, "NET_TEST_MsgTest1"), false,
         "Message MSG_TEST_THREE (NET_TEST_MsgTest1:NONE) \"NULL\" -> \"NULL\" (4 @ " + a +
             ") is inconistant with the global message definition"},
        {"partial attachment on a row without", make(three, nullptr, nullptr, &one, 0, nullptr), true,
         "WARNING: Message MSG_TEST_THREE (NONE) \"NULL\" -> \"NULL\" (0 @ " + a +
             ") is in an inconsistant state with respect to its attachment, sending without any"},
    };
    for (const Case &c : cases) {
        std::string e;
        std::vector<std::string> d = diags([&] { e = packed(c.m); });
        EXPECT_EQ(!e.empty(), c.sent) << c.what;
        // Exactly one report is expected, including for the message that is sent.
        EXPECT_EQ(d, std::vector<std::string>{c.report}) << c.what;
    }
}

TEST(Envelope, UnpackingRefusesOrReports)
{
    NET_TEST_MsgTest1 one = {7};
    NETMSG_type t1 = NETPACK_find_msg_by_name("MSG_TEST_ONE")->msg;
    std::string good = packed(make(t1, "d", "s", &one, sizeof one, "NET_TEST_MsgTest1"));
    // Four zero flag bytes, so the envelopes below can be written by hand from the message name
    // onwards.
    std::string head = std::string("\0\0\0\0", 4);
    struct Case {
        const char *what;
        std::string env;
        bool ok;
        std::string report;
    };
    // The cut at 22 falls after the flags (4), the message name (2 + 12), the destination (2 + 1)
    // and one byte of the source's length. The report therefore knows the message and the
    // destination but not the source. Trailing bytes are reported, yet the message is still
    // accepted.
    const Case cases[] = {
        {"unknown message", head + text("MSG_NOPE") + text("") + text("") + text(""), false,
         "Unable to find local type for message type MSG_NOPE"},
        {"structure mismatch",
         head + text("MSG_TEST_ONE") + text("d") + text("s") + text("NET_TEST_MsgTest2"), false,
         "Mismatch on expected local data structure for message MSG_TEST_ONE \"s\" -> \"d\"; expected "
         "NET_TEST_MsgTest1, got NET_TEST_MsgTest2: message discarded"},
        {"payload missing", head + text("MSG_TEST_ONE") + text("d") + text("s") + text(""), false,
         "Mismatch on expected local data structure for message MSG_TEST_ONE \"s\" -> \"d\"; expected "
         "NET_TEST_MsgTest1, got NONE: message discarded"},
        {"trailing bytes", good + "xyz", true, "Trailing garbage on message MSG_TEST_ONE \"s\" -> \"d\", 3 bytes"},
        {"trailing bytes without payload", packed(make(NETPACK_find_msg_by_name("MSG_TEST_THREE")->msg, nullptr, nullptr, nullptr, 0, nullptr)) + "x", true,
         "Trailing garbage on message MSG_TEST_THREE \"NULL\" -> \"NULL\", 1 bytes"},
        {"cut inside the names", good.substr(0, 22), false,
         "Message MSG_TEST_ONE: \"UNDEFINED\" -> \"d\", ran out of data permaturely"},
        {"cut inside the flags", good.substr(0, 3), false,
         "Message UNDEFINED: \"UNDEFINED\" -> \"UNDEFINED\", ran out of data permaturely"},
        {"no name", head + text("") + text("") + text("") + text(""), false, "No message name specified, invalid packet!"},
    };
    for (const Case &c : cases) {
        NETPACK_message m;
        BOOL ok = FALSE;
        std::vector<std::string> d = diags([&] { ok = NETPACK_unpack_message(c.env.data(), c.env.size(), &m); });
        EXPECT_EQ((bool)ok, c.ok) << c.what;
        ASSERT_FALSE(d.empty()) << c.what;
        // Just the last report is compared, since others may come before it.
        EXPECT_EQ(d.back(), c.report) << c.what;
        // Only a successfully unpacked message is freed; after a refusal its fields are not relied
        // upon.
        if (ok)
            NETPACK_msg_free(&m);
    }
}

TEST(Envelope, FailedPackageArrivesAtMissingValuesWithTrailingReport)
{
    // In place of a packed payload come 8 bytes: 01, a 16-bit length of 5 and the text NET_X. The
    // explicit length is needed because of the zero byte among them.
    std::string env = std::string("\0\0\0\0", 4) + text("MSG_TEST_ONE") + text("") + text("") +
                      text("NET_TEST_MsgTest1") + std::string("\x01\x05\x00NET_X", 8);
    NETPACK_message m;
    std::vector<std::string> d;
    BOOL ok = FALSE;
    d = diags([&] { ok = NETPACK_unpack_message(env.data(), env.size(), &m); });
    // The message is accepted even though its payload could not be read; the structure is supplied
    // with each byte at 0x55, which a receiver sees as 0x55555555 in an int. All 8 bytes are then
    // counted as trailing.
    ASSERT_TRUE(ok);
    ASSERT_NE(m.pds, nullptr);
    EXPECT_EQ(((NET_TEST_MsgTest1 *)m.pds)->i, (int)0x55555555);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1], "Trailing garbage on message MSG_TEST_ONE \"NULL\" -> \"NULL\", 8 bytes");
    NETPACK_msg_free(&m);
}

TEST(Envelope, CopyOfAnInconsistentMessageDropsTheAttachment)
{
    NETMSG_type t1 = NETPACK_find_msg_by_name("MSG_TEST_ONE")->msg;
    // A structure name without data or size: this contradiction makes the attachment inconsistent.
    NETPACK_message src = make(t1, "d", nullptr, nullptr, 0, "NET_TEST_MsgTest1");
    NETPACK_message c;
    std::vector<std::string> d = diags([&] { NETPACK_msg_copy(&src, &c); });
    // The structure name is dropped along with the missing data, so the copy is a consistent
    // message without payload. The destination is still copied, and a null source stays null.
    EXPECT_EQ(c.ds_name, nullptr);
    EXPECT_EQ(c.pds, nullptr);
    EXPECT_STREQ(c.dest_name, "d");
    EXPECT_EQ(c.src_name, nullptr);
    char want[200];
    // Copying reports the type as a number, so the text is formatted from the looked-up value and
    // does not depend on the message's position in the list.
    snprintf(want, sizeof want,
             "WARNING: Source of copy %d (NET_TEST_MsgTest1) \"NONE\" -> \"d\" (0 @ 0x00000000) in a inconsistent state "
             "with respect to its attachment",
             (int)t1);
    EXPECT_EQ(d, std::vector<std::string>{want});
    NETPACK_msg_free(&c);
}
