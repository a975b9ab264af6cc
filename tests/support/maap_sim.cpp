/*
 * Answers one command line at a time from m_, whose volume is brought up to date on demand. No
 * timer adds to it: grow_locked() adds the flow since its last call, and on_line(), model() and
 * set_volume() call it first.
 */
#include "maap_sim.h"

#include "cpc_sims.h"
#include "opc_sims.h"

namespace vaktest {

MaapModel MaapSim::model()
{
    MaapModel out;
    with_lock([&] {
        grow_locked();
        out = m_;
    });
    return out;
}

void MaapSim::set_model(const MaapModel &m)
{
    with_lock([&] { m_ = m; });
}

void MaapSim::set_errors(unsigned a, unsigned b, unsigned c, unsigned d, unsigned g)
{
    with_lock([&] {
        const unsigned e[5] = {a, b, c, d, g};
        for (int i = 0; i < 5; i++)
            m_.err[i] = e[i];
    });
}

void MaapSim::set_volume(double v)
{
    with_lock([&] {
        // Growing first moves last_ to now, so time already past is not added on top of v later.
        grow_locked();
        m_.volume = v;
    });
}

void MaapSim::grow_locked()
{
    const double now = sim_now();
    // last_ is negative until the first call, which just sets the starting time. After that, 1000
    // l/h over 3.6 s adds 0.001 m3.
    if (last_ >= 0)
        m_.volume += m_.flow_lh / 3600.0 / 1000.0 * (now - last_);
    last_ = now;
}

std::string MaapSim::on_line(const std::string &l)
{
    grow_locked();
    const struct {
        const char *cmd;
        double v;
    } values[] = {{"JD", m_.S0},        {"JB", m_.S135},      {"JC", m_.S165},     {"JA", m_.Sref},
                  {"C", m_.conc},       {"m1", m_.mass},      {"J0", m_.P_orifice}, {"J1", m_.T_measure},
                  {"J2", m_.T_system},  {"J3", m_.T_amb},     {"J4", m_.P_pump},   {"J5", m_.P_amb},
                  {"JN", m_.volume},    {"JK", m_.flow_lh}};
    for (const auto &v : values)
        if (l == v.cmd)
            return sfmt("%.6g\r\n", v.v);
    if (l == "#")
        return sfmt("%04X %04X %04X %04X %04X\r\n", m_.err[0], m_.err[1], m_.err[2], m_.err[3], m_.err[4]);
    if (l == "v")
        return m_.version_line + "\r\n" + m_.serial_line + "\r\n";
    if (l == "F") {
        m_.advances++;
        m_.volume = 0;
    }
    return "";
}

} // namespace vaktest
