/*
 * Sends the set text once a period while both switches are on: an "AMES 2 " line sets the first
 * for good, CLOSE sets the second and OPEN clears it. Test calls go through the lock that the
 * hooks already hold.
 */
#include "pwd22_sim.h"

namespace vaktest {

std::string Pwd22Model::text()
{
    return std::string("0") + "0" + "  1234" + " 12345" + " " + "R- " + " 61" + " 60" + " 63" + "   1.25" + "  12.50" +
           "   15";
}

std::string Pwd22Model::message(const std::string &text)
{
    return "\x01PW  1\x02" + text + "\x03\r\n";
}

Pwd22Sim::~Pwd22Sim()
{
    stop();
}

void Pwd22Sim::set_text(const std::string &text)
{
    with_lock([&] { text_ = text; });
}

int Pwd22Sim::messages_sent()
{
    int n = 0;
    with_lock([&] { n = sent_; });
    return n;
}

std::string Pwd22Sim::on_line(const std::string &line)
{
    if (line == "OPEN") {
        closed_ = false;
        return "\r\nLINE OPENED FOR OPERATOR COMMANDS\r\n";
    }
    // Matches the prefix only; the interval after it is not read, and set_period() alone gives the
    // rate.
    if (line.rfind("AMES 2 ", 0) == 0)
        ames_ = true;
    else if (line == "CLOSE")
        closed_ = true;
    return {};
}

std::string Pwd22Sim::periodic_line()
{
    if (!ames_ || !closed_)
        return {};
    sent_++;
    return Pwd22Model::message(text_);
}

} // namespace vaktest
