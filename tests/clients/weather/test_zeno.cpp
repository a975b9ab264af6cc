// The Zeno report line, its time rounding and the export lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util.h"
#include "zeno_report.h"
#include "zeno_sim.h"

namespace {

// Builds tab-separated report lines from a model's values, alters one part at a time and checks
// what the parser stores or refuses. Parsing yields the report and its unrounded time; rounding to
// the time base is a separate call on that time. The export and humidity tests then work from a
// report, either parsed from a good line or cleared and filled by hand. Clearing comes first, so
// that what a test leaves unset counts as missing.
std::vector<std::string> values()
{
    return vaktest::ZenoModel::values();
}

// Six columns come before the values: two fixed numbers, the station's date and time, then the GPS
// date and time. The first of the values is therefore field 6, counting from 0.
std::string line(const std::string &date, const std::string &tod, const std::string &gdate = "250615",
                 const std::string &gtime = "120000", std::vector<std::string> v = values())
{
    std::string s = "0\t101\t" + date + "\t" + tod + "\t" + gdate + "\t" + gtime;
    for (const std::string &f : v)
        s += "\t" + f;
    return s;
}

FTIME utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return UTIL_timegm(&tm);
}

// The field number counts from the start of the whole line, hence the 6 taken off: field 10 is
// element 4 of the values. A number below 6 would index before the vector.
std::vector<std::string> with(int field, const std::string &text)
{
    std::vector<std::string> v = values();
    v[field - 6] = text;
    return v;
}

std::vector<std::string> short_values()
{
    std::vector<std::string> v = values();
    v.pop_back();
    return v;
}

struct ParseCase {
    const char *what;
    std::string line;
    bool ok;
    // Rows with ok false carry 0 in both times, and the loop leaves before comparing them.
    FTIME when;      // after rounding at a time base of 60
    FTIME gps_time;
};

TEST(ZenoParse, Table)
{
    const FTIME noon = utc(2015, 6, 25, 12, 0, 0);
    // The station date runs year, month, day, but the GPS date runs day, month, year: 250615 is 25
    // June 2015, and 251315 fails on month 13. In 42949672910615 the last four digits are month
    // and year, which leaves day 4294967291. As a 32-bit int that is -5, which a check of the
    // upper bound alone would let through.
    const ParseCase cases[] = {
        {"12:00:03 rounds down", line("15/06/25", "12:00:03"), true, noon, noon},
        {"12:00:07 stays", line("15/06/25", "12:00:07"), true, noon + 7, noon},
        {"11:59:56 rounds up", line("15\\06\\25", "11:59:56"), true, noon, noon},
        {"colon separators", line("15:06:25", "12:00:00"), true, noon, noon},
        {"GPS fields 9999", line("15/06/25", "12:00:00", "9999", "9999"), true, noon, -1},
        {"GPS time 9999 only", line("15/06/25", "12:00:00", "250615", "9999"), true, noon, -1},
        {"GPS date on the 25th at 13:14:15", line("15/06/25", "12:00:00", "250615", "131415"), true, noon,
         utc(2015, 6, 25, 13, 14, 15)},
        {"GPS month 13", line("15/06/25", "12:00:00", "251315", "120000"), false, 0, 0},
        {"GPS hour 24", line("15/06/25", "12:00:00", "250615", "240000"), false, 0, 0},
        // Days and hours that only wrap into range as an int.
        {"GPS day 4294967291", line("15/06/25", "12:00:00", "42949672910615", "120000"), false, 0, 0},
        {"GPS hour 4294967291", line("15/06/25", "12:00:00", "250615", "42949672910000"), false, 0, 0},
        {"year 0", line("00/06/25", "12:00:00"), false, 0, 0},
        {"month 13", line("15/13/25", "12:00:00"), false, 0, 0},
        {"day 32", line("15/06/32", "12:00:00"), false, 0, 0},
        {"day 0", line("15/06/00", "12:00:00"), false, 0, 0},
        {"dash separator", line("15-06-25", "12:00:00"), false, 0, 0},
        // A run of digits is refused before it can overflow the number.
        {"day of forty digits", line("15/06/" + std::string(40, '3'), "12:00:00"), false, 0, 0},
        {"text date", line("xx/06/25", "12:00:00"), false, 0, 0},
        {"hour 24", line("15/06/25", "24:00:00"), false, 0, 0},
        {"minute 60", line("15/06/25", "12:60:00"), false, 0, 0},
        {"bad flags", line("15/06/25", "12:00:00", "250615", "120000", with(30, "XYZ")), false, 0, 0},
        {"a field short", line("15/06/25", "12:00:00", "250615", "120000",
                               short_values()),
         false, 0, 0},
    };
    for (const ParseCase &c : cases) {
        NET_ZENO_Report r;
        ZENO_clear(&r);
        FTIME when = 0;
        // A wrong verdict ends the test, because the time and report of a refused line are not
        // worth comparing.
        ASSERT_EQ(ZENO_parse(c.line.c_str(), &r, &when), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(ZENO_round(when, 60), c.when) << c.what;
        EXPECT_EQ(r.gps_time, c.gps_time) << c.what;
    }
}

// The fields land in their members; the missing codes and text are missing.
TEST(ZenoParse, FieldsAndMissingCodes)
{
    NET_ZENO_Report r;
    ZENO_clear(&r);
    FTIME when;
    ASSERT_TRUE(ZENO_parse(line("15/06/25", "12:00:00").c_str(), &r, &when));
    EXPECT_EQ(r.ws2m, 1.5);
    EXPECT_EQ(r.ws10m, 3.2);
    EXPECT_EQ(r.wd20m, 270);
    EXPECT_EQ(r.p2, 1012.8);
    EXPECT_EQ(r.tsl_td, 12.5);
    EXPECT_EQ(r.va_rh, 55);
    EXPECT_EQ(r.rtd20m, 20.3);
    EXPECT_EQ(r.v, 13.2);
    // Flags are stricter than the measurements: bad text here refuses the whole line, as the XYZ
    // row of the table shows, while a bad measurement just becomes missing.
    EXPECT_EQ(r.flags, 0x1A2F);
    EXPECT_EQ(r.t_internal, 25.5);
    // The line still parses with such a field. "1.5x" shows that a number followed by other text
    // counts as no number, and "nan" is treated as missing too.
    for (const char *code : {"9999", "32767", "3276.7", "abc", "nan", "1.5x"}) {
        ASSERT_TRUE(ZENO_parse(line("15/06/25", "12:00:00", "250615", "120000", with(10, code)).c_str(), &r, &when));
        EXPECT_EQ(r.ws10m, MVC) << code;
    }
    // A run of tabs is one separator.
    std::string doubled = line("15/06/25", "12:00:00");
    // The search from index 3 finds the tab after "101", so three tabs now stand before the date.
    // If they counted singly, the later columns would shift by two.
    doubled.insert(doubled.find('\t', 3), "\t\t");
    ASSERT_TRUE(ZENO_parse(doubled.c_str(), &r, &when));
    EXPECT_EQ(r.t_internal, 25.5);
}

TEST(ZenoParse, Rounding)
{
    // With base 10 the time lies 5 s from both neighbours and goes up. With base 60, 5 s past the
    // minute is still pulled back to it, but 5.5 s is left as it is.
    EXPECT_EQ(ZENO_round(1000000005, 10), 1000000010);
    EXPECT_EQ(ZENO_round(120 + 5, 60), 120);
    EXPECT_EQ(ZENO_round(120 + 5.5, 60), 125.5);
}

TEST(ZenoExport, LinesOfAKnownReport)
{
    NET_ZENO_Report r;
    ZENO_clear(&r);
    FTIME when;
    ASSERT_TRUE(ZENO_parse(line("15/06/25", "12:00:00").c_str(), &r, &when));
    char out[512];
    // TRUE converts the units and FALSE keeps the metric ones: 3.2 m/s becomes 7.16 mph, 20.1 C
    // becomes 20.1 * 1.8 + 32 = 68.18 F, and 1013.2 hPa becomes 29.92 inches of mercury.
    ZENO_export_line(r, utc(2015, 6, 25, 12, 0, 0), TRUE, out, sizeof out);
    EXPECT_STREQ(out, "1.00,2015,06,25,12,00,00,7.16,14.32,180,00,55,00,68.18,29.92,0, 0,0,0,68,0,68,0,69,0,0,0,0,0,"
                      "0,0,54,0,0,0,0,0,0,0\n");
    ZENO_export_line(r, utc(2015, 6, 25, 12, 0, 0), FALSE, out, sizeof out);
    EXPECT_STREQ(out, "2.00,2015,06,25,12,00,00,3.20,6.40,180,00,55,00,20.10,1013.20,0, 1,0,0,20,0,20,0,20,0,0,0,0,0,"
                      "0,0,12,0,0,0,0,0,0,0\n");
    // A missing wind speed is 0 in both exports.
    r.ws10m = MVC;
    ZENO_export_line(r, utc(2015, 6, 25, 12, 0, 0), TRUE, out, sizeof out);
    // The first 33 characters end just after "14.", enough to show that the second wind value
    // keeps its number when the first is missing.
    EXPECT_EQ(std::string(out).substr(0, 33), "1.00,2015,06,25,12,00,00,0.00,14.");
}

// Without the Vaisala humidity, it comes from the air temperature and the
// TSL dew point while both lie in -100 to 50 C; the air temperature falls
// back from the RTD to the Vaisala to the TSL sensor.
TEST(ZenoExport, HumidityFallback)
{
    NET_ZENO_Report r;
    ZENO_clear(&r);
    r.va_rh = 40;
    EXPECT_EQ(ZENO_humidity(r), 40);
    r.va_rh = MVC;
    EXPECT_EQ(ZENO_humidity(r), MVC);
    r.tsl_t = 20;
    r.tsl_td = 10;
    EXPECT_EQ(ZENO_air_temp(r), 20);
    // Air at 20 C and a dew point of 10 C give exp(-0.653), about 52 %.
    EXPECT_NEAR(ZENO_humidity(r), 100 * std::exp(5423 * (1 / 293.15 - 1 / 283.15)), 1e-9);
    r.va_t = 15;
    EXPECT_EQ(ZENO_air_temp(r), 15);
    r.rtd2m = 10;
    // The RTD now supplies 10 C, equal to the dew point, so the exponent is 0 and the humidity 100
    // %.
    EXPECT_NEAR(ZENO_humidity(r), 100, 1e-9);
    r.tsl_td = 51;
    EXPECT_EQ(ZENO_humidity(r), MVC);
    r.tsl_td = 10;
    // A value out of range is not a missing one: the air temperature stays at -101 and does not
    // fall back to the 15 C of the Vaisala sensor, so no humidity results.
    r.rtd2m = -101;
    EXPECT_EQ(ZENO_humidity(r), MVC);
}

} // namespace
