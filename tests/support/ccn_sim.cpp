/*
 * Turns the public model into text records once per period, in the layout chosen. In the other
 * direction, on_bytes cuts incoming bytes into set-points and writes each into the model, so the
 * next housekeeping record echoes it.
 */
#include "ccn_sim.h"

#include <cstdio>
#include <cstdlib>

#include "cpc_sims.h"

namespace vaktest {

std::string CcnSim::count_record(const Model &m)
{
    // A bin of 0 stands for an even share: at cnc 500 it prints 23.810. The last bin, index 20,
    // goes ahead of bins 0 to 19 in the record.
    auto bin = [&](int i) { return m.bins[i] != 0 ? m.bins[i] : m.cnc / 21; };
    std::string r = sfmt("C,%d,%.2f,%.3f", m.bin_number, m.cnc, bin(20));
    for (int i = 0; i < 20; i++)
        r += sfmt(",%.3f", bin(i));
    return r + ",0";
}

std::string CcnSim::hk_record(const Model &m)
{
    std::string r = sfmt("H,1,%.2f,%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f,%.1f,%.2f,%.1f,%.2f,%.2f,%.2f",
                         m.ss_setting, m.stable ? 1 : 0, m.T1, m.T2, m.T3, m.T_sample, m.T_inlet, m.T_OPC,
                         m.T_nafion, m.Q_sample, m.Q_sheath, m.P, m.I_laser, m.V_fsm, m.T_gradient,
                         m.V_prop_valve);
    if (m.alarm_field)
        r += sfmt(",%ld", m.alarm);
    return r;
}

std::vector<std::string> CcnSim::setpoints() const
{
    std::vector<std::string> out;
    const_cast<CcnSim *>(this)->with_lock([&] { out = setpoints_; });
    return out;
}

std::string CcnSim::on_bytes(const std::string &chunk)
{
    partial_ += chunk;
    // Set-points have no terminator, so five bytes make one however they arrive: "0.5" and then
    // "00" give "0.500". A remainder waits in partial_ for the next chunk.
    while (partial_.size() >= 5) {
        std::string sp = partial_.substr(0, 5);
        partial_.erase(0, 5);
        setpoints_.push_back(sp);
        m.ss_setting = atof(sp.c_str());
    }
    return {};
}

std::string CcnSim::periodic_line()
{
    switch (m.layout) {
    case Layout::HK_THEN_COUNT:
        return hk_record(m) + "," + count_record(m) + "\r\n";
    case Layout::COUNT_THEN_HK:
        return count_record(m) + "," + hk_record(m) + "\r\n";
    case Layout::HK_ONLY:
        return hk_record(m) + "\r\n";
    case Layout::SEPARATE:
        // Leaves the switch for the return below, which sends two lines in one string.
        break;
    }
    return hk_record(m) + "\r\n" + count_record(m) + "\r\n";
}

} // namespace vaktest
