// The AE31 client as a real process with the server, the serial daemon and
// the AE31 simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ae31_sim.h"
#include "client_station.h"
#include "harness.h"
#include "net_ds/aethalometer.h"
#include "wait_until.h"

using namespace vaktest;

// A record "a" and a kept report at every report, none on new averages;
// Channels 3 gives three columns a family and missing channels beyond; a
// report short of the channels ends comms.
TEST(AethalometerTest, RecordAtEveryReportAndNoneOnNewAverages)
{
    Ae31Sim sim;
    Ae31Model m;
    m.channels = 3;
    m.numeric_first = true;
    sim.set_model(m);
    ASSERT_TRUE(sim.start("ttyAE31"));
    sim.set_period(0.3);
    ClientStation st;
    ASSERT_TRUE(st.start("vak2.aethalometer", "AE31", sim.link_path(), "AE31;Channels,3\n")) << st.client.err();
    ASSERT_TRUE(st.wait_status("MSG_AETHALOMETER_STATUS", true)) << st.client.err();
    ASSERT_TRUE(wait_until([&] {
        st.probe.pump(0.1);
        return st.of("MSG_AETHALOMETER_REPORT").size() >= 3;
    }));
    // The control daemon's new average and monitor messages write nothing,
    // while the reports go on.
    NET_LOG_NewAverage na{};
    na.starttime = 1500000000.0;
    st.probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    NET_LOG_MonitorSnapshot ms{};
    ms.montime = na.starttime;
    st.probe.send_struct("MSG_LOG_MONITOR_RECORD", MSGFLAG_BROADCAST, nullptr, ms);
    st.probe.pump(1.5);
    sim.set_period(0);
    st.probe.pump(1.0);
    const size_t reports = st.of("MSG_AETHALOMETER_REPORT").size();
    std::vector<std::string> recs;
    ASSERT_TRUE(wait_until([&] { return (recs = st.records("a")).size() == reports; }))
        << recs.size() << " records for " << reports << " reports (the first is the start's)";

    NET_AETHALOMETER_Report r = st.of("MSG_AETHALOMETER_REPORT").back().as<NET_AETHALOMETER_Report>();
    const double nm[3] = {370, 470, 520};
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.wavelengths[i], i < 3 ? nm[i] : MVC);
        EXPECT_EQ(r.conc[i], i < 3 ? m.conc(i) : MVC);
        EXPECT_EQ(r.attn[i], i < 3 ? m.attn(i) : MVC);
    }
    EXPECT_EQ(r.Q, m.Q);
    std::vector<std::string> c = record_columns(recs.back());
    ASSERT_EQ(c.size(), 2u + 6 * 3) << recs.back();
    EXPECT_EQ(atof(c[0].c_str()), m.Q);
    EXPECT_EQ(atof(c[1].c_str()), m.fraction);
    EXPECT_EQ(atof(c[2].c_str()), m.conc(0));
    EXPECT_NEAR(atof(c[5].c_str()), m.attn(0), 0.0005);
    EXPECT_EQ(st.headers("Wavelength;0,470;Magee Aethalometer AE31").size(), 6u);

    m.channels = 2;
    sim.set_model(m);
    sim.set_period(0.3);
    ASSERT_TRUE(st.probe.wait_monitor("AE31: Comms lost")) << st.client.err();
    EXPECT_TRUE(st.wait_status("MSG_AETHALOMETER_STATUS", false));
    ASSERT_TRUE(st.stop()) << st.client.err();
}

// Silence for the time base plus a minute loses the instrument; its next
// report restores it.
TEST(AethalometerTest, SlowSilenceForTheTimeBasePlusAMinute)
{
    Ae31Sim sim;
    ASSERT_TRUE(sim.start("ttyAE31"));
    sim.set_period(0.5);
    ClientStation st;
    ASSERT_TRUE(st.start("vak2.aethalometer", "AE31", sim.link_path(), "AE31;Timebase,0\n")) << st.client.err();
    ASSERT_TRUE(st.wait_status("MSG_AETHALOMETER_STATUS", true)) << st.client.err();
    st.probe.clear();
    sim.set_silent(true);
    const time_t silent = time(nullptr);
    ASSERT_TRUE(st.probe.wait_monitor("AE31: Comms lost", 150.0)) << st.client.err();
    EXPECT_GE(time(nullptr) - silent, 115) << "Timebase 0 reads as 1 minute";
    sim.set_silent(false);
    ASSERT_TRUE(st.probe.wait_monitor("AE31: Comms restored", 30.0)) << st.client.err();
}
