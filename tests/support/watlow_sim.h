// A Watlow controller on the pseudo-terminal framework. Every command is
// answered by a line: a query ("? ...\r") by its echo, a lone CR after a
// query by the queried value, "? ER2\r" by the error code set by the test.
// Set commands ("= ..." without terminator) end at a pause or at the next
// command and are answered by their echo; "= SPA v" and "= SPB v" set the
// set-points, "? SPA" and "? SPB" report the channel values.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

struct WatlowState {
    std::string ch_a = "21.5", ch_b = "-3.25"; // answers to "? SPA", "? SPB"
    double sp_a = 0, sp_b = 0;
    int error = 0;
    std::vector<std::string> commands; // as taken, without terminator; "" for a lone CR
};

class WatlowSim : public PtySim {
public:
    WatlowSim();
    ~WatlowSim() override;
    void with_state(const std::function<void(WatlowState &)> &fn);
    WatlowState state();
    size_t count(const std::string &command);
    void set_error(int code);

protected:
    std::string on_bytes(const std::string &chunk) override;
    std::string periodic_line() override;

private:
    std::string finish(const std::string &cmd);
    WatlowState st_;
    std::string partial_;
    double last_byte_ = 0;
    std::string pending_query_;
};

} // namespace vaktest
