/*
 * Checks the message filter from the outside, with tables of inputs and expected answers. Compact
 * filter descriptions are turned into the same request structures a client would send, added to a
 * fresh filter, and a message type, source and sender registration are then put to it. The string
 * matcher and the comma splitter are tested on their own first, because the decision rows depend
 * on how they treat empty text, stars and negation. Message types are looked up by name, so the
 * tables follow the catalogue's numbering.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgfilter.h"
#include "netpack.h"

namespace {

// Positional shorthand for the tables: a 0 in a pointer column means no restriction, which is sent
// as an empty string or, for the type, as -1.
struct FilterSpec {
    bool accept;
    const char *src, *dest, *inst_type, *tags, *groups;
    const char *type_name; // null: any type
};

NET_SERVER_FilterAdd make_request(const FilterSpec &s, DWORD uid)
{
    NET_SERVER_FilterAdd r;
    // Zeroing first matters twice: strncpy copies at most size - 1 bytes, so the last byte stays
    // as the terminator, and fields not set below have a fixed value.
    memset(&r, 0, sizeof r);
    r.target = s.accept;
    strncpy(r.src_match, s.src ? s.src : "", sizeof r.src_match - 1);
    strncpy(r.dest_match, s.dest ? s.dest : "", sizeof r.dest_match - 1);
    strncpy(r.inst_type_match, s.inst_type ? s.inst_type : "", sizeof r.inst_type_match - 1);
    strncpy(r.tag_match, s.tags ? s.tags : "", sizeof r.tag_match - 1);
    strncpy(r.metatype_match, s.groups ? s.groups : "", sizeof r.metatype_match - 1);
    // The name must be in the catalogue, as the entry is used directly.
    r.type_match = s.type_name ? (int)NETPACK_find_msg_by_name(s.type_name)->msg : -1;
    r.uid = uid;
    return r;
}

// An unknown name fails the test but still returns -1, since ASSERT macros cannot be used in a
// function that returns a value.
int type_of(const char *name)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_name(name);
    EXPECT_NE(e, nullptr) << name;
    return e ? (int)e->msg : -1;
}

// Tags fill the slots from the front and the rest stay empty strings. The list must not be longer
// than the tags array.
NET_SERVER_InstrumentInfo info(const char *type, std::vector<const char *> tags)
{
    NET_SERVER_InstrumentInfo ii;
    memset(&ii, 0, sizeof ii);
    strncpy(ii.type, type, sizeof ii.type - 1);
    for (size_t i = 0; i < tags.size(); i++)
        strncpy(ii.tags[i].tag, tags[i], sizeof ii.tags[i].tag - 1);
    return ii;
}

} // namespace

// The third argument can turn the answer round: "abc" against "-x" is false without it and true
// with it, and a leading "!" inverts both. An input that itself starts with a star matches an
// unrelated pattern, but not when negative is set.
TEST(MsgFilter, PatternTest)
{
    struct Case {
        const char *in, *test;
        bool negative, want;
    } cases[] = {
        {"", "a", false, false},       {"abc", "", false, false},     {"*x", "zzz", false, true},
        {"*x", "zzz", true, false},    {"abc", "a*", false, true},    {"abc", "!a*", false, false},
        {"abc", "-x", false, false},   {"abc", "-x", true, true},     {"abc", "!-x", false, true},
        {"abc", "!-x", true, false},   {"abc", "a?c", false, true},   {"ABC", "abc", false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MSGFILTER_matchstring(c.in, c.test, c.negative), c.want) << c.in << " / " << c.test;
}

// An empty string gives no pieces, while any other gives one more than its commas: "a,b,,c" has
// three commas and four pieces, the third empty.
TEST(MsgFilter, BreakdownCountsEmptyPieces)
{
    struct Case {
        const char *in;
        std::vector<std::string> want;
    } cases[] = {{"", {}}, {"a", {"a"}}, {"a,", {"a", ""}}, {",", {"", ""}}, {"a,b,,c", {"a", "b", "", "c"}}};
    for (const Case &c : cases) {
        char **out;
        unsigned n;
        MSGFILTER_breakdown_match_string(c.in, &out, &n);
        // Must stop here on a mismatch, or the loop would index past the expected pieces.
        ASSERT_EQ(n, c.want.size()) << c.in;
        for (unsigned i = 0; i < n; i++) {
            EXPECT_EQ(out[i], c.want[i]);
            free(out[i]);
        }
        // The caller owns both the pieces and the array holding them, even when the count is zero.
        free(out);
    }
}

// Accept and reject are separate hurdles: a message must satisfy the accept side, if there is one,
// and match no reject. Comma-separated group words must all hold, so "common,cnc,instant" takes
// the instant message but not the average, and "log," fails on its empty second word.
TEST(MsgFilter, DecisionTable)
{
    const NET_SERVER_InstrumentInfo neph = info("neph", {"aerosol", "pm10"});
    // Registered but with an empty type, unlike a null sender, which has no registration at all.
    // Even "*" does not match the empty type.
    const NET_SERVER_InstrumentInfo none = info("", {});
    struct Case {
        const char *what;
        std::vector<FilterSpec> filters;
        const char *msg;
        const NET_SERVER_InstrumentInfo *sender;
        bool want;
    } cases[] = {
        {"no filters", {}, "MSG_AE33_AVERAGE", nullptr, true},
        {"log accepts switchfiles", {{true, 0, 0, 0, 0, "log", 0}}, "MSG_LOG_SWITCHFILES", nullptr, true},
        {"log accepts cutpoint status", {{true, 0, 0, 0, 0, "log", 0}}, "MSG_CUTPOINTS_STATUS", nullptr, true},
        {"log refuses averages", {{true, 0, 0, 0, 0, "log", 0}}, "MSG_AE33_AVERAGE", nullptr, false},
        {"three words instant", {{true, 0, 0, 0, 0, "common,cnc,instant", 0}}, "MSG_COMMON_CNC_INSTANT", nullptr, true},
        {"three words average", {{true, 0, 0, 0, 0, "common,cnc,instant", 0}}, "MSG_COMMON_CNC_AVERAGE", nullptr, false},
        {"neph spancheck duration", {{true, 0, 0, 0, 0, "neph,spancheck", 0}}, "MSG_COMMON_NEPH_SPANCHECK_DURATION",
         nullptr, true},
        {"reject alone passes others", {{false, 0, 0, 0, 0, "log", 0}}, "MSG_AE33_AVERAGE", nullptr, true},
        {"reject alone refuses its own", {{false, 0, 0, 0, 0, "log", 0}}, "MSG_LOG_SWITCHFILES", nullptr, false},
        {"accept and reject both hold",
         {{true, 0, 0, 0, 0, "log", 0}, {false, 0, 0, 0, 0, "log", 0}}, "MSG_LOG_SWITCHFILES", nullptr, false},
        {"tag filter needs a registration", {{true, 0, 0, 0, "aerosol", 0, 0}}, "MSG_AE33_AVERAGE", nullptr, false},
        {"tag filter with registration", {{true, 0, 0, 0, "aerosol", 0, 0}}, "MSG_AE33_AVERAGE", &neph, true},
        {"tag entries with star need as many tags", {{true, 0, 0, 0, "*a,*b", 0, 0}}, "MSG_AE33_AVERAGE", &neph, true},
        {"too many star tag entries", {{true, 0, 0, 0, "*a,*b,*c", 0, 0}}, "MSG_AE33_AVERAGE", &neph, false},
        {"reject on instrument type never refuses unregistered", {{false, 0, 0, "neph", 0, 0, 0}}, "MSG_AE33_AVERAGE",
         nullptr, true},
        {"reject on instrument type refuses registered", {{false, 0, 0, "neph", 0, 0, 0}}, "MSG_AE33_AVERAGE", &neph,
         false},
        {"empty type registration never matches", {{true, 0, 0, "*", 0, 0, 0}}, "MSG_AE33_AVERAGE", &none, false},
        {"word and comma needs two words", {{true, 0, 0, 0, 0, "log,", 0}}, "MSG_LOG_SWITCHFILES", nullptr, false},
        {"type limit", {{true, 0, 0, 0, 0, 0, "MSG_AE33_STATUS"}}, "MSG_AE33_AVERAGE", nullptr, false},
        {"source pattern", {{true, "NEPH*", 0, 0, 0, 0, 0}}, "MSG_AE33_AVERAGE", nullptr, true},
        {"server messages pass every filter", {{false, 0, 0, 0, 0, "*", 0}}, "MSG_SERVER_HEARTBEAT", nullptr, true},
        {"terminate notices pass", {{true, 0, 0, 0, 0, "nothing", 0}}, "MSG_NOTIFY_CLIENT_TERMINATE", nullptr, true},
    };
    for (const Case &c : cases) {
        MSGFILTER_filter f;
        MSGFILTER_initfilter(&f);
        // Each filter in a row gets its own id, and every row starts from a new filter so nothing
        // carries over.
        DWORD uid = 1;
        for (const FilterSpec &s : c.filters) {
            NET_SERVER_FilterAdd r = make_request(s, uid++);
            MSGFILTER_add_from_message(&f, &r);
        }
        EXPECT_EQ(MSGFILTER_apply_filter(&f, type_of(c.msg), "", "NEPH1", c.sender, "X"), c.want) << c.what;
        MSGFILTER_destroyfilter(&f);
    }
}

// Plain names and a lone star take a shorter path than other patterns.
TEST(MsgFilter, SourceNames)
{
    // An empty source is not matched even by "*", so accept refuses it and reject lets it through.
    // A source starting with a star, such as "*any", gets past both kinds, in line with the
    // starred input in PatternTest.
    struct Case {
        bool target;
        const char *pattern;
        const char *src;
        bool want;
    } cases[] = {
        {true, "NEPH1", "NEPH1", true},  {true, "NEPH1", "NEPH2", false}, {true, "NEPH1", "NEPH", false},
        {true, "NEPH1", "", false},      {true, "NEPH1", nullptr, false}, {true, "NEPH1", "*any", true},
        {true, "*", "NEPH1", true},      {true, "*", "", false},          {true, "N?PH1", "NEPH1", true},
        {false, "*", "NEPH1", false},    {false, "*", "", true},          {false, "*", "*any", true},
        {false, "NEPH1", "NEPH1", false}, {false, "NEPH1", "NEPH2", true}, {false, "NEPH1", "*any", true},
        {true, "!NEPH1", "NEPH2", true}, {true, "!NEPH1", "NEPH1", false},
    };
    const int avg = type_of("MSG_AE33_AVERAGE");
    for (const Case &c : cases) {
        MSGFILTER_filter f;
        MSGFILTER_initfilter(&f);
        NET_SERVER_FilterAdd r = make_request({c.target, c.pattern, 0, 0, 0, 0, 0}, 1);
        MSGFILTER_add_from_message(&f, &r);
        EXPECT_EQ(MSGFILTER_apply_filter(&f, avg, "", c.src, nullptr, "X"), c.want)
            << (c.target ? "accept " : "reject ") << c.pattern << " / " << (c.src ? c.src : "(none)");
        MSGFILTER_destroyfilter(&f);
    }
}

TEST(MsgFilter, DeleteByIdAndAll)
{
    MSGFILTER_filter f;
    MSGFILTER_initfilter(&f);
    NET_SERVER_FilterAdd a = make_request({true, 0, 0, 0, 0, "log", 0}, 1);
    NET_SERVER_FilterAdd b = make_request({false, 0, 0, 0, 0, "ae33", 0}, 2);
    MSGFILTER_add_from_message(&f, &a);
    MSGFILTER_add_from_message(&f, &b);
    const int avg = type_of("MSG_AE33_AVERAGE");
    // The accept filter for "log" already refuses an average, so this alone does not show which
    // filter decided. The counts after the first delete do.
    EXPECT_FALSE(MSGFILTER_apply_filter(&f, avg, "", "S", nullptr, "X"));

    NET_SERVER_FilterDelete d;
    // Leaves the all flag clear, so the first delete goes by id alone and takes only the reject
    // filter.
    memset(&d, 0, sizeof d);
    d.uid = 2;
    MSGFILTER_delete_from_message(&f, &d);
    EXPECT_EQ(f.reject.count, 0);
    EXPECT_EQ(f.accept.count, 1);
    // The id is still 2, which no remaining filter has, so the accept filter with id 1 can only go
    // because of this flag.
    d.all = TRUE;
    MSGFILTER_delete_from_message(&f, &d);
    // Passing shows the accept filter is gone, since it would have refused the average; with no
    // filters left everything passes.
    EXPECT_TRUE(MSGFILTER_apply_filter(&f, avg, "", "S", nullptr, "X"));
    MSGFILTER_destroyfilter(&f);
}
