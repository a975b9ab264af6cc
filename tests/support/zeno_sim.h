// Zeno weather-station logger simulator: one tab-separated report each
// time its own clock passes a multiple of the time base, stamped with that
// logger time. The logger clock runs at an offset from ours that the test
// sets; "TM" commands set it.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

struct ZenoModel {
    // Fields 6 to 31 of a report (winds at 2, 10 and 20 m, pressures, TSL,
    // Vaisala, RTDs, precipitation, battery, flags, internal temperature).
    static std::vector<std::string> values();
    // One report at logger time t (UTC), with its terminator.
    static std::string line(double t, const std::vector<std::string> &values, const std::string &gps_date = "9999",
                            const std::string &gps_time = "9999");
};

class ZenoSim : public PtySim {
public:
    explicit ZenoSim(double timebase) : timebase_(timebase) {}
    ~ZenoSim() override;
    // Logger clock minus ours, in seconds.
    void set_offset(double seconds);
    double offset();
    void set_values(const std::vector<std::string> &v);
    // The next report is this line instead (terminator added).
    void send_instead(const std::string &line);
    // Logger times of the reports sent so far.
    std::vector<double> stamps();
    int clock_sets();

protected:
    std::string on_line(const std::string &line) override;
    std::string line_ends() const override { return "\n"; }
    std::string periodic_line() override;

private:
    double timebase_, offset_ = 0;
    long last_period_ = -1;
    int clock_sets_ = 0;
    std::vector<std::string> values_ = ZenoModel::values();
    std::string instead_;
    std::vector<double> stamps_;
};

} // namespace vaktest
