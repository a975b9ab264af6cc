// The Z48 client as a real process: the server, the serial daemon,
// vak2.z48 and a bus of simulated controllers on a pseudo-terminal, watched
// through a bus probe, the controllers' decoded requests and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client_station.h"
#include "crc16.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/z48.h"
#include "stamps.h"
#include "wait_until.h"
#include "umac_sim.h"
#include "z48_sim.h"

using namespace vaktest;

namespace {

constexpr double kMissing = 9.999e-99;

std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s += (char)v;
    return s;
}

class Z48Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyZ48")); }

    // Controllers 1 (two decimals), 2 (register 19 holding 3: scale 1) and
    // 3 (one decimal).
    void start(const std::string &extra = "", bool wait_up = true)
    {
        sim_.add(1, 2, 2150, 2000);
        sim_.add(2, 3, 42, 40);
        sim_.add(3, 1, 100, 250);
        ASSERT_TRUE(st_.start("vak2.z48", "Z", sim_.link_path(), "Z;Controls,1;2;FF0;3\nZ;1;SPInit,25.04\n" + extra));
        if (wait_up) {
            ASSERT_TRUE(wait_up_all()) << st_.client.err();
        }
    }

    bool wait_up_all()
    {
        return st_.probe.wait_for(
            [](const ProbeMsg &m) {
                if (m.name != "MSG_Z48_STATUS")
                    return false;
                NET_Z48_Status s = m.as<NET_Z48_Status>();
                return s.have_comms[0] && s.have_comms[1] && s.have_comms[2];
            },
            30.0);
    }

    NET_Z48_Status last_status()
    {
        std::vector<ProbeMsg> v = st_.of("MSG_Z48_STATUS");
        return v.empty() ? NET_Z48_Status{} : v.back().as<NET_Z48_Status>();
    }

    void set(int addr, double sp)
    {
        NET_Z48_Setpoint s{};
        s.sp = sp;
        s.addr = (BYTE)addr;
        st_.probe.send_struct("MSG_Z48_SET", 0, "Z", s);
    }

    bool polls(int addr, size_t n)
    {
        size_t want = sim_.count(addr, 4, 0) + n;
        return wait_until([&] { return sim_.count(addr, 4, 0) >= want; });
    }

    // Values written from index from on.
    std::vector<unsigned> writes(int addr, size_t from = 0)
    {
        std::vector<unsigned> out;
        std::vector<Z48Request> r = sim_.ctl(addr).requests;
        for (size_t i = from; i < r.size(); i++)
            if (r[i].fn == 6)
                out.push_back(r[i].value);
        return out;
    }

    size_t n_requests(int addr) { return sim_.ctl(addr).requests.size(); }

    Z48Sim sim_;
    ClientStation st_;
};

} // namespace

TEST(Z48Frames, CrcFromZero)
{
    // CRC-16/ARC from 0 of "123456789" is 0xBB3D, in the simulator and in
    // the library the client uses.
    EXPECT_EQ(umac_crc("123456789"), 0xBB3Du);
    CRC16_inittable();
    EXPECT_EQ(CRC16_calccrc((const BYTE *)"123456789", 9), 0xBB3D);
}

// The start frames byte for byte, scaling by register 19, instants each
// second, set-points every 5 s, the status and the average record.
TEST_F(Z48Test, StartPollsAndAverage)
{
    start("Z;var;P3;chan,3\nZ;var;S1;chan,1;SP\n");
    ASSERT_TRUE(wait_until([&] { return n_requests(1) >= 3; }));
    std::vector<Z48Request> r = sim_.ctl(1).requests;
    EXPECT_EQ(r[0].bytes, z48_frame(bytes({0x01, 0x03, 0x13, 0x00, 0x00, 0x01})));
    EXPECT_EQ(r[1].bytes, z48_frame(bytes({0x01, 0x04, 0x00, 0x00, 0x00, 0x01})));
    EXPECT_EQ(r[2].bytes, z48_frame(bytes({0x01, 0x06, 0x02, 0x00, 0xC8, 0x09}))) << "25.04 at two decimals";
    EXPECT_EQ(writes(2), std::vector<unsigned>{}) << "no set-point configured";

    NET_Z48_Status s = last_status();
    const BYTE addrs[4] = {1, 2, 3, 255}, errors[4] = {0, 0, 0, 255};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s.addrs[i], addrs[i]) << i;
        EXPECT_EQ(s.error_code[i], errors[i]) << i;
    }

    st_.probe.clear();
    ASSERT_TRUE(wait_until([&] { return st_.of("MSG_Z48_INSTANT").size() >= 4; }));
    std::vector<ProbeMsg> in = st_.of("MSG_Z48_INSTANT");
    EXPECT_TRUE(spaced_at_least(stamps_of(in, &NET_Z48_Instant::start_time), 1.0)) << "one a second at most";
    NET_Z48_Instant last = in.back().as<NET_Z48_Instant>();
    EXPECT_DOUBLE_EQ(last.pv[0], 21.5);
    EXPECT_DOUBLE_EQ(last.pv[1], 42.0);
    EXPECT_DOUBLE_EQ(last.pv[2], 10.0);
    EXPECT_EQ(last.pv[3], kMissing);

    ProbeMsg sp;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_Z48_SETPOINTS"; }, 10.0, &sp));
    NET_Z48_Setpoints sps = sp.as<NET_Z48_Setpoints>();
    EXPECT_DOUBLE_EQ(sps.sp[0], 25.04);
    EXPECT_DOUBLE_EQ(sps.sp[1], 40.0);
    EXPECT_DOUBLE_EQ(sps.sp[2], 25.0);
    EXPECT_EQ(sps.sp[3], kMissing);

    const double t = 1500000000.0;
    ProbeMsg avg;
    ASSERT_TRUE(st_.new_average(t, "MSG_Z48_AVERAGE", &avg));
    EXPECT_NEAR(avg.as<NET_Z48_Avg>().pv[2], 10.0, 1e-9);
    std::vector<std::string> cols = st_.record_at("a", t);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[1], "10.00") << "P3";
    EXPECT_EQ(cols[2], "25.04") << "S1";
    EXPECT_EQ(st_.headers("$Revision: 4102 $").size(), 1u);
}

// Without var the record holds the flags alone.
TEST_F(Z48Test, RecordWithFlagsAlone)
{
    start();
    std::vector<std::string> cols;
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_Z48_AVERAGE"));
    cols = st_.record_at("a", 1500000000.0);
    EXPECT_EQ(cols.size(), 1u);
}

// Set-points by message and shared output: scaling, refusals outside 16
// bits, values never written, unknown addresses.
TEST_F(Z48Test, SetpointsReachTheControllers)
{
    start("Z;SPVar;Oven;chan,3\n");
    const struct {
        const char *what;
        int addr;
        double sp;
        std::vector<unsigned> written;
        const char *monitor;
    } cases[] = {
        {"two decimals", 1, 12.34, {1234}, nullptr},
        {"one decimal rounds", 3, 25.04, {250}, nullptr},
        {"scale 1", 2, 65535.0, {65535}, nullptr},
        {"above 16 bits", 3, 7000.0, {}, "Z: 03 setpoint out of range (7000.00)"},
        {"negative", 2, -1.0, {}, "Z: 02 setpoint out of range (-1.00)"},
        {"missing", 1, kMissing, {}, nullptr},
        {"not a number", 1, NAN, {}, nullptr},
        {"unknown address", 9, 5.0, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t from[4] = {0, n_requests(1), n_requests(2), n_requests(3)};
        set(c.addr, c.sp);
        if (c.monitor != nullptr) {
            EXPECT_TRUE(st_.probe.wait_monitor(c.monitor)) << st_.client.err();
        }
        if (!c.written.empty()) {
            EXPECT_TRUE(wait_until([&] { return !writes(c.addr, from[c.addr]).empty(); }));
        }
        ASSERT_TRUE(polls(1, c.written.empty() ? 2 : 1));
        for (int a = 1; a <= 3; a++)
            EXPECT_EQ(writes(a, from[a]), a == c.addr ? c.written : std::vector<unsigned>{}) << a;
    }
    NET_Z48_Status s = last_status();
    EXPECT_TRUE(s.have_comms[0] && s.have_comms[1] && s.have_comms[2]) << "refusals keep comms";

    NET_IO_Real oven{};
    strcpy(oven.name, "OVEN");
    oven.val = 30.0;
    size_t from = n_requests(3);
    st_.probe.send_struct("MSG_IO_SET_REAL", MSGFLAG_BROADCAST, nullptr, oven);
    ASSERT_TRUE(wait_until([&] { return !writes(3, from).empty(); })) << st_.client.err();
    EXPECT_EQ(writes(3, from), std::vector<unsigned>{300});
}

// Noise and another controller's reply before the answer are skipped; an
// exception reply drops the controller with its code in the status.
TEST_F(Z48Test, NoiseAndExceptions)
{
    start();
    sim_.with_ctl(1, [](Z48Ctl &c) {
        c.noise = true;
        c.other_first = true;
    });
    sim_.with_ctl(2, [](Z48Ctl &c) { c.noise = true; });
    ASSERT_TRUE(polls(1, 3));
    EXPECT_TRUE(last_status().have_comms[0]);
    // The next instant, not the last one in: none may have come yet.
    st_.probe.clear();
    ProbeMsg in;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_Z48_INSTANT", kDeadline, &in));
    EXPECT_EQ(in.as<NET_Z48_Instant>().pv[0], 21.5);

    // The set-point read every 5 s meets the exception; the restart too.
    sim_.with_ctl(3, [](Z48Ctl &c) {
        c.exceptions = 100;
        c.exception_code = 2;
    });
    ASSERT_TRUE(st_.probe.wait_monitor("Z: 03 comms lost", 30.0)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_Z48_STATUS" && !m.as<NET_Z48_Status>().have_comms[2] &&
               m.as<NET_Z48_Status>().error_code[2] == 2;
    }));
    EXPECT_TRUE(st_.probe.wait_monitor("Z: 03 comms restore failed"));
    EXPECT_TRUE(polls(1, 2)) << "the others go on";
}

// A silent controller is lost and retried on its own; what was set while
// it was down goes out at its restore, and a value outside 16 bits is
// refused there without failing the start.
TEST_F(Z48Test, SlowSilentControllerLostAndRestored)
{
    start();
    sim_.set_silent(2, true);
    ASSERT_TRUE(st_.probe.wait_monitor("Z: 02 comms lost")) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("Z: 02 comms restore failed", 30.0));
    // The status follows the text later in the pass.
    EXPECT_TRUE(st_.probe.wait_for_as<NET_Z48_Status>(
        "MSG_Z48_STATUS", [](const NET_Z48_Status &s) { return !s.have_comms[1] && s.error_code[1] == 255; }));
    sim_.set_silent(3, true);
    ASSERT_TRUE(st_.probe.wait_monitor("Z: 03 comms lost")) << st_.client.err();
    set(2, 321.0);
    set(3, 7000.0);
    ASSERT_TRUE(polls(1, 3)) << "the first goes on";
    size_t from2 = n_requests(2);
    sim_.set_silent(2, false);
    sim_.set_silent(3, false);
    ASSERT_TRUE(st_.probe.wait_monitor("Z: 02 comms restored", 30.0)) << st_.client.err();
    ASSERT_TRUE(st_.probe.wait_monitor("Z: 03 comms restored", 30.0)) << st_.client.err();
    EXPECT_EQ(writes(2, from2), std::vector<unsigned>{321});
    EXPECT_TRUE(st_.probe.wait_monitor("Z: 03 setpoint out of range (7000.00)"));
    EXPECT_EQ(sim_.ctl(3).regs[2], 250u);
}

// Between polls the client sleeps; SIGTERM ends with status 0 and writes
// nothing to the controllers.
TEST_F(Z48Test, CheapAndQuietAtExit)
{
    start();
    const double c0 = st_.client.cpu_seconds(), s0 = st_.seriald.cpu_seconds(), t0 = mono_now();
    ASSERT_TRUE(polls(1, 4));
    const double wall = mono_now() - t0;
    EXPECT_LT(st_.client.cpu_seconds() - c0, 0.1 * wall);
    EXPECT_LT(st_.seriald.cpu_seconds() - s0, 0.1 * wall);
    size_t from[4] = {0, n_requests(1), n_requests(2), n_requests(3)};
    ASSERT_TRUE(st_.stop()) << st_.client.err();
    for (int a = 1; a <= 3; a++)
        EXPECT_EQ(writes(a, from[a]), std::vector<unsigned>{}) << a;
}
