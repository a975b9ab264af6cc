/*
 * Answers an ozone monitor's commands from the model: set commands change the mode or pump, and
 * read commands return values computed at the time of the query.
 */
#include "ozone_sim.h"

#include "cpc_sims.h"

#include "opc_sims.h"

namespace vaktest {

std::string OzoneSim::on_line(const std::string &l)
{
    // The cast matters for IDs above 127 such as 0xAA, which a signed char would hold as negative.
    if (l.empty() || (unsigned char)l[0] != m.id)
        return "";
    const std::string c = l.substr(1);
    if (c.rfind("set ", 0) == 0) {
        m.sets.push_back(c);
        const std::string what = c.substr(4);
        if (what == "zero" || what == "sample" || what == "level 1" || what == "level 2") {
            // Repeating the current mode also restarts the settling time; pump commands do not.
            m.mode = what;
            m.changed = sim_now();
        }
        else if (what == "pump on" || what == "pump off")
            m.pump = what == "pump on";
        return c + " ok\r\n";
    }
    // At level 1 the defaults give 2.5 + 100 = 102.5, or 152.5 while settling.
    const double o3 = m.offset + (m.mode == "zero"      ? 0
                                  : m.mode == "level 1" ? m.level1
                                  : m.mode == "level 2" ? m.level2
                                                        : m.truth) +
                      (sim_now() < m.changed + m.settle ? 50 : 0);
    const struct {
        const char *name;
        double v;
    } values[] = {{"o3", o3},           {"bench temp", m.bench}, {"lamp temp", m.lamp},    {"cell a int", m.cell_a},
                  {"cell b int", m.cell_b}, {"pres", m.mmHg},    {"flow a", m.flow_a},     {"flow b", m.flow_b},
                  {"o3 lamp temp", m.o3_lamp}};
    for (const auto &v : values)
        if (c == v.name)
            return sfmt("%s %.4f\r\n", v.name, v.v);
    if (c == "flags")
        return sfmt("flags %08X\r\n", m.flags);
    return "bad command\r\n";
}

} // namespace vaktest
