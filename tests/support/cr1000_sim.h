// CR1000 logger program simulator: "RST" is answered with a "STA," line
// (field 1 a running reply number, 32 analog values from value(), the
// supply voltage, the internal temperature, each with four decimals) and
// "SDO,<hex>" with "SDA", keeping the physical output word. Faults, each
// for the next "RST" reply: "ERR" with a text, a bare "ERR", a "STA," line
// one field short; silence comes from the framework.
//
// The device that answers nothing (outlet bank, pump controller) is a
// SilentSim: it keeps every line it receives.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

enum class Cr1000Fault { NONE, ERR_TEXT, ERR_BARE, ERR_COMMA, SHORT };

class Cr1000Sim : public PtySim {
public:
    ~Cr1000Sim() override { stop(); }

    // Channel ch at whole second s: 100 + 12.5 ch + 0.0625 (s mod 8), so a
    // reading tells its channel; the line is well over 256 characters.
    static double value(int ch, double t);
    static bool is_value_of(int ch, double v);

    // The last word written with "SDO", -1 before any.
    long word();
    int sdo_count();
    void set_fault(Cr1000Fault f, const std::string &text = "");
    void set_supply(double volts, double temp);
    // Channel ch reads v from now on instead of value(ch, t).
    void set_input(int ch, double v);

protected:
    std::string line_ends() const override { return "\r\n"; }
    std::string on_line(const std::string &line) override;

private:
    long word_ = -1;
    int sdo_ = 0, replies_ = 0;
    Cr1000Fault fault_ = Cr1000Fault::NONE;
    std::string fault_text_;
    double volts_ = 12.5, temp_ = 23.75;
    double input_[32];
    bool input_set_[32] = {};
};

class SilentSim : public PtySim {
public:
    ~SilentSim() override { stop(); }

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &) override { return ""; }
};

} // namespace vaktest
