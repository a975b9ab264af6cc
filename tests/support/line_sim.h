// A line instrument for the analog-input client: each line holds n_ch
// values from value(), in a format the test chooses (separator, quotes,
// leading characters, fields before the values, a text field in place of
// a value). It streams a line every period, or answers given strings
// (polls, start-up commands) with one line each; what it received at start-up is kept with the times.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ptysim.h"

namespace vaktest {

class LineSim : public PtySim {
public:
    struct Format {
        int n_ch = 3;
        std::string sep = " ";
        std::string end = "\r\n";
        std::string lead;          // written before the fields
        std::vector<std::string> before; // fields before the values
        bool quoted = false;
        int text_ch = -1;          // this channel's field is text_value
        std::string text_value = "OVER";
        // Non-empty: no streaming; each of these strings received is
        // answered with one line (a poll, a start-up command).
        std::vector<std::string> answers;
        int bad_every = 0;         // every n-th line is bad
    };
    ~LineSim() override { stop(); }

    // Channel ch at whole second s: 10 ch + 1 + 0.125 (s mod 8).
    static double value(int ch, double t);
    static bool is_value_of(int ch, double v);

    void set_format(const Format &f);
    // The next n lines are bad: delimiters alone.
    void set_bad(int n);
    int lines_sent();
    // Every chunk received, with its monotonic time.
    std::vector<std::pair<double, std::string>> chunks();
    std::string line_now();

protected:
    std::string line_ends() const override { return "\r\n"; }
    std::string on_bytes(const std::string &chunk) override;
    std::string periodic_line() override;

private:
    std::string make_line_locked();
    Format f_;
    int bad_ = 0, sent_ = 0;
    std::string acc_;
    std::vector<std::pair<double, std::string>> chunks_;
};

} // namespace vaktest
