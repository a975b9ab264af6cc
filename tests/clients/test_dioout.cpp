// Named digital outputs: the hexadecimal words, the position map and its
// change marks, requests by bits and by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "dioout.h"

namespace {

TEST(DioOut, HexadecimalWordsAndTheBitsTheyCover)
{
    struct Case {
        const char *text;
        BOOL ok;
        DWORD value, covered;
    } cases[] = {
        {"0F", TRUE, 0x0F, 0xFF},
        {"1", TRUE, 0x1, 0xF},
        {"0300", TRUE, 0x300, 0xFFFF},
        {"0x1a", TRUE, 0x1A, 0xFF},
        {" ff", TRUE, 0xFF, 0xFF},
        {"80000001", TRUE, 0x80000001u, 0xFFFFFFFFu},
        {"123456789", TRUE, 0x23456789u, 0xFFFFFFFFu}, // at most 32 bits
        {"", FALSE, 0, 0},
        {"zz", FALSE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DWORD v = 0, cov = 0;
        EXPECT_EQ(DIO_parse_hex_word(c.text, &v, &cov), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(cov, c.covered);
        }
    }
    EXPECT_FALSE(DIO_parse_hex_word(NULL, NULL, NULL));
}

// A changed logical bit marks the port of every position that shows it,
// and the device word puts it there.
TEST(DioOut, MapDirectionOfTheChangeMarks)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> map; // position, logical bit
        DWORD set;
        DWORD word;
        unsigned ports;
    } cases[] = {
        {"identity", {}, 0x0001, 0x0001, 0x1},
        {"swap", {{0, 8}, {8, 0}}, 0x0001, 0x0100, 0x2},
        {"cycle", {{0, 8}, {8, 1}, {1, 0}}, 0x0001, 0x0002, 0x1},
        {"cycle, bit 8", {{0, 8}, {8, 1}, {1, 0}}, 0x0100, 0x0001, 0x1},
        {"shown twice", {{9, 0}}, 0x0001, 0x0201, 0x3},
        {"shown nowhere", {{0, 1}}, 0x0001, 0x0000, 0x0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DIO_outputs d;
        DIO_init(&d, 2);
        for (auto [p, q] : c.map)
            d.map[p] = q;
        EXPECT_TRUE(DIO_set_bits(&d, c.set, c.set));
        EXPECT_EQ(DIO_device_word(&d), c.word);
        EXPECT_EQ(DIO_changed_ports(&d), c.ports);
        DIO_free(&d);
    }
}

TEST(DioOut, RequestsByBitsAndByName)
{
    DIO_outputs d;
    DIO_init(&d, 1);
    // Bits beyond the ports and bits already in place change nothing.
    EXPECT_FALSE(DIO_set_bits(&d, 0x100, 0x100));
    EXPECT_TRUE(DIO_set_bits(&d, 0x03, 0x01));
    EXPECT_EQ(d.state, 0x01u);
    EXPECT_EQ(d.changed, 0x01u);
    EXPECT_FALSE(DIO_set_bits(&d, 0x01, 0x01));
    DIO_clear_marks(&d);

    NET_IO_DigitalOut req;
    memset(&req, 0, sizeof req);
    strcpy(req.info[0].name, "PUMP");
    EXPECT_FALSE(DIO_set_named(&d, &req)) << "no names: ignored";

    d.names = (DIO_named *)calloc(2, sizeof *d.names);
    d.n_names = 2;
    strcpy(d.names[0].name, "Pump");
    d.names[0].bit = 3;
    strcpy(d.names[1].name, "Fan");
    d.names[1].bit = 0;
    strcpy(req.info[1].name, "fan");
    strcpy(req.info[2].name, "nosuch");
    memset(req.info[3].name, 'x', sizeof req.info[3].name); // no terminator
    req.val = 0xF;
    req.mask = 0xD; // fan's mask bit clear
    EXPECT_TRUE(DIO_set_named(&d, &req));
    EXPECT_EQ(d.state, 0x09u);
    EXPECT_EQ(d.changed, 0x08u);
    req.val = 0;
    req.mask = 0x2;
    EXPECT_TRUE(DIO_set_named(&d, &req));
    EXPECT_EQ(d.state, 0x08u);
    DIO_free(&d);
}

} // namespace
