// The CCN client's link-free parts: report records and their chaining, the
// schedule's start choice, TDMA lines, the TDMA hold with its watchdog and
// the calibration step list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ccn_sim.h"
#include "ccnlogic.h"
#include "conf.h"

namespace {

using vaktest::CcnSim;

// Runs the CCN parsing and decision code on simulator lines, typed lines and invented times, with
// no instrument or clock. The record tests turn a line into a list of records and use this helper
// to squeeze their kinds into a string such as "CH", so that number and order are compared at
// once. The schedule, TDMA, model answer and calibration tests each hand plain values to one
// function and check what it decides. Of these, the hold test carries state through its steps, so
// their order matters there.
std::string kinds(const std::vector<CCN_record> &r)
{
    std::string s;
    for (const CCN_record &x : r)
        s += x.kind;
    return s;
}

TEST(CcnRecords, FieldsOfBothRecords)
{
    CcnSim::Model m;
    m.cnc = 420;
    m.bin_number = 7;
    // Each bin gets a different number, so a bin read from a neighbouring field shows up as a
    // wrong value.
    for (int i = 0; i < 21; i++)
        m.bins[i] = i + 1;
    m.alarm = -3;
    m.stable = false;
    std::vector<CCN_record> r;
    ASSERT_TRUE(CCN_parse_line((CcnSim::hk_record(m) + "," + CcnSim::count_record(m)).c_str(), &r));
    ASSERT_EQ(kinds(r), "CH") << "the count record behind the housekeeping one comes first";
    EXPECT_EQ(r[0].bin_number, 7);
    EXPECT_DOUBLE_EQ(r[0].cnc, 420);
    EXPECT_DOUBLE_EQ(r[0].dN[0], 1);
    EXPECT_DOUBLE_EQ(r[0].dN[19], 20);
    EXPECT_DOUBLE_EQ(r[0].dN[20], 21) << "the last bin comes at k+3";
    EXPECT_EQ(r[1].alarm_bits, 0x1FD);
    EXPECT_FALSE(r[1].stable);
    EXPECT_DOUBLE_EQ(r[1].ss_setting, 0.5);
    EXPECT_DOUBLE_EQ(r[1].hk[0], 25);   // T1
    EXPECT_DOUBLE_EQ(r[1].hk[8], 500);  // Q_sheath
    EXPECT_DOUBLE_EQ(r[1].hk[13], 1.5); // V_prop_valve
}

// Which record a line processes first, and what makes a line bad.
TEST(CcnRecords, ChainingAndBadLines)
{
    CcnSim::Model m;
    // Without its alarm field the housekeeping record is bad when it stands alone, but it passes
    // when a count record follows, because the field in the alarm's place then begins with C. Its
    // alarm bits read 0 in that case.
    CcnSim::Model no_alarm = m;
    no_alarm.alarm_field = false;
    const std::string C = CcnSim::count_record(m), H = CcnSim::hk_record(m);
    const std::string H18 = CcnSim::hk_record(no_alarm);
    // The order is that of the parsed list, which runs from the end of the line to its start: a
    // count record followed by a housekeeping one gives "HC".
    struct Case {
        std::string line;
        const char *order; // nullptr: bad
    } cases[] = {
        {C, "C"},
        {H, "H"},
        {C + "," + H, "HC"},
        {H + "," + C, "CH"},
        {H18 + "," + C, "CH"}, // field 18 begins with C: no alarm value
        {C + "," + H + "," + C, "CHC"},
        {C.substr(0, C.rfind(',')), "C"},          // nothing after the bins
        {C.substr(0, C.rfind(',', C.rfind(',') - 1)), nullptr}, // bin 20 missing
        {H.substr(0, H.rfind(',')), nullptr},      // alarm value missing
        {H18, nullptr},
        {C + "," + H.substr(0, 10), nullptr},      // a bad chained record spoils the line
        {"X,1,2,3", nullptr},
        {"", nullptr},
        {"c" + C.substr(1), nullptr},
    };
    for (const Case &c : cases) {
        std::vector<CCN_record> r;
        BOOL ok = CCN_parse_line(c.line.c_str(), &r);
        if (c.order == nullptr) {
            EXPECT_FALSE(ok) << c.line;
            // One bad record empties the whole result, even when a good record came before it in
            // the line.
            EXPECT_TRUE(r.empty()) << c.line;
        } else {
            EXPECT_TRUE(ok) << c.line;
            EXPECT_EQ(kinds(r), c.order) << c.line;
        }
    }
    std::vector<CCN_record> r;
    ASSERT_TRUE(CCN_parse_line((H18 + "," + C).c_str(), &r));
    EXPECT_EQ(r[1].alarm_bits, 0);
}

TEST(CcnRecords, AlarmBits)
{
    // The low byte is kept and a negative value adds 0x100: -3 has the low byte 0xFD and gives
    // 0x1FD, while -256 has a low byte of 0 and leaves 0x100 alone.
    EXPECT_EQ(CCN_alarm_bits(-3), 0x1FD);
    EXPECT_EQ(CCN_alarm_bits(0), 0);
    EXPECT_EQ(CCN_alarm_bits(0x1234), 0x34);
    EXPECT_EQ(CCN_alarm_bits(-256), 0x100);
}

// The set-point in force at start and the first due times, for the hour H.
TEST(CcnSchedule, StartChoiceAndFirstTimes)
{
    const double H = 1500001200.0 - 1200.0; // a whole hour
    // chosen is an index into e, or -1 when no entry qualifies, and first keeps the order of e. A
    // negative offset is moved on by whole hours until it is no longer negative: -300 becomes
    // 3300, and -4000 needs two hours to become 3200.
    struct Case {
        const char *what;
        std::vector<CCN_sp_entry> e;
        int chosen;
        std::vector<double> first; // offsets from H
    } cases[] = {
        {"10:45 with 0:00 and 30:00", {{0, 1.0}, {1800, 2.0}}, 1, {0, 1800}},
        {"latest positive offset wins", {{600, 1.0}, {1800, 2.0}, {1200, 3.0}}, 1, {600, 1800, 1200}},
        {"offset 0 alone is not taken", {{0, 1.0}}, -1, {0}},
        {"a negative offset replaces a positive one", {{600, 1.0}, {-300, 2.0}}, 1, {600, 3300}},
        {"the later of two negative offsets", {{-600, 1.0}, {-300, 2.0}, {-900, 3.0}}, 1, {3000, 3300, 2700}},
        {"a positive offset after a negative one is not taken", {{-300, 1.0}, {600, 2.0}}, 0, {3300, 600}},
        {"more than an hour back", {{-4000, 1.0}}, 0, {3200}},
    };
    for (const Case &c : cases) {
        CCN_sp_plan p = CCN_plan_schedule(c.e, H);
        EXPECT_EQ(p.chosen, c.chosen) << c.what;
        // With chosen at -1 there is no entry to index, so the time is compared only when one was
        // chosen.
        if (c.chosen >= 0) {
            EXPECT_DOUBLE_EQ(p.chosen_time, H + c.e[(size_t)c.chosen].offset) << c.what;
        }
        ASSERT_EQ(p.first.size(), c.first.size()) << c.what;
        for (size_t i = 0; i < c.first.size(); i++)
            EXPECT_DOUBLE_EQ(p.first[i] - H, c.first[i]) << c.what << " entry " << i;
    }
}

TEST(CcnTdma, Lines)
{
    // A value needs digits on both sides of one decimal point, no sign and nothing in front, and
    // must lie below 40: 39.99 passes and 40.00 does not. Trailing blanks and tabs are allowed,
    // other trailing text is not.
    struct Case {
        const char *line;
        bool ok;
        double v;
    } cases[] = {
        {"12.5", true, 12.5}, {"0.00", true, 0},   {"39.99", true, 39.99}, {"12.50 \t", true, 12.5},
        {"12", false, 0},     {"40.00", false, 0}, {"12.", false, 0},      {".5", false, 0},
        {" 12.5", false, 0},  {"12.5x", false, 0}, {"-1.0", false, 0},     {"", false, 0},
        {"1.2.3", false, 0},
    };
    for (const Case &c : cases) {
        double v = -1;
        EXPECT_EQ(CCN_tdma_parse(c.line, &v) != FALSE, c.ok) << c.line;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.v) << c.line;
        }
    }
}

TEST(CcnModel, AnswerLines)
{
    // The answer has to be a single finite number, with blanks or a carriage return around it
    // allowed. Text, a second number or a value too large for a double gives MVC instead of an
    // error, and so does 9.999E-99, although it is a well-formed number.
    struct Case {
        const char *line;
        double v;
    } cases[] = {
        {" 3.12345678E-01", 0.312345678}, {"0.25 \r", 0.25},   {" 9.99900000E-99", MVC},
        {" nan", MVC},                    {" 1E999", MVC},      {"Segmentation fault", MVC},
        {" 0.3 0.4", MVC},                {" 0.3x", MVC},       {"   ", MVC},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(CCN_model_answer(c.line), c.v) << c.line;
}

// The TDMA takes the set-point, changes it, gives it back; the watchdog
// fires once, 600 s after the last non-zero value.
TEST(CcnTdma, HoldAndWatchdog)
{
    const double t0 = 1000;
    struct Step {
        // The last non-zero value comes at 20 s, so the check at 619 s is 599 s later and stays
        // quiet, while the one at 621 s is 601 s later and fires. Firing changes neither sw nor
        // controls; it takes the zero at 710 s to end the hold.
        const char *what;
        double at;     // seconds after t0
        double v;      // a value, or -1 for a watchdog check only
        bool write;
        double sp;
        bool sw_after, controls_after, watchdog_fires;
    } steps[] = {
        {"takes hold", 0, 12.5, true, 12.5, false, true, false},
        {"same value: no write", 10, 12.5, false, 0, false, true, false},
        {"new value", 20, 6.0, true, 6.0, false, true, false},
        {"still inside 600 s", 619, -1, false, 0, false, true, false},
        {"600 s after the last", 621, -1, false, 0, false, true, true},
        {"fires once", 700, -1, false, 0, false, true, false},
        {"zero gives the set-point back", 710, 0, true, 3.0, true, false, false},
        {"zero again changes nothing", 720, 0, false, 0, true, false, false},
        {"no watchdog after zero", 2000, -1, false, 0, true, false, false},
    };
    CCN_tdma t;
    CCN_tdma_init(&t);
    BOOL sw = TRUE;
    // The set-point in force before the TDMA takes over. The loop overwrites last with each
    // written value, so it is 6.0 when the zero arrives; that 3.0 is written then shows that the
    // hold remembered the value from its start.
    double last = 3.0;
    for (const Step &s : steps) {
        // The watchdog is asked before the row's value is handed over, so a value arriving late
        // cannot hide a timeout that has already passed.
        bool fired = CCN_tdma_watchdog(&t, t0 + s.at);
        EXPECT_EQ(fired, s.watchdog_fires) << s.what;
        if (s.v >= 0) {
            CCN_tdma_do d = CCN_tdma_value(&t, s.v, t0 + s.at, &sw, last);
            EXPECT_EQ(d.write != FALSE, s.write) << s.what;
            if (d.write) {
                EXPECT_DOUBLE_EQ(d.sp, s.sp) << s.what;
                last = d.sp;
            }
        }
        EXPECT_EQ(sw != FALSE, s.sw_after) << s.what;
        EXPECT_EQ(t.controls != FALSE, s.controls_after) << s.what;
    }
}

TEST(CcnTdma, GiveBackWithoutAKnownSetpointStillBroadcasts)
{
    CCN_tdma t;
    CCN_tdma_init(&t);
    BOOL sw = FALSE;
    // MVC as the last set-point means none was known at take-over. The 5.0 passed with the zero is
    // the TDMA's own value and must not be written back as if it were the earlier one.
    CCN_tdma_value(&t, 5.0, 0, &sw, MVC);
    CCN_tdma_do d = CCN_tdma_value(&t, 0, 1, &sw, 5.0);
    EXPECT_FALSE(d.write);
    EXPECT_TRUE(d.broadcast);
}

// Loads configuration text through an in-memory stream. The stream reads the string's own buffer,
// so the text has to outlive the fclose, and mode "r" leaves it unwritten despite the cast. The
// caller owns the tree and frees it with CONF_free.
CONF_node *conf(const std::string &text)
{
    CONF_node *root = CONF_alloc();
    FILE *f = fmemopen((void *)text.data(), text.size(), "r");
    CONF_load(root, f);
    fclose(f);
    return root;
}

TEST(CcnSteps, DefaultsOverridesAndSkippedSteps)
{
    CONF_node *root = conf("Calibration;Average,1:00\n"
                           "Calibration;Flush,20\n"
                           "Calibration;Output;Voltage,CAL_V\n"
                           "Calibration;Tag;CPC,ref\n"
                           "Calibration;s1,4.0;1500;80\n"
                           "Calibration;s2,4.0,1600\n"
                           "Calibration;s3,6.0;1700\n"
                           "Calibration;s3;Average,45\n"
                           "Calibration;s4,6.0;;90\n"
                           "Calibration;s5,6.0;1800\n"
                           "Calibration;s5;Flush,5\n");
    std::vector<CCN_step> s = CCN_read_steps(root);
    // Stops the test before the indexing below if the count is wrong. With s4 skipped, s[3] is s5.
    ASSERT_EQ(s.size(), 4u) << "s4 has no output";
    EXPECT_DOUBLE_EQ(s[0].dT, 4.0);
    EXPECT_DOUBLE_EQ(s[0].v, 1500);
    EXPECT_DOUBLE_EQ(s[0].d, 80);
    EXPECT_DOUBLE_EQ(s[0].duration, 60);
    EXPECT_DOUBLE_EQ(s[0].flush, 60) << "first step: dTFlush default";
    EXPECT_EQ(s[1].d, MVC);
    EXPECT_DOUBLE_EQ(s[1].flush, 20) << "same dT";
    EXPECT_DOUBLE_EQ(s[2].flush, 60) << "dT changed";
    // The step's own Average of 45 wins over the common 1:00, which s[0] reads as 60 seconds.
    EXPECT_DOUBLE_EQ(s[2].duration, 45);
    // s5 has the same dT as s3 and would take the common flush of 20, but its own setting of 5
    // comes first.
    EXPECT_DOUBLE_EQ(s[3].flush, 5);
    CONF_free(root);
}

} // namespace
