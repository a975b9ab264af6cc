// The Grimm client as a real process with the server, the serial daemon and
// the Grimm simulator. Every start holds a 30 s wait, so the cases are
// slow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "net_ds/common.h"
#include "net_ds/grimm.h"
#include "net_ds/log.h"
#include "opc_sims.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Drives the client against a simulated instrument and compares what it publishes on the bus and
// writes to the log with the values held in the simulator's model. A test sets the model first,
// then calls start(), which brings up the simulator before the client and checks the opening
// commands and the size table. After that, full_instant() skips the early instants that still hold
// MVC, the missing value. The model changes under with_lock() once the simulator is running.
// Averages are taken in pairs: the first closes the interval that contains the start, the second
// gives the record that is checked.
class GrimmTest : public ::testing::Test {
protected:
    void start(int channels, const std::string &extra)
    {
        sim_.m.channels = channels;
        ASSERT_TRUE(sim_.start("ttyGRIMM"));
        sim_.set_period(0.9);
        // Read before the client starts, so the span measured below covers its launch as well as
        // the wait.
        const double t0 = UTIL_ftime();
        ASSERT_TRUE(st_.start("vak2.grimm", "GRIMM", sim_.link_path(),
                              "GRIMM;Channels," + std::to_string(channels) + "\n" + extra))
            << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_GRIMM_STATUS", true, 60.0)) << st_.client.err();
        EXPECT_GE(UTIL_ftime() - t0, 30.0) << "the wait after R";
        ASSERT_TRUE(sim_.wait_lines(6)) << sim_.received();
        std::vector<std::string> got = sim_.received_lines();
        // Polls may already follow the six start commands, so the extra lines are cut off before
        // the exact comparison.
        got.resize(6);
        EXPECT_EQ(got, (std::vector<std::string>{"S", "F", "C", "M", "J", "R"}));
        std::vector<ProbeMsg> info = st_.of("MSG_GRIMM_INFO");
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(info.back().flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
        const NET_GRIMM_Info d = info.back().as<NET_GRIMM_Info>();
        // In the 15-channel setup 16 sizes are known, one more than the channel count; with 31
        // channels all 31 slots are filled.
        const int known = channels > 15 ? 31 : 16;
        for (int s = 0; s < 31; s++) {
            if (s < known)
                EXPECT_NEAR(d.D[s], sim_.m.D[s], 1e-9) << s;
            else
                EXPECT_EQ(d.D[s], MVC) << s;
        }
    }

    // An instant whose slots are all known.
    NET_GRIMM_Instant full_instant(int slots)
    {
        ProbeMsg m;
        EXPECT_TRUE(st_.probe.wait_for(
            [&](const ProbeMsg &p) {
                if (p.name != "MSG_GRIMM_INSTANT")
                    return false;
                NET_GRIMM_Instant in = p.as<NET_GRIMM_Instant>();
                // One missing slot among those asked for rejects the instant. Slots past the limit
                // are not looked at, so a 15-channel caller passes 16 and checks the rest itself.
                for (int s = 0; s < slots; s++)
                    if (in.dN[s] == MVC)
                        return false;
                return true;
            },
            40.0, &m));
        return m.as<NET_GRIMM_Instant>();
    }

    GrimmSim sim_;
    ClientStation st_;
};

// 31 channels with a fixed calibrated flow, so that every value is exact.
TEST_F(GrimmTest, SlowThirtyOneChannels)
{
    // The constant term 1.2 and the factor 0 make the flow independent of what is measured, which
    // lets Q be compared exactly.
    start(31, "GRIMM;Cal;Q,1.2,0\n");
    ProbeMsg first;
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_GRIMM_INSTANT", 10, &first));
    EXPECT_EQ(first.as<NET_GRIMM_Instant>().N, MVC) << "no flow yet";

    NET_GRIMM_Instant in = full_instant(31);
    // Summed in slot order from the published values, because the total is compared to within a
    // few rounding units.
    double sum = 0;
    for (int s = 0; s < 31; s++) {
        EXPECT_NEAR(in.dN[s], sim_.m.conc[s], 1e-6) << s;
        sum += in.dN[s];
    }
    EXPECT_DOUBLE_EQ(in.N, sum);
    EXPECT_DOUBLE_EQ(in.Q, 1.2);
    // Decimal 20 is hexadecimal 14, the same word that the record below shows as 0014.
    EXPECT_EQ(in.flags, 20);
    EXPECT_EQ(in.I_motor, 1234);

    // Instants 5 s apart, each followed by the common instant.
    st_.probe.clear();
    ASSERT_TRUE(wait_until(
        [&] {
            st_.probe.pump(0.1);
            return st_.probe.count("MSG_COMMON_CNC_INSTANT") >= 3;
        },
        20));
    std::vector<ProbeMsg> got = st_.probe.received();
    std::vector<FTIME> times;
    // Starts at 1 because each common instant is compared with the message just before it. If the
    // clear fell between the two, the common instant at index 0 has no partner and is passed over,
    // so three arrivals guarantee only two times.
    for (size_t i = 1; i < got.size(); i++)
        if (got[i].name == "MSG_COMMON_CNC_INSTANT") {
            ASSERT_EQ(got[i - 1].name, "MSG_GRIMM_INSTANT");
            const NET_COMMON_CNC_Instant c = got[i].as<NET_COMMON_CNC_Instant>();
            const NET_GRIMM_Instant g = got[i - 1].as<NET_GRIMM_Instant>();
            EXPECT_EQ(c.start_time, g.start_time);
            EXPECT_EQ(c.in, g.N);
            EXPECT_EQ(c.ra, g.running.N);
            times.push_back(c.start_time);
        }
    ASSERT_GE(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[1] - times[0], 5.0);

    // One whole interval of known values: an exact record.
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_GRIMM_AVERAGE"));
    // Counted after the first average has arrived, since M is also a start command and earlier
    // polls must not satisfy the wait.
    const size_t polls = sim_.command_count("^M$");
    ASSERT_TRUE(wait_until([&] { return sim_.command_count("^M$") >= polls + 2; }, 30)) << "two cycles";
    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_GRIMM_AVERAGE", &am));
    const NET_GRIMM_Avg a = am.as<NET_GRIMM_Avg>();
    EXPECT_DOUBLE_EQ(a.Q, 1.2);
    EXPECT_NEAR(a.N, sum, 1e-6);
    ProbeMsg ca;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &p) { return p.name == "MSG_COMMON_CNC_AVERAGE"; }, 10, &ca));
    EXPECT_EQ(ca.as<NET_COMMON_CNC_Avg>().avg, a.N);

    std::vector<std::string> recs;
    // The interval closed first also wrote a record, so two are expected and the last is the one
    // to check.
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("a")).size() == 2; }));
    // The concentrations run from 10 to 40 over the 31 channels, and 9 x 31 + 496 gives the total
    // of 775.
    std::vector<std::string> want = {"0000", "0014", "0000775.00"};
    for (int c = 1; c <= 31; c++) {
        char b[64];
        // Channel 1 gives 00010.00 and 00.25, channel 31 gives 00040.00 and 01.75: a concentration
        // followed by its size.
        snprintf(b, sizeof b, "%08.2f", 9.0 + c);
        want.push_back(b);
        snprintf(b, sizeof b, "%05.2f", 0.20 + 0.05 * c);
        want.push_back(b);
    }
    EXPECT_EQ(record_columns(recs.back()), want);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

// 15 channels with the flow from the volume counter; the status word;
// eleven bad lines end comms.
TEST_F(GrimmTest, SlowFifteenChannelsFlowAndBadLines)
{
    sim_.m.Q = 1.5;
    start(15, "");
    NET_GRIMM_Instant in = full_instant(16);
    for (int s = 0; s < 16; s++)
        EXPECT_NEAR(in.dN[s], sim_.m.conc[s], sim_.m.conc[s] * 0.03) << s;
    for (int s = 16; s < 31; s++)
        EXPECT_EQ(in.dN[s], MVC) << s;
    EXPECT_NEAR(in.Q, 1.5, 0.045);

    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_GRIMM_AVERAGE"));
    const size_t polls = sim_.command_count("^M$");
    ASSERT_TRUE(wait_until([&] { return sim_.command_count("^M$") >= polls + 3; }, 30)) << "a whole cycle";
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_GRIMM_AVERAGE"));
    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("a")).size() == 2; }));
    std::vector<std::string> cols = record_columns(recs.back());
    // Three leading columns, then a pair for each of the 15 channels; the sixteenth slot of the
    // instant gets no pair.
    ASSERT_EQ(cols.size(), 3u + 2 * 15);
    EXPECT_EQ(cols[1], "0014") << "the status error word";
    // The monitor record is written on request, so the test sends the snapshot message itself with
    // every other field zero.
    NET_LOG_MonitorSnapshot ms{};
    ms.montime = 1500000000.0;
    st_.probe.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("m")).size() == 1; }));
    cols = record_columns(recs.back());
    ASSERT_EQ(cols.size(), 10u);
    // The first column is left out of the comparison; 1234 is the motor current also seen in the
    // instants of the other test.
    EXPECT_EQ(std::vector<std::string>(cols.begin() + 1, cols.end()),
              (std::vector<std::string>{"03", "1", "95", "1234", "50", "60", "10", "20", "30"}));

    sim_.with_lock([&] { sim_.m.bad_lines = 11; });
    ASSERT_TRUE(st_.probe.wait_monitor("GRIMM: Excessive bad reports", 30)) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_GRIMM_STATUS", false, 10));
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

} // namespace
