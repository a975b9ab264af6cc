// The loggers' shared pieces: the record form of a line, the escapes of
// poll strings, the port name and the "Config;" keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serlog.h"

namespace {

// Small buffers and an in-memory configuration tree drive the helpers directly, with no process or
// port. The record form and the escapes are changed in the caller's own buffer, so the tests work
// on copies and read the result up to its terminating zero. The configuration is read again and
// again from one tree, in which keys set earlier stay in force.
std::string record_form(const std::string &line, size_t size)
{
    std::string buf = line;
    // The quoted form can be longer than the line, so the buffer gets the full size that is passed
    // on. When size is too small even for the line, as with "a,b" and 3, it still holds the line
    // and its zero.
    buf.resize(size > line.size() ? size : line.size() + 1, '\0');
    SERLOG_record_form(buf.data(), size);
    return buf.c_str();
}

TEST(SerlogRecordForm, QuotesLinesWithCommasOrQuotes)
{
    struct Case {
        const char *line;
        size_t size;
        const char *expect;
    };
    const Case cases[] = {
        {"a,b\"c", 2048, "\"a,b\"\"c\""},
        {"x\"y", 2048, "\"x\"\"y\""},
        {"plain text", 2048, "plain text"},
        {"", 2048, ""},
        // Cut to fit the buffer: size 8 leaves 5 characters between quotes.
        {"a,bcdefgh", 8, "\"a,bcd\""},
        // A doubled quote is not split by the cut.
        {"a,bc\"d", 8, "\"a,bc\""},
        {"a,b", 3, "a,b"}, // too small to quote
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string got = record_form(c.line, c.size);
        EXPECT_EQ(got, c.expect);
        // A result must fit into size when the line did. A line longer than that may at most keep
        // its length.
        EXPECT_LT(got.size(), c.size > strlen(c.line) ? c.size : strlen(c.line) + 1);
    }
}

TEST(SerlogEscapes, OnlyNrtAfterABackslash)
{
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"AT\\r", "AT\r"},
        {"a\\nb\\tc", "a\nb\tc"},
        {"\\x\\", "\\x\\"},
        {"a\\\\n", "a\\\n"}, // the first backslash stays, the second takes the n
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        // Working in place is possible because an escape shrinks from two characters to one. An
        // unknown escape or a backslash at the end is left alone.
        SERLOG_unescape(s.data());
        EXPECT_EQ(std::string(s.c_str()), c.out) << c.in;
    }
}

TEST(SerlogPortName, DevicePartOrTheWholeNetworkString)
{
    char n[64];
    SERLOG_port_name("/dev/ttyS0:9600n81", n, sizeof n);
    EXPECT_STREQ(n, "/dev/ttyS0");
    SERLOG_port_name("=host.example:4001", n, sizeof n);
    EXPECT_STREQ(n, "=host.example:4001");
    std::string longer = "/dev/" + std::string(100, 'x') + ":9600n81";
    SERLOG_port_name(longer.c_str(), n, sizeof n);
    // 63 characters and the terminating zero fill the 64 bytes; a longer name is cut, not refused.
    EXPECT_EQ(strlen(n), 63u);
    // Without a device part the name is empty, which replaces the one left from the call before.
    SERLOG_port_name("nonsense", n, sizeof n);
    EXPECT_STREQ(n, "");
}

TEST(SerlogConfig, DefaultsAndForms)
{
    CONF_node *root = CONF_alloc();
    SERLOG_config c;
    // The tree is still empty, so these are the defaults.
    SERLOG_read_config(root, &c);
    EXPECT_FALSE(c.use_burst_timeout);
    EXPECT_EQ(c.read_timeout, 5);
    EXPECT_EQ(c.lines_per_burst, 1);
    EXPECT_EQ(c.sleep_time, 0);
    EXPECT_EQ(c.read_buffer_size, 2048u);
    CONF_set(root, "Config;UseBurstTimeout", "True");
    // An endless timeout is stored as the missing value, not as a floating-point infinity.
    CONF_set(root, "Config;ReadTimeout", "inf");
    CONF_set(root, "Config;ReadBufferSize", "0");
    SERLOG_read_config(root, &c);
    EXPECT_TRUE(c.use_burst_timeout);
    EXPECT_TRUE(IS_MVC(c.read_timeout));
    EXPECT_EQ(c.read_buffer_size, 0u);
    // A number other than 0 or 1 also switches the flag on, while "no" switches it off.
    CONF_set(root, "Config;UseBurstTimeout", "2");
    SERLOG_read_config(root, &c);
    EXPECT_TRUE(c.use_burst_timeout);
    CONF_set(root, "Config;UseBurstTimeout", "no");
    SERLOG_read_config(root, &c);
    EXPECT_FALSE(c.use_burst_timeout);
    CONF_free(root);
}

} // namespace
