/*
 * Checks three small helpers against known results: the CRC16 checksum, the polynomials that
 * PHYSUNITS builds from text, and the byte swaps of PORT. Tables of input and expected output
 * drive the first two, and each polynomial goes through build, apply and free.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "consts.h"
#include "crc16.h"
#include "physunits.h"
#include "port.h"

TEST(Crc16, PublishedCheckValues)
{
    // Fills the table that is read directly below.
    CRC16_inittable();
    EXPECT_EQ(g_crc16_table[1], 0xC0C1);
    EXPECT_EQ(g_crc16_table[255], 0x4040);
    struct Case {
        const char *data;
        WORD want;
    };
    const Case cases[] = {{"", 0x0000}, {"123456789", 0xBB3D}, {"A", 0x30C0}};
    for (const Case &c : cases)
        EXPECT_EQ(CRC16_calccrc((const BYTE *)c.data, strlen(c.data)), c.want) << c.data;
}

TEST(Physunits, PolynomialsFromText)
{
    struct Case {
        const char *coeffs; // null: no text
        double in, want;
        size_t n;
    };
    // Coefficients run from the lowest power up: "-0.5,1.02" at 10 is -0.5 + 10.2 = 9.7. Semicolon
    // and colon separate like a comma, so "1;2:3" at 2 is 1 + 4 + 12 = 17. Empty, unreadable or
    // infinite items count as 0 but keep their place, as in "1,,1". With no coefficients the input
    // passes through unchanged.
    const Case cases[] = {
        {nullptr, 3.5, 3.5, 0},  {"", 3.5, 3.5, 0},        {"abc", 3.5, 0, 1},      {"2", 7, 2, 1},
        {"0,1", 7, 7, 2},        {"-0.5,1.02", 10, 9.7, 2}, {"0,1,0.5", 2, 4, 3},    {"1,2,", 3, 7, 3},
        {"1;2:3", 2, 17, 3},     {"inf,1", 4, 4, 2},        {"0,1", MVC, MVC, 2},    {"1,,1", 2, 5, 3},
        {"1,0,0,0,0,0,0,0,1", 2, 257, 9}, {"0,100", 1e307, MVC, 2}, // overflow: missing
    };
    for (const Case &c : cases) {
        PHYSUNITS_poly p;
        PHYSUNITS_buildpoly(&p, c.coeffs);
        EXPECT_EQ(p.n_coeff, c.n) << (c.coeffs ? c.coeffs : "null");
        EXPECT_GE(p.sz_coeff, p.n_coeff);
        if (p.n_coeff) {
            // A power of two has a single bit set, so it shares none with the number below it.
            EXPECT_EQ(p.sz_coeff & (p.sz_coeff - 1), 0u) << "a power of two";
        }
        EXPECT_DOUBLE_EQ(PHYSUNITS_applypoly(&p, c.in), c.want) << (c.coeffs ? c.coeffs : "null");
        PHYSUNITS_freepoly(&p);
        EXPECT_EQ(p.coeff, nullptr);
        EXPECT_EQ(p.n_coeff, 0u);
        EXPECT_DOUBLE_EQ(PHYSUNITS_applypoly(&p, c.in), c.in) << "freed polynomial is empty";
    }
    EXPECT_EQ(PHYSUNITS_applypoly(nullptr, 1.25), 1.25);
}

TEST(Physunits, IntegratedQuantities)
{
    struct Case {
        const char *coeffs;
        double val, t, ddX, want;
    };
    // The third row is 1 * 60 + 1 * 5 + 3 * 2 * 2 * 5 / 3 = 85: the constant is multiplied by t,
    // the linear term takes val as it is, and ddX enters from the square term on. A missing val or
    // t gives a missing result, but a missing ddX returns val unchanged, as does an empty
    // polynomial.
    const Case cases[] = {
        {"0,1", 5, 60, 2, 5},
        {"1,1", 5, 60, 2, 65},
        {"1,1,3", 5, 60, 2, 60 + 5 + 3 * 4 * 5 / 3.0},
        {"0,0,0,4", 2, 1, 3, 4 * 9 * 2 * 2 / 4.0},
        {"1,1", MVC, 60, 2, MVC},
        {"1,1", 5, MVC, 2, MVC},
        {"1,1,3", 5, 60, MVC, 5},
        {"", 5, MVC, MVC, 5},
    };
    for (const Case &c : cases) {
        PHYSUNITS_poly p;
        PHYSUNITS_buildpoly(&p, c.coeffs);
        EXPECT_DOUBLE_EQ(PHYSUNITS_applypoly_integrated(&p, c.val, c.t, c.ddX), c.want) << c.coeffs;
        PHYSUNITS_freepoly(&p);
    }
}

TEST(Port, SwapsReverseBytes)
{
    EXPECT_EQ(PORT_SwapBytesUS(0x1234), 0x3412);
    EXPECT_EQ(PORT_SwapBytesS((int16_t)0x0180), (int16_t)0x8001);
    EXPECT_EQ(PORT_SwapBytesUI(0x12345678u), 0x78563412u);
    EXPECT_EQ(PORT_SwapBytesI(0x01020304), 0x04030201);
    EXPECT_EQ(PORT_SwapBytesL((LONG32)0x000000FF), (LONG32)0xFF000000);
    EXPECT_EQ(PORT_SwapBytesUL(0xA1B2C3D4u), 0xD4C3B2A1u);
    const double d = 1234.5678;
    const float f = -2.5f;
    EXPECT_EQ(PORT_SwapBytesD(PORT_SwapBytesD(d)), d);
    EXPECT_EQ(PORT_SwapBytesF(PORT_SwapBytesF(f)), f);
    double dd = d;
    PORT_SwapBytesIPD(&dd);
    // Compared byte by byte, since a swapped double need not be an ordinary number.
    unsigned char a[8], b[8];
    memcpy(a, &d, 8);
    memcpy(b, &dd, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(a[i], b[7 - i]);
    float ff = f;
    PORT_SwapBytesIPF(&ff);
    EXPECT_EQ(PORT_SwapBytesF(ff), f);
}
