// Aurora 4000 and Aurora 3000 nephelometer simulator on the pseudo-terminal
// framework: the question-and-answer commands "VI", "DO", "**0S", "**0J5",
// "EE", "ID0" and "CP", each reply in one write with its line end "\n\r".
//
// Physics: digital output 00 opens the CO2, output 01 the particle-free air,
// neither gives the sample. Under CO2 the scattering at standard conditions
// is (2.61 - 1) * B at 0 degrees and half of that at 90, B the air Rayleigh
// scattering the clients use, so a correct span check gives errors near 0;
// particle-free air scatters nothing; the sample scatters `aerosol`. The
// zero dump (EE) and the wall parameter of the 3000's blocks (CP) carry the
// chosen background; the 3000's wall adds the Rayleigh scattering of air at
// the sample's temperature and pressure.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

struct AuroraModel {
    bool model3000 = false;
    bool backscatter = true; // the 3000's option
    unsigned status = 0;     // status word, 12 bits
    int major = 0;           // major state outside a zero
    std::vector<double> angles = {0, 90};
    double T_K = 295.15, T_cell_K = 298.15, P = 1013.25, RH = 35.0;
    double total[3] = {1.1e6, 1.2e6, 1.3e6}, back[3] = {0.5e6, 0.6e6, 0.7e6}, ref[3] = {2.1e6, 2.2e6, 2.3e6};
    double dark = 300;
    double aerosol[3] = {20, 15, 10};          // Mm-1 at STP, blue green red, at 0 degrees
    double bsg_air[3] = {27.89, 14.767, 6.8003}; // the clients' air Rayleigh, Mm-1
    double co2_air = 2.61;
    double background[3] = {2.5, 1.5, 1.0};   // zero background at 0 degrees (Mm-1, STP)
    double back_background[3] = {1.2, 0.8, 0.5};
    double zero_T_K = 293.15, zero_P = 1000.0; // the dump's zero conditions
    // The 3000's Rayleigh at STP for its default wavelengths 450, 525, 635 nm.
    double rayleigh_stp[3] = {27.89, 14.767399180382663, 6.800281540298962};
    bool out00 = false, out01 = false; // digital outputs

    // Scattering at standard conditions at one angle, B/G/R.
    double scattering(double angle, int colour) const;
};

class AuroraSim : public PtySim {
public:
    AuroraSim() = default;
    ~AuroraSim() override;

    AuroraModel model();
    void set_model(const AuroraModel &m);
    // Seconds a zero holds the major state 2 (default 2).
    void set_zero_duration(double seconds);
    // Faults: replies are a bare line end; replies carry no number (text
    // only); replies end with 0x0F instead of "\n\r".
    void set_bare_replies(bool on);
    void set_no_number(bool on);
    void set_0f_endings(bool on);
    // Extra dump lines, sent after the simulator's own.
    void set_extra_dump(const std::vector<std::string> &lines);
    // A parameter block is cut after this many lines (13: whole).
    void set_block_lines(int n);
    // The clock last set, as sent ("" before).
    std::string clock();

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;

private:
    std::string reply(const std::string &cmd);
    std::string number_reply(double v) const;
    std::string dump() const;
    std::string block(int n) const;
    int major_now() const;

    AuroraModel model_;
    double zero_duration_ = 2.0, zero_end_ = -1;
    bool bare_ = false, no_number_ = false, end_0f_ = false;
    std::vector<std::string> extra_dump_;
    int block_lines_ = 13;
    std::string clock_;
};

} // namespace vaktest
