// UPS simulator: "S" is answered with a status page of lines carrying the
// fourteen tags with the states and values of the model; the page ends with
// silence. The log-in and other commands are only kept in the transcript.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

class UpsSim : public PtySim {
public:
    struct Model {
        double v_in = 231.5, v_out = 230.0, i_out = 2.5, v_batt = 27.3, i_batt = 0.5, freq = 50.0;
        double watts = 400, va_out = 500, load = 35, temp = 28;
        std::string runtime = "12m"; // as the page writes it
        std::string ready = "Yes", inverter = "Off", charger = "On";
        bool no_tags = false;        // a page of other text
    };
    ~UpsSim() override { stop(); }

    // A received line with the monotonic time it arrived (mono_now).
    struct Heard {
        double t;
        std::string line;
    };

    static std::vector<std::string> page(const Model &m);
    void set_model(const Model &m);
    Model model();
    int pages();
    std::vector<Heard> heard();

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;

private:
    Model m_;
    int pages_ = 0;
    std::vector<Heard> heard_;
};

} // namespace vaktest
