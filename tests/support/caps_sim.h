// CAPS extinction monitor simulator. Commands come as ESC, text and CR:
// "q" stops the stream, "Q" is answered "Entering: in the command
// interpreter" after a delay that can be stretched past 20 s, "D" and "T"
// set the clock, "M 8 n" and "M 7 n" the zero and flush lengths, "G" starts
// the stream and "Z" a zero: that many reports in a baseline period
// (status digit 1, extinction far off), after which the baseline has moved
// by baseline_step.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct CapsModel {
    double ext = 25.5, loss = 1000.25, torr = 760, kelvin = 298.15, signal = 850.5;
    double baseline = 3.0, baseline_step = 0.5;
    double far_off = 999.0;   // extinction during a baseline period
    char pump = '1', monitor = '1';
    int zero_reports = 4;     // reports of one baseline period
};

class CapsSim : public PtySim {
public:
    CapsSim();
    ~CapsSim() override;
    CapsModel model();
    void set_model(const CapsModel &m);
    void set_interpreter_delay(double seconds);
    bool streaming();
    // Starts a baseline period as "Z" does.
    void start_zero();

protected:
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    std::string report();
    CapsModel model_;
    bool streaming_ = true;
    double delay_ = 0.3, answer_due_ = -1;
    int zero_left_ = 0;
};

} // namespace vaktest
