/*
 * Measures time on the monotonic clock, which setting the wall clock does not move, and builds a
 * polling wait and a shortest-call timer on it.
 */
#include "wait_until.h"

#include <time.h>

namespace vaktest {

double mono_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double least_time(const std::function<void()> &fn, int calls)
{
    double least = 1e300;
    for (int i = 0; i < calls; i++) {
        const double t0 = mono_now();
        fn();
        const double took = mono_now() - t0;
        least = took < least ? took : least;
    }
    return least;
}

bool wait_until(const std::function<bool()> &pred, double timeout_s, double poll_s)
{
    double end = mono_now() + timeout_s;
    for (;;) {
        if (pred())
            return true;
        double left = end - mono_now();
        // The last look counts a condition that came true during the final sleep, which is cut to
        // the time left.
        if (left <= 0)
            return pred();
        double step = poll_s < left ? poll_s : left;
        struct timespec ts;
        ts.tv_sec = (time_t)step;
        ts.tv_nsec = (long)((step - (double)ts.tv_sec) * 1e9);
        nanosleep(&ts, nullptr);
    }
}

} // namespace vaktest
