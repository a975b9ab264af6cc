/*
 * Feeds port strings to SERIALCOM_breakdown_port_string and checks the port name and line settings
 * it fills in, or that it refuses the text. A leading '=' marks a network name that is kept whole
 * with all settings zero; other strings need a device, a separator and settings such as 9600n81.
 * The last test derives the burst timeout from such settings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "serialcom.h"

namespace {

// The fields from name on are compared only when ok is TRUE.
struct PortCase {
    const char *text;
    BOOL ok;
    const char *name;
    DWORD baud;
    BYTE parity, bits, stop_bits;
};

TEST(SerialcomPortString, Table)
{
    // The separator may be a colon, tab or space. After the rate come the parity letter, data bits
    // and stop bits, so 9600E71 means 9600, parity 2, 7 bits, 1 stop bit. Letters work in either
    // case: n is 0, o is 1, e is 2, and the unknown x counts as 0. Text after the stop bits is
    // ignored, but a missing digit is an error.
    const PortCase cases[] = {
        {"=host", TRUE, "=host", 0, 0, 0, 0},
        {"=10.0.0.5:4001", TRUE, "=10.0.0.5:4001", 0, 0, 0, 0},
        {"=", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:9600n81", TRUE, "/dev/ttyS0", 9600, 0, 8, 1},
        {"/dev/ttyS0:9600E71", TRUE, "/dev/ttyS0", 9600, 2, 7, 1},
        {"/dev/ttyS0:9600o82", TRUE, "/dev/ttyS0", 9600, 1, 8, 2},
        {"/dev/ttyS0:9600x81", TRUE, "/dev/ttyS0", 9600, 0, 8, 1},
        {"/dev/ttyS0\t19200n81", TRUE, "/dev/ttyS0", 19200, 0, 8, 1},
        {"/dev/ttyS0 115200n81 trailing", TRUE, "/dev/ttyS0", 115200, 0, 8, 1},
        {"/dev/ttyS0:9600n81xyz", TRUE, "/dev/ttyS0", 9600, 0, 8, 1},
        {"/dev/ttyS0:9600n", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:9600n8", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:0n81", FALSE, "", 0, 0, 0, 0},
        // A rate the 32-bit field cannot hold, or a negative one, is refused,
        // not wrapped into another rate.
        {"/dev/ttyS0:4294967295n81", TRUE, "/dev/ttyS0", 4294967295u, 0, 8, 1},
        {"/dev/ttyS0:4294967296n81", FALSE, "", 0, 0, 0, 0},
        {"tyUSB1 1928119207070E71", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:99999999999999999999n81", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:-9600n81", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:96", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0:9600", FALSE, "", 0, 0, 0, 0},
        {"/dev/ttyS0", FALSE, "", 0, 0, 0, 0},
        {"", FALSE, "", 0, 0, 0, 0},
    };
    for (const PortCase &c : cases) {
        SCOPED_TRACE(c.text);
        SERIALD_connect_params cps;
        SERIALD_port_params pps;
        // A non-zero fill exposes any field or name byte that the call leaves unset.
        memset(&cps, 0x55, sizeof cps);
        memset(&pps, 0x55, sizeof pps);
        BOOL ok = SERIALCOM_breakdown_port_string(c.text, &cps, &pps);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok)
            continue;
        EXPECT_STREQ(cps.port_name, c.name);
        // Every byte after the name is zero: the hand-shake sends them all.
        for (size_t i = strlen(cps.port_name); i < sizeof cps.port_name; i++)
            ASSERT_EQ(cps.port_name[i], 0) << i;
        EXPECT_EQ(pps.baud, c.baud);
        EXPECT_EQ(pps.parity, c.parity);
        EXPECT_EQ(pps.bits, c.bits);
        EXPECT_EQ(pps.stop_bits, c.stop_bits);
        EXPECT_EQ(pps.flow_cont, 0);
    }
}

TEST(SerialcomPortString, LongNetworkNameIsCut)
{
    // 301 characters with the '=', of which 255 are kept.
    std::string text = "=" + std::string(300, 'h');
    SERIALD_connect_params cps;
    SERIALD_port_params pps;
    ASSERT_TRUE(SERIALCOM_breakdown_port_string(text.c_str(), &cps, &pps));
    EXPECT_EQ(strlen(cps.port_name), 255u);
}

TEST(SerialcomBurstTimeout, FromConnectDefaults)
{
    SERIALCOM_link lnk;
    memset(&lnk, 0, sizeof lnk);
    lnk.pps.baud = 9600;
    lnk.pps.bits = 8;
    lnk.pps.stop_bits = 1;
    // Eight data bits and one stop bit make 9 bits, about 0.94 ms at 9600, plus a fixed 20 ms. Any
    // parity adds a tenth bit.
    EXPECT_DOUBLE_EQ(SERIALCOM_burst_timeout(&lnk), 9.0 / 9600 + 0.02);
    lnk.pps.parity = 2;
    EXPECT_DOUBLE_EQ(SERIALCOM_burst_timeout(&lnk), 10.0 / 9600 + 0.02);
}

} // namespace
