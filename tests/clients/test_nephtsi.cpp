// TSI reports and read-backs.
#include <gtest/gtest.h>

#include <string>

#include "nephtsi.h"

namespace {

// Extra fields at the end are accepted, a missing or malformed one is not. The three counts
// letters share one kind and are told apart by their colour field.
TEST(NephTsi, ReportKinds)
{
    struct Case {
        const char *line;
        NEPHTSI_REPORT kind;
    } cases[] = {
        {"D,NBXX,12,1.1e-05,2.2e-05,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_DATA},
        {"D,NBXX,12,1.1e-05,2.2e-05,3.3e-05,4e-06,5e-06,6e-06,extra", NEPHTSI_R_DATA},
        {"Y,2.5e6,1013.2,295.15,294.65,30.0,11.5,6.0,0,0000", NEPHTSI_R_STATUS},
        {"Z,1e-5,2e-5,3e-5,4e-6,5e-6,6e-6,2.7e-5,1.2e-5,4.6e-6", NEPHTSI_R_ZERO},
        {"B,58000,7300,2900,12,52000,3100,2500,12", NEPHTSI_R_COUNTS},
        {"G,58000,7300,2900,12,52000,3100,2500,12", NEPHTSI_R_COUNTS},
        {"R,58000,7300,2900,12,52000,3100,2500,12", NEPHTSI_R_COUNTS},
        {"T,2014,08,21", NEPHTSI_R_TEXT},
        {"T", NEPHTSI_R_TEXT}, // whatever follows a T
        {"Txyz", NEPHTSI_R_TEXT},
        // Bad reports.
        {"", NEPHTSI_R_BAD},
        {"D", NEPHTSI_R_BAD},                                                 // shorter than two characters
        {"DNBXX,12,1.1e-05,2.2e-05,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_BAD}, // no comma after the letter
        {"Q,1,2,3", NEPHTSI_R_BAD},                                           // letter not handled
        {"D,NBXX,12,1.1e-05,2.2e-05,3.3e-05,4e-06,5e-06", NEPHTSI_R_BAD},     // a field short
        {"D,NBXX,12,1.1e-05,,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_BAD},      // empty number
        {"D,NBXX,12,1.1e-05,abc,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_BAD},   // not a number
        {"D,NBXX,12,1.1e-05,2e-5x,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_BAD}, // trailing text
        {"D,NBXX,12,1.1e-05,nan,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_BAD},   // not finite
        {"D,,12,1.1e-05,2.2e-05,3.3e-05,4e-06,5e-06,6e-06", NEPHTSI_R_BAD},   // no mode text
        {"Y,2.5e6,1013.2,295.15,294.65,30.0,11.5,6.0,0", NEPHTSI_R_BAD},      // no flags
        {"Y,2.5e6,1013.2,295.15,294.65,30.0,11.5,6.0,0,", NEPHTSI_R_BAD},     // empty flags
        {"Y,2.5e6,1013.2,295.15,294.65,30.0,11.5,6.0,0,00G0", NEPHTSI_R_BAD}, // not hexadecimal
        {"Y,2.5e6,,295.15,294.65,30.0,11.5,6.0,0,0000", NEPHTSI_R_BAD},       // empty pressure
        {"Z,1e-5,2e-5,3e-5,4e-6,5e-6,6e-6,2.7e-5,1.2e-5", NEPHTSI_R_BAD},
        {"Z,1e-5,2e-5,3e-5,4e-6,5e-6,6e-6,2.7e-5,1.2e-5,", NEPHTSI_R_BAD},
        {"B,58000,7300,2900,12,52000,3100,2500", NEPHTSI_R_BAD},
        {"G,58000,7300,,12,52000,3100,2500,12", NEPHTSI_R_BAD},
    };
    for (const Case &c : cases) {
        NEPHTSI_report r;
        // The return value and the kind must agree, so kind has to be set even when parsing fails.
        EXPECT_EQ(NEPHTSI_parse_report(c.line, &r), c.kind != NEPHTSI_R_BAD) << c.line;
        EXPECT_EQ(r.kind, c.kind) << c.line;
    }
}

TEST(NephTsi, DataRecordFields)
{
    NEPHTSI_report r;
    // The blanks around two of the numbers are deliberate: they are allowed, unlike the trailing
    // letters rejected above.
    ASSERT_TRUE(NEPHTSI_parse_report("D,NBXXY,12, 1.1e-05,2.2e-05 ,3.3e-05,4e-06,5e-06,6e-06", &r));
    EXPECT_STREQ(r.d.mode, "NBXX") << "the first four characters";
    EXPECT_EQ(r.d.sec_left, 12);
    // An exact comparison works because the text and the literal are the same decimal and convert
    // to the same double.
    EXPECT_EQ(r.d.bsp[0], 1.1e-05);
    EXPECT_EQ(r.d.bsp[2], 3.3e-05);
    EXPECT_EQ(r.d.bbsp[1], 5e-06);

    // The backscatter fields are present and valid on this line, so it is the mode that makes them
    // missing.
    ASSERT_TRUE(NEPHTSI_parse_report("D,NTXX,12,1.1e-05,2.2e-05,3.3e-05,4e-06,5e-06,6e-06", &r));
    for (double v : r.d.bbsp)
        EXPECT_EQ(v, MVC) << "total-only mode has no backwards scattering";
    EXPECT_EQ(r.d.bsp[1], 2.2e-05);
}

TEST(NephTsi, StatusFlagWord)
{
    struct Case {
        const char *flags;
        WORD want;
    } cases[] = {{"0000", 0}, {"000C", 0x000C}, {"ffff", 0xFFFF}, {"0x0004", 0x0004}, {"1000C", 0x000C}, {" 8 ", 8}};
    for (const Case &c : cases) {
        std::string line = std::string("Y,2.5e6,1013.2,295.15,294.65,30.0,11.5,6.0,0,") + c.flags;
        NEPHTSI_report r;
        ASSERT_TRUE(NEPHTSI_parse_report(line.c_str(), &r)) << line;
        EXPECT_EQ(r.y.flags, c.want) << line;
    }
    NEPHTSI_report r;
    // The temperatures stay in kelvin here; whoever uses the record converts them.
    ASSERT_TRUE(NEPHTSI_parse_report("Y,2.5e6,1013.2,295.15,294.65,30.0,11.5,6.0,7,0000", &r));
    EXPECT_EQ(r.y.P, 1013.2);
    EXPECT_EQ(r.y.T_sample_K, 295.15);
    EXPECT_EQ(r.y.T_inlet_K, 294.65);
    EXPECT_EQ(r.y.lamp_I, 6.0);
    EXPECT_EQ(r.y.aux_in, 7);
}

TEST(NephTsi, CountsOfEachColour)
{
    NEPHTSI_report r;
    // Eight different values, so two fields read in the wrong order would show.
    ASSERT_TRUE(NEPHTSI_parse_report("G,1,2,3,4,5,6,7,8", &r));
    EXPECT_EQ(r.c.colour, 1);
    EXPECT_EQ(r.c.calTS, 1);
    EXPECT_EQ(r.c.sampTS, 2);
    EXPECT_EQ(r.c.darkTS, 3);
    EXPECT_EQ(r.c.revsTS, 4);
    EXPECT_EQ(r.c.calBS, 5);
    EXPECT_EQ(r.c.revsBS, 8);
    ASSERT_TRUE(NEPHTSI_parse_report("R,1,2,3,4,5,6,7,8", &r));
    EXPECT_EQ(r.c.colour, 2);
}

// Rates and their dead-time correction that overflow are missing.
TEST(NephTsi, RatesThatOverflow)
{
    EXPECT_DOUBLE_EQ(NEPHTSI_rate(140, 8277.84, NEPHTSI_WINDOW_SAMP), 1);
    // The quotient is still finite here; scaling it to a rate takes it past the largest double,
    // about 1.8e308.
    EXPECT_EQ(NEPHTSI_rate(1e308, 1, NEPHTSI_WINDOW_SAMP), MVC);
    // The same overflow reached from the other side, by a tiny but nonzero number of revolutions.
    EXPECT_EQ(NEPHTSI_rate(1, 1e-308, NEPHTSI_WINDOW_SAMP), MVC);
    // The correction multiplies the rate by 1 + k * rate * 1e-12, which for k = 1 and a rate of
    // 1e6 is 1 + 1e-6.
    EXPECT_DOUBLE_EQ(NEPHTSI_deadtime(1e6, 1e6, 1), 1e6 * (1 + 1e-6));
    // The factor alone is about 2e292, so its product with 1e300 overflows and must come back as
    // missing, not infinite.
    EXPECT_EQ(NEPHTSI_deadtime(1e300, 1e300, 20000), MVC);
}

// The lamp power set for a lamp that draws too much: 90 % of V I, within
// what SP takes even for a reading far beyond a short.
TEST(NephTsi, LampLimitPower)
{
    // 0.9 * 11.0 * 7.2 is 71.28. The next product is 648000 and the one after overflows to
    // infinity, and both are held at 150; a negative or zero product gives 0.
    const struct {
        double V, I, want;
    } cases[] = {{11.0, 7.2, 71.28}, {100000.0, 7.2, 150}, {1e200, 1e200, 150}, {-11.0, 7.2, 0}, {0, 7.2, 0}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(NEPHTSI_lamp_limit_power(c.V, c.I), c.want) << c.V << " " << c.I;
}

TEST(NephTsi, ReadBacks)
{
    // Failure is reported as -1, which works because a valid echo is not negative; "-5" is
    // therefore refused as well. The last entry is digits only but too large for a 32-bit int.
    struct Echo {
        const char *line;
        int want;
    } echoes[] = {{"1000", 1000}, {" 950 ", 950}, {"0", 0}, {"", -1}, {"  ", -1}, {"10a0", -1},
                  {"-5", -1},     {"10 00", -1},  {"99999999999", -1}};
    for (const Echo &e : echoes)
        EXPECT_EQ(NEPHTSI_parse_echo_int(e.line), e.want) << "'" << e.line << "'";
    EXPECT_EQ(NEPHTSI_parse_echo_int(nullptr), -1);

    EXPECT_TRUE(NEPHTSI_is_ok("OK"));
    EXPECT_TRUE(NEPHTSI_is_ok("ok"));
    // The whole reply has to match, ignoring case; beginning with OK is not enough.
    EXPECT_FALSE(NEPHTSI_is_ok("OK?"));
    EXPECT_FALSE(NEPHTSI_is_ok("ERROR"));

    double cal[4];
    // Blanks, a tab and the carriage return around the fields are tolerated.
    ASSERT_TRUE(NEPHTSI_parse_calibration("20000, 2.000e-03,\t8.740e-01, 0.500\r", cal));
    EXPECT_EQ(cal[0], 20000);
    EXPECT_EQ(cal[1], 2e-3);
    EXPECT_EQ(cal[3], 0.5);
    // A fifth field is ignored, while fewer than four, or one that is not entirely a number, fails
    // the whole line.
    ASSERT_TRUE(NEPHTSI_parse_calibration("1,2,3,4,5", cal));
    for (const char *bad : {"1,2,3", "1,2,x,4", "", "1,2,3,4e"})
        EXPECT_FALSE(NEPHTSI_parse_calibration(bad, cal)) << bad;
}

// Span sums take what the records hold and nothing that is missing.
TEST(NephTsi, SpanSums)
{
    // Zeroed because the add functions only ever add to what is there.
    NET_COMMON_Neph_SpancheckRun sum = {}, cnt = {};
    NEPHTSI_report r;
    ASSERT_TRUE(NEPHTSI_parse_report("D,NTXX,12,1e-05,2e-05,3e-05,4e-06,5e-06,6e-06", &r));
    NEPHTSI_span_add_data(&sum, &cnt, &r.d, 0);
    EXPECT_EQ(cnt.bsp[0], 1);
    EXPECT_EQ(cnt.bbsp[0], 0) << "missing backwards scattering is not summed";
    EXPECT_EQ(sum.bsp[2], 3e-05);
    // The flag word belongs to the record as a whole, so a set bit here keeps out even scattering
    // values that are valid.
    NEPHTSI_span_add_data(&sum, &cnt, &r.d, 0x0008);
    EXPECT_EQ(cnt.bsp[0], 1) << "flagged data stays out";

    // Each quantity has its own count, so a gap in one does not affect the others: humidity is
    // skipped, and power too, since it needs both voltage and current.
    NEPHTSI_span_add_status(&sum, &cnt, 20.0, MVC, 1000.0, 11.0, MVC);
    EXPECT_EQ(cnt.T, 1);
    EXPECT_EQ(cnt.RH, 0);
    EXPECT_EQ(cnt.power, 0);
    EXPECT_EQ(cnt.den, 1);
    // Density is taken as pressure over absolute temperature: 20 degrees gives 1000 / 293.15,
    // about 3.41.
    EXPECT_DOUBLE_EQ(sum.den, 1000.0 / 293.15);
    NEPHTSI_span_add_status(&sum, &cnt, MVC, 30, 1000.0, 11.0, 6.0);
    EXPECT_EQ(cnt.den, 1) << "no density without a temperature";
    // 11 V times 6 A. The earlier call had no current and added nothing, so this is the whole sum.
    EXPECT_EQ(sum.power, 66.0);
}

} // namespace
