/*
 * Plays a data logger that is polled for readings and told to set an output word. Tests set
 * inputs, supply and faults through locked setters, and on_line builds the next reply from that
 * state. Channels without a set input follow a pattern of channel and time that is_value_of can
 * recognise again.
 */
#include "cr1000_sim.h"

#include <cmath>
#include <cstdlib>

#include "cpc_sims.h"
#include "opc_sims.h"

namespace vaktest {

double Cr1000Sim::value(int ch, double t)
{
    // Channel 2 at 11.7 s gives 100 + 25 + 0.0625 x 3 = 125.1875. The pattern adds at most 0.4375,
    // far below the 12.5 between channels, so their ranges do not meet.
    return 100.0 + 12.5 * ch + 0.0625 * ((long)std::floor(t) % 8);
}

bool Cr1000Sim::is_value_of(int ch, double v)
{
    double step = (v - 100.0 - 12.5 * ch) / 0.0625;
    // The reading has to lie on one of the eight steps, 0 to 7; the tolerance allows for rounding
    // in the text.
    return step > -0.01 && step < 7.01 && std::fabs(step - std::round(step)) < 0.01;
}

long Cr1000Sim::word()
{
    long w;
    with_lock([&] { w = word_; });
    return w;
}

int Cr1000Sim::sdo_count()
{
    int n;
    with_lock([&] { n = sdo_; });
    return n;
}

void Cr1000Sim::set_fault(Cr1000Fault f, const std::string &text)
{
    with_lock([&] {
        fault_ = f;
        fault_text_ = text;
    });
}

void Cr1000Sim::set_supply(double volts, double temp)
{
    with_lock([&] {
        volts_ = volts;
        temp_ = temp;
    });
}

void Cr1000Sim::set_input(int ch, double v)
{
    if (ch < 0 || ch >= 32)
        return;
    with_lock([&] {
        input_[ch] = v;
        input_set_[ch] = true;
    });
}

std::string Cr1000Sim::on_line(const std::string &line)
{
    if (line.rfind("SDO,", 0) == 0) {
        char *end;
        long w = strtol(line.c_str() + 4, &end, 16);
        // Twelve characters are "SDO," and exactly eight digits. A refused word changes neither
        // word_ nor sdo_.
        if (line.size() != 12 || *end != '\0')
            return "ERR,Bad word\r\n";
        word_ = w;
        sdo_++;
        return "SDA\r\n";
    }
    if (line != "RST")
        return "ERR,Unknown command\r\n";
    Cr1000Fault f = fault_;
    // Cleared before the answer, so a fault spoils one reply. The three error replies also leave
    // the running number as it was.
    fault_ = Cr1000Fault::NONE;
    switch (f) {
    case Cr1000Fault::ERR_TEXT:
        return "ERR," + fault_text_ + "\r\n";
    case Cr1000Fault::ERR_BARE:
        return "ERR\r\n";
    case Cr1000Fault::ERR_COMMA:
        return "ERR,\r\n";
    default:
        break;
    }
    // Read once, so all channels of a line belong to the same second.
    const double t = sim_now();
    std::string out = sfmt("STA,%d", ++replies_);
    for (int ch = 0; ch < 32; ch++)
        out += sfmt(",%.4f", input_set_[ch] ? input_[ch] : value(ch, t));
    out += sfmt(",%.4f", volts_);
    if (f != Cr1000Fault::SHORT)
        out += sfmt(",%.4f", temp_);
    return out + "\r\n";
}

} // namespace vaktest
