// Aurora nephelometer simulator.
#include "aurora_sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "wait_until.h"

namespace vaktest {

namespace {

// Six significant digits with trailing zeros dropped: 1013.25 stays "1013.25", 4.0 becomes "4".
std::string fmt(double v)
{
    char b[64];
    snprintf(b, sizeof b, "%.6g", v);
    return b;
}

} // namespace

// Colour indexes run 0 blue, 1 green, 2 red, the reverse of the instrument's numbering. out00 wins
// when both outputs are on, and gives the excess over air, (co2_air - 1) times the air value;
// out01 alone gives zero.
double AuroraModel::scattering(double angle, int colour) const
{
    double base;
    if (out00)
        base = (co2_air - 1) * bsg_air[colour];
    else if (out01)
        base = 0;
    else
        base = aerosol[colour];
    if (fabs(angle) < 1)
        return base;
    // A base of 40 reads 40 near angle 0, 20 near 90 and 10 at any other angle.
    if (fabs(angle - 90) < 1)
        return base / 2;
    return base / 4;
}

AuroraSim::~AuroraSim()
{
    // Stops the simulator before the members that reply() uses are destroyed.
    stop();
}

AuroraModel AuroraSim::model()
{
    AuroraModel m;
    with_lock([&] { m = model_; });
    return m;
}

void AuroraSim::set_model(const AuroraModel &m)
{
    with_lock([&] { model_ = m; });
}

// Takes effect at the next zero command; one already running keeps the end time computed when it
// started.
void AuroraSim::set_zero_duration(double seconds)
{
    with_lock([&] { zero_duration_ = seconds; });
}

void AuroraSim::set_bare_replies(bool on)
{
    with_lock([&] { bare_ = on; });
}

void AuroraSim::set_no_number(bool on)
{
    with_lock([&] { no_number_ = on; });
}

void AuroraSim::set_0f_endings(bool on)
{
    with_lock([&] { end_0f_ = on; });
}

void AuroraSim::set_extra_dump(const std::vector<std::string> &lines)
{
    with_lock([&] { extra_dump_ = lines; });
}

void AuroraSim::set_block_lines(int n)
{
    with_lock([&] { block_lines_ = n; });
}

std::string AuroraSim::clock()
{
    std::string c;
    with_lock([&] { c = clock_; });
    return c;
}

// Reports 2 while a zero runs, then falls back to the model's own value with no further command. A
// zero_end_ of 0 means no zero is running.
int AuroraSim::major_now() const
{
    return zero_end_ > 0 && mono_now() < zero_end_ ? 2 : model_.major;
}

std::string AuroraSim::number_reply(double v) const
{
    return no_number_ ? std::string("NOVALUE") : fmt(v);
}

std::string AuroraSim::dump() const
{
    const AuroraModel &m = model_;
    std::vector<std::string> lines;
    lines.push_back("Firmware Version = 1.30");
    lines.push_back("Angle Count = " + std::to_string(m.angles.size()));
    std::string al = "Angle List = ";
    for (size_t k = 0; k < m.angles.size(); k++)
        al += (k ? ", " : "") + fmt(m.angles[k]);
    lines.push_back(al);
    // 1 red, 2 green, 3 blue.
    for (int n = 1; n <= 3; n++) {
        const int c = 3 - n;
        std::string l = "Last Zero Checks " + std::to_string(n) + " = ";
        for (size_t k = 0; k < m.angles.size(); k++) {
            double a = m.angles[k];
            // Only angles within 1 degree of 0 or 90 have a model background; the others get a
            // fixed 0.1.
            double v = fabs(a) < 1 ? m.background[c] : fabs(a - 90) < 1 ? m.back_background[c] : 0.1;
            l += (k ? ", " : "") + fmt(v);
        }
        lines.push_back(l);
    }
    lines.push_back("Cal ZeroAdj Temp = " + fmt(m.zero_T_K));
    lines.push_back("Cal ZeroAdj Pressure = " + fmt(m.zero_P));
    for (const std::string &l : extra_dump_)
        lines.push_back(l);
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n\r";
    return out;
}

// Block 60-62 total red/green/blue, 63-65 back; parameter 6 is the wall.
std::string AuroraSim::block(int n) const
{
    // n must be 60 to 65, which reply() checks, or c leaves the arrays: 60 gives index 2 (red), 65
    // gives index 0 (blue).
    const AuroraModel &m = model_;
    const bool back = n >= 63;
    const int c = 2 - (n - (back ? 63 : 60));
    // The zero's conditions are the sample's.
    const double ra = m.rayleigh_stp[c] * (273.15 / m.T_K) * (m.P / 1013.25);
    std::string out;
    // block_lines_ below 13 cuts the reply short; at 6 or less the wall value is missing too.
    for (int k = 0; k < 13 && k < block_lines_; k++) {
        double v = 100 * n + k; // recognisable
        // The wall includes Rayleigh scattering scaled to the model's temperature and pressure,
        // halved for back, so a client must subtract it to recover the background.
        if (k == 6)
            v = back ? m.back_background[c] + ra / 2 : m.background[c] + ra;
        out += fmt(v) + "\n\r";
    }
    return out;
}

std::string AuroraSim::reply(const std::string &cmd)
{
    // A reference, so the DO commands below change the stored model and a later model() call shows
    // it.
    AuroraModel &m = model_;
    if (cmd.rfind("ID", 0) == 0)
        return std::string(m.model3000 ? "Aurora 3000" : "Aurora 4000") + " sim\n\r";
    if (cmd == "EE")
        return dump();
    // The third character is accepted unchecked. The length test keeps cmd[3] in range.
    if (cmd.rfind("**", 0) == 0 && cmd.size() >= 4) {
        if (cmd[3] == 'S') {
            clock_ = cmd;
            return "OK\n\r";
        }
        if (cmd.compare(3, 2, "J5") == 0) {
            zero_end_ = mono_now() + zero_duration_;
            return "OK\n\r";
        }
        return "ERROR\n\r";
    }
    // "DO0001" has "00" at position 3 and state '1' at position 5, so it turns out00 on. Any state
    // other than '1' means off.
    if (cmd.rfind("DO", 0) == 0 && cmd.size() == 6) {
        const bool on = cmd[5] == '1';
        if (cmd.compare(3, 2, "00") == 0)
            m.out00 = on;
        else if (cmd.compare(3, 2, "01") == 0)
            m.out01 = on;
        else
            return "ERROR\n\r";
        return "OK\n\r";
    }
    if (cmd.rfind("CP", 0) == 0 && cmd.size() == 5 && m.model3000) {
        int n = atoi(cmd.c_str() + 3);
        if (n < 60 || n > 65)
            return "ERROR\n\r";
        return block(n);
    }
    if (cmd.rfind("VI", 0) != 0 || cmd.size() < 4)
        return "ERROR\n\r";
    // The digit after "VI" picks the group and the rest is the number: "VI190" is red at angle 90,
    // "VI018" is group 0, item 18.
    const int d = cmd[2] - '0';
    const int n = atoi(cmd.c_str() + 3);
    if (d >= 1 && d <= 3) {
        if (m.model3000)
            return "ERROR\n\r";
        const int c = 3 - d; // 1 red, 2 green, 3 blue
        // Angles are compared after truncation to whole degrees, and one not in the list gets
        // -9999 rather than ERROR.
        for (double a : m.angles)
            if ((int)a == n)
                return number_reply(m.scattering(a, c)) + "\n\r";
        return "-9999\n\r";
    }
    if (d != 0)
        return "ERROR\n\r";
    const int rgb[3] = {2, 1, 0};
    switch (n) {
    case 0:
        return number_reply(major_now()) + "\n\r";
    case 90: {
        if (no_number_)
            return "ERR\n\r";
        char b[16];
        // The mask keeps 12 bits, so the first of the four hex digits is 0: 0x1234 is sent as
        // "0234".
        snprintf(b, sizeof b, "%04X", m.status & 0x0FFF);
        return std::string(b) + "\n\r";
    }
    case 98: {
        if (m.model3000)
            return "ERROR\n\r";
        std::string s = std::to_string(m.angles.size());
        for (double a : m.angles)
            s += "," + fmt(a);
        return s + "\n\r";
    }
    case 4:
        return number_reply(m.dark) + "\n\r";
    case 16:
        return number_reply(m.RH) + "\n\r";
    case 17:
        return number_reply(m.T_K) + "\n\r";
    case 18:
        return number_reply(m.T_cell_K) + "\n\r";
    case 19:
        return number_reply(m.P) + "\n\r";
    case 1:
    case 2:
    case 3:
        if (m.model3000)
            return number_reply(m.scattering(0, rgb[n - 1])) + "\n\r";
        // Leaves the switch for the count lookup, which matches none of these numbers, so the
        // reply is ERROR.
        break;
    case 30:
    case 31:
    case 32:
        if (m.model3000 && m.backscatter)
            return number_reply(m.scattering(90, rgb[n - 30])) + "\n\r";
        break;
    default:
        break;
    }
    // Counts: total 07/10/13, reference 06/09/12, back 33/35/37 (red first).
    const int tot[3] = {7, 10, 13}, ref[3] = {6, 9, 12}, bk[3] = {33, 35, 37};
    // j counts red first and rgb[j] converts it to the model's order: item 10 is j = 1, green;
    // item 7 is j = 0, red, stored at index 2.
    for (int j = 0; j < 3; j++) {
        if (n == tot[j])
            return number_reply(m.total[rgb[j]]) + "\n\r";
        if (n == ref[j])
            return number_reply(m.ref[rgb[j]]) + "\n\r";
        if (n == bk[j])
            return number_reply(m.back[rgb[j]]) + "\n\r";
    }
    return "ERROR\n\r";
}

std::string AuroraSim::on_line(const std::string &line)
{
    // Runs even when the reply is then discarded, so commands still change outputs, clock and zero
    // state in bare mode.
    std::string out = reply(line);
    if (bare_)
        return "\n\r";
    if (end_0f_) {
        std::string o;
        for (size_t i = 0; i < out.size(); i++) {
            // Each two-byte "\n\r" becomes a single 0x0f, and the extra i++ skips the '\r'. A
            // multi-line dump therefore has one 0x0f after every line.
            if (out.compare(i, 2, "\n\r") == 0) {
                o += '\x0f';
                i++;
            } else {
                o += out[i];
            }
        }
        return o;
    }
    return out;
}

} // namespace vaktest
