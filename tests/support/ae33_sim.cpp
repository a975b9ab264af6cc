/*
 * Turns a model into the space-separated data line sent for "$AE33:D1", and computes the density
 * ratio a client should reach from the same P and T text. Tests read and replace the whole model
 * under the simulator's lock.
 */
#include "ae33_sim.h"

#include <cstdio>
#include <cstdlib>

namespace vaktest {

double Ae33Model::density() const
{
    // An empty field or zero pressure gives a neutral ratio, never a zero divisor.
    if (P.empty() || T.empty() || atof(P.c_str()) == 0)
        return 1.0;
    // With 25 C and 101325 Pa this is 273.15 / 298.15 * 1, about 0.916.
    return 273.15 / (atof(T.c_str()) + 273.15) * (atof(P.c_str()) / 100.0 / 1013.25);
}

std::string Ae33Model::line(time_t now) const
{
    time_t t = now + clock_offset;
    struct tm tm;
    gmtime_r(&t, &tm);
    char b[128];
    strftime(b, sizeof b, "%Y/%m/%d %H:%M:%S 60", &tm);
    std::string s = b;
    auto add = [&](double v, const char *fmt) {
        snprintf(b, sizeof b, fmt, v);
        s += " ";
        s += b;
    };
    const int n = channels;
    for (int i = 0; i < n; i++) {
        add(If(i), "%.0f");
        add(I1p(i), "%.0f");
        add(I2p(i), "%.0f");
    }
    add(Q1, "%.1f");
    add(Q2, "%.1f");
    add(Q1 + Q2, "%.1f");
    s += " " + P + " " + T + " 45";
    add(T1, "%.2f");
    add(T2, "%.2f");
    snprintf(b, sizeof b, "%s%04x", two_spaces ? "  " : " ", status);
    s += b;
    s += " 0 0 1 2 3";
    for (int i = 0; i < n; i++) {
        add(X1[i], "%.0f");
        add(X2[i], "%.0f");
        add(X[i], "%.0f");
    }
    for (int i = 0; i < n; i++)
        add(K[i], "%.5f");
    snprintf(b, sizeof b, " %d", tape_advances);
    return s + b;
}

Ae33Sim::~Ae33Sim()
{
    // Must run here, while model_ and the on_line() override still exist.
    stop();
}

Ae33Model Ae33Sim::model()
{
    Ae33Model m;
    with_lock([&] { m = model_; });
    return m;
}

void Ae33Sim::set_model(const Ae33Model &m)
{
    with_lock([&] { model_ = m; });
}

std::string Ae33Sim::on_line(const std::string &line)
{
    if (line != "$AE33:D1")
        return {};
    return model_.line(time(nullptr)) + "\r\n";
}

} // namespace vaktest
