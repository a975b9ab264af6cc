// Waiting on conditions: poll a predicate until it holds or a deadline passes.
// Tests wait with these and a generous deadline, never with a bare sleep.
#pragma once

#include <functional>

namespace vaktest {

// Generous default for anything a healthy process does "at once".
constexpr double kDeadline = 20.0;

// True as soon as pred() is true; false when timeout_s seconds pass first.
bool wait_until(const std::function<bool()> &pred, double timeout_s = kDeadline, double poll_s = 0.01);

// Monotonic seconds, for measuring intervals in tests.
double mono_now();

// The least time fn took over that many calls: a call that must not wait
// is told from one that waits a step even when load delays some calls.
double least_time(const std::function<void()> &fn, int calls = 5);

} // namespace vaktest
