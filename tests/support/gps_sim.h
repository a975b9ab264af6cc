// NMEA GPS receiver simulator: GGA and RMC once a second for the current
// UTC second, along a track that starts at a known point and steps north
// each second. It hears and answers only at its own baud rate, keeps every
// received line with the rate it came at, takes PGRMO to switch sentences
// off and on, and answers PGRMCE.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ptysim.h"

namespace vaktest {

struct GpsModel {
    static constexpr double kLat0 = 40.5, kLon0 = 105.25; // degrees, longitude west
    static constexpr double kAltitude = 1600.5, kSpeed = 12.3, kCourse = 45.0;
    // Latitude at UTC second t with a step of step_min minutes a second.
    static double latitude(long t, double step_min);
    static std::string checksummed(const std::string &body);
};

class GpsSim : public PtySim {
public:
    enum class Fix { VALID, VOID, NONE };

    explicit GpsSim(unsigned baud) : baud_(baud) {}
    ~GpsSim() override;
    void set_fix(Fix f);
    // Minutes of latitude the track moves each second (0: standing still).
    void set_step(double minutes);
    // Received lines with the terminal speed each came at.
    std::vector<std::pair<unsigned, std::string>> log();
    int bad_checksums();

protected:
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    unsigned baud_;
    Fix fix_ = Fix::VALID;
    double step_ = 0;
    bool gga_ = true, rmc_ = true;
    int bad_ = 0;
    std::vector<std::pair<unsigned, std::string>> log_;
};

} // namespace vaktest
