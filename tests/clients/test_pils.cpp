// The PILS client's report parsing and the rule that lets a queued command
// out.
#include <gtest/gtest.h>

#include <cstring>

#include "pils_core.h"

TEST(PilsReport, ElevenFieldsWithRunsOfCommas)
{
    NET_PILS_Instant r;
    PILS_clear_report(&r);
    // The two commas after "Pause" act as one separator. If they made an empty field, "Idle" would
    // land in the place of the tip temperature and the line would have twelve fields.
    ASSERT_TRUE(PILS_parse_report("AUTO,Pause,,Idle,25.5,101.0,7,Sample,12.5,4,120,NONE", 50.0, &r));
    EXPECT_EQ(r.start_time, 50.0);
    EXPECT_STREQ(r.mode, "Pause");
    EXPECT_STREQ(r.submode, "Idle");
    EXPECT_EQ(r.T_tip, 25.5);
    EXPECT_EQ(r.T_heater, 101.0);
    EXPECT_EQ(r.tip_pos, 7);
    EXPECT_TRUE(r.sample);
    EXPECT_EQ(r.Q, 12.5);
    EXPECT_EQ(r.vials_left, 4);
    EXPECT_EQ(r.sec_rem, 120);
    // "NONE" is stored as an empty text; other words, such as "Tip jam" below, are kept as sent.
    EXPECT_STREQ(r.error, "");

    // Parsed into the same report on purpose, so the short line below has known values that it
    // must not disturb.
    ASSERT_TRUE(PILS_parse_report("NEXT,Acquire,Vial,25,100,3,Filter,12,2,30,Tip jam", 60.0, &r));
    EXPECT_FALSE(r.sample);
    EXPECT_STREQ(r.error, "Tip jam");

    // Ten fields leave the last report as it was.
    EXPECT_FALSE(PILS_parse_report("NEXT,Pause,Idle,1,2,3,Sample,4,5,6", 70.0, &r));
    // The time stays at 60, not 70, so a rejected line changes nothing, not even the start time.
    EXPECT_EQ(r.start_time, 60.0);
    EXPECT_STREQ(r.mode, "Acquire");
}

TEST(PilsQueue, WhenTheHeadMayGoOut)
{
    // While paused, each listed action may go out. Otherwise a sample needs sampling to be on, a
    // filter needs it to be off, and a shutdown waits for the pause.
    struct Case {
        acquire_action head;
        bool paused, sampling, issue;
    } cases[] = {
        {AA_SAMPLE, true, false, true},     {AA_FILTER, true, true, true},
        {AA_SHUTDOWN, true, false, true},   {AA_SHUTDOWN, false, false, false},
        {AA_SHUTDOWN, false, true, false},  {AA_SAMPLE, false, false, false},
        {AA_SAMPLE, false, true, true},     {AA_FILTER, false, true, false},
        {AA_FILTER, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.head << " paused " << c.paused << " sampling " << c.sampling);
        EXPECT_EQ(PILS_may_issue(c.head, c.paused, c.sampling) != 0, c.issue);
    }
    char cmd[32];
    PILS_command_text({AA_SAMPLE, 2}, cmd, sizeof cmd);
    EXPECT_STREQ(cmd, "acquire sample 2");
    PILS_command_text({AA_FILTER, 10}, cmd, sizeof cmd);
    EXPECT_STREQ(cmd, "acquire filter 10");
    // The count of a shutdown is not printed, so the -1 leaves no trace in the text.
    PILS_command_text({AA_SHUTDOWN, -1}, cmd, sizeof cmd);
    EXPECT_STREQ(cmd, "shutdown");
}

// A whole number that does not fit an int makes the report bad.
TEST(PilsReport, NumbersThatDoNotFitMakeTheReportBad)
{
    NET_PILS_Instant r;
    PILS_clear_report(&r);
    // Cut to 32 bits, 4294967303 would pass as tip position 7 and 4294967300 as 4 vials. The last
    // two rows lie one step outside the int range on either side.
    for (const char *bad : {"AUTO,Pause,,Idle,25.5,101.0,4294967303,Sample,12.5,4,120,NONE",
                            "AUTO,Pause,,Idle,25.5,101.0,7,Sample,12.5,4294967300,120,NONE",
                            "AUTO,Pause,,Idle,25.5,101.0,7,Sample,12.5,4,2147483648,NONE",
                            "AUTO,Pause,,Idle,25.5,101.0,7,Sample,12.5,4,-2147483649,NONE"})
        EXPECT_FALSE(PILS_parse_report(bad, 50.0, &r)) << bad;
    // PILS_clear_report sets the tip position to 99; a partly stored line would have replaced it.
    EXPECT_EQ(r.tip_pos, 99) << "the last report stays";
}
