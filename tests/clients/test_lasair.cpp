// Lasair reports: checksum, model search, fields and conversions, sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lasair_report.h"

namespace {

// A report body as the instrument frames it, with its checksum.
std::string report(const std::string &header, const std::string &volume = "0.0353147", int fix = 0,
                   const std::string &manifold = "3")
{
    // The body ends in a blank, and that blank is summed too; the checksum digits follow it
    // directly.
    std::string body = header + "\r\n 2026/12/26 17:50:00 6 " + volume + " 0 0 1 " + manifold +
                       " 0 10 20 30 40 50 60 70 80 9.87 0.0353147 1.5 2.5 3.5 4.5 ";
    int sum = 0;
    // Characters are added as signed values, so a byte above 0x7F would lower the sum. A nonzero
    // fix then shifts the printed checksum away from the true one.
    for (char c : body)
        sum += (signed char)c;
    char b[32];
    snprintf(b, sizeof b, "%X\r\n", sum + fix);
    return body + b;
}

TEST(LasairReport, ChecksumAndFields)
{
    LASAIR_report r;
    ASSERT_TRUE(LASAIR_parse(report("Lasair 1510 rev 2").c_str(), &r));
    EXPECT_DOUBLE_EQ(r.t, 6);
    EXPECT_NEAR(r.V, 0.0353147 * LASAIR_FT3_L, 1e-12);
    // The flow goes from cubic feet to litres per minute: 0.0353147 * 28.3168466 is about 1.
    EXPECT_NEAR(r.Q, 0.0353147 * 28.3168466, 1e-12);
    EXPECT_TRUE(r.searching);
    EXPECT_EQ(r.manifold, 3);
    EXPECT_DOUBLE_EQ(r.counts[0], 10);
    EXPECT_DOUBLE_EQ(r.counts[7], 80);
    EXPECT_DOUBLE_EQ(r.V_laser, 9.87);
    EXPECT_DOUBLE_EQ(r.analog[3], 4.5);
    // The sizes come from the model named in the header, here 1510.
    EXPECT_DOUBLE_EQ(r.model_sizes[0], 0.15);

    const struct {
        std::string text;
        const char *why;
    } bad[] = {
        {report("Lasair 1510", "0.0353147", 1), "checksum off by one"},
        {"", "empty"},
        {"Lasair 1510 0\r\n", "no text after the first line"},
        {report("Lasair 1510").substr(0, 40) + " 5A", "fields missing"},
    };
    for (const auto &b : bad)
        EXPECT_FALSE(LASAIR_parse(b.text.c_str(), &r)) << b.why;

    // A volume that is not a number stays missing.
    ASSERT_TRUE(LASAIR_parse(report("Lasair 210", "nan").c_str(), &r));
    // A bad volume does not fail the parse. It only makes the concentrations missing, while the
    // counts stay usable.
    EXPECT_EQ(r.V, MVC);
    EXPECT_EQ(LASAIR_concentration(r.counts[0], r.V), MVC);
    // 500 counts in 0.5 l, which is 500 cm3, are 1 per cm3.
    EXPECT_DOUBLE_EQ(LASAIR_concentration(500, 0.5), 1.0);

    // Conversions that overflow are missing; a manifold position beyond an
    // int is none.
    ASSERT_TRUE(LASAIR_parse(report("Lasair 210", "1e308", 0, "1e300").c_str(), &r));
    EXPECT_EQ(r.V, MVC);
    EXPECT_EQ(r.manifold, -1);
    // 1e308 counts over 0.001 cm3 would be 1e311, beyond a double.
    EXPECT_EQ(LASAIR_concentration(1e308, 1e-6), MVC);
}

TEST(LasairReport, ModelsInTableOrder)
{
    // "1510" also contains "510", so the header search must meet the longer name first. Reordering
    // the table can break this.
    const struct {
        const char *header, *model;
    } cases[] = {{"Lasair 1510", "1510"}, {"Lasair 510", "510"}, {"LAS 1001 x", "1001"}, {"model 110", "110"},
                 {"no model", nullptr}};
    for (const auto &c : cases) {
        const LASAIR_model *m = LASAIR_model_in(c.header);
        // EXPECT_STREQ takes two null pointers as equal, which covers the header without a model.
        EXPECT_STREQ(m ? m->name : nullptr, c.model) << c.header;
    }
    // The address is compared, so the lookup must return the table's own entry. Index 2 is also
    // relied on for the sizes below.
    EXPECT_EQ(LASAIR_model_named("1510"), &g_known_models[2]);
    EXPECT_EQ(LASAIR_model_named("nope"), nullptr);
}

TEST(LasairReport, ConfiguredSizesOverrideTheModel)
{
    // A null entry leaves the model's size in place, and so does an empty string.
    const char *sizes[8] = {nullptr, "0.33", "", nullptr, nullptr, nullptr, nullptr, "7"};
    double conf[8];
    LASAIR_configured_sizes("210", sizes, conf);
    EXPECT_DOUBLE_EQ(conf[0], 0.2);
    EXPECT_DOUBLE_EQ(conf[1], 0.33);
    EXPECT_DOUBLE_EQ(conf[2], 0.5) << "an empty value is ignored";
    EXPECT_DOUBLE_EQ(conf[7], 7);

    // Without a model, channels that have no configured size become MVC, which lets the model in
    // the report fill them later.
    LASAIR_configured_sizes(nullptr, sizes, conf);
    EXPECT_EQ(conf[0], MVC);
    double cur[8];
    for (double &c : cur)
        c = MVC;
    const double *model = g_known_models[2].sizes;
    // The order of choice is configured size, then the report's model, then whatever cur already
    // holds. The result tells whether cur changed, so a second identical call returns FALSE.
    EXPECT_TRUE(LASAIR_update_sizes(conf, model, cur));
    EXPECT_DOUBLE_EQ(cur[0], 0.15) << "no configured size: the report's model";
    EXPECT_DOUBLE_EQ(cur[1], 0.33);
    EXPECT_FALSE(LASAIR_update_sizes(conf, model, cur)) << "nothing changed";
    double none[8];
    for (double &n : none)
        n = MVC;
    // With nothing known from either source, cur is neither cleared nor reported as changed.
    EXPECT_FALSE(LASAIR_update_sizes(none, none, cur)) << "no model keeps the last sizes";
    EXPECT_DOUBLE_EQ(cur[0], 0.15);
}

} // namespace
