// The analog-input client's escapes and line cutting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ainparse.h"
#include "conf.h"

namespace {

// Stands for a missing value. The line test also fills its array with it beforehand, so a channel
// the parser leaves alone compares equal to it as well.
constexpr double M = 9.999e-99;

TEST(AinEscapes, Table)
{
    // An unknown escape loses its backslash and keeps its letter, and so does \x without two hex
    // digits: \x0 gives "x0". A backslash at the very end stays. The hex form takes either case,
    // as in \X4a for "J".
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"\\;", ","},
        {"a\\nb\\rc\\sd\\te", "a\nb\rc d\te"},
        {"\\x05", "\x05"},
        {"\\X4a\\x4B", "JK"},
        {"\\x0", "x0"},
        {"\\xZZ", "xZZ"},
        {"\\q\\\\", "q\\"},
        {"end\\", "end\\"},
        {"plain", "plain"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AIN_unescape(c.in), c.out) << c.in;
    // The length is given because a std::string built from a plain literal would end at the NUL
    // and hold only "A".
    EXPECT_EQ(AIN_unescape("A\\x00B"), std::string("A\0B", 3)) << "a NUL byte is kept";
}

class AinParse : public ::testing::Test {
protected:
    void SetUp() override { root_ = CONF_alloc(); }
    void TearDown() override { CONF_free(root_); }
    // Keys are written into the fixture's tree and stay there, so a second call within one test
    // also sees the keys of the first.
    AIN_parser parser(const std::vector<std::pair<const char *, const char *>> &keys)
    {
        for (auto &k : keys)
            CONF_set(root_, k.first, k.second);
        AIN_parser p;
        AIN_read_parser(root_, &p);
        return p;
    }
    CONF_node *root_;
};

TEST_F(AinParse, Defaults)
{
    AIN_parser p = parser({});
    EXPECT_EQ(p.n_ch, 1);
    EXPECT_EQ(p.line_delims, "\n\r");
    EXPECT_EQ(p.delims, " \t\r\n");
    EXPECT_TRUE(p.consecutive);
    EXPECT_TRUE(p.skip_leading);
    EXPECT_EQ(p.max_length, 8192u);
    EXPECT_EQ(p.timeout, 5.0);
    EXPECT_TRUE(p.poll.empty());
    EXPECT_EQ(p.flush_delay, 1.0);
    // Unusable numbers do not fail the read: channel count, maximum length and timeout fall back
    // to their defaults, while a negative skip count or poll delay becomes 0. A bare \x unescapes
    // to "x", which is then the delimiter.
    AIN_parser q = parser({{"CountAIChannels", "-2"},
                           {"Parser;MaximumLength", "-5"},
                           {"Parser;Timeout", "0"},
                           {"Parser;Delimiter", "\\x"},
                           {"Parser;SkipCharacters", "-1"},
                           {"Parser;Poll;Delay", "-3"},
                           {"Parser;Delimiter;Consecutive", "0"},
                           {"Parser;Delimiter;SkipLeading", "no"}});
    EXPECT_EQ(q.n_ch, 1);
    EXPECT_EQ(q.max_length, 8192u);
    EXPECT_EQ(q.timeout, 5.0);
    EXPECT_EQ(q.delims, "x");
    EXPECT_EQ(q.skip_chars, 0);
    EXPECT_EQ(q.poll_delay, 0.0);
    EXPECT_FALSE(q.consecutive);
    EXPECT_FALSE(q.skip_leading);
    // The tree still holds the keys set for q, so each of these calls overrides one key and checks
    // only the field it feeds.
    EXPECT_TRUE(parser({{"Parser;Delimiter;Consecutive", "True"}}).consecutive);
    EXPECT_TRUE(parser({{"Parser;Delimiter;SkipLeading", "2"}}).skip_leading);
    EXPECT_EQ(parser({{"Parser;Delimiter", ""}}).delims, " \t\r\n") << "an empty result keeps the default";
    EXPECT_EQ(parser({{"Parser;Poll", "\\x05"}}).poll, "\x05");
}

TEST_F(AinParse, Lines)
{
    // The result tells whether the line had enough fields, not whether they were numbers: "1.0
    // OVER" is good with a missing second channel, while "1,2" for three channels is bad yet keeps
    // 1 and 2. StartField counts from 0, so 2 passes over "ID" and "17". With Consecutive off,
    // "1,,3" has an empty middle field; with it on, "1,,,3" is just 1 and 3. Fields beyond the
    // channel count are ignored, like the 5 in ",4,5".
    struct Case {
        std::vector<std::pair<const char *, const char *>> keys;
        const char *line;
        bool good;
        std::vector<double> want;
    } cases[] = {
        {{{"CountAIChannels", "3"}}, "  1.5 2.5   3.5", true, {1.5, 2.5, 3.5}},
        {{{"CountAIChannels", "3"}, {"Parser;Delimiter", "\\;"}, {"Parser;Delimiter;Consecutive", "false"}},
         "1,,3", true, {1, M, 3}},
        {{{"CountAIChannels", "3"}, {"Parser;Delimiter", "\\;"}, {"Parser;Delimiter;Consecutive", "false"}},
         "1,2", false, {1, 2, M}},
        {{{"CountAIChannels", "2"}, {"Parser;Delimiter", "\\;"}}, "1,,,3", true, {1, 3}},
        {{{"CountAIChannels", "2"}}, "\"7.25\" \"\"", true, {7.25, M}},
        {{{"CountAIChannels", "2"}, {"Parser;StartField", "2"}}, "ID 17 4.0 5.0", true, {4.0, 5.0}},
        {{{"CountAIChannels", "2"}, {"Parser;SkipCharacters", "3"}}, ">>>8 9", true, {8, 9}},
        {{{"Parser;SkipCharacters", "3"}}, ">>>", false, {M}},
        {{{"CountAIChannels", "2"}}, "1.0 OVER", true, {1.0, M}},
        {{{"CountAIChannels", "2"}}, "nan inf", true, {M, M}},
        {{}, "   ", false, {M}},
        {{{"CountAIChannels", "2"}, {"Parser;Delimiter", "\\;"}, {"Parser;Delimiter;SkipLeading", "false"},
          {"Parser;Delimiter;Consecutive", "false"}},
         ",4,5", true, {M, 4}},
        {{{"CountAIChannels", "2"}, {"Parser;Delimiter", "\\;"}}, ",,4,5", true, {4, 5}},
    };
    for (const Case &c : cases) {
        // Each row needs an empty tree, or the delimiter of one row would carry over to the next.
        // Freeing comes first because SetUp overwrites the pointer; the last tree is left to the
        // framework's own TearDown.
        TearDown();
        SetUp();
        AIN_parser p = parser(c.keys);
        std::vector<double> ch(64, M);
        EXPECT_EQ(AIN_parse_line(&p, c.line, ch.data()), c.good) << c.line;
        for (size_t i = 0; i < c.want.size(); i++)
            EXPECT_EQ(ch[i], c.want[i]) << c.line << " channel " << i;
    }
}

// The parser is filled by hand here, without a configuration tree. The field has 71 characters, a
// 1 and 70 zeros; the 63 that are kept read as 1 and 62 zeros, so 1e62, where the uncut field
// would give 1e70.
TEST(AinField, LongFieldIsCut)
{
    AIN_parser p;
    p.n_ch = 1;
    p.delims = " ";
    p.consecutive = TRUE;
    p.skip_leading = TRUE;
    p.skip_chars = 0;
    p.start_field = 0;
    std::string line = "1" + std::string(70, '0');
    double ch[1];
    ASSERT_TRUE(AIN_parse_line(&p, line.c_str(), ch));
    EXPECT_DOUBLE_EQ(ch[0], 1e62) << "63 characters of the field";
}

} // namespace
