// The pure pieces of the environment displays: the dew point, the T/RH
// pairs, the listing filters and pages, the footer, the present-weather
// texts, the ozone status row, f(RH) and the shown dew point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "displays/envdisp.h"
#include "generated/msg_list.h"
#include "net_ds/io.h"

namespace
{

// Feeds a channel view the way the bus does, one variable per message, and reads back what a
// listing would choose. Construction and destruction pair the view's init with its cleanup, also
// when a fatal assertion leaves the test early.
struct Vars {
    CHANVIEW_state s;
    Vars() { CHANVIEW_init(&s); }
    ~Vars() { CHANVIEW_cleanup(&s); }
    void set(const char *name, double v, NETMSG_type type = MSG_IO_INSTANT)
    {
        NET_IO_MultiReal m;
        // Zeroed first, so that the name ends properly and the other channels are empty. The name
        // must fit the payload's field, as strcpy does not check.
        memset(&m, 0, sizeof m);
        strcpy(m.chans[0].name, name);
        m.chans[0].val = v;
        m.n = 1;
        NETMSG_entry e;
        memset(&e, 0, sizeof e);
        e.msg = type;
        VAKMSG_proc_msg pm;
        memset(&pm, 0, sizeof pm);
        pm.msg = &e;
        pm.pds = &m;
        // The message, its entry and the payload all end with this function, so the view has to
        // copy what it keeps before the call returns.
        CHANVIEW_take_io(&s, &pm);
    }
    // The order of the selection is kept, because the tests check it along with the contents.
    std::vector<std::string> names(int fm) const
    {
        std::vector<std::string> out;
        for (const CHANVIEW_var *v : AINALL_select(&s.io_vars, fm))
            out.push_back(v->name);
        return out;
    }
};

} // namespace

TEST(EnvTables, DewPointInsideAndOnTheBounds)
{
    // The expected dew point for 20 degrees and 50 percent, about 9.41, worked out in kelvin and
    // turned back to Celsius. At 100 percent the logarithm is 0 and the dew point equals the
    // temperature.
    const double k = 1.0 / (1.0 / 293.15 - log(0.5) / 5423.0) - 273.15;
    // The temperature range leaves out -50 but includes 50; humidity must be above 0 and at most
    // 100. At 0 percent the logarithm would have no finite value. Where missing is true, td is not
    // looked at.
    struct {
        double T, RH;
        bool missing;
        double td;
    } cases[] = {
        {20, 50, false, k}, {20, 100, false, 20},  {50, 100, false, 50}, {-49.9, 100, false, -49.9},
        {20, 0, true, 0},   {20, 100.01, true, 0}, {-50, 50, true, 0},   {50.01, 50, true, 0},
        {MVC, 50, true, 0}, {20, MVC, true, 0},    {20, -5, true, 0},
    };
    for (const auto &c : cases) {
        double td = ENV_calc_td(c.T, c.RH);
        if (c.missing)
            EXPECT_TRUE(IS_MVC(td)) << c.T << " " << c.RH;
        else
            EXPECT_NEAR(td, c.td, 1e-9) << c.T << " " << c.RH;
    }
    // A sensor's own dew point wins; missing, it is computed.
    EXPECT_EQ(ENV_shown_td(3.5, 20, 50), 3.5);
    EXPECT_NEAR(ENV_shown_td(MVC, 20, 50), k, 1e-9);
    // Computing can fail too: without a sensor value and at 0 percent, the result stays missing.
    EXPECT_TRUE(IS_MVC(ENV_shown_td(MVC, 20, 0)));
}

// The first argument is divided by the second. A zero divisor gives the missing value rather than
// infinity, as does a missing value on either side.
TEST(EnvTables, GrowthFactor)
{
    EXPECT_EQ(ENV_frh(30e-6, 15e-6), 2.0);
    EXPECT_EQ(ENV_frh(15e-6, 15e-6), 1.0);
    EXPECT_TRUE(IS_MVC(ENV_frh(15e-6, 0)));
    EXPECT_TRUE(IS_MVC(ENV_frh(MVC, 1)));
    EXPECT_TRUE(IS_MVC(ENV_frh(1, MVC)));
}

// Names starting with a capital T or U are paired by what follows that letter, and the key is "Td"
// plus that rest: T_S11 and U_S11 both give "Td_S11". The order in which they arrive does not
// matter. By the same rule the variable Td_S11 leaves "d_S11" and gets the key "Tdd_S11".
TEST(EnvTables, PairsOfTemperatureAndHumidity)
{
    Vars v;
    v.set("U_S11", 50);
    v.set("T_S11", 20);
    v.set("Td_S11", 9);
    v.set("T_V2", 21);
    v.set("t_lower", 1); // neither capital: no pair
    v.set("Q_A", 1);
    std::vector<AIN_TRH_Pair> p = AINALL_pairs(&v.s.io_vars);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_STREQ(p[0].name, "Td_S11");
    ASSERT_TRUE(p[0].t && p[0].rh);
    EXPECT_STREQ(p[0].t->name, "T_S11");
    EXPECT_STREQ(p[0].rh->name, "U_S11");
    EXPECT_STREQ(p[1].name, "Td_V2");
    // A pair may have one half missing, so both pointers need a check before use.
    EXPECT_TRUE(p[1].t && !p[1].rh);
    // The dew-point variable of its own: a pair keyed "Tdd_S11".
    EXPECT_STREQ(p[2].name, "Tdd_S11");
    EXPECT_STREQ(p[2].t->name, "Td_S11");

    // Keys compare without case, in the library's order (a longer name
    // before its own prefix).
    Vars w;
    w.set("T_a", 1);
    w.set("T_A2", 2);
    w.set("U_A", 3);
    w.set("t", 0);
    std::vector<AIN_TRH_Pair> q = AINALL_pairs(&w.s.io_vars);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_STREQ(q[0].name, "Td_A2");
    EXPECT_STREQ(q[1].name, "Td_a");
    ASSERT_TRUE(q[1].t && q[1].rh);
    // T_a and U_A meet in one pair although their case differs, and the variable keeps its own
    // spelling.
    EXPECT_STREQ(q[1].rh->name, "U_A");
}

// The filters look at the case and the form of a name: q_small is no flow and P_abs no pressure
// drop. Raw winds are left out, while QRaw stays among the flows. Speeds are listed before
// directions.
TEST(EnvTables, ListingFilters)
{
    Vars v;
    for (const char *n : {"WD_2", "Q_A", "Pd_P01", "WS", "WSRaw", "QRaw", "WD", "P_abs", "WDRaw", "WS_2", "q_small"})
        v.set(n, 1);
    EXPECT_EQ(v.names(AINALL_FM_ALL).size(), 11u);
    EXPECT_EQ(v.names(AINALL_FM_Q), (std::vector<std::string>{"Q_A", "QRaw"}));
    EXPECT_EQ(v.names(AINALL_FM_PD), (std::vector<std::string>{"Pd_P01"}));
    EXPECT_EQ(v.names(AINALL_FM_WINDS), (std::vector<std::string>{"WS_2", "WS", "WD_2", "WD"}));
}

TEST(EnvTables, PagesAndClamping)
{
    struct {
        int n, per, page, pages, after;
    } cases[] = {
        {0, 36, 0, 0, 0},  {0, 36, 3, 0, 0},   {36, 36, 1, 1, 0}, {37, 36, 1, 2, 1},
        {40, 36, 5, 2, 1}, {40, 36, -2, 2, 0}, {12, 12, 0, 1, 0}, {13, 12, 2, 2, 1},
    };
    for (const auto &c : cases) {
        // The page is both input and output, so a copy is passed. Pages count from 0: 37 entries
        // at 36 a page make two pages, and a request for page 5 of two ends at 1. An empty list
        // has no pages and leaves the page at 0.
        int page = c.page;
        EXPECT_EQ(AINALL_pages(c.n, c.per, &page), c.pages) << c.n;
        EXPECT_EQ(page, c.after) << c.n << " from " << c.page;
    }
}

// The last argument is the number of pages. The scroll hint needs at least two; with fewer, the
// text ends in a blank.
TEST(EnvTables, Footer)
{
    EXPECT_EQ(AINALL_footer(AINALL_AM_INSTANT, AINALL_FM_ALL, 1), "INSTANT ALL INPUTS ");
    EXPECT_EQ(AINALL_footer(AINALL_AM_RUNNING_AVG, AINALL_FM_TRH, 0), "RUNNING AVG T/RH/Td ");
    EXPECT_EQ(AINALL_footer(AINALL_AM_AVG, AINALL_FM_Q, 2), "LAST AVG FLOWS PRESS PGUP/PGDN TO SCROLL");
    EXPECT_EQ(AINALL_footer(AINALL_AM_INSTANT, AINALL_FM_PD, 1), "INSTANT dP ");
    EXPECT_EQ(AINALL_footer(AINALL_AM_INSTANT, AINALL_FM_WINDS, 3), "INSTANT WINDS PRESS PGUP/PGDN TO SCROLL");
}

TEST(EnvTables, PresentWeatherTexts)
{
    // Unused codes inside the table give a bare "INVALID", while codes below 0 or above 87 are
    // refused with their number in the text.
    struct {
        short code;
        const char *text;
    } cases[] = {{0, "Clear"},
                 {1, "INVALID"},
                 {25, "Old Fog/Freezing rain"},
                 {26, "INVALID"},
                 {30, "Fog"},
                 {40, "Percipitation"},
                 {41, "Light/Med percipitation"},
                 {87, "Heavy snow showers"},
                 {88, "INVALID PWC: 88"},
                 {-1, "INVALID PWC: -1"},
                 {1000, "INVALID PWC: 1000"}};
    for (const auto &c : cases)
        EXPECT_EQ(PWD22_code_text(c.code), c.text) << c.code;
}

TEST(EnvTables, OzoneFlagMasksAndStates)
{
    // Bits 0 and 18 turn the row red; 19 and 22 show it in the normal look and win over a
    // calibration state. Bits 20 and 21 leave the row to the state, and bits 24 to 31 are ignored.
    // States outside 1 to 5 show nothing.
    struct {
        DWORD flags;
        int state;
        OZONEMON_row row;
    } cases[] = {
        {0, 0, OZONEMON_ROW_NONE},
        {(1u << 20) | (1u << 21), 0, OZONEMON_ROW_NONE},
        {(1u << 20) | (1u << 21), 3, OZONEMON_ROW_STATE},
        {1u << 19, 0, OZONEMON_ROW_FLAGS},
        {1u << 22, 2, OZONEMON_ROW_FLAGS},
        {1u << 0, 0, OZONEMON_ROW_FLAGS_RED},
        {1u << 18, 0, OZONEMON_ROW_FLAGS_RED},
        {0xFF000000u, 0, OZONEMON_ROW_NONE},
        {0, 6, OZONEMON_ROW_NONE},
        {0, -1, OZONEMON_ROW_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OZONEMON_status_row(c.flags, c.state), c.row) << std::hex << c.flags << " " << c.state;
    const char *names[] = {"Zero", "Calibrate start zero", "Calibrate level 1", "Calibrate level 2",
                           "Calibrate end zero"};
    for (int s = 1; s <= 5; s++)
        EXPECT_STREQ(OZONEMON_state_name(s), names[s - 1]);
    // Without a name the result is null, so a caller must test it before printing.
    EXPECT_EQ(OZONEMON_state_name(0), nullptr);
    EXPECT_EQ(OZONEMON_state_name(6), nullptr);
}

// The count of an I/O message comes from the bus: at most the 64 entries
// of the payload, none when it reads negative.
TEST(EnvTables, IoCountBounded)
{
    NET_IO_MultiReal m;
    memset(&m, 0, sizeof m);
    // The count is unsigned in the message but judged as signed: 0x80000000 and 0xFFFFFFFF read as
    // negative and give 0, while 0x7FFFFFFF is cut to 64.
    struct {
        DWORD n;
        int taken;
    } cases[] = {{0, 0}, {5, 5}, {64, 64}, {65, 64}, {0x7FFFFFFF, 64}, {0xFFFFFFFF, 0}, {0x80000000, 0}};
    for (const auto &c : cases) {
        m.n = c.n;
        EXPECT_EQ(CHANVIEW_io_count(&m), c.taken) << c.n;
    }
}
