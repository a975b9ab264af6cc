/*
 * Sends one tab-separated line per period of a logger clock kept as an offset from the host's. A
 * TM command moves offset_, and periodic_line uses it to decide when a line is due and what time
 * it bears. Both keep last_period_, which stops a period from being reported twice.
 */
#include "zeno_sim.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "util.h"

namespace vaktest {

std::vector<std::string> ZenoModel::values()
{
    return {"1.5", "90", "2.5", "10", "3.2", "180", "6.4", "12", "4.5", "270", "7.5", "14", "1013.2", "1012.8",
            "21.5", "12.5", "20.5", "55", "20.1", "20.2", "20.3", "1.25", "2.5", "13.2", "1A2F", "25.5"};
}

std::string ZenoModel::line(double t, const std::vector<std::string> &values, const std::string &gps_date,
                            const std::string &gps_time)
{
    // Fractions of a second are dropped, and the time is printed in UTC.
    time_t s = (time_t)t;
    struct tm tm;
    gmtime_r(&s, &tm);
    char head[96];
    snprintf(head, sizeof head, "0\t101\t%02d/%02d/%02d\t%02d:%02d:%02d\t%s\t%s", tm.tm_year % 100, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, gps_date.c_str(), gps_time.c_str());
    std::string out = head;
    for (const std::string &v : values)
        out += "\t" + v;
    return out + "\r\n";
}

ZenoSim::~ZenoSim()
{
    stop();
}

void ZenoSim::set_offset(double seconds)
{
    with_lock([&] { offset_ = seconds; });
}

double ZenoSim::offset()
{
    double o = 0;
    with_lock([&] { o = offset_; });
    return o;
}

void ZenoSim::set_values(const std::vector<std::string> &v)
{
    with_lock([&] { values_ = v; });
}

void ZenoSim::send_instead(const std::string &line)
{
    // Replaces one line only, and the stamp of that period is still recorded.
    with_lock([&] { instead_ = line; });
}

std::vector<double> ZenoSim::stamps()
{
    std::vector<double> s;
    with_lock([&] { s = stamps_; });
    return s;
}

int ZenoSim::clock_sets()
{
    int n = 0;
    with_lock([&] { n = clock_sets_; });
    return n;
}

std::string ZenoSim::on_line(const std::string &line)
{
    int y, mo, d, h, mi, s;
    // TM, a four-digit year and five two-digit fields make 16 characters; other lengths are
    // ignored.
    if (line.size() == 16 && sscanf(line.c_str(), "TM%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) == 6) {
        struct tm tm = {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // The logger takes whole seconds: its clock reads the set time now.
        offset_ = UTIL_timegm(&tm) - UTIL_ftime();
        // Without this, a clock set back an hour would send nothing until it caught up with the
        // old period.
        last_period_ = (long)std::floor((UTIL_ftime() + offset_) / timebase_);
        clock_sets_++;
    }
    return {};
}

std::string ZenoSim::periodic_line()
{
    const double logger = UTIL_ftime() + offset_;
    const long period = (long)std::floor(logger / timebase_);
    // A clock set back reports no period twice.
    if (period <= last_period_)
        return {};
    // A negative value means no period seen yet: the running one is noted but not sent, so output
    // starts at the next boundary.
    const bool first = last_period_ < 0;
    last_period_ = period;
    if (first)
        return {};
    // The stamp is the period's start: at 125.4 s with a timebase of 60, period 2 gives 120.
    const double stamp = period * timebase_;
    stamps_.push_back(stamp);
    if (!instead_.empty()) {
        std::string l = instead_ + "\r\n";
        instead_.clear();
        return l;
    }
    return ZenoModel::line(stamp, values_);
}

} // namespace vaktest
