/*
 * Cuts request frames out of the byte stream, finds the controller they address and answers from
 * its LoveCtl. on_bytes() checks each frame, records the command text and hands it to answer(),
 * which changes the controller's state and builds the reply. An address is split on the wire:
 * ident() makes a letter of its high bits and hex2() two digits of its low byte.
 */
#include "love_sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vaktest {

namespace {

const char kStx = 0x02, kEtx = 0x03, kAck = 0x06;

char ident(unsigned addr)
{
    return addr < 0x400 ? "LOVE"[addr >> 8] : 'X';
}

std::string hex2(unsigned v, bool lower = false)
{
    char b[3];
    snprintf(b, sizeof b, lower ? "%02x" : "%02X", v & 0xFF);
    return b;
}

unsigned sum(const std::string &s)
{
    unsigned n = 0;
    for (char c : s)
        n += (unsigned char)c;
    return n & 0xFF;
}

// Both cases, strictly: anything else is no hex digit here.
int hexval(const std::string &s)
{
    if (s.size() != 2)
        return -1;
    int v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

std::string love_request(unsigned addr, const std::string &text)
{
    // The checksum of a request covers the digits and the text but not the identifier; in a reply
    // it covers the identifier too.
    std::string body = hex2(addr) + text;
    return std::string(1, kStx) + ident(addr) + body + hex2(sum(body)) + kEtx;
}

std::string love_reply(unsigned addr, const std::string &data, bool lower)
{
    std::string body = std::string(1, ident(addr)) + hex2(addr, lower) + data;
    return std::string(1, kStx) + body + hex2(sum(body), lower) + kAck;
}

std::string love_value(double v, int places)
{
    // -12.3 with one place becomes 123 and then "110123": places, sign digit, four digits. The
    // remainder below keeps the number at four digits when it would need more.
    long n = std::lround(std::fabs(v) * std::pow(10.0, places));
    char b[16];
    snprintf(b, sizeof b, "%d%d%04ld", places, v < 0 ? 1 : 0, n % 10000);
    return b;
}

LoveSim::~LoveSim()
{
    stop();
}

void LoveSim::add(unsigned addr, int places)
{
    with_lock([&] { ctls_[addr].places = places; });
}

void LoveSim::with_ctl(unsigned addr, const std::function<void(LoveCtl &)> &fn)
{
    // Indexing the map creates a controller with default settings when the address is new, so this
    // also works before add().
    with_lock([&] { fn(ctls_[addr]); });
}

LoveCtl LoveSim::ctl(unsigned addr)
{
    LoveCtl c;
    with_lock([&] { c = ctls_[addr]; });
    return c;
}

std::vector<std::string> LoveSim::commands(unsigned addr)
{
    return ctl(addr).commands;
}

size_t LoveSim::count(unsigned addr, const std::string &text)
{
    size_t n = 0;
    for (const std::string &c : commands(addr))
        n += c == text;
    return n;
}

void LoveSim::set_silent(unsigned addr, bool on)
{
    with_ctl(addr, [&](LoveCtl &c) { c.silent = on; });
}

int LoveSim::rejected()
{
    int n = 0;
    with_lock([&] { n = rejected_; });
    return n;
}

std::string LoveSim::answer(unsigned addr, LoveCtl &c, const std::string &t)
{
    auto reply = [&](const std::string &data) { return love_reply(addr, data, c.lower); };
    // An error reply is used up before the command is looked at, so the command changes nothing.
    if (c.errors > 0) {
        c.errors--;
        return std::string(1, kStx) + ident(addr) + hex2(addr) + "N" + c.error_text + kAck;
    }
    char st[4];
    snprintf(st, sizeof st, "%X0", c.status & 0xF);
    if (t == "00") {
        if (c.status_digit_only)
            return reply(std::string(1, st[0]));
        // The process value moves before it is reported: from 0 towards 100 with approach 0.25,
        // two reads give 25 and 43.75.
        c.pv += (c.sp - c.pv) * c.approach;
        return reply(st + love_value(c.pv, c.places));
    }
    if (t == "0100")
        return reply(love_value(c.sp, c.places));
    if (t == "031A" && c.bad_places > 0) {
        c.bad_places--;
        return reply("07");
    }
    if (t == "031A")
        return reply("0" + std::to_string(c.places));
    if (t == "032C")
        return reply(c.eeprom);
    if (t == "0441") {
        c.eeprom = "1";
        c.eeprom_writes++;
        return reply("00");
    }
    if (t == "0400") {
        c.status |= 4;
        return reply("00");
    }
    if (t == "0408" || t == "0409") {
        c.status = t == "0409" ? (c.status | 8) : (c.status & ~8);
        return reply("00");
    }
    if (t.size() == 10 && t.compare(0, 4, "0200") == 0) {
        // With one place, "0200012311" carries 0123 and the sign field "11", which gives -12.3.
        double v = atoi(t.substr(4, 4).c_str()) / std::pow(10.0, c.places);
        c.sp = t.substr(8) == "11" ? -v : v;
        return reply("00");
    }
    if (t.size() == 10 && t.compare(0, 4, "0266") == 0) {
        c.manual_out = atoi(t.substr(4, 4).c_str()) / 10.0;
        return reply("00");
    }
    return std::string(1, kStx) + ident(addr) + hex2(addr) + "NBAD COMMAND" + kAck;
}

std::string LoveSim::on_bytes(const std::string &chunk)
{
    rx_ += chunk;
    std::string out;
    for (;;) {
        size_t s = rx_.find(kStx);
        if (s == std::string::npos) {
            rx_.clear();
            break;
        }
        size_t e = rx_.find(kEtx, s);
        if (e == std::string::npos) {
            // The frame has no end yet; it is kept from its STX on so that the next chunk can
            // complete it.
            rx_.erase(0, s);
            break;
        }
        std::string f = rx_.substr(s, e - s + 1);
        rx_.erase(0, e + 1);
        // STX, identifier, two digits, text, two checksum digits, ETX.
        if (f.size() < 7) {
            rejected_++;
            continue;
        }
        // Leaves out STX and identifier in front, checksum and ETX behind: four characters from
        // index 2 for a nine-byte frame. The checksum is taken over just these.
        std::string body = f.substr(2, f.size() - 5);
        int addr_low = hexval(f.substr(2, 2));
        int cs = hexval(f.substr(f.size() - 3, 2));
        if (addr_low < 0 || cs != (int)sum(body)) {
            rejected_++;
            continue;
        }
        auto it = ctls_.end();
        // Map keys are full addresses, so low byte and identifier must both agree: 0x032 and 0x132
        // share the digits "32" and differ in 'L' and 'O'.
        for (auto i = ctls_.begin(); i != ctls_.end(); ++i)
            if ((int)(i->first & 0xFF) == addr_low && ident(i->first) == f[1])
                it = i;
        if (it == ctls_.end()) {
            rejected_++;
            continue;
        }
        LoveCtl &c = it->second;
        std::string text = body.substr(2);
        // Recorded before the silence test, so commands() also shows requests that got no reply.
        c.commands.push_back(text);
        if (!c.silent)
            out += answer(it->first, c, text);
    }
    return out;
}

} // namespace vaktest
