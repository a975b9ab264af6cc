// The display aggregator in the real daemon: the summary before any
// message, the station code, the tag rule against registered instruments,
// a wind channel twice in one batch, and a batch count past the payload.
#include <gtest/gtest.h>

#include <cstring>

#include "busprobe.h"
#include "control_fixture.h"
#include "net_ds/common.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/io.h"
#include "net_ds/server.h"
#include "station.h"

using namespace vaktest;

namespace {

void register_tags(BusProbe &p, std::initializer_list<const char *> tags)
{
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    strncpy(ii.type, "probe", sizeof ii.type - 1);
    int i = 0;
    for (const char *t : tags)
        strncpy(ii.tags[i++].tag, t, sizeof ii.tags[0].tag - 1);
    VAKMSG_register_instrument(p.link(), &ii);
}

class ControlAggregator : public ::testing::Test {
protected:
    // The next summary whose predicate holds.
    NET_DISPAGGREGATOR_All next(const std::function<bool(const NET_DISPAGGREGATOR_All &)> &pred)
    {
        ProbeMsg m;
        EXPECT_TRUE(probe_.wait_for([&](const ProbeMsg &r) {
            return r.src == "VAK-CONTROL" && r.name == "MSG_DISPAGGREGATOR_ALL" &&
                   pred(r.as<NET_DISPAGGREGATOR_All>());
        }, kDeadline, &m));
        return m.as<NET_DISPAGGREGATOR_All>();
    }
    Process server_, ctl_;
    BusProbe probe_;
};

TEST_F(ControlAggregator, SummaryAndTheTagRule)
{
    ASSERT_TRUE(write_control_conf("Control;Summary;Type,DISPLAYAGGREGATOR\n"));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    ASSERT_TRUE(start_control(ctl_));
    NET_DISPAGGREGATOR_All a = next([](const NET_DISPAGGREGATOR_All &) { return true; });
    EXPECT_STREQ(a.station, "TST");
    EXPECT_EQ(a.n_avgs, 60u);
    EXPECT_EQ(a.cncc.full_avg, MVC);
    EXPECT_EQ(a.bap[0].in, MVC);
    EXPECT_EQ(a.wind_d.t_min, -1);

    BusProbe cpc, plain, psap;
    ASSERT_TRUE(cpc.connect("CPC"));
    register_tags(cpc, {"cncc", "cnca"});
    ASSERT_TRUE(plain.connect("CPC2"));
    register_tags(plain, {});
    ASSERT_TRUE(psap.connect("PSAP"));
    register_tags(psap, {"other"});
    // Registered before any message counts: a kept registration reaches
    // the daemon first.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.src == "PSAP" && m.name == "MSG_SERVER_INSTRUMENTINFO"; }));

    cpc.send_struct("MSG_COMMON_CNC_AVERAGE", MSGFLAG_BROADCAST, nullptr, NET_COMMON_CNC_Avg{100, 10});
    plain.send_struct("MSG_COMMON_CNC_AVERAGE", MSGFLAG_BROADCAST, nullptr, NET_COMMON_CNC_Avg{101, 30});
    psap.send_struct("MSG_COMMON_PSAP_AVERAGE", MSGFLAG_BROADCAST, nullptr, NET_COMMON_PSAP_Avg{100, {{1, 2, 3}}});
    NET_IO_MultiReal mr{};
    mr.curtime = 200;
    strcpy(mr.chans[0].name, "WS");
    mr.chans[0].val = 2;
    strcpy(mr.chans[1].name, "WS");
    mr.chans[1].val = 4;
    mr.n = 2;
    probe_.send_struct("MSG_IO_AVG", MSGFLAG_BROADCAST, nullptr, mr);
    mr.n = 1000;
    mr.chans[0].val = 6;
    mr.chans[1].val = 6;
    probe_.send_struct("MSG_IO_AVG", MSGFLAG_BROADCAST, nullptr, mr);
    // One source with both tags feeds both rings; the untagged one neither.
    a = next([](const NET_DISPAGGREGATOR_All &s) { return s.cnca.full_avg == 10 && s.wind_s.max == 6; });
    EXPECT_EQ(a.cncc.full_avg, 10);
    EXPECT_EQ(a.cncc.t_min, 100);
    EXPECT_EQ(a.cnca.max, 10);
    EXPECT_EQ(a.bap[0].full_avg, MVC);
    EXPECT_DOUBLE_EQ(a.wind_s.full_avg, 18.0 / 4);
    EXPECT_TRUE(ctl_.running());
}

} // namespace
