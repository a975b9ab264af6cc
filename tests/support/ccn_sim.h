// The CCN counter on a pseudo-terminal: count and housekeeping records
// from its public model, chained on one line or on lines of their own; it
// takes five-byte set-points and reports the last as its supersaturation
// setting. The TDMA program is a peer on a second pseudo-terminal that
// sends set-point lines and records the answers.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

class CcnSim : public PtySim {
public:
    enum class Layout {
        HK_THEN_COUNT,  // H...,C... (count at the housekeeping's k+19)
        COUNT_THEN_HK,  // C...,H... (housekeeping at the count's k+25)
        SEPARATE,       // two lines
        HK_ONLY,        // housekeeping records alone
    };
    struct Model {
        double cnc = 500;
        int bin_number = 3;
        double bins[21] = {}; // bin 1 first; 0 gives each bin cnc / 21
        double ss_setting = 0.5;
        bool stable = true;
        long alarm = 0;
        bool alarm_field = true; // the alarm value is reported
        double T1 = 25, T2 = 29, T3 = 33, T_sample = 24, T_inlet = 25, T_OPC = 35, T_nafion = 24;
        double Q_sample = 50, Q_sheath = 500, P = 1013.25; // cm3/min, hPa
        double I_laser = 80, V_fsm = 2.5, T_gradient = 8, V_prop_valve = 1.5;
        Layout layout = Layout::HK_THEN_COUNT;
    } m;
    ~CcnSim() override { stop(); }

    // The records of the model (no line end).
    static std::string count_record(const Model &m);
    static std::string hk_record(const Model &m);
    // The set-points received, as written.
    std::vector<std::string> setpoints() const;

protected:
    std::string on_bytes(const std::string &chunk) override;
    std::string periodic_line() override;

private:
    std::string partial_;
    std::vector<std::string> setpoints_;
};

class TdmaPeer : public PtySim {
public:
    ~TdmaPeer() override { stop(); }
    // Sends one set-point line, CR appended.
    void say(const std::string &line) { send(line + "\r"); }
    // Answers received, without their CR.
    std::vector<std::string> answers() const { return received_lines(); }

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &) override { return {}; }
};

} // namespace vaktest
