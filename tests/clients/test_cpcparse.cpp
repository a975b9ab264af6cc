// Report parsers and conversions of the particle counter and flow meter
// clients.
#include <gtest/gtest.h>

#include <climits>

#include <string>

#include "cpccommon.h"
#include "cpcparse.h"

namespace {

// A zeroed record leaves flow_set false, so a test chooses whether the configured flow counts. The
// flow itself is filled in either way, which lets a case show that it is flow_set, not a nonzero
// flow, that makes a client use it.
CPC_conc conc_with(bool flow_set, double flow = CPC_DEFAULT_FLOW)
{
    CPC_conc c{};
    c.flow_set = flow_set;
    c.flow = flow;
    return c;
}

} // namespace

TEST(CpcConcentration, CountsOverTimeAndFlow)
{
    // The concentration is counts / (seconds * flow) with the flow in cc/s: 500 / (2 * 5) = 50.
    // The first case divides 2358.333333 by the default flow to get 100.
    EXPECT_DOUBLE_EQ(CPC_concentration(2358.333333, 1, CPC_DEFAULT_FLOW), 100.0);
    EXPECT_DOUBLE_EQ(CPC_concentration(500, 2, 5), 50.0);
    // A zero time or flow would divide by zero, and a missing count has no quotient, so these give
    // MVC instead of an infinity or a plausible number.
    EXPECT_EQ(CPC_concentration(500, 0, 5), MVC);
    EXPECT_EQ(CPC_concentration(500, 1, 0), MVC);
    EXPECT_EQ(CPC_concentration(MVC, 1, 5), MVC);
}

// Which flow each newer counter divides by.
TEST(CpcConcentration, FlowFallbacks)
{
    const CPC_conc unset = conc_with(false), set = conc_with(true, 10.0);
    // The order of preference shows in the numbers: a configured flow of 10 wins over the reported
    // 5 (500 / 10 = 50), the reported flow comes next (500 / 5 = 100), and the default serves when
    // neither exists. The 3783 falls back on its own default, 2.0000004 = 0.12 * 16.66667.
    struct {
        const char *what;
        double got, want;
    } rows[] = {
        {"3775 reported flow", CPC3775_concentration(500, 5.0, &unset), 100},
        {"3775 reported flow missing", CPC3775_concentration(2358.333333, MVC, &unset), 100},
        {"3775 key over reported", CPC3775_concentration(500, 5.0, &set), 50},
        {"3775 count missing", CPC3775_concentration(MVC, 5.0, &unset), MVC},
        {"3783 default flow", CPC3783_flow(&unset), 2.0000004},
        {"3783 key", CPC3783_flow(&set), 10},
    };
    // The missing value is a marker, not a quantity: only itself matches.
    for (auto &r : rows) {
        if (r.want == MVC)
            EXPECT_EQ(r.got, MVC) << r.what;
        else
            EXPECT_NEAR(r.got, r.want, 1e-9) << r.what;
    }

    CPC3781_D d{0, 2.0, 1000};
    // The measured flow is in l/min and is turned into cc/s by 16.66667, so 0.3 becomes about 5
    // and 1000 / (2.0 * 5) is about 100. The configured 10 is already in cc/s and gives 1000 /
    // (2.0 * 10) = 50.
    EXPECT_NEAR(CPC3781_concentration(&d, 0.3, &unset), 1000 / (2.0 * 0.3 * 16.66667), 1e-9);
    EXPECT_NEAR(CPC3781_concentration(&d, 0.3, &set), 50, 1e-9);
    // Unlike the 3775, this counter has no default to fall back on: a missing or zero measured
    // flow makes the result missing.
    EXPECT_EQ(CPC3781_concentration(&d, MVC, &unset), MVC);
    EXPECT_EQ(CPC3781_concentration(&d, 0, &unset), MVC);
    // With a configured flow the measured one is not needed, so its absence does no harm.
    EXPECT_NEAR(CPC3781_concentration(&d, MVC, &set), 50, 1e-9);
}

TEST(CpcReports, CountPairsAndDigitLines)
{
    int a, b;
    EXPECT_TRUE(CPC_parse_count_pair("1,2358", &a, &b));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2358);
    // A count pair takes no negative numbers, although CPC_parse_pair accepts them when its lower
    // limit allows it.
    EXPECT_FALSE(CPC_parse_count_pair("1,-5", &a, &b));
    EXPECT_FALSE(CPC_parse_count_pair("READY", &a, &b));
    // Blanks around the digits are allowed. A decimal point or a comma is not, which keeps
    // readings and pairs from passing as a plain number.
    EXPECT_TRUE(CPC_digits_only(" 12 \t"));
    EXPECT_FALSE(CPC_digits_only("22.5"));
    EXPECT_FALSE(CPC_digits_only("1,2"));
}

TEST(CpcReports, ReadAllReplyOf3775)
{
    NET_CPC_3775_Instant in{};
    WORD st = 0;
    // The status word is hexadecimal, the liquid reading is the number in the parentheses of the
    // last field, and the pressure goes from kPa to hPa: 98.5 becomes 985.
    ASSERT_TRUE(CPC3775_parse_rall("512.0,00A1,39.0,10.0,40.0,30.0,98.5,40.2,3.1,72,FULL (1234)", &in, &st));
    EXPECT_EQ(st, 0x00A1);
    EXPECT_EQ(in.liquid, 1234);
    EXPECT_DOUBLE_EQ(in.display_concentration, 512);
    EXPECT_DOUBLE_EQ(in.T_saturator, 39);
    EXPECT_DOUBLE_EQ(in.T_condenser, 10);
    EXPECT_DOUBLE_EQ(in.P_ambient, 985);
    EXPECT_DOUBLE_EQ(in.I_laser, 72);
    // 1e308 fits a double but ten times that does not. The reply as a whole stays good and only
    // the pressure is missing.
    ASSERT_TRUE(CPC3775_parse_rall("512.0,00A1,39.0,10.0,40.0,30.0,1e308,40.2,3.1,72,FULL (1234)", &in, &st));
    EXPECT_EQ(in.P_ambient, MVC) << "kPa to hPa overflows";
    // The first line has every field, but its last one lacks the parentheses that hold the liquid
    // reading. The second stops before that field and the third after the status.
    for (const char *bad : {"512.0,00A1,39.0,10.0,40.0,30.0,98.5,40.2,3.1,72,1234",
                            "512.0,00A1,39.0,10.0,40.0,30.0,98.5,40.2,3.1,72", "512.0,00A1"})
        EXPECT_FALSE(CPC3775_parse_rall(bad, &in, &st)) << bad;
}

TEST(CpcReports, RecordsOf3783And3781)
{
    CPC3783_D d{};
    ASSERT_TRUE(CPC3783_parse_D("D,0,1,0010,2000.0,0,0.980,3920.001,2500,0,1200", &d));
    EXPECT_EQ(d.status, 0x10);
    EXPECT_DOUBLE_EQ(d.live, 0.98);
    EXPECT_DOUBLE_EQ(d.v_pulse, 1200);
    // The leading letter decides the record type, so a line with the right number of fields is
    // still refused under another letter. The next case keeps the letter and drops the last field.
    EXPECT_FALSE(CPC3783_parse_D("S,0,1,0010,2000.0,0,0.980,3920.001,2500,0,1200", &d));
    EXPECT_FALSE(CPC3783_parse_D("D,0,1,0010,2000.0,0,0.980,3920.001,2500,0", &d));
    NET_CPC_3783_Instant i3{};
    ASSERT_TRUE(CPC3783_parse_S("S,1010.0,450.0,12.0,60.0,40.0,20.0,25.0", &i3));
    EXPECT_DOUBLE_EQ(i3.T_inlet, 25.0);
    EXPECT_FALSE(CPC3783_parse_S("S,1010.0,450.0", &i3));

    NET_CPC_3781_Instant in{};
    CPC3781_D c{};
    // Known letters that carry nothing for the client are OTHER, whatever follows them. BAD is for
    // an unknown letter and for a D or S record with too few fields, so a cut record is not
    // mistaken for a harmless one.
    struct {
        const char *line;
        CPC3781_kind kind;
    } rows[] = {{"D,0,00C0,0,0,0.95,14250", CPC3781_COUNT}, {"S,300.0,1005.0,39.0,60.0,40.0", CPC3781_HOUSEKEEPING},
                {"A,1,2", CPC3781_OTHER},                  {"C", CPC3781_OTHER},
                {"L,x", CPC3781_OTHER},                    {"X,1,2", CPC3781_BAD},
                {"D,0,00C0,0,0,0.95", CPC3781_BAD},        {"S,300.0,1005.0", CPC3781_BAD}};
    for (auto &r : rows)
        EXPECT_EQ(CPC3781_parse(r.line, &c, &in), r.kind) << r.line;
    // The loop above passes several lines through the same two records, so each is parsed again
    // here to tie the values below to one known line.
    CPC3781_parse("D,0,00C0,0,0,0.95,14250", &c, &in);
    EXPECT_EQ(c.status, 0xC0);
    CPC3781_parse("S,300.0,1005.0,39.0,60.0,40.0", &c, &in);
    // The record gives the flow in thousandths of the unit kept, so 300.0 is stored as 0.3. The
    // pressure is stored as sent.
    EXPECT_DOUBLE_EQ(in.Q, 0.3);
    EXPECT_DOUBLE_EQ(in.P, 1005);
}

TEST(BmiLabels, ExtractionAndLines)
{
    char v[64];
    // The label matches in either case, at the start of the text or after a blank or tab, and its
    // value ends at the next white space. XCONCN is therefore not CONCN, and the line end does not
    // get into the value.
    EXPECT_TRUE(BMI_extract_label("CONCN=12.5 OPTCT=40", "concn=", v, sizeof v));
    EXPECT_STREQ(v, "12.5");
    EXPECT_TRUE(BMI_extract_label("a\tSMPFL=300\r\n", "SMPFL=", v, sizeof v));
    EXPECT_STREQ(v, "300");
    EXPECT_FALSE(BMI_extract_label("XCONCN=1", "CONCN=", v, sizeof v));
    EXPECT_FALSE(BMI_extract_label("", "CONCN=", v, sizeof v));

    BMI_line l;
    struct {
        const char *line;
        // FILLC alone does not make a line acceptable, though its value is read when an accepted
        // label stands on the same line, as the longer line below shows.
        bool accepted;
    } rows[] = {{"CONCN=1500", true}, {"condp=50", true}, {"ERRNM=3", true},
                {"FILLC=7", false},   {"NOISE=1", false}, {"", false}};
    for (auto &r : rows)
        EXPECT_EQ((bool)BMI_parse_line(r.line, &l), r.accepted) << r.line;

    // Values are converted on the way in: the flows 250 and 300 become 0.25 and 0.3, while the
    // pulse widths 50 and 80 become percentages of 20 and 40. The error and fill numbers are kept
    // as sent.
    ASSERT_TRUE(BMI_parse_line("condp=50 SATFL=250 SMPFL=300 OPTCP=80 ERRNM=4 FILLC=9", &l));
    EXPECT_DOUBLE_EQ(l.v[BMI_PCT1], 20);
    EXPECT_DOUBLE_EQ(l.v[BMI_Q2], 0.25);
    EXPECT_DOUBLE_EQ(l.v[BMI_Q1], 0.3);
    EXPECT_DOUBLE_EQ(l.v[BMI_PCT4], 40);
    EXPECT_DOUBLE_EQ(l.v[BMI_ERR], 4);
    EXPECT_DOUBLE_EQ(l.v[BMI_FILL], 9);
    // The line has no CONCN, and the have flag is how a caller tells that from a value of zero.
    EXPECT_FALSE(l.have[BMI_N]);
}

TEST(PulseLines, LengthDigitsAndChannel)
{
    double counts = -1;
    BOOL ignored;
    struct {
        const char *line;
        int channel;
        bool ok, ignored;
        double counts;
    } rows[] = {
        {"abcdefghijklmn", 1, true, true, -1},           // 14 characters: ignored whatever they hold
        {"12345678901234a", 1, false, false, -1},        // 15 with a letter
        {"   100    200    300  ", 2, true, false, 200}, // second column
        {"   100    200         ", 3, false, false, -1}, // no third column
        {"\t 1650   20   30   40", 1, true, false, 1650},
    };
    for (auto &r : rows) {
        // The count is reset for each row so that a result of an earlier row cannot satisfy a
        // later one.
        counts = -1;
        BOOL ok = PULSE_parse(r.line, r.channel, &counts, &ignored);
        EXPECT_EQ((bool)ok, r.ok) << r.line;
        // The ignored flag is read only after a successful parse, and the count only when the line
        // was not ignored; the other outputs are not relied on.
        if (ok) {
            EXPECT_EQ((bool)ignored, r.ignored) << r.line;
            if (!ignored) {
                EXPECT_DOUBLE_EQ(counts, r.counts) << r.line;
            }
        }
    }
    // A channel that is absent or below 1 selects the first column, so the parser gets a usable
    // column number.
    EXPECT_EQ(PULSE_channel(nullptr), 1);
    EXPECT_EQ(PULSE_channel("0"), 1);
    EXPECT_EQ(PULSE_channel("-2"), 1);
    EXPECT_EQ(PULSE_channel("3"), 3);
}

TEST(Cpc3703Lines, Units)
{
    // The value and the factor that brings it to a count per cc are returned apart: 12.5 per litre
    // comes with 0.001, a value per cc with 1.
    struct {
        const char *line;
        bool ok;
        double value, factor;
    } rows[] = {
        {"    400.00 pt/cc", true, 400, 1},
        {"1234 pt/cc", true, 1234, 1},
        {"  12.5 pt/lt", true, 12.50, 0.001}, // the blank before the units reads as 0
        {"1234 pt/lt", true, 12340, 0.001},
        {"pt/cc", false, 0, 0}, // units at the very start
        {"pt/lt 12", false, 0, 0},
        {"400.0 p/cc", false, 0, 0},
    };
    for (auto &r : rows) {
        double v = 0, f = 0;
        EXPECT_EQ((bool)CPC3703_parse(r.line, &v, &f), r.ok) << r.line;
        if (r.ok) {
            EXPECT_DOUBLE_EQ(v, r.value) << r.line;
            EXPECT_DOUBLE_EQ(f, r.factor) << r.line;
        }
    }
    // The reading is rescaled by the default flow over the actual one, so half the flow doubles
    // 400 to 800. At a flow of 1 the factor is above 20 and 1e308 no longer fits.
    EXPECT_DOUBLE_EQ(CPC3703_concentration(400, 1, CPC_DEFAULT_FLOW), 400);
    EXPECT_DOUBLE_EQ(CPC3703_concentration(400, 1, CPC_DEFAULT_FLOW / 2), 800);
    EXPECT_EQ(CPC3703_concentration(MVC, 1, CPC_DEFAULT_FLOW), MVC);
    EXPECT_EQ(CPC3703_concentration(400, 1, 0), MVC);
    EXPECT_EQ(CPC3703_concentration(1e308, 1, 1), MVC) << "overflow";
}

TEST(FlowMeters, Conversions)
{
    double T, P, Q, V;
    ASSERT_TRUE(TMF_parse("1.000,21.1,101.325", &T, &P, &Q));
    EXPECT_DOUBLE_EQ(P, 1013.25);
    EXPECT_DOUBLE_EQ(Q, 0.9282607218106436);
    EXPECT_DOUBLE_EQ(T, 21.1);
    // A run of blanks, tabs and commas separates fields like a single comma; the empty place
    // between the two commas does not shift the pressure.
    ASSERT_TRUE(TMF_parse("1.000 \t21.1,,101.325", &T, &P, &Q));
    EXPECT_DOUBLE_EQ(P, 1013.25);
    // A flow that is not finite spoils only the flow. A pressure that is not finite spoils both,
    // because the flow is calculated with it.
    ASSERT_TRUE(TMF_parse("nan,21.1,101.325", &T, &P, &Q));
    EXPECT_EQ(Q, MVC);
    ASSERT_TRUE(TMF_parse("1.0,21.1,inf", &T, &P, &Q));
    EXPECT_EQ(P, MVC);
    EXPECT_EQ(Q, MVC);
    EXPECT_FALSE(TMF_parse("1.000,21.1", &T, &P, &Q));
    // Products that overflow are missing.
    ASSERT_TRUE(TMF_parse("1.0,21.1,1e308", &T, &P, &Q));
    EXPECT_EQ(P, MVC);
    EXPECT_EQ(Q, MVC);
    // The pressure of 100000 hPa fits, so it is kept; scaling 1e308 by it does not fit, so the
    // flow alone is missing.
    ASSERT_TRUE(TMF_parse("1e308,21.1,10000", &T, &P, &Q));
    EXPECT_DOUBLE_EQ(P, 100000);
    EXPECT_EQ(Q, MVC);

    ASSERT_TRUE(VC_parse_velocity("100 ft/m", VC_DEFAULT_AREA, &V, &Q));
    // Feet per minute become metres per second: 100 * 0.3048 / 60 = 0.508.
    EXPECT_DOUBLE_EQ(V, 0.508);
    EXPECT_NEAR(Q, 957.56, 0.005);
    ASSERT_TRUE(VC_parse_velocity("0.508 m/s", VC_DEFAULT_AREA, &V, &Q));
    EXPECT_DOUBLE_EQ(V, 0.508);
    ASSERT_TRUE(VC_parse_velocity("nan ft/m", VC_DEFAULT_AREA, &V, &Q));
    EXPECT_EQ(V, MVC);
    EXPECT_EQ(Q, MVC);
    EXPECT_FALSE(VC_parse_velocity("", VC_DEFAULT_AREA, &V, &Q));
    ASSERT_TRUE(VC_parse_velocity("1e308 m/s", VC_DEFAULT_AREA, &V, &Q));
    // The velocity needs no conversion and is kept, while the flow derived from it overflows. Each
    // output is judged on its own.
    EXPECT_EQ(V, 1e308);
    EXPECT_EQ(Q, MVC);

    // The literal is split because F and C are hexadecimal digits and would otherwise be read as
    // part of the \xB0 escape.
    ASSERT_TRUE(VC_parse_temp("77.0 \xB0" "F", &T));
    EXPECT_NEAR(T, 25.2, 1e-12);
    // Without a unit the number is taken as Celsius. In the next case only the F matters, not the
    // character before it.
    ASSERT_TRUE(VC_parse_temp("77.0", &T));
    EXPECT_DOUBLE_EQ(T, 77.0);
    ASSERT_TRUE(VC_parse_temp("77.0 XF", &T));
    EXPECT_NEAR(T, 25.2, 1e-12);
    ASSERT_TRUE(VC_parse_temp("25.0 \xB0" "C", &T));
    EXPECT_DOUBLE_EQ(T, 25.0);
    EXPECT_FALSE(VC_parse_temp(" \t", &T));
}

// "chan": the whole text for the mass flowmeter, the first character for
// the velocity meter, case ignored.
TEST(FlowMeters, ChannelRules)
{
    struct {
        const char *chan;
        int tmf, vc;
    } rows[] = {{"T", FM_T, FM_T},  {"p", FM_P, -1},    {"q", FM_Q, FM_Q},       {"Qx", -1, FM_Q},
                {"v", -1, FM_V},    {"Temp", -1, FM_T}, {"velocity", -1, FM_V}, {"", -1, -1},
                {"X", -1, -1}};
    for (auto &r : rows) {
        EXPECT_EQ(TMF_channel(r.chan), r.tmf) << r.chan;
        EXPECT_EQ(VC_channel(r.chan), r.vc) << r.chan;
    }
}

// The sizer's bin and housekeeping lines; values whose conversion overflows
// are missing.
TEST(SemsLines, BinsAndHousekeeping)
{
    // Bin 1 gets 1e300 and the others 1e-8. With conversion on, the factor is 1e9: 1e-8 becomes 10
    // and 1e300 overflows to missing. With it off, the same line comes back unchanged.
    std::string line = "S";
    for (int i = 0; i < SEMS_BINS; i++)
        line += i == 1 ? ",1e300" : ",1e-8";
    double v[SEMS_BINS];
    ASSERT_TRUE(SEMS_parse_bins(line.c_str(), TRUE, v));
    EXPECT_DOUBLE_EQ(v[0], 10);
    EXPECT_EQ(v[1], MVC);
    ASSERT_TRUE(SEMS_parse_bins(line.c_str(), FALSE, v));
    EXPECT_EQ(v[1], 1e300);
    EXPECT_FALSE(SEMS_parse_bins("S,1,2,3", TRUE, v));

    PHYSUNITS_poly cal[SEMS_N_CALS];
    // Humidity gets a gain of 100, so 0.4 reads as 40 and 1e307 overflows; the other channels pass
    // unchanged.
    for (int c = 0; c < SEMS_N_CALS; c++)
        PHYSUNITS_buildpoly(&cal[c], c == SEMS_C_RH ? "0.0,100.0" : "0.0,1.0");
    NET_SEMS_Info in{};
    ASSERT_TRUE(SEMS_parse_info("V,300,0.4,980,1500,990,3.0,3.1,0.3,283.15,45", cal, &in));
    // The sample and condenser temperatures arrive in kelvin, 300 becoming 26.85 and 283.15
    // becoming 10. The saturator's 45 is stored as sent.
    EXPECT_NEAR(in.T, 26.85, 1e-9);
    EXPECT_DOUBLE_EQ(in.rh, 40);
    EXPECT_DOUBLE_EQ(in.T_CPC_condenser, 10);
    EXPECT_DOUBLE_EQ(in.T_CPC_saturator, 45);
    ASSERT_TRUE(SEMS_parse_info("V,300,1e307,980,1500,990,3.0,3.1,0.3,283.15,45", cal, &in));
    EXPECT_EQ(in.rh, MVC);
    EXPECT_FALSE(SEMS_parse_info("V,300,0.4", cal, &in));
    for (PHYSUNITS_poly &p : cal)
        PHYSUNITS_freepoly(&p);
}

// The streamed analysers' lines and the carbon analyser's report.
TEST(StreamedLines, HygrometerLaserAndCarbon)
{
    BOOL alarm, cycle, lone;
    double v[3];
    ASSERT_TRUE(HYGRO_parse("OK Td 5.00 T 20.00 RH 40.0", &alarm, &cycle, v));
    EXPECT_FALSE(alarm);
    EXPECT_FALSE(cycle);
    // The array order is T, Td, RH, not the order of the line, where Td comes first.
    EXPECT_DOUBLE_EQ(v[0], 20);
    EXPECT_DOUBLE_EQ(v[1], 5);
    EXPECT_DOUBLE_EQ(v[2], 40);
    // A line with alarm and cycle words is accepted without any readings. An OK line is refused
    // when T and RH are absent.
    ASSERT_TRUE(HYGRO_parse("ALARM ABC CYCLE", &alarm, &cycle, v));
    EXPECT_TRUE(alarm);
    EXPECT_TRUE(cycle);
    EXPECT_FALSE(HYGRO_parse("OK Td 5.00", &alarm, &cycle, v));

    ASSERT_TRUE(TDL_parse("  12.5 1013.2 21.5", v, &lone));
    EXPECT_FALSE(lone);
    // The columns are stored in reverse: the last number goes to v[0] and the first to v[2].
    EXPECT_DOUBLE_EQ(v[0], 21.5);
    EXPECT_DOUBLE_EQ(v[2], 12.5);
    // A single number is accepted and flagged through lone, so the caller can tell it from a data
    // line. Two numbers are neither and are refused.
    ASSERT_TRUE(TDL_parse("42", v, &lone));
    EXPECT_TRUE(lone);
    EXPECT_FALSE(TDL_parse("12.5 1013.2", v, &lone));

    NET_ECOC_Report r{};
    ASSERT_TRUE(ECOC_parse("ECOC,2026-12-26,12:00,1,2.500,1.250,3.5,500,4.5,21.0,760,10.5,1234,2981.5", &r));
    EXPECT_DOUBLE_EQ(r.X1, 2.5);
    // The flow is scaled by a thousandth (500 to 0.5), the pressure goes from mmHg to hPa (760 to
    // 1013.25), and the last field is in tenths of a kelvin: 2981.5 is 298.15 K, or 25 degrees C.
    EXPECT_DOUBLE_EQ(r.Qt, 0.5);
    EXPECT_NEAR(r.P, 1013.25, 1e-9);
    EXPECT_NEAR(r.T2, 24.999999999999, 1e-9);
    ASSERT_TRUE(ECOC_parse("ECOC,2026-12-26,12:00,1,2.500,1.250,3.5,500,4.5,21.0,1.5e308,10.5,1234,2981.5", &r));
    EXPECT_EQ(r.P, MVC) << "mmHg to hPa overflows";
    EXPECT_FALSE(ECOC_parse("ECOC,2026-12-26,12:00,1,2.500", &r));
}

// Numbers that do not fit an int make the reply bad, never the number they
// wrap to ("1,4294967796" once read as counts of 500).
TEST(CpcReports, NumbersThatDoNotFitMakeTheReplyBad)
{
    int a = -9, b = -9;
    // The values sit just past INT_MAX, past 32 bits and past 64 bits, in either place of the
    // pair. 4294967297 would wrap to a harmless looking 1.
    for (const char *bad : {"1,4294967796", "4294967297,500", "2147483648,1", "1,2147483648", "1,99999999999999999999"}) {
        EXPECT_FALSE(CPC_parse_count_pair(bad, &a, &b)) << bad;
        EXPECT_FALSE(CPC_parse_pair(bad, INT_MIN, &a, &b)) << bad;
    }
    EXPECT_FALSE(CPC_parse_pair("-2147483649,0", INT_MIN, &a, &b));
    EXPECT_FALSE(CPC_parse_pair("1;2", INT_MIN, &a, &b));
    // The limits themselves are valid. The second argument is the lowest value allowed, so INT_MIN
    // lets the -3 through.
    EXPECT_TRUE(CPC_parse_pair("-3,2147483647", INT_MIN, &a, &b));
    EXPECT_EQ(a, -3);
    EXPECT_EQ(b, INT_MAX);
    for (const char *bad : {"4294967297", "2147483648", "-1", "", "s"})
        EXPECT_FALSE(CPC_parse_int(bad, 0, &a)) << bad;
    EXPECT_TRUE(CPC_parse_int(" 12 ", 0, &a));
    EXPECT_EQ(a, 12);

    NET_CPC_3775_Instant in{};
    WORD st = 0;
    // 4294968530 is 2^32 + 1234, which would wrap to the liquid reading of the good reply above.
    EXPECT_FALSE(CPC3775_parse_rall("512.0,00A1,39.0,10.0,40.0,30.0,98.5,40.2,3.1,72,FULL (4294968530)", &in, &st));
    BMI_line l;
    // One number that does not fit rejects the whole line, even beside a good CONCN and whichever
    // of the two comes first.
    for (const char *bad : {"CONCN=1500 ERRNM=4294967299", "FILLC=2147483648 CONCN=1500"})
        EXPECT_FALSE(BMI_parse_line(bad, &l)) << bad;
}
