// Photoacoustic extinctiometer simulator: report lines of 53 comma fields at
// the chosen period, running through a script of modes (0 measure, 1 zero,
// 2 flush, 3 acoustic calibration; mode 0 once the script is played) with
// their countdown. Optical values outside mode 0 are far off, so a
// mode-gated average is known; the zero values of a zero run are those of
// zero number k (counted from 1), reported from its first line on.
#pragma once

#include <deque>
#include <string>

#include "ptysim.h"

namespace vaktest {

struct PaxModel {
    // Value of the payload's field i (ba, baNoise, ... iScat) in mode 0.
    static double value(int i) { return 1.5 + i; }
    static double far_off() { return 999.0; }
    static double zero_ba(int k) { return 2.0 + 0.5 * k; }
    static double zero_bs(int k) { return 10.0 + k; }
    static double zero_phase(int k) { return 45.0 + k; }
    // One line: 53 fields, or only up to field 51 when short.
    static std::string line(int mode, int countdown, int zero_k, bool short_line = false);
};

class PaxSim : public PtySim {
public:
    ~PaxSim() override;
    // Modes to play, one per line, before mode 0 again; -1 plays a line
    // that ends at field 51.
    void play(const std::deque<int> &modes);
    int zeros_started();
    size_t script_left();

protected:
    std::string periodic_line() override;

private:
    std::deque<int> script_;
    int last_mode_ = 0, zeros_ = 0;
};

} // namespace vaktest
