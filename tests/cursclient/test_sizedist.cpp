// The size distribution displays' arithmetic without a terminal: bins and
// cumulative sums with gaps, ranges, bar heights, label columns, and the
// SEMS sweeps' derived arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "displays/sems_dist.h"
#include "displays/sizedist.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Bins {
    std::vector<double> dN, ND;
    double dN_max, dN_min, ND_max, ND_min;
};

Bins bins(const std::vector<double> &src)
{
    Bins b;
    b.dN.resize(src.size());
    b.ND.resize(src.size());
    SIZEDIST_bins(src.data(), (int)src.size(), b.dN.data(), &b.dN_max, &b.dN_min, b.ND.data(), &b.ND_max,
                  &b.ND_min);
    return b;
}

} // namespace

// A missing bin is a gap in both arrays and the sum goes on after it; 0 is
// a value; what is not finite counts as missing.
TEST(SizeDist, BinsAndCumulativeSums)
{
    Bins b = bins({1, 2, 0, MVC, 4, kNaN, kInf});
    EXPECT_EQ(b.dN, (std::vector<double>{1, 2, 0, MVC, 4, MVC, MVC}));
    EXPECT_EQ(b.ND, (std::vector<double>{1, 3, 3, MVC, 7, MVC, MVC}));
    EXPECT_EQ(b.dN_min, 0);
    EXPECT_EQ(b.dN_max, 4);
    EXPECT_EQ(b.ND_min, 1);
    EXPECT_EQ(b.ND_max, 7);

    // Nothing usable: both ranges keep their sentinels.
    b = bins({MVC, kNaN});
    EXPECT_EQ(b.dN_min, SIZEDIST_EMPTY);
    EXPECT_EQ(b.dN_max, -SIZEDIST_EMPTY);
    EXPECT_EQ(b.ND_max, -SIZEDIST_EMPTY);

    // A sum that overflows is no value and no range.
    b = bins({1e308, 1e308});
    EXPECT_EQ(b.ND[0], 1e308);
    EXPECT_EQ(b.ND[1], MVC);
    EXPECT_EQ(b.ND_max, 1e308);
}

TEST(SizeDist, GraphsNeedTwoValuesAndBarsStayInTheirRows)
{
    EXPECT_FALSE(SIZEDIST_drawable(0, 1, 5, 5)) << "one y value";
    EXPECT_FALSE(SIZEDIST_drawable(1, 1, 0, 5)) << "one x value";
    EXPECT_FALSE(SIZEDIST_drawable(SIZEDIST_EMPTY, -SIZEDIST_EMPTY, 0, 5)) << "no diameters";
    EXPECT_TRUE(SIZEDIST_drawable(0.5, 10, 0, 5));
    struct Case {
        double y, min, max;
        int rows;
    } cases[] = {
        {5, 0, 5, 18},     {0, 0, 5, 0},         {2.5, 0, 5, 9},     {0.1, 0, 5, 0}, // round(0.36)
        {MVC, 0, 5, 0},    {kNaN, 0, 5, 0},      {1e308, -1e308, 1e308, 0}, // the range overflows
        {-1e308, -1e308, 1e308, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.y << " in " << c.min << ".." << c.max);
        EXPECT_EQ(SIZEDIST_bar_height(c.y, c.min, c.max), c.rows);
    }
}

TEST(SizeDist, LabelsMoveLeftAtTheWindowsEdge)
{
    const SIZEDIST_graph ccn = {21, 8, 1, 21, 4, 41, "*~.0f"};
    const SIZEDIST_graph lasair = {8, 11, 2, 20, 2, 34, "*~.2f"};
    const SIZEDIST_graph sems = {60, 8, 1, 20, 8, 69, "*~.0f"};
    EXPECT_EQ(SIZEDIST_label_col(&ccn, 0, 1), 8);
    EXPECT_EQ(SIZEDIST_label_col(&ccn, 20, 2), 28);
    EXPECT_EQ(SIZEDIST_label_col(&ccn, 20, 14), 26) << "index + 7 + length reaches 41";
    EXPECT_EQ(SIZEDIST_label_col(&lasair, 7, 4), 25);
    EXPECT_EQ(SIZEDIST_label_col(&lasair, 7, 10), 23) << "2 index + 10 + length reaches 34";
    EXPECT_EQ(SIZEDIST_label_col(&sems, 59, 3), 65) << "bin + 7 + length reaches 69";
    EXPECT_EQ(SIZEDIST_label_col(&sems, 51, 3), 59);
}

// 120 nm, 10 per cm3 and a width of 0.05: dN/dlogD 200 and dV/dlogD
// 10 pi/6 0.12^3 / 0.05; a bin with 0 counts is missing in every derived
// array and N(D) goes on after it; the joint range spans both sweeps.
TEST(SemsDist, DerivedArraysOfASweep)
{
    std::vector<double> D(SEMS_BINS, MVC), dN(SEMS_BINS, MVC), w(SEMS_BINS, MVC);
    D[0] = 120;
    dN[0] = 10;
    w[0] = 0.05;
    D[1] = 150;
    dN[1] = 0;
    w[1] = 0.05;
    D[2] = 200;
    dN[2] = 5;
    w[2] = 0;
    D[3] = 250;
    dN[3] = 2;
    w[3] = 0.1;
    SEMS_derived size, vol, cum;
    SEMS_size_dist(dN.data(), w.data(), &size);
    SEMS_volume_dist(dN.data(), w.data(), D.data(), &vol);
    SEMS_cumulative(dN.data(), &cum);
    EXPECT_DOUBLE_EQ(size.v[0], 200);
    EXPECT_NEAR(vol.v[0], 10 * M_PI / 6 * 0.12 * 0.12 * 0.12 / 0.05, 1e-12);
    EXPECT_NEAR(vol.v[0], 0.181, 0.001);
    for (const SEMS_derived *d : {&size, &vol, &cum})
        EXPECT_EQ(d->v[1], MVC) << "0 counts";
    EXPECT_EQ(size.v[2], MVC) << "no width";
    EXPECT_EQ(cum.v[2], 15);
    EXPECT_EQ(cum.v[3], 17);
    EXPECT_EQ(cum.total, 17);
    EXPECT_DOUBLE_EQ(size.total, 200 + 20);
    EXPECT_EQ(size.min, 20);
    EXPECT_EQ(size.max, 200);

    // Widths before numbers: nothing to derive yet.
    std::vector<double> none(SEMS_BINS, MVC);
    SEMS_derived down;
    SEMS_size_dist(none.data(), w.data(), &down);
    EXPECT_EQ(down.total, 0);
    EXPECT_EQ(down.max, -SIZEDIST_EMPTY);
    double max, min;
    SEMS_joint_range(&size, &down, &max, &min);
    EXPECT_EQ(max, 200);
    EXPECT_EQ(min, 20) << "an empty sweep is drawn on the other's range";
}
