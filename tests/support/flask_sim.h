// The flask package: a menu terminal that answers the client's commands
// with menus ending in their prompts, reports a fill cycle in banner lines
// one per period, and takes faults: a checksum error to repair, a prompt
// it never prints, and report lines of the test's own.
#pragma once

#include <deque>
#include <set>
#include <string>

#include "ptysim.h"

namespace vaktest {

class FlaskSim : public PtySim {
public:
    ~FlaskSim() override { stop(); }

    // "limits checksum error" repeats on every period until memory is fixed.
    void set_checksum_error(bool on);
    // The history menu's serial number line.
    void set_serial_line(const std::string &line);
    // Seconds between the test command and its success line.
    void set_test_delay(double s);
    // A prompt (its whole text, e.g. "MANUAL>") that is never printed.
    void mute_prompt(const std::string &prompt, bool on = true);
    // The fill cycle's flows and pressure as reported.
    void set_cycle_values(double flow1, double flow2, double pressure);

    bool memory_fixed() const;
    int plan_rounds() const;
    // Flask numbers (1-12) whose sample was started.
    std::vector<int> samples_started() const;

protected:
    std::string on_bytes(const std::string &chunk) override;
    std::string periodic_line() override;

private:
    enum class Menu { TOP, TEST, HISTORY, FIXMEM, FIXCONFIRM, MANUAL, MANUAL_NUM, MANUAL_CONFIRM, SETUP, PLAN,
                      PLAN_NUM, PLAN_ALT, PLAN_LAT, PLAN_LON, PLAN_YEAR };
    std::string command(const std::string &cmd);
    std::string prompt(const std::string &text);
    void queue_cycle(int number);

    Menu menu_ = Menu::TOP;
    std::string partial_cmd_;
    bool checksum_ = false, fixed_ = false;
    std::string serial_ = "Serial Number 0042";
    double test_delay_ = 0.2;
    double test_due_ = -1;
    std::set<std::string> muted_;
    double flow1_ = 3.5, flow2_ = 2.9, pressure_ = 30.5;
    int sample_ = 0;
    int rounds_ = 0;
    std::vector<int> started_;
    std::deque<std::string> cycle_;
};

} // namespace vaktest
