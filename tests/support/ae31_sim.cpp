/*
 * Formats a model as one comma-separated report line and replaces the simulator's copy under its
 * lock; the inherited periodic_line() hook sends it.
 */
#include "ae31_sim.h"

#include <cstdio>

namespace vaktest {

std::string Ae31Model::line() const
{
    std::string s = numeric_first ? "12345," : "";
    s += "\"26-dec-26\",\"17:04\"";
    char b[64];
    auto add = [&](double v) {
        snprintf(b, sizeof b, ",%g", v);
        s += b;
    };
    for (int i = 0; i < channels; i++)
        add(conc(i));
    add(Q);
    for (int i = 0; i < channels; i++) {
        add(sz(i));
        // The bare comma leaves an empty field, so later fields keep their positions.
        if (i == empty_sb)
            s += ",";
        else
            add(sb(i));
        add(rz(i));
        add(rb(i));
        add(i == 0 ? fraction : 1.0);
        add(attn(i));
    }
    return s;
}

Ae31Sim::~Ae31Sim()
{
    stop();
}

void Ae31Sim::set_model(const Ae31Model &m)
{
    with_lock([&] { model_ = m; });
}

} // namespace vaktest
