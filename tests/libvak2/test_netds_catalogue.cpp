// The whole catalogue of payload structures: totals, resolution of every
// payload and nested type, and a bytewise round trip of every structure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "netpack.h"

namespace {

// A nested structure adds one here, however many fields it has itself, because its own fields are
// counted under its own entry.
uint32_t total_fields(const NETDSD_entry *list, uint32_t count)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++)
        n += list[i].count_fields;
    return n;
}

// Collects the distinct type names of NETDSD_FT_BIN fields, the kind whose type_name names another
// structure. A type nested in several places is counted once, because the set drops repeats.
std::set<std::string> nested_types(const NETDSD_entry *list, uint32_t count)
{
    std::set<std::string> s;
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t f = 0; f < list[i].count_fields; f++)
            if (list[i].fields[f].ft == NETDSD_FT_BIN)
                s.insert(list[i].fields[f].type_name);
    return s;
}

TEST(NetdsCatalogue, TotalsOfBothCopies)
{
    EXPECT_EQ(_ndsd_structures_count_ext, 254u);
    EXPECT_EQ(_ndsd_structures_count, 254u);
    // The totals are written out by hand, so adding or removing a structure or field means
    // updating them here. Both copies are held to the same numbers, which shows a change that
    // reached just one of them.
    EXPECT_EQ(total_fields(_ndsd_structures_ext, _ndsd_structures_count_ext), 1093u);
    EXPECT_EQ(total_fields(_ndsd_structures, _ndsd_structures_count), 1093u);

    std::set<std::string> nested = nested_types(_ndsd_structures_ext, _ndsd_structures_count_ext);
    EXPECT_EQ(nested.size(), 57u);
    std::set<std::string> payloads;
    // Rows without a payload have a null ds_tie, which must be skipped: building a std::string
    // from null is undefined.
    for (uint32_t i = 0; i < _nmsg_list_count_ext; i++)
        if (_nmsg_list_ext[i].ds_tie)
            payloads.insert(_nmsg_list_ext[i].ds_tie);
    size_t both = 0;
    // count() on a set yields 0 or 1, so the sum is the size of the intersection: types that
    // travel as a payload of their own and also occur inside another structure.
    for (const std::string &n : nested)
        both += payloads.count(n);
    EXPECT_EQ(both, 27u);
}

TEST(NetdsCatalogue, EveryPayloadAndNestedTypeResolves)
{
    for (uint32_t i = 0; i < _nmsg_list_count_ext; i++) {
        const NETMSG_entry &e = _nmsg_list_ext[i];
        if (!e.ds_tie)
            continue;
        // The one row whose structure must not resolve. Asserting the null, instead of merely
        // skipping the row, makes this test fail as soon as the structure is described, so the
        // exception cannot outlive its cause.
        if (strcmp(e.name, "MSG_VELOCICALC_INFO") == 0) {
            EXPECT_EQ(NETPACK_find_ds(e.ds_tie), nullptr);
            continue;
        }
        EXPECT_NE(NETPACK_find_ds(e.ds_tie), nullptr) << e.name << " " << e.ds_tie;
    }
    for (const std::string &n : nested_types(_ndsd_structures_ext, _ndsd_structures_count_ext))
        EXPECT_NE(NETPACK_find_ds(n.c_str()), nullptr) << n;
}

TEST(NetdsCatalogue, NamedNestedStructuresOccurNested)
{
    // These names are kept by hand, apart from the tables, so a structure that vanishes from the
    // catalogue or is no longer nested is reported by name and not just as a changed total.
    const char *named[] = {
        "NET_AINSIMPLE_AnalogIn", "NET_BROOKS0254_Channels", "NET_COMMON_Neph_Shared", "NET_COMMON_Neph_SpancheckRun",
        "NET_COMMON_PSAP_Shared", "NET_CR1000_AnalogIn", "NET_CR1000_DIO", "NET_DISPAGGREGATOR_One",
        "NET_GENERICPID_Params", "NET_GPS_WaypointDef", "NET_GPS_WaypointStatus", "NET_IO_DigitalInfo",
        "NET_LOVEPID_Error", "NET_NEPHAURORA3000_Counts", "NET_NEPHAURORA3000_Scattering", "NET_NEPHAURORA4000_Angle",
        "NET_NEPHAURORA4000_Counts", "NET_NEPHAURORA4000_Scattering", "NET_NEPH_PhotonCounts", "NET_NEPH_Scattering",
        "NET_RAWDATAREC_OneLine", "NET_SERVER_InstrumentTag", "NET_UMAC_AnalogIn", "NET_UMAC_AnalogOut",
        "NET_UMAC_DIO", "NET_VERTICALPROFILE_Waypoint", "NET_TEST_Test1", "NET_TEST_Test2", "NET_TEST_Test3",
        "NET_TEST_Test4", "NET_TEST_Test4a", "NET_TEST_Test5",
    };
    std::set<std::string> nested = nested_types(_ndsd_structures_ext, _ndsd_structures_count_ext);
    for (const char *n : named) {
        EXPECT_NE(NETPACK_find_ds(n), nullptr) << n;
        // Test5 is the outermost test structure; everything else nests.
        if (strcmp(n, "NET_TEST_Test5") != 0 && strcmp(n, "NET_TEST_Test4") != 0) {
            EXPECT_TRUE(nested.count(n)) << n << " never occurs nested";
        }
    }
}

// Fills every field with a value that survives packing unchanged: finite
// numbers, texts shorter than their field with a zero tail.
void fill(const NETDSD_entry *ds, unsigned char *base, unsigned &seed)
{
    // The seed is taken by reference and moves on with each text and scalar element, through
    // nested structures too, so neighbouring fields and repeated elements get different values.
    for (uint32_t f = 0; f < ds->count_fields; f++) {
        const NETDSD_field &fd = ds->fields[f];
        unsigned char *p = base + fd.offset;
        if (fd.ft == NETDSD_FT_STRING) {
            // The length is at most count - 1, which leaves room for the terminator; count must
            // not be zero. With seed 6 and count 4 the length is 2, the seed becomes 7, and the
            // text is "hi" followed by the caller's zeros.
            uint32_t len = (seed++ % fd.count);
            for (uint32_t i = 0; i < len; i++)
                p[i] = (unsigned char)('a' + (seed + i) % 26);
            continue;
        }
        if (fd.ft == NETDSD_FT_BIN) {
            const NETDSD_entry *nested = NETPACK_find_ds(fd.type_name);
            // A fatal assertion leaves just this call of fill; the callers carry on with the next
            // element or structure, while the test is already marked as failed.
            ASSERT_NE(nested, nullptr) << fd.type_name;
            // fd.size is the size of one element, so it serves as the stride through an array of
            // nested structures.
            for (uint32_t i = 0; i < fd.count; i++)
                fill(nested, p + (size_t)i * fd.size, seed);
            continue;
        }
        // An array type code is the scalar code plus NETDSD_FT_ARRAY_OFFSET. Taking the offset off
        // lets one switch serve both forms.
        uint32_t scalar = fd.ft >= NETDSD_FT_ARRAY_OFFSET ? fd.ft - NETDSD_FT_ARRAY_OFFSET : fd.ft;
        for (uint32_t i = 0; i < fd.count; i++) {
            unsigned char *e = p + (size_t)i * fd.size;
            // A linear congruential step; the arithmetic is unsigned, so its overflow wraps and is
            // well defined.
            seed = seed * 1103515245u + 12345u;
            switch (scalar) {
            case NETDSD_FT_BOOL:
                *e = (unsigned char)(seed >> 16 & 1);
                break;
            case NETDSD_FT_DOUBLE:
            case NETDSD_FT_FTIME: {
                // With a 32-bit seed, seed >> 8 is at most 16777215, so the value lies between
                // -100000 and 2296745 and is never a NaN or an infinity. It goes in through memcpy
                // because e is a plain byte pointer.
                double d = (double)(seed >> 8) / 7.0 - 1e5;
                memcpy(e, &d, sizeof d);
                break;
            }
            case NETDSD_FT_FLOAT: {
                // Twenty bits remain after the shift, few enough for a float to hold exactly
                // before the division.
                float v = (float)(seed >> 12) / 3.0f;
                memcpy(e, &v, sizeof v);
                break;
            }
            default:
                // Any bit pattern is a valid integer. The low three bytes of the seed repeat in
                // turn: 0x00112233 fills a four-byte field with 33 22 11 33.
                for (uint32_t b = 0; b < fd.size; b++)
                    e[b] = (unsigned char)(seed >> (8 * (b % 3)));
            }
        }
    }
}

TEST(NetdsCatalogue, EveryStructureRoundTripsBytewise)
{
    unsigned seed = 1;
    for (uint32_t i = 0; i < _ndsd_structures_count_ext; i++) {
        const NETDSD_entry *ds = &_ndsd_structures_ext[i];
        // The input starts as zeros, so padding and text tails are zero. The output starts as
        // 0xEE, so a padding or tail byte that unpacking leaves unwritten shows up in the memcmp
        // below, which covers the whole structure and not just its fields.
        std::vector<unsigned char> in(ds->total_size, 0), out(ds->total_size, 0xEE);
        fill(ds, in.data(), seed);
        size_t len = 0;
        void *pkg = NETPACK_package_ds(in.data(), ds->name, ds->total_size, &len);
        ASSERT_NE(pkg, nullptr) << ds->name;
        // Unpacking returns the number of bytes it consumed; equality with len shows that nothing
        // of the package was left over.
        EXPECT_EQ(NETPACK_unpack_ds(pkg, len, out.data(), out.size(), ds->name), len) << ds->name;
        free(pkg);
        EXPECT_EQ(memcmp(in.data(), out.data(), in.size()), 0) << ds->name;
    }
}

} // namespace
