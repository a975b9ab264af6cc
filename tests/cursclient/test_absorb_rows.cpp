// The PSAP, PSAP-3W, MAAP, CAPS, PAX and aethalometer displays' rows and status rows as functions of
// their records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "displays/absorb_kinds.h"
#include "row_grid.h"

namespace {

using namespace rowgrid;

// The wanted lines are indexed by window row, with the first and last row blank. Readings without
// a value leave their label alone, but the PSAP's two intensities are integers and start out as a
// visible 0.
TEST(AbsorbRows, FreshScreens)
{
    struct Case {
        const char *name;
        Screen s;
        std::vector<std::string> want;
    } cases[] = {
        {"psap", render(PSAP_kind, fresh<PSAP_prv_data>(PSAP_kind)),
         {"", " Bap (1/Mm):", " Flow (slpm):", " Transmittance:", " Tr correction:", " I Sample:             0",
          " I Reference:          0", " I sam rsd:", " I ref rsd:", " I Normalized:", " dI:", " Bap(I) (1/Mm):",
          "          NO COMMS", ""}},
        {"psap3", render(PSAP3_kind, fresh<PSAP3_prv_data>(PSAP3_kind)),
         {"", "                   Blue        Green            Red", " Bap (1/Mm):", " Bap(I) (1/Mm):",
          " Transmittance:", " I_sample:", " I_reference:", " I_sam rsd:", " I_ref rsd:", " I_normalized:", " dI:",
          " Flow (slpm):", "                         NO COMMS", ""}},
        {"maap", render(MAAP_kind, fresh<MAAP_prv_data>(MAAP_kind)),
         {"", " Bap (1/Mm):", " Tr:", " BC conc (ug/m3):", " SSA:", " Flow (slpm):", " P Orifice (hPa):",
          " P Pump (hPa):", " P Ambient (hPa):", " T Ambient (C):", " T Measure (C):", " T System (C):",
          " SRef/SZRef:             /", " S0/SZ0:                 /", " S135/SZ135:             /",
          " S165/SZ165:             /", "             NO COMMS", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, c.s.lines) << c.name;
    // Times that are not yet known start as -1, not 0, which would be a valid time.
    auto m = fresh<MAAP_prv_data>(MAAP_kind);
    EXPECT_EQ(-1, m.filter.filter_time);
    EXPECT_EQ(-1, m.report.start_time);
    auto p = fresh<PSAP_prv_data>(PSAP_kind);
    EXPECT_EQ(-1, p.avg.start_time);
    EXPECT_FALSE(p.filter_status.changing_filter);
}

// PSAP absorption in m-1 shown times 1e6; a missing one stays blank.
TEST(AbsorbRows, PsapValues)
{
    auto p = fresh<PSAP_prv_data>(PSAP_kind);
    p.status.have_comms = TRUE;
    // Shown with one decimal: 12.34e-6 times 1e6 is 12.34, so the row reads 12.3.
    p.instant.bap = 12.34e-6;
    // MVC marks a missing value, so the Bap(I) row keeps its label and shows no number.
    p.instant.bap_I = MVC;
    // In binary 1.005 lies just below the halfway point and gives 1.00. The 0.8125 on the next
    // line is an exact tie and is expected as 0.813, so ties round away from zero; rounding half
    // to even would give 0.812.
    p.instant.Q_slpm = 1.005;
    p.instant.tr = 0.8125;
    p.instant.trc = 1.25;
    p.instant.I_sample = 123456;
    p.instant.I_reference = -7;
    p.instant.smoothed_I_sam_rsd = 0.0001234;
    p.instant.I = 0.93;
    p.instant.dI = -0.00012;
    Screen s = render(PSAP_kind, p);
    std::vector<std::string> want = {"", " Bap (1/Mm):     12.3", " Flow (slpm):     1.00", " Transmittance:   0.813",
                                     " Tr correction:   1.250", " I Sample:        123456", " I Reference:         -7",
                                     " I sam rsd:       0.000123", " I ref rsd:", " I Normalized:    0.93000",
                                     " dI:             -0.00012", " Bap(I) (1/Mm):", "", ""};
    EXPECT_EQ(want, s.lines);
    // Bap(I) has two decimals where Bap has one, so 5.5e-6 reads 5.50.
    p.instant.bap_I = 5.5e-6;
    p.filter_status.changing_filter = TRUE;
    s = render(PSAP_kind, p);
    EXPECT_EQ(" Bap(I) (1/Mm):   5.50", s.lines[11]);
    EXPECT_EQ(" Changing filter...", s.lines[12]);
    // No comms wins over the filter change.
    p.status.have_comms = FALSE;
    EXPECT_EQ("          NO COMMS", render(PSAP_kind, p).lines[12]);
}

// Index 0, 1 and 2 are the blue, green and red columns. The records are filled only in part, so a
// value that slipped into a neighbour's column would break the comparison.
TEST(AbsorbRows, Psap3Columns)
{
    auto p = fresh<PSAP3_prv_data>(PSAP3_kind);
    p.status.have_comms = TRUE;
    p.instant.bap[0] = 1.5e-6;
    p.instant.bap[2] = 21.25e-6;
    p.instant.tr[1] = 0.75;
    p.instant.I_sample[0] = 1234567;
    p.instant.Q = 0.98;
    p.filter_status.changing_filter = TRUE;
    Screen s = render(PSAP3_kind, p);
    EXPECT_EQ(" Bap (1/Mm):         1.50                       21.25", s.lines[2]);
    EXPECT_EQ(" Transmittance:                   0.750", s.lines[4]);
    EXPECT_EQ(" I_sample:            1234567", s.lines[5]);
    EXPECT_EQ(" Flow (slpm):        0.98", s.lines[11]);
    EXPECT_EQ(" Changing filter...", s.lines[12]);
}

TEST(AbsorbRows, MaapAsSent)
{
    auto p = fresh<MAAP_prv_data>(MAAP_kind);
    p.status.have_comms = TRUE;
    // These readings are shown in the unit they arrive in: 16.5 becomes 16.50, without the factor
    // of 1e6 that the PSAP rows apply.
    p.report.abs = 16.5;
    p.report.C = 2.5;
    p.report.Q = 16.667;
    p.report.P_amb = 1003.5;
    p.report.T_system = 35.4;
    // The partner value SZRef stays missing, so the row ends at the slash.
    p.report.Sref = 2000.0;
    p.report.S165 = 640.75;
    Screen s = render(MAAP_kind, p);
    EXPECT_EQ(" Bap (1/Mm):        16.50", s.lines[1]);
    EXPECT_EQ(" BC conc (ug/m3):    2.500", s.lines[3]);
    EXPECT_EQ(" Flow (slpm):       16.667", s.lines[5]);
    EXPECT_EQ(" P Ambient (hPa): 1003.50", s.lines[8]);
    EXPECT_EQ(" T System (C):      35.40", s.lines[11]);
    EXPECT_EQ(" SRef/SZRef:      2000.00/", s.lines[12]);
    EXPECT_EQ(" S165/SZ165:       640.75/", s.lines[15]);
    // Row 16 stays empty because comms are up and the fresh record has no status or error bits.
    EXPECT_EQ("", s.lines[16]);
}

// Row 16 over the global and detailed error words.
TEST(AbsorbRows, MaapRow16)
{
    // Lost comms come first, even over an error. Otherwise a detailed word that is not zero, or a
    // global word above 0xFF, gives a red "Error:" line. A global word of 1 to 0xFF alone gives
    // "Status:", and all zeros give no mark. The sixteen digits are d2 followed by d1, so
    // 0x00030004 in d1 fills the right half and 0x00010002 in d2 the left.
    struct Case {
        BOOL comms;
        DWORD d1, d2, g;
        const char *text;
        CPC_look look;
    } cases[] = {
        {FALSE, 0, 0, 0x100, "NO COMMS", CPC_LOOK_BLINK},
        {TRUE, 0, 0, 0, "", CPC_LOOK_NORMAL},
        {TRUE, 0, 0, 1, "Status: 000001", CPC_LOOK_NORMAL},
        {TRUE, 0, 0, 0xFF, "Status: 0000FF", CPC_LOOK_NORMAL},
        {TRUE, 0, 0, 0x100, "Error: 000100 0000000000000000", CPC_LOOK_RED},
        {TRUE, 0x00030004, 0, 1, "Error: 000001 0000000000030004", CPC_LOOK_RED},
        {TRUE, 0, 0x00010002, 0, "Error: 000000 0001000200000000", CPC_LOOK_RED},
    };
    for (const Case &c : cases) {
        // Filled by position, so the order of the fields in NET_MAAP_Status matters here.
        NET_MAAP_Status st = {c.comms, c.d1, c.d2, c.g};
        CPC_mark m[CPC_MAX_MARKS];
        int n = MAAP_status_marks(st, m);
        SCOPED_TRACE(c.text);
        if (!*c.text) {
            EXPECT_EQ(0, n);
            continue;
        }
        ASSERT_EQ(1, n);
        // The mark was counted directly above; now the same status goes through the whole display,
        // to check its row, column and look.
        auto p = fresh<MAAP_prv_data>(MAAP_kind);
        p.status = st;
        Screen s = render(MAAP_kind, p);
        const Mark *mk = mark(s, c.text);
        ASSERT_NE(nullptr, mk) << s.lines[16];
        EXPECT_EQ(16, mk->row);
        EXPECT_EQ(c.look, mk->look);
        // The blinking "NO COMMS" is centred, so column 1 applies to the other texts alone.
        if (c.look != CPC_LOOK_BLINK) {
            EXPECT_EQ(1, mk->col);
        }
    }
}

TEST(AbsorbRows, Caps)
{
    auto p = fresh<CAPS_prv_data>(CAPS_kind);
    std::vector<std::string> want = {"",
                                     "                    Instant  Average",
                                     " Extinction (1/Mm):",
                                     " Loss (1/Mm):",
                                     " Temperature (C):",
                                     " Pressure (hPa):",
                                     " Signal (mV):",
                                     "",
                                     " Baseline (1/Mm):",
                                     " Baseline Shift (1/Mm):",
                                     " Flags:                      0000",
                                     "              NO COMMS",
                                     ""};
    EXPECT_EQ(want, render(CAPS_kind, p).lines);
    // -1 means that no zero is scheduled, which leaves row 11 free once comms are up.
    EXPECT_EQ(-1, p.zero_schedule.time_next);
    p.status.have_comms = TRUE;
    // in feeds the Instant column and ra the Average column. signal is set in one of them, so its
    // row shows a single number.
    p.instant.in.ext = 12.5;
    p.instant.ra.ext = 11.25;
    p.instant.in.signal = 1234.5;
    // The flags are printed as four hex digits: 0x1A reads 001A.
    p.instant.in.flags = 0x1A;
    p.zero.baseline = 3.5;
    Screen s = render(CAPS_kind, p);
    EXPECT_EQ(" Extinction (1/Mm):   12.50    11.25", s.lines[2]);
    EXPECT_EQ(" Signal (mV):       1234.50", s.lines[6]);
    EXPECT_EQ(" Baseline (1/Mm):               3.50", s.lines[8]);
    EXPECT_EQ(" Flags:                      001A", s.lines[10]);
    EXPECT_EQ("", s.lines[11]);  // no schedule
    p.zero_schedule.time_next = 1700000000.0 + 3600 * 5 + 0.9;  // 03:13:20, cut to the second
    EXPECT_EQ(" Next zero:                 03:13:20", render(CAPS_kind, p).lines[11]);
    p.status.have_comms = FALSE;
    EXPECT_EQ("              NO COMMS", render(CAPS_kind, p).lines[11]);
}

// The scattering differs between the three data sources, 12.5 in in, 11.0 in ra and 10.0 in avg,
// so the number on the screen tells which one was drawn. Fields not set here stay missing and keep
// their rows blank.
PAX_prv_data pax_with_values()
{
    auto p = fresh<PAX_prv_data>(PAX_kind);
    p.status.have_comms = TRUE;
    p.instant.in.bs = 12.5;
    p.instant.in.iScat = 12345.0;
    p.instant.in.ba = 3.25;
    p.instant.in.rh = 45.5;
    p.instant.in.frequency = 1502.4;
    p.instant.in.qFactor = 88.5;
    p.instant.ra.bs = 11.0;
    p.avg.bs = 10.0;
    p.zero.bs = 0.75;
    p.zero.baShift = -0.5;
    p.instant.mode = 1;
    p.instant.next_mode = 1700000000.0 + 0.5;  // 22:13:20.5 to the nearest second
    return p;
}

TEST(AbsorbRows, PaxRows)
{
    auto f = fresh<PAX_prv_data>(PAX_kind);
    EXPECT_EQ(-1, f.instant.mode);
    EXPECT_EQ(-1, f.instant.next_mode);
    EXPECT_EQ(-1, f.zero.start_time);
    Screen s = render(PAX_kind, f);
    EXPECT_EQ(" Scattering (Mm-1):             Scat Zero (Mm-1):", s.lines[1]);
    EXPECT_EQ(" RH Sample (%):                 Laser Phase (deg):", s.lines[8]);
    EXPECT_EQ("                          NO COMMS", s.lines[13]);

    PAX_prv_data p = pax_with_values();
    s = render(PAX_kind, p);
    EXPECT_EQ(" Scattering (Mm-1):    12.50    Scat Zero (Mm-1):      0.75", s.lines[1]);
    // The raw signal is in exponent form with two decimals, so 12345 reads 1.23E+4.
    EXPECT_EQ("    Raw Signal:         1.23E+4    Shift (Mm-1):", s.lines[2]);
    EXPECT_EQ(" Absorption (Mm-1):     3.25    Abs Zero (Mm-1):", s.lines[3]);
    EXPECT_EQ("    Phase (deg):                   Shift (Mm-1):      -0.50", s.lines[4]);
    EXPECT_EQ(" RH Sample (%):        45.50    Laser Phase (deg):", s.lines[8]);
    // The frequency is cut to whole numbers for display, 1502.4 reading 1502, while the Q factor
    // beside it keeps two decimals.
    EXPECT_EQ(" Frequency (Hz):     1502       Q Factor:             88.50", s.lines[12]);
    EXPECT_EQ(" Mode:                  Zero    NEXT AT 22:13:21", s.lines[13]);
    // The other data modes change the reading, not the zero or the mode row.
    p.display_mode = 1;
    s = render(PAX_kind, p);
    EXPECT_EQ(" Scattering (Mm-1):    11.00    Scat Zero (Mm-1):      0.75", s.lines[1]);
    EXPECT_EQ(" Mode:                  Zero    NEXT AT 22:13:21", s.lines[13]);
    // display_mode 0 reads in, 1 reads ra and 2 reads avg, which gives the 10.00 here.
    p.display_mode = 2;
    EXPECT_EQ(" Scattering (Mm-1):    10.00    Scat Zero (Mm-1):      0.75", render(PAX_kind, p).lines[1]);
}

// Modes 0 to 3 have names, and a number outside that range, here -1 and 4, blanks the row even
// with comms up. A next time of -1 drops the "NEXT AT" part. Times go to the nearest second:
// 1700000000.4 stays at 22:13:20, and 1700000059.6 becomes 1700000060, which is 22:14:20.
TEST(AbsorbRows, PaxModeRow)
{
    struct Case {
        BOOL comms;
        int mode;
        FTIME next;
        const char *row;
    } cases[] = {
        {TRUE, 0, -1, " Mode:               Measure"},
        {TRUE, 2, 1700000000.4, " Mode:                 Flush    NEXT AT 22:13:20"},
        {TRUE, 3, 1700000059.6, " Mode:          Acoustic Cal    NEXT AT 22:14:20"},
        {TRUE, -1, 1700000000, ""},
        {TRUE, 4, 1700000000, ""},
        {FALSE, 0, 1700000000, "                          NO COMMS"},
    };
    for (const Case &c : cases) {
        auto p = fresh<PAX_prv_data>(PAX_kind);
        p.status.have_comms = c.comms;
        p.instant.mode = c.mode;
        p.instant.next_mode = c.next;
        EXPECT_EQ(c.row, render(PAX_kind, p).lines[13]) << c.mode;
    }
}

// order[i] is the channel drawn in column i. Channels go by rising wavelength, equal ones keep
// their index order, and missing ones come last with the highest index first. In "missing
// between", 370, 470, 520 and 880 are channels 3, 1, 6 and 4, and the missing 5, 2 and 0 follow.
TEST(AethChannels, Order)
{
    const double M = MVC;
    struct Case {
        const char *name;
        double wl[7];
        int order[7];
    } cases[] = {
        {"in order", {370, 470, 520, 590, 660, 880, 950}, {0, 1, 2, 3, 4, 5, 6}},
        {"out of order", {880, 370, 950, 470, 520, 660, 590}, {1, 3, 4, 6, 5, 0, 2}},
        {"three in use", {370, 520, 880, M, M, M, M}, {0, 1, 2, 6, 5, 4, 3}},
        {"missing between", {M, 470, M, 370, 880, M, 520}, {3, 1, 6, 4, 5, 2, 0}},
        {"ties", {520, 370, 520, 370, 880, 880, 1}, {6, 1, 3, 0, 2, 4, 5}},
        {"none", {M, M, M, M, M, M, M}, {6, 5, 4, 3, 2, 1, 0}},
    };
    for (const Case &c : cases) {
        int order[7];
        AETH_channel_order(c.wl, order);
        // Copied into vectors so that the contents are compared, not the array addresses, and a
        // failure prints both orders.
        EXPECT_EQ(std::vector<int>(c.order, c.order + 7), std::vector<int>(order, order + 7)) << c.name;
    }
}

TEST(AbsorbRows, Ae33)
{
    auto p = fresh<AE33_prv_data>(AE33_kind);
    EXPECT_EQ(AE33_AM_INSTANT, p.am);
    Screen s = render(AE33_kind, p);
    EXPECT_EQ(" Chan (nm):", s.lines[1]);
    EXPECT_EQ(" Q1:                      Q2:", s.lines[9]);
    EXPECT_EQ(" T con:                   T pwr:", s.lines[10]);
    EXPECT_EQ("                                 NO COMMS", s.lines[11]);
    // 880 sits in channel 0 but is drawn in the sixth column, so headings and values both have to
    // go through the channel order.
    const double wl[7] = {880, 370, 470, 520, 590, 660, 950};
    for (int c = 0; c < 7; c++) {
        p.instant.in.wavelengths[c] = p.instant.ra.wavelengths[c] = p.avg.wavelengths[c] = wl[c];
        // The value carries its channel number. Channel 1 has 370 nm, so the first column shows
        // 1.25 as 1.3, and channel 0 puts 0.25 as 0.3 under 880. The averages, 10 plus the
        // channel, cannot be mistaken for these.
        p.instant.in.X[c] = c + 0.25;
        p.avg.X[c] = 10 + c;
    }
    p.instant.in.Q1 = 2.5;
    p.instant.in.flags = 0x0012;
    p.avg.flags = 0x0100;
    // The time error is set in the instant record alone, and both views are expected to show it,
    // while the flags switch with the view.
    p.instant.S = -12;
    p.status.have_comms = TRUE;
    s = render(AE33_kind, p);
    EXPECT_EQ(" Chan (nm):      370     470     520     590     660     880     950", s.lines[1]);
    EXPECT_EQ(" Conc (ug/m3):     1.3     2.3     3.3     4.3     5.3     0.3     6.3", s.lines[2]);
    EXPECT_EQ(" Q1:               2.50   Q2:", s.lines[9]);
    EXPECT_EQ(" Status: 0012  Time Error:      -12", s.lines[11]);
    // The last average: its flags, the instant's time error.
    p.am = AE33_AM_AVG;
    s = render(AE33_kind, p);
    EXPECT_EQ(" Conc (ug/m3):    11.0    12.0    13.0    14.0    15.0    10.0    16.0", s.lines[2]);
    EXPECT_EQ(" Status: 0100  Time Error:      -12", s.lines[11]);
}

// Three channels have a wavelength and four have none. The drawing order is 1, 2, 0 and then 6, 5,
// 4, 3, so the concentrations read 200, 300, 100, 700, 600, 500, 400. The last four keep their
// numbers under blank headings.
TEST(AbsorbRows, Ae31ThreeChannels)
{
    auto p = fresh<AETHALOMETER_prv_data>(AETHALOMETER_kind);
    p.status.have_comms = TRUE;
    p.rep.wavelengths[0] = 880;
    p.rep.wavelengths[1] = 370;
    p.rep.wavelengths[2] = 520;
    for (int c = 0; c < 7; c++)
        p.rep.conc[c] = 100 * (c + 1);
    p.rep.fraction = 0.5;
    Screen s = render(AETHALOMETER_kind, p);
    EXPECT_EQ(" Chan (nm):       370     520     880", s.lines[1]);
    EXPECT_EQ(" Conc (ng/m3):    200     300     100     700     600     500     400", s.lines[2]);
    EXPECT_EQ(" Fraction:        0.50    Flow:", s.lines[8]);
    EXPECT_EQ("", s.lines[9]);
    p.status.have_comms = FALSE;
    EXPECT_EQ("                                 NO COMMS", render(AETHALOMETER_kind, p).lines[9]);
}

} // namespace
