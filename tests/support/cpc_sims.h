// Simulators of the particle counters and flow meters on the
// pseudo-terminal framework, one per protocol. Each holds the true
// quantity in its public model (touch it through with_lock) and reports
// what the instrument would: counts = concentration x flow x count or live
// time, volumes and units as the instrument gives them, so that a correct
// client recovers the true value.
#pragma once

#include <deque>
#include <string>

#include "ptysim.h"

namespace vaktest {

// printf into a string.
std::string sfmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// TSI 3010: DC answers "count time,counts"; with a period it also streams
// what another program's polls draw (count-time line, then "counts,x"),
// with `other_lines` non-count lines before each pair.
class Cpc3010Sim : public PtySim {
public:
    struct Model {
        double conc = 1000, flow = 23.58333333; // cm-3, cm3/s
        int count_time = 1;
        bool switch_error = false, ready = true, full = true, vac = true;
        double display = 999, T_cond = 10.5, T_sat = 37.0;
        int other_lines = 2;
        bool stream_counts = true;
    } m;
    ~Cpc3010Sim() override { stop(); }

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;
};

// TSI 3022: a 17-line count block on "D"; `error_replies` R-command
// replies say "ERROR", `bad_blocks` count blocks are malformed.
class Cpc3022Sim : public PtySim {
public:
    struct Model {
        double conc = 800, flow = 23.58333333;
        int count_time = 1;
        bool ready = true, full = true;
        double display = 799, T_cond = 10, T_sat = 35, T_opt = 38, flow_raw = 5000; // flow_raw x 0.06 = lpm
        int error_replies = 0, bad_blocks = 0;
    } m;
    ~Cpc3022Sim() override { stop(); }

protected:
    std::string on_line(const std::string &line) override;
};

// TSI 3775: read-all reply, sample flow in cm3/min, one-second count.
class Cpc3775Sim : public PtySim {
public:
    struct Model {
        double conc = 5000, flow_cc_s = 5.0; // the reported sample flow
        std::string rsf;                     // overrides the sample flow reply
        unsigned status = 0;
        int liquid = 1234;
        std::string liquid_field;           // overrides "FULL (liquid)"
    } m;
    ~Cpc3775Sim() override { stop(); }

protected:
    std::string on_line(const std::string &line) override;
};

// TSI 3783: D and S records, single readings, the clock set with SR.
class Cpc3783Sim : public PtySim {
public:
    struct Model {
        double conc = 2000, live = 0.98;
        unsigned status = 0;
        std::string liquid_state = "FULL";
        int liquid = 900;
        std::string clock; // last SR as sent
    } m;
    ~Cpc3783Sim() override { stop(); }

protected:
    std::string on_line(const std::string &line) override;
};

// TSI 3781: switched to streaming by "SM,4,10"; streams D and S records
// with the period set on it.
class Cpc3781Sim : public PtySim {
public:
    struct Model {
        double conc = 3000, Q_lpm = 0.3, live = 0.95;
        unsigned status = 0;
        bool streaming = false;
    } m;
    ~Cpc3781Sim() override { stop(); }

protected:
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;
};

// BMI 1710: labelled status report over three lines; each report takes
// the next error number from `errors` (0 when empty).
class Bmi1710Sim : public PtySim {
public:
    struct Model {
        double conc = 1500, T1 = 12, T2 = 40, T3 = 39, T4 = 41, Tu = 25;
        double smpfl = 300, satfl = 250, condp = 50, pct = 40; // raw
        int fill = 7;
        std::deque<int> errors;
        bool concn = true; // report CONCN=
    } m;
    ~Bmi1710Sim() override { stop(); }

protected:
    std::string on_line(const std::string &line) override;
};

// Pulse counter: streams counts per second, `columns` columns, the
// concentration's counts in column `channel`.
class PulseSim : public PtySim {
public:
    struct Model {
        double conc = 700, flow = 23.58333333;
        int channel = 1, columns = 3;
    } m;
    ~PulseSim() override { stop(); }

protected:
    std::string periodic_line() override;
};

// 3703: streams its concentration in pt/cc or pt/lt.
class Cpc3703Sim : public PtySim {
public:
    struct Model {
        double conc = 400, flow = 23.58333333;
        bool per_litre = false;
    } m;
    ~Cpc3703Sim() override { stop(); }

protected:
    std::string periodic_line() override;
};

// Thermal mass flowmeter: set-up commands answered "OK", polls answered
// "OK" and "flow,T,P" (P in kPa, flow at the meter).
class TsiTmfSim : public PtySim {
public:
    struct Model {
        double Q_std = 1.0, T = 21.1, P_hPa = 1013.25;
    } m;
    ~TsiTmfSim() override { stop(); }

protected:
    std::string on_line(const std::string &line) override;
};

// VelociCalc: "V" (no line end) draws a temperature and a velocity line.
class VelociCalcSim : public PtySim {
public:
    struct Model {
        double T = 25.2, V = 0.508;
        bool fahrenheit = false, ft_per_min = false;
    } m;
    ~VelociCalcSim() override { stop(); }

protected:
    std::string on_bytes(const std::string &chunk) override;
};

} // namespace vaktest
