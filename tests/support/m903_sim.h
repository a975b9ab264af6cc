// M903 nephelometer simulator on the pseudo-terminal framework: one report
// "bsp ref P T RH" ended "\n\r" at a set rate, values and gas set by the
// test. Under CO2 the green scattering grows by the gas's Rayleigh excess
// over air, (2.61 - 1) * B * den with den from the model's P and T, so that
// a span check that flips the gas at its phases finds a green error near 0.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

struct M903Model {
    double bsp = 1.5e-05; // aerosol green scattering (m-1)
    double ref = 2.3e+05;
    double P = 1013.2, T_K = 298.15, RH = 40.0;
    bool co2 = false;
    double rayleigh = 1.2716e-5; // B: the client's green Rayleigh scattering of air at STP
    // Scattering values the reports take in turn instead of bsp; empty: bsp.
    std::vector<double> bsp_cycle;
    // Every other report carries "nan" for its pressure.
    bool nan_pressure = false;

    double density() const { return (P / 1013.25) * (273.15 / T_K); }
};

class M903Sim : public PtySim {
public:
    M903Sim();
    ~M903Sim() override;
    M903Model model();
    void set_model(const M903Model &m);
    // Report lines emitted so far.
    long reports();
    // The report line of a model, terminator included.
    static std::string report(const M903Model &m, double bsp, bool nan_pressure);

protected:
    std::string periodic_line() override;

private:
    M903Model m_;
    long n_ = 0;
};

} // namespace vaktest
