// Simulators of the optical particle counters on the pseudo-terminal
// framework. Each holds the true values in its public model (touch it
// through with_lock) and reports what the instrument would, so that a
// correct client recovers them.
#pragma once

#include <string>

#include "ptysim.h"

namespace vaktest {

// Wall-clock seconds, as the clients stamp their readings.
double sim_now();

// Grimm: after "R" it streams, one line a period, a status line, noise
// ("K", "M", "m") and the count lines of its channel halves, each value
// the cumulative count of its channel and all larger ones, so that
// value / (Q x 100) x 1.2 gives the concentration. "M" answers the volume
// counter, which advances at the flow Q; "J" the size lines. With 15
// channels slot 15 is reported on its own, outside the cumulative sum.
class GrimmSim : public PtySim {
public:
    struct Model {
        int channels = 31;
        double conc[32] = {};   // cm-3 of each slot
        double D[32] = {};      // slot sizes (um)
        double Q = 1.2;         // lpm
        int loc = 3, gf = 1, flags = 20, batt = 95, I_motor = 1234, zero_filter = 50, cal = 60;
        int sens[3] = {10, 20, 30};
        int bad_lines = 0;      // lines of garbage to stream next
    } m;
    GrimmSim();
    ~GrimmSim() override { stop(); }
    // The count values of one slot as the line carries them.
    double cumulative(int slot) const;

protected:
    std::string line_ends() const override { return "\r"; }
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    std::string bins_line(char tag, int offset, bool sizes) const;
    double volume() const;
    bool streaming_ = false;
    size_t step_ = 0;
    double t0_;
};

// Lasair: after "SS" it sends one report a period framed by STX and ETX,
// with its model in the first line, the sample time, the volume (ft3),
// the counts, the laser voltage and the flow (ft3/min) and a correct
// checksum unless bad_checksums says otherwise. A volume text other than
// a number is sent as it stands.
class LasairSim : public PtySim {
public:
    struct Model {
        std::string header = "Lasair II 1510 v1.2";
        double counts[8] = {100, 200, 300, 400, 500, 600, 700, 800};
        double V_l = 0.5;              // sampled volume (l)
        std::string volume_text;       // when set, sent in place of the volume
        double t = 6, Q_lpm = 1.0, V_laser = 9.5;
        int manifold = 2, searching = 0;
        double analog[4] = {1.5, 2.5, 3.5, 4.5};
        int bad_checksums = 0;         // next reports with a wrong checksum
    } m;
    ~LasairSim() override { stop(); }
    // The report text between the frame bytes.
    std::string report(bool good) const;

protected:
    std::string line_ends() const override { return "\r\n"; }
    std::string on_line(const std::string &line) override;
    std::string periodic_line() override;

private:
    bool sending_ = false;
};

} // namespace vaktest
