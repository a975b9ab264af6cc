#include "ups_sim.h"

#include "cpc_sims.h"

namespace vaktest {

std::vector<std::string> UpsSim::page(const Model &m)
{
    if (m.no_tags)
        return {"UPS STATUS", "nothing to report", ""};
    // "V In" also stands bare at the end of the title line: the value comes
    // from the later line that holds it with text after it.
    return {
        "Status page, see V In",
        sfmt("V In %.1f   V Out %.1f   I Out %.1f", m.v_in, m.v_out, m.i_out),
        sfmt("V Batt %.1f   I Batt %.1f   Freq %.2f", m.v_batt, m.i_batt, m.freq),
        sfmt("Watts %.0f   VA Out %.0f   FullLoad%% %.0f", m.watts, m.va_out, m.load),
        "RunTime " + m.runtime + sfmt("   Amb Temp %.0f", m.temp),
        "Ready: " + m.ready + "   Inverter: " + m.inverter + "   Charger: " + m.charger,
    };
}

void UpsSim::set_model(const Model &m)
{
    with_lock([&] { m_ = m; });
}

UpsSim::Model UpsSim::model()
{
    Model m;
    with_lock([&] { m = m_; });
    return m;
}

int UpsSim::pages()
{
    int n;
    with_lock([&] { n = pages_; });
    return n;
}

std::vector<UpsSim::Heard> UpsSim::heard()
{
    std::vector<Heard> h;
    with_lock([&] { h = heard_; });
    return h;
}

std::string UpsSim::on_line(const std::string &line)
{
    heard_.push_back({mono_now(), line});
    if (line != "S")
        return {};
    pages_++;
    std::string out;
    for (const std::string &l : page(m_))
        out += l + "\r\n";
    return out;
}

} // namespace vaktest
