// uMAC I/O module simulator on the pseudo-terminal framework: binary
// request frames in, one reply frame each. It answers RESET, CNFGLD, AIN
// over any channel range (values set by the test; 60 and 61 are the
// temperature and the supply voltage), AOT and DOT (state read back by the
// test); other commands get an error reply. A good reply carries the
// command code with bit 7 clear, an error reply with bit 7 set. Frames are parsed and checked
// with code of its own, CRC included, so that a fault of the client's frame
// layer cannot hide behind the same fault here.
//
// Faults, each for the next `count` replies (to one command, or to any):
// the previous sequence number, a bad CRC, another address, leading noise,
// a reply split over two writes, an AIN reply one float short, an error
// reply with a module code, no reply at all. An optional plant lets analog output 0 drive
// one input channel through a first-order lag.
#pragma once

#include <string>
#include <vector>

#include "ptysim.h"

namespace vaktest {

struct UmacFrame {
    int address = 0;
    int seq = 0;
    int length = 0;     // L, control word through data
    int status = 0;
    int code = 0;       // command or reply code
    std::string data;
    double time = 0;    // mono_now() when the simulator took it
};

// CRC-16/ARC, bit by bit.
unsigned umac_crc(const std::string &bytes);
// A whole frame: header, data and CRC.
std::string umac_frame(int address, int seq, int status, int code, const std::string &data);
// A frame at the start of buf: true with *out and *used (L + 4) when the
// bytes hold one whose length and CRC agree; false otherwise (*used 0 when
// more bytes could still complete it, else 1: drop one byte).
bool umac_parse_frame(const std::string &buf, UmacFrame *out, size_t *used);
std::string umac_float(float v);

struct UmacPlant {
    bool on = false;
    int channel = 0;    // the input channel that follows output 0
    double gain = 1.0;  // steady value = offset + gain * output 0
    double offset = 0.0;
    double tau = 5.0;   // seconds
};

enum class UmacFault { PREV_SEQ, BAD_CRC, OTHER_ADDRESS, NOISE, SPLIT, SHORT_AIN, ERROR, NO_REPLY };

class UmacSim : public PtySim {
public:
    explicit UmacSim(int address = 0);
    ~UmacSim() override;

    void set_address(int address);
    void set_input(int channel, float value);
    float input(int channel);
    float analog_out(int channel);
    // Last value written to a port with DOT, -1 before any.
    int port(int k);
    int resets();
    // Requests taken, in order (to this module's address only).
    std::vector<UmacFrame> requests();
    void clear_requests();

    // command -1: any command. code: the module's code of an ERROR reply.
    void set_fault(UmacFault fault, int count = 1, int command = -1, int code = 0);
    void clear_faults();
    size_t faults_pending();
    void set_plant(const UmacPlant &plant);

protected:
    std::string on_bytes(const std::string &chunk) override;
    std::string periodic_line() override;

private:
    struct Fault {
        UmacFault kind;
        int count, command, code;
    };
    std::string answer(const UmacFrame &req);
    bool take_fault(UmacFault kind, int command, int *code = nullptr);
    void step_plant();

    int address_;
    std::string rx_;
    float ain_[256] = {};
    float ao_[2] = {};
    int port_[256];
    int resets_ = 0;
    std::vector<UmacFrame> requests_;
    std::vector<Fault> faults_;
    UmacPlant plant_;
    double plant_time_ = -1;
    // The second part of a split reply, and when it is due.
    std::string later_;
    double later_due_ = 0;
    unsigned noise_seed_ = 777;
};

} // namespace vaktest
