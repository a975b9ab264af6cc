// Time stamps of periodic messages, checked for what the program fixes and
// not for a wall-clock spacing: a loaded machine only ever widens that.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "busprobe.h"

namespace vaktest {

// Each stamp at least period after the one before, as a schedule whose next
// due time is taken a period on from the last one (or from now) fixes it.
::testing::AssertionResult spaced_at_least(const std::vector<double> &stamps, double period);

// First to last over the number of gaps: a period as a mean, in which late
// passes weigh little.
double mean_spacing(const std::vector<double> &stamps);

// The stamps of a list of messages, one field of their payload.
template <class T> std::vector<double> stamps_of(const std::vector<ProbeMsg> &msgs, double T::*field)
{
    std::vector<double> out;
    for (const ProbeMsg &m : msgs)
        out.push_back(m.as<T>().*field);
    return out;
}

} // namespace vaktest
