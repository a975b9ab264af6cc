// Lines from an external program's standard output: what becomes a
// message, and what is reported and dropped.
#include <gtest/gtest.h>

#include "diag_lines.h"
#include "external.h"
#include "net_ds/log.h"
#include "net_ds/io.h"
#include "recorder.h"
#include "stderr_capture.h"

using namespace vaktest;

namespace {

// A row's line has the columns name, source, destination and flags. With an empty destination the
// broadcast bit is added, so flags "0x00000002" arrive as 3 and an empty flags column as 1. With a
// destination the flags stay as written: "NEPH,0" gives 0. Hex and decimal are both read, and text
// after the flags of this payload-free message is ignored.
TEST(ChildLine, Messages)
{
    struct Case {
        const char *line;
        const char *name;
        DWORD flags;
        const char *dest; // null: broadcast without destination
    };
    const Case cases[] = {
        {"MSG_LOG_FLUSH,anyone,,0", "MSG_LOG_FLUSH", 1, nullptr},
        {"MSG_LOG_FLUSH,,,0x00000002", "MSG_LOG_FLUSH", 3, nullptr},
        {"MSG_LOG_FLUSH,,,", "MSG_LOG_FLUSH", 1, nullptr},
        {"MSG_LOG_FLUSH,VAK-MAIN,NEPH,0", "MSG_LOG_FLUSH", 0, "NEPH"},
        {"MSG_LOG_FLUSH,,NEPH,3", "MSG_LOG_FLUSH", 3, "NEPH"},
        {"MSG_LOG_FLUSH,,NEPH,0x7,extra", "MSG_LOG_FLUSH", 7, "NEPH"},
    };
    for (const Case &c : cases) {
        // Made anew for each row, so that the count of one below speaks of this line alone.
        Recorder rec;
        std::string err = capture_stderr([&] { EXTERNAL_parse_inc(c.line); });
        EXPECT_EQ(err, "") << c.line;
        // Fatal, because sent[0] is read next; the rows after a failing one are then not tried.
        ASSERT_EQ(rec.sent.size(), 1u) << c.line;
        const Sent &s = rec.sent[0];
        EXPECT_EQ(s.name(), c.name) << c.line;
        EXPECT_EQ(s.flags, c.flags) << c.line;
        EXPECT_EQ(s.has_dest, c.dest != nullptr) << c.line;
        if (c.dest) {
            EXPECT_EQ(s.dest, c.dest) << c.line;
        }
    }
}

// The columns after the flags fill the payload struct, text as well as numbers. 12.5 and 3.25 are
// exact in binary, so they can be compared with plain equality.
TEST(ChildLine, PayloadValues)
{
    Recorder rec;
    EXTERNAL_parse_inc("MSG_LOG_SET_INTERVAL_AVG,,,0,12.5");
    // Fields in header order; those without a column stay zero.
    EXTERNAL_parse_inc("MSG_LOG_SET_INTERVAL_AVG,,,0");
    EXTERNAL_parse_inc("MSG_IO_SET_REAL,,,0,PUMP,3.25");
    ASSERT_EQ(rec.sent.size(), 3u);
    // The size is checked before as<> reads the payload as that struct.
    ASSERT_EQ(rec.sent[0].payload.size(), sizeof(NET_LOG_SetInterval));
    EXPECT_EQ(rec.sent[0].as<NET_LOG_SetInterval>().interval, 12.5);
    EXPECT_EQ(rec.sent[1].as<NET_LOG_SetInterval>().interval, 0.0);
    NET_IO_Real r = rec.sent[2].as<NET_IO_Real>();
    EXPECT_STREQ(r.name, "PUMP");
    EXPECT_EQ(r.val, 3.25);
}

// A child's text goes on the bus as numbers: one that does not read as a
// finite number is the missing value, as in every text parser.
TEST(ChildLine, NumbersThatAreNotFiniteAreMissing)
{
    // "1e999" is well formed but overflows a double. The last value has an overflowing exponent
    // and a stray character at its end.
    const char *values[] = {"nan", "-nan", "inf", "-Infinity", "1e999", "5e01223-"};
    for (const char *v : values) {
        Recorder rec;
        EXTERNAL_parse_inc((std::string("MSG_IO_SET_REAL,,,0,PUMP,") + v).c_str());
        ASSERT_EQ(rec.sent.size(), 1u) << v;
        // The message still goes out; the value that cannot be used is replaced, not the whole
        // line refused.
        EXPECT_EQ(rec.sent[0].as<NET_IO_Real>().val, MVC) << v;
    }
}

// The name is looked up before the columns are counted: an unknown name alone gives "Unable to
// find", a known name with fewer than three commas gives "Error parsing".
TEST(ChildLine, Refused)
{
    struct Case {
        const char *line;
        const char *text;
    };
    const Case cases[] = {
        {"", "Error parsing message: "},
        {"MSG_NOSUCH,a,b,0", "Unable to find message MSG_NOSUCH, from string: MSG_NOSUCH,a,b,0"},
        {"MSG_NOSUCH", "Unable to find message MSG_NOSUCH, from string: MSG_NOSUCH"},
        {"MSG_LOG_FLUSH", "Error parsing message: MSG_LOG_FLUSH"},
        {"MSG_LOG_FLUSH,", "Error parsing message: MSG_LOG_FLUSH,"},
        {"MSG_LOG_FLUSH,src", "Error parsing message: MSG_LOG_FLUSH,src"},
        {"MSG_LOG_FLUSH,src,NEPH", "Error parsing message: MSG_LOG_FLUSH,src,NEPH"},
        {"MSG_VELOCICALC_INFO,,,0,1",
         "Error on structure lookup, message type MSG_VELOCICALC_INFO, structure NET_VELOCICALC_Info, from: "
         "MSG_VELOCICALC_INFO,,,0,1"},
    };
    for (const Case &c : cases) {
        Recorder rec;
        std::string err = capture_stderr([&] { EXTERNAL_parse_inc(c.line); });
        // The whole list is compared, so a second report for the same line fails too.
        EXPECT_EQ(diag_texts(err), std::vector<std::string>{c.text}) << err;
        EXPECT_TRUE(rec.sent.empty()) << c.line;
    }
}

} // namespace
