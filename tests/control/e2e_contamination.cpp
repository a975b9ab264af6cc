// The contamination builtin in the real daemon: an impactor pressure drop
// from the bus bypasses the station, the kept state reaches later peers,
// and CNC samples count only from a tagged source.
#include <gtest/gtest.h>

#include <cstring>

#include "busprobe.h"
#include "control_fixture.h"
#include "net_ds/common.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "net_ds/server.h"
#include "station.h"

using namespace vaktest;

namespace {

// Runs the server and the control daemon as real processes and watches them through a probe on the
// bus. The launch step brings the daemon to its clean starting state and empties the probe, so
// what a test then sees follows from its own messages. One test drives a pressure over its limit
// and back and checks the bypass along with what late peers receive; the other sends the same
// particle count from an untagged and a tagged peer.
constexpr const char *kCtl = "VAK-CONTROL";

// The source is checked as well as the type, since a peer may broadcast the same types.
bool from_ctl(const ProbeMsg &m, const char *name)
{
    return m.src == kCtl && m.name == name;
}

// Goes out as a broadcast from the probe, so the daemon learns the value as it would from a real
// I/O program. The last byte of the name stays 0.
void send_real(BusProbe &p, const char *name, double val)
{
    NET_IO_MultiReal mr{};
    strncpy(mr.chans[0].name, name, sizeof mr.chans[0].name - 1);
    mr.chans[0].val = val;
    mr.n = 1;
    p.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
}

class ControlContam : public ::testing::Test {
protected:
    // The probe connects before the daemon starts, so it can see the daemon's first messages.
    // Failed assertions return from here without ending the test that called it.
    void launch(const std::string &entry)
    {
        ASSERT_TRUE(write_control_conf(entry));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        ASSERT_TRUE(start_control(ctl_));
        // The start's clean state, and the valve's post-init setting.
        ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
            return from_ctl(m, "MSG_LOG_AVG_BYPASS") && !m.as<NET_LOG_AVG_Bypass>().bypassed;
        }));
        ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_IO_SET_DIGITAL"); }));
        // The tests wait for these same two types again, and one counts bypass messages. Left in
        // place, the start's messages could be taken for answers.
        probe_.clear();
    }
    Process server_, ctl_;
    BusProbe probe_;
};

TEST_F(ControlContam, ImpactorBypassAndTheKeptState)
{
    launch("Control;Contam;Type,CONTAMINATION\nControl;Contam;dP_NephImpactor;Max,10\n");
    // 12 is above the configured maximum of 10.
    send_real(probe_, "Pd_P11", 12);
    ProbeMsg dig, filt, kept;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_IO_SET_DIGITAL"); }, kDeadline, &dig));
    auto d = dig.as<NET_IO_DigitalOut>();
    EXPECT_STREQ(d.info[0].name, "AnalyzerBypass");
    EXPECT_EQ(d.val, 0u);
    // The full mask drives all 32 bits, and the value 0 clears them.
    EXPECT_EQ(d.mask, 0xFFFFFFFFu);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_FILTER_BYPASSMULTI");
    }, kDeadline, &filt));
    EXPECT_EQ(filt.as<NET_IO_LockID>().id, 1);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_LOG_AVG_BYPASS"); }, kDeadline, &kept));
    EXPECT_TRUE(kept.as<NET_LOG_AVG_Bypass>().bypassed);
    EXPECT_EQ(kept.as<NET_LOG_AVG_Bypass>().flush_until, -1);
    // The save flag has the server keep the message, which is what lets the late peer below
    // receive it.
    EXPECT_EQ(kept.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    ASSERT_TRUE(probe_.wait_monitor("Neph impactor dP too high, analyzers bypassed.  Check the manual ball valve"));

    // A peer that comes later gets the kept state.
    {
        BusProbe late;
        ASSERT_TRUE(late.connect("LATE"));
        ASSERT_TRUE(late.wait_for([](const ProbeMsg &m) {
            return from_ctl(m, "MSG_LOG_AVG_BYPASS") && m.as<NET_LOG_AVG_Bypass>().bypassed;
        }));
    }

    // Below 90 % the own lock 1 keeps the bypass.
    send_real(probe_, "Pd_P11", 8);
    // 8 lies below 9, which is 90 % of the maximum of 10, so the contamination lock goes. The
    // station is released only after the override sent next.
    ASSERT_TRUE(probe_.wait_monitor(
        "Neph impactor dP contam lock released, manual override requried for complete unbypass"));
    probe_.send("MSG_CONTAMINATION_UNBYPASSOVERRIDE", MSGFLAG_BROADCAST);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_LOG_AVG_BYPASS") && !m.as<NET_LOG_AVG_Bypass>().bypassed;
    }));
    // Counted once the release has been seen, so the count spans the whole cycle since the launch.
    // Exactly one bypassed message means that neither the pressure's return nor the override
    // announced the bypass again.
    size_t on = 0;
    for (const ProbeMsg &m : probe_.received())
        on += from_ctl(m, "MSG_LOG_AVG_BYPASS") && m.as<NET_LOG_AVG_Bypass>().bypassed;
    EXPECT_EQ(on, 1u);
    // The kept message must have been replaced by the release, or a new peer would believe the
    // station still bypassed.
    BusProbe later;
    ASSERT_TRUE(later.connect("LATER"));
    ASSERT_TRUE(later.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_LOG_AVG_BYPASS") && !m.as<NET_LOG_AVG_Bypass>().bypassed;
    }));
}

TEST_F(ControlContam, CncSamplesCountOnlyFromATaggedSource)
{
    launch("Control;Contam;Type,CONTAMINATION\nControl;Contam;CNC;Samples,1\nControl;Contam;CNC;Dirty,1000\n"
           "Control;Contam;CNC;Tag,cnc\n");
    // 5000 is over the dirty limit of 1000, and with Samples at 1 a single message is enough to
    // trip it.
    NET_COMMON_CNC_Instant c{};
    c.in = 5000;
    c.ra = MVC;
    BusProbe untagged;
    ASSERT_TRUE(untagged.connect("CPCU"));
    untagged.send_struct("MSG_COMMON_CNC_INSTANT", MSGFLAG_BROADCAST, nullptr, c);
    // A later message of the same peer is answered, so the sample was seen.
    untagged.send("MSG_CONTAMINATION_BYPASS", MSGFLAG_BROADCAST);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_LOG_AVG_BYPASS"); }));
    // The absence proves something because both messages came over one connection, in order: the
    // bypass was answered, so the earlier sample had been handled.
    EXPECT_EQ(probe_.count("MSG_LOG_AVG_CONTAMINATION", kCtl), 0u);

    BusProbe tagged;
    ASSERT_TRUE(tagged.connect("CPCT"));
    NET_SERVER_InstrumentInfo ii{};
    strcpy(ii.type, "cpc");
    strcpy(ii.tags[0].tag, "cnc");
    // The tag must be registered before the sample is sent, because the daemon accepts samples by
    // the tag of their source. This "cnc" matches the entry's Tag setting.
    VAKMSG_register_instrument(tagged.link(), &ii);
    tagged.send_struct("MSG_COMMON_CNC_INSTANT", MSGFLAG_BROADCAST, nullptr, c);
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_LOG_AVG_CONTAMINATION"); },
                                kDeadline, &m));
    EXPECT_TRUE(m.as<NET_LOG_AVG_Contamination>().contaminated);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_LOG_AVG_CONTAM_FLAGS"); },
                                kDeadline, &m));
    EXPECT_EQ(m.as<NET_LOG_AVG_ContamFlags>().flags, 3);
}

} // namespace
