// AE31 aethalometer simulator: one report line at the chosen period, with
// or without the numeric first field, quoted date and time, and an empty
// sample-intensity field on demand.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct Ae31Model {
    int channels = 7;
    bool numeric_first = false;  // "12345," before the date
    int empty_sb = -1;           // channel whose sample intensity is empty
    double Q = 4.5, fraction = 0.85;
    double conc(int i) const { return 500 + 100 * i; }
    double sz(int i) const { return 0.1 + i; }
    double sb(int i) const { return 1.5 + i; }
    double rz(int i) const { return 0.2 + i; }
    double rb(int i) const { return 2.5 + i; }
    double attn(int i) const { return 10.125 + i; }
    std::string line() const;
};

class Ae31Sim : public PtySim {
public:
    ~Ae31Sim() override;
    void set_model(const Ae31Model &m);

protected:
    std::string periodic_line() override { return model_.line() + "\r\n"; }

private:
    Ae31Model model_;
};

} // namespace vaktest
