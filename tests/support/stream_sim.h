// An instrument that sends its reports on its own and takes no commands:
// the line it repeats (changeable from the test) and one-off lines.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

class StreamSim : public PtySim {
public:
    ~StreamSim() override { stop(); }
    // The repeated line, terminator included; "" sends nothing.
    void set_line(const std::string &line);

protected:
    std::string on_line(const std::string &) override { return {}; }
    std::string periodic_line() override { return line_; }

private:
    std::string line_;
};

} // namespace vaktest
