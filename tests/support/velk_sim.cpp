/*
 * Plays the instrument end of the line. on_line hands each command to VelkModel::command, which
 * changes the model; periodic_line advances that same model with tick and prints it with report,
 * so a command shows its effect in the next line sent. Tests read and change the model through
 * with_lock, and the getters return copies.
 */
#include "velk_sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wait_until.h"

namespace vaktest {

namespace {

double mono()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

} // namespace

double VelkModel::flow() const
{
    const double v = voltage;
    return cal[0] + cal[1] * v + cal[2] * v * v + cal[3] * v * v * v;
}

// The exponent is absorption times the sampled length V / A. One default step with bap[0] gives
// exp(-20e-6 * 0.0005 / 1.99e-5), about 0.9995.
double VelkModel::transmittance(int s, int c) const
{
    return exp(-bap[c] * volume[s] / area);
}

std::string VelkModel::hex(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    char b[16];
    snprintf(b, sizeof b, "%08X", bits);
    return b;
}

// The head takes 99 characters and the forty hex fields nine each, which makes 459. The float
// widths are minimums: a value needing more than its width lengthens the line.
std::string VelkModel::line(unsigned flags, unsigned t, int filter, int spot, double flow, double volume,
                            double T_case, double T, const double sets[10][4])
{
    char head[160];
    // Widths chosen so that the whole line has 459 characters.
    snprintf(head, sizeof head, "03,%04X,%08X,%04X,%04X,%18.10f,%17.10f,%17.10f,%17.10f", flags & 0xFFFF, t,
             filter & 0xFFFF, spot & 0xFFFF, flow, volume, T_case, T);
    std::string s = head;
    // Within a set the dark value goes out first, then red, green and blue.
    for (int k = 0; k < 10; k++)
        for (int c : {3, 2, 1, 0})
            s += "," + hex((float)sets[k][c]);
    return s;
}

std::string VelkModel::report(unsigned t) const
{
    double sets[10][4];
    for (int k = 0; k < 10; k++) {
        const double *r = k == 0 ? ref[0] : ref[1];
        // Odd spots are measured against the set 9 reference, even ones against set 0. A fresh
        // spot 1 in the first colour gives 100 + (50000 - 100) * 0.9 = 45010.
        const int refset = (k & 1) ? 1 : 0;
        for (int c = 0; c < 3; c++) {
            // The references stay constant even while the filter is out.
            if (k == 0 || k == 9)
                sets[k][c] = r[c];
            else if (changing)
                sets[k][c] = 500;
            else
                sets[k][c] = dark + (ref[refset][c] - dark) * white * transmittance(k, c);
        }
        sets[k][3] = dark;
    }
    return line(change_mode ? 1 : 0, t + time_offset, filter, spot, flow(), spot >= 1 && spot <= 8 ? volume[spot] : 0,
                T_case, T, sets);
}

VelkSim::~VelkSim()
{
    stop();
}

VelkModel VelkSim::model()
{
    VelkModel m;
    with_lock([&] { m = m_; });
    return m;
}

void VelkSim::set_model(const VelkModel &m)
{
    with_lock([&] { m_ = m; });
}

void VelkSim::edit_model(const std::function<void(VelkModel &)> &fn)
{
    with_lock([&] { fn(m_); });
}

bool VelkSim::shown()
{
    bool s = false;
    with_lock([&] { s = !hidden_; });
    return s;
}

int VelkSim::spot()
{
    int s = 0;
    with_lock([&] { s = m_.spot; });
    return s;
}

std::string VelkModel::command(const std::string &line)
{
    char b[256];
    if (line == "flow") {
        snprintf(b, sizeof b, "flow=%.8E,%.8E,%.8E,%.8E\r\n", cal[0], cal[1], cal[2], cal[3]);
        return b;
    }
    if (line.rfind("flow=", 0) == 0) {
        // A refused calibration is still answered with OK, so only reading "flow" back shows it.
        if (!refuse_cal) {
            const char *p = line.c_str() + 5;
            // p turns null after the last value, so a shorter list leaves the remaining
            // coefficients as they were.
            for (int i = 0; i < 4 && p; i++) {
                cal[i] = atof(p);
                p = strchr(p, ',');
                if (p)
                    p++;
            }
        }
        return "OK\r\n";
    }
    if (line == "sn")
        return "sn=" + serial + "\r\n";
    if (line == "fw")
        return "fw= 2.07b \r\n";
    if (line.rfind("spot=", 0) == 0) {
        spot = atoi(line.c_str() + 5);
        if (spot >= 1 && spot <= 8)
            volume[spot] = 0;
        return "OK\r\n";
    }
    if (line == "stop") {
        changing = change_mode = true;
        // No spot is active after "go" either, until a "spot=" command picks one.
        spot = 0;
        return "OK\r\n";
    }
    if (line == "go") {
        // A "go" outside change mode must not count another filter or clear volumes.
        if (change_mode) {
            changing = change_mode = false;
            filter++;
            for (double &v : volume)
                v = 0;
        }
        return "OK\r\n";
    }
    if (line == "main" || line == "cal" || line == "cfg" || line == "hide" || line == "show")
        return "OK\r\n";
    return {};
}

void VelkModel::tick()
{
    if (spot >= 1 && spot <= 8 && !changing)
        volume[spot] += step;
}

std::string VelkSim::on_line(const std::string &raw)
{
    std::string line = raw;
    // Lines end at CR, so the LF of a CR LF pair arrives at the head of the next line.
    while (!line.empty() && (line[0] == '\n' || line[0] == ' '))
        line.erase(0, 1);
    if (line == "hide")
        hidden_ = true;
    if (line == "show")
        hidden_ = false;
    // The instrument is busy after these; it reports again later.
    if (line == "show" || line == "stop" || line == "go" || line.rfind("spot=", 0) == 0)
        quiet_until_ = mono() + 2.0;
    return m_.command(line);
}

std::string VelkSim::periodic_line()
{
    // Returning before tick means silent periods add no volume.
    if (hidden_ || mono() < quiet_until_)
        return {};
    m_.tick();
    return m_.report((unsigned)time(nullptr)) + "\r\n";
}

} // namespace vaktest
