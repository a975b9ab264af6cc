// Three-wavelength PSAP: a report line a second with a rotating raw block.
// The model's intensities follow exp(-bap L) with L from the flow and spot
// area, so the transmittance the client calculates agrees with the one
// reported. Counters start near their wraps.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct Psap3Model {
    double bap[3] = {10e-6, 8e-6, 6e-6};  // m-1
    double Q = 1.0;                        // reported flow, l/min
    double area = 1.781e-5;                // m2
    double L = 0;                          // m since the filter start
    double od0[3] = {0, 0, 0};             // optical depth that changes of bap left (set_bap)
    double ratio0[3] = {0.9, 0.95, 1.05};  // sample/reference on a clean filter
    double Iref = 500000;
    double dip = 1.0;                      // reference factor (a filter change)
    std::string filter_start = "260101120000";
    std::string k0 = "1.317", k1 = "0.866";
    int record = 0;                        // next record number
    unsigned long long N[3], S[3], R[3];   // raw counters (wrap at 2^24, 2^40)
    unsigned long long dN = 1000;          // counts a second

    Psap3Model();
    double tr(int c) const;
    // The next line, one second on; terminator "\r\n".
    std::string line();
    // A new filter: length back to 0, a new start text.
    void new_filter(const std::string &start);
};

class Psap3Sim : public PtySim {
public:
    ~Psap3Sim() override;
    Psap3Model model();
    void set_model(const Psap3Model &m);
    // The absorption (m-1) from now on, the filter and counters running on.
    void set_bap(const double bap[3]);

protected:
    std::string periodic_line() override;

private:
    Psap3Model m_;
};

} // namespace vaktest
