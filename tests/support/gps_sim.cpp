/*
 * Plays a GPS receiver on a simulated serial line: commands arrive in on_line, and periodic_line
 * builds the sentences to send. Both compare the terminal's present speed with the configured one
 * and stay silent when they differ. Commands switch gga_ and rmc_, which decide what periodic_line
 * emits. Setters and getters reach this shared state through with_lock.
 */
#include "gps_sim.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "util.h"

namespace vaktest {

namespace {

// ddmm.mmmm or dddmm.mmmm with four decimals of minutes.
std::string angle(double deg, int width)
{
    // Truncation leaves the fraction for the minutes: 40.5 with width 2 gives "4030.0000", 105.25
    // with width 3 gives "10515.0000".
    const int d = (int)deg;
    char b[32];
    snprintf(b, sizeof b, "%0*d%07.4f", width, d, (deg - d) * 60);
    return b;
}

} // namespace

double GpsModel::latitude(long t, double step_min)
{
    // Whole steps of the 4-decimal minutes the sentences carry.
    const double minutes = 30.0 + std::fmod(t * step_min, 20.0);
    // Rounding here lets a parsed sentence be compared with this value. The minutes run from 30 up
    // to 50 and wrap: with a step of 0.5 and t = 50, 25 wraps to 5, so the result is 40 degrees 35
    // minutes.
    return 40 + std::round(minutes * 10000) / 10000 / 60;
}

std::string GpsModel::checksummed(const std::string &body)
{
    // The XOR covers only what stands between '$' and '*'; "PGRMO,,2" becomes "$PGRMO,,2*75".
    unsigned c = 0;
    for (char ch : body)
        c ^= (unsigned char)ch;
    char b[8];
    snprintf(b, sizeof b, "*%02X", c);
    return "$" + body + b;
}

GpsSim::~GpsSim()
{
    // Stopped here, while the members and overrides of this class still exist.
    stop();
}

void GpsSim::set_fix(Fix f)
{
    with_lock([&] { fix_ = f; });
}

void GpsSim::set_step(double minutes)
{
    with_lock([&] { step_ = minutes; });
}

std::vector<std::pair<unsigned, std::string>> GpsSim::log()
{
    std::vector<std::pair<unsigned, std::string>> l;
    with_lock([&] { l = log_; });
    return l;
}

int GpsSim::bad_checksums()
{
    int n = 0;
    with_lock([&] { n = bad_; });
    return n;
}

std::string GpsSim::on_line(const std::string &line)
{
    const unsigned b = baud_locked();
    // Logged before the speed check, so a test also sees lines sent at the wrong rate.
    log_.emplace_back(b, line);
    if (b != baud_)
        return {};
    // Building the sentence again and comparing all of it also rejects lower-case checksum digits
    // and anything after them.
    const size_t star = line.rfind('*');
    if (line.empty() || line[0] != '$' || star == std::string::npos ||
        GpsModel::checksummed(line.substr(1, star - 1)) != line) {
        bad_++;
        return {};
    }
    const std::string body = line.substr(1, star - 1);
    if (body == "PGRMO,,2")
        gga_ = rmc_ = false;
    else if (body == "PGRMO,GPGGA,1")
        gga_ = true;
    else if (body == "PGRMO,GPRMC,1")
        rmc_ = true;
    else if (body == "PGRMCE,")
        return GpsModel::checksummed("PGRMC,3,,66,,,,,,A,3,10,") + "\r\n";
    return {};
}

std::string GpsSim::periodic_line()
{
    if (baud_locked() != baud_)
        return {};
    const long t = (long)UTIL_ftime();
    time_t tt = t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    char hms[40], dmy[40], tail[96];
    snprintf(hms, sizeof hms, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    snprintf(dmy, sizeof dmy, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    // The position depends on the clock second and the step alone, so a test can recompute it from
    // a sentence's time; changing the step makes the track jump.
    std::string pos = angle(GpsModel::latitude(t, step_), 2) + ",N," + angle(GpsModel::kLon0, 3) + ",W";
    std::string out;
    if (gga_) {
        if (fix_ == Fix::NONE) {
            out += GpsModel::checksummed(std::string("GPGGA,") + hms + ",,,,,0,00,,,M,,M,,") + "\r\n";
        } else {
            snprintf(tail, sizeof tail, ",%d,08,0.9,%.1f,M,46.9,M,,", fix_ == Fix::VALID ? 1 : 0, GpsModel::kAltitude);
            out += GpsModel::checksummed(std::string("GPGGA,") + hms + "," + pos + tail) + "\r\n";
        }
    }
    if (rmc_) {
        if (fix_ == Fix::NONE) {
            out += GpsModel::checksummed(std::string("GPRMC,") + hms + ",V,,,,,,," + dmy + ",,") + "\r\n";
        } else {
            snprintf(tail, sizeof tail, ",%.1f,%.1f,%s,003.1,W", GpsModel::kSpeed, GpsModel::kCourse, dmy);
            out += GpsModel::checksummed(std::string("GPRMC,") + hms + (fix_ == Fix::VALID ? ",A," : ",V,") + pos +
                                         tail) + "\r\n";
        }
    }
    return out;
}

} // namespace vaktest
