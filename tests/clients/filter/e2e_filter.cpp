// vak2.filter as a real process with the server and bus probes standing in
// for the flow publisher, the I/O owner, the console and the other lock
// holders: rotation, valves, volumes, locks, filter change, rack heat,
// the state taken back after a restart, the records and exit statuses.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "busprobe.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/filter.h"
#include "net_ds/io.h"
#include "net_ds/server.h"
#include "proc.h"
#include "station.h"
#include "util.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

constexpr const char *kClient = "vak2.filter";
// The order sets the bit numbers in a rack write: FilterBypass is bit 0 and FilterN is bit N, the
// layout rack_bits() builds. Reordering the names breaks the name check and the value checks
// together.
constexpr const char *kRack = "FilterBypass;Filter1;Filter2;Filter3;Filter4;Filter5;Filter6;Filter7;Filter8";

// One digital output message in comparable form: names joined with ";", where bit i of val and of
// mask belongs to the i-th name.
struct Digital {
    std::string names;
    DWORD val, mask;
};

Digital decode(const ProbeMsg &m)
{
    NET_IO_DigitalOut d = m.as<NET_IO_DigitalOut>();
    Digital out{"", d.val, d.mask};
    // The list ends at the first empty name or after 32 entries, one per bit of the DWORD, so a
    // full message needs no terminating entry.
    for (int i = 0; i < 32 && d.info[i].name[0]; i++)
        out.names += std::string(i ? ";" : "") + d.info[i].name;
    return out;
}

// The rack outputs of filter n open (n 0: all shut).
DWORD rack_bits(int n)
{
    // Bit 0 is set along with any open filter: n = 3 gives 1 | 8 = 9. With n = 0 the result has to
    // be 0, not 1, hence the separate branch.
    return n == 0 ? 0u : (1u | (1u << n));
}

// Fixture for one client under the name FIL1. The probe collects the traffic, the tests send
// commands through it, call sync(), and then read the collected messages back through statuses(),
// rack_outputs() and the like. Those helpers see what arrived since the last probe_.clear(), so a
// restart test clears first and then starts the client again.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // The client goes first, while the server it talks to is still up. The running() checks
        // are needed because several tests stop the client themselves or do not start the
        // fixture's processes.
        if (client_.running()) {
            client_.signal(SIGTERM);
            client_.wait_exit();
        }
        other_.disconnect();
        probe_.disconnect();
        if (server_.running()) {
            server_.signal(SIGTERM);
            server_.wait_exit();
        }
    }

    std::string conf(const std::string &extra)
    {
        return "Disk;StationID,tst\nDisk;LogDir," + log_dir_ + "\nFIL1;fil;name,FIL1\n" + extra;
    }
    bool start_station(const std::string &extra)
    {
        // The steps run in order and stop at the first failure. The probe is connected before any
        // client starts, so it also sees the messages of the client's first moments.
        return write_vak_conf(conf(extra)) && start_server(server_) && probe_.connect("PROBE");
    }
    bool start_client()
    {
        // The start's own rack heat too: sync() would take it for its
        // answer.
        size_t before = probe_.count("MSG_SERVER_INSTRUMENTINFO", "FIL1");
        size_t heat = probe_.count("MSG_FILTER_RACK_HEAT", "FIL1");
        // Both counts must rise above their values from before the start, so messages left from an
        // earlier client under the same name do not satisfy the wait.
        return client_.start(kClient, {"FIL1"}) && wait_until([&] {
                   return probe_.count("MSG_SERVER_INSTRUMENTINFO", "FIL1") > before &&
                          probe_.count("MSG_FILTER_RACK_HEAT", "FIL1") > heat;
               });
    }
    bool start(const std::string &extra)
    {
        return start_station(extra) && start_client();
    }

    void flow(double q)
    {
        NET_IO_MultiReal mr{};
        mr.n = 1;
        strcpy(mr.chans[0].name, "Q_Filter");
        mr.chans[0].val = q;
        probe_.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
    }
    // Keeps the flow published while time passes.
    void flow_for(double q, double seconds)
    {
        // Publishes about ten times a second, since each round pumps the probe for 0.1 s. The last
        // round may run past the end by about that much, and a duration of 0 publishes nothing.
        FTIME until = UTIL_ftime() + seconds;
        while (UTIL_ftime() < until) {
            flow(q);
            probe_.pump(0.1);
        }
    }
    void command(BusProbe &p, const char *msg, int id = -1)
    {
        // A negative id stands for a message without payload; 0 and above are sent as a lock id,
        // so -1 cannot be used as one.
        if (id < 0) {
            p.send(msg, 0, "FIL1");
        } else {
            NET_IO_LockID l{id};
            p.send_struct(msg, 0, "FIL1", l);
        }
    }
    // Everything the client did for what p sent so far has reached the
    // probe once the client answered a rack heat request sent after it.
    bool sync(BusProbe &p)
    {
        // The request must come from the same probe p whose messages are being waited for, as the
        // order holds per sender; the answer is counted on probe_ whichever p is. The request asks
        // for 0 watts, so a sync also changes the rack heat and adds an answer, which is why the
        // rack heat test does without it.
        size_t before = probe_.count("MSG_FILTER_RACK_HEAT", "FIL1");
        NET_FILTER_RackHeat rh{0};
        p.send_struct("MSG_FILTER_RACK_HEAT", 0, "FIL1", rh);
        return wait_until([&] { return probe_.count("MSG_FILTER_RACK_HEAT", "FIL1") > before; });
    }

    std::vector<ProbeMsg> from_client(const char *name)
    {
        std::vector<ProbeMsg> out;
        // The source check keeps out messages of the same name sent by the probes, such as the
        // rack heat broadcast a test sends itself.
        for (const ProbeMsg &m : probe_.received())
            if (m.name == name && m.src == "FIL1")
                out.push_back(m);
        return out;
    }
    std::vector<Digital> rack_outputs()
    {
        std::vector<Digital> out;
        for (const ProbeMsg &m : from_client("MSG_IO_SET_DIGITAL")) {
            Digital d = decode(m);
            // Heater outputs travel in the same message type, so the names tell a rack write from
            // a heater write.
            if (d.names.find("Filter1") != std::string::npos)
                out.push_back(d);
        }
        return out;
    }
    DWORD last_rack()
    {
        std::vector<Digital> r = rack_outputs();
        // 0xDEAD has bits outside the nine rack outputs, so "no write seen yet" equals neither a
        // shut rack (0) nor any open filter.
        return r.empty() ? 0xDEADu : r.back().val;
    }
    std::vector<NET_FILTER_Status> statuses(DWORD flags = 0)
    {
        std::vector<NET_FILTER_Status> out;
        // The flags are compared as a whole and not bit by bit: asking for 15 leaves out the
        // statuses sent with 7. A value of 0 takes them all.
        for (const ProbeMsg &m : from_client("MSG_FILTER_STATUS"))
            if (flags == 0 || m.flags == flags)
                out.push_back(m.as<NET_FILTER_Status>());
        return out;
    }
    // The states sent at the advances while the rack sampled.
    std::vector<NET_FILTER_Status> advances()
    {
        std::vector<NET_FILTER_Status> out;
        // The status that ends the rotation carries 15 too but is bypassed, so it is dropped here.
        // A rotation from the blank filter therefore gives seven entries, not eight.
        for (const NET_FILTER_Status &s : statuses(15))
            if (!s.bypassed)
                out.push_back(s);
        return out;
    }
    bool wait_status(const std::function<bool(const NET_FILTER_Status &)> &pred, NET_FILTER_Status *out = nullptr,
                     double timeout = kDeadline)
    {
        ProbeMsg m;
        bool ok = probe_.wait_for(
            [&](const ProbeMsg &x) {
                return x.name == "MSG_FILTER_STATUS" && x.src == "FIL1" && pred(x.as<NET_FILTER_Status>());
            },
            timeout, &m);
        if (ok && out)
            *out = m.as<NET_FILTER_Status>();
        return ok;
    }
    // The "Fn" column of every "s" record so far.
    std::vector<std::string> filter_ids()
    {
        // The records are read from the log files, so they are flushed first and given 0.3 s to
        // get there. Clearing the probe does not shorten this list: it covers the whole log of the
        // test.
        probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        probe_.pump(0.3);
        std::vector<std::string> out;
        for (const std::string &l : log_records(log_dir_, "FIL1", "FIL1s")) {
            std::vector<std::string> c = record_columns(l);
            if (!c.empty())
                out.push_back(c[0]);
        }
        return out;
    }

    std::string log_dir_;
    Process server_, client_;
    BusProbe probe_, other_;
};

TEST_F(FilterTest, SlowRotationAdvancesThroughEveryFilterAndEnds)
{
    ASSERT_TRUE(start("FIL1;BlankTime,1\nFIL1;FilterTime,0:01\n")) << client_.err();
    flow_for(60.0, 0.2);
    // Blank first, then the rest, one a second on the grid.
    NET_FILTER_Status done{};
    FTIME until = UTIL_ftime() + 25;
    bool ended = false;
    // The flow has to keep coming during the wait, so the loop alternates publishing with a look
    // at the statuses instead of blocking in wait_status(). Eight periods of about a second fit
    // well within the 25 s.
    while (!ended && UTIL_ftime() < until) {
        flow_for(60.0, 0.2);
        for (const NET_FILTER_Status &s : statuses(15))
            if (s.done) {
                done = s;
                ended = true;
            }
    }
    ASSERT_TRUE(ended) << client_.err();
    std::vector<NET_FILTER_Status> adv = advances();
    ASSERT_EQ(adv.size(), 7u);
    for (int i = 0; i < 7; i++) {
        // current_filter counts from 0 while outputs and records count from 1: the first advance
        // reports 1, opens Filter2 (rack_bits(2) = 5) and is logged as "2".
        EXPECT_EQ(adv[i].current_filter, i + 1);
        EXPECT_GT(adv[i].time_next, adv[i].time_started);
        if (i > 0) {
            // A period starts at the exact time planned for the end of the one before, not at the
            // moment the advance was handled, so delays do not add up.
            EXPECT_DOUBLE_EQ(adv[i].time_started, adv[i - 1].time_next);
        }
    }
    EXPECT_TRUE(done.bypassed);
    EXPECT_EQ(done.current_filter, 0);
    // After the end no advance is pending, which the status shows by the missing-value time.
    EXPECT_EQ(done.time_next, MVC_FTIME);
    // Each whole filter period holds its mean flow times its duration.
    for (int i = 2; i < 7; i++) {
        // Flow in litres per minute times seconds, divided by 60000, gives cubic metres: 60 for
        // one second is 0.001. The allowance is then 0.001 * 0.05 + 0.00001 = 0.00006. The first
        // two filters are left out of the check, as only whole periods are compared.
        double want = 60.0 * (adv[i].time_next - adv[i].time_started) / 60000.0;
        EXPECT_NEAR(done.volumes[i], want, want * 0.05 + 1e-5) << "filter " << i + 1;
    }

    // Every rack write names the nine outputs and opens one filter at most.
    std::vector<Digital> rack = rack_outputs();
    // Eight openings and the final shut make nine writes. The size is asserted because the loop
    // below indexes the first eight directly.
    ASSERT_GE(rack.size(), 9u);
    for (const Digital &d : rack) {
        EXPECT_EQ(d.names, kRack);
        EXPECT_EQ(d.mask, 0x1FFu);
    }
    for (int n = 1; n <= 8; n++)
        EXPECT_EQ(rack[n - 1].val, rack_bits(n)) << n;
    EXPECT_EQ(rack.back().val, 0u);
    std::vector<std::string> ids = filter_ids();
    std::vector<std::string> want_ids = {"2", "3", "4", "5", "6", "7", "8", "0"};
    ASSERT_GE(ids.size(), want_ids.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 8), want_ids);

    // Releasing every lock after the end opens the blank filter.
    command(probe_, "MSG_FILTER_UNBYPASSOVERRIDE");
    ASSERT_TRUE(sync(probe_));
    NET_FILTER_Status s = statuses().back();
    // The end of the rotation is kept: done stays true and only the bypass is lifted, with index
    // 0, the blank filter, open. The filter change below is what clears done and the volumes.
    EXPECT_FALSE(s.bypassed);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.current_filter, 0);
    EXPECT_EQ(last_rack(), rack_bits(1));

    // A filter change: shut, then a new rotation from the blank filter.
    command(probe_, "MSG_FILTER_CHANGE_BEGIN");
    ASSERT_TRUE(sync(probe_));
    EXPECT_EQ(last_rack(), 0u);
    command(probe_, "MSG_FILTER_CHANGE_END");
    ASSERT_TRUE(sync(probe_));
    s = statuses().back();
    EXPECT_FALSE(s.changing);
    EXPECT_FALSE(s.done);
    EXPECT_FALSE(s.bypassed);
    EXPECT_EQ(s.current_filter, 0);
    EXPECT_EQ(s.volumes[2], 0.0);
    EXPECT_EQ(last_rack(), rack_bits(1));
    ids = filter_ids();
    // While the filters are being changed the records carry -1 as the filter, distinct from the 0
    // written for a bypassed rack.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "-1"), ids.end());

    // The state goes out every second from 10 s after the start.
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_FILTER_STATUS" && m.src == "FIL1" && m.flags == 7; }));

    // At exit the rack is shut.
    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit());
    EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    // The shutting write may still be on its way when the process has ended, so the probe is
    // pumped in short steps until it shows up.
    EXPECT_TRUE(wait_until([&] {
        probe_.pump(0.05);
        return last_rack() == 0u;
    })) << "rack left at " << last_rack();
    std::vector<std::string> hdr;
    for (const std::string &l : log_lines(log_dir_, "FIL1"))
        if (l.find("!fil;vak2;revision,$Revision: 3892 $") != std::string::npos)
            hdr.push_back(l);
    EXPECT_FALSE(hdr.empty());
}

// Without a blank period the first advance is aligned too: from then on
// each filter holds one whole period on the grid.
TEST_F(FilterTest, WithoutBlankTimeEveryFilterGetsAWholePeriod)
{
    ASSERT_TRUE(start("FIL1;BlankTime,0\nFIL1;FilterTime,1\n")) << client_.err();
    ASSERT_TRUE(wait_status([](const NET_FILTER_Status &s) { return s.done; }, nullptr, 30.0)) << client_.err();
    std::vector<NET_FILTER_Status> adv = advances();
    // Without a blank period the client starts on index 1, so six advances remain, to indices 2 to
    // 7. The start's own period may be shorter than a second and does not appear among them.
    ASSERT_EQ(adv.size(), 6u);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(adv[i].current_filter, i + 2);
        EXPECT_DOUBLE_EQ(adv[i].time_next - adv[i].time_started, 1.0);
    }
    std::vector<std::string> ids = filter_ids();
    std::vector<std::string> want = {"3", "4", "5", "6", "7", "8", "0"};
    ASSERT_GE(ids.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 7), want);
}

TEST_F(FilterTest, SlowVolumesFollowTheFlowOfEachSegment)
{
    // The blank filter for an hour, so that bypasses alone cut segments.
    ASSERT_TRUE(start("FIL1;BlankTime,1:00:00\n")) << client_.err();
    // Zero flow up to the first bypass keeps the time between start and bypass from adding to the
    // blank filter's volume.
    flow(0);
    command(probe_, "MSG_FILTER_BYPASS");
    ASSERT_TRUE(sync(probe_));
    ASSERT_EQ(last_rack(), 0u);
    // Bypass changes send the state only once the first one went out, 10 s
    // after the start.
    ASSERT_TRUE(wait_status([](const NET_FILTER_Status &x) { return x.bypassed; }, nullptr, 20));
    // The baseline for the first case. Each case then carries its end volumes on to the next, so
    // the checks are on what one segment adds and not on totals since the start.
    double volume = statuses().back().volumes[0];
    double bypass_volume = statuses().back().V_bypass;

    struct Case {
        const char *what;
        double flow;
        double lpm; // what counts
    };
    const Case cases[] = {
        {"steady flow", 600.0, 600.0},
        {"negative flow counts nothing", -50.0, 0.0},
        {"missing flow counts nothing", MVC, 0.0},
        {"steady flow again", 300.0, 300.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The flow is published while the rack is still bypassed, so the segment opened by the
        // next command begins with this case's flow and not with the one before.
        flow(c.flow);
        command(probe_, "MSG_FILTER_UNBYPASS");
        ASSERT_TRUE(sync(probe_));
        FTIME t0 = UTIL_ftime();
        EXPECT_EQ(last_rack(), rack_bits(1));
        EXPECT_FALSE(statuses().back().bypassed);
        // While bypassed the filter got nothing; the bypass only gains.
        EXPECT_DOUBLE_EQ(statuses().back().volumes[0], volume);
        EXPECT_GE(statuses().back().V_bypass, bypass_volume);
        flow_for(c.flow, 1.5);
        command(probe_, "MSG_FILTER_BYPASS");
        ASSERT_TRUE(sync(probe_));
        FTIME t1 = UTIL_ftime();
        NET_FILTER_Status s = statuses().back();
        EXPECT_TRUE(s.bypassed);
        double want = volume + c.lpm * (t1 - t0) / 60000.0;
        // t0 and t1 are taken after the sync answers, slightly later than the actual switching, so
        // 0.15 s of flow is allowed. At 600 for 1.5 s the gain is 0.015 and the allowance 0.0015;
        // where nothing counts, only 1e-9 is left.
        EXPECT_NEAR(s.volumes[0], want, c.lpm * 0.15 / 60000.0 + 1e-9);
        EXPECT_GE(s.volumes[0], volume);
        volume = s.volumes[0];
        bypass_volume = s.V_bypass;
    }
}

TEST_F(FilterTest, LocksHoldTheBypassUntilAllAreReleased)
{
    struct Step {
        int who; // 0 probe, 1 the other sender
        const char *msg;
        int id;       // -1: no payload
        bool bypassed; // afterwards
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    // Every case ends with the rack open and no lock held, so the next one starts from the same
    // state. A new case must do the same, or its leftover lock fails the cases after it.
    const Case cases[] = {
        {"two senders",
         {{0, "MSG_FILTER_BYPASS", -1, true},
          {1, "MSG_FILTER_BYPASS", -1, true},
          {0, "MSG_FILTER_UNBYPASS", -1, true},
          {1, "MSG_FILTER_UNBYPASS", -1, false}}},
        {"the same lock twice needs one release",
         {{0, "MSG_FILTER_BYPASSMULTI", 5, true},
          {0, "MSG_FILTER_BYPASSMULTI", 5, true},
          {0, "MSG_FILTER_UNBYPASSMUTLI", 5, false}}},
        {"ids of one sender are locks of their own",
         {{0, "MSG_FILTER_BYPASSMULTI", 1, true},
          {0, "MSG_FILTER_BYPASSMULTI", 2, true},
          {0, "MSG_FILTER_UNBYPASSMUTLI", 1, true},
          {0, "MSG_FILTER_UNBYPASSMUTLI", 2, false}}},
        {"a release of a lock never taken",
         {{0, "MSG_FILTER_BYPASS", -1, true}, {1, "MSG_FILTER_UNBYPASS", -1, true},
          {0, "MSG_FILTER_UNBYPASS", -1, false}}},
        {"unbypass override drops every lock",
         {{0, "MSG_FILTER_BYPASS", -1, true},
          {1, "MSG_FILTER_BYPASSMULTI", 3, true},
          {1, "MSG_FILTER_UNBYPASSOVERRIDE", -1, false}}},
        {"bypass override holds without a lock",
         {{1, "MSG_FILTER_BYPASS", -1, true},
          {0, "MSG_FILTER_BYPASSOVERRIDE", -1, true},
          {1, "MSG_FILTER_UNBYPASS", -1, false}}},
    };
    // No blank period: filter 2 samples until midnight.
    ASSERT_TRUE(start("FIL1;BlankTime,0\n")) << client_.err();
    ASSERT_TRUE(other_.connect("OTHER"));
    ASSERT_TRUE(sync(probe_));
    ASSERT_EQ(last_rack(), rack_bits(2));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &st = c.steps[i];
            BusProbe &p = st.who ? other_ : probe_;
            command(p, st.msg, st.id);
            // The sync goes through the sender of the step. A request from the other probe could
            // be answered before this command was handled, and the rack would be read too early.
            ASSERT_TRUE(sync(p));
            EXPECT_EQ(last_rack(), st.bypassed ? 0u : rack_bits(2)) << "step " << i << " " << st.msg;
        }
    }
}

TEST_F(FilterTest, RackHeatChoosesHeatersAndIgnoresItsOwnBroadcast)
{
    ASSERT_TRUE(start("FIL1;RackHeaters;chan;H1,100\nFIL1;RackHeaters;chan;H2,200\nFIL1;RackHeaters;chan;H3,400\n"
                      "FIL1;RackHeaters;chan;Off,0\nFIL1;RackHeaters;Default,300\n"))
        << client_.err();
    auto heater_writes = [&] {
        std::vector<Digital> out;
        for (const ProbeMsg &m : from_client("MSG_IO_SET_DIGITAL")) {
            Digital d = decode(m);
            if (d.names.find("H1") != std::string::npos)
                out.push_back(d);
        }
        return out;
    };
    auto heats = [&] {
        std::vector<double> out;
        for (const ProbeMsg &m : from_client("MSG_FILTER_RACK_HEAT")) {
            // Checked on each answer every time the list is read, so a client answer with other
            // flags fails the test even if its watts are right.
            EXPECT_EQ(m.flags, 3u);
            out.push_back(m.as<NET_FILTER_RackHeat>().watts);
        }
        return out;
    };
    ASSERT_TRUE(probe_.wait_for_type("MSG_FILTER_RACK_HEAT"));
    // The default at start.
    probe_.pump(0.3);
    ASSERT_EQ(heats(), std::vector<double>({300}));
    ASSERT_EQ(heater_writes().size(), 1u);
    // The 0 W entry "Off" gets no output: three names and mask 0x7. The default of 300 is met by
    // H1 + H2 = 100 + 200, which is bits 0 and 1, or 0x3.
    EXPECT_EQ(heater_writes()[0].names, "H1;H2;H3");
    EXPECT_EQ(heater_writes()[0].val, 0x3u);
    EXPECT_EQ(heater_writes()[0].mask, 0x7u);

    // Another sender's broadcast; the client's own answer comes back to it
    // and changes nothing.
    NET_FILTER_RackHeat rh{250};
    probe_.send_struct("MSG_FILTER_RACK_HEAT", MSGFLAG_BROADCAST, nullptr, rh);
    ASSERT_TRUE(wait_until([&] { return heats().size() >= 2; }));
    // A client that took its own answer for a new request would add further answers within this
    // second, so the exact comparison below would fail.
    probe_.pump(1.0);
    EXPECT_EQ(heats(), std::vector<double>({300, 200}));
    ASSERT_EQ(heater_writes().size(), 2u);
    EXPECT_EQ(heater_writes()[1].val, 0x2u);

    // Between passes it waits instead of spinning.
    double before = client_.cpu_seconds();
    probe_.pump(1.0);
    EXPECT_LT(client_.cpu_seconds() - before, 0.5);
}

TEST_F(FilterTest, HeatersBeyond32AreReportedOnce)
{
    std::string extra;
    // 34 heaters of 10 W, two more than a digital message has bits for. The default of 1000 W is
    // above their sum, so all usable ones go on: 32 * 10 = 320, where 34 would give 340.
    for (int i = 0; i < 34; i++)
        extra += "FIL1;RackHeaters;chan;H" + std::to_string(100 + i) + ",10\n";
    ASSERT_TRUE(start(extra + "FIL1;RackHeaters;Default,1000\n")) << client_.err();
    ASSERT_TRUE(probe_.wait_for_type("MSG_FILTER_RACK_HEAT"));
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &x) { return x.name == "MSG_FILTER_RACK_HEAT"; }, kDeadline, &m));
    EXPECT_DOUBLE_EQ(m.as<NET_FILTER_RackHeat>().watts, 320);
    EXPECT_EQ(count_of(client_.err(), "2 rack heaters beyond the first 32"), 1u) << client_.err();
}

TEST_F(FilterTest, ARestartTakesTheSavedStateBack)
{
    ASSERT_TRUE(start("FIL1;BlankTime,0\n")) << client_.err();
    // A change sends the state that the server keeps.
    command(probe_, "MSG_FILTER_CHANGE_BEGIN");
    // The bypass is taken during the change on purpose: the end of the change must not release it,
    // and the status afterwards shows changing false with bypassed still true.
    command(probe_, "MSG_FILTER_BYPASS");
    flow_for(600, 0.3);
    command(probe_, "MSG_FILTER_CHANGE_END");
    ASSERT_TRUE(sync(probe_));
    ASSERT_FALSE(statuses().empty());
    NET_FILTER_Status first = statuses().back();
    EXPECT_FALSE(first.changing);
    EXPECT_TRUE(first.bypassed); // the probe's lock still holds it
    EXPECT_EQ(first.current_filter, 1);
    command(probe_, "MSG_FILTER_UNBYPASS");
    flow_for(600, 1.0);
    // Zero flow stops the volume from growing, and the bypass and release that follow cut the
    // segment, which sends the state with its final volume. Otherwise the exact comparison after
    // the restart could be off by flow counted in between.
    flow(0);
    command(probe_, "MSG_FILTER_BYPASS");
    command(probe_, "MSG_FILTER_UNBYPASS");
    ASSERT_TRUE(sync(probe_));

    ASSERT_TRUE(client_.signal(SIGTERM));
    ASSERT_TRUE(client_.wait_exit());
    probe_.pump(0.3);
    NET_FILTER_Status saved = statuses().back();
    EXPECT_FALSE(saved.bypassed);
    EXPECT_GT(saved.volumes[1], 0.0);
    // Cleared so that statuses().front() below is the first status of the new client and not one
    // of the old.
    probe_.clear();
    ASSERT_TRUE(start_client()) << client_.err();
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_FILTER_STATUS" && m.src == "FIL1" && m.flags == 7; }));
    NET_FILTER_Status back = statuses().front();
    EXPECT_FALSE(back.bypassed);
    EXPECT_EQ(back.current_filter, 1);
    EXPECT_DOUBLE_EQ(back.time_next, saved.time_next);
    EXPECT_DOUBLE_EQ(back.volumes[1], saved.volumes[1]);
    ASSERT_TRUE(sync(probe_));
    EXPECT_EQ(last_rack(), rack_bits(2));
}

TEST_F(FilterTest, APassedAdvanceRunsAtOnceForEveryMissedPeriod)
{
    ASSERT_TRUE(start_station("FIL1;BlankTime,0\nFIL1;FilterTime,1\n"));
    struct Case {
        const char *what;
        int index;
        double next_ago; // seconds before now
        bool taken;
    };
    const Case cases[] = {
        {"three periods missed", 2, 2.5, true},
        {"an index beyond the rack", 9, 2.5, false},
        {"a negative index", -1, 2.5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The state as a former run left it, under the client's name.
        BusProbe former;
        ASSERT_TRUE(former.connect("FIL1"));
        NET_FILTER_Status st{};
        st.current_filter = c.index;
        st.time_started = UTIL_ftime() - 10;
        // With a period of 1 s and the advance due 2.5 s ago, the advances due at -2.5, -1.5 and
        // -0.5 s have been missed. Starting from index 2 that leads to 3, 4 and 5, the index
        // waited for below.
        st.time_next = UTIL_ftime() - c.next_ago;
        for (int i = 0; i < 8; i++)
            st.volumes[i] = 0.5 + i;
        st.volumes[1] = MVC;
        st.V_bypass = 0.25;
        former.send_struct("MSG_FILTER_STATUS", 15, nullptr, st);
        // The former run's own status has reached the probe before it is
        // cleared: only the new client's count below.
        ASSERT_TRUE(probe_.wait_for([&](const ProbeMsg &m) {
            return m.name == "MSG_FILTER_STATUS" && m.src == "FIL1" &&
                   m.as<NET_FILTER_Status>().current_filter == c.index;
        }));
        former.disconnect();
        probe_.clear();
        ASSERT_TRUE(start_client()) << client_.err();
        if (c.taken) {
            ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
                return m.name == "MSG_FILTER_STATUS" && m.src == "FIL1" && m.flags == 15 &&
                       m.as<NET_FILTER_Status>().current_filter == 5;
            })) << client_.err();
            std::vector<NET_FILTER_Status> s = statuses();
            ASSERT_GE(s.size(), 4u);
            EXPECT_EQ(s[0].current_filter, 2);
            EXPECT_EQ(s[0].volumes[1], 0.0); // the missing one starts again
            EXPECT_DOUBLE_EQ(s[0].volumes[0], 0.5);
            EXPECT_DOUBLE_EQ(s[0].V_bypass, 0.25);
            EXPECT_EQ(s[1].current_filter, 3);
            EXPECT_EQ(s[2].current_filter, 4);
            // The missed advances keep their planned times, each starting where the one before
            // ended, and are not all stamped with the moment of the restart.
            EXPECT_DOUBLE_EQ(s[2].time_started, s[1].time_next);
        } else {
            ASSERT_TRUE(client_.wait_stderr("Saved filter state with filter index")) << client_.err();
            ASSERT_TRUE(sync(probe_));
            // Its own rotation (a filter a second) may have moved on since:
            // nothing of the saved state is taken.
            for (const NET_FILTER_Status &s : statuses()) {
                EXPECT_NE(s.current_filter, c.index);
                EXPECT_NE(s.volumes[0], 0.5);
                EXPECT_NE(s.V_bypass, 0.25);
            }
            std::vector<Digital> r = rack_outputs();
            ASSERT_FALSE(r.empty());
            // The first rack write decides: a client that refused the state starts its own
            // rotation, which without a blank period opens Filter2.
            EXPECT_EQ(r.front().val, rack_bits(2));
        }
        ASSERT_TRUE(client_.signal(SIGTERM));
        ASSERT_TRUE(client_.wait_exit());
        EXPECT_EQ(client_.exit_code(), 0) << client_.err();
    }
}

TEST_F(FilterTest, StartsEndWithItsOwnStatuses)
{
    std::string ro = test_path("rolog");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    // A read-only mount stops writing even for root, which permission bits would not. The mount
    // itself needs the privilege to do so, and the test fails here without it.
    ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k"), 0)
        << strerror(errno);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool server;
        std::string log_dir;
        int code;
        const char *diag;
    };
    const Case cases[] = {
        {"no prefix", {}, false, log_dir_, 1, "Usage:"},
        {"unknown prefix", {"NOPE"}, false, log_dir_, 3, "Unable to find prefix \"NOPE\", aborting"},
        {"no server", {"FIL1"}, false, log_dir_, 4, "Unable to initialize serial server and message links"},
        {"unwritable log directory", {"FIL1"}, true, ro, 8, "Unable to open log file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Process server, client;
        // The configuration is written twice: the server starts with the writable log directory,
        // and the client then reads the second version with its own section and the case's
        // directory. So an unwritable directory hits the client alone.
        ASSERT_TRUE(write_vak_conf("Disk;LogDir," + log_dir_ + "\n"));
        if (c.server) {
            ASSERT_TRUE(start_server(server));
        }
        ASSERT_TRUE(write_vak_conf("Disk;LogDir," + c.log_dir + "\nFIL1;fil;name,FIL1\n"));
        ASSERT_TRUE(client.start(kClient, c.args));
        ASSERT_TRUE(client.wait_exit());
        EXPECT_EQ(client.exit_code(), c.code) << client.err();
        EXPECT_NE(client.err().find(c.diag), std::string::npos) << client.err();
        if (c.server) {
            server.signal(SIGTERM);
            ASSERT_TRUE(server.wait_exit());
        }
    }
}

} // namespace
