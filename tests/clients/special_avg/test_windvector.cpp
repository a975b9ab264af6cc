// Wind as a vector: the cases where a plain mean of directions goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wind_vector.h"

namespace {

// Breaks each speed and direction into x and y components, averages the components and turns the
// means back into a speed and direction. mean_of carries that path for the first two tests, one
// with worked averages and one with nothing to average; the last test checks the direction wrap
// alone. MVC marks a missing value, and a sample that holds one adds to neither the sums nor the
// count.
struct Sample {
    double speed, direction;
};

// The vector mean of the samples, as the averager forms it.
void mean_of(const std::vector<Sample> &samples, double *speed, double *direction)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (const Sample &s : samples) {
        double x, y;
        if (WIND_components(s.speed, s.direction, &x, &y)) {
            sx += x;
            sy += y;
            n++;
        }
    }
    // With n at 0 the means go in as MVC, which avoids 0/0 and is expected to come back as MVC in
    // both outputs.
    WIND_from_means(n ? sx / n : MVC, n ? sy / n : MVC, speed, direction);
}

TEST(WindVector, MeansOfSamples)
{
    // The east parts of 350 and 10 degrees cancel and each leaves 2 * cos(10 degrees) along north,
    // so the mean speed is about 1.97, not 2.
    const double north_speed = 2 * std::cos(10 / 57.29577951);
    struct Case {
        const char *what;
        std::vector<Sample> samples;
        double speed, direction; // direction < 0: any
    };
    const Case cases[] = {
        {"350 and 10 average to north", {{2, 350}, {2, 10}}, north_speed, 360},
        {"90 and 270 cancel", {{1, 90}, {1, 270}}, 0, -1},
        {"one sample comes back as it was", {{3, 123}}, 3, 123},
        {"a missing direction adds nothing", {{4, 90}, {7, MVC}}, 4, 90},
        {"a missing speed adds nothing", {{4, 90}, {MVC, 270}}, 4, 90},
        {"360 reads as 0", {{1, 360}, {1, 0}}, 1, 360},
        {"negative directions wrap", {{1, -90}}, 1, 270},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        double s, d;
        mean_of(c.samples, &s, &d);
        EXPECT_NEAR(s, c.speed, 1e-9);
        EXPECT_GE(d, 0.0);
        EXPECT_LE(d, 360.0);
        if (c.direction >= 0) {
            // North may come out as 0 or 360.
            double diff = std::fmod(std::fabs(d - c.direction), 360.0);
            // The shorter way round the circle: a result of 0.1 against 360 gives diff 359.9, and
            // 360 - 359.9 leaves 0.1.
            EXPECT_NEAR(std::fmin(diff, 360.0 - diff), 0.0, 1e-6) << d;
        }
    }
}

TEST(WindVector, NoSamplesGiveMissing)
{
    double s = 0, d = 0;
    mean_of({}, &s, &d);
    EXPECT_EQ(s, MVC);
    EXPECT_EQ(d, MVC);
    mean_of({{5, MVC}}, &s, &d);
    EXPECT_EQ(s, MVC);
    EXPECT_EQ(d, MVC);
}

TEST(WindVector, DirectionWrap)
{
    const double in[] = {360, 0, -30, 725, 359.5};
    const double want[] = {0, 0, 330, 5, 359.5};
    for (int i = 0; i < 5; i++)
        EXPECT_DOUBLE_EQ(WIND_wrap_direction(in[i]), want[i]) << in[i];
    EXPECT_EQ(WIND_wrap_direction(MVC), MVC);
}

} // namespace
