// The SEMS mobility sizer on a pseudo-terminal: it streams its diameter,
// up-scan, down-scan, dlog(D) and housekeeping lines in turn, one each
// period, from its public model.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

class SemsSim : public PtySim {
public:
    struct Model {
        double D[60], up[60], down[60], dlogd[60];
        // T, rh, P_impactor, HV_out, P_dma, Q_sheath, Q_excess, Q_mono,
        // T_CPC_condenser, T_CPC_saturator, as the sizer reports them.
        double hk[10] = {300, 0.45, 800, 1500, 900, 3.0, 3.1, 0.36, 100, 100.01};
        Model();
    } m;
    ~SemsSim() override { stop(); }

    // A vector line of n values (no line end); tag 'S', 'U', 'D' or 'L'.
    static std::string vector_line(char tag, const double *v, int n);
    static std::string hk_line(const double *hk, int n = 10);

protected:
    std::string on_line(const std::string &) override { return {}; }
    std::string periodic_line() override;

private:
    int next_ = 0;
};

} // namespace vaktest
