// Shared I/O variables between real client processes: a publisher of 70
// inputs, a reader that logs what its registry holds, a setter, and an
// executor that starts late.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "busprobe.h"
#include "fixture_sim.h"
#include "harness.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "proc.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// One simulated instrument and the client process that reads it. The members are destroyed in
// reverse order, so the process object goes before the device whose link it was given.
struct Client {
    FixtureSim sim;
    Process proc;
};

// Prepares three clients but launches none: each test picks who starts and in what order, which is
// what the late executor test depends on. The probe sits on the same bus and both watches the
// traffic and triggers the reader's log.
class IoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_dir_ = test_path("log");
        ASSERT_EQ(mkdir(log_dir_.c_str(), 0755), 0);
        for (const char *n : {"PUB", "RDR", "EXE"}) {
            auto c = std::make_unique<Client>();
            // The devices start before the configuration is built, because each client's section
            // needs its link path.
            ASSERT_TRUE(c->sim.start(std::string("tty") + n));
            c->sim.set_period(0.2);
            clients_[n] = std::move(c);
        }
        std::string conf = "Disk;StationID,tst\nDisk;LogDir," + log_dir_ + "\n";
        for (auto &[n, c] : clients_)
            conf += fixture_conf(n, c->sim.link_path());
        // Configuration children are kept sorted: two digits keep them in
        // channel order.
        for (int i = 0; i < 70; i++) {
            char name[8];
            snprintf(name, sizeof name, "in%02d", i);
            conf += std::string("PUB;var;") + name + ";chan," + std::to_string(i) + "\n";
        }
        // The watched names cover both ends of the first 64 inputs and the last of the remaining
        // six. The two sets give one value for a calibrated output and one for a plain output.
        conf += "RDR;Watch,in00;in63;in69\nRDR;Set;pumpA,2.5\nRDR;Set;pumpB,7\n";
        conf += "EXE;Out;pumpA;cal,1;2\nEXE;Out;pumpB;chan,x\n";
        ASSERT_TRUE(write_vak_conf(conf));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        // The probe joins before any client runs, so that it can see their first messages.
        ASSERT_TRUE(probe_.connect("PROBE"));
    }

    // The name must be one of the three from SetUp: any other would make operator[] insert a null
    // pointer, which is then dereferenced.
    void start(const std::string &n)
    {
        ASSERT_TRUE(clients_[n]->proc.start("vak2.fixture", {n}, {.name = n}));
        ASSERT_TRUE(wait_until([&] { return clients_[n]->sim.streaming(); })) << clients_[n]->proc.err();
    }

    // The reader's latest monitor record, asked for through the bus.
    std::string watched()
    {
        // The requested time is the same on every call, so a fresh record can only be told by the
        // growing count.
        size_t before = log_records(log_dir_, "RDR", "RDRm").size();
        NET_LOG_MonitorSnapshot ms{};
        ms.montime = 1500000000.0;
        probe_.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
        std::vector<std::string> recs;
        bool ok = wait_until([&] {
            // The flush is repeated on each poll, since the record may not be written yet when an
            // earlier flush arrives.
            probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
            recs = log_records(log_dir_, "RDR", "RDRm");
            return recs.size() > before;
        });
        // An empty string means that no new record came in time; callers poll again.
        return ok ? recs.back() : "";
    }

    std::map<std::string, std::unique_ptr<Client>> clients_;
    Process server_, seriald_;
    BusProbe probe_;
    std::string log_dir_;
};

} // namespace

TEST_F(IoTest, InputsTravelSixtyFourAtATimeAndGoWithTheirOwner)
{
    start("RDR");
    start("PUB");
    ProbeMsg first, second;
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_IO_INSTANT" && m.as<NET_IO_MultiReal>().n == 64; },
        kDeadline, &first));
    // Batches repeat with each cycle, so the equal curtime ties the six left over (70 - 64) to the
    // same cycle as the 64 found above.
    ASSERT_TRUE(probe_.wait_for(
        [&](const ProbeMsg &m) {
            return m.name == "MSG_IO_INSTANT" && m.as<NET_IO_MultiReal>().curtime == first.as<NET_IO_MultiReal>().curtime &&
                   m.as<NET_IO_MultiReal>().n == 6;
        },
        kDeadline, &second));
    NET_IO_MultiReal a = first.as<NET_IO_MultiReal>(), b = second.as<NET_IO_MultiReal>();
    EXPECT_STREQ(a.chans[0].name, "in00");
    EXPECT_STREQ(a.chans[63].name, "in63");
    EXPECT_STREQ(b.chans[0].name, "in64");
    EXPECT_STREQ(b.chans[5].name, "in69");
    EXPECT_EQ(b.chans[6].name[0], '\0');
    // The inputs read the same report, shifted by their channel number.
    EXPECT_DOUBLE_EQ(b.chans[5].val - a.chans[0].val, 69.0);
    EXPECT_TRUE(probe_.wait_for_type("MSG_IO_RUNNINGAVG"));

    // The reader's registry holds the publisher's values...
    std::string rec;
    ASSERT_TRUE(wait_until([&] {
        rec = watched();
        // The second condition is needed because an empty record also lacks the in69 text and
        // would pass the first alone.
        return rec.find("in69=9.999e-99") == std::string::npos && rec.find("in00=") != std::string::npos;
    })) << rec << clients_["RDR"]->proc.err();
    EXPECT_EQ(rec.find("in63=9.999e-99"), std::string::npos) << rec;

    // ...until the publisher is killed and the server announces its end.
    ASSERT_TRUE(clients_["PUB"]->proc.signal(SIGKILL));
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_NOTIFY_CLIENT_TERMINATE" && m.src == "PUB"; }));
    ASSERT_TRUE(wait_until([&] {
        rec = watched();
        // Matching the three as one string also checks that they follow the order of the Watch
        // line.
        return rec.find("in00=9.999e-99 in63=9.999e-99 in69=9.999e-99") != std::string::npos;
    })) << rec;
}

TEST_F(IoTest, AnExecutorThatStartsLateGetsTheRememberedOutputs)
{
    start("RDR");
    // Once this set is on the bus with no executor running, EXE can only learn the value from what
    // was remembered.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_IO_SET_REAL" && m.src == "RDR" && std::string(m.as<NET_IO_Real>().name) == "pumpB";
    }));
    start("EXE");
    Process &exe = clients_["EXE"]->proc;
    // Calibrated on the executor's side.
    EXPECT_TRUE(exe.wait_stderr("Output pumpA set to 6"));
    EXPECT_TRUE(exe.wait_stderr("Output pumpB set to 7"));
    // One answer per remembered output.
    probe_.pump(0.5);
    // The text counted leaves out the value, so a second answer with a different number would fail
    // here too.
    EXPECT_EQ(count_of(exe.err(), "Output pumpA set to"), 1u);
}
