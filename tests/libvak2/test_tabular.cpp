/*
 * Checks the comma separated form of described structures: the header of column names, the row of
 * values, reading a row back, and the walk over single values. The writers only take a descriptor
 * of the file registry, so the fixture sends their output to a temporary file and returns its
 * contents as a string. Columns follow the field names in alphabetical order, with arrays spread
 * out element by element, and the expected rows and column indexes below rest on that order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "netpack.h"
#include "netpack_tabular.h"
#include "stderr_capture.h"
#include "vakfile.h"
#include "wait_until.h"

namespace {

// Keeps the file registry running and owns one temporary file for the length of a test; render
// overwrites that file on each call.
class Tabular : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override
    {
        ASSERT_TRUE(VAKFILE_init());
        // mkstemp writes the chosen name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/tabular.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the unique name is wanted; render opens the file again through the registry.
        close(fd);
        path = tmpl;
    }
    void TearDown() override
    {
        // The registry goes first, so that it is finished with the file before the name is
        // removed.
        VAKFILE_destroy();
        unlink(path.c_str());
    }

    // What the operations write through the file registry.
    std::string render(const std::function<void(int)> &write)
    {
        // O_TRUNC drops what an earlier render in the same test left, which would otherwise show
        // behind a shorter text.
        int fd = VAKFILE_open(path.c_str(), VAKFILE_WRITE, O_TRUNC);
        EXPECT_GE(fd, 0);
        write(fd);
        VAKFILE_close(fd);
        // The registry closes the file at its next pass, after the bytes.
        EXPECT_TRUE(vaktest::wait_until([&] { return fcntl(fd, F_GETFD) == -1; }));
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A null ds stands for a structure without description, whose header is the single name
    // RawContents.
    std::string header(const char *ds, const char *prefix = "")
    {
        return render([&](int fd) { NETPACK_print_tabular_header_vakfile(ds ? NETPACK_find_ds(ds) : nullptr, fd, prefix); });
    }

    template <class T> std::string row(const T &v, const char *name)
    {
        return render([&](int fd) { NETPACK_print_ds_tabular_raw_vakfile(&v, name, sizeof v, fd); });
    }

    // Splits at every comma and keeps empty columns, so the result has one entry more than there
    // are commas: "a,,b" gives three and an empty string gives one.
    static std::vector<std::string> columns(const std::string &s)
    {
        std::vector<std::string> v;
        size_t start = 0;
        for (;;) {
            size_t c = s.find(',', start);
            v.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
            if (c == std::string::npos)
                return v;
            start = c + 1;
        }
    }
};

TEST_F(Tabular, HeaderNamesColumns)
{
    EXPECT_EQ(header("NET_IO_Real"), "name,val");
    EXPECT_EQ(header("NET_IO_Real", "p_"), "p_name,p_val");
    EXPECT_EQ(header(nullptr), "RawContents");

    // Each of the 32 info elements contributes one name column, counted from 1, and the plain
    // fields mask and val come after them.
    std::string want = "";
    for (int k = 1; k <= 32; k++)
        want += "info_" + std::to_string(k) + "_name,";
    EXPECT_EQ(header("NET_IO_DigitalOut"), want + "mask,val");

    std::vector<std::string> cols = columns(header("NET_IO_MultiReal"));
    // 64 channels with a name and a value each, plus curtime and n, make 2 * 64 + 2 = 130.
    ASSERT_EQ(cols.size(), 130u);
    EXPECT_EQ(cols[0], "chans_1_name");
    EXPECT_EQ(cols[1], "chans_1_val");
    EXPECT_EQ(cols[127], "chans_64_val");
    EXPECT_EQ(cols[128], "curtime");
    EXPECT_EQ(cols[129], "n");

    cols = columns(header("NET_TEST_Test2"));
    // All 14 fields are arrays of 64 here, so b takes columns 0 to 63 and by starts at 64.
    ASSERT_EQ(cols.size(), 14u * 64u);
    EXPECT_EQ(cols[0], "b_1");
    EXPECT_EQ(cols[64], "by_1") << "fields in name order";
}

TEST_F(Tabular, RowGivesEachTypeItsText)
{
    // The values show the form of each type: c and by print as two hex digits, so -1 becomes FF, d
    // and f as signed exponents with six decimals, t and ft as dates. 86400 is one day after the
    // epoch, hence 19700102.
    NET_TEST_Test1 t{};
    t.b = 5;
    t.c = -1;
    t.by = 0x0A;
    t.s = -3;
    t.us = 65535;
    t.i = -7;
    t.ui = 4294967295u;
    t.l = -8;
    t.ul = 7;
    t.st = 9;
    t.t = 86400;
    t.ft = 0.5;
    t.d = 1.5;
    t.f = -2.25f;
    // b, by, c, d, f, ft, i, l, s, st, t, ui, ul, us
    EXPECT_EQ(row(t, "NET_TEST_Test1"), "1,0A,FF,+1.500000E+00,-2.250000E+00,19700101_0000000500,-7,-8,-3,9,"
                                        "19700102_000000,4294967295,7,65535");
    // All bits set is the unsigned image of time -1, and that prints as INVALID just as the
    // fractional time -1.0 does.
    t.t = 0xFFFFFFFFu;
    t.ft = -1.0;
    t.b = 0;
    std::vector<std::string> cols = columns(row(t, "NET_TEST_Test1"));
    ASSERT_EQ(cols.size(), 14u);
    // Columns 0, 5 and 10 are b, ft and t in name order.
    EXPECT_EQ(cols[0], "0");
    EXPECT_EQ(cols[5], "INVALID");
    EXPECT_EQ(cols[10], "INVALID");
}

TEST_F(Tabular, RowReadsBackToTheSameStructure)
{
    NET_IO_Real r{};
    strcpy(r.name, "T1");
    r.val = 1.5;
    std::string text = row(r, "NET_IO_Real");
    EXPECT_EQ(text, "T1,+1.500000E+00");
    NET_IO_Real back{};
    EXPECT_EQ(NETPACK_read_ds_tabular_raw(&back, "NET_IO_Real", sizeof back, text.c_str()), 2u);
    EXPECT_STREQ(back.name, "T1");
    EXPECT_EQ(back.val, 1.5);

    // Every field gets a nonzero value, so one that the reader skipped would still be 0 in t2 and
    // fail the comparison. The fractions are chosen to survive the text: -0.125 fits into six
    // decimals and .25 into milliseconds.
    NET_TEST_Test1 t{};
    t.b = 1;
    t.c = 'A';
    t.by = 0xFE;
    t.s = -300;
    t.us = 40000;
    t.i = -123456;
    t.ui = 4000000000u;
    t.l = -5;
    t.ul = 6;
    t.st = 77;
    t.t = 1600000000;
    t.ft = 1600000000.25;
    t.d = -0.125;
    t.f = 3.5f;
    NET_TEST_Test1 t2{};
    EXPECT_EQ(NETPACK_read_ds_tabular_raw(&t2, "NET_TEST_Test1", sizeof t2, row(t, "NET_TEST_Test1").c_str()), 14u);
    EXPECT_EQ(memcmp(&t, &t2, sizeof t), 0);

    // Nested elements take their groups of columns in turn.
    auto *m = (NET_IO_MultiReal *)calloc(1, sizeof(NET_IO_MultiReal));
    auto *m2 = (NET_IO_MultiReal *)calloc(1, sizeof(NET_IO_MultiReal));
    strcpy(m->chans[0].name, "A");
    m->chans[0].val = 1.0;
    strcpy(m->chans[1].name, "B");
    m->chans[1].val = -2.0;
    m->curtime = 0.5;
    m->n = 2;
    std::string mt = render([&](int fd) { NETPACK_print_ds_tabular_raw_vakfile(m, "NET_IO_MultiReal", sizeof *m, fd); });
    // The row has all 130 columns although n is 2; the channel array is written in full whatever n
    // says.
    EXPECT_EQ(columns(mt).size(), 130u);
    EXPECT_EQ(NETPACK_read_ds_tabular_raw(m2, "NET_IO_MultiReal", sizeof *m2, mt.c_str()), 130u);
    EXPECT_STREQ(m2->chans[1].name, "B");
    EXPECT_EQ(m2->chans[1].val, -2.0);
    EXPECT_EQ(m2->curtime, 0.5);
    EXPECT_EQ(m2->n, 2u);
    // Both blocks came from calloc, so unused channels and padding are zero on each side and a
    // bytewise comparison is fair.
    EXPECT_EQ(memcmp(m, m2, sizeof *m), 0);
    free(m);
    free(m2);
}

TEST_F(Tabular, ReaderConvertsColumnsByFieldType)
{
    struct Case {
        const char *col;
        BOOL want;
    };
    // Numbers count as true unless zero, and words are read too; an empty column is false.
    const Case bools[] = {{"0", FALSE},   {"FALSE", FALSE}, {"no", FALSE},  {"", FALSE},
                          {"1", TRUE},    {"2.5", TRUE},    {"true", TRUE}, {"yes", TRUE}};
    for (const Case &c : bools) {
        NET_TEST_Test1 t{};
        // The tested column is b, the first by name; thirteen zeros fill the other fields.
        std::string r = std::string(c.col) + ",0,0,0,0,0,0,0,0,0,0,0,0,0";
        NETPACK_read_ds_tabular_raw(&t, "NET_TEST_Test1", sizeof t, r.c_str());
        EXPECT_EQ(t.b, c.want) << c.col;
    }

    // b, by, c, d, f, ft, i, l, s, st, t, ui, ul, us
    NET_TEST_Test1 t{};
    // The byte fields take hex with or without 0x, while for integers the prefix decides: 0x10 is
    // 16 and 010 is octal 8. In the time column the last four digits are milliseconds, so 000001
    // followed by 0250 is 1.25 s.
    EXPECT_EQ(NETPACK_read_ds_tabular_raw(&t, "NET_TEST_Test1", sizeof t,
                                          "1,0x1B,2C,1e3,nan,19700101_0000010250,0x10,010,-1,12,INVALID,-1,,7"),
              14u);
    EXPECT_EQ(t.by, 0x1B);
    EXPECT_EQ(t.c, 0x2C);
    EXPECT_EQ(t.d, 1000.0);
    EXPECT_TRUE(t.f != t.f) << "nan reads as nan";
    EXPECT_DOUBLE_EQ(t.ft, 1.25);
    EXPECT_EQ(t.i, 16);
    EXPECT_EQ(t.l, 8);
    EXPECT_EQ(t.s, -1);
    EXPECT_EQ(t.st, 12u);
    // INVALID reads back as the all-bits value that the writer prints as INVALID.
    EXPECT_EQ(t.t, 0xFFFFFFFFu);
    EXPECT_EQ(t.ui, 0xFFFFFFFFu) << "-1 into an unsigned field sets all bits";
    EXPECT_EQ(t.ul, 0u) << "an empty column reads as 0";
    EXPECT_EQ(t.us, 7u);

    NET_TEST_Test3 s{};
    // s1 receives seven of the eleven characters and the terminator.
    EXPECT_EQ(NETPACK_read_ds_tabular_raw(&s, "NET_TEST_Test3", sizeof s, "abcdefghijk,,x"), 3u);
    EXPECT_STREQ(s.s1, "abcdefg") << "cut to the field size minus one";
    EXPECT_STREQ(s.s2, "");
    EXPECT_STREQ(s.s3, "x");
}

TEST_F(Tabular, ShortRowFillsWhatItHas)
{
    struct Case {
        const char *name;
        const char *row;
        unsigned want;
    };
    // A trailing comma does not count as a column: both rows fill the name only and return 1.
    const Case cases[] = {
        {"row ends before last field", "T1", 1},
        {"row ends with a comma", "T1,", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NET_IO_Real r{};
        // A marker that the reader would overwrite if it stored 0 for the missing column.
        r.val = 42.0;
        std::string err;
        unsigned got = 0;
        err = capture_stderr([&] { got = NETPACK_read_ds_tabular_raw(&r, "NET_IO_Real", sizeof r, c.row); });
        EXPECT_EQ(got, c.want);
        EXPECT_STREQ(r.name, "T1");
        EXPECT_EQ(r.val, 42.0) << "the missing field keeps its value";
        EXPECT_NE(err.find(std::string("Error parsing ") + c.row), std::string::npos) << err;
    }
    NET_TEST_Test3 s{};
    // The same holds when the last field is text: two columns are counted, the third string stays
    // empty and the row is reported.
    std::string err = capture_stderr([&] { EXPECT_EQ(NETPACK_read_ds_tabular_raw(&s, "NET_TEST_Test3", sizeof s, "a,b,"), 2u); });
    EXPECT_STREQ(s.s3, "");
    EXPECT_NE(err.find("Error parsing a,b,"), std::string::npos);
}

TEST_F(Tabular, LineBreaksInTextBecomeBlanks)
{
    NET_IO_Real r{};
    // Left as they are, these breaks would split the row, and "OK,1" would look like a line of its
    // own. Each break character becomes one blank, so "\r\n" gives two.
    strcpy(r.name, "a\nOK,1\r\nb");
    r.val = 0.0;
    std::string text = row(r, "NET_IO_Real");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text, "a OK,1  b,+0.000000E+00");
}

TEST_F(Tabular, StructureWithoutDescriptionTravelsAsHex)
{
    const BYTE raw[4] = {0x0A, 0x1B, 0x2C, 0xFF};
    std::string err;
    std::string text;
    err = capture_stderr([&] { text = render([&](int fd) { NETPACK_print_ds_tabular_raw_vakfile(raw, "NET_NOT_There", 4, fd); }); });
    // Two hex digits per byte and a closing newline, which the rows of described structures do not
    // have.
    EXPECT_EQ(text, "0A1B2CFF\n");
    EXPECT_NE(err.find("WARNING: Bad structure description for \"NET_NOT_There\""), std::string::npos);

    NET_IO_Real r{};
    err = capture_stderr([&] {
        // The name is known here, but the given size is one byte short of the described one.
        text = render([&](int fd) { NETPACK_print_ds_tabular_raw_vakfile(&r, "NET_IO_Real", sizeof r - 1, fd); });
    });
    EXPECT_NE(err.find("Bad structure description"), std::string::npos) << "a size mismatch counts as bad";

    BYTE back[4] = {0};
    // The whole hex text counts as one column, hence the result 1.
    capture_stderr([&] { EXPECT_EQ(NETPACK_read_ds_tabular_raw(back, "NET_NOT_There", 4, "0A1B2CFF"), 1u); });
    EXPECT_EQ(memcmp(back, raw, 4), 0);
}

TEST_F(Tabular, LeafWalkNamesValuesAsTheHeader)
{
    NET_IO_Real r{};
    strcpy(r.name, "T1");
    r.val = 2.5;
    std::vector<std::string> seen;
    // The callback is a plain function pointer, so the lambda captures nothing and gets the result
    // vector through the param argument.
    NETPACK_iterate_ds_raw(
        &r, "NET_IO_Real", sizeof r,
        [](const char *name, NETPACK_ds_iterator_types type, const void *value, size_t size, void *param) {
            auto *v = (std::vector<std::string> *)param;
            std::string s = std::string(name) + ":" + std::to_string(type) + ":" + std::to_string(size);
            if (type == NETPACK_ITERATOR_DOUBLE)
                s += ":" + std::to_string(*(const double *)value);
            if (type == NETPACK_ITERATOR_STRING)
                s += ":" + std::string((const char *)value);
            v->push_back(s);
        },
        &seen, "x_");
    // Each entry is name, type number, size and value. The prefix comes before the name as in the
    // header, and to_string always prints six decimals, so 2.5 appears as 2.500000.
    const std::vector<std::string> want = {"x_name:2:32:T1", "x_val:1:8:2.500000"};
    EXPECT_EQ(seen, want);
}

} // namespace
