// AE33 aethalometer simulator: answers "$AE33:D1" with one data line for 1
// to 7 channels. The model's ambient concentrations (ng/m3) and spot flows
// (ml/min) are reported as they stand, with the pressure (Pa) and
// temperature (C), so a correct client gives X * 0.001 / d and
// flow / 1000 * d with d the density ratio to 0 C and 1013.25 hPa.
#pragma once

#include <ctime>
#include <string>

#include "ptysim.h"

namespace vaktest {

struct Ae33Model {
    int channels = 7;
    double X[7] = {1000, 1100, 1200, 1300, 1400, 1500, 1600};   // corrected (ng/m3)
    double X1[7] = {900, 990, 1080, 1170, 1260, 1350, 1440};    // spot 1
    double X2[7] = {950, 1045, 1140, 1235, 1330, 1425, 1520};   // spot 2
    double K[7] = {0.004, 0.005, 0.006, 0.007, 0.008, 0.009, 0.010};
    double Q1 = 3000, Q2 = 2000; // ml/min
    std::string P = "101325";    // Pa, as text ("" leaves the field empty)
    std::string T = "25";        // C, as text
    double T1 = 35.5, T2 = 41.25;
    unsigned status = 0x0123;
    int tape_advances = 17;
    int clock_offset = 0;        // instrument clock minus computer clock (s)
    bool two_spaces = false;     // two spaces before the status field

    // Density ratio of the model's P and T, as the client should find it.
    double density() const;
    double If(int i) const { return 800000 + 1000 * i; }
    double I1p(int i) const { return 600000 + i; }
    double I2p(int i) const { return 700000 + i; }
    std::string line(time_t now) const;
};

class Ae33Sim : public PtySim {
public:
    ~Ae33Sim() override;
    Ae33Model model();
    void set_model(const Ae33Model &m);

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;

private:
    Ae33Model model_;
};

} // namespace vaktest
