// METAR reports: the stream buffer, the delimiters and the groups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "metar_report.h"

namespace {

// Expected wind speed is in metres a second, temperatures in degrees Celsius and pressure in
// hectopascals. MVC marks a value the report does not give; rows with ok false have their values
// ignored.
struct ParseCase {
    const char *what;
    const char *report;
    double altitude;
    bool ok;
    double ws, wd, t, td, p;
};

// Takes the altimeter digits as hundredths of an inch of mercury and the altitude in metres. The
// outer exponent is 1 / 0.1903, so at altitude 0 the powers cancel and 2992 gives 1013.2 hPa; at
// 1000 m it gives about 998.1. At 1e6 m the subtracted 13.13 exceeds 2992 to the power 0.1903,
// about 4.59, and the power of a negative base is NaN, which is why that row expects MVC.
double pressure(double a, double alt)
{
    return std::pow(std::pow(a, 0.1903) - 0.00001313 * alt, 5.254860746190226) / 100 * 33.86389;
}

// Each group is found by its shape wherever it stands; what a report does
// not give, or gives as slashes, is missing.
TEST(MetarParse, Table)
{
    const double kn = 0.514444444;
    const double std_p = 29.92 * 33.86389;
    // One group found is enough for success, and the others are then missing; only a report with
    // none of them fails. A group must have its full shape: 27015 without a unit is no wind, and
    // neither A299 nor Q10130 is an altimeter setting. Knots are converted, so 27015G25KT gives
    // 270 degrees and 15 * 0.5144 = 7.72 m/s, while MPS is taken as it stands.
    const ParseCase cases[] = {
        {"gusts ignored", "METAR KDEN 121853Z 27015G25KT 10SM M05/M08 A2992", 0, true, 15 * kn, 270, -5, -8, std_p},
        {"variable wind", "METAR KDEN 121853Z VRB03KT 10SM 12/08 A2992", 0, true, 3 * kn, MVC, 12, 8, std_p},
        {"AUTO before the wind", "METAR KDEN 121853Z auto 09010KT 10SM 12/M01 A3001", 0, true, 10 * kn, 90, 12, -1,
         pressure(3001, 0)},
        {"altitude 1000", "METAR KDEN 121853Z 27015KT M05/M08 A2992", 1000, true, 15 * kn, 270, -5, -8,
         pressure(2992, 1000)},
        {"runway visual range and a fraction of a mile are no temperature",
         "METAR KSEA 121853Z 18010KT 1/2SM R16L/2400V4000FT FG VV002 08/07 A3001", 0, true, 10 * kn, 180, 8, 7,
         pressure(3001, 0)},
        {"runs of blanks", "METAR  KDEN 121853Z  27015KT\t 10SM  M05/M08   A2992", 0, true, 15 * kn, 270, -5, -8,
         std_p},
        {"three-digit speed and gust", "METAR KXYZ 121853Z 270105G130KT 10SM 12/08 A2992", 0, true, 105 * kn, 270, 12,
         8, std_p},
        {"Q in hectopascals", "METAR EGLL 121850Z 24012KT 210V270 9999 FEW030 12/08 Q1013", 0, true, 12 * kn, 240, 12,
         8, 1013},
        {"metres a second", "METAR UUEE 121830Z 27005MPS 9999 M05/M08 Q1020", 0, true, 5, 270, -5, -8, 1020},
        {"calm", "METAR KDEN 121853Z 00000KT 10SM 12/08 A2992", 0, true, 0, 0, 12, 8, std_p},
        {"wind of slashes", "METAR KXYZ 121853Z AUTO /////KT 10SM 12/08 A2992", 0, true, MVC, MVC, 12, 8, std_p},
        {"no dew point", "METAR KXYZ 121853Z 27015KT 10SM M02/ A2992", 0, true, 15 * kn, 270, -2, MVC, std_p},
        {"temperature of slashes", "METAR KXYZ 121853Z 27015KT 10SM /////  A2992", 0, true, 15 * kn, 270, MVC, MVC,
         std_p},
        {"altimeter of slashes, station up", "METAR KXYZ 121853Z 27015KT 10SM 12/08 A////", 1000, true, 15 * kn, 270,
         12, 8, MVC},
        {"a reduction past zero is no pressure", "METAR KDEN 121853Z 27015KT M05/M08 A2992", 1e6, true, 15 * kn, 270,
         -5, -8, MVC},
        {"no wind group", "METAR KDEN 121853Z 2701 27015 M05/M08 A2992", 0, true, MVC, MVC, -5, -8, std_p},
        {"no temperature group", "METAR KDEN 121853Z 27015KT 10SM A2992", 0, true, 15 * kn, 270, MVC, MVC, std_p},
        {"no altimeter group", "METAR KDEN 121853Z 27015KT M05/M08 A299 Q10130", 0, true, 15 * kn, 270, -5, -8, MVC},
        // The international end of a report stays on the last group with
        // the default delimiters.
        {"Q ending in =", "METAR EGLL 121850Z 24012KT 9999 12/08 Q1015=", 0, true, 12 * kn, 240, 12, 8, 1015},
        {"A ending in =", "METAR KDEN 121853Z 27015KT 10SM M05/M08 A2992=", 0, true, 15 * kn, 270, -5, -8, std_p},
        {"= then a carriage return", "METAR KDEN 121853Z 27015KT M05/M08 A2992=\r", 0, true, 15 * kn, 270, -5, -8,
         std_p},
        {"NOSIG=", "METAR EGLL 121850Z 24012KT 9999 12/08 Q1013 NOSIG=", 0, true, 12 * kn, 240, 12, 8, 1013},
        {"= alone", "METAR EGLL 121850Z 24012KT 9999 12/08 Q1013 =", 0, true, 12 * kn, 240, 12, 8, 1013},
        {"no group at all", "METAR KDEN 121853Z NIL", 0, false, 0, 0, 0, 0, 0},
        {"nothing but =", "METAR KDEN 121853Z NIL=", 0, false, 0, 0, 0, 0, 0},
        {"too few fields", "METAR KDEN", 0, false, 0, 0, 0, 0, 0},
    };
    for (const ParseCase &c : cases) {
        // A fresh report for each row keeps values of the row before from passing as this one's.
        NET_METAR_Report r{MVC, MVC, MVC, MVC, MVC, -1};
        const bool ok = METAR_parse(c.report, c.altitude, &r);
        EXPECT_EQ(ok, c.ok) << c.what;
        // A wrong verdict has been reported just above; the values mean something only when
        // success was both expected and given.
        if (!ok || !c.ok)
            continue;
        // The missing value only matches itself.
        for (auto [got, want, name] : {std::tuple{r.WS, c.ws, "WS"}, {r.WD, c.wd, "WD"}, {r.T, c.t, "T"},
                                       {r.TD, c.td, "TD"}, {r.P, c.p, "P"}}) {
            if (want == MVC)
                EXPECT_EQ(got, MVC) << c.what << ": " << name;
            else
                EXPECT_NEAR(got, want, 1e-6) << c.what << ": " << name;
        }
    }
    // Plain numbers here check the result apart from the knot factor and the pressure formula that
    // the table shares.
    NET_METAR_Report r{};
    ASSERT_TRUE(METAR_parse("METAR KDEN 121853Z 27015G25KT M05/M08 A2992", 0, &r));
    EXPECT_NEAR(r.WS, 7.72, 0.005);
    EXPECT_NEAR(r.P, 1013.2, 0.05);
    EXPECT_LT(pressure(2992, 1000), r.P);
}

TEST(MetarDelimiters, FromHex)
{
    EXPECT_EQ(METAR_from_hex("0D0A"), "\r\n");
    EXPECT_EQ(METAR_from_hex("3d"), "=");
    // The length is given because the zero byte would otherwise end the string at once.
    EXPECT_EQ(METAR_from_hex("zz41"), std::string("\0A", 2)) << "an invalid digit counts as 0";
    EXPECT_EQ(METAR_from_hex("414"), "A") << "a lone digit is dropped";
    // The 200 digits would make 100 bytes; the result is cut at the limit.
    EXPECT_EQ(METAR_from_hex(std::string(200, 'A').c_str()).size(), METAR_MAX_DELIMITERS);
}

// Adds bytes and takes out at most one report. Whatever follows that report stays in the stream
// for the next call, so the order of calls matters.
std::string feed(METAR_stream *s, const std::string &bytes, const std::string &delims = "\r\n")
{
    METAR_add(s, bytes.data(), bytes.size());
    std::string r;
    return METAR_next_report(s, delims, &r) ? r : "<none>";
}

TEST(MetarStream, NoiseDelimitersAndCuts)
{
    // One stream runs through all the steps, each building on what the last one left. METRO is a
    // false start, and in MMMETAR the search must begin again at a later M.
    METAR_stream s;
    EXPECT_EQ(feed(&s, "xxMETRO MMMETAR KAAA 1 2\r\nMETAR KBBB"), "METAR KAAA 1 2");
    EXPECT_EQ(feed(&s, " 3 4"), "<none>") << "no delimiter yet";
    EXPECT_EQ(feed(&s, "\r\n"), "METAR KBBB 3 4");
    // A start cut by a read is kept for the rest.
    EXPECT_EQ(feed(&s, "noiseMET"), "<none>");
    // With the default delimiters "=" is an ordinary character and stays in the report. Either
    // delimiter alone ends one, as the single line feed shows next.
    EXPECT_EQ(feed(&s, "AR KCCC 5="), "<none>");
    EXPECT_EQ(feed(&s, "\n"), "METAR KCCC 5=");
    METAR_empty(&s);
    EXPECT_EQ(feed(&s, "METAR KDDD 6=more", "="), "METAR KDDD 6");
    // The delimiter is taken out with the report, which leaves the four bytes of "more".
    EXPECT_EQ(s.n, 4u);
}

TEST(MetarStream, DropsTheOldest512)
{
    METAR_stream s;
    // The start goes with the oldest 512 bytes; the rest holds no "M".
    EXPECT_EQ(feed(&s, "METAR " + std::string(600, 'x') + "\r"), "<none>");
    // Of 607 bytes, 95 are left after the drop; as no report can start in them, they go too.
    EXPECT_EQ(s.n, 0u);
    EXPECT_EQ(feed(&s, "METAR KEEE 7\r"), "METAR KEEE 7");
    std::string big(2000, 'y');
    // Called without METAR_next_report, so adding alone must keep the stream within its bound,
    // even for one block larger than that.
    METAR_add(&s, big.data(), big.size());
    EXPECT_LE(s.n, 512u);
}

} // namespace
