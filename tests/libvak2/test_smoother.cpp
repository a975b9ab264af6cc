/*
 * Feeds short sample series through a smoother set up from a configuration tree and compares every
 * output with worked values. Key A weights the current and earlier inputs, key B earlier outputs.
 * Each smoother goes through init, smoothing and delete, and a reset starts the history afresh.
 */
#include <gtest/gtest.h>

#include <vector>

#include "conf.h"
#include "smoother.h"

TEST(Smoother, OutputsForConfiguredCoefficients)
{
    struct Case {
        const char *what;
        const char *a, *b; // null: key absent
        std::vector<double> in, out;
    };
    // The first coefficient weighs the newest sample, and samples pass unchanged until enough
    // history exists. For 0.25, 0.25, 0.5 the third output is 0.25*4 + 0.25*8 + 0.5*4 = 5. The
    // recursive case gives 0.5*8 + 0.5*4 = 6.
    const Case cases[] = {
        {"inactive without A", nullptr, "0.5", {1, 2, MVC, 4}, {1, 2, MVC, 4}},
        {"single coefficient", "2", nullptr, {1, 2, 3}, {2, 4, 6}},
        {"moving mean of two", "0.5,0.5", nullptr, {2, 4, 8, 8}, {2, 3, 6, 8}},
        {"separators ; and :", "0.25;0.25:0.5", nullptr, {4, 8, 4, 8}, {4, 8, 5, 7}},
        {"unreadable field counts as zero", "nan,1", nullptr, {1, 2, 3}, {1, 1, 2}},
        {"recursive", "0.5", "0.5", {4, 8, 8}, {4, 6, 7}},
        {"missing value neither used nor stored", "0.5,0.5", nullptr, {2, MVC, 4}, {2, MVC, 3}},
    };
    for (const Case &c : cases) {
        CONF_node *root = CONF_alloc();
        ASSERT_NE(root, nullptr);
        CONF_set(root, "S;X", "1");
        if (c.a)
            CONF_set(root, "S;A", c.a);
        if (c.b)
            CONF_set(root, "S;B", c.b);
        SMOOTHER_type s;
        SMOOTHER_init(&s, CONF_lookup_tree(root, "S"));
        ASSERT_EQ(c.in.size(), c.out.size());
        for (size_t i = 0; i < c.in.size(); i++)
            EXPECT_DOUBLE_EQ(SMOOTHER_smooth(&s, c.in[i]), c.out[i]) << c.what << " sample " << i;
        SMOOTEHR_delete(&s);
        EXPECT_EQ(s.sz_a, 0u);
        CONF_free(root);
    }
}

TEST(Smoother, ResetRefillsTheHistory)
{
    CONF_node *root = CONF_alloc();
    CONF_set(root, "A", "0.5,0.5");
    SMOOTHER_type s;
    SMOOTHER_init(&s, root);
    SMOOTHER_smooth(&s, 2);
    EXPECT_DOUBLE_EQ(SMOOTHER_smooth(&s, 4), 3);
    SMOOTHER_reset(&s);
    // With the old history kept this would be 0.5*10 + 0.5*4 = 7.
    EXPECT_DOUBLE_EQ(SMOOTHER_smooth(&s, 10), 10);
    EXPECT_DOUBLE_EQ(SMOOTHER_smooth(&s, 20), 15);
    SMOOTEHR_delete(&s);
    // A null node gives a smoother that passes samples through.
    SMOOTHER_init(&s, nullptr);
    EXPECT_DOUBLE_EQ(SMOOTHER_smooth(&s, 7), 7);
    CONF_free(root);
}
