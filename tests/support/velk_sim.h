// Velk three-wavelength filter photometer simulator on the pseudo-terminal
// framework: the menu commands and their "=" replies, the flow calibration
// that "flow=" sets (or, as a fault, ignores), silence between "hide" and
// "show", "spot=N", "stop" and "go", and report lines of 459 characters.
//
// Physics: a chosen absorption per colour; each report adds a fixed volume
// to the active spot, which restarts at a spot command; the spot's
// transmittance is exp(-bap V / A) against constant references and darks.
// The flow field comes from a chosen sensor voltage through the calibration
// the instrument holds. Between "stop" and "go" the filter is out (flag bit
// 0x0001, low sample intensities); "go" puts in a white filter with the
// next number. A correct chain recovers bap, the voltage and the changes.
#pragma once

#include <functional>
#include <string>

#include "ptysim.h"

namespace vaktest {

struct VelkModel {
    double bap[3] = {20e-6, 15e-6, 10e-6};  // m-1
    double area = 1.99e-5;                  // m2, every spot
    double step = 0.0005;                   // m3 per report on a sample spot
    double voltage = 2.0;                   // flow sensor
    double cal[4] = {0.0, 1.0, 0.0, 0.0};   // held calibration
    double ref[2][3] = {{40000, 41000, 42000}, {50000, 51000, 52000}};  // sets 0 and 9
    double dark = 100;
    double white = 0.9;                     // white filter's spot/ref ratio
    double T = 21.5, T_case = 30.25;
    int spot = 0, filter = 1;
    bool changing = false;                  // the filter is out
    bool change_mode = false;               // filter-change mode: flag bit 0x0001
    double volume[9] = {0};                 // per spot, index 1 to 8
    unsigned time_offset = 0;               // added to the instrument clock
    bool refuse_cal = false;                // "flow=" is ignored
    std::string serial = "VK-00042";

    // The reply to one menu or spot command ("" for none).
    std::string command(const std::string &line);
    // One report's worth of sampling.
    void tick();

    double flow() const;
    double transmittance(int spot, int colour) const;
    // One report line (without terminator) at instrument time t.
    std::string report(unsigned t) const;
    // A report line from explicit values; sets[k][c]: blue, green, red, dark.
    static std::string line(unsigned flags, unsigned t, int filter, int spot, double flow, double volume,
                            double T_case, double T, const double sets[10][4]);
    // The eight hex digits of a single.
    static std::string hex(float f);
};

class VelkSim : public PtySim {
public:
    ~VelkSim() override;
    VelkModel model();
    void set_model(const VelkModel &m);
    // Changes the model in place between two reports (set_model would undo
    // a spot command that came in meanwhile).
    void edit_model(const std::function<void(VelkModel &)> &fn);
    bool shown();
    int spot();

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    VelkModel m_;
    bool hidden_ = false;
    double quiet_until_ = 0;
};

} // namespace vaktest
