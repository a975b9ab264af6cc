// Aethalometer channels: the count, the wavelength texts and numbers, and
// the run-time table and record list.
#include <gtest/gtest.h>

#include <string>

#include "aethchan.h"

TEST(AethChannels, CountIsHeldToOneToSeven)
{
    struct Case {
        const char *v;
        int n;
    } cases[] = {{nullptr, 7}, {"3", 3}, {"0", 1}, {"-2", 1}, {"9", 7}, {"x", 1}, {"7", 7}};
    for (const Case &c : cases)
        EXPECT_EQ(AETH_channel_count(c.v), c.n) << (c.v ? c.v : "absent");
}

// Seven rows a family with the wavelength header line of their channel;
// only the channels in use are listed.
TEST(AethChannels, TableAndListForThreeChannels)
{
    CONF_node *root = CONF_alloc();
    CONF_set(root, "A;Channels", "3");
    CONF_set(root, "A;Config;Wavelength;2", "475;Own text");
    AETH_channels c;
    AETH_read_channels(&c, CONF_lookup_tree(root, "A"), "Model");
    EXPECT_EQ(c.n, 3);
    EXPECT_STREQ(c.names[0], "370;Model");
    EXPECT_STREQ(c.names[1], "475;Own text");
    EXPECT_STREQ(c.names[6], "950;Model");
    EXPECT_EQ(c.wavelengths[1], 475);
    EXPECT_EQ(c.wavelengths[6], 950);

    double a[7], b[7];
    const AETH_family fams[] = {
        {"A%01d", "%g", "First %d", LVT_DOUBLE, a, sizeof(double)},
        {"B%d", "%g", "Second %d", LVT_DOUBLE, b, sizeof(double)},
    };
    const LOG_map_defn base[] = {
        {"Q", "%g", nullptr, LVT_DOUBLE, a, nullptr, nullptr, nullptr, "Flow"},
        {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    AETH_build_table(&c, fams, 2, base, "Q");
    EXPECT_EQ(c.lrd, "Q;A1;A2;A3;B1;B2;B3");
    ASSERT_EQ(c.lmd.size(), 16u);
    EXPECT_STREQ(c.lmd[8].name, "B2");
    EXPECT_STREQ(c.lmd[8].desc, "Second 2");
    EXPECT_EQ(c.lmd[8].pd, &b[1]);
    EXPECT_STREQ((const char *)c.lmd[8].pdhdr, "475;Own text");
    EXPECT_EQ(c.lmd[8].gethdrs, LOG_wavelength_header);
    EXPECT_STREQ(c.lmd[14].name, "Q");
    EXPECT_EQ(c.lmd[15].type, LVT_END);
    CONF_free(root);
}
