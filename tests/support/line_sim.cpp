/*
 * Builds lines whose values can be recomputed from channel and time, so a value can be checked
 * without knowing when it was sent. Streaming and answering exclude each other: periodic_line()
 * yields lines while f_.answers is empty, and on_bytes() yields them otherwise. Both go through
 * make_line_locked(), as does line_now(), and that method counts the lines and spends the bad
 * ones.
 */
#include "line_sim.h"

#include <cmath>

#include "cpc_sims.h"
#include "opc_sims.h"
#include "wait_until.h"

namespace vaktest {

double LineSim::value(int ch, double t)
{
    return 10.0 * ch + 1.0 + 0.125 * ((long)std::floor(t) % 8);
}

bool LineSim::is_value_of(int ch, double v)
{
    double step = (v - 10.0 * ch - 1.0) / 0.125;
    // For channel 1 at second 10, value() gives 10 + 1 + 0.125 * 2 = 11.25 and step comes back as
    // 2; 11.3 gives 2.4 and is refused.
    return step > -0.01 && step < 7.01 && std::fabs(step - std::round(step)) < 0.01;
}

void LineSim::set_format(const Format &f)
{
    with_lock([&] { f_ = f; });
}

void LineSim::set_bad(int n)
{
    with_lock([&] { bad_ = n; });
}

int LineSim::lines_sent()
{
    int n;
    with_lock([&] { n = sent_; });
    return n;
}

std::vector<std::pair<double, std::string>> LineSim::chunks()
{
    std::vector<std::pair<double, std::string>> c;
    with_lock([&] { c = chunks_; });
    return c;
}

std::string LineSim::line_now()
{
    std::string l;
    with_lock([&] { l = make_line_locked(); });
    return l;
}

std::string LineSim::make_line_locked()
{
    sent_++;
    if (f_.bad_every > 0 && sent_ % f_.bad_every == 0)
        bad_ = bad_ > 0 ? bad_ : 1;
    if (bad_ > 0) {
        // Delimiters alone: no field at all.
        bad_--;
        return f_.lead + f_.sep + f_.sep + f_.end;
    }
    std::string out = f_.lead;
    std::vector<std::string> fields = f_.before;
    const double t = sim_now();
    for (int ch = 0; ch < f_.n_ch; ch++) {
        std::string v = ch == f_.text_ch ? f_.text_value : sfmt("%.3f", value(ch, t));
        fields.push_back(f_.quoted ? "\"" + v + "\"" : v);
    }
    for (size_t i = 0; i < fields.size(); i++)
        out += (i ? f_.sep : "") + fields[i];
    return out + f_.end;
}

std::string LineSim::on_bytes(const std::string &chunk)
{
    chunks_.emplace_back(mono_now(), chunk);
    if (f_.answers.empty())
        return {};
    acc_ += chunk;
    std::string reply;
    for (bool found = true; found;) {
        found = false;
        for (const std::string &a : f_.answers) {
            size_t at = acc_.find(a);
            if (at == std::string::npos)
                continue;
            // The match and the text before it go, so each pass shortens acc_ and the loop ends;
            // this needs answer strings that are not empty.
            acc_.erase(0, at + a.size());
            reply += make_line_locked();
            found = true;
        }
    }
    if (acc_.size() > 4096)
        acc_.erase(0, acc_.size() - 64);
    return reply;
}

std::string LineSim::periodic_line()
{
    return f_.answers.empty() ? make_line_locked() : std::string();
}

} // namespace vaktest
