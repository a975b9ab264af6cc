/*
 * Plays a menu terminal as a state machine. Incoming bytes collect in partial_cmd_ until a CR,
 * then command() moves menu_ on and returns the text to print. Slow results do not come from
 * there: the system test leaves a due time and a sample leaves lines in cycle_, and
 * periodic_line() hands these out later. Tests set faults and read results through with_lock.
 */
#include "flask_sim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vaktest {

namespace {

const char kBanner[] = "DRN Programmable Flask Package: ";

// The steady clock keeps test delays right when the system time is changed.
double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void FlaskSim::set_checksum_error(bool on)
{
    with_lock([&] { checksum_ = on; });
}

void FlaskSim::set_serial_line(const std::string &line)
{
    with_lock([&] { serial_ = line; });
}

void FlaskSim::set_test_delay(double s)
{
    with_lock([&] { test_delay_ = s; });
}

// Matches the whole text, so muting "SETUP>" leaves "SETUP PLAN>" alone.
void FlaskSim::mute_prompt(const std::string &p, bool on)
{
    with_lock([&] {
        if (on)
            muted_.insert(p);
        else
            muted_.erase(p);
    });
}

// The values are put into text when a sample starts, so a change does not reach lines already
// queued.
void FlaskSim::set_cycle_values(double flow1, double flow2, double pressure)
{
    with_lock([&] {
        flow1_ = flow1;
        flow2_ = flow2;
        pressure_ = pressure;
    });
}

bool FlaskSim::memory_fixed() const
{
    // The cast is there because with_lock is called on a non-const object; the call itself only
    // copies the field out.
    bool f;
    const_cast<FlaskSim *>(this)->with_lock([&] { f = fixed_; });
    return f;
}

int FlaskSim::plan_rounds() const
{
    int n;
    const_cast<FlaskSim *>(this)->with_lock([&] { n = rounds_; });
    return n;
}

std::vector<int> FlaskSim::samples_started() const
{
    std::vector<int> v;
    const_cast<FlaskSim *>(this)->with_lock([&] { v = started_; });
    return v;
}

// A muted prompt still yields its line end, and the menu has moved on regardless, so a client that
// sends the next command without waiting gets its answer.
std::string FlaskSim::prompt(const std::string &text)
{
    if (muted_.count(text))
        return "\r\n";
    return "\r\n" + text;
}

// Queues the whole report at once. For sample 3 with the default values it runs from "starting
// sample 3" through flows of 3.5 and 2.9 lpm and 30.5 psia to "closing valve 3F".
void FlaskSim::queue_cycle(int n)
{
    char b[128];
    auto line = [&](const std::string &s) { cycle_.push_back(kBanner + s + "\r\n"); };
    snprintf(b, sizeof b, "starting sample %d", n);
    line(b);
    line("flushing manifold");
    snprintf(b, sizeof b, "with initial measured flow of %.1f lpm", flow1_);
    line(b);
    line("flushing sample");
    line("pressurizing flask");
    snprintf(b, sizeof b, "flow is %.1f lpm", flow2_);
    line(b);
    snprintf(b, sizeof b, "pressure now %.1f psia", pressure_);
    line(b);
    snprintf(b, sizeof b, "closing valve %dF", n);
    line(b);
}

// One command up to its CR; the menus follow the package's tree.
std::string FlaskSim::command(const std::string &cmd)
{
    const std::string top = "AS>";
    // Checked before the menus, so Q leaves from anywhere, even where a number or a confirmation
    // is expected.
    if (cmd == "Q") {
        menu_ = Menu::TOP;
        return prompt(top);
    }
    switch (menu_) {
    case Menu::TOP:
        if (cmd == "T") {
            menu_ = Menu::TEST;
            return "\r\nS system test" + prompt("TEST>");
        }
        if (cmd == "H") {
            menu_ = Menu::HISTORY;
            return "\r\nN serial number" + prompt("HISTORY>");
        }
        if (cmd == "F") {
            menu_ = Menu::FIXMEM;
            return prompt("FIX MEMORY>");
        }
        if (cmd == "M") {
            menu_ = Menu::MANUAL;
            return prompt("MANUAL>");
        }
        if (cmd == "S") {
            menu_ = Menu::SETUP;
            return prompt("SETUP>");
        }
        return prompt(top);
    case Menu::TEST:
        // Prints nothing now; the success line and the prompt follow from periodic_line() once the
        // delay is over. Another S before then starts the delay again.
        if (cmd == "S")
            test_due_ = now_s() + test_delay_;
        return "";
    case Menu::HISTORY:
        if (cmd == "N")
            return "\r\n" + serial_ + "\r\n" + prompt("HISTORY>");
        return prompt("HISTORY>");
    case Menu::FIXMEM:
        if (cmd == "F") {
            menu_ = Menu::FIXCONFIRM;
            return prompt("Erase memory (Y/N):");
        }
        return prompt("FIX MEMORY>");
    case Menu::FIXCONFIRM:
        // Y ends the checksum error and marks the memory as fixed. Other answers change neither,
        // and both ways lead back to the same menu.
        if (cmd == "Y") {
            fixed_ = true;
            checksum_ = false;
        }
        menu_ = Menu::FIXMEM;
        return prompt("FIX MEMORY>");
    case Menu::MANUAL:
        if (cmd == "S") {
            menu_ = Menu::MANUAL_NUM;
            return prompt("Sample number:");
        }
        return prompt("MANUAL>");
    case Menu::MANUAL_NUM:
        // Text that is no number gives 0, which the range check at the confirmation turns down.
        sample_ = atoi(cmd.c_str());
        menu_ = Menu::MANUAL_CONFIRM;
        return prompt("Take sample now (Y/N):");
    case Menu::MANUAL_CONFIRM:
        menu_ = Menu::MANUAL;
        // A refused or out-of-range sample gets the same prompt as a started one; the difference
        // shows in started_ and in the cycle lines.
        if (cmd == "Y" && sample_ >= 1 && sample_ <= 12) {
            started_.push_back(sample_);
            queue_cycle(sample_);
        }
        return prompt("MANUAL>");
    case Menu::SETUP:
        if (cmd == "S") {
            menu_ = Menu::PLAN;
            return prompt("SETUP PLAN>");
        }
        return prompt("SETUP>");
    case Menu::PLAN:
        if (cmd == "A") {
            menu_ = Menu::PLAN_NUM;
            return prompt("Sample (1-12):");
        }
        return prompt("SETUP PLAN>");
    // From here to the year, whatever is entered is accepted and discarded; just the order of the
    // questions is played.
    case Menu::PLAN_NUM:
        menu_ = Menu::PLAN_ALT;
        return prompt("Altitude:");
    case Menu::PLAN_ALT:
        menu_ = Menu::PLAN_LAT;
        return prompt("Latitude:");
    case Menu::PLAN_LAT:
        menu_ = Menu::PLAN_LON;
        return prompt("Longitude:");
    case Menu::PLAN_LON:
        menu_ = Menu::PLAN_YEAR;
        return prompt("Year:");
    case Menu::PLAN_YEAR:
        // Counted after the last answer, so a round left early with Q does not count.
        rounds_++;
        menu_ = Menu::PLAN;
        return prompt("SETUP PLAN>");
    }
    return "";
}

// A command may arrive in pieces or several in one chunk: "T\r\nS\r" runs T, then S, and joins
// their replies. Line feeds are ignored, and a lone CR is an empty command.
std::string FlaskSim::on_bytes(const std::string &chunk)
{
    std::string reply;
    for (char c : chunk) {
        if (c == '\n')
            continue;
        if (c != '\r') {
            partial_cmd_ += c;
            continue;
        }
        std::string cmd;
        cmd.swap(partial_cmd_);
        reply += command(cmd);
    }
    return reply;
}

std::string FlaskSim::periodic_line()
{
    // A negative due time means no test is running; resetting it makes the result appear once.
    if (test_due_ >= 0 && now_s() >= test_due_) {
        test_due_ = -1;
        return "\r\nsystem test succesful\r\n" + prompt("TEST>");
    }
    // One line goes out per call, after a due test result and before the checksum error, which
    // therefore stays silent until the cycle is finished.
    if (!cycle_.empty()) {
        std::string l = cycle_.front();
        cycle_.pop_front();
        return l;
    }
    if (checksum_)
        return "limits checksum error\r\n";
    return "";
}

} // namespace vaktest
