/*
 * Plays several controllers sharing one line. on_bytes gathers input in rx_, cuts out requests
 * that pass the address and CRC checks, records each with its controller and answers from that
 * controller's registers and fault settings. Tests reach the same state through with_ctl.
 */
#include "z48_sim.h"

#include "umac_sim.h"

namespace vaktest {

namespace {

unsigned u8(const std::string &s, size_t i)
{
    return (unsigned char)s[i];
}

std::string le(unsigned v)
{
    return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)};
}

} // namespace

std::string z48_frame(const std::string &bytes)
{
    return bytes + le(umac_crc(bytes));
}

Z48Sim::~Z48Sim()
{
    stop();
}

void Z48Sim::add(int addr, unsigned decimals, unsigned process, unsigned setpoint)
{
    with_lock([&] {
        Z48Ctl &c = ctls_[addr];
        c.regs[19] = decimals;
        c.regs[0] = process;
        c.regs[2] = setpoint;
    });
}

void Z48Sim::with_ctl(int addr, const std::function<void(Z48Ctl &)> &fn)
{
    // An address not seen before gets a new controller here, which then answers requests.
    with_lock([&] { fn(ctls_[addr]); });
}

Z48Ctl Z48Sim::ctl(int addr)
{
    Z48Ctl c;
    with_lock([&] { c = ctls_[addr]; });
    return c;
}

size_t Z48Sim::count(int addr, int fn, unsigned reg)
{
    size_t n = 0;
    for (const Z48Request &r : ctl(addr).requests)
        n += (fn == 0 || r.fn == fn) && r.reg == reg;
    return n;
}

void Z48Sim::set_silent(int addr, bool on)
{
    with_ctl(addr, [&](Z48Ctl &c) { c.silent = on; });
}

std::string Z48Sim::on_bytes(const std::string &chunk)
{
    rx_ += chunk;
    std::string out;
    while (rx_.size() >= 8) {
        std::string f = rx_.substr(0, 8);
        auto it = ctls_.find((int)u8(f, 0));
        if (it == ctls_.end() || umac_crc(f.substr(0, 6)) != (u8(f, 6) | (u8(f, 7) << 8))) {
            // Dropping a single byte lets the next frame be found after noise or a bad request.
            rx_.erase(0, 1);
            continue;
        }
        rx_.erase(0, 8);
        Z48Ctl &c = it->second;
        Z48Request r;
        r.fn = (int)u8(f, 1);
        r.reg = u8(f, 2) | (u8(f, 3) << 8);
        r.value = u8(f, 4) | (u8(f, 5) << 8);
        r.bytes = f;
        c.requests.push_back(r);
        // The request is already recorded, so tests can count those left unanswered; pending
        // exceptions are not used up.
        if (c.silent)
            continue;
        std::string head = f.substr(0, 2), reply;
        // This comes before the register checks, so a write answered by an exception changes
        // nothing.
        if (c.exceptions > 0) {
            c.exceptions--;
            reply = z48_frame(std::string{f[0], (char)(r.fn | 0x80), (char)c.exception_code});
        } else if ((r.fn == 3 && (r.reg == 2 || r.reg == 19)) || (r.fn == 4 && r.reg == 0)) {
            // Two data bytes follow their count: a value of 215 goes out as 02 D7 00.
            reply = z48_frame(head + '\x02' + le(c.regs[r.reg]));
        } else if (r.fn == 6 && r.reg == 2) {
            c.regs[2] = r.value;
            reply = z48_frame(f.substr(0, 6));
        } else {
            reply = z48_frame(std::string{f[0], (char)(r.fn | 0x80), '\x01'});
        }
        // The stray reply has a valid CRC, so its address is what tells it apart.
        if (c.other_first)
            out += z48_frame(std::string{(char)(u8(f, 0) + 1), f[1], '\x02', '\x11', '\x22'});
        if (c.noise)
            out += std::string("\xFF\x03\x00", 3) + f[0] + "\x7E";
        out += reply;
    }
    return out;
}

} // namespace vaktest
