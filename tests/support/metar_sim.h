// Source of METAR reports: at the simulator's period, some noise, then the
// report and its delimiter.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

class MetarSim : public PtySim {
public:
    ~MetarSim() override;
    void set_report(const std::string &noise, const std::string &report, const std::string &delimiter);

protected:
    std::string periodic_line() override;

private:
    std::string noise_ = "\r\nSA KDEN MMM ";
    std::string report_ = "METAR KDEN 121853Z 27015G25KT 10SM FEW070 M05/M08 A2992 RMK AO2";
    std::string delimiter_ = "\r\n";
};

} // namespace vaktest
