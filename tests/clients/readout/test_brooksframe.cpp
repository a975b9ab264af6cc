// The Brooks 0254 reply frames: start, checksum in either case, fields.
#include <gtest/gtest.h>

#include <string>

#include "brooks_sim.h"
#include "brooksframe.h"

using vaktest::BrooksSim;

namespace {

// A reply passes only with the "AZ" start, at least one body character and a matching two-digit
// checksum; its comma fields can then be read as text or numbers. On a framed reply BROOKS_check
// comes first, because it cuts the checksum off in place and leaves the plain body to BROOKS_value
// and BROOKS_field.
TEST(BrooksFrame, Checks)
{
    // "AZ" + ",01,K,0,4,12.5," : the sum of the body after "AZ".
    const std::string body = "AZ,01,K,0,4,12.5,";
    unsigned sum = 0;
    for (size_t i = 2; i < body.size(); i++)
        sum += (unsigned char)body[i];
    char hex[3];
    // The checksum brings the byte sum to 0 modulo 256: the sum here is 734, or 222 modulo 256,
    // which gives 34, hex "22". The outer modulo turns 256 into 0 when the sum is already a
    // multiple of 256.
    snprintf(hex, sizeof hex, "%02X", (256 - sum % 256) % 256);
    EXPECT_EQ(BrooksSim::frame(body), body + hex) << "the simulator's own sum agrees";
    struct Case {
        std::string reply;
        BROOKS_frame want;
    } cases[] = {
        {BrooksSim::frame(body), BROOKS_OK},
        {BrooksSim::frame(body, true), BROOKS_OK},
        {body + "00", sum % 256 == 0 ? BROOKS_OK : BROOKS_BAD_SUM},
        {body + "G1", BROOKS_BAD_SUM},
        {"XY" + BrooksSim::frame(body).substr(2), BROOKS_NO_START},
        {"AZ00", BROOKS_NO_START},
        {"", BROOKS_NO_START},
        {"AZx00", BROOKS_BAD_SUM},
        {BrooksSim::frame("AZ0"), BROOKS_OK},
    };
    for (const Case &c : cases) {
        // Checked on a copy, since BROOKS_check writes into its buffer and the message prints the
        // reply as it was.
        std::string r = c.reply;
        EXPECT_EQ(BROOKS_check(r.data()), c.want) << c.reply;
    }
    EXPECT_EQ(BROOKS_checksum("\x01\xff", 2), 0u);
    EXPECT_EQ(BROOKS_checksum("A", 1), 0xBFu);
}

TEST(BrooksFrame, FieldsAfterTheCut)
{
    std::string r = BrooksSim::frame("AZ,01,K,0,4,12.5,");
    ASSERT_EQ(BROOKS_check(r.data()), BROOKS_OK);
    EXPECT_STREQ(r.c_str(), "AZ,01,K,0,4,12.5,");
    // Fields count from 0 at "AZ", so 12.5 is field 5 and the trailing comma opens an empty field
    // 6.
    EXPECT_EQ(BROOKS_value(r.c_str(), 5), 12.5);
    EXPECT_EQ(BROOKS_value(r.c_str(), 6), 9.999e-99) << "an empty field";
    EXPECT_EQ(BROOKS_value(r.c_str(), 7), 9.999e-99) << "no such field";
    EXPECT_EQ(BROOKS_value("AZ,1,2,3,4,OVER", 5), 9.999e-99) << "no number at all";
    EXPECT_EQ(BROOKS_value("AZ,1,2,3,4,nan", 5), 9.999e-99);
    char f[16];
    EXPECT_TRUE(BROOKS_field("AZ,00,I,0254,4,1,V2.07,", 6, f, sizeof f));
    EXPECT_STREQ(f, "V2.07");
}

} // namespace
