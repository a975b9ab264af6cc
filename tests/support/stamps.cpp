#include "stamps.h"

namespace vaktest {

::testing::AssertionResult spaced_at_least(const std::vector<double> &stamps, double period)
{
    // The due time is a sum of stamps near 2e9: allow its rounding.
    const double slack = 1e-6;
    for (size_t i = 1; i < stamps.size(); i++)
        if (stamps[i] - stamps[i - 1] < period - slack)
            return ::testing::AssertionFailure() << "stamp " << i << " is " << stamps[i] - stamps[i - 1]
                                                 << " s after the one before, less than " << period << " s";
    return ::testing::AssertionSuccess();
}

double mean_spacing(const std::vector<double> &stamps)
{
    if (stamps.size() < 2)
        return 0;
    return (stamps.back() - stamps.front()) / (double)(stamps.size() - 1);
}

} // namespace vaktest
