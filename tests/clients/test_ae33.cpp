// The AE33 data line parsed alone, on the simulator's own lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ae33_report.h"
#include "ae33_sim.h"

using vaktest::Ae33Model;

namespace {

const time_t kNow = 1766768668; // 2025-12-26T17:04:28Z

AE33_report parse_ok(const std::string &line, int n)
{
    AE33_report r;
    EXPECT_TRUE(AE33_parse(line.c_str(), n, kNow, &r)) << line;
    return r;
}

} // namespace

// Every field at its channel-dependent index, in standard conditions.
TEST(Ae33Parse, FieldsForOneThreeAndSevenChannels)
{
    for (int n : {1, 3, 7}) {
        SCOPED_TRACE(n);
        Ae33Model m;
        m.channels = n;
        const double d = m.density();
        AE33_report r = parse_ok(m.line(kNow), n);
        for (int i = 0; i < 7; i++) {
            SCOPED_TRACE(i);
            if (i >= n) {
                for (double v : {r.X[i], r.X1[i], r.X2[i], r.K[i], r.If[i], r.I1p[i], r.I2p[i]})
                    EXPECT_EQ(v, MVC);
                continue;
            }
            EXPECT_DOUBLE_EQ(r.If[i], m.If(i));
            EXPECT_DOUBLE_EQ(r.I1p[i], m.I1p(i));
            EXPECT_DOUBLE_EQ(r.I2p[i], m.I2p(i));
            EXPECT_DOUBLE_EQ(r.X[i], m.X[i] * 0.001 / d);
            EXPECT_DOUBLE_EQ(r.X1[i], m.X1[i] * 0.001 / d);
            EXPECT_DOUBLE_EQ(r.X2[i], m.X2[i] * 0.001 / d);
            EXPECT_DOUBLE_EQ(r.K[i], m.K[i]);
        }
        EXPECT_DOUBLE_EQ(r.Q1, m.Q1 / 1000 * d);
        EXPECT_DOUBLE_EQ(r.Q2, m.Q2 / 1000 * d);
        EXPECT_DOUBLE_EQ(r.T1, m.T1);
        EXPECT_DOUBLE_EQ(r.T2, m.T2);
        EXPECT_EQ(r.status, 0x0123);
        EXPECT_EQ(r.tape_advances, 17);
        EXPECT_EQ(r.S, 0);
    }
}

// The status and tape fields of the Part's examples: 7 channels at 32 and
// 66, 3 channels at 20 and 38.
TEST(Ae33Parse, StatusAndTapeIndices)
{
    struct Case {
        int n, status, tape;
    } cases[] = {{7, 32, 66}, {3, 20, 38}};
    for (const Case &c : cases) {
        std::string line;
        for (int i = 0; i <= c.tape; i++)
            line += i == 0 ? "2025/12/26" : i == 1 ? " 17:04:28" : i == c.status ? " beef" : i == c.tape ? " 9" : " 1";
        AE33_report r = parse_ok(line, c.n);
        EXPECT_EQ(r.status, 0xBEEF) << c.n;
        EXPECT_EQ(r.tape_advances, 9) << c.n;
        // One field short: rejected.
        line.erase(line.rfind(' '));
        EXPECT_FALSE(AE33_parse(line.c_str(), c.n, kNow, &r)) << c.n;
    }
}

TEST(Ae33Parse, TwoSpacesBeforeTheStatusReadItEmpty)
{
    Ae33Model m;
    m.two_spaces = true;
    AE33_report r = parse_ok(m.line(kNow), 7);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.tape_advances, 17);
}

// Density ratio: standard values, a pressure of 0 and a missing temperature
// leave the conversion at 1.
TEST(Ae33Parse, DensityRatio)
{
    struct Case {
        const char *P, *T;
        double d;
    } cases[] = {
        {"101325", "0", 1.0},
        {"101325", "25", 273.15 / 298.15},
        {"0", "25", 1.0},
        {"101325", "nan", 1.0}, // missing temperature
        {"50662.5", "0", 0.5},
        {"101325", "-300", 1.0}, // would be negative
        {"101325", "-273.15", 1.0}, // would be infinite
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.P) + " " + c.T);
        Ae33Model m;
        m.P = c.P;
        m.T = c.T;
        std::string line = m.line(kNow);
        AE33_report r = parse_ok(line, 7);
        EXPECT_NEAR(r.density, c.d, 1e-12);
        EXPECT_DOUBLE_EQ(r.Q1, 3.0 * c.d);
        EXPECT_DOUBLE_EQ(r.X[0], 1.0 / c.d);
    }
}

// A density ratio so small that the concentrations overflow: they are
// missing, the flows stay.
TEST(Ae33Parse, ConversionsThatOverflowAreMissing)
{
    Ae33Model m;
    m.P = "1e-308";
    AE33_report r = parse_ok(m.line(kNow), 7);
    EXPECT_GT(r.density, 0);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(r.X[i], MVC);
        EXPECT_EQ(r.X1[i], MVC);
        EXPECT_EQ(r.X2[i], MVC);
    }
    EXPECT_TRUE(std::isfinite(r.Q1));
}

TEST(Ae33Parse, ClockOffsetAndBadDates)
{
    Ae33Model m;
    m.clock_offset = 5;
    EXPECT_EQ(parse_ok(m.line(kNow), 7).S, -5);
    AE33_report r;
    const char *bad[] = {"2025/12 17:04:28 1", "2025/12/26 17:04 1", "x/y/z 17:04:28 1", ""};
    for (const char *b : bad)
        EXPECT_FALSE(AE33_parse(b, 1, kNow, &r)) << b;
    // A part out of range makes a whole line bad (a year of 2^31 overflowed).
    const std::string line = m.line(kNow);
    const size_t sp = line.find(' '), sp2 = line.find(' ', sp + 1);
    const std::string date = line.substr(0, sp), tod = line.substr(sp + 1, sp2 - sp - 1);
    const std::string parts[][2] = {
        {"2147483648/12/26", tod}, {"-2147483649/12/26", tod}, {"2025/13/26", tod}, {"2025/0/26", tod},
        {"2025/12/32", tod},       {date, "24:04:28"},         {date, "17:60:28"},  {date, "17:04:61"},
        {date, "17:04:-1"},        {date, "2147483648:04:28"},
    };
    for (const auto &p : parts) {
        const std::string bad_line = p[0] + " " + p[1] + line.substr(sp2);
        EXPECT_FALSE(AE33_parse(bad_line.c_str(), 7, kNow, &r)) << bad_line;
    }
}

// The tape advances: a count that does not fit an int makes the line bad.
TEST(Ae33Parse, TapeAdvancesThatDoNotFitMakeTheLineBad)
{
    const std::string good = Ae33Model().line(kNow);
    const std::string head = good.substr(0, good.rfind(' ') + 1);
    parse_ok(good, 7);
    for (const char *big : {"4294967313", "2147483648", "-2147483649"}) {
        AE33_report r;
        EXPECT_FALSE(AE33_parse((head + big).c_str(), 7, kNow, &r)) << big;
    }
}
