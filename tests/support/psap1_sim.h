// One-wavelength PSAP: a report line a second, fields 7 to 11. The ratio
// steps by exp(-bap (Q / 60000) trc / A) a report, so the client's own
// absorption recovers bap.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct Psap1Model {
    double bap = 12e-6;       // m-1
    double Q = 1.0;           // l/min
    double area = 1.783e-5;   // m2
    double tr = 0.9;          // reported transmittance
    double ref = 9e7;
    double ratio = 0.8;       // sample / reference
    bool no_data = false;     // absorption -999.9
    bool invalid = false;     // sample intensity 33840
    double trc() const { return 0.814 + 1.237 * tr; }
    std::string line();
};

class Psap1Sim : public PtySim {
public:
    ~Psap1Sim() override;
    Psap1Model model();
    void set_model(const Psap1Model &m);

protected:
    std::string periodic_line() override;

private:
    Psap1Model m_;
};

} // namespace vaktest
