/*
 * Collects bytes into commands and answers each through finish, called from on_bytes when a CR or
 * the start of another command ends the text, and from periodic_line when silence does. A query
 * takes two steps: its echo, then its value on a lone CR, with pending_query_ carrying it between
 * them.
 */
#include "watlow_sim.h"

#include <cstdlib>

#include "wait_until.h"

namespace vaktest {

namespace {

// A set command without terminator ends after this much silence.
constexpr double kPause = 0.15;

} // namespace

WatlowSim::WatlowSim()
{
    set_period(0.05);
}

WatlowSim::~WatlowSim()
{
    stop();
}

void WatlowSim::with_state(const std::function<void(WatlowState &)> &fn)
{
    with_lock([&] { fn(st_); });
}

WatlowState WatlowSim::state()
{
    WatlowState s;
    with_lock([&] { s = st_; });
    return s;
}

size_t WatlowSim::count(const std::string &command)
{
    size_t n = 0;
    for (const std::string &c : state().commands)
        n += c == command;
    return n;
}

void WatlowSim::set_error(int code)
{
    with_lock([&] { st_.error = code; });
}

std::string WatlowSim::finish(const std::string &cmd)
{
    st_.commands.push_back(cmd);
    if (cmd.empty()) {
        std::string q = pending_query_;
        // Cleared on use, so a second lone CR gets only the prompt.
        pending_query_.clear();
        if (q == "? SPA")
            return st_.ch_a + "\r\n";
        if (q == "? SPB")
            return st_.ch_b + "\r\n";
        return ">\r\n";
    }
    if (cmd == "? ER2")
        return std::to_string(st_.error) + "\r\n";
    if (cmd[0] == '?')
        pending_query_ = cmd;
    if (cmd.compare(0, 6, "= SPA ") == 0)
        st_.sp_a = atof(cmd.c_str() + 6);
    if (cmd.compare(0, 6, "= SPB ") == 0)
        st_.sp_b = atof(cmd.c_str() + 6);
    return cmd + "\r\n";
}

std::string WatlowSim::on_bytes(const std::string &chunk)
{
    std::string out;
    last_byte_ = mono_now();
    for (char c : chunk) {
        // "= SPA 25? ER2" and a CR thus give the echo of the set command, then the error code.
        if ((c == '?' || c == '=') && !partial_.empty()) {
            out += finish(partial_);
            partial_.clear();
        }
        if (c == '\r' || c == '\n') {
            // LF gives no answer, so CR LF does not count as an extra lone CR.
            if (c == '\r')
                out += finish(partial_);
            partial_.clear();
            continue;
        }
        partial_ += c;
    }
    return out;
}

std::string WatlowSim::periodic_line()
{
    if (partial_.empty() || mono_now() - last_byte_ < kPause)
        return {};
    std::string out = finish(partial_);
    partial_.clear();
    return out;
}

} // namespace vaktest
