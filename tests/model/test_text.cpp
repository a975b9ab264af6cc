// Case lines, file stems, text utilities and the parameter file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "dmt_case.h"

using namespace dmt;

// These tests call the text routines directly, without starting the model. Tables pair an input
// with its expected result: case lines with a status and fields, case names with file stems,
// parameter files with acceptance or refusal. Case names travel as blank-padded fields of twelve
// characters, the form the parser yields and the stem test feeds in. Faulty parameter files are
// derived from the shipped one by edited(), put on disk by write_temp() and unlinked by the test
// after reading.
TEST(CaseLine, ReadsSixNumbersAndAName)
{
    struct Case {
        const char *text;
        // 1 is a whole case, 0 a text that ends before all seven items, and -1 one that cannot be
        // read. Three numbers alone give 0, but an unclosed quote gives -1.
        int want;
        float qtot, thot;
        // The name is padded or cut to twelve characters: nul gains nine blanks, and
        // abcdefghijklmnop stops after l.
        const char *name;
    } cases[] = {
        {"8.333333E-06, 1.000000E+01, 1.013250E+05, 2.981500E+02, 2.981500E+02, 3.061500E+02, 'nul'", 1, 8.333333e-6f,
         306.15f, "nul         "},
        {"1e-5 2 5e4 290 290 320 'run1.dat'", 1, 1e-5f, 320.0f, "run1.dat    "},
        {"1D-5,2,5e4,290,290,320,'abcdefghijklmnop'", 1, 1e-5f, 320.0f, "abcdefghijkl"},
        {"1e-5 2 5e4 290 290 320 'it''s'", 1, 1e-5f, 320.0f, "it's        "},
        {"1e-5 2 5e4 290 290 320 bare", 1, 1e-5f, 320.0f, "bare        "},
        {"1e-5 2 5e4 290 290 320 'nul' trailing text", 1, 1e-5f, 320.0f, "nul         "},
        {"1e-5 2 5e4", 0, 0, 0, nullptr},
        {"1e-5 2 5e4 290 290 320", 0, 0, 0, nullptr},
        {"", 0, 0, 0, nullptr},
        {"hello", -1, 0, 0, nullptr},
        {"1e-5 2 5e4 290 x 320 'a'", -1, 0, 0, nullptr},
        {"1e-5 2 5e4 290 290 320 'open", -1, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        CaseLine cl = {};
        EXPECT_EQ(parse_case_text(c.text, &cl), c.want) << c.text;
        // Rows with another status hold no expected fields; their name is a null pointer.
        if (c.want == 1) {
            EXPECT_FLOAT_EQ(cl.qtot, c.qtot) << c.text;
            EXPECT_FLOAT_EQ(cl.thot, c.thot) << c.text;
            EXPECT_STREQ(cl.casename, c.name) << c.text;
        }
    }
}

TEST(CaseLine, ContinuesOnTheNextLineAndSkipsUnreadableOnes)
{
    // The first case is built from three numbers, an empty line that adds nothing, and the rest.
    // The line with "bad" must be dropped whole, or its numbers would leak into the third case.
    char input[] = "hello\n"
                   "1e-5, 2, 5e4,\n"
                   "\n"
                   "290, 291, 320, 'two'\n"
                   "1e-5 2 5e4 290 bad\n"
                   "2e-6 3 6e4 300 301 302 'three'\n";
    FILE *in = fmemopen(input, strlen(input), "r");
    ASSERT_NE(in, nullptr);
    CaseLine cl;
    ASSERT_TRUE(read_case(in, &cl));
    // The fifth number differs from the fourth, 290, so a slip by one field would show.
    EXPECT_FLOAT_EQ(cl.tcold, 291.0f);
    EXPECT_STREQ(cl.casename, "two         ");
    ASSERT_TRUE(read_case(in, &cl));
    EXPECT_FLOAT_EQ(cl.qtot, 2e-6f);
    EXPECT_STREQ(cl.casename, "three       ");
    EXPECT_FALSE(read_case(in, &cl));
    fclose(in);
}

TEST(CaseStem, OnlySafeCharactersReachAFileName)
{
    // A stem has at most eight characters. A later dot cuts the name, a leading one becomes an
    // underscore, and so does each byte of a two-byte UTF-8 letter. A blank name gives an empty
    // stem.
    struct Case {
        const char *name, *stem;
    } cases[] = {
        {"run1.dat    ", "run1"},     {"abcdefghijk ", "abcdefgh"}, {"Nul         ", "Nul"},
        {"../../etc/x ", "______et"}, {"/tmp/x      ", "_tmp_x"},   {".hidden     ", "_hidden"},
        {"my run.x    ", "my_run"},   {"a-b_c       ", "a-b_c"},    {"            ", ""},
        {"x\xc3\xa9y        ", "x__y"},
    };
    for (const Case &c : cases) {
        // Eight characters and the terminating zero.
        char stem[9];
        case_stem(c.name, stem);
        EXPECT_STREQ(stem, c.stem) << c.name;
    }
}

TEST(TextUtilities, FieldOperations)
{
    // The result is the length without trailing blanks or zero bytes, but 1 for a field that is
    // all blank.
    EXPECT_EQ(chrbln("abc   ", 6), 3);
    EXPECT_EQ(chrbln("      ", 6), 1);
    EXPECT_EQ(chrbln("ab\0\0", 4), 2);

    struct Ext {
        const char *name, *ext;
        // 1 swaps an existing extension for ext, 0 keeps it. The field never grows: in ten
        // characters, "abcdefgh" has room only for ".S".
        int replace;
        const char *want;
    } exts[] = {
        {"run1      ", ".SPR", 1, "run1.SPR  "}, {"run1.dat  ", ".SPR", 1, "run1.SPR  "},
        {"run1.dat  ", ".SPR", 0, "run1.dat  "}, {"          ", ".SPR", 1, "          "},
        {"abcdefgh  ", ".SPR", 1, "abcdefgh.S"},
    };
    for (const Ext &e : exts) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s", e.name);
        appendext(buf, (int)strlen(e.name), e.ext, e.replace);
        EXPECT_STREQ(buf, e.want) << e.name;
    }

    char text[] = "a-b-c";
    // Starting at -1 shows that the call itself sets the flag to 0.
    int flag = -1;
    // The replacement takes exactly the width of the searched text: "+x" for "-" is cut to "+",
    // and below "c" for "ab" is padded to "c ".
    rplstr(text, 5, "-", "+x", &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_STREQ(text, "a+b+c");
    // Here the replacement contains the searched text; the flag must become 1 and the text stay as
    // it was.
    rplstr(text, 5, "+", "++", &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(text, "a+b+c");
    char wide[] = "xabyab";
    rplstr(wide, 6, "ab", "c", &flag);
    EXPECT_STREQ(wide, "xc yc ");

    char right[] = "ab   ";
    shftrght(right, 5);
    EXPECT_STREQ(right, "   ab");
}

namespace {

// Returns the path of a new file, which the caller must unlink. fdopen takes over the descriptor,
// so fclose closes it too.
std::string write_temp(const std::string &body)
{
    char path[] = "/tmp/dmtparXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    fputs(body.c_str(), f);
    fclose(f);
    return path;
}

std::string shipped_file()
{
    FILE *f = fopen(VAK_SOURCE_DIR "/etc/dmtmodel_default.inp", "r");
    std::string s;
    char buf[512];
    while (f && fgets(buf, sizeof buf, f))
        s += buf;
    if (f)
        fclose(f);
    return s;
}

// The shipped file with line n (from 1) replaced, or cut after line n when cut is set.
std::string edited(int n, const char *line, bool cut = false)
{
    std::string s = shipped_file(), out;
    int k = 1;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t e = s.find('\n', pos);
        std::string l = s.substr(pos, e - pos);
        if (k == n && !cut)
            l = line;
        out += l + "\n";
        if (k == n && cut)
            break;
        pos = e + 1;
        k++;
    }
    return out;
}

} // namespace

TEST(ParameterFile, ShippedFileReads)
{
    Params prm = {};
    ASSERT_TRUE(read_params(VAK_SOURCE_DIR "/etc/dmtmodel_default.inp", &prm));
    EXPECT_FALSE(prm.parabolic);
    EXPECT_EQ(prm.nx, 50);
    EXPECT_EQ(prm.nr, 20);
    EXPECT_TRUE(prm.solve_flow && prm.solve_t && prm.solve_c);
    EXPECT_GE(prm.maxit, 1);
    EXPECT_EQ(prm.solver_u, 1);
    EXPECT_FLOAT_EQ(prm.rhsam, 1.0f);
    // Starting from zeroed Params, positive values here show that the answer test was read from
    // the file.
    EXPECT_GT(prm.span, 0);
    EXPECT_GT(prm.atol, 0.0f);
}

TEST(ParameterFile, BadFilesAreReported)
{
    struct Case {
        const char *what;
        std::string body;
        bool ok;
    } cases[] = {
        {"ends before line 34", edited(30, "", true), false},
        {"word for a node count", edited(11, "fifty 20"), false},
        {"one value where two are needed", edited(16, "T"), false},
        {"not a logical", edited(6, "yes"), false},
        {"integer out of range", edited(19, "99999999999"), false},
        {"real beyond single precision", edited(8, "1.0 1.0e305"), false},
        {"real written as an infinity", edited(21, "inf"), false},
        {"logical written .TRUE.", edited(6, ".TRUE. inlets"), true},
        {"D exponent and text after the values", edited(21, "1.0D-3 tolerance"), true},
        {"ends at line 34, without the answer test", edited(34, "", true), true},
        {"ends between the answer test's lines", edited(37, "", true), false},
        {"word for the answer test's span", edited(36, "fifty"), false},
    };
    for (const Case &c : cases) {
        std::string path = write_temp(c.body);
        Params prm = {};
        EXPECT_EQ(read_params(path.c_str(), &prm), c.ok) << c.what;
        unlink(path.c_str());
    }
    Params prm = {};
    EXPECT_FALSE(read_params("/nonexistent/dmtmodel.inp", &prm));

    // A file of the original 34 lines has no answer test.
    std::string path = write_temp(edited(34, "", true));
    // The preset 7 shows that read_params clears the span itself when the answer test is absent.
    prm.span = 7;
    ASSERT_TRUE(read_params(path.c_str(), &prm));
    EXPECT_EQ(prm.span, 0);
    unlink(path.c_str());
}
