// The AE31 report line parsed alone, on the simulator's own lines.
#include <gtest/gtest.h>

#include "ae31_report.h"
#include "ae31_sim.h"

using vaktest::Ae31Model;

// The offset rule: a numeric or empty first field shifts every field by one;
// a quoted date does not.
TEST(Ae31Parse, OffsetRuleForOneThreeAndSevenChannels)
{
    for (bool numeric : {false, true}) {
        for (int n : {1, 3, 7}) {
            SCOPED_TRACE(std::to_string(n) + (numeric ? " numeric" : " quoted"));
            Ae31Model m;
            m.channels = n;
            m.numeric_first = numeric;
            AE31_report r;
            ASSERT_TRUE(AE31_parse(m.line().c_str(), n, &r));
            EXPECT_EQ(r.offset, numeric ? 1 : 0);
            EXPECT_EQ(r.Q, m.Q);
            EXPECT_EQ(r.fraction, m.fraction);
            for (int i = 0; i < 7; i++) {
                SCOPED_TRACE(i);
                const bool used = i < n;
                EXPECT_EQ(r.conc[i], used ? m.conc(i) : MVC);
                EXPECT_EQ(r.sz[i], used ? m.sz(i) : MVC);
                EXPECT_EQ(r.sb[i], used ? m.sb(i) : MVC);
                EXPECT_EQ(r.rz[i], used ? m.rz(i) : MVC);
                EXPECT_EQ(r.rb[i], used ? m.rb(i) : MVC);
                EXPECT_EQ(r.attn[i], used ? m.attn(i) : MVC);
            }
        }
    }
    AE31_report r;
    ASSERT_TRUE(AE31_parse(",\"d\",\"t\",7,4,1,2,3,4,5,6", 1, &r));
    EXPECT_EQ(r.offset, 1) << "an empty first field";
    EXPECT_EQ(r.conc[0], 7);
    EXPECT_EQ(r.attn[0], 6);
}

// Empty and quoted fields are missing values only; a line short of the
// configured channels is rejected.
TEST(Ae31Parse, EmptyQuotedAndShortLines)
{
    Ae31Model m;
    m.empty_sb = 2;
    AE31_report r;
    ASSERT_TRUE(AE31_parse(m.line().c_str(), 7, &r));
    EXPECT_EQ(r.sb[2], MVC);
    EXPECT_EQ(r.sz[2], m.sz(2));
    EXPECT_EQ(r.rz[2], m.rz(2));
    ASSERT_TRUE(AE31_parse("\"d\",\"t\",\"x\",4,1,2,3,4,5,6", 1, &r));
    EXPECT_EQ(r.conc[0], MVC);

    m.empty_sb = -1;
    m.channels = 3;
    EXPECT_FALSE(AE31_parse(m.line().c_str(), 4, &r));
    EXPECT_TRUE(AE31_parse(m.line().c_str(), 3, &r));
    EXPECT_FALSE(AE31_parse("", 1, &r));
}
