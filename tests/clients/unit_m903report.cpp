// M903 report parsing and the derived values as tables.
#include <gtest/gtest.h>

#include "m903report.h"

namespace {

// Runs three pure functions of the M903 client against tables of inputs and expected results: one
// splits a text line into five numbers, one moves humidity from inlet to nephelometer temperature,
// and one picks a Rayleigh constant for a wavelength. The tests share no state beyond the missing
// value kMVC, so they can run in any order.
constexpr double kMVC = 9.999e-99;

struct ParseCase {
    const char *line;
    bool good;
    // The expected values are listed as bsp, T_K, P, but the line carries bsp, ref, P, T_K, RH, so
    // 1013.2 comes before 298.15 in the text and after it here.
    double bsp, T_K, P;
};

TEST(M903Report, Parse)
{
    const ParseCase cases[] = {
        {"1.5e-05 2.3e+05 1013.2 298.15 40", true, 1.5e-05, 298.15, 1013.2},
        {"  \t1.5e-05\t\t2.3e+05  1013.2\r298.15 40 extra", true, 1.5e-05, 298.15, 1013.2},
        {"1.5e-05 2.3e+05 nan 298.15 40", true, 1.5e-05, 298.15, kMVC},
        {"1.5e-05 2.3e+05 1013.2 inf 40", true, 1.5e-05, kMVC, 1013.2},
        {"", false, 0, 0, 0},
        {"   ", false, 0, 0, 0},
        {"1.5e-05 2.3e+05 1013.2 298.15", false, 0, 0, 0},
        {"1.5e-05 2.3e+05 1013.2 298.15 ", false, 0, 0, 0},
        // Five words of text were a good report of -273.15 C.
        {"the quick brown fox jumps", false, 0, 0, 0},
        {"1.5e-05 2.3e+05 1013.2 K298 40", false, 0, 0, 0},
        {"1.5e-05 2.3e+05 1013.2 298.15 RH", false, 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        // Starting from 1 to 5 lets the failure branch see a partial write: a refused line must
        // leave bsp at 1 even when its first word was a good number.
        M903_report r = {1, 2, 3, 4, 5};
        EXPECT_EQ(M903_parse(c.line, &r) != FALSE, c.good) << c.line;
        if (!c.good) {
            EXPECT_EQ(r.bsp, 1) << c.line;
            continue;
        }
        EXPECT_EQ(r.bsp, c.bsp) << c.line;
        EXPECT_EQ(r.T_K, c.T_K) << c.line;
        EXPECT_EQ(r.P, c.P) << c.line;
        EXPECT_EQ(r.ref, 2.3e+05) << c.line;
        EXPECT_EQ(r.RH, 40) << c.line;
    }
}

struct RhCase {
    double T_inlet, RH_inlet, T_neph, want; // want < 0: missing
};

TEST(M903Report, NephelometerHumidity)
{
    // Warming from 20 to 25 takes 50 % down to 36.66 %, and equal temperatures change nothing. The
    // rows pin the limits: 50 and -99.9 pass, 50.01 and -100 do not, and humidity must be above 0
    // and at most 100.
    const RhCase cases[] = {
        {20, 50, 25, 36.66},
        {20, 50, 20, 50.0},
        {50, 50, 50, 50.0},
        {50.01, 50, 50, -1},
        {-99.9, 50, -99.9, 50.0},
        {-100, 50, -100, -1},
        {20, 100, 20, 100.0},
        {20, 0, 20, -1},
        {20, 100.01, 20, -1},
        {kMVC, 50, 25, -1},
        {20, kMVC, 25, -1},
        {20, 50, kMVC, -1},
    };
    for (const RhCase &c : cases) {
        const double rh = M903_rh_neph(c.T_inlet, c.RH_inlet, c.T_neph);
        if (c.want < 0)
            EXPECT_EQ(rh, kMVC) << c.T_inlet << " " << c.RH_inlet << " " << c.T_neph;
        else
            EXPECT_NEAR(rh, c.want, 0.005) << c.T_inlet << " " << c.RH_inlet << " " << c.T_neph;
    }
}

TEST(M903Report, GreenRayleigh)
{
    EXPECT_EQ(M903_rayleigh_green(nullptr), 1.2716e-5);
    EXPECT_DOUBLE_EQ(M903_rayleigh_green("550;Other Neph"), 1.226e-5);
    // The constant scales with the fourth power of 550 over the wavelength, and 550/500 is 1.1,
    // hence the four factors.
    EXPECT_DOUBLE_EQ(M903_rayleigh_green("500"), 1.226e-5 * 1.1 * 1.1 * 1.1 * 1.1);
    EXPECT_EQ(M903_rayleigh_green("green"), 1.2716e-5);
    EXPECT_EQ(M903_rayleigh_green("0;x"), 1.2716e-5);
    EXPECT_EQ(M903_rayleigh_green("-545"), 1.2716e-5);
    // So small that the constant would overflow.
    EXPECT_EQ(M903_rayleigh_green("3e-298;x"), 1.2716e-5);
}

} // namespace
