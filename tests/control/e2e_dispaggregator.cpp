// The display aggregator in the real daemon: the summary before any
// message, the station code, the tag rule against registered instruments,
// a wind channel twice in one batch, a batch count past the payload, and
// averages that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "busprobe.h"
#include "control_fixture.h"
#include "net_ds/common.h"
#include "net_ds/dispaggregator.h"
#include "net_ds/io.h"
#include "net_ds/server.h"
#include "station.h"

using namespace vaktest;

namespace {

// Sends p's instrument registration over its link, filling the tag slots in list order. An empty
// list registers an instrument with no tags, which the tag rule needs as its negative case. p must
// already be connected.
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
        // A timeout is recorded but does not stop the test, because gtest's ASSERT macros cannot
        // be used in a function that returns a value. The caller then gets the payload of a
        // default ProbeMsg, and its own checks fail too.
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
    // N_Avg is left out here, so the 60 averages expected below are the default.
    ASSERT_TRUE(write_control_conf("Control;Summary;Type,DISPLAYAGGREGATOR\n"));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    ASSERT_TRUE(start_control(ctl_));
    NET_DISPAGGREGATOR_All a = next([](const NET_DISPAGGREGATOR_All &) { return true; });
    EXPECT_STREQ(a.station, "TST");
    EXPECT_EQ(a.n_avgs, 60u);
    // With no data yet, averages and instant values read MVC and the time of a minimum reads -1.
    EXPECT_EQ(a.cncc.full_avg, MVC);
    EXPECT_EQ(a.bap[0].in, MVC);
    EXPECT_EQ(a.wind_d.t_min, -1);

    BusProbe cpc, plain, psap;
    // Three senders: one with both counter tags, one with none, and one whose tag belongs to no
    // ring checked here.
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
    // If the untagged source were counted, the cncc average would be (10 + 30) / 2 = 20 instead of
    // 10.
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
    // The count now claims far more channels than are filled in; the two named ones must still be
    // taken.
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
    // Both WS entries of each batch count as samples of their own: 2 + 4 + 6 + 6 = 18 over 4.
    // Keeping just one entry per batch would give another mean.
    EXPECT_DOUBLE_EQ(a.wind_s.full_avg, 18.0 / 4);
    EXPECT_TRUE(ctl_.running());
}

TEST_F(ControlAggregator, ValuesThatAreNotFiniteCountAsMissing)
{
    // A ring of three averages, so the fourth message pushes out the first.
    ASSERT_TRUE(write_control_conf("Control;Summary;Type,DISPLAYAGGREGATOR\nControl;Summary;N_Avg,3\n"));
    ASSERT_TRUE(start_server(server_)) << server_.err();
    ASSERT_TRUE(probe_.connect("PROBE"));
    ASSERT_TRUE(start_control(ctl_));
    BusProbe neph;
    ASSERT_TRUE(neph.connect("NEPH"));
    register_tags(neph, {"ref"});
    // The registration has to be seen before the averages go out, since the tag decides whether
    // they are used.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.src == "NEPH" && m.name == "MSG_SERVER_INSTRUMENTINFO"; }));

    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // One column per ring; the last one only says that all four arrived.
    struct Ring {
        // One value per message, with start times 100 to 103.
        double vals[4];
        // Expected results over the values at 101 to 103, once the first has left the ring.
        double mean, min, max;
        FTIME t_min, t_max;
    };
    // The value that is not finite comes first, so it is also the one displaced. A running sum
    // that had taken it in would stay spoiled, as infinity minus infinity is NaN. In the last row
    // the mean is (1 + 1 + 4) / 3 = 2, and of the equal minima at 101 and 102 the earlier gives
    // the time.
    const Ring rings[] = {
        {{inf, 10, 20, 30}, 20, 10, 30, 101, 103},   // overwrites where the infinity would be
        {{nan, 50, 20, 10}, 80.0 / 3, 10, 50, 103, 101},
        {{-inf, 1, 2, 3}, 2, 1, 3, 101, 103},
        {{1, 1, 1, 4}, 2, 1, 4, 101, 103},
    };
    for (int k = 0; k < 4; k++) {
        NET_COMMON_Neph_Avg a{};
        a.start_time = 100 + k;
        a.avg.bsp[0] = rings[0].vals[k];
        a.avg.bsp[1] = rings[1].vals[k];
        a.avg.bbsp[0] = rings[2].vals[k];
        a.avg.bsp[2] = rings[3].vals[k];
        neph.send_struct("MSG_COMMON_NEPH_AVERAGE", MSGFLAG_BROADCAST, nullptr, a);
    }
    NET_COMMON_Neph_Instant in{};
    in.in.bsp[0] = inf;
    in.ra.bsp[0] = nan;
    // A finite marker in the last message sent: the summary that shows 7 is the one to check.
    in.in.bsp[2] = 7;
    neph.send_struct("MSG_COMMON_NEPH_INSTANT", MSGFLAG_BROADCAST, nullptr, in);

    NET_DISPAGGREGATOR_All s = next([](const NET_DISPAGGREGATOR_All &x) { return x.bsp[2].in == 7; });
    // Same order as the rows of rings, which the loop pairs by index.
    const NET_DISPAGGREGATOR_One got[] = {s.bsp[0], s.bsp[1], s.bbsp[0], s.bsp[2]};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(got[i].full_avg, rings[i].mean);
        EXPECT_EQ(got[i].min, rings[i].min);
        EXPECT_EQ(got[i].max, rings[i].max);
        EXPECT_EQ(got[i].t_min, rings[i].t_min);
        EXPECT_EQ(got[i].t_max, rings[i].t_max);
    }
    // Infinity and NaN as instant values are reported as missing as well.
    EXPECT_EQ(s.bsp[0].in, MVC);
    EXPECT_EQ(s.bsp[0].ra, MVC);
}

} // namespace
