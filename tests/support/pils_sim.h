// The PILS sampler: "status" answered with an eleven-field report whose
// fields the test sets; an acquire command in "Pause" moves it to an
// acquiring mode for a while. Faults: ten-field reports, silence.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

class PilsSim : public PtySim {
public:
    PilsSim();
    ~PilsSim() override { stop(); }
    // Field i (0-10) of the report.
    void set_field(int i, const std::string &v);
    void set_short_reports(bool on);
    // Seconds an acquire command keeps it out of "Pause".
    void set_acquire_hold(double s);
    std::vector<std::string> commands() const;

protected:
    std::string on_line(const std::string &line) override;

private:
    std::vector<std::string> fields_;
    bool short_ = false;
    double hold_ = 3.0, back_at_ = -1;
    std::vector<std::string> commands_;
};

} // namespace vaktest
