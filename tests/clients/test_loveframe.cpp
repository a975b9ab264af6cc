// The Love frame: identifiers, request frames, value fields and the reply
// and request recognition shared by the client and the eavesdropper.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loveframe.h"

namespace {

// Returns the built frame as a string. A refused request has length 0 and so comes back empty.
std::string request(unsigned addr, const std::string &text)
{
    BYTE buf[1100];
    size_t n = LOVE_build_request(buf, sizeof buf, addr, text.data(), text.size());
    return std::string((const char *)buf, n);
}

int reply(const LOVE_match &m, const std::string &bytes, LOVE_frame *f)
{
    return LOVE_parse_reply(&m, (const BYTE *)bytes.data(), bytes.size(), f);
}

// k_31 accepts one controller only, while k_any ignores the address digits.
const LOVE_match k_31 = {FALSE, 'L', 0x31};
const LOVE_match k_any = {TRUE, 'L', 0};

} // namespace

TEST(LoveFrame, IdentifiersAndRequests)
{
    // The part of the address above the low byte picks the letter, and only the low byte is sent
    // as two hex digits. From 0x400 on there is no valid letter and X comes back.
    const struct {
        unsigned addr;
        char ident;
    } ids[] = {{0x031, 'L'}, {0x0FF, 'L'}, {0x101, 'O'}, {0x2A0, 'V'}, {0x3FF, 'E'}, {0x400, 'X'}};
    for (const auto &c : ids)
        EXPECT_EQ(get_ident_char(c.addr), c.ident) << std::hex << c.addr;

    // The sum covers the address digits and the text: '3'+'1'+'0'+'0' = 0xC4.
    EXPECT_EQ(request(0x31, "00"), "\x02L3100C4\x03");
    // Six digits sum to 0x122, and only the low byte, 22, is sent.
    EXPECT_EQ(request(0x101, "0100"), "\x02O01010022\x03");
    EXPECT_EQ(request(0x31, ""), "\x02L3164\x03");
    // Seven bytes surround the text: STX, identifier, two address digits, two checksum digits and
    // ETX. One character more than the maximum gives no frame at all.
    EXPECT_EQ(request(0x31, std::string(LOVE_MAX_COMMAND, 'A')).size(), (size_t)LOVE_MAX_COMMAND + 7);
    EXPECT_EQ(request(0x31, std::string(LOVE_MAX_COMMAND + 1, 'A')), "");
    EXPECT_EQ(hex_base('c'), 12);
    EXPECT_EQ(hex_base('C'), 12);
    // A character that is not a hex digit yields 0, the same as '0', so callers cannot use the
    // result to detect bad input.
    EXPECT_EQ(hex_base('g'), 0);
}

TEST(LoveFrame, ValueFields)
{
    // The first character gives the decimal places, the second the sign (1 is negative), and four
    // digits follow: "110125" is 0125 with one place, so -12.5. More than three places count as
    // none, and a letter among the digits counts as 0, so "21a2b3" is -2.03.
    const struct {
        const char *field;
        double value;
    } cases[] = {{"100250", 25.0}, {"110125", -12.5}, {"200029", 0.29}, {"301234", 1.234},
                 {"000042", 42.0}, {"4x1234", 1234.0}, {"21a2b3", -2.03}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(LOVE_value_field(c.field), c.value) << c.field;
}

TEST(LoveFrame, Replies)
{
    // Identifier, digits and data sum: 'L'+'3'+'1'+'0'+'0' = 0x110.
    const struct {
        const char *what;
        std::string bytes;
        const LOVE_match *m;
        int result;
        std::string data;
        size_t used;
    } cases[] = {
        {"good", "\x02L310010\x06", &k_31, LOVE_P_GOOD, "00", 8},
        {"lower-case digits", std::string("\x02L31ab") + "73\x06", &k_31, LOVE_P_GOOD, "ab", 8},
        {"one data character", "\x02L310E0\x06", &k_31, LOVE_P_GOOD, "0", 7},
        {"no data", "\x02L31B0\x06", &k_31, LOVE_P_GOOD, "", 6},
        {"checksum without identifier", "\x02L3100C4\x06", &k_31, LOVE_P_NONE, "", 0},
        {"other address", "\x02L320011\x06", &k_31, LOVE_P_NONE, "", 0},
        {"any address", "\x02L320011\x06", &k_any, LOVE_P_GOOD, "00", 8},
        {"ACK at offset 4", "\x02L31\x06\x06\x06", &k_any, LOVE_P_NONE, "", 0},
        {"ACK at offset 5", "\x02L310\x06\x06", &k_any, LOVE_P_NONE, "", 0},
        {"no ACK yet", "\x02L310010", &k_31, LOVE_P_NONE, "", 0},
        {"not a controller", "\x02Q310010\x06", &k_any, LOVE_P_NONE, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LOVE_frame f;
        ASSERT_EQ(reply(*c.m, c.bytes, &f), c.result);
        if (c.result != LOVE_P_GOOD)
            continue;
        EXPECT_EQ(f.used, c.used);
        ASSERT_EQ(f.n_data, (int)c.data.size());
        // A frame without data has a null pointer, so data may only be read when n_data is above
        // 0.
        if (c.data.empty())
            EXPECT_EQ(f.data, nullptr);
        else
            EXPECT_EQ(std::string((const char *)f.data, c.data.size()), c.data);
    }
}

TEST(LoveFrame, ErrorReplies)
{
    LOVE_frame f;
    // An N after the address marks an error text, which carries no checksum. Here used counts the
    // ACK as well, unlike in a good reply, and an empty text is replaced by a fixed message.
    ASSERT_EQ(reply(k_31, "\x02L31N\x06", &f), LOVE_P_ERROR_REPLY) << "six bytes are a whole error frame";
    EXPECT_STREQ(f.error, LOVE_INVALID_ERROR);
    EXPECT_EQ(f.used, 6u);
    ASSERT_EQ(reply(k_31, "\x02L31NBAD\x06xx", &f), LOVE_P_ERROR_REPLY);
    EXPECT_STREQ(f.error, "BAD");
    EXPECT_EQ(f.used, 9u);
    std::string longer(200, 'e');
    // A text longer than the error buffer is cut, and the frame is still recognised.
    ASSERT_EQ(reply(k_31, "\x02L31N" + longer + "\x06", &f), LOVE_P_ERROR_REPLY);
    EXPECT_EQ(std::string(f.error), longer.substr(0, LOVE_MAX_ERROR));
    EXPECT_EQ(reply(k_31, "\x02L31NBAD", &f), LOVE_P_NONE);
}

TEST(LoveFrame, Requests)
{
    LOVE_frame f;
    std::string r = request(0x31, "0100");
    ASSERT_EQ(LOVE_parse_request(&k_31, (const BYTE *)r.data(), r.size(), &f), LOVE_P_GOOD);
    EXPECT_EQ(std::string((const char *)f.data, (size_t)f.n_data), "0100");
    // The caller has to step over the ETX itself, just as it does with the ACK of a good reply.
    EXPECT_EQ(f.used, r.size() - 1) << "the ETX stays";
    r = request(0x31, "");
    ASSERT_EQ(LOVE_parse_request(&k_31, (const BYTE *)r.data(), r.size(), &f), LOVE_P_GOOD);
    EXPECT_EQ(f.n_data, 0);
    EXPECT_EQ(f.data, nullptr);
    r = request(0x32, "00");
    EXPECT_EQ(LOVE_parse_request(&k_31, (const BYTE *)r.data(), r.size(), &f), LOVE_P_NONE);
    EXPECT_EQ(LOVE_parse_request(&k_any, (const BYTE *)r.data(), r.size(), &f), LOVE_P_GOOD);
    // Index 5 is the second text character, so the text no longer matches the checksum behind it.
    r[5] = '1';
    EXPECT_EQ(LOVE_parse_request(&k_any, (const BYTE *)r.data(), r.size(), &f), LOVE_P_NONE) << "bad checksum";
    // ETX right after the address leaves no room for a checksum, so later ETX bytes must not
    // rescue the frame.
    const std::string early = "\x02L31\x03\x03\x03";
    EXPECT_EQ(LOVE_parse_request(&k_any, (const BYTE *)early.data(), early.size(), &f), LOVE_P_NONE);
}
