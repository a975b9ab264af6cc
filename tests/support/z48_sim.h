// A bus of Z48 set-point controllers on the pseudo-terminal framework:
// eight-byte requests (address, function, register and count or value low
// byte first, CRC-16/ARC from 0 low byte first), parsed and checked with
// code of its own. Function 3 reads registers 2 (set-point) and 19
// (decimals), 4 reads register 0 (process value), 6 writes register 2 and
// echoes. Faults per address: silence, exception replies with a code,
// noise before the reply, another controller's reply first.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

// Bytes with their CRC (umac_crc: the same CRC-16/ARC from 0) appended, low
// byte first.
std::string z48_frame(const std::string &bytes);

struct Z48Request {
    int fn = 0;
    unsigned reg = 0;
    unsigned value = 0; // the count of a read, the value of a write
    std::string bytes;  // the whole frame as received
};

struct Z48Ctl {
    unsigned regs[32] = {};
    bool silent = false;
    int exceptions = 0; // exception replies still to give
    int exception_code = 2;
    bool noise = false;
    bool other_first = false;
    std::vector<Z48Request> requests;
};

class Z48Sim : public PtySim {
public:
    ~Z48Sim() override;
    void add(int addr, unsigned decimals, unsigned process, unsigned setpoint = 0);
    void with_ctl(int addr, const std::function<void(Z48Ctl &)> &fn);
    Z48Ctl ctl(int addr);
    // Requests of one function (0: any) to a controller.
    size_t count(int addr, int fn, unsigned reg);
    void set_silent(int addr, bool on);

protected:
    std::string on_bytes(const std::string &chunk) override;

private:
    std::map<int, Z48Ctl> ctls_;
    std::string rx_;
};

} // namespace vaktest
