/*
 * Answers status lines from a list of fields and records other lines as commands. An acquire
 * command changes the mode field, and the return to Pause takes effect only when a later line
 * arrives.
 */
#include "pils_sim.h"

#include <chrono>

namespace vaktest {

namespace {

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

PilsSim::PilsSim()
    : fields_{"NEXT", "Pause", "Idle", "25.0", "100.0", "3", "Sample", "12.5", "0", "0", "NONE"}
{
}

void PilsSim::set_field(int i, const std::string &v)
{
    // at() throws for an index outside the list, negative ones included, since the cast makes them
    // huge.
    with_lock([&] { fields_.at((size_t)i) = v; });
}

void PilsSim::set_short_reports(bool on)
{
    with_lock([&] { short_ = on; });
}

void PilsSim::set_acquire_hold(double s)
{
    with_lock([&] { hold_ = s; });
}

std::vector<std::string> PilsSim::commands() const
{
    std::vector<std::string> v;
    const_cast<PilsSim *>(this)->with_lock([&] { v = commands_; });
    return v;
}

std::string PilsSim::on_line(const std::string &line)
{
    if (back_at_ >= 0 && now_s() >= back_at_) {
        fields_[1] = "Pause";
        back_at_ = -1;
    }
    if (line != "status") {
        commands_.push_back(line);
        // Outside Pause an acquire is recorded but neither changes the mode nor extends the hold.
        if (line.rfind("acquire ", 0) == 0 && fields_[1] == "Pause") {
            fields_[1] = "Acquire";
            back_at_ = now_s() + hold_;
        }
        return "";
    }
    std::string r;
    size_t n = short_ ? 10 : 11;
    for (size_t i = 0; i < n; i++)
        r += (i ? "," : "") + fields_[i];
    return r + "\r\n";
}

} // namespace vaktest
