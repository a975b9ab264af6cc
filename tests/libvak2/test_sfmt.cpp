/*
 * Checks the text and the buffer sizes that SFMT produces when standard % conversions are mixed
 * with its own * conversions. A buffer is initialised, then copied to, appended to or printed
 * into, and finally destroyed, after which it is empty but can be used again. The number tables go
 * through alt(), which formats one double in a fresh buffer. The remaining tests cover dropped
 * conversions, growth, sources that lie inside the destination, refused sizes and arguments
 * supplied by callbacks.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "sfmt.h"
#include "stderr_capture.h"

namespace {

// The text is copied into a string before the buffer that holds it is destroyed.
std::string alt(const char *fmt, double v)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_altprintf(&bf, fmt, v);
    std::string out = SFMT_get_buffer(&bf);
    SFMT_destroy_buffer(&bf);
    return out;
}

} // namespace

TEST(Sfmt, WorkedExamplesByteForByte)
{
    struct Case {
        const char *fmt;
        double v;
        const char *want;
    };
    // The width counts the places before the point, sign included: 04.2 turns -12.346 into
    // -012.35. A number too big for its field becomes nines, unless '@' lets the field grow. '~'
    // prints a missing value as blanks instead of nines. 99999.96 would round up to six digits, so
    // it is clipped to 99999.9. In the e forms the first number sets the digits before the point,
    // which shifts the exponent: 0.00123 with two digits is 12.300e-04.
    const Case cases[] = {
        {"*@04.2f", 12.346, "0012.35"},
        {"*@04.2f", -12.346, "-012.35"},
        {"*@04.2f", 123456.789, "123456.79"},
        {"*@04.2f", MVC, "9999.99"},
        {"*~4.2f", 3.14159, "   3.14"},
        {"*~4.2f", -3.14159, "  -3.14"},
        {"*~4.2f", 123456.7, "9999.99"},
        {"*~4.2f", -123456.7, "-999.99"},
        {"*~4.2f", MVC, "       "},
        {"*~5.1f", 0.04, "    0.0"},
        {"*~5.1f", 99999.96, "99999.9"},
        {"*-4.2f", 3.14159, "3.14   "},
        {"*^4.2f", 3.14159, "3.14"},
        {"*+4.2f", 3.14159, "   +3.14"},
        {"*04.2f", -3.14159, "-003.14"},
        {"* ~3.3f", -5.5, "  -5.500"},
        {"*~.0f", 1234.6, "1235"},
        {"*.2f", -0.004, "-0.00"},
        {"*f", 1.5, "1.500000"},
        {"*~+01.03.02e", 1234.56, "+1.235e+03"},
        {"*~+01.03.02e", -0.000123456, "-1.235e-04"},
        {"*~+01.03.02e", MVC, "          "},
        {"*02.03.02e", 0.00123, "12.300e-04"},
        {"*02.03.02e", MVC, "99.999e-99"},
        {"*~1.4.02e", 0.0, "0.0000e+00"},
        {"*~1.4.02e", 1e-120, "0.0000e+00"},
        {"*~1.4.02e", 1e120, "9.9999e+99"},
        {"*e", 1234.56, "1.234560e +3"},
    };
    // The bars make leading and trailing blanks visible in a failure message.
    for (const Case &c : cases)
        EXPECT_EQ("|" + alt(c.fmt, c.v) + "|", std::string("|") + c.want + "|") << c.fmt << " of " << c.v;
}

TEST(Sfmt, MoreNumberConversions)
{
    struct Case {
        const char *fmt;
        double v;
        const char *want;
    };
    const Case cases[] = {
        // non-finite numbers are missing values
        {"*4.1f", INFINITY, "9999.9"},
        {"*~4.1f", NAN, "      "},
        {"*+4.1f", MVC, "+9999.9"},
        {"* ~4.1f", MVC, "       "},
        {"*.1f", MVC, "9.9"},
        {"*~.1f", MVC, "   "},
        {"*.0f", MVC, "9"},
        {"*1.3.2e", MVC, "9.999e-99"},
        // signs: -0.0 has none; half away from zero
        {"*4.1f", -0.0, "   0.0"},
        {"*+4.1f", -0.0, "   +0.0"},
        {"*.1f", 0.25, "0.3"},
        {"*.1f", -0.25, "-0.3"},
        {"*.0f", 2.5, "3"},
        {"*3.0f", -999.4, "-99"}, // clipped to the reduced width, with its sign
        {"* 3.0f", 5, "   5"},
        {"*3.0f", 0.4, "  0"},
        {"*0.1f", 7.25, "7.3"}, // zero padding without width
        {"*00.1f", 7.25, "7.3"},
        {"*00.1f", 17.25, "9.9"},
        // exponents
        {"*1.4.02e", 9.99996, "1.0000e+01"},
        {"*1.2.02E", -1234.5, "-1.23E+03"},
        {"*1.2.-2e", 12345, "1.23e+4 "},
        {"*1.2.^2e", 12345, "1.23e+4"},
        {"*1.2.+02e", 12345, "1.23e04"},
        {"*1.2. 02e", 12345, "1.23e 04"},
        {"*1.2.02e", 1.5e-7, "1.50e-07"},
        {"*1.2.03e", 1e-120, "1.00e-120"},
        {"*1.2.3e", 2, "2.00e  +0"},
        {"*3.1.02.1e", 5, "  5.0e+00"},
        {"*3.1.02e", 5, "500.0e-02"},
        // overflow and zero fields: '+' or a blank when asked for, never
        // the number's '-', and the field keeps its width
        {"*~2.1.02e", -5e200, "99.9e+99"},
        {"*02.03.02e", -1e-120, "00.000e+00"},
        {"*+2.1.02e", -5e200, "+99.9e+99"},
        {"* 1.1.02e", -1e-120, " 0.0e+00"},
        {"*1.1. 02e", -1e-120, "0.0e 00"},
        // zero padding comes before '-' and '^'
        {"*^04.2f", 3.14159, "0003.14"},
        {"*-04.2f", 3.14159, "0003.14"},
        {"*-^4.2f", 3.14159, "3.14   "},
        {"*^04.2f", -3.14159, "-003.14"},
        // unknown endings take no argument and print nothing
        {"*d|*4.1f", 2.0, "|   2.0"},
        {"*4x|*.1f", 2.0, "|2.0"},
        {"*4.1f*", 1.0, "   1.0"},
        {"**|%%|*.1f", 3.0, "*|%|3.0"},
        {"a *~4.2f b", 1.0, "a    1.00 b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ("|" + alt(c.fmt, c.v) + "|", std::string("|") + c.want + "|") << c.fmt << " of " << c.v;
}

TEST(Sfmt, MixedStandardAndExtended)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    // The 2.25 rounds half away from zero to 2.3, and %% still gives one percent sign right after
    // an extended conversion.
    SFMT_altprintf(&bf, "%d items, *~3.1f%%", 5, 2.25);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "5 items,   2.3%");

    // Arguments of different sizes follow one another, so fetching one with the wrong type could
    // spoil the later ones. %hd keeps the low 16 bits: 70000 - 65536 = 4464.
    SFMT_altprintf(&bf, "%s=%5.2f %ld %lld %x %c %hd|%-4s|%zu", "k", 1.5, (long)1 << 40, (long long)-3, 255, 'q',
                   (int)70000, "ab", (size_t)1 << 33);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "k= 1.50 1099511627776 -3 ff q 4464|ab  |8589934592");

    SFMT_altprintfcat(&bf, " *.1f", 0.5);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "k= 1.50 1099511627776 -3 ff q 4464|ab  |8589934592 0.5");

    SFMT_altprintf(&bf, "");
    // Printing an empty text still leaves an allocated buffer, unlike copying from an empty one.
    EXPECT_NE(bf.buffer, nullptr);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "");
    SFMT_destroy_buffer(&bf);
}

TEST(Sfmt, PercentPassThroughNeverWritesOrTakesUncheckedArguments)
{
    struct Case {
        const char *fmt;
        const char *want;
    };
    // Each format gets the arguments 7 and 8: a dropped conversion takes
    // none, so the next one prints 7.
    const Case cases[] = {
        {"%n|%d", "|7"},           {"%hhn|%d", "|7"},       {"%*d|%d", "d|7"},      {"%.*d|%d", "d|7"},
        {"%1$d|%d", "d|7"},        {"%m|%d", "|7"},         {"%5|%d", "7"},        {"%d %d", "7 8"},
        {"%lhd|%d", "d|7"},        {"%y%d", "7"},           {"%", ""},              {"%+ 05d", "+0007"},
        {"%5.3d|", "  007|"},      {"%hhd|%hhd", "7|8"},
    };
    for (const Case &c : cases) {
        int before = 12345;
        SFMT_buffer bf;
        SFMT_init_buffer(&bf);
        // The address of before follows 7 and 8, so a write through one of the later arguments
        // would change its value.
        SFMT_altprintf(&bf, c.fmt, 7, 8, &before, &before);
        EXPECT_STREQ(SFMT_get_buffer(&bf), c.want) << c.fmt;
        EXPECT_EQ(before, 12345) << c.fmt;
        SFMT_destroy_buffer(&bf);
    }

    // A conversion that runs past 62 characters is dropped unseen.
    std::string longspec = "%" + std::string(70, '0') + "d";
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_altprintf(&bf, longspec.c_str(), 7);
    // The '%' and 61 zeros make up the 62 dropped characters. The other 9 zeros and the 'd' come
    // out as plain text.
    EXPECT_EQ(std::string(SFMT_get_buffer(&bf)), std::string(9, '0') + "d");
    SFMT_destroy_buffer(&bf);
}

TEST(Sfmt, CopyAppendAndGrowth)
{
    SFMT_buffer bf, other;
    SFMT_init_buffer(&bf);
    SFMT_init_buffer(&other);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "");
    SFMT_copy(&bf, &other);
    EXPECT_EQ(bf.buffer, nullptr) << "copying nothing allocates nothing";
    SFMT_copystr(&bf, "");
    // Sizes are powers of two above the bytes needed, terminator included: 1 byte gives 2, 7 give
    // 8, and 9 give 16.
    EXPECT_EQ(bf.sz_buffer, 2u);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "");

    SFMT_copystrn(&bf, "abcdef", 3);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "abc");
    // The limit of 10 is only an upper bound; copying stops at the end of the six-character
    // source.
    SFMT_copystrn(&bf, "abcdef", 10);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "abcdef");
    EXPECT_EQ(bf.sz_buffer, 8u);
    SFMT_appendstrn(&bf, "ghijk", 2);
    // A null source or a length of 0 appends nothing and leaves the text as it was.
    SFMT_appendstr(&bf, nullptr);
    SFMT_appendstrn(&bf, "x", 0);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "abcdefgh");
    EXPECT_EQ(bf.sz_buffer, 16u);

    // Sources inside the destination survive its growth.
    SFMT_appendstr(&bf, bf.buffer);
    // Growth can move the buffer and leave the source pointer behind, so the source has to be
    // found again by its position. The two appends double the text from 8 to 16 to 32 characters.
    SFMT_append(&bf, &bf);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "abcdefghabcdefghabcdefghabcdefgh");
    // Copies the last two characters of the text onto its own start.
    SFMT_copystr(&bf, bf.buffer + 30);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "gh");

    SFMT_copy(&other, &bf);
    SFMT_append(&other, &bf);
    EXPECT_STREQ(SFMT_get_buffer(&other), "ghgh");
    // Copying from null empties the text.
    SFMT_copy(&other, nullptr);
    EXPECT_STREQ(SFMT_get_buffer(&other), "");

    SFMT_destroy_buffer(&bf);
    EXPECT_EQ(bf.buffer, nullptr);
    // After destruction the pointer is null, yet reading still gives an empty string.
    EXPECT_STREQ(SFMT_get_buffer(&bf), "");
    EXPECT_TRUE(SFMT_make_accessable(&bf, 100));
    EXPECT_EQ(bf.sz_buffer, 128u);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "");
    EXPECT_TRUE(SFMT_make_accessable(&bf, 5));
    EXPECT_EQ(bf.sz_buffer, 128u) << "never shrinks";
    SFMT_destroy_buffer(&bf);
    SFMT_destroy_buffer(&other);
}

TEST(Sfmt, StandardPrinting)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_printf(&bf, "%d", 42);
    // Standard printing takes 128 bytes even for two characters.
    EXPECT_EQ(bf.sz_buffer, 128u);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "42");

    SFMT_destroy_buffer(&bf);
    std::string s200(200, 'a'), s100(100, 'b');
    EXPECT_TRUE(SFMT_make_accessable(&bf, 200));
    EXPECT_EQ(bf.sz_buffer, 256u);
    SFMT_copystr(&bf, s200.c_str());
    // 200 characters in 256 bytes leave too little room for 100 more, so the print has to grow the
    // buffer. The 301 bytes needed lead to 512.
    SFMT_printfcat(&bf, "%s", s100.c_str());
    EXPECT_EQ(std::string(SFMT_get_buffer(&bf)), s200 + s100);
    EXPECT_EQ(bf.sz_buffer, 512u);

    SFMT_printf(&bf, "%s-%d", "x", 1);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "x-1");
    // Output of length zero must not be taken for a failed print.
    SFMT_printfcat(&bf, "%s", "");
    EXPECT_STREQ(SFMT_get_buffer(&bf), "x-1");
    SFMT_destroy_buffer(&bf);
}

TEST(Sfmt, SizesThatCannotBeHadFailInsteadOfWrapping)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_copystr(&bf, "keep");
    // No power of two above SIZE_MAX fits in size_t. The call reports this, returns false and
    // gives up the buffer, so the old text "keep" is lost.
    std::string err = capture_stderr([&] { EXPECT_FALSE(SFMT_make_accessable(&bf, SIZE_MAX)); });
    EXPECT_NE(err.find("assertion failed (sfmt.cpp:"), std::string::npos) << err;
    EXPECT_EQ(bf.buffer, nullptr);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "");

    SFMT_copystr(&bf, "keep");
    // This size is itself a power of two, the largest that size_t can hold, and the request must
    // still fail and release the buffer.
    err = capture_stderr([&] { EXPECT_FALSE(SFMT_make_accessable(&bf, SIZE_MAX / 2 + 1)); });
    EXPECT_EQ(bf.buffer, nullptr);

    // The engine never writes beyond the current text.
    SFMT_copystr(&bf, "ab");
    // Index 10 lies past the two-character text, so writing starts at its end. Index 1 below
    // overwrites the 'b' and ends the text there. The null argument list is enough because neither
    // format takes an argument.
    SFMT_valtprintf_idx(&bf, "x", nullptr, 10);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "abx");
    SFMT_valtprintf_idx(&bf, "y", nullptr, 1);
    EXPECT_STREQ(SFMT_get_buffer(&bf), "ay");
    SFMT_destroy_buffer(&bf);
}

TEST(SfmtDeathTest, CorruptedBufferStopsTheProgram)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_copystr(&bf, "abc");
    // Overwriting all 8 bytes removes the terminator, so the search for the end of the text runs
    // up to the buffer size and gives the offset 8 in the message.
    memset(bf.buffer, 'z', bf.sz_buffer);
    EXPECT_DEATH(SFMT_printfcat(&bf, "%d", 1), "ERROR: offset \\(8\\) >= bf->sz_buffer \\(8\\) - zzzzzzzz \\(sfmt.cpp:");
    // The death happens in a child process, so this one still holds the filled buffer and gives it
    // a terminator again before destroying it.
    bf.buffer[0] = 0;
    SFMT_destroy_buffer(&bf);
}

TEST(Sfmt, CallbackArguments)
{
    struct Src {
        int calls = 0;
    } src;
    // One callback for each kind of argument: pointer, double, int and 64-bit integer. The last
    // three share a counter, so the output shows the order in which they were asked.
    SFMT_altprintf_cbs cbs = {
        [](void *) -> void * { return (void *)"str"; },
        [](void *pd) -> double { return ++((Src *)pd)->calls * 1.5; },
        [](void *pd) -> int { return ++((Src *)pd)->calls; },
        [](void *pd) -> int64_t { return (int64_t)++((Src *)pd)->calls << 33; },
    };
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_cbaltprintf(&bf, "%s %d *.1f %ld *d", &cbs, &src);
    // %d gets 1, *.1f gets 2 * 1.5 = 3.0, and %ld gets 3 << 33 = 25769803776, which would not
    // survive being cut to 32 bits. *d asks for nothing, so the counter stops at 3.
    EXPECT_STREQ(SFMT_get_buffer(&bf), "str 1 3.0 25769803776 ");
    EXPECT_EQ(src.calls, 3);
    SFMT_destroy_buffer(&bf);
}
