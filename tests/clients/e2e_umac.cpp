// The uMAC I/O module client as a real process: the server, the serial
// daemon, vak2.umac and the module simulator on a pseudo-terminal, watched
// through a bus probe, the simulator's decoded requests and the data log.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "busprobe.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "net_ds/umac.h"
#include "proc.h"
#include "station.h"
#include "umac_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Tests compare this with EXPECT_EQ, so the client must put exactly this value in a slot that has
// no input or whose input is not finite.
constexpr double kMissing = 9.999e-99;

// A request as text: "RESET", "CNFGLD 01", "AIN 2-5", "AOT 0 1.5",
// "DOT 1 FF 03".
std::string describe(const UmacFrame &f)
{
    // The payload length is checked before its bytes are read, so a malformed frame turns into
    // text such as "AOT?" that fails a comparison visibly instead of reading past the end of the
    // data.
    const std::string &d = f.data;
    // The cast through unsigned char matters where char is signed: 0xFF would otherwise widen to
    // 0xFFFFFFFF and "%02X" would print eight digits.
    auto b = [&](size_t i) { return (unsigned)(unsigned char)d[i]; };
    char buf[64];
    switch (f.code) {
    case 0xB1:
        return d.empty() ? "RESET" : "RESET?";
    case 0xA1:
        // A payload of the wrong length prints as FFF, which no single byte can produce, so it
        // cannot pass for a real setting.
        snprintf(buf, sizeof buf, "CNFGLD %02X", d.size() == 1 ? b(0) : 0xFFFu);
        return buf;
    case 0x09:
        if (d.size() != 2)
            return "AIN?";
        snprintf(buf, sizeof buf, "AIN %u-%u", b(0), b(1));
        return buf;
    case 0x22: {
        // The payload is two channel bytes and a four-byte float. The channel bytes must agree, so
        // a write that spans several outputs shows as "AOT?".
        if (d.size() != 6 || b(0) != b(1))
            return "AOT?";
        float v;
        // The float starts at offset 2, so it is copied out rather than read through a cast
        // pointer. "%g" drops trailing zeros: 5.0 becomes "AOT 0 5", and the expected texts are
        // written that way.
        memcpy(&v, d.data() + 2, 4);
        snprintf(buf, sizeof buf, "AOT %u %g", b(0), v);
        return buf;
    }
    case 0x32:
        if (d.size() != 4 || b(0) != b(1))
            return "DOT?";
        snprintf(buf, sizeof buf, "DOT %u %02X %02X", b(0), b(2), b(3));
        return buf;
    }
    snprintf(buf, sizeof buf, "?%02X", (unsigned)f.code);
    return buf;
}

class UmacTest : public ::testing::Test {
protected:
    // The simulator must run before start(), which writes its link path into the configuration.
    // mkdir has to succeed, so a log directory left over from another run fails the test here.
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start("ttyUMAC"));
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }

    // The order counts: the configuration exists before any process reads it, and the probe
    // connects before the client starts, so that the client's first "no comms" status is seen too.
    // The helpers that use ASSERT return void because the macro leaves the function with a bare
    // return.
    void start(const std::string &extra = "", bool wait_up = true)
    {
        ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\n" + fixture_conf("UMAC", sim_.link_path(), log_dir_) + extra));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        ASSERT_TRUE(client_.start("vak2.umac", {"UMAC"}));
        if (wait_up)
            wait_status_up();
    }

    // The flag is tested as well as the name, because the client also sends this status with comms
    // down, the first time before its link is up.
    void wait_status_up()
    {
        ASSERT_TRUE(probe_.wait_for(
            [](const ProbeMsg &m) { return m.name == "MSG_UMAC_STATUS" && m.as<NET_UMAC_Status>().have_comms; },
            30.0))
            << client_.err();
    }

    // Filtering by source keeps out messages of the same type from other senders; MSG_IO_INSTANT,
    // for one, is not specific to this client.
    std::vector<ProbeMsg> of(const std::string &name)
    {
        std::vector<ProbeMsg> out;
        for (const ProbeMsg &m : probe_.received())
            if (m.name == name && m.src == "UMAC")
                out.push_back(m);
        return out;
    }

    std::vector<int> error_reports()
    {
        std::vector<int> out;
        for (const ProbeMsg &m : of("MSG_UMAC_ERROR_STATUS"))
            out.push_back(m.as<NET_UMAC_ErrorStatus>().last_error);
        return out;
    }

    // Requests from index `from` on, as text; without the input reads
    // unless asked.
    std::vector<std::string> requests(size_t from = 0, bool with_ain = false)
    {
        // The index counts every frame the simulator has decoded, input reads included. Take it
        // from sim_.requests().size(), not from the length of an earlier result of this method,
        // which has the reads filtered out.
        std::vector<std::string> out;
        std::vector<UmacFrame> all = sim_.requests();
        for (size_t i = from; i < all.size(); i++) {
            std::string d = describe(all[i]);
            if (with_ain || d.compare(0, 3, "AIN") != 0)
                out.push_back(d);
        }
        return out;
    }

    // Waits until n more reads of the internal sensors went out. A message
    // sent before is done by the third: it may miss the pass after the
    // cycle under way and the one after the pause.
    void wait_cycles(int n = 3)
    {
        // The read of channels 60 and 61 closes each polling cycle in the start transcript, so
        // counting it counts cycles. Output frames and the ordinary input read do not disturb the
        // count.
        auto count = [&] {
            size_t k = 0;
            for (const UmacFrame &f : sim_.requests())
                k += describe(f) == "AIN 60-61";
            return k;
        };
        // The target is relative to the reads already made, so cycles that ended before the call
        // do not count.
        size_t want = count() + (size_t)n;
        ASSERT_TRUE(wait_until([&] { return count() >= want; })) << client_.err();
    }

    // After a request: the frames it should bring (from index `from` on,
    // input reads aside), then one more cycle for any that should not.
    void settle(size_t from, const std::vector<std::string> &frames)
    {
        // With frames expected, their arrival shows that the message was handled and one more
        // cycle is enough to expose extras. With none expected there is nothing to wait for, so
        // three full cycles must pass. A timeout is not fatal here, so the caller's comparison
        // still shows which frames did come.
        if (!frames.empty()) {
            EXPECT_TRUE(wait_until([&] { return requests(from).size() >= frames.size(); })) << client_.err();
        }
        wait_cycles(frames.empty() ? 3 : 1);
    }

    // Each call asks for a flush before reading the files, so a caller that polls with this method
    // repeats the request on every try.
    std::vector<std::string> records(const std::string &code)
    {
        probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        return log_records(log_dir_, "UMAC", "UMAC" + code);
    }

    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole line is returned.
    static std::string last_field(const std::string &line)
    {
        return line.substr(line.rfind(',') + 1);
    }

    void stop(int want = 0)
    {
        ASSERT_TRUE(client_.signal(SIGTERM));
        ASSERT_TRUE(client_.wait_exit(30.0));
        EXPECT_EQ(client_.exit_code(), want) << client_.err();
    }

    // Members are destroyed in reverse order, so the probe and the Process objects go before the
    // simulator whose terminal the processes use.
    UmacSim sim_;
    Process server_, seriald_, client_;
    BusProbe probe_;
    std::string log_dir_;
};

} // namespace

// The start transcript with its sequence numbers and pause, the status and
// error reports, the instant values with missing slots, a shared variable
// through its calibration, the monitor and average records.
TEST_F(UmacTest, StartTranscriptValuesAndAverage)
{
    // This must match the Address setting passed to start() below; each decoded frame is checked
    // for it as well.
    sim_.set_address(3);
    // These values are exact in binary, so they survive the trip from float to double and can be
    // compared for equality.
    const float in[] = {1.25f, 2.5f, -3.75f, 4.0f};
    for (int i = 0; i < 4; i++)
        sim_.set_input(2 + i, in[i]);
    sim_.set_input(6, 99.0f); // beyond the count: never read
    sim_.set_input(60, 31.5f);
    sim_.set_input(61, 12.25f);
    // With FirstAIChannel 2 and a count of 4 the client reads module inputs 2 to 5 and stores them
    // in slots 0 to 3. T_samp on slot 1 therefore sees input 3, which is 2.5, and its calibration
    // gives 1 + 2 * 2.5 = 6. Far names slot 4, one past the count.
    start("UMAC;CountAIChannels,4\nUMAC;FirstAIChannel,2\nUMAC;Address,3\n"
          "UMAC;var;T_samp;chan,1\nUMAC;var;T_samp;cal,1;2\nUMAC;var;Box;chan,60\nUMAC;var;Far;chan,4\n");
    ASSERT_TRUE(wait_until([&] { return sim_.requests().size() >= 8; }));

    const std::vector<std::string> want = {"RESET",         "CNFGLD 01",     "AOT 0 0",  "AOT 1 0",
                                           "DOT 0 FF 00",   "DOT 1 FF 00",   "AIN 2-5",  "AIN 60-61"};
    std::vector<UmacFrame> got = sim_.requests();
    // The polling goes on while the test runs, so later frames are cut off; the wait above made
    // sure there are at least eight.
    got.resize(want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(describe(got[i]), want[i]) << i;
        // Numbering starts at 0 with RESET and rises by one per frame, so a repeated or skipped
        // request in the start would show here.
        EXPECT_EQ(got[i].seq, (int)i);
        EXPECT_EQ(got[i].address, 3);
    }
    // The client must pause between RESET and the first configuration frame; the times are those
    // recorded by the simulator.
    EXPECT_GE(got[1].time - got[0].time, 1.9);

    std::vector<ProbeMsg> status = of("MSG_UMAC_STATUS");
    ASSERT_GE(status.size(), 2u);
    EXPECT_FALSE(status[0].as<NET_UMAC_Status>().have_comms);
    EXPECT_TRUE(status[1].as<NET_UMAC_Status>().have_comms);
    EXPECT_EQ(error_reports(), (std::vector<int>{0, 0}));

    ProbeMsg im;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.name == "MSG_UMAC_INSTANT"; }, kDeadline, &im));
    NET_UMAC_Instant inst = im.as<NET_UMAC_Instant>();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(inst.analog_in.ch[i], in[i]) << i;
    // Slot 4 would be module input 6, which holds 99, so this also proves that the value beyond
    // the count does not leak in.
    for (int i = 4; i < 60; i++)
        EXPECT_EQ(inst.analog_in.ch[i], kMissing) << i;
    EXPECT_EQ(inst.analog_in.ch[60], 31.5);
    EXPECT_EQ(inst.analog_in.ch[61], 12.25);
    // The count covers the configured channels alone. The internal sensors keep their fixed slots
    // 60 and 61 and are repeated in temp and psu_volts.
    EXPECT_EQ(inst.analog_in.n_ch, 4);
    EXPECT_EQ(inst.analog_in.temp, 31.5);
    EXPECT_EQ(inst.analog_in.psu_volts, 12.25);
    EXPECT_EQ(inst.ra_analog_in.ch[3], 4.0);
    EXPECT_EQ(inst.ra_analog_in.ch[4], kMissing);
    // No DIO count is configured, so this is the default, and it agrees with the two ports written
    // in the start transcript.
    EXPECT_EQ(inst.dio.n_ch, 2);

    ProbeMsg io;
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_IO_INSTANT" && m.src == "UMAC"; }, kDeadline, &io));
    NET_IO_MultiReal r = io.as<NET_IO_MultiReal>();
    // Box comes first although T_samp is configured before it, so the order of the shared
    // variables is not that of the configuration.
    ASSERT_EQ(r.n, 2u) << "the channel beyond the count defines nothing";
    EXPECT_STREQ(r.chans[0].name, "Box");
    EXPECT_EQ(r.chans[0].val, 31.5);
    EXPECT_STREQ(r.chans[1].name, "T_samp");
    EXPECT_EQ(r.chans[1].val, 1 + 2 * 2.5);
    EXPECT_EQ(of("MSG_IO_STATE_DIGITAL").size(), 0u) << "no DIO variables";

    // The times in the two messages become the times of the records: 1500000000 is 02:40:00Z, and
    // the average, 60 seconds later, is 02:41:00Z.
    NET_LOG_MonitorSnapshot ms{};
    ms.montime = 1500000000.0;
    probe_.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    NET_LOG_NewAverage na{};
    na.starttime = 1500000060.0;
    probe_.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    ProbeMsg am;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.name == "MSG_UMAC_AVERAGE"; }, kDeadline, &am));
    NET_UMAC_Avg avg = am.as<NET_UMAC_Avg>();
    EXPECT_EQ(avg.start_time, 1500000060.0);
    EXPECT_EQ(avg.ain.ch[0], 1.25);
    EXPECT_EQ(avg.ain.ch[5], kMissing);
    EXPECT_EQ(avg.ain.temp, 31.5);
    EXPECT_EQ(avg.ain.n_ch, 4);
    ASSERT_TRUE(wait_until([&] { return !records("a").empty() && !records("m").empty(); }));
    EXPECT_EQ(records("m").front(), "UMACm,TST,1500000000,2017-07-14T02:40:00Z,31.50,12.25");
    // The average record carries the flags, then Box as 031.50 and T_samp as 006.00, after its
    // calibration. The station "tst" is written in upper case.
    EXPECT_EQ(records("a").front(), "UMACa,TST,1500000060,2017-07-14T02:41:00Z,0000,031.50,006.00");
    std::string headers;
    for (const std::string &l : log_lines(log_dir_, "UMAC"))
        if (l[0] == '!')
            headers += l + "\n";
    EXPECT_NE(headers.find("!fil;vak2;revision,$Revision: 3508 $ Aug 21 2014 14:24:09\n"), std::string::npos);
    EXPECT_NE(headers.find("!row;colhdr;UMACa,UMACa;STN;EPOCH;DateTime;F1_UMAC;Box_UMAC;T_samp\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("!row;colhdr;UMACm,UMACm;STN;EPOCH;DateTime;T_UMAC;V_UMAC\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("!row;colhdr;UMACd,UMACd;STN;EPOCH;DateTime;F1_UMAC;F2_UMAC\n"), std::string::npos) << headers;
}

// Inputs that are not finite reach the bus as the missing value.
TEST_F(UmacTest, InputsNotFiniteAreMissing)
{
    // The inputs are set before the client starts, so the first instant message already has to
    // show them as missing.
    sim_.set_input(0, std::nanf(""));
    sim_.set_input(1, HUGE_VALF);
    sim_.set_input(2, 1.5f);
    start("UMAC;CountAIChannels,3\n");
    ProbeMsg im;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.name == "MSG_UMAC_INSTANT"; }, kDeadline, &im));
    const NET_UMAC_Instant inst = im.as<NET_UMAC_Instant>();
    EXPECT_EQ(inst.analog_in.ch[0], kMissing);
    EXPECT_EQ(inst.analog_in.ch[1], kMissing);
    EXPECT_EQ(inst.analog_in.ch[2], 1.5);
    stop();
}

// Each request and what reaches the module: a step's frames (the input
// reads aside) once two more cycles have passed, and the "d" records.
TEST_F(UmacTest, OutputRequests)
{
    // The plant ties input 0 to output 0, so the end of the test can check a written output by
    // reading it back through the client.
    UmacPlant plant;
    plant.on = true;
    plant.channel = 0;
    plant.tau = 0.5;
    sim_.set_plant(plant);
    // Channel 1 is bit 1 of port 0, and channel 9 is bit 1 of port 1. Heater's calibration turns
    // the requested 2.0 into 1 + 2 * 2 = 5 at the output. Bad names output 2, while the module is
    // driven on outputs 0 and 1.
    start("UMAC;CountAIChannels,1\nUMAC;DIO;Pump;chan,1\nUMAC;DIO;Valve;chan,9\n"
          "UMAC;AOT;Heater;chan,0\nUMAC;AOT;Heater;cal,1;2\nUMAC;AOT;Bad;chan,2\n");
    NET_UMAC_SetAO ao0{0, 1.5}, ao_bad{2, 5.0};
    // The first field holds the bits, the second the mask. 0x0203 under 0x0201 leaves 0x0201, so
    // bit 1 of port 0 stays clear; the second request then clears bit 0 and leaves port 1 alone.
    NET_UMAC_SetDO do1{0x0203, 0x0201}, do2{0x0000, 0x0001};
    // The names differ in case from the configured ones and must still match. Mask 0x5 selects
    // pump and the unknown name, so Pump's bit 1 gives port 0 the value 0x02.
    NET_IO_DigitalOut named{};
    strcpy(named.info[0].name, "pump");
    strcpy(named.info[1].name, "VALVE");
    strcpy(named.info[2].name, "nosuch");
    named.val = 0x7;
    named.mask = 0x5; // Valve's mask bit clear
    NET_IO_Real heater{};
    strcpy(heater.name, "heater");
    heater.val = 2.0;
    // The steps build on one another: each one's expected ports and output include what the
    // earlier ones left, so they cannot be reordered or dropped singly. The lambdas hold
    // references to the structs above, which must outlive the loop.
    struct Step {
        const char *what;
        std::function<void()> send;
        std::vector<std::string> frames;
        int port0, port1;
        float ao0;
    } steps[] = {
        {"new output value", [&] { probe_.send_struct("MSG_UMAC_SET_AO", 0, "UMAC", ao0); }, {"AOT 0 1.5"}, 0, 0,
         1.5f},
        {"the same value again", [&] { probe_.send_struct("MSG_UMAC_SET_AO", 0, "UMAC", ao0); }, {}, 0, 0, 1.5f},
        {"no such output", [&] { probe_.send_struct("MSG_UMAC_SET_AO", 0, "UMAC", ao_bad); }, {}, 0, 0, 1.5f},
        {"bits under a mask", [&] { probe_.send_struct("MSG_UMAC_SET_DO", 0, "UMAC", do1); },
         {"DOT 0 FF 01", "DOT 1 FF 02"}, 0x01, 0x02, 1.5f},
        {"one port changed", [&] { probe_.send_struct("MSG_UMAC_SET_DO", 0, "UMAC", do2); }, {"DOT 0 FF 00"}, 0x00,
         0x02, 1.5f},
        {"by name, a clear mask bit, an unknown name",
         [&] { probe_.send_struct("MSG_IO_SET_DIGITAL", MSGFLAG_BROADCAST, nullptr, named); }, {"DOT 0 FF 02"}, 0x02,
         0x02, 1.5f},
        {"shared real through its calibration",
         [&] { probe_.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, heater); }, {"AOT 0 5"}, 0x02, 0x02,
         5.0f},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The index is taken before sending; taken afterwards, it could already lie past the frame
        // being checked.
        size_t from = sim_.requests().size();
        s.send();
        settle(from, s.frames);
        EXPECT_EQ(requests(from), s.frames);
        EXPECT_EQ(sim_.port(0), s.port0);
        EXPECT_EQ(sim_.port(1), s.port1);
        EXPECT_EQ(sim_.analog_out(0), s.ao0);
    }
    std::vector<std::string> f2;
    for (const std::string &d : records("d"))
        f2.push_back(last_field(d));
    // The three steps that changed a port leave one record each, with port 1 in the high byte:
    // 0201, then 0200, then 0202. The analog steps add none.
    EXPECT_EQ(f2, (std::vector<std::string>{"0201", "0200", "0202"}));

    // The plant: the input follows output 0 (5 now) and the client reads it.
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) {
            return m.name == "MSG_UMAC_INSTANT" && std::fabs(m.as<NET_UMAC_Instant>().analog_in.ch[0] - 5.0) < 0.05;
        },
        kDeadline))
        << sim_.input(0);
}

// 33 digital variables: each cycle reports 32 and then 1.
TEST_F(UmacTest, DigitalStatesInBatchesOf32)
{
    // Four ports give 32 bits for 33 variables, so the last one wraps round: V32 has channel 32 %
    // 32 = 0 and shares its bit with V00.
    std::string conf = "UMAC;CountAIChannels,1\nUMAC;CountDIOChannels,4\n";
    char line[64];
    for (int i = 0; i < 33; i++) {
        snprintf(line, sizeof line, "UMAC;DIO;V%02d;chan,%d\n", i, i % 32);
        conf += line;
    }
    start(conf);
    // Bits 31, 2 and 0 are set. Bit 31 is the top bit of port 3, hence the 0x80 awaited there, and
    // bit 0 makes V32 read 1 in the second batch.
    NET_UMAC_SetDO d{0x80000005u, 0xFFFFFFFFu};
    probe_.send_struct("MSG_UMAC_SET_DO", 0, "UMAC", d);
    ASSERT_TRUE(wait_until([&] { return sim_.port(3) == 0x80; })) << client_.err();
    // One cycle passes before the clear so that reports built from the old port states are not
    // among those examined.
    wait_cycles(1);
    probe_.clear();
    wait_cycles(2);
    probe_.pump(0.2);
    std::vector<ProbeMsg> st = of("MSG_IO_STATE_DIGITAL");
    ASSERT_GE(st.size(), 2u);
    NET_IO_DigitalIn a = st[0].as<NET_IO_DigitalIn>(), b = st[1].as<NET_IO_DigitalIn>();
    // Clearing the probe may fall between the two batches, so the first message seen can be either
    // one.
    if (std::string(a.info[0].name) != "V00")
        std::swap(a, b);
    EXPECT_STREQ(a.info[0].name, "V00");
    EXPECT_STREQ(a.info[31].name, "V31");
    EXPECT_EQ(a.val, 0x80000005u);
    EXPECT_STREQ(b.info[0].name, "V32");
    EXPECT_STREQ(b.info[1].name, "");
    EXPECT_EQ(b.val, 1u);
}

// The device's bit positions against the logical state bits: setting
// logical bit 0 writes the port that shows it, with it in place.
struct MapCase {
    const char *name;
    const char *map;
    std::vector<std::string> frames;
    int port0, port1;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MapCase;
// it makes the case name appear in place of a dump of the struct.
void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.name;
}

class UmacMapTest : public UmacTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(UmacMapTest, SettingLogicalBitZero)
{
    const MapCase &c = GetParam();
    start(std::string("UMAC;CountAIChannels,1\n") + c.map);
    size_t from = sim_.requests().size();
    NET_UMAC_SetDO d{0x0001, 0x0001};
    probe_.send_struct("MSG_UMAC_SET_DO", 0, "UMAC", d);
    settle(from, c.frames);
    EXPECT_EQ(requests(from), c.frames);
    EXPECT_EQ(sim_.port(0), c.port0);
    EXPECT_EQ(sim_.port(1), c.port1);
}

// In the cyclic case position 0 shows bit 8, position 8 shows bit 1 and position 1 shows bit 0.
// Writing bit 0 must therefore drive position 1, port 0 value 0x02; using the table forwards would
// pick position 8 instead. In the last case no entry is usable, so the result equals the identity.
INSTANTIATE_TEST_SUITE_P(
    Maps, UmacMapTest,
    ::testing::Values(MapCase{"identity", "", {"DOT 0 FF 01"}, 0x01, 0x00},
                      MapCase{"swapped", "UMAC;DIOMap;0,8\nUMAC;DIOMap;8,0\n", {"DOT 1 FF 01"}, 0x00, 0x01},
                      // Not its own inverse: position 1 shows bit 0.
                      MapCase{"cyclic", "UMAC;DIOMap;0,8\nUMAC;DIOMap;8,1\nUMAC;DIOMap;1,0\n", {"DOT 0 FF 02"}, 0x02,
                              0x00},
                      // Out of range and empty entries are skipped.
                      MapCase{"skipped", "UMAC;DIOMap;0,16\nUMAC;DIOMap;16,0\nUMAC;DIOMap;1,\n", {"DOT 0 FF 01"},
                              0x01, 0x00}),
    [](const ::testing::TestParamInfo<MapCase> &i) { return std::string(i.param.name); });

// Frame faults that a good reply follows or that the wait outlives: the
// cycle goes on.
TEST_F(UmacTest, NoiseAndSplitRepliesAreTaken)
{
    start("UMAC;CountAIChannels,2\n");
    // The start sends its own status and error reports, so they are cleared before checking that
    // the faults cause none.
    probe_.clear();
    sim_.set_fault(UmacFault::NOISE, 2, 0x09);
    sim_.set_fault(UmacFault::SPLIT, 2, 0x09);
    // Both faults have been used up here; two more cycles give a late error report time to arrive.
    ASSERT_TRUE(wait_until([&] { return sim_.faults_pending() == 0; }));
    wait_cycles(2);
    probe_.pump(0.2);
    EXPECT_TRUE(error_reports().empty());
    EXPECT_TRUE(of("MSG_UMAC_STATUS").empty());
    EXPECT_GE(of("MSG_UMAC_INSTANT").size(), 2u);
}

// Faults that drop the cycle: what is reported, then comms come back.
TEST_F(UmacTest, SlowFaultsDropTheCycle)
{
    start("UMAC;CountAIChannels,2\n");
    struct Case {
        const char *what;
        UmacFault fault;
        int code;
        std::vector<int> reports; // up to the restart's 0
    } cases[] = {
        {"error reply", UmacFault::ERROR, 0x0123, {0x0123, 0}},
        {"wrong-length inputs", UmacFault::SHORT_AIN, 0, {0}},
        {"previous sequence number", UmacFault::PREV_SEQ, 0, {-1, 0}},
        {"bad CRC", UmacFault::BAD_CRC, 0, {-1, 0}},
        {"another address", UmacFault::OTHER_ADDRESS, 0, {-1, 0}},
    };
    // The probe is cleared before the fault is armed, so each case sees one loss and one recovery.
    // An error reply is reported with its own code, inputs of the wrong length add no report, and
    // the remaining faults give -1; the restart's 0 ends each list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        probe_.clear();
        sim_.set_fault(c.fault, 1, 0x09, c.code);
        ASSERT_TRUE(probe_.wait_monitor("UMAC: Comms lost")) << client_.err();
        ASSERT_TRUE(probe_.wait_monitor("UMAC: Comms restored")) << client_.err();
        wait_status_up();
        EXPECT_EQ(error_reports(), c.reports);
        std::vector<ProbeMsg> st = of("MSG_UMAC_STATUS");
        ASSERT_EQ(st.size(), 2u);
        EXPECT_FALSE(st[0].as<NET_UMAC_Status>().have_comms);
    }
}

// Silence loses the module; outputs asked for meanwhile go out with the
// start that restores it.
TEST_F(UmacTest, SlowSilenceAndOutputsWrittenAtRestore)
{
    start("UMAC;CountAIChannels,1\n");
    probe_.clear();
    sim_.set_silent(true);
    ASSERT_TRUE(probe_.wait_monitor("UMAC: Comms lost")) << client_.err();
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_UMAC_STATUS" && !m.as<NET_UMAC_Status>().have_comms; }));
    ASSERT_FALSE(error_reports().empty());
    // Just the first report is compared, as the module stays silent through later restore
    // attempts.
    EXPECT_EQ(error_reports().front(), -1);
    NET_UMAC_SetAO ao{1, 4.5};
    NET_UMAC_SetDO d{0x0100, 0x0100};
    probe_.send_struct("MSG_UMAC_SET_AO", 0, "UMAC", ao);
    probe_.send_struct("MSG_UMAC_SET_DO", 0, "UMAC", d);
    ASSERT_TRUE(probe_.wait_monitor("UMAC: Comms restore failed")) << client_.err();
    size_t from = sim_.requests().size();
    sim_.set_silent(false);
    ASSERT_TRUE(probe_.wait_monitor("UMAC: Comms restored", 40.0)) << client_.err();
    std::vector<std::string> got = requests(from);
    // The smaller size is used so that a short list is not padded with empty strings; frames after
    // the six of the start are left out.
    got.resize(std::min<size_t>(got.size(), 6));
    // The start writes the values requested during the silence: 4.5 on output 1, and logical bit
    // 8, which is bit 0 of port 1. Output 0 and port 0 were not asked for and stay 0.
    EXPECT_EQ(got, (std::vector<std::string>{"RESET", "CNFGLD 01", "AOT 0 0", "AOT 1 4.5", "DOT 0 FF 00",
                                             "DOT 1 FF 01"}));
    EXPECT_EQ(sim_.analog_out(1), 4.5f);
}

// Polling holds no core: the reply waits, long here, sleep between
// fetches.
TEST_F(UmacTest, PollingIsCheapOnTheProcessor)
{
    start("UMAC;CountAIChannels,8\n");
    sim_.set_delay(0.3);
    // The baselines are taken once comms are up, so the cost of starting is excluded. The limit
    // scales with elapsed time: 3 seconds of polling would allow 0.3 seconds of processor time per
    // process.
    const double c0 = client_.cpu_seconds(), s0 = seriald_.cpu_seconds();
    const double t0 = mono_now();
    wait_cycles(5);
    const double wall = mono_now() - t0;
    EXPECT_LT(client_.cpu_seconds() - c0, 0.1 * wall);
    EXPECT_LT(seriald_.cpu_seconds() - s0, 0.1 * wall);
}

// What SIGTERM writes, for the exit settings.
struct ExitCase {
    const char *name;
    const char *conf;
    // A negative channel here and a zero mask in the next field both mean that no such request is
    // sent before the exit.
    NET_UMAC_SetAO ao; // ch -1: none
    NET_UMAC_SetDO dout;
    std::vector<std::string> frames;
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

class UmacExitTest : public UmacTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(UmacExitTest, ExitFrames)
{
    const ExitCase &c = GetParam();
    start(std::string("UMAC;CountAIChannels,1\n") + c.conf);
    if (c.ao.ch >= 0)
        probe_.send_struct("MSG_UMAC_SET_AO", 0, "UMAC", c.ao);
    if (c.dout.mask != 0)
        probe_.send_struct("MSG_UMAC_SET_DO", 0, "UMAC", c.dout);
    // Three cycles let the requests above reach the module first, so that their frames fall before
    // the index and are not taken for exit frames.
    wait_cycles();
    size_t from = sim_.requests().size();
    stop(0);
    EXPECT_EQ(requests(from), c.frames);
    // Each frame took its reply: the numbers run on without a gap.
    std::vector<UmacFrame> all = sim_.requests();
    // The loop looks at the frame before the first one, so there must be one.
    ASSERT_GE(from, 1u);
    // The sequence number has five bits: after 31 comes (31 + 1) & 0x1F = 0.
    for (size_t i = from; i < all.size(); i++)
        EXPECT_EQ(all[i].seq, (all[i - 1].seq + 1) & 0x1F) << describe(all[i]);
}

// Without settings the outputs are left as they are. An exit value wins over the initial one,
// output by output: ExitAO 3 replaces 1.5 while output 1 keeps 2.5. An empty field counts as 0.
// Digital settings are hexadecimal with port 0 in the low byte, and their length decides which
// ports are written: 0F covers port 0, and 0300 gives port 0 the value 00 and port 1 the value 03.
INSTANTIATE_TEST_SUITE_P(
    Settings, UmacExitTest,
    ::testing::Values(
        ExitCase{"none", "", {0, 7.0}, {0x0101, 0x0101}, {}},
        ExitCase{"InitAO", "UMAC;InitAO,1.5;2.5\n", {0, 7.0}, {0, 0}, {"AOT 0 1.5", "AOT 1 2.5"}},
        ExitCase{"ExitAO", "UMAC;InitAO,1.5;2.5\nUMAC;ExitAO,3\n", {-1, 0}, {0, 0}, {"AOT 0 3", "AOT 1 2.5"}},
        ExitCase{"ExitAOEmptyField", "UMAC;ExitAO,;4\n", {0, 7.0}, {0, 0}, {"AOT 0 0", "AOT 1 4"}},
        ExitCase{"InitDO", "UMAC;InitDO,0F\n", {-1, 0}, {0x0100, 0x0101}, {"DOT 0 FF 0F"}},
        ExitCase{"InitDOOneDigit", "UMAC;InitDO,1\n", {-1, 0}, {0x00F0, 0x00F0}, {"DOT 0 FF 01"}},
        ExitCase{"ExitDO", "UMAC;InitDO,0F\nUMAC;ExitDO,0300\n", {-1, 0}, {0, 0}, {"DOT 0 FF 00", "DOT 1 FF 03"}}),
    [](const ::testing::TestParamInfo<ExitCase> &i) { return std::string(i.param.name); });

// Counts beyond the state tables are refused before any link is made;
// those in range get as far as the links (no server here).
TEST(UmacCounts, RefusedAtStart)
{
    // The limits are tested on both sides: 60 analog channels fill slots 0 to 59, below the
    // internal sensors, and 4 ports fill the 32 state bits. Exit code 3 is the refusal; 4 means
    // the count was accepted and the client then failed for want of a server.
    struct Case {
        const char *conf;
        int exit;
    } cases[] = {
        {"UMAC;CountAIChannels,-1\n", 3}, {"UMAC;CountAIChannels,61\n", 3}, {"UMAC;CountAIChannels,60\n", 4},
        {"UMAC;CountAIChannels,0\n", 4},  {"UMAC;CountDIOChannels,10\n", 3}, {"UMAC;CountDIOChannels,5\n", 3},
        {"UMAC;CountDIOChannels,4\n", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        ASSERT_TRUE(write_vak_conf(std::string("UMAC;Port,/dev/null:9600n81\n") + c.conf));
        Process p;
        ASSERT_TRUE(p.start("vak2.umac", {"UMAC"}));
        ASSERT_TRUE(p.wait_exit());
        EXPECT_EQ(p.exit_code(), c.exit) << p.err();
        // The message is checked for refused counts, so that another failure with the same exit
        // code does not pass.
        if (c.exit == 3) {
            EXPECT_NE(p.err().find("UMAC: Invalid Count"), std::string::npos) << p.err();
        }
    }
}
