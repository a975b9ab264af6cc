// Ozone monitor simulator: answers only commands that begin with its ID
// byte; every "set" command is answered "<command> ok" and recorded. In
// zero mode the ozone reads the offset, in sample mode true + offset and
// at a span level that level + offset, so that a client that subtracts
// its zero recovers the true value. For `settle` seconds after a mode
// change the ozone reads 50 ppbv high, which blanking must leave out.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

class OzoneSim : public PtySim {
public:
    struct Model {
        unsigned char id = 0xAA;
        double truth = 30.0, offset = 2.5, level1 = 100.0, level2 = 400.0;
        double bench = 30.5, lamp = 52.0, cell_a = 95000, cell_b = 96000, mmHg = 750, flow_a = 0.7,
               flow_b = 0.72, o3_lamp = 68.0;
        unsigned flags = 0x0C100400;
        std::string mode = "sample";   // "sample", "zero", "level 1", "level 2"
        bool pump = false;
        std::vector<std::string> sets;   // "set" commands received, ID byte removed
        double settle = 0;               // seconds after a mode change that read 50 ppbv high
        double changed = 0;              // time of the last mode change
    } m;
    ~OzoneSim() override { stop(); }

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;
};

} // namespace vaktest
