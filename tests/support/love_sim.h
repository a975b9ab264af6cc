// A bus of Love PID controllers on the pseudo-terminal framework: request
// frames in (parsed and checked with code of its own), one reply frame
// each from the addressed controller. Each controller has its decimal
// places, status digit (bit 2 set by "0400", bit 3 the manual-output mode
// set by "0409" and cleared by "0408"), EEPROM write state ("0441" makes it
// "1"), set-point and manual output; its process value moves towards the
// set-point by `approach` of the gap at every read. Faults per address:
// silence, 'N' error replies, replies with lower-case hex digits, a status
// reply with nothing but the status digit, decimal places out of range.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

// A request frame for the test's own checks and a reply frame as a
// controller sends it.
std::string love_request(unsigned addr, const std::string &text);
std::string love_reply(unsigned addr, const std::string &data, bool lower = false);
// The six-character value field of v with places decimals.
std::string love_value(double v, int places);

struct LoveCtl {
    int places = 1;
    int status = 0x4;
    std::string eeprom = "1";
    double pv = 0, sp = 0, manual_out = 0;
    double approach = 0;
    bool silent = false;
    bool lower = false;
    bool status_digit_only = false;
    int errors = 0;              // 'N' replies still to give
    int bad_places = 0;          // "031A" replies still to give with places '7'
    std::string error_text;
    int eeprom_writes = 0;
    std::vector<std::string> commands; // command texts taken, in order
};

class LoveSim : public PtySim {
public:
    ~LoveSim() override;
    void add(unsigned addr, int places = 1);
    // Runs fn on the controller under the simulator's lock.
    void with_ctl(unsigned addr, const std::function<void(LoveCtl &)> &fn);
    LoveCtl ctl(unsigned addr);
    std::vector<std::string> commands(unsigned addr);
    size_t count(unsigned addr, const std::string &text);
    void set_silent(unsigned addr, bool on);
    // Frames with a bad checksum or for no controller here.
    int rejected();

protected:
    std::string on_bytes(const std::string &chunk) override;

private:
    std::string answer(unsigned addr, LoveCtl &c, const std::string &text);
    std::map<unsigned, LoveCtl> ctls_;
    std::string rx_;
    int rejected_ = 0;
};

} // namespace vaktest
