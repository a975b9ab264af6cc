// The simulated instrument of the fixture client: "HELLO" is answered
// "READY" and starts a stream of "V,<n>" lines, one per period; "BYE" stops
// it. The framework's faults (silence, garbling, delays) apply.
#pragma once

#include "ptysim.h"

namespace vaktest {

class FixtureSim : public PtySim {
public:
    FixtureSim() = default;
    ~FixtureSim() override { stop(); }
    // Value of the next line; later lines count up from it.
    void set_next_value(int v);
    bool streaming();

protected:
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    bool streaming_ = false;
    int next_ = 1;
};

} // namespace vaktest
