/*
 * Builds report lines from a script of modes: play() queues modes, and each periodic_line() takes
 * one and has PaxModel::line() format it. The zero count rises when a zero run begins and selects
 * that run's zero values.
 */
#include "pax_sim.h"

#include <cstdio>

namespace vaktest {

std::string PaxModel::line(int mode, int countdown, int zero_k, bool short_line)
{
    // Field of each payload value, in the payload's order.
    static const int kField[24] = {8, 10, 9, 6, 46, 47, 48, 24, 44, 36, 38, 49, 45, 35, 43, 42, 11, 12, 14, 13,
                                   23, 15, 17, 7};
    // Fields not set below keep 100 + index; f[0] is not printed because the tag stands there.
    double f[53];
    for (int i = 0; i < 53; i++)
        f[i] = 100 + i;
    for (int i = 0; i < 24; i++)
        f[kField[i]] = (mode != 0 && i < 4) ? far_off() : value(i);
    f[16] = zero_bs(zero_k);
    f[18] = zero_ba(zero_k);
    f[19] = zero_phase(zero_k);
    std::string s = "PAX";
    char b[32];
    const int last = short_line ? 51 : 52;
    for (int i = 1; i <= last; i++) {
        if (i == 51)
            snprintf(b, sizeof b, ",%d", mode);
        else if (i == 52)
            snprintf(b, sizeof b, ",%d", countdown);
        else
            snprintf(b, sizeof b, ",%g", f[i]);
        s += b;
    }
    return s;
}

PaxSim::~PaxSim()
{
    // Stops while script_ and this class's periodic_line() still exist.
    stop();
}

void PaxSim::play(const std::deque<int> &modes)
{
    with_lock([&] { script_.insert(script_.end(), modes.begin(), modes.end()); });
}

int PaxSim::zeros_started()
{
    int n = 0;
    with_lock([&] { n = zeros_; });
    return n;
}

size_t PaxSim::script_left()
{
    size_t n = 0;
    with_lock([&] { n = script_.size(); });
    return n;
}

std::string PaxSim::periodic_line()
{
    int mode = 0;
    if (!script_.empty()) {
        mode = script_.front();
        script_.pop_front();
    }
    // A short line leaves last_mode_ alone, so 1, -1, 1 is one zero run while 1, 0, 1 is two.
    if (mode < 0)
        return PaxModel::line(0, 30, zeros_, true) + "\r\n";
    if (mode == 1 && last_mode_ != 1)
        zeros_++;
    last_mode_ = mode;
    return PaxModel::line(mode, 30, zeros_) + "\r\n";
}

} // namespace vaktest
