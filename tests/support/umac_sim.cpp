/*
 * Simulates a device that answers framed binary requests. Received bytes gather in a buffer from
 * which on_bytes cuts whole frames, recording and answering those that carry its address. The
 * answer method first carries out the command on the simulated channels and ports, then lets
 * queued faults spoil the reply. A split reply leaves its second half for periodic_line to hand
 * out later. The test-side setters and getters reach this state through with_lock, while on_bytes,
 * answer and periodic_line take no lock themselves.
 */
#include "umac_sim.h"

#include <cmath>
#include <cstring>

namespace vaktest {

namespace {

constexpr int kAin = 0x09, kAot = 0x22, kDot = 0x32, kCnfgld = 0xA1, kReset = 0xB1;
constexpr int kUnknownCommand = 0x0010;

unsigned byte_at(const std::string &s, size_t i)
{
    return (unsigned char)s[i];
}

std::string le16(unsigned v)
{
    return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)};
}

} // namespace

// A bitwise CRC-16, lowest bit first, starting from 0. The single byte 0x01 gives 0xC0C1, and an
// empty string gives 0.
unsigned umac_crc(const std::string &bytes)
{
    unsigned crc = 0;
    for (char ch : bytes) {
        crc ^= (unsigned char)ch;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc & 0xFFFF;
}

std::string umac_frame(int address, int seq, int status, int code, const std::string &data)
{
    // The low ten bits hold the length, the next five the sequence number. The length counts
    // status, code, data and CRC, hence data + 4: sequence 3 without data gives 0x0C04, sent as 04
    // 0C. Data of more than 1019 bytes would not fit the field.
    unsigned control = ((unsigned)(seq & 0x1F) << 10) | ((unsigned)(data.size() + 4) & 0x3FF);
    std::string f;
    f += (char)address;
    f += (char)0x01;
    f += le16(control);
    f += (char)status;
    f += (char)code;
    f += data;
    return f + le16(umac_crc(f));
}

// Has three outcomes. False with used 0 means more bytes are needed; false with used 1 means no
// frame starts here; true means a frame of used bytes. Dropping a single byte lets the caller find
// a real frame that begins inside a false one. The output is written only once the CRC holds.
bool umac_parse_frame(const std::string &buf, UmacFrame *out, size_t *used)
{
    *used = 0;
    if (buf.size() < 2)
        return false;
    if (byte_at(buf, 1) != 0x01) {
        *used = 1;
        return false;
    }
    if (buf.size() < 4)
        return false;
    unsigned control = byte_at(buf, 2) | (byte_at(buf, 3) << 8);
    size_t L = control & 0x3FF;
    // A length below 4 has no room for status, code and CRC, and L - 4 further down would wrap
    // around.
    if (L < 4) {
        *used = 1;
        return false;
    }
    // The address, marker and control word are not counted in the length, so the shortest frame,
    // with L of 4, takes 8 bytes.
    if (buf.size() < L + 4)
        return false;
    unsigned crc = byte_at(buf, L + 2) | (byte_at(buf, L + 3) << 8);
    if (umac_crc(buf.substr(0, L + 2)) != crc) {
        *used = 1;
        return false;
    }
    out->address = (int)byte_at(buf, 0);
    out->seq = (int)((control >> 10) & 0x1F);
    out->length = (int)L;
    out->status = (int)byte_at(buf, 4);
    out->code = (int)byte_at(buf, 5);
    out->data = buf.substr(6, L - 4);
    *used = L + 4;
    return true;
}

// Copies the value's four bytes in the host's own order.
std::string umac_float(float v)
{
    std::string s(4, '\0');
    memcpy(&s[0], &v, 4);
    return s;
}

UmacSim::UmacSim(int address) : address_(address)
{
    for (int &p : port_)
        p = -1;
    // The second halves of split replies leave through the periodic hook.
    set_period(0.02);
}

UmacSim::~UmacSim()
{
    stop();
}

void UmacSim::set_address(int address)
{
    with_lock([&] { address_ = address; });
}

void UmacSim::set_input(int channel, float value)
{
    // Channel numbers wrap to a byte, so 256 means channel 0.
    with_lock([&] { ain_[channel & 0xFF] = value; });
}

float UmacSim::input(int channel)
{
    float v = 0;
    with_lock([&] { v = ain_[channel & 0xFF]; });
    return v;
}

float UmacSim::analog_out(int channel)
{
    float v = 0;
    with_lock([&] { v = ao_[channel & 1]; });
    return v;
}

int UmacSim::port(int k)
{
    int v = -1;
    with_lock([&] { v = port_[k & 0xFF]; });
    return v;
}

int UmacSim::resets()
{
    int v = 0;
    with_lock([&] { v = resets_; });
    return v;
}

std::vector<UmacFrame> UmacSim::requests()
{
    std::vector<UmacFrame> v;
    with_lock([&] { v = requests_; });
    return v;
}

void UmacSim::clear_requests()
{
    with_lock([&] { requests_.clear(); });
}

// Faults queue up and the oldest match is used first. A count of 0 or less lasts until
// clear_faults, and a negative command matches every command.
void UmacSim::set_fault(UmacFault fault, int count, int command, int code)
{
    with_lock([&] { faults_.push_back(Fault{fault, count, command, code}); });
}

void UmacSim::clear_faults()
{
    with_lock([&] { faults_.clear(); });
}

size_t UmacSim::faults_pending()
{
    size_t n = 0;
    with_lock([&] { n = faults_.size(); });
    return n;
}

void UmacSim::set_plant(const UmacPlant &plant)
{
    with_lock([&] {
        plant_ = plant;
        // Restarts the plant's clock, so its first step only notes the time and does not move the
        // input.
        plant_time_ = -1;
    });
}

bool UmacSim::take_fault(UmacFault kind, int command, int *code)
{
    for (size_t i = 0; i < faults_.size(); i++) {
        Fault &f = faults_[i];
        if (f.kind != kind || (f.command >= 0 && f.command != command))
            continue;
        // Copied out before the erase below, which ends the life of the entry f refers to.
        if (code)
            *code = f.code;
        if (f.count > 0 && --f.count == 0)
            faults_.erase(faults_.begin() + (long)i);
        return true;
    }
    return false;
}

// Moves the plant's input towards its target as a first-order lag. The exponential uses the time
// really elapsed, so the result does not hang on how often it is polled: from 0 towards 100, one
// tau later, it stands at about 63.2.
void UmacSim::step_plant()
{
    if (!plant_.on)
        return;
    double now = mono_now();
    float &y = ain_[plant_.channel & 0xFF];
    if (plant_time_ >= 0 && plant_.tau > 0) {
        double target = plant_.offset + plant_.gain * ao_[0];
        y = (float)(y + (target - y) * (1 - std::exp(-(now - plant_time_) / plant_.tau)));
    }
    plant_time_ = now;
}

// Returns the reply bytes, or an empty string for silence. The command takes effect before any
// fault is looked at, so a request whose reply is lost or replaced by an error may still have
// changed the outputs.
std::string UmacSim::answer(const UmacFrame &req)
{
    const std::string &d = req.data;
    std::string data;
    int error = 0;
    switch (req.code) {
    case kReset:
        resets_++;
        break;
    case kCnfgld:
        if (d.size() != 1)
            error = kUnknownCommand;
        break;
    case kAin: {
        if (d.size() != 2 || byte_at(d, 1) < byte_at(d, 0)) {
            error = kUnknownCommand;
            break;
        }
        // The plant advances only when inputs are requested, just before they are read.
        step_plant();
        for (unsigned ch = byte_at(d, 0); ch <= byte_at(d, 1); ch++)
            data += umac_float(ain_[ch]);
        // Removes one float. At least one is there, since the range check above refuses a last
        // channel below the first.
        if (take_fault(UmacFault::SHORT_AIN, req.code))
            data.resize(data.size() - 4);
        break;
    }
    case kAot:
        if (d.size() != 6 || byte_at(d, 0) > 1 || byte_at(d, 1) != byte_at(d, 0)) {
            error = kUnknownCommand;
            break;
        }
        memcpy(&ao_[byte_at(d, 0)], d.data() + 2, 4);
        break;
    case kDot:
        if (d.size() != 4 || byte_at(d, 1) != byte_at(d, 0)) {
            error = kUnknownCommand;
            break;
        }
        // Byte 2 is the mask and byte 3 the value; bits outside the mask keep their state. With
        // 0x0F on the port, mask 0x81 and value 0x80 give 0x8E. A port not yet written counts as
        // 0.
        port_[byte_at(d, 0)] = (int)((byte_at(d, 3) & byte_at(d, 2)) |
                                     ((port_[byte_at(d, 0)] < 0 ? 0 : port_[byte_at(d, 0)]) & ~byte_at(d, 2)));
        break;
    default:
        error = kUnknownCommand;
        break;
    }
    if (take_fault(UmacFault::NO_REPLY, req.code))
        return "";
    int code = 0;
    if (take_fault(UmacFault::ERROR, req.code, &code))
        error = code;
    int seq = req.seq, address = address_;
    // Adding 31 modulo 32 steps back by one, so 0 becomes 31.
    if (take_fault(UmacFault::PREV_SEQ, req.code))
        seq = (seq + 31) & 0x1F;
    if (take_fault(UmacFault::OTHER_ADDRESS, req.code))
        address = (address + 1) & 0xFF;
    // The top bit of the code marks an error: request 0x09 is answered with 0x89 and a two-byte
    // error code, or with 0x09 and data. Request 0xA1 succeeds as 0x21.
    std::string out = error ? umac_frame(address, seq, 0x01, req.code | 0x80, le16((unsigned)error))
                            : umac_frame(address, seq, 0x01, req.code & 0x7F, data);
    if (take_fault(UmacFault::BAD_CRC, req.code))
        out[out.size() - 1] = (char)(out[out.size() - 1] ^ 0x5A);
    if (take_fault(UmacFault::NOISE, req.code)) {
        // A header-like start that no CRC bears out, then bytes at random.
        std::string noise{(char)address, (char)0x01, (char)0x07, (char)0x00};
        for (int i = 0; i < 9; i++) {
            // A fixed recurrence, so the same seed yields the same noise in each run.
            noise_seed_ = noise_seed_ * 1103515245u + 12345u;
            noise += (char)(noise_seed_ >> 16);
        }
        out = noise + out;
    }
    // Comes last, so the cut falls in the bytes as sent, with any noise included. A reply of 8
    // bytes sends 4 now and 4 after at least 0.1 seconds.
    if (take_fault(UmacFault::SPLIT, req.code)) {
        size_t half = out.size() / 2;
        later_ += out.substr(half);
        later_due_ = mono_now() + 0.1;
        out.resize(half);
    }
    return out;
}

std::string UmacSim::on_bytes(const std::string &chunk)
{
    rx_ += chunk;
    std::string reply;
    for (;;) {
        UmacFrame f;
        size_t used = 0;
        bool ok = umac_parse_frame(rx_, &f, &used);
        // Nothing consumed means an incomplete frame, which stays in the buffer for the next
        // chunk. Otherwise the loop goes on, since one chunk may hold several requests and their
        // replies are joined.
        if (used == 0)
            break;
        rx_.erase(0, used);
        if (!ok || f.address != address_)
            continue;
        f.time = mono_now();
        requests_.push_back(f);
        reply += answer(f);
    }
    // Bounded as the module's own buffer would be.
    if (rx_.size() > 4096)
        rx_.erase(0, rx_.size() - 4096);
    return reply;
}

std::string UmacSim::periodic_line()
{
    if (later_.empty() || mono_now() < later_due_)
        return {};
    std::string out;
    // The swap empties the store, so the second half goes out once.
    out.swap(later_);
    return out;
}

} // namespace vaktest
