/*
 * Turns each model's true values into the text lines of two particle counters. For the Grimm,
 * on_line() switches the stream on and off and answers queries, while periodic_line() walks a
 * cycle of lines built from the model at each call. The Lasair answers no queries: on_line() only
 * gates the reports that periodic_line() frames. Both read the public model afresh, so a test's
 * change shows in the next line formatted.
 */
#include "opc_sims.h"

#include <sys/time.h>

#include <utility>
#include <vector>

#include "cpc_sims.h"

namespace vaktest {

double sim_now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

namespace {

// The halves a cycle streams: tag and first slot.
std::vector<std::pair<char, int>> halves(int n, bool sizes)
{
    // Each half covers eight slots from its offset. Above 15 channels the second and third overlap
    // in slot 15 (8 to 15, then 15 to 22). For the sizes, 23 channels give 23 / 8 + 1 = 3 halves
    // and 31 give 4.
    const char up = sizes ? 'J' : 'C', low = sizes ? 'j' : 'c';
    if (n <= 15)
        return {{up, 0}, {low, 8}};
    std::vector<std::pair<char, int>> h = {{up, 0}, {up, 8}, {low, 15}, {low, 23}};
    if (sizes)
        h.resize(n / 8 + 1);
    return h;
}

} // namespace

GrimmSim::GrimmSim() : t0_(sim_now())
{
    for (int s = 0; s < 32; s++) {
        m.conc[s] = 10.0 + s;
        m.D[s] = 0.25 + 0.05 * s;
    }
}

double GrimmSim::cumulative(int slot) const
{
    // With Q = 1.2 the factor is 100: of 15 channels, slot 14 (24 cm-3) gives 2400 and slot 13
    // gives 2300 + 2400 = 4700.
    const double per = m.Q * 100 / 1.2;
    const int n = m.channels;
    if (slot >= n)
        return slot == n ? m.conc[slot] * per : 0;
    double v = 0;
    for (int s = slot; s < n; s++)
        v += m.conc[s] * per;
    return v;
}

double GrimmSim::volume() const
{
    // l/min divided by 60000 is m3/s, so 1.2 lpm adds 0.0012 in a minute.
    return 100.0 + m.Q / 60000.0 * (sim_now() - t0_);
}

std::string GrimmSim::bins_line(char tag, int offset, bool sizes) const
{
    std::string l = sfmt("%c0:", tag);
    for (int k = 0; k < 8; k++)
        l += sizes ? sfmt(" %.3f", m.D[offset + k]) : sfmt("\t%.4f", cumulative(offset + k));
    return l + "\r\n";
}

std::string GrimmSim::on_line(const std::string &l)
{
    if (l == "S") {
        streaming_ = false;
        return "";
    }
    if (l == "R") {
        streaming_ = true;
        step_ = 0;
        return "";
    }
    if (l == "M")
        return sfmt("M\r\nV: %.10f\r\n", volume());
    if (l == "J") {
        std::string out = "J sizes\r\n";
        for (auto [tag, off] : halves(m.channels, true))
            out += bins_line(tag, off, true);
        return out;
    }
    return "";
}

std::string GrimmSim::periodic_line()
{
    if (!streaming_)
        return "";
    // Garbage leaves step_ alone, so the cycle resumes at the line it would have sent.
    if (m.bad_lines > 0) {
        m.bad_lines--;
        return "X no such line\r\n";
    }
    std::vector<std::string> cycle = {
        sfmt("P   26 12 26 17 50   %d %d %d %d %d %d %d %d %d %d\r\n", m.loc, m.gf, m.flags, m.batt, m.I_motor,
             m.zero_filter, m.cal, m.sens[0], m.sens[1], m.sens[2]),
        "K   1 2 3\r\n"};
    for (auto [tag, off] : halves(m.channels, false))
        cycle.push_back(bins_line(tag, off, false));
    cycle.push_back("M 4 5 6\r\n");
    cycle.push_back("m 7 8 9\r\n");
    return cycle[step_++ % cycle.size()];
}

// ---------------------------------------------------------------- Lasair

std::string LasairSim::report(bool good) const
{
    const double ft3 = 28.3168466;
    std::string vol = m.volume_text.empty() ? sfmt("%.9f", m.V_l / ft3) : m.volume_text;
    std::string body = m.header + "\r\n" + sfmt(" 12/26/26 17:50:00 %g %s 0 0 %d %d 0", m.t, vol.c_str(),
                                                 m.searching, m.manifold);
    for (double c : m.counts)
        body += sfmt(" %g", c);
    body += sfmt(" %g %.9f", m.V_laser, m.Q_lpm / ft3);
    for (double a : m.analog)
        body += sfmt(" %g", a);
    body += "\r\n";
    // The sum covers the body with its line ends but not the frame bytes, and takes chars as
    // signed.
    int sum = 0;
    for (char c : body)
        sum += (signed char)c;
    return body + sfmt("%X\r\n", good ? sum : sum + 7);
}

std::string LasairSim::on_line(const std::string &l)
{
    if (l == "ES")
        sending_ = false;
    else if (l == "SS")
        sending_ = true;
    return "";
}

std::string LasairSim::periodic_line()
{
    if (!sending_)
        return "";
    bool good = m.bad_checksums <= 0;
    if (!good)
        m.bad_checksums--;
    return "\x02" + report(good) + "\x03";
}

} // namespace vaktest
