// The UPS status page: the tag table, where each tag is taken, the run
// time units and the state words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ups_sim.h"
#include "upspage.h"

using vaktest::UpsSim;

namespace {

// Status lines go one by one through UPS_parse_line, which fills the parameters and keeps in the
// page state which tags were already taken. UPS_reset must run before the first line: it sets the
// start time and the defaults that remain for tags that never come. M is the missing value; it is
// compared exactly, as it is stored and not computed.
constexpr double M = 9.999e-99;

// The same page state serves all lines of one call, and that is what makes a tag count once a
// page.
NET_BESTUPS_Parameters read_page(const std::vector<std::string> &lines, UPS_page *page)
{
    NET_BESTUPS_Parameters p;
    UPS_reset(&p, 100.0, page);
    for (const std::string &l : lines)
        UPS_parse_line(l.c_str(), &p, page);
    return p;
}

TEST(UpsPage, TableOrder)
{
    const char *want[UPS_N_TAGS] = {"V In",    "V Out",   "I Out",    "V Batt", "I Batt",
                                    "Freq",    "Watts",   "VA Out",   "FullLoad%", "RunTime",
                                    "Amb Temp", "Ready:", "Inverter:", "Charger:"};
    for (int i = 0; i < UPS_N_TAGS; i++)
        EXPECT_STREQ(g_params[i].tag, want[i]);
}

TEST(UpsPage, WholePage)
{
    UPS_page page;
    NET_BESTUPS_Parameters p = read_page(UpsSim::page(UpsSim::Model{}), &page);
    EXPECT_EQ(page.n_found, UPS_N_TAGS);
    EXPECT_EQ(p.start_time, 100.0);
    EXPECT_EQ(p.V_in, 231.5) << "the bare tag of the title line is not taken";
    EXPECT_EQ(p.V_out, 230.0);
    EXPECT_EQ(p.I_out, 2.5);
    EXPECT_EQ(p.V_batt, 27.3);
    EXPECT_EQ(p.I_batt, 0.5);
    EXPECT_EQ(p.freq, 50.0);
    EXPECT_EQ(p.watts, 400);
    EXPECT_EQ(p.VA_out, 500) << "\"V Out\" is no part of \"VA Out\"";
    EXPECT_EQ(p.load, 35);
    EXPECT_EQ(p.runtime, 720);
    EXPECT_EQ(p.temp, 28);
    EXPECT_TRUE(p.ready);
    EXPECT_FALSE(p.inverter);
    EXPECT_TRUE(p.charger);
}

TEST(UpsPage, FirstLineWithTheTagCounts)
{
    UPS_page page;
    // The bare "V In" has no value after it and leaves the tag open for the third line. The last
    // line changes nothing, because both its tags are taken by then.
    NET_BESTUPS_Parameters p = read_page({"V In", "Freq 50.1", "V In 231.5", "Freq 60.0 V In 1"}, &page);
    EXPECT_EQ(p.V_in, 231.5);
    EXPECT_EQ(p.freq, 50.1) << "taken once a page";
    EXPECT_EQ(page.n_found, 2);
    EXPECT_EQ(p.V_out, M);
    EXPECT_EQ(p.runtime, M);
    EXPECT_TRUE(p.ready) << "no Ready: tag";
    EXPECT_FALSE(p.inverter);
    EXPECT_FALSE(p.charger);

    // The page is used again, so a count of 0 also shows that the reset clears it.
    read_page({"nothing here", "", "V In"}, &page);
    EXPECT_EQ(page.n_found, 0);
    // A tag followed by text counts as found although its value stays missing.
    p = read_page({"V In OVER", "Amb Temp  -"}, &page);
    EXPECT_EQ(page.n_found, 2);
    EXPECT_EQ(p.V_in, M) << "text is no number";
    EXPECT_EQ(p.temp, M);
}

TEST(UpsPage, RunTimeAndStates)
{
    // A unit counts only directly after the digits: "12m" is 12 * 60 = 720, but "45 m" stays 45.
    // The number is read as an integer, so "3.5m" stops at the point and gives 3 without its unit.
    struct RunCase {
        const char *text;
        double want;
    } runs[] = {{"12m", 720}, {" 2h", 7200}, {"45", 45}, {"45 m", 45}, {"min", M}, {"", M}, {"3.5m", 3}};
    for (const RunCase &c : runs)
        EXPECT_EQ(UPS_runtime(c.text), c.want) << c.text;

    // The words are compared in exact case, so "yes", "on" and "ON" are false. No blank is needed
    // after the colon, as "Inverter:On" shows.
    struct StateCase {
        const char *line;
        BOOL ready, inverter, charger;
    } states[] = {
        {"Ready: Yes Inverter: On Charger: Off", TRUE, TRUE, FALSE},
        {"Ready: Ready Inverter: Off Charger: On", TRUE, FALSE, TRUE},
        {"Ready: No Inverter: on Charger: ON", FALSE, FALSE, FALSE},
        {"Ready:yes Inverter:On", FALSE, TRUE, FALSE},
    };
    for (const StateCase &c : states) {
        UPS_page page;
        NET_BESTUPS_Parameters p = read_page({c.line}, &page);
        EXPECT_EQ(p.ready, c.ready) << c.line;
        EXPECT_EQ(p.inverter, c.inverter) << c.line;
        EXPECT_EQ(p.charger, c.charger) << c.line;
    }
}

} // namespace
