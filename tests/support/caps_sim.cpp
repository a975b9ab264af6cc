/*
 * Streams a report at each period and lets commands change what the stream does. on_line sends
 * nothing itself: it only sets streaming_, answer_due_ or zero_left_, and periodic_line acts on
 * them at its next turn. A zero is counted in reports, not seconds, so it stands still while the
 * stream is stopped.
 */
#include "caps_sim.h"

#include <chrono>
#include <cstdio>

namespace vaktest {

namespace {

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

CapsSim::CapsSim()
{
    set_period(0.2);
}

CapsSim::~CapsSim()
{
    stop();
}

CapsModel CapsSim::model()
{
    CapsModel m;
    with_lock([&] { m = model_; });
    return m;
}

void CapsSim::set_model(const CapsModel &m)
{
    with_lock([&] { model_ = m; });
}

void CapsSim::set_interpreter_delay(double seconds)
{
    with_lock([&] { delay_ = seconds; });
}

bool CapsSim::streaming()
{
    bool s = false;
    with_lock([&] { s = streaming_; });
    return s;
}

void CapsSim::start_zero()
{
    with_lock([&] { zero_left_ = model_.zero_reports; });
}

std::string CapsSim::on_line(const std::string &line)
{
    if (line.empty() || line[0] != '\x1b')
        return {};
    const std::string cmd = line.substr(1);
    if (cmd == "q")
        streaming_ = false;
    else if (cmd == "Q")
        answer_due_ = now_s() + delay_;
    else if (cmd == "G")
        streaming_ = true;
    else if (cmd == "Z")
        zero_left_ = model_.zero_reports;
    return {};
}

std::string CapsSim::report()
{
    const CapsModel &m = model_;
    // Read before the countdown, so the last report of a zero still has the zero flag. m refers to
    // model_, so that same report already shows the moved baseline: with 4 reports, a baseline of
    // 3.0 and a step of 0.5, the fourth says 3.5.
    const bool in_zero = zero_left_ > 0;
    if (in_zero && --zero_left_ == 0)
        model_.baseline += m.baseline_step;
    char b[256];
    snprintf(b, sizeof b, "%ld,%g,%g,%g,%g,%g,0,%c%c0%c0,%g\r\n", (long)time(nullptr), in_zero ? m.far_off : m.ext,
             m.loss, m.torr, m.kelvin, m.signal, m.pump, in_zero ? '1' : '0', m.monitor, m.baseline);
    return b;
}

std::string CapsSim::periodic_line()
{
    // The answer takes the place of the report for this turn, and comes whether or not the stream
    // is running.
    if (answer_due_ >= 0 && now_s() >= answer_due_) {
        answer_due_ = -1;
        return "Entering: in the command interpreter\r\n";
    }
    return streaming_ ? report() : std::string();
}

} // namespace vaktest
