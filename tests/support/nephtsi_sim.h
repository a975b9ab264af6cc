// TSI three-wavelength nephelometer simulator on the pseudo-terminal
// framework: unpolled mode, the settings commands and their read-backs, the
// zero, and the reports D, Y, Z, B, G, R and T.
//
// Span physics: the gas in the cell is CO2 while the valve setting SX is
// above 0, air otherwise. Its Rayleigh scattering at the cell's density
// sets the reported scattering (air's own Rayleigh removed, as the
// instrument does) and the count rates, through the true K2 and K4 of the
// model: (sample - dark) / (cal - dark) = scattering / K2 for the total
// measurement and scattering * K4 / K2 for the backwards one, measured
// against the total calibrator. A correct span check recovers K2 and K4.
// Each count rate carries the dead time of its colour's K1 (the first of the
// settings' K values; 0 for none), so that only a client that corrects
// r * (1 + K1 * r * 1e-12) recovers the true rates; counts are printed with
// decimals so that the recovery is exact to rounding.
//
// Valves: after "VZ" the cell samples particle-free air until "VN" or the
// end of a zero; aerosol shows only while it samples normally, on air.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

struct NephTsiSettings {
    int smz = 1, sta = 1, stb = 62, stp = 30600, stz = 300;
    int smb = 1, sp = 75, l = 1, sx = 0, b = 255;
    int sv[3] = {1000, 1010, 990};
    double k[3][4] = {{20000, 2.0e-3, 0.874, 0.5}, {25000, 2.1e-3, 0.874, 0.5}, {30000, 2.2e-3, 0.874, 0.5}};
};

// The instrument's physics and report lines, without a terminal.
struct NephTsiModel {
    // Rayleigh scattering of air at 0 C and 1013.25 hPa, B/G/R (m-1).
    double bsg_air[3] = {2.789e-05, 1.226e-05, 4.605e-06};
    double co2_air = 2.61;
    double true_k2[3] = {2.0e-3, 2.1e-3, 2.2e-3};
    double true_k4[3] = {0.5, 0.48, 0.46};
    double aerosol[3] = {0, 0, 0};   // aerosol total scattering (m-1), with air only
    double wall[3] = {3e-6, 2e-6, 1e-6}; // stray light as scattering, total
    double T_C = 22.0, P_hPa = 1013.25, RH = 30.0;
    double inlet_below = 0.5; // K the inlet is colder than the sample
    double lamp_V = 11.5, lamp_I = 6.0, aux = 0, ref_green = 2.5e6;
    double cal_rate = 1.0e6, dark_rate = 300, cal_bs_rate = 0.9e6, dark_bs_rate = 250;
    double revs = 12;
    unsigned flags = 0;
    std::string mode = "NBXX";
    NephTsiSettings s;

    bool zero_air = false;      // "VZ": particle-free air

    bool co2() const { return s.sx > 0; }
    // Aerosol in the cell: normal sampling, on air.
    bool particles() const { return !co2() && !zero_air; }
    // The rate the instrument counts for a true rate, with its dead time.
    double counted(double rate, int colour) const;
    // Density relative to 0 C and 1013.25 hPa.
    double density() const;
    // Rayleigh scattering of the gas in the cell (m-1).
    double gas_scattering(int colour) const;

    std::string line_d() const;
    std::string line_y() const;
    std::string line_z() const;
    std::string line_counts(int colour) const;
    // Some aerosol, as at a station (the demo's).
    void station_aerosol();
};

class NephTsiSim : public PtySim {
public:
    NephTsiSim();
    ~NephTsiSim() override;

    // The model, touched under the simulator's lock.
    NephTsiModel model();
    void set_model(const NephTsiModel &m);
    // The aerosol alone (m-1, B/G/R), leaving what the client has set.
    void set_aerosol(const double total[3]);
    bool unpolled();
    // The last clock set with STT, as sent ("" before).
    std::string clock();

    // Seconds between report bursts in unpolled mode (default 1).
    void set_report_period(double seconds);
    // Seconds a zero takes before its Z report (default 2).
    void set_zero_duration(double seconds);
    // Fault: "UE" is neither answered nor obeyed, the reports go on.
    void set_ignore_stop(bool on);
    // Reports stream (or stop) without a command, as when another program
    // drives the instrument.
    void set_unpolled(bool on);
    // Lines (terminators included) sent after each report burst, or alone
    // while not streaming; "" for none.
    void set_chatter(const std::string &lines);

protected:
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    std::string command(const std::string &cmd);

    NephTsiModel model_;
    bool unpolled_ = false;
    bool t_records_ = false;
    bool ignore_stop_ = false;
    std::string chatter_;
    std::string clock_;
    double zero_duration_ = 2.0;
    double zero_end_ = -1;
};

} // namespace vaktest
