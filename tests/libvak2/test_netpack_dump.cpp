/*
 * Compares the text that the NETPACK print calls write for a structure in memory with the text for
 * the same structure in packed form. dump() runs one print call against a memory stream and
 * returns what it wrote, with the diagnostics from stderr handed back on the side, and lines()
 * splits the text for comparison field by field. The input is a filled sample structure, a package
 * made by NETPACK_package_ds, or a package assembled piece by piece with PkgBuilder when the bytes
 * must be unusual or cut short.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "diag_lines.h"
#include "netpack.h"
#include "pkg_builder.h"
#include "stderr_capture.h"

namespace {

// Stderr is captured while fn runs, so the printed text and the diagnostics can be checked apart.
// A given reports vector is replaced, not extended, so one vector can serve several calls.
std::string dump(const std::function<void(FILE *)> &fn, std::vector<std::string> *reports = nullptr)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    std::string err = capture_stderr([&] { fn(f); });
    // open_memstream brings buf and len up to date only on a flush or close, so the stream must be
    // closed before they are read. The buffer is then ours to free.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    if (reports)
        *reports = diag_texts(err);
    return out;
}

// A final newline adds no empty element, so there is one entry for each printed line.
std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// The fill comes first because it covers the whole structure and would wipe out the values set
// after it.
NET_TEST_Test1 sample_test1()
{
    NET_TEST_Test1 t;
    NETPACK_fill_mvc(&t, "NET_TEST_Test1", sizeof t);
    t.b = TRUE;
    t.c = -2;
    t.by = 0xAB;
    t.s = -3;
    t.us = 65535;
    t.i = -4;
    // Above 2147483647, so printing it as a signed number would show a negative value.
    t.ui = 4000000000u;
    t.l = -5;
    t.ul = 6;
    t.st = 7;
    // One day in seconds, which prints as 19700102_000000.
    t.t = 86400;
    t.ft = 0.5;
    t.d = 1.5;
    t.f = -0.25f;
    return t;
}

// Lines are in alphabetical order of field name, not in the order of the assignments above.
// ValuesAndSpecialCases relies on this through its indexes 5 (ft) and 10 (t). The -2 in c appears
// as its byte, FE.
const std::vector<std::string> k_test1_lines = {
    "b(BOOL)=TRUE",           "by(BIN)=AB", "c(BIN)=FE", "d(FLOAT)=+1.500000E+00", "f(FLOAT)=-2.500000E-01",
    "ft(FTIME)=19700101_0000000500", "i(INT)=-4", "l(INT)=-5", "s(INT)=-3", "st(INT)=7",
    "t(TIME)=19700102_000000", "ui(INT)=4000000000", "ul(INT)=6", "us(INT)=65535",
};

} // namespace

TEST(Dump, StructureAndItsPackagePrintTheSameScalars)
{
    NET_TEST_Test1 t = sample_test1();
    EXPECT_EQ(lines(dump([&](FILE *f) { NETPACK_print_ds_raw(&t, "NET_TEST_Test1", sizeof t, f, ""); })),
              k_test1_lines);
    EXPECT_EQ(lines(dump([&](FILE *f) { NETPACK_print_ds_raw_lib(&t, "NET_TEST_Test1", sizeof t, f, ""); })),
              k_test1_lines);
    size_t len = 0;
    // The package is heap memory owned by the caller, and len receives its size.
    void *pkg = NETPACK_package_ds(&t, "NET_TEST_Test1", sizeof t, &len);
    EXPECT_EQ(lines(dump([&](FILE *f) { NETPACK_print_ds(pkg, len, f, ""); })), k_test1_lines);
    free(pkg);
}

TEST(Dump, ValuesAndSpecialCases)
{
    NET_TEST_Test1 t = sample_test1();
    // With all 32 bits set, the time is printed as INVALID instead of a date, as is the negative
    // ft below. The prefix "> " must still stand before each name.
    t.t = 0xFFFFFFFFu;
    t.ft = -1.0;
    std::vector<std::string> l = lines(dump([&](FILE *f) { NETPACK_print_ds_raw(&t, "NET_TEST_Test1", sizeof t, f, "> "); }));
    EXPECT_EQ(l[5], "> ft(FTIME)=INVALID");
    EXPECT_EQ(l[10], "> t(TIME)=INVALID");
    t.ft = 1e300; // beyond any calendar
    l = lines(dump([&](FILE *f) { NETPACK_print_ds_raw(&t, "NET_TEST_Test1", sizeof t, f, ""); }));
    EXPECT_EQ(l[5], "ft(FTIME)=INVALID");

    struct Case {
        const char *what;
        PkgBuilder pkg;
        std::string want;
    };
    // Numbers in an array are separated by commas, while bytes are joined as two hex digits each,
    // so 1, 0xA, 0xFF gives 010AFF. A package whose first byte is 0 has no description and prints
    // as *RawData, with the bytes after that first one in hex.
    const Case cases[] = {
        {"int array", PkgBuilder::described("X", 1).field("i", NETDSD_FT_A_INT, 3).u32(1).u32(2).u32(3),
         "i(INT)[3]=1,2,3\n"},
        {"byte array runs together", PkgBuilder::described("X", 1).field("by", NETDSD_FT_A_BYTE, 3).u8(1).u8(0xA).u8(0xFF),
         "by(BIN)[3]=010AFF\n"},
        {"nested without description",
         PkgBuilder::described("X", 1).field("n", NETDSD_FT_BIN, 2).u8(0).u32(4).u32(0x44332211).u32(0x88776655),
         "n(BIN)[2]=1122334455,667788\n"},
        {"text", PkgBuilder::described("X", 1).field("s", NETDSD_FT_STRING).text("hi"), "s(STRING)=hi\n"},
        {"raw package", PkgBuilder{}.u8(0), "*RawData=\n"},
        {"raw package with bytes", PkgBuilder{}.u8(0).u8(0xBE).u8(0xEF), "*RawData=BEEF\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dump([&](FILE *f) { NETPACK_print_ds(c.pkg.data(), c.pkg.size(), f, ""); }), c.want) << c.what;
}

TEST(Dump, NestedStructuresOpenAndCloseBraces)
{
    NET_CUTPOINTS_Status st;
    NETPACK_fill_mvc(&st, "NET_CUTPOINTS_Status", sizeof st);
    st.cp_cur.val = 1;
    st.cp_next.val = 0;
    st.time_cur = 0.0;
    st.time_next = -1.0;
    // The closing brace is indented like the members, one tab deeper than the field that opened
    // it. Time 0.0 is a valid date, while -1.0 is not.
    const std::string want = "cp_cur(BIN)=NET_CUTPOINTS_Cutpoint:{\n"
                             "\tval(INT)=1\n"
                             "\t}\n"
                             "cp_next(BIN)=NET_CUTPOINTS_Cutpoint:{\n"
                             "\tval(INT)=0\n"
                             "\t}\n"
                             "time_cur(FTIME)=19700101_0000000000\n"
                             "time_next(FTIME)=INVALID\n";
    EXPECT_EQ(dump([&](FILE *f) { NETPACK_print_ds_raw(&st, "NET_CUTPOINTS_Status", sizeof st, f, ""); }), want);
    size_t len = 0;
    void *pkg = NETPACK_package_ds(&st, "NET_CUTPOINTS_Status", sizeof st, &len);
    EXPECT_EQ(dump([&](FILE *f) { NETPACK_print_ds(pkg, len, f, ""); }), want);

    // Two elements: the second opens with a comma and the nested prefix.
    NET_SERVER_InstrumentInfo ii;
    // Zeroing leaves all eight tags as empty strings. Only the second gets text, which shows that
    // elements print in order and that empty ones are not skipped.
    memset(&ii, 0, sizeof ii);
    strcpy(ii.tags[1].tag, "x");
    std::string out = dump([&](FILE *f) { NETPACK_print_ds_raw(&ii, "NET_SERVER_InstrumentInfo", sizeof ii, f, ""); });
    EXPECT_NE(out.find("tags(BIN)[8]=NET_SERVER_InstrumentTag:{\n\ttag(STRING)[32]=\n\t},\n\t{\n\ttag(STRING)[32]=x\n\t},"),
              std::string::npos)
        << out;

    // A short package stops with its report and closes the open brace.
    std::vector<std::string> reports;
    PkgBuilder elem = PkgBuilder::described("I", 1);
    // Losing its last byte leaves the inner package too short. The outer one stores the shortened
    // size, so it is consistent itself and the report names "I", not "O".
    elem.b.pop_back();
    PkgBuilder outer = PkgBuilder::described("O", 1).field("n", NETDSD_FT_BIN, 1).u8(1).u32(4).u32((uint32_t)elem.size());
    outer.b += elem.b;
    out = dump([&](FILE *f) { NETPACK_print_ds(outer.data(), outer.size(), f, ""); }, &reports);
    EXPECT_EQ(reports, std::vector<std::string>{"Structure \"I\" ran out of data prematurely"});
    EXPECT_EQ(out, "n(BIN)=I:{\n\n\t}\n") << out;
    free(pkg);
    // With no bytes at all there is no name to read, so the report uses -INVALID- in its place.
    out = dump([&](FILE *f) { NETPACK_print_ds("", 0, f, ""); }, &reports);
    EXPECT_EQ(reports, std::vector<std::string>{"Structure \"-INVALID-\" ran out of data prematurely"});
}

// The fallback prints the bytes of the image in order, after the prefix, and warns once with the
// structure's name.
TEST(Dump, StructureWithoutDescriptionPrintsRawBytes)
{
    uint8_t img[3] = {1, 0x2F, 0xC0};
    std::vector<std::string> reports;
    EXPECT_EQ(dump([&](FILE *f) { NETPACK_print_ds_raw(img, "NET_VELOCICALC_Info", 3, f, "p:"); }, &reports),
              "p:*RawData=012FC0\n");
    EXPECT_EQ(reports, std::vector<std::string>{"WARNING: Bad structure description for \"NET_VELOCICALC_Info\""});
}

// A package can nest deeper than any description; the dump stops following.
TEST(Dump, DeepNestingIsCapped)
{
    // Built from the inside out: each round wraps the package so far as the single element of a
    // new one, giving 200 levels.
    PkgBuilder inner = PkgBuilder::described("L", 0);
    for (int d = 0; d < 200; d++) {
        PkgBuilder outer = PkgBuilder::described("L", 1).field("n", NETDSD_FT_BIN, 1).u8(1).u32(0);
        outer.u32((uint32_t)inner.size());
        outer.b += inner.b;
        inner = outer;
    }
    std::string out = dump([&](FILE *f) { NETPACK_print_ds(inner.data(), inner.size(), f, ""); });
    // Indentation grows with depth, so level d would take about 2d + 14 characters and all 200
    // levels about 42600. Staying under 40000 therefore shows that the dump stopped early.
    EXPECT_LT(out.size(), 200u * 200u);
    EXPECT_NE(out.find("L:{"), std::string::npos);
}
