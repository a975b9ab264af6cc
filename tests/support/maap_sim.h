// MAAP simulator: answers every poll command with its model value, "#"
// with the five hexadecimal error fields, "v" with two lines; the "d", "Z"
// and "K" commands are only recorded (the transcript holds them). The spot
// volume grows with the flow and starts again from 0 on "F".
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct MaapModel {
    double conc = 2.5;  // ug/m3
    double mass = 1.2;  // ug on the spot; NAN: the absorption is not valid
    double S0 = 1200.5, S135 = 830.25, S165 = 640.75, Sref = 2000.0;
    double P_orifice = 90.5, T_measure = 31.2, T_system = 35.4, T_amb = 21.5, P_pump = 600.25, P_amb = 1003.5;
    double flow_lh = 1000.0;  // l/h
    double volume = 0.25;     // m3 on the active spot
    unsigned err[5] = {0, 0, 0, 0, 0};  // "#" fields: detailed high, high-low, low-high, low, global
    std::string version_line = "MAAP firmware v 1.32", serial_line = "Serial number 147";
    int advances = 0;  // "F" commands seen
};

class MaapSim : public PtySim {
public:
    ~MaapSim() override { stop(); }
    MaapModel model();
    void set_model(const MaapModel &m);
    void set_errors(unsigned d_hi, unsigned d_hl, unsigned d_lh, unsigned d_lo, unsigned global);
    void set_volume(double v);

protected:
    std::string on_line(const std::string &line) override;

private:
    void grow_locked();
    MaapModel m_;
    double last_ = -1;
};

} // namespace vaktest
