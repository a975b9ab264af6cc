/*
 * Checks the message catalogue and the structure descriptions of netpack.h. The catalogue is
 * compared row by row with a golden text file, and the tables built into the library are compared
 * with the program's own copies, whose names end in _ext. Further tests exercise the look-ups by
 * number, name, structure and field, and check that the descriptions are sorted and consistent in
 * their sizes. The last one ties both tables to a text file of structures still to be described.
 * The helpers at the top turn packed strings into values that can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netpack.h"

namespace {

// One line of the golden file, split at tabs: message name, structure name or "-" for none, then
// the entries of meta_types.
struct GoldenRow {
    std::string name, ds;
    std::vector<std::string> entries;
};

std::vector<GoldenRow> read_golden()
{
    std::vector<GoldenRow> rows;
    // A file that cannot be opened yields no rows, which the caller's check of the row count
    // reports.
    std::ifstream in(VAK_CATALOGUE_GOLDEN);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        GoldenRow r;
        std::string col;
        std::getline(cols, r.name, '\t');
        std::getline(cols, r.ds, '\t');
        // A line that ends after the second column gives no entries, and a tab at the very end
        // adds no empty one.
        while (std::getline(cols, col, '\t'))
            r.entries.push_back(col);
        rows.push_back(r);
    }
    return rows;
}

// meta_types is a run of terminated strings closed by an empty one: "a\0b\0\0" gives a and b. The
// pointer must not be null.
std::vector<std::string> entries_of(const char *meta)
{
    std::vector<std::string> out;
    for (const char *p = meta; *p; p += strlen(p) + 1)
        out.push_back(p);
    return out;
}

// The stored bytes, closing empty entry included.
std::string meta_bytes(const char *meta)
{
    const char *p = meta;
    while (*p)
        p += strlen(p) + 1;
    // p stands on the closing empty entry, and the 1 takes in its terminator. For "*\0\0" the
    // distance is 2 and three bytes are returned.
    return std::string(meta, (size_t)(p - meta) + 1);
}

// Two null pointers count as equal, a null and a string do not, and strcmp never sees a null.
bool same_text(const char *a, const char *b)
{
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

} // namespace

TEST(Catalogue, EqualsTheGoldenTableRowByRow)
{
    std::vector<GoldenRow> golden = read_golden();
    // These two have to stop the test, because the loop indexes both tables with the same i.
    ASSERT_EQ(golden.size(), 294u);
    ASSERT_EQ(_nmsg_list_count_ext, golden.size());
    for (uint32_t i = 0; i < _nmsg_list_count_ext; i++) {
        const NETMSG_entry &e = _nmsg_list_ext[i];
        const GoldenRow &g = golden[i];
        // A message's number is its position in the table, so inserting or moving a row changes
        // the numbers of others.
        EXPECT_EQ((uint32_t)e.msg, i);
        EXPECT_EQ(e.name, g.name) << "row " << i;
        EXPECT_EQ(e.ds_tie ? std::string(e.ds_tie) : std::string("-"), g.ds) << g.name;
        EXPECT_EQ(entries_of(e.meta_types), g.entries) << g.name;
        // Rebuilds the packed form: each entry with its terminator, then one more zero. Comparing
        // the bytes also catches a wrong ending that the comparison of split entries could miss.
        std::string want;
        for (const std::string &s : g.entries)
            want += s + '\0';
        want += '\0';
        EXPECT_EQ(meta_bytes(e.meta_types), want) << g.name;
    }
}

TEST(Catalogue, LibraryAndProgramCopiesAreIdentical)
{
    ASSERT_EQ(_nmsg_list_count, _nmsg_list_count_ext);
    for (uint32_t i = 0; i < _nmsg_list_count; i++) {
        const NETMSG_entry &a = _nmsg_list[i], &b = _nmsg_list_ext[i];
        // Different addresses prove that two copies are compared and not one table with itself.
        // The check on the fields pointers below does the same for the descriptions.
        EXPECT_NE(&a, &b);
        EXPECT_EQ(a.msg, b.msg);
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(meta_bytes(a.meta_types), meta_bytes(b.meta_types));
        EXPECT_TRUE(same_text(a.ds_tie, b.ds_tie)) << a.name;
    }
    ASSERT_EQ(_ndsd_structures_count, _ndsd_structures_count_ext);
    for (uint32_t i = 0; i < _ndsd_structures_count; i++) {
        const NETDSD_entry &a = _ndsd_structures[i], &b = _ndsd_structures_ext[i];
        EXPECT_NE(a.fields, b.fields);
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(a.total_size, b.total_size);
        // Must hold before the loop reads b.fields up to a's count.
        ASSERT_EQ(a.count_fields, b.count_fields);
        for (uint32_t f = 0; f < a.count_fields; f++) {
            const NETDSD_field &x = a.fields[f], &y = b.fields[f];
            EXPECT_EQ(x.ft, y.ft);
            EXPECT_STREQ(x.name, y.name);
            EXPECT_EQ(x.offset, y.offset);
            EXPECT_EQ(x.count, y.count);
            EXPECT_EQ(x.size, y.size);
            EXPECT_STREQ(x.type_name, y.type_name);
            EXPECT_STREQ(x.comment, y.comment);
        }
    }
}

TEST(Catalogue, LookUps)
{
    // The program's and the library's look-up must behave alike. 294 is the first number past the
    // table, and -1 must not be taken as an index either.
    for (auto by_type : {NETPACK_find_msg_by_type, NETPACK_find_msg_by_type_lib}) {
        EXPECT_EQ(by_type((NETMSG_type)294), nullptr);
        EXPECT_EQ(by_type((NETMSG_type)-1), nullptr);
        ASSERT_NE(by_type((NETMSG_type)0), nullptr);
        EXPECT_STREQ(by_type((NETMSG_type)0)->name, "MSG_AE33_AVERAGE");
    }
    // Names match exactly: case and a trailing space both matter, and a null name finds nothing.
    for (auto by_name : {NETPACK_find_msg_by_name, NETPACK_find_msg_by_name_lib}) {
        EXPECT_EQ(by_name("msg_ae33_average"), nullptr);
        EXPECT_EQ(by_name("MSG_AE33_AVERAGE "), nullptr);
        EXPECT_EQ(by_name(nullptr), nullptr);
        const NETMSG_entry *add = by_name("NET_SERVER_ADDFILTER");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ((uint32_t)add->msg, NETMSG_TYPE_COUNT - 2);
        // Finding each row by its own name also shows that no two rows share one.
        for (uint32_t i = 0; i < NETMSG_TYPE_COUNT; i++)
            EXPECT_EQ((uint32_t)by_name(_nmsg_list_ext[i].name)->msg, i);
    }
    const NETMSG_entry *velo = NETPACK_find_msg_by_name("MSG_VELOCICALC_INFO");
    ASSERT_NE(velo, nullptr);
    // The message has a row, yet its structure has no description, so callers must expect null
    // here.
    EXPECT_EQ(NETPACK_find_ds(velo->ds_tie), nullptr);
    EXPECT_EQ(entries_of(NETPACK_find_msg_by_name("MSG_SERVER_HEARTBEAT")->meta_types),
              std::vector<std::string>{"*"});
    EXPECT_EQ(entries_of(NETPACK_find_msg_by_name("MSG_COMMON_CNC_AVERAGE")->meta_types).size(), 2u);

    const NETDSD_entry *t1 = NETPACK_find_ds("NET_TEST_Test1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(NETPACK_find_ds_lib("NET_TEST_Test1")->total_size, t1->total_size);
    ASSERT_NE(NETPACK_find_field("ft", t1), nullptr);
    EXPECT_EQ(NETPACK_find_field("ft", t1)->ft, NETDSD_FT_FTIME);
    EXPECT_EQ(NETPACK_find_field("x", t1), nullptr);
    EXPECT_EQ(NETPACK_find_ds("net_test_test1"), nullptr);
}

TEST(Catalogue, DescriptionsAreSortedAndMatchTheirWireSizes)
{
    for (uint32_t i = 0; i < _ndsd_structures_count_ext; i++) {
        const NETDSD_entry &d = _ndsd_structures_ext[i];
        if (i > 0) {
            // Strictly rising strcmp order rules out duplicate names as well as disorder.
            EXPECT_LT(strcmp(_ndsd_structures_ext[i - 1].name, d.name), 0);
        }
        for (uint32_t f = 0; f < d.count_fields; f++) {
            const NETDSD_field &x = d.fields[f];
            if (f > 0) {
                EXPECT_LT(strcmp(d.fields[f - 1].name, x.name), 0) << d.name;
            }
            // ft is used as an index into g_netpack_field_sizes below, so a value out of range has
            // to stop the test first.
            ASSERT_LT((uint32_t)x.ft, NETDSD_FT_COUNT);
            // size is that of one element. For a nested structure it is the total size of the
            // structure named by type_name, for a string it is 1 with the length in count, and for
            // the rest it comes from the table of sizes.
            if (x.ft == NETDSD_FT_BIN) {
                const NETDSD_entry *nested = NETPACK_find_ds(x.type_name);
                ASSERT_NE(nested, nullptr) << d.name << "." << x.name;
                EXPECT_EQ(nested->total_size, x.size);
            } else if (x.ft == NETDSD_FT_STRING) {
                EXPECT_EQ(x.size, 1u);
            } else {
                EXPECT_EQ(x.size, g_netpack_field_sizes[x.ft]) << d.name << "." << x.name;
            }
            // Computed in 64 bits so that a large count or offset cannot wrap round and pass. The
            // field may end exactly at the end of the structure.
            EXPECT_LE((uint64_t)x.offset + (uint64_t)x.count * x.size, d.total_size);
        }
    }
    // Literal values from here on, because the loop above shows only that the tables agree with
    // each other.
    EXPECT_EQ(NETPACK_find_ds("NET_SERVER_InstrumentInfo")->total_size, 321u);
    const NETDSD_entry *t3 = NETPACK_find_ds("NET_TEST_Test3");
    EXPECT_EQ(NETPACK_find_field("s1", t3)->count, 8u);
    EXPECT_EQ(NETPACK_find_field("s1", t3)->ft, NETDSD_FT_STRING);
    EXPECT_EQ(NETPACK_find_field("i", NETPACK_find_ds("NET_TEST_MsgTest2"))->count, 16384u);
    EXPECT_EQ(NETPACK_find_field("c", NETPACK_find_ds("NET_TEST_Test2"))->ft, NETDSD_FT_A_CHAR);
    EXPECT_STREQ(NETPACK_find_field("l", NETPACK_find_ds("NET_TEST_Test1"))->type_name, "long");
    EXPECT_EQ(NETPACK_find_field("phase", NETPACK_find_ds("NET_COMMON_Neph_SpancheckPhase"))->ft, NETDSD_FT_UINT);
}

// Every payload a row names is described or still waits in the list of
// structures not yet described; nothing is both.
TEST(Catalogue, EveryPayloadIsDescribedOrListed)
{
    std::set<std::string> listed;
    std::ifstream in(VAK_UNDESCRIBED_LIST);
    std::string line;
    // Blank lines and lines starting with # are not names.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            listed.insert(line);
    for (uint32_t i = 0; i < _nmsg_list_count_ext; i++) {
        const char *ds = _nmsg_list_ext[i].ds_tie;
        if (ds) {
            // Two truth values that must differ: exactly one of "described" and "listed" holds.
            EXPECT_NE(NETPACK_find_ds(ds) != nullptr, listed.count(ds) > 0) << ds;
        }
    }
    // Describing a structure and deleting its line from the list moves one from one side to the
    // other, so the sum stays at 255. A stale or forgotten line changes it.
    EXPECT_EQ(_ndsd_structures_count_ext + listed.size(), 254u + 1u); // NET_VELOCICALC_Info is never described
}
