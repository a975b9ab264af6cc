// The eavesdropper's pure tables: the port list from a configuration, its
// layout on several screens, and typed uMAC text to frame bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "conf.h"
#include "crc16.h"
#include "datafilter.h"
#include "eavesdropper.h"

namespace {

// The stream reads text's own buffer without a copy, so it is closed here while text still exists.
// The tree belongs to the caller, who releases it with CONF_free.
CONF_node *conf_from(const std::string &text)
{
    CONF_node *root = CONF_alloc();
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    CONF_load(root, f);
    fclose(f);
    return root;
}

// A port that itself starts with '=' shows as a double one: "sub==netport:1" is sub with the port
// "=netport:1".
std::string list_text(const std::vector<SER_port_entry> &list)
{
    std::string s;
    for (const SER_port_entry &e : list)
        s += std::string(e.display_name) + "=" + e.port_name + "\n";
    return s;
}

TEST(EavesPortList, DepthFirstSortedWithDevicePart)
{
    // Order follows the node name, not the display name: Neph stands first because its node is
    // alpha. The serial settings after ':' are cut from zeta's port, while "=netport:1" keeps its
    // colon and Beta's port the text after the space. The node empty has no port and is left out.
    CONF_node *root = conf_from("zeta;Port,/dev/ttyS3:9600;e;7;1\n"
                                "alpha;Port,/dev/ttyUSB1\n"
                                "alpha;DisplayName,Neph\n"
                                "alpha;sub;Port,=netport:1\n"
                                "Beta;PORT,/dev/ttyS0 19200\n"
                                "gamma;Port,=\n"
                                "empty;DisplayName,NoPort\n");
    std::vector<SER_port_entry> list = SER_build_port_list(root);
    // A node comes before its children; children sorted without regard to
    // case; a bare '=' is no network port and lists as it stands.
    EXPECT_EQ(list_text(list), "Neph=/dev/ttyUSB1\n"
                               "sub==netport:1\n"
                               "Beta=/dev/ttyS0 19200\n"
                               "gamma==\n"
                               "zeta=/dev/ttyS3\n");
    CONF_free(root);
}

TEST(EavesPortList, NoConfigurationIsEmpty)
{
    EXPECT_TRUE(SER_build_port_list(NULL).empty());
}

SER_port_entry entry(const char *display, const char *port)
{
    // snprintf cuts a name longer than its field and still terminates it.
    SER_port_entry e{};
    snprintf(e.display_name, sizeof e.display_name, "%s", display);
    snprintf(e.port_name, sizeof e.port_name, "%s", port);
    return e;
}

TEST(EavesPortList, Layout)
{
    // One row more than the entries is laid out, then halved and rounded up as the columns double:
    // 30 entries give 31 rows, then 16 in two columns. In the 200 column case with 10 lines, four
    // columns take 128; eight would need 256.
    struct Case {
        int n;
        const char *display;
        const char *port;
        int lines, cols;
        int width, rows, columns;
    } cases[] = {
        // width = max(display, 20) + port + 2
        {3, "a", "/dev/ttyS0", 24, 80, 32, 4, 1},
        {30, "a", "/dev/ttyS0", 24, 80, 32, 16, 2},  // 31 rows halve once: 15.5
        {30, "a", "/dev/ttyS0", 24, 60, 32, 31, 1},  // two columns do not fit: back to one
        {60, "a", "/dev/ttyS0", 50, 200, 32, 31, 2}, // 61 > 40: 30.5
        {60, "a", "/dev/ttyS0", 10, 200, 32, 8, 4},  // 61/2/2/2 = 7.6
        {2, "a-very-long-display-name", "/dev/x", 24, 20, 32, 3, 1}, // wider than the screen: one column
    };
    for (const Case &c : cases) {
        std::vector<SER_port_entry> list(c.n, entry(c.display, c.port));
        SER_list_layout lay = SER_layout_port_list(list, c.lines, c.cols);
        SCOPED_TRACE(std::to_string(c.n) + " entries on " + std::to_string(c.cols) + "x" + std::to_string(c.lines));
        EXPECT_EQ(lay.width, c.width);
        EXPECT_EQ(lay.rows, c.rows);
        EXPECT_EQ(lay.columns, c.columns);
    }
}

std::string hex(const BYTE *b, size_t n)
{
    std::string s;
    // Room for a space, two digits and the terminator.
    char buf[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

class EavesUmacText : public ::testing::Test {
protected:
    void SetUp() override { CRC16_inittable(); }
};

TEST_F(EavesUmacText, ToFrame)
{
    // The third byte is the data length plus 4, and the counter sits in the fourth shifted left by
    // two: 3 gives 0C. Arguments after a command name are decimal, after a numeric code
    // hexadecimal, so "aIn 0 23" and "9 0 17" make the same frame. A leading space leaves the code
    // empty, which gives 00. Multi-byte values go low byte first: -2 is FE FF, 2.5 is 00 00 20 40.
    // A missing argument is refused, but a surplus one, as in EVREAD, is dropped.
    struct Case {
        const char *text;
        int address, counter;
        bool ok;
        const char *frame; // without the CRC when it ends in "..."
    } cases[] = {
        {"aIn 0 23", 5, 1, true, "05 01 06 04 00 09 00 17 B1 55"},
        {"9 0 17", 5, 1, true, "05 01 06 04 00 09 00 17 B1 55"},
        {"", 0, 0, true, "00 01 04 00 00 00"},
        {" 1 2", 0, 0, true, "00 01 06 00 00 00 01 02"},
        {"AOT 1 1", 0, 0, false, ""},
        {"AOT 1 1 2.5", 0, 0, true, "00 01 0A 00 00 22 01 01 00 00 20 40"},
        {"EVREAD 1 2 3", 0, 0, true, "00 01 06 00 00 43 01 02"},
        {"reset", 0, 0, true, "00 01 04 00 00 B1 FC 84"},
        {"IAOT 0 1 -2", 0, 3, true, "00 01 08 0C 00 21 00 01 FE FF"},
        {"g 1", 0, 0, false, ""},
        {"9 0 1x", 0, 0, false, ""},
        {"REV", 0, 0, true, "00 01 04 00 00 B4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The state outlives a call, so each case sets its own address and counter.
        DF_UMAC_set_state((BYTE)c.address, c.counter);
        BYTE out[512];
        size_t n = 0;
        ASSERT_EQ(DF_UMAC_translateto(c.text, out, &n, sizeof out), c.ok);
        if (!c.ok)
            continue;
        // Two CRC bytes take six characters in hex, as in " B1 55"; a difference of any other
        // length is left to fail the comparison.
        std::string want = c.frame;
        std::string got = hex(out, n);
        // Frames given without their CRC are compared on their head.
        if (want.size() + 6 == got.size())
            got = got.substr(0, want.size());
        EXPECT_EQ(got, want);
    }
}

TEST_F(EavesUmacText, Room)
{
    DF_UMAC_set_state(0, 0);
    BYTE out[512];
    size_t n = 0;
    // Without data a frame is six head bytes and two of CRC, so 8 is the least room; "1 2" carries
    // one data byte and needs 9.
    EXPECT_FALSE(DF_UMAC_translateto("RESET", out, &n, 7));
    EXPECT_TRUE(DF_UMAC_translateto("RESET", out, &n, 8));
    EXPECT_FALSE(DF_UMAC_translateto("1 2", out, &n, 8));
    // 128 pairs of short and byte: 384 data bytes fit, one word short fails.
    std::string load = "SEQTLOAD";
    for (int i = 0; i < 256; i++)
        load += " 7";
    EXPECT_TRUE(DF_UMAC_translateto(load.c_str(), out, &n, sizeof out));
    // 128 pairs of three bytes are 384, and with head and CRC 392, hence the refusal at 391 below.
    EXPECT_EQ(n, 8u + 384u);
    EXPECT_FALSE(DF_UMAC_translateto(load.c_str(), out, &n, 391));
    // Drops the last " 7", leaving 255 values and the last pair without its byte.
    load.resize(load.size() - 2);
    EXPECT_FALSE(DF_UMAC_translateto(load.c_str(), out, &n, sizeof out));
}

} // namespace
