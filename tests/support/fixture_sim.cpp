/*
 * HELLO and BYE switch streaming_, which decides whether a period yields a line; test calls reach
 * the same state through with_lock.
 */
#include "fixture_sim.h"

namespace vaktest {

void FixtureSim::set_next_value(int v)
{
    with_lock([&] { next_ = v; });
}

bool FixtureSim::streaming()
{
    bool on = false;
    with_lock([&] { on = streaming_; });
    return on;
}

std::string FixtureSim::on_line(const std::string &line)
{
    if (line == "HELLO") {
        streaming_ = true;
        return "READY\r\n";
    }
    if (line == "BYE")
        streaming_ = false;
    return {};
}

std::string FixtureSim::periodic_line()
{
    if (!streaming_)
        return {};
    // Counting goes on across BYE and HELLO; nothing here resets it.
    return "V," + std::to_string(next_++) + "\r\n";
}

} // namespace vaktest
