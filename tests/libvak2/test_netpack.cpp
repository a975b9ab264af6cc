/*
 * Packs structures into packages, unpacks them again and compares bytes, consumed length and
 * stderr reports exactly. Round trips use random contents; damaged or foreign packages come from
 * PkgBuilder or from patching the bytes of a good package. The structures are looked up by name in
 * the program's own catalogue, except in the plan rebuilding test, which passes its own
 * description lists to the _int functions. A second theme is that unpacking through cached plans
 * must match the slower field-by-field path, which serves as the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diag_lines.h"
#include "netpack.h"
#include "netpack_int.h"
#include "pkg_builder.h"
#include "stderr_capture.h"

namespace {

// Results of fn come back through the variables it captures by reference, while its stderr output
// becomes a list with one text per report. The tests compare that list whole, so the order and
// number of reports count as well as their wording.
std::vector<std::string> diags(const std::function<void()> &fn)
{
    return diag_texts(capture_stderr(fn));
}

// Here type is the type name of the local description, such as "double" or "FTIME", or the
// structure's name for a nested field. The structure comes first in the arguments, unlike in
// translated() and mismatch().
std::string missing(const char *sname, const char *field, const char *type)
{
    return std::string("WARNING: Package of type \"") + sname + "\" doesn't contain the field \"" + field + "\"(" +
           type + ") which is in the local description, it will be returned as a MVC";
}

// Expected when the value was converted, so the case's check must also see the converted number in
// the destination.
std::string translated(const char *field, const char *sname)
{
    return std::string("WARNING: Data type of field \"") + field + "\" in package of type \"" + sname +
           "\" does not match the local description, but the types were close enough to translate";
}

// Expected when no conversion exists, as between text and number, or when a nested raw image has
// another element size. The field then keeps its missing value.
std::string mismatch(const char *field, const char *sname)
{
    return std::string("WARNING: Unrecoverable type mis-match on field \"") + field + "\" in package of type \"" +
           sname + "\" this field returned as a MVC";
}

// This report carries no severity word. The cases that expect it also expect 0 bytes consumed,
// even if some fields had been read before the end.
std::string ran_out(const char *sname)
{
    return std::string("Structure \"") + sname + "\" ran out of data prematurely";
}

// Fills every described field with random values that survive a round trip
// bit for bit: texts are terminated and nothing follows their NUL.
void randomise(const NETDSD_entry *ds, uint8_t *base, std::mt19937 &rng)
{
    // Bytes that belong to no field are left as they were, so a caller that compares whole
    // structures has to give such gaps a known content first.
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field &f = ds->fields[i];
        uint8_t *at = base + f.offset;
        if (f.ft == NETDSD_FT_BIN) {
            // The lookup goes to the program's catalogue, so a structure handed to this function
            // needs a catalogue entry for each nested type it holds.
            const NETDSD_entry *nested = NETPACK_find_ds(f.type_name);
            // Nested elements lie f.size bytes apart; element 2 of an 8-byte structure starts 16
            // bytes after the field.
            for (uint32_t e = 0; e < f.count; e++)
                randomise(nested, at + (size_t)e * f.size, rng);
        } else if (f.ft == NETDSD_FT_STRING) {
            // For a text, count is the length of the char array. The length n drawn next is at
            // most count - 1, so an array of 32 gets up to 31 letters and the zeroing leaves at
            // least one NUL behind them. The count must not be 0, because it is the divisor.
            memset(at, 0, f.count);
            uint32_t n = rng() % f.count;
            for (uint32_t k = 0; k < n; k++)
                at[k] = (uint8_t)('a' + rng() % 26);
        } else {
            // Raw random bytes can form a NaN in a floating-point field, and a NaN is unequal to
            // itself. Structures filled here must therefore be compared as bytes, not field by
            // field with ==.
            for (uint32_t k = 0; k < f.count * f.size; k++)
                at[k] = (uint8_t)rng();
        }
    }
}

// The cached plans must give what looking every field up gives: the same
// structure, the same reports, the same bytes used. The plan path runs
// twice, so that the second finds the mapping the first left.
void expect_plans_agree(const void *pkg, size_t len, const NETDSD_entry *ds, const std::string &what)
{
    // Runs 0 and 1 take the plan path and run 2 is the field-by-field reference.
    struct Run {
        std::vector<uint8_t> dest;
        std::vector<std::string> reports;
        size_t used = 0;
    } runs[3];
    for (int k = 0; k < 3; k++) {
        Run &r = runs[k];
        // The same 0xAA pattern precedes each run, so a byte that one path writes and the other
        // leaves alone shows up as a difference unless 0xAA itself was written.
        r.dest.assign(ds->total_size, 0xAA);
        r.reports = diags([&] {
            // The field-by-field function takes the description list as arguments. It gets the
            // program's catalogue, from which ds must also come, since both calls find the
            // structure by ds->name.
            r.used = k < 2 ? NETPACK_unpack_ds(pkg, len, r.dest.data(), r.dest.size(), ds->name)
                           : netpack::unpack_fieldwise(_ndsd_structures_ext, _ndsd_structures_count_ext, pkg, len,
                                                       r.dest.data(), r.dest.size(), ds->name);
        });
    }
    // Both plan runs are held against the reference and not against each other, so a failure
    // message tells whether making the mapping or reusing it went wrong.
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(runs[k].used, runs[2].used) << what << " (run " << k << ")";
        EXPECT_EQ(runs[k].reports, runs[2].reports) << what << " (run " << k << ")";
        EXPECT_TRUE(runs[k].dest == runs[2].dest) << what << " (run " << k << "): the structures differ";
    }
}

} // namespace

// For each structure and both pairs of functions, the package must be consumed whole, give back
// identical bytes and cause no report.
TEST(Netpack, EveryTestStructureSurvivesARoundTrip)
{
    // The fixed seed makes a failure repeatable. The generator runs on through the loops, so
    // adding or moving a name changes the data of the structures after it.
    std::mt19937 rng(1234);
    const char *names[] = {"NET_TEST_MsgTest1", "NET_TEST_MsgTest2", "NET_TEST_Test1", "NET_TEST_Test2",
                           "NET_TEST_Test3",    "NET_TEST_Test4",    "NET_TEST_Test4a", "NET_TEST_Test5"};
    for (const char *name : names) {
        using Pack = void *(*)(const void *, const char *, size_t, size_t *);
        using Unpack = size_t (*)(const void *, size_t, void *, size_t, const char *);
        // A packer is tested with its own unpacker; the pairs are not mixed.
        const std::pair<Pack, Unpack> forms[] = {{NETPACK_package_ds, NETPACK_unpack_ds},
                                                 {NETPACK_package_ds_lib, NETPACK_unpack_ds_lib}};
        for (auto [pack, unpack] : forms) {
            const NETDSD_entry *ds = NETPACK_find_ds(name);
            ASSERT_NE(ds, nullptr) << name;
            std::vector<uint8_t> in(ds->total_size), out(ds->total_size, 0xAA);
            // The fill comes before the random values because it gives a defined content to bytes
            // outside the fields. The final comparison covers those bytes too, so they must match
            // what unpacking leaves in out.
            NETPACK_fill_mvc(in.data(), name, in.size());
            randomise(ds, in.data(), rng);
            size_t len = 0, used = 0;
            void *pkg = nullptr;
            // Packing and unpacking share one capture, so the check for an empty list covers the
            // reports of both.
            std::vector<std::string> d = diags([&] {
                pkg = pack(in.data(), name, in.size(), &len);
                used = unpack(pkg, len, out.data(), out.size(), name);
            });
            ASSERT_NE(pkg, nullptr);
            // A leading 1 marks a package that describes its fields; a raw image starts with 0.
            EXPECT_EQ(((uint8_t *)pkg)[0], 1) << name;
            EXPECT_EQ(used, len) << name;
            EXPECT_EQ(in, out) << name;
            EXPECT_TRUE(d.empty()) << name << ": " << (d.empty() ? "" : d[0]);
            // The packer hands over a heap block that the caller must free.
            free(pkg);
        }
    }
}

// Walks the package by hand: a marker byte, the structure name with a 16-bit length before it, a
// 16-bit field count, then for each field its name, a 16-bit type and the value.
TEST(Netpack, Test1PackageHoldsFourteenFieldsInNameOrderWithoutCounts)
{
    NET_TEST_Test1 t;
    NETPACK_fill_mvc(&t, "NET_TEST_Test1", sizeof t);
    size_t len = 0;
    uint8_t *p = (uint8_t *)NETPACK_package_ds(&t, "NET_TEST_Test1", sizeof t, &len);
    ASSERT_NE(p, nullptr);
    size_t pos = 0;
    // Reads a little-endian 16-bit number and moves pos past it, so the bytes 0E 00 give 14. The
    // order of the calls below is therefore the layout itself.
    auto u16 = [&] {
        uint16_t v = (uint16_t)(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return v;
    };
    ASSERT_EQ(p[pos++], 1);
    uint16_t nl = u16();
    EXPECT_EQ(std::string((char *)p + pos, nl), "NET_TEST_Test1");
    pos += nl;
    ASSERT_EQ(u16(), 14);
    std::vector<std::string> names;
    for (int i = 0; i < 14; i++) {
        uint16_t fl = u16();
        names.emplace_back((char *)p + pos, fl);
        pos += fl;
        uint16_t type = u16();
        // The type is the index for the size lookup on the next line, so it is checked first. The
        // value follows the type directly; an element count in between would shift pos and spoil
        // the next name.
        ASSERT_LT(type, 14) << names.back();
        pos += g_netpack_field_sizes[type];
    }
    // Ending exactly at len shows that nothing follows the last value and that each size used for
    // stepping was right.
    EXPECT_EQ(pos, len);
    // The order is by name and not by place in the structure, and a name that is the start of
    // another comes first: "b" before "by", "s" before "st".
    EXPECT_EQ(names, (std::vector<std::string>{"b", "by", "c", "d", "f", "ft", "i", "l", "s", "st", "t", "ui", "ul",
                                               "us"}));
    free(p);
}

TEST(Netpack, MissingValueFill)
{
    NET_TEST_Test2 t2;
    // The 0x77 pattern makes the zero results below meaningful: a 0 was written by the fill and
    // was not there before.
    memset(&t2, 0x77, sizeof t2);
    NETPACK_fill_mvc(&t2, "NET_TEST_Test2", sizeof t2);
    for (int k = 0; k < 64; k++) {
        EXPECT_EQ(t2.b[k], 0);
        EXPECT_EQ(t2.s[k], 0);
        // The missing value depends on the type. The int, unsigned and 32-bit long fields get 0x55
        // in every byte, st and t get all bits set, ft gets -1.0 and d gets MVC, while b, s and f
        // are simply zero.
        EXPECT_EQ(t2.i[k], (int)0x55555555);
        EXPECT_EQ(t2.ui[k], 0x55555555u);
        EXPECT_EQ(t2.l[k], (LONG32)0x55555555);
        EXPECT_EQ(t2.ul[k], 0x55555555u);
        EXPECT_EQ(t2.st[k], 0xFFFFFFFFu);
        EXPECT_EQ(t2.t[k], 0xFFFFFFFFu);
        EXPECT_EQ(t2.ft[k], -1.0);
        EXPECT_EQ(t2.d[k], MVC);
        EXPECT_EQ(t2.f[k], 0.0f);
    }
    NET_TEST_Test5 t5;
    NETPACK_fill_mvc(&t5, "NET_TEST_Test5", sizeof t5);
    EXPECT_EQ(t5.fa[1].two[3].d[63], MVC); // nested elements are filled too
    EXPECT_EQ(t5.ui, 0x55555555u);

    uint8_t bigger[8]; // not the size of NET_IO_LockID
    memset(bigger, 0x77, sizeof bigger);
    // The structure has 4 bytes and 8 are passed, so the description is not used. The fill reports
    // that and zeroes the whole buffer, without putting 0x55555555 into the part where id would
    // lie.
    std::vector<std::string> d = diags([&] { NETPACK_fill_mvc(bigger, "NET_IO_LockID", sizeof bigger); });
    EXPECT_EQ(d, std::vector<std::string>{"WARNING: Bad structure description for \"NET_IO_LockID\""});
    EXPECT_EQ(std::vector<uint8_t>(bigger, bigger + 8), std::vector<uint8_t>(8, 0));
}

// Without a description the package is a 0 byte followed by the memory image, so 5 bytes of
// structure make a package of 6.
TEST(Netpack, StructureWithoutDescriptionTravelsRaw)
{
    uint8_t img[5] = {1, 2, 3, 4, 5};
    size_t len = 0;
    void *p = nullptr;
    std::vector<std::string> d = diags([&] { p = NETPACK_package_ds(img, "NET_VELOCICALC_Info", sizeof img, &len); });
    EXPECT_EQ(d, std::vector<std::string>{"WARNING: Bad structure description for \"NET_VELOCICALC_Info\""});
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(memcmp(p, "\0\1\2\3\4\5", 6), 0);

    uint8_t back[5] = {};
    size_t used = 0;
    d = diags([&] { used = NETPACK_unpack_ds(p, len, back, sizeof back, "NET_VELOCICALC_Info"); });
    // The receiver lacks the description too, yet accepts the image because its size equals that
    // of the destination. It still reports that it did so.
    EXPECT_EQ(used, len);
    EXPECT_EQ(memcmp(back, img, 5), 0);
    EXPECT_EQ(d, std::vector<std::string>{"WARNING: Bad structure description for \"NET_VELOCICALC_Info\", but "
                                          "recieved a raw package, using it"});
    // One byte less in the destination is enough for refusal: the image is neither cut nor padded,
    // and 0 bytes count as consumed.
    uint8_t small[4];
    d = diags([&] { used = NETPACK_unpack_ds(p, len, small, sizeof small, "NET_VELOCICALC_Info"); });
    EXPECT_EQ(used, 0u);
    // The size error is compared as the last report, which leaves room for others before it.
    EXPECT_EQ(d.back(), "ERROR: Raw package size (5) doesn't match destination size (4)");
    free(p);
}

// One tolerance case: a package as some other sender made it, unpacked into
// one of our structures; the value that arrives and the reports.
struct ToleranceCase {
    const char *what;
    // Names the destination structure. The package carries its own name, and one case makes the
    // two differ on purpose.
    const char *local;
    PkgBuilder pkg;
    // Receives the start of the unpacked structure; the offsets in the checks, such as p + 16, are
    // those of the local layout.
    std::function<bool(const uint8_t *)> check;
    // Compared as a whole list, so a case has to name every report in the order in which it is
    // written.
    std::vector<std::string> warnings;
    // ALL means exactly the package size, NONE exactly 0, and PART something strictly between. ALL
    // is the default, so a case that consumes everything leaves this member out.
    enum { ALL, NONE, PART } used = ALL; // package bytes the unpacking reports consumed
};

// Each package is unpacked twice over: once here, for the value, the reports and the consumed
// bytes, and again in expect_plans_agree for agreement of the two paths.
TEST(Netpack, TolerantUnpacking)
{
    // Builds the package up to the type of its single field. The caller must append a value of
    // that type, unless the case is about a value that is too short.
    auto one = [](const char *name, const char *field, uint32_t type) {
        return PkgBuilder::described(name, 1).field(field, type);
    };
    // Values are copied out with memcpy because the destination is a byte buffer; this needs no
    // alignment and breaks no aliasing rule.
    auto as_int = [](const uint8_t *p) { int v; memcpy(&v, p, 4); return v; };
    auto as_double = [](const uint8_t *p) { double v; memcpy(&v, p, 8); return v; };
    auto as_short = [](const uint8_t *p) { short v; memcpy(&v, p, 2); return v; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Numbers convert by value. Fractions are cut towards zero, so -2.9 gives -2; values out of
    // range stop at the limit, so 70000 gives 32767 in a short; NaN gives 0. BOOL differs, since
    // it takes the low byte and 0x1FF gives 0xFF. A missing value is converted like any other
    // number: 0x55555555 arrives in a double as 1431655765.0, not as MVC.
    std::vector<ToleranceCase> cases = {
        {"int into double", "NET_LOG_SetInterval", one("NET_LOG_SetInterval", "interval", NETDSD_FT_INT).u32(7),
         [&](const uint8_t *p) { return as_double(p) == 7.0; }, {translated("interval", "NET_LOG_SetInterval")}},
        {"double 2.9 into int", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_DOUBLE).f64(2.9),
         [&](const uint8_t *p) { return as_int(p) == 2; }, {translated("id", "NET_IO_LockID")}},
        {"double -2.9 into int", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_DOUBLE).f64(-2.9),
         [&](const uint8_t *p) { return as_int(p) == -2; }, {translated("id", "NET_IO_LockID")}},
        {"short -1 into double", "NET_LOG_SetInterval",
         one("NET_LOG_SetInterval", "interval", NETDSD_FT_SHORT).u16(0xFFFF),
         [&](const uint8_t *p) { return as_double(p) == -1.0; }, {translated("interval", "NET_LOG_SetInterval")}},
        {"int missing value into double", "NET_LOG_SetInterval",
         one("NET_LOG_SetInterval", "interval", NETDSD_FT_INT).u32(0x55555555),
         [&](const uint8_t *p) { return as_double(p) == 1431655765.0; },
         {translated("interval", "NET_LOG_SetInterval")}},
        {"double missing value into int", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_DOUBLE).f64(MVC),
         [&](const uint8_t *p) { return as_int(p) == 0; }, {translated("id", "NET_IO_LockID")}},
        {"NaN into int is 0", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_DOUBLE).f64(nan),
         [&](const uint8_t *p) { return as_int(p) == 0; }, {translated("id", "NET_IO_LockID")}},
        {"too large into int saturates", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_DOUBLE).f64(1e30),
         [&](const uint8_t *p) { return as_int(p) == INT_MAX; }, {translated("id", "NET_IO_LockID")}},
        {"too small float into int saturates", "NET_IO_LockID",
         one("NET_IO_LockID", "id", NETDSD_FT_FLOAT).f32(-3e38f),
         [&](const uint8_t *p) { return as_int(p) == INT_MIN; }, {translated("id", "NET_IO_LockID")}},
        {"70000 into short saturates", "NET_NEPH_OverrideParams",
         one("NET_NEPH_OverrideParams", "v", NETDSD_FT_DOUBLE).f64(70000.0),
         [&](const uint8_t *p) { return as_short(p) == 32767; }, {translated("v", "NET_NEPH_OverrideParams")}},
        {"-inf into short saturates", "NET_NEPH_OverrideParams",
         one("NET_NEPH_OverrideParams", "v", NETDSD_FT_FTIME).f64(-inf),
         [&](const uint8_t *p) { return as_short(p) == -32768; }, {translated("v", "NET_NEPH_OverrideParams")}},
        {"integer cut to BOOL's low byte", "NET_LOG_SetState",
         one("NET_LOG_SetState", "enable", NETDSD_FT_UINT).u32(0x1FF), [](const uint8_t *p) { return p[0] == 0xFF; },
         {translated("enable", "NET_LOG_SetState")}},
        {"array as scalar of the same type", "NET_IO_LockID",
         PkgBuilder::described("NET_IO_LockID", 1).field("id", NETDSD_FT_A_INT, 1).u32(9),
         [&](const uint8_t *p) { return as_int(p) == 9; }, {}},
        {"10 elements into 8 keep the first 8", "NET_NEPH_SpancheckCalibration",
         [] {
             // The package brings 0.5, 1.5, 2.5, 3.5 and 4.5 for a local array of three. The first
             // three stay, with 2.5 at byte 16, and the two others are stepped over with one
             // "skipped" report apiece. The report about k4 follows because the package holds no
             // such field.
             PkgBuilder b = PkgBuilder::described("NET_NEPH_SpancheckCalibration", 1).field("k2", NETDSD_FT_A_DOUBLE, 5);
             for (int k = 0; k < 5; k++)
                 b.f64(k + 0.5);
             return b;
         }(),
         [&](const uint8_t *p) { return as_double(p) == 0.5 && as_double(p + 16) == 2.5; },
         {"WARNING: Number of ellements in field \"k2\" in package of type \"NET_NEPH_SpancheckCalibration\" does not "
          "match the local description (package: 5 vs local: 3), the excesses ellements will be ignored",
          "WARNING: Field \"k2\" skipped in package \"NET_NEPH_SpancheckCalibration\"",
          "WARNING: Field \"k2\" skipped in package \"NET_NEPH_SpancheckCalibration\"",
          missing("NET_NEPH_SpancheckCalibration", "k4", "double")}},
        {"fewer elements leave missing values", "NET_NEPH_SpancheckCalibration",
         PkgBuilder::described("NET_NEPH_SpancheckCalibration", 1).field("k2", NETDSD_FT_A_DOUBLE, 2).f64(1).f64(2),
         [&](const uint8_t *p) { return as_double(p + 8) == 2.0 && as_double(p + 16) == MVC; },
         {"WARNING: Number of ellements in field \"k2\" in package of type \"NET_NEPH_SpancheckCalibration\" does not "
          "match the local description (package: 2 vs local: 3), the undefined ellements will be returned as MVCs",
          missing("NET_NEPH_SpancheckCalibration", "k4", "double")}},
        {"long text is cut and terminated", "NET_SERVER_ClientHandshake",
         one("NET_SERVER_ClientHandshake", "name", NETDSD_FT_STRING).text(std::string(40, 'x')),
         [](const uint8_t *p) { return std::string((const char *)p) == std::string(31, 'x'); }, {}},
        {"text into a number", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_STRING).text("12"),
         [&](const uint8_t *p) { return as_int(p) == (int)0x55555555; }, {mismatch("id", "NET_IO_LockID")}},
        {"number into a text", "NET_SERVER_ClientHandshake", one("NET_SERVER_ClientHandshake", "name", NETDSD_FT_INT).u32(1),
         [](const uint8_t *p) { return p[0] == 0; },
         {"WARNING: Number of ellements in field \"name\" in package of type \"NET_SERVER_ClientHandshake\" does not "
          "match the local description (package: 1 vs local: 32), the undefined ellements will be returned as MVCs",
          mismatch("name", "NET_SERVER_ClientHandshake")}},
        {"field the receiver lacks is passed over", "NET_IO_LockID",
         PkgBuilder::described("NET_IO_LockID", 2).field("a", NETDSD_FT_A_DOUBLE, 2).f64(1).f64(2).field("id", NETDSD_FT_INT).u32(5),
         [&](const uint8_t *p) { return as_int(p) == 5; },
         {"WARNING: Field \"a\" in package of type \"NET_IO_LockID\" was present in the package but not in the local "
          "description, it will be ignored"}},
        {"missing field keeps its fill", "NET_IO_LockID", PkgBuilder::described("NET_IO_LockID", 0),
         [&](const uint8_t *p) { return as_int(p) == (int)0x55555555; }, {missing("NET_IO_LockID", "id", "int")}},
        {"bytes after the last field", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_INT).u32(3).u8(0),
         [&](const uint8_t *p) { return as_int(p) == 3; },
         {"WARNING: Package of type \"NET_IO_LockID\" ran out of fields before the end of the package"}, ToleranceCase::PART},
        {"nested raw image of another element size", "NET_CUTPOINTS_Status",
         PkgBuilder::described("NET_CUTPOINTS_Status", 2).field("cp_cur", NETDSD_FT_BIN, 1).u8(0).u32(8).u32(1).u32(2)
             .field("time_cur", NETDSD_FT_FTIME).f64(5.0),
         [&](const uint8_t *p) { return as_int(p) == (int)0x55555555 && as_double(p + 8) == 5.0; },
         {mismatch("cp_cur", "NET_CUTPOINTS_Status"), missing("NET_CUTPOINTS_Status", "cp_next", "NET_CUTPOINTS_Cutpoint"),
          missing("NET_CUTPOINTS_Status", "time_next", "FTIME")}},
        {"nested raw image of the same element size", "NET_CUTPOINTS_Status",
         PkgBuilder::described("NET_CUTPOINTS_Status", 1).field("cp_next", NETDSD_FT_BIN, 1).u8(0).u32(4).u32(2),
         [&](const uint8_t *p) { return as_int(p + 16) == 2; },
         {missing("NET_CUTPOINTS_Status", "cp_cur", "NET_CUTPOINTS_Cutpoint"),
          missing("NET_CUTPOINTS_Status", "time_cur", "FTIME"), missing("NET_CUTPOINTS_Status", "time_next", "FTIME")}},
        {"other structure name", "NET_IO_LockID", one("NET_LOG_Info", "id", NETDSD_FT_INT).u32(3),
         [&](const uint8_t *p) { return as_int(p) == (int)0x55555555; },
         {"ERROR: Type (\"NET_IO_LockID\") passed for unpacking destination doesn't match the type the package "
          "identifies itself as (\"NET_LOG_Info\")"},
         ToleranceCase::NONE},
        {"truncated value", "NET_IO_LockID", one("NET_IO_LockID", "id", NETDSD_FT_INT).u16(3),
         [](const uint8_t *) { return true; }, {ran_out("NET_IO_LockID")}, ToleranceCase::NONE},
        {"empty package", "NET_IO_LockID", PkgBuilder{}, [](const uint8_t *) { return true; },
         {ran_out("NET_IO_LockID")}, ToleranceCase::NONE},
        {"nested sizes beyond the package", "NET_CUTPOINTS_Status",
         PkgBuilder::described("NET_CUTPOINTS_Status", 1).field("cp_cur", NETDSD_FT_BIN, 0xFFFF).u8(0).u32(0xFFFFFFFF),
         [](const uint8_t *) { return true; },
         {"WARNING: Number of ellements in field \"cp_cur\" in package of type \"NET_CUTPOINTS_Status\" does not "
          "match the local description (package: 65535 vs local: 1), the excesses ellements will be ignored",
          ran_out("NET_CUTPOINTS_Status")},
         ToleranceCase::NONE},
        {"element package length beyond the package", "NET_CUTPOINTS_Status",
         PkgBuilder::described("NET_CUTPOINTS_Status", 1).field("cp_cur", NETDSD_FT_BIN, 1).u8(1).u32(4).u32(0xFFFFFFF0),
         [](const uint8_t *) { return true; }, {ran_out("NET_CUTPOINTS_Status")}, ToleranceCase::NONE},
        {"unknown field type ends the package", "NET_IO_LockID",
         PkgBuilder::described("NET_IO_LockID", 2).field("zz", 30).u32(1).field("id", NETDSD_FT_INT).u32(4),
         [&](const uint8_t *p) { return as_int(p) == (int)0x55555555; },
         {"BUG: Unknown type (30) in package \"NET_IO_LockID\" field \"zz\"", missing("NET_IO_LockID", "id", "int")},
         ToleranceCase::PART},
        {"raw package for a described structure", "NET_IO_LockID", PkgBuilder{}.u8(0).u32(77),
         [&](const uint8_t *p) { return as_int(p) == 77; },
         {"WARNING: A structure description for \"NET_IO_LockID\" is present but the package recieved isn't using it"}},
    };
    for (ToleranceCase &c : cases) {
        const NETDSD_entry *ds = NETPACK_find_ds(c.local);
        ASSERT_NE(ds, nullptr) << c.what;
        // The structure starts out as 0xAA, so a missing value seen by a check was put there by
        // the unpacking.
        std::vector<uint8_t> dest(ds->total_size, 0xAA);
        // Starts at 1 so that a case expecting 0 cannot pass on the initial value.
        size_t used = 1;
        std::vector<std::string> d =
            diags([&] { used = NETPACK_unpack_ds(c.pkg.data(), c.pkg.size(), dest.data(), dest.size(), c.local); });
        expect_plans_agree(c.pkg.data(), c.pkg.size(), ds, c.what);
        EXPECT_TRUE(c.check(dest.data())) << c.what;
        EXPECT_EQ(d, c.warnings) << c.what;
        // The used member is compared with the size of the package, not of the structure; the two
        // differ because the package also carries names and types.
        if (c.used == ToleranceCase::ALL)
            EXPECT_EQ(used, c.pkg.size()) << c.what;
        else if (c.used == ToleranceCase::NONE)
            EXPECT_EQ(used, 0u) << c.what;
        else
            EXPECT_TRUE(used > 0 && used < c.pkg.size()) << c.what;
    }
}

// Every structure of the catalogue, whole and damaged in the ways a
// sender of another version or a short read damages it.
TEST(Netpack, PlansUnpackEveryDescribedStructureAsFieldByField)
{
    std::mt19937 rng(14);
    for (uint32_t i = 0; i < _ndsd_structures_count_ext; i++) {
        const NETDSD_entry *ds = &_ndsd_structures_ext[i];
        // The vector starts zeroed, which keeps bytes outside the fields defined.
        std::vector<uint8_t> v(ds->total_size);
        randomise(ds, v.data(), rng);
        size_t len = 0;
        uint8_t *p = (uint8_t *)NETPACK_package_ds(v.data(), ds->name, v.size(), &len);
        ASSERT_NE(p, nullptr) << ds->name;
        std::string whole((const char *)p, len);
        free(p);
        std::vector<std::pair<std::string, std::string>> forms = {{"whole", whole}};
        // A cut at len - 1 takes the last byte away, while 8 ends inside the structure name if
        // that has more than five characters, since three bytes precede it. A cut that would not
        // shorten the package is left out.
        for (size_t cut : {len - 1, len / 2, len / 3, (size_t)8})
            if (cut < len)
                forms.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut)});
        // Offset just behind the field count: marker, name length, name, count. For NET_IO_LockID
        // with its 13 characters that is 1 + 2 + 13 + 2 = 18.
        const size_t head = 1 + 2 + strlen(ds->name) + 2;
        // A structure without fields has no first type to change, so it is tested only whole and
        // cut.
        if (ds->count_fields > 0 && head + 2 <= len) {
            // The first field's name length stands at head and the name follows it, so the type
            // comes after both. For NET_IO_LockID with the field "id" this is 18 + 2 + 2 = 22.
            const size_t type_at = head + 2 + (uint8_t)whole[head] + ((uint8_t)whole[head + 1] << 8);
            // The first field in the neighbouring type, and in an unknown one.
            for (unsigned t : {((uint8_t)whole[type_at] + 1u) % 28u, 40u}) {
                // Each form is made from a fresh copy of the whole package and so carries a single
                // kind of damage.
                std::string other = whole;
                // Both types tried are below 256, so the low byte holds the number and the high
                // byte is cleared.
                other[type_at] = (char)t;
                other[type_at + 1] = 0;
                forms.push_back({"first type " + std::to_string(t), other});
            }
            // One more field than this side knows, at the end.
            std::string more = whole;
            unsigned n = ds->count_fields + 1;
            // The count occupies the two bytes before head. It has to grow along with the appended
            // field, or the field would be mere bytes after the last one, which is a different
            // case.
            more[head - 2] = (char)(n & 0xFF);
            more[head - 1] = (char)(n >> 8);
            // The explicit length 11 is needed because the literal contains NUL bytes: 2 for the
            // name length, 3 for the name, 2 for the type and 4 for the value.
            more += std::string("\x03\x00zzz\x05\x00\x01\x02\x03\x04", 11);
            forms.push_back({"extra field", more});
        }
        for (const auto &[what, pkg] : forms)
            expect_plans_agree(pkg.data(), pkg.size(), ds, std::string(ds->name) + ", " + what);
    }
}

// A package that describes its fields cannot be taken over as a raw image, so without a local
// description nothing is unpacked.
TEST(Netpack, UnpackingWithoutUsableDescription)
{
    uint8_t dest[4] = {9, 9, 9, 9};
    PkgBuilder described = PkgBuilder::described("NET_NOPE", 0);
    size_t used = 1;
    std::vector<std::string> d = diags([&] { used = NETPACK_unpack_ds(described.data(), described.size(), dest, 4, "NET_NOPE"); });
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(d, std::vector<std::string>{"ERROR: Bad structure description for \"NET_NOPE\""});
    // The nines are gone: even a refused package leaves the destination zeroed, not untouched.
    EXPECT_EQ(memcmp(dest, "\0\0\0\0", 4), 0);
    // A size that differs from the description counts as no description.
    d = diags([&] { used = NETPACK_unpack_ds(described.data(), described.size(), dest, 3, "NET_IO_LockID"); });
    // NET_IO_LockID is in the catalogue, but 3 bytes are passed for its 4, and the error is the
    // same as for an unknown name.
    EXPECT_EQ(d, std::vector<std::string>{"ERROR: Bad structure description for \"NET_IO_LockID\""});
}

TEST(Netpack, TextFieldIsReadOnlyWithinItsArray)
{
    NET_TEST_Test3 t;
    // The zeroing supplies the terminator for s2, into which only two letters are copied.
    memset(&t, 0, sizeof t);
    memcpy(t.s1, "abcdefgh", 8); // no terminator inside s1
    memcpy(t.s2, "zz", 2);
    size_t len = 0;
    void *p = NETPACK_package_ds(&t, "NET_TEST_Test3", sizeof t, &len);
    ASSERT_NE(p, nullptr);
    NET_TEST_Test3 back;
    EXPECT_EQ(NETPACK_unpack_ds(p, len, &back, sizeof back, "NET_TEST_Test3"), len);
    // All eight bytes of s1 are letters, yet seven come back, since the last place goes to the
    // terminator. Reading on past the array would have brought in bytes that are not part of s1.
    EXPECT_STREQ(back.s1, "abcdefg");
    EXPECT_STREQ(back.s2, "zz");
    free(p);
}

namespace {

// The field list is held by value, so a case can reuse or vary the fields of another shape; the
// names stay pointers to string literals.
struct Shape {
    const char *name;
    uint32_t total_size;
    std::vector<NETDSD_field> fields; // in name order
};

// For a nested field, type_name is what links it to another structure of the list; the plain
// fields below make do with the default.
NETDSD_field fld(const char *name, NETDSD_field_type ft, uint32_t offset, uint32_t count, uint32_t size,
                 const char *type_name = "int")
{
    return NETDSD_field{ft, name, offset, count, "", size, type_name};
}

// A description list made at run time and rebuilt in place, as a program
// with its own tables might do.
struct RuntimeList {
    // There is room for three structures of up to four fields, and set() copies without checking
    // this. A larger case needs larger arrays.
    NETDSD_field fields[3][4];
    // The entries point into the fields array of the same object, so a list must not be copied or
    // moved once it is set.
    NETDSD_entry entries[3];
    uint32_t count = 0;

    // Overwrites the arrays where they are. The entries and their field lists keep their addresses
    // while the contents change, which is the situation that could let an outdated plan be taken
    // for a current one.
    void set(const std::vector<Shape> &shapes)
    {
        count = (uint32_t)shapes.size();
        for (uint32_t i = 0; i < count; i++) {
            std::copy(shapes[i].fields.begin(), shapes[i].fields.end(), fields[i]);
            entries[i] = NETDSD_entry{fields[i], (uint32_t)shapes[i].fields.size(), shapes[i].name,
                                      shapes[i].total_size};
        }
    }
};

// What one list yields, kept so that two lists of the same shape can be compared.
struct Trip {
    std::string pkg;
    // Here back is the structure unpacked from pkg, and fill is what a package without fields
    // leaves, namely the missing values of the description.
    std::vector<uint8_t> back, fill;
    size_t used = 0;
};

// Packs the first structure of the list and unpacks the package again;
// unpacks a package without fields too, which leaves the missing values.
Trip round_trip(const RuntimeList &l)
{
    // The first entry is the one under test; the others serve as nested structures.
    const NETDSD_entry &ds = l.entries[0];
    std::vector<uint8_t> v(ds.total_size);
    // The pattern runs 1, 8, 15 and so on. With at most 32 bytes it does not wrap (31 * 7 + 1 =
    // 218), so all bytes differ and a value taken from a wrong offset is noticed.
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (uint8_t)(i * 7 + 1);
    Trip t;
    size_t len = 0;
    void *p = NETPACK_package_ds_int(l.entries, l.count, v.data(), ds.name, v.size(), &len);
    // If packing fails, pkg stays empty and the comparisons that follow fail; free() accepts the
    // null pointer.
    if (p)
        t.pkg.assign((const char *)p, len);
    free(p);
    t.back.assign(v.size(), 0xEE);
    t.used = NETPACK_unpack_ds_int(l.entries, l.count, t.pkg.data(), t.pkg.size(), t.back.data(), t.back.size(),
                                   ds.name);
    // The comparison covers the whole structure, so the fields of a shape must leave no byte
    // uncovered. A gap would not travel in the package and could not match the pattern.
    EXPECT_TRUE(t.back == v) << ds.name << ": the structure did not come back";
    const PkgBuilder none = PkgBuilder::described(ds.name, 0);
    t.fill.assign(v.size(), 0xEE);
    // A package without fields makes the unpacker report the missing ones; the capture keeps those
    // expected reports out of the test output.
    capture_stderr([&] {
        NETPACK_unpack_ds_int(l.entries, l.count, none.data(), none.size(), t.fill.data(), t.fill.size(), ds.name);
    });
    return t;
}

} // namespace

// A list rebuilt at the same place with the same field count but another
// layout is packed and unpacked as a list never seen before.
TEST(Netpack, APlanIsMadeAnewForADescriptionRebuiltInPlace)
{
    // The later cases alter one property of this shape at a time where they can; its two fields
    // fill the 16 bytes without a gap.
    const Shape base = {"NET_X", 16, {fld("a", NETDSD_FT_DOUBLE, 0, 1, 8), fld("b", NETDSD_FT_A_INT, 8, 2, 4)}};
    const Shape nested = {"NET_P", 16, {fld("n", NETDSD_FT_BIN, 0, 2, 8, "NET_Q")}};
    const Shape inner = {"NET_Q", 8, {fld("u", NETDSD_FT_INT, 0, 1, 4), fld("v", NETDSD_FT_INT, 4, 1, 4)}};
    // The same size as NET_Q but with a float in front. A plan that checked no more than the size
    // of the nested structure would not notice the exchange.
    const Shape other = {"NET_R", 8, {fld("w", NETDSD_FT_FLOAT, 0, 1, 4), fld("x", NETDSD_FT_INT, 4, 1, 4)}};
    struct Case {
        const char *what;
        // Each pair is chosen so that an outdated plan shows in the results. With swapped offsets
        // it would pack "a" from bytes 0 to 7 instead of 8 to 15; with FTIME in place of double it
        // would leave the wrong missing value. In the nested case the outer entry is unchanged and
        // just NET_Q differs, so the test for change must look into nested structures too.
        std::vector<Shape> before, after;
    } cases[] = {
        {"another type", {base}, {{"NET_X", 16, {fld("a", NETDSD_FT_FTIME, 0, 1, 8), base.fields[1]}}}},
        {"another count", {base}, {{"NET_X", 12, {base.fields[0], fld("b", NETDSD_FT_A_INT, 8, 1, 4)}}}},
        {"other offsets", {base}, {{"NET_X", 16, {fld("a", NETDSD_FT_DOUBLE, 8, 1, 8), fld("b", NETDSD_FT_A_INT, 0, 2, 4)}}}},
        {"another size", {base}, {{"NET_X", 32, {base.fields[0], fld("b", NETDSD_FT_A_DOUBLE, 8, 3, 8)}}}},
        {"another name", {base}, {{"NET_Y", 16, base.fields}}},
        {"another field name", {base}, {{"NET_X", 16, {base.fields[0], fld("c", NETDSD_FT_A_INT, 4, 3, 4)}}}},
        {"nested one changed", {nested, inner},
         {nested, {"NET_Q", 8, {inner.fields[0], fld("v", NETDSD_FT_FLOAT, 4, 1, 4)}}}},
        {"another nested structure of the same size", {nested, inner, other},
         {{"NET_P", 16, {fld("n", NETDSD_FT_BIN, 0, 2, 8, "NET_R")}}, inner, other}},
    };
    // Every list lives to the end: no address is used twice.
    std::vector<std::unique_ptr<RuntimeList>> lists;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The list is allocated on its own because the vector may grow; its elements move then,
        // but the list they own stays at its address.
        lists.push_back(std::make_unique<RuntimeList>());
        RuntimeList &reused = *lists.back();
        reused.set(c.before);
        // Run for its effect: it lets plans be made for the old description. The result is
        // dropped, though the comparison inside round_trip still applies.
        round_trip(reused);
        reused.set(c.after);
        const Trip again = round_trip(reused);
        lists.push_back(std::make_unique<RuntimeList>());
        lists.back()->set(c.after);
        // The same description at an address not seen before serves as the reference, as no
        // earlier plan can belong to it.
        const Trip fresh = round_trip(*lists.back());
        // A round trip alone would not be enough: packing and unpacking with the same outdated
        // plan could cancel out. The packed bytes and the missing values are therefore compared
        // with those of the fresh list.
        EXPECT_TRUE(again.pkg == fresh.pkg) << "the old plan packed it";
        EXPECT_TRUE(again.fill == fresh.fill) << "the old plan's missing values";
        EXPECT_EQ(again.used, fresh.pkg.size());
        EXPECT_EQ(fresh.used, fresh.pkg.size());
    }
}

// The walk that lets a router pass a package on as it came refuses what
// unpacking would report: here a nested element that names a structure
// other than its field's, at the first level and deeper down.
TEST(Netpack, ASoundPackageNamesTheStructureOfEveryNestedElement)
{
    // Copies the package into a string and frees the block, so the cases can hold and alter it
    // freely.
    auto package = [](const void *v, const char *name, size_t size) {
        size_t len = 0;
        void *p = NETPACK_package_ds(v, name, size, &len);
        std::string s((const char *)p, len);
        free(p);
        return s;
    };
    // Replaces the first occurrence and insists on names of equal length, so the length fields in
    // the package stay true and the name is the sole thing wrong with it.
    auto renamed = [](std::string pkg, const std::string &from, const std::string &to) {
        size_t at = pkg.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        EXPECT_EQ(from.size(), to.size());
        // An absent name has already failed the expectation above; returning the package as it is
        // avoids the exception that replace() throws for a position past the end.
        return at == std::string::npos ? pkg : pkg.replace(at, from.size(), to);
    };
    static NET_IO_MultiReal io;
    static NET_TEST_Test4 t4;
    // The fill gives the nested elements regular contents, so the unaltered packages unpack
    // without a report.
    NETPACK_fill_mvc(&io, "NET_IO_MultiReal", sizeof io);
    NETPACK_fill_mvc(&t4, "NET_TEST_Test4", sizeof t4);
    const std::string io_pkg = package(&io, "NET_IO_MultiReal", sizeof io);
    const std::string t4_pkg = package(&t4, "NET_TEST_Test4", sizeof t4);
    struct Case {
        const char *what, *ds;
        std::string pkg;
        bool sound;
        // Null stands for a package that must unpack without any report.
        const char *report; // what unpacking says of it
    } cases[] = {
        {"nested, whole", "NET_IO_MultiReal", io_pkg, true, nullptr},
        {"an element of another structure", "NET_IO_MultiReal", renamed(io_pkg, "NET_IO_Real", "NET_TDL_Avg"), false,
         "ERROR: Type (\"NET_IO_Real\") passed for unpacking destination doesn't match the type the package identifies "
         "itself as (\"NET_TDL_Avg\")"},
        {"nested twice, whole", "NET_TEST_Test4", t4_pkg, true, nullptr},
        {"another structure two levels down", "NET_TEST_Test4", renamed(t4_pkg, "NET_TEST_Test3", "NET_TEST_Test1"),
         false,
         "ERROR: Type (\"NET_TEST_Test3\") passed for unpacking destination doesn't match the type the package "
         "identifies itself as (\"NET_TEST_Test1\")"},
    };
    for (const Case &c : cases) {
        // The soundness check and the unpacking get the same bytes, which ties the two together:
        // what the first refuses, the second must report.
        EXPECT_EQ((bool)NETPACK_package_sound(c.pkg.data(), c.pkg.size(), c.ds), c.sound) << c.what;
        const NETDSD_entry *ds = NETPACK_find_ds(c.ds);
        std::vector<uint8_t> dest(ds->total_size);
        const std::vector<std::string> d =
            diags([&] { NETPACK_unpack_ds(c.pkg.data(), c.pkg.size(), dest.data(), dest.size(), c.ds); });
        // For a bad package the expected error may be one among several reports, so it is searched
        // for; a sound package has to leave the list empty.
        if (c.report)
            EXPECT_NE(std::find(d.begin(), d.end(), c.report), d.end()) << c.what;
        else
            EXPECT_EQ(d, std::vector<std::string>{}) << c.what;
    }
}
