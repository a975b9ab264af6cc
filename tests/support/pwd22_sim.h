// Present-weather sensor simulator: "OPEN" answers with "OPENED", and once
// "AMES 2 <interval>" and "CLOSE" came, message 2 (SOH, "PW  1", STX, the
// fixed-width text, ETX) leaves at the simulator's period.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct Pwd22Model {
    // The 46 characters of message 2 after STX.
    static std::string text();
    static std::string message(const std::string &text);
};

class Pwd22Sim : public PtySim {
public:
    ~Pwd22Sim() override;
    void set_text(const std::string &text);
    int messages_sent();

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    std::string text_ = Pwd22Model::text();
    bool ames_ = false, closed_ = false;
    int sent_ = 0;
};

} // namespace vaktest
