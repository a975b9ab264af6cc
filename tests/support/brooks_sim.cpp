/*
 * Plays the read-out's side of a polled exchange, where nothing is sent unless a line asks for it.
 * on_line parses the request and builds a body, and reply_locked frames it and keeps the good
 * frame in last_. faulted_locked then spoils only the copy that goes out. The setters and counters
 * reach the same fields from the test under the lock.
 */
#include "brooks_sim.h"

#include <cstdlib>

#include "cpc_sims.h"

namespace vaktest {

std::string BrooksSim::frame(const std::string &body, bool lower_hex)
{
    // The sum starts at index 2, so the leading "AZ" doesn't count. The outer modulo turns 256
    // into 0 when the sum is a multiple of 256, which keeps the checksum at two digits. For "AZ,"
    // the sum is 44, 256 - 44 is 212, and the frame is "AZ,D4".
    unsigned sum = 0;
    for (size_t i = 2; i < body.size(); i++)
        sum += (unsigned char)body[i];
    return body + sfmt(lower_hex ? "%02x" : "%02X", (256 - sum % 256) % 256);
}

// ch is a plain index from 0 to 3; channel 0 is read back on port 1, channel 3 on port 7.
void BrooksSim::set_pv(int ch, const std::string &text)
{
    with_lock([&] { pv_[ch] = text; });
}

void BrooksSim::set_sp(int ch, double v)
{
    with_lock([&] { sp_[ch] = v; });
}

void BrooksSim::set_firmware(const std::string &fw)
{
    with_lock([&] { fw_ = fw; });
}

void BrooksSim::set_bad_sums(int n)
{
    with_lock([&] { bad_sums_ = n; });
}

void BrooksSim::set_no_start(int n)
{
    with_lock([&] { no_start_ = n; });
}

void BrooksSim::set_lower_hex(bool on)
{
    with_lock([&] { lower_ = on; });
}

int BrooksSim::acks()
{
    int n;
    with_lock([&] { n = acks_; });
    return n;
}

int BrooksSim::naks()
{
    int n;
    with_lock([&] { n = naks_; });
    return n;
}

std::string BrooksSim::reply_locked(const std::string &body)
{
    last_ = frame(body, lower_);
    return faulted_locked(last_);
}

// The faults spoil the transmission, not the reply a repeat sends again.
std::string BrooksSim::faulted_locked(const std::string &good)
{
    std::string f = good;
    // One transmission carries one fault: pending bad checksums are used up before missing starts.
    // Repeats count too, so a value of 2 spoils a reply and its first repeat.
    if (bad_sums_ > 0) {
        bad_sums_--;
        // A last digit of '0' becomes '1' and any other becomes '0', so the checksum is sure to
        // differ.
        f[f.size() - 1] = f[f.size() - 1] == '0' ? '1' : '0';
    } else if (no_start_ > 0) {
        no_start_--;
        f = "XY" + f.substr(2);
    }
    return f + "\r\n";
}

std::string BrooksSim::on_line(const std::string &line)
{
    if (line == "AZA") {
        acks_++;
        return {};
    }
    if (line == "AZN") {
        naks_++;
        // Before the first reply there is nothing to repeat, and the request stays unanswered.
        return last_.empty() ? std::string() : faulted_locked(last_);
    }
    if (line == "AZI")
        return reply_locked("AZ,00,I,0254,4,1," + fw_ + ",");
    int port = 0;
    char kind = 0;
    if (line.size() >= 6 && line.rfind("AZ.", 0) == 0) {
        port = atoi(line.substr(3, 2).c_str());
        kind = line[5];
    }
    // Set-points sit on the even ports: port 6 reads sp_[2]. Process values sit on the odd ones,
    // where port 5 reads pv_[2]. Anything else gets silence.
    if (kind == 'P' && line.substr(5) == "P01?" && port >= 2 && port <= 8 && port % 2 == 0)
        return reply_locked(sfmt("AZ,%02d,P,01,4,%.3f,", port, sp_[port / 2 - 1]));
    if (kind == 'K' && line.size() == 6 && port >= 1 && port <= 7 && port % 2 == 1)
        return reply_locked(sfmt("AZ,%02d,K,0,4,", port) + pv_[port / 2] + ",");
    return {};
}

} // namespace vaktest
