/*
 * Answers a nephelometer's commands and sends its records, both computed from one NephTsiModel.
 * command() changes the model, its settings, the reporting mode or the zero timer; periodic_line()
 * ends a zero that is due and, while unpolled, sends the D, Y and B, G, R records. The counts
 * records work backwards from scattering to the counts a client would turn into it again, so they
 * rest on the same gas and aerosol values as the D record.
 */
#include "nephtsi_sim.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vaktest {

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

constexpr const char *kEnd = "\r\n";
constexpr double kRevUnit = 8277.84;

// "SMZ12" -> value 12 after the given name; false when no number follows.
bool value_after(const std::string &cmd, size_t n, int *out)
{
    // At least one character must follow the name, and strtol() must use up the whole rest:
    // "SMZ12" gives 12, while "SMZ" and "SMZ12x" fail and leave *out unchanged.
    if (cmd.size() <= n)
        return false;
    const char *p = cmd.c_str() + n;
    char *end;
    long v = strtol(p, &end, 10);
    if (end == p || *end)
        return false;
    *out = (int)v;
    return true;
}

} // namespace

double NephTsiModel::density() const
{
    // Relative to 273.15 K and 1013.25 hPa, where it is 1; the Rayleigh terms are scaled by it.
    return P_hPa / (T_C + 273.15) * 273.15 / 1013.25;
}

double NephTsiModel::counted(double rate, int c) const
{
    // The client's correction r (1 + a r) = rate, solved for r.
    const double a = s.k[c][0] * 1e-12;
    if (a <= 0 || rate <= 0)
        return rate;
    // The positive root of a r^2 + r - rate = 0. With a = 2e-8 and rate = 1e8 the square root is 3
    // and r is 5e7; 5e7 * (1 + 1) is 1e8 again. An a of 0 would divide by zero here, hence the
    // early return.
    return (std::sqrt(1 + 4 * a * rate) - 1) / (2 * a);
}

double NephTsiModel::gas_scattering(int c) const
{
    return density() * bsg_air[c] * (co2() ? co2_air : 1.0);
}

std::string NephTsiModel::line_d() const
{
    std::string l = "D," + mode.substr(0, 4) + ",1";
    const double den = density();
    // The Rayleigh part of air is taken off, so in air only the aerosol is left, while CO2 leaves
    // its excess over air. The backscatter fields below take half of the gas part and an eighth of
    // the aerosol.
    for (int c = 0; c < 3; c++)
        l += fmt(",%.6e", gas_scattering(c) - den * bsg_air[c] + (particles() ? aerosol[c] : 0));
    for (int c = 0; c < 3; c++)
        l += fmt(",%.6e", (gas_scattering(c) - den * bsg_air[c]) / 2 + (particles() ? aerosol[c] / 8 : 0));
    return l + kEnd;
}

std::string NephTsiModel::line_y() const
{
    return fmt("Y,%.4e,%.2f,%.2f,%.2f,%.1f,%.2f,%.2f,%.0f,%04X%s", ref_green, P_hPa, T_C + 273.15, T_C + 273.15 - inlet_below,
               RH, lamp_V, lamp_I, aux, flags & 0xFFFF, kEnd);
}

std::string NephTsiModel::line_z() const
{
    std::string l = "Z";
    const double den = density();
    for (int c = 0; c < 3; c++)
        l += fmt(",%.6e", den * bsg_air[c] + wall[c]);
    for (int c = 0; c < 3; c++)
        l += fmt(",%.6e", den * bsg_air[c] / 2 + wall[c] / 2);
    for (int c = 0; c < 3; c++)
        l += fmt(",%.6e", den * bsg_air[c]);
    return l + kEnd;
}

std::string NephTsiModel::line_counts(int c) const
{
    const double scat = gas_scattering(c) + wall[c] + (particles() ? aerosol[c] : 0);
    // Scattering equal to true_k2 gives the calibrator rate and zero scattering the dark rate; the
    // rate is linear in between.
    const double samp = dark_rate + (cal_rate - dark_rate) * scat / true_k2[c];
    const double samp_bs = dark_bs_rate + (cal_rate - dark_rate) * scat * true_k4[c] / true_k2[c];
    // counted() comes first because its correction is defined on rates; only then is the result
    // scaled by the window and by revs / kRevUnit.
    auto counts = [&](double rate, double window) { return counted(rate, c) * window * revs / kRevUnit; };
    return fmt("%c,%.4f,%.4f,%.4f,%.0f,%.4f,%.4f,%.4f,%.0f%s", "BGR"[c], counts(cal_rate, 40), counts(samp, 140),
               counts(dark_rate, 60), revs, counts(cal_bs_rate, 40), counts(samp_bs, 140), counts(dark_bs_rate, 60),
               revs, kEnd);
}

void NephTsiModel::station_aerosol()
{
    aerosol[0] = 30e-6;
    aerosol[1] = 22e-6;
    aerosol[2] = 15e-6;
}

NephTsiSim::NephTsiSim()
{
    set_report_period(1.0);
}

NephTsiSim::~NephTsiSim()
{
    stop();
}

NephTsiModel NephTsiSim::model()
{
    NephTsiModel m;
    with_lock([&] { m = model_; });
    return m;
}

void NephTsiSim::set_model(const NephTsiModel &m)
{
    with_lock([&] { model_ = m; });
}

void NephTsiSim::set_aerosol(const double total[3])
{
    with_lock([&] {
        for (int c = 0; c < 3; c++)
            model_.aerosol[c] = total[c];
    });
}

bool NephTsiSim::unpolled()
{
    bool u = false;
    with_lock([&] { u = unpolled_; });
    return u;
}

std::string NephTsiSim::clock()
{
    std::string c;
    with_lock([&] { c = clock_; });
    return c;
}

void NephTsiSim::set_report_period(double seconds)
{
    set_period(seconds);
}

void NephTsiSim::set_zero_duration(double seconds)
{
    with_lock([&] { zero_duration_ = seconds; });
}

void NephTsiSim::set_ignore_stop(bool on)
{
    with_lock([&] { ignore_stop_ = on; });
}

void NephTsiSim::set_unpolled(bool on)
{
    with_lock([&] { unpolled_ = on; });
}

void NephTsiSim::set_chatter(const std::string &lines)
{
    with_lock([&] { chatter_ = lines; });
}

std::string NephTsiSim::on_line(const std::string &line)
{
    return command(line);
}

std::string NephTsiSim::periodic_line()
{
    std::string out;
    // zero_end_ is negative when no zero runs. The end is noticed only here, so a zero lasts until
    // the first report after its time, and its Z record goes out before the D record.
    if (zero_end_ >= 0 && mono_now() >= zero_end_) {
        zero_end_ = -1;
        model_.mode[0] = 'N';
        model_.zero_air = false;
        if (unpolled_)
            out += model_.line_z();
    }
    // Polled mode still sends the chatter, so a client can meet lines it did not ask for.
    if (!unpolled_)
        return out + chatter_;
    out += model_.line_d() + model_.line_y();
    for (int c = 0; c < 3; c++)
        out += model_.line_counts(c);
    if (t_records_)
        out += "T,2014,08,21,14,24,07\r\n";
    return out + chatter_;
}

std::string NephTsiSim::command(const std::string &cmd)
{
    const std::string ok = std::string("OK") + kEnd;
    NephTsiSettings &s = model_.s;
    if (cmd == "UE") {
        // No answer and no change of mode: records that were coming keep coming.
        if (ignore_stop_)
            return "";
        unpolled_ = false;
        return ok;
    }
    if (cmd == "UB") {
        unpolled_ = true;
        return ok;
    }
    if (cmd == "UT0" || cmd == "UT1") {
        t_records_ = cmd == "UT1";
        return ok;
    }
    if (cmd == "VZ" || cmd == "VN") {
        model_.zero_air = cmd == "VZ";
        return ok;
    }
    static const char *const plain[] = {"PU", "SD0", "SB0,0", "UD1", "UZ1", "UY1", "UP3"};
    for (const char *p : plain)
        if (cmd == p)
            return ok;
    if (cmd == "RY")
        return model_.line_y();
    if (cmd == "RD")
        return model_.line_d();
    if (cmd == "RZ")
        return model_.line_z();
    if (cmd == "Z") {
        model_.mode[0] = 'Z';
        // Another Z during a zero starts its time again.
        zero_end_ = mono_now() + zero_duration_;
        return ok;
    }
    if (cmd.rfind("STT", 0) == 0) {
        // The numbers are read just to check that there are six; clock_ keeps the text as sent.
        int f[6];
        if (sscanf(cmd.c_str() + 3, "%d,%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
            return std::string("ERROR") + kEnd;
        clock_ = cmd.substr(3);
        return ok;
    }
    // Photomultiplier voltages: read back without a value.
    static const char kColours[] = "BGR";
    for (int c = 0; c < 3; c++) {
        // "SVB" returns s.sv[0] and "SVB1100" sets it to 1100; the SK names work alike with four
        // numbers.
        std::string name = std::string("SV") + kColours[c];
        if (cmd == name)
            return fmt("%d%s", s.sv[c], kEnd);
        if (cmd.rfind(name, 0) == 0 && value_after(cmd, 3, &s.sv[c]))
            return ok;
        name = std::string("SK") + kColours[c];
        if (cmd == name)
            return fmt("%.0f, %.3e, %.3e, %.3f%s", s.k[c][0], s.k[c][1], s.k[c][2], s.k[c][3], kEnd);
        if (cmd.rfind(name, 0) == 0) {
            // Parsed into a local array first, so a line with fewer than four numbers leaves the
            // old constants whole.
            double k[4];
            if (sscanf(cmd.c_str() + 3, "%lf,%lf,%lf,%lf", &k[0], &k[1], &k[2], &k[3]) != 4)
                return std::string("ERROR") + kEnd;
            memcpy(s.k[c], k, sizeof k);
            return ok;
        }
    }
    // Settings with a value; longer names first so that "SMZ" is not "SM".
    struct Setting {
        const char *name;
        int *v;
    } settings[] = {{"SMZ", &s.smz}, {"STA", &s.sta}, {"STB", &s.stb}, {"STP", &s.stp}, {"STZ", &s.stz},
                    {"SMB", &s.smb}, {"SP", &s.sp},   {"SX", &s.sx},   {"L", &s.l},     {"B", &s.b}};
    for (const Setting &st : settings) {
        size_t n = strlen(st.name);
        if (cmd.rfind(st.name, 0) == 0 && value_after(cmd, n, st.v))
            return ok;
    }
    return std::string("ERROR") + kEnd;
}

} // namespace vaktest
