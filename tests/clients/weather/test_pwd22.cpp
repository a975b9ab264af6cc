// The present-weather sensor's message 2.
#include <gtest/gtest.h>

#include <string>

#include "pwd22_report.h"
#include "pwd22_sim.h"

namespace {

// Text after STX: positions 0 to 45 as the sensor fills them.
const std::string kText = vaktest::Pwd22Model::text();

// Puts the text between a header, from byte 1 to byte 2, and the end byte 3. Rows of the table
// that test broken framing build their bytes by hand instead, so this helper must stay well
// formed.
std::string message(const std::string &text)
{
    return std::string("\x01PW  1\x02") + text + "\x03";
}

TEST(Pwd22Message, Fields)
{
    // The table's cut lengths and overwrite positions count on exactly 46 characters, so a
    // different length stops the test here.
    ASSERT_EQ(kText.size(), 46u);
    NET_PWD22_Report r;
    PWD22_clear(&r);
    ASSERT_TRUE(PWD22_parse(message(kText).c_str(), &r));
    EXPECT_EQ(r.vis_alarm, 0);
    EXPECT_EQ(r.hw_alarm, 0);
    EXPECT_EQ(r.vis_1min, 1234);
    EXPECT_EQ(r.vis_10min, 12345);
    EXPECT_STREQ(r.nws_code, "R-_");
    EXPECT_EQ(r.pwc_instant, 61);
    EXPECT_EQ(r.pwc_15min, 60);
    EXPECT_EQ(r.pwc_1hour, 63);
    EXPECT_EQ(r.water_intensity, 1.25);
    EXPECT_EQ(r.cum_water, 12.5);
    EXPECT_EQ(r.cum_snow, 15);
    EXPECT_EQ(r.start_time, -1);
}

struct Case {
    const char *what;
    std::string msg;
    bool ok;
};

// Overwrites as many characters as s holds, so the length stays 46 and later fields keep their
// positions. The replacement must fit: pos plus its size may not pass 46.
std::string with(size_t pos, const std::string &s)
{
    std::string t = kText;
    t.replace(pos, s.size(), s);
    return t;
}

TEST(Pwd22Message, Table)
{
    // The end byte belongs at position 46 of the text. With 45 characters kept it arrives at
    // position 45 and the message is refused, as it is when a blank stands at 46.
    const Case cases[] = {
        {"45 characters after STX", std::string("\x01\x02") + kText.substr(0, 44) + "\x03", false},
        {"46 with the end byte", std::string("\x01\x02") + kText.substr(0, 45) + "\x03", false},
        {"no end byte", std::string("\x01\x02") + kText + " ", false},
        {"no start of header", std::string("\x02") + kText + "\x03", false},
        {"no start of text", std::string("\x01") + kText + "\x03", false},
        {"a slash in the visibility", message(with(2, "  /234")), false},
        {"a blank inside a number", message(with(2, "  12 4")), false},
        {"two points", message(with(27, " 1.2.5 ")), false},
        {"all blank fields read 0", message(with(2, "      ")), true},
        {"blanks in the code", message(with(15, "   ")), true},
        {"noise before the header", "xx" + message(kText), true},
    };
    for (const Case &c : cases) {
        NET_PWD22_Report r;
        PWD22_clear(&r);
        EXPECT_EQ(PWD22_parse(c.msg.c_str(), &r), c.ok) << c.what;
    }
    NET_PWD22_Report r;
    PWD22_clear(&r);
    ASSERT_TRUE(PWD22_parse(message(with(2, "      ")).c_str(), &r));
    EXPECT_EQ(r.vis_1min, 0);
    // Blanks in the code become underscores, whereas the blank number field above became 0.
    ASSERT_TRUE(PWD22_parse(message(with(15, "   ")).c_str(), &r));
    EXPECT_STREQ(r.nws_code, "___");
}

TEST(Pwd22Message, FixedWidthFields)
{
    long i;
    double d;
    // The width bounds the read: of "  42xx" the first four characters count, so the x's do no
    // harm.
    EXPECT_TRUE(PWD22_get_fixed_int("  42xx", 4, &i));
    EXPECT_EQ(i, 42);
    EXPECT_FALSE(PWD22_get_fixed_int(" -42", 4, &i));
    EXPECT_FALSE(PWD22_get_fixed_int(" 4.2", 4, &i));
    EXPECT_TRUE(PWD22_get_fixed_double(" 4.25", 5, &d));
    EXPECT_EQ(d, 4.25);
    EXPECT_TRUE(PWD22_get_fixed_double("    ", 4, &d));
    EXPECT_EQ(d, 0);
}

} // namespace
