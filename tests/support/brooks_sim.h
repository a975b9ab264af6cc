// Brooks 0254 read-out simulator: "AZ" frames with two checksum digits
// (the two's complement of the byte sum after "AZ"), the firmware in field
// 6 of the identify reply, set-point and process value in field 5, the
// last reply repeated on "AZN". Faults for the next n replies: a wrong
// checksum, no "AZ" start; silence comes from the framework.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

class BrooksSim : public PtySim {
public:
    ~BrooksSim() override { stop(); }

    // The reply frame of a body that begins with "AZ".
    static std::string frame(const std::string &body, bool lower_hex = false);

    // A process value's text per channel; set-points per output channel.
    void set_pv(int ch, const std::string &text);
    void set_sp(int ch, double v);
    void set_firmware(const std::string &fw);
    void set_bad_sums(int n);
    void set_no_start(int n);
    void set_lower_hex(bool on);
    int acks();
    int naks();

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;

private:
    std::string reply_locked(const std::string &body);
    std::string faulted_locked(const std::string &good);
    std::string pv_[4] = {"1.500", "2.500", "3.500", "4.500"};
    double sp_[4] = {10, 20, 30, 40};
    std::string fw_ = "V2.07";
    int bad_sums_ = 0, no_start_ = 0, acks_ = 0, naks_ = 0;
    bool lower_ = false;
    std::string last_;
};

} // namespace vaktest
