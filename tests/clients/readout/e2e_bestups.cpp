// The UPS client as a real process: the server, the serial daemon,
// vak2.bestups and the UPS simulator on a pseudo-terminal, watched through
// a bus probe, the simulator's transcript and the data log. A page ends on
// 5 s of silence, so every case here is slow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_station.h"
#include "harness.h"
#include "net_ds/bestups.h"
#include "ups_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

class BestUpsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyUPS")); }

    void start(const std::string &extra)
    {
        ASSERT_TRUE(st_.start("vak2.bestups", "UPS", sim_.link_path(), extra)) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_BESTUPS_STATUS", true, 40.0)) << st_.client.err();
    }

    // Index in the probe's messages of the first after `from` that pred
    // takes, -1 when none.
    long find(long from, const std::function<bool(const ProbeMsg &)> &pred)
    {
        std::vector<ProbeMsg> r = st_.probe.received();
        for (long i = from + 1; i < (long)r.size(); i++)
            if (pred(r[(size_t)i]))
                return i;
        return -1;
    }

    long monitor_at(const std::string &text, long from = -1)
    {
        return find(from, [&](const ProbeMsg &m) {
            return m.name == "MSG_LOG_MONITOR" && std::string(m.payload.begin(), m.payload.end()).find(text) !=
                                                      std::string::npos;
        });
    }

    long flush_at(long from)
    {
        return find(from, [](const ProbeMsg &m) { return m.name == "MSG_LOG_FLUSH" && m.src == "UPS"; });
    }

    UpsSim sim_;
    ClientStation st_;
};

// The log-in and "PR 79 1", the page's values, the inverter turning on and
// off with one flush request after each text, the flags of the interval in
// F2, and the access code nowhere else.
TEST_F(BestUpsTest, SlowLoginPageInverterAndRecords)
{
    start("UPS;AccessCode,4817\n");
    // The status can come before the last start command is in.
    ASSERT_TRUE(sim_.wait_lines(3)) << sim_.received();
    std::vector<std::string> l = sim_.received_lines();
    EXPECT_EQ(l[0], "PW4817");
    EXPECT_EQ(l[1], "PR 79 1");
    EXPECT_EQ(l[2], "S");
    std::vector<ProbeMsg> in = st_.of("MSG_BESTUPS_INSTANT");
    ASSERT_EQ(in.size(), 1u);
    NET_BESTUPS_Parameters p = in[0].as<NET_BESTUPS_Parameters>();
    EXPECT_EQ(p.V_in, 231.5);
    EXPECT_EQ(p.runtime, 720);
    EXPECT_EQ(p.VA_out, 500);
    EXPECT_TRUE(p.ready);
    EXPECT_FALSE(p.inverter);
    EXPECT_TRUE(p.charger);
    EXPECT_EQ(in[0].flags, 1u);
    EXPECT_EQ(monitor_at("Inverter"), -1) << "off at start says nothing";

    // A fresh interval, then one read on the inverter.
    ASSERT_TRUE(st_.new_average(1500000000.0, "MSG_BESTUPS_AVERAGE"));
    UpsSim::Model m;
    m.inverter = "On";
    m.runtime = "2h";
    sim_.set_model(m);
    ASSERT_TRUE(st_.probe.wait_monitor("UPS: Inverter turned ON", 40.0)) << st_.client.err();
    m.inverter = "Off";
    sim_.set_model(m);
    ASSERT_TRUE(st_.probe.wait_monitor("UPS: Inverter turned OFF", 40.0)) << st_.client.err();
    st_.probe.pump(0.5);
    long on = monitor_at("UPS: Inverter turned ON"), off = monitor_at("UPS: Inverter turned OFF");
    long f1 = flush_at(on), f2 = flush_at(off);
    EXPECT_GT(f1, on);
    EXPECT_LT(f1, off) << "one flush after the ON text";
    EXPECT_GT(f2, off);
    EXPECT_EQ(flush_at(f1), f2) << "one flush each";
    EXPECT_EQ(flush_at(f2), -1);

    ProbeMsg am;
    ASSERT_TRUE(st_.new_average(1500000060.0, "MSG_BESTUPS_AVERAGE", &am));
    NET_BESTUPS_Parameters a = am.as<NET_BESTUPS_Parameters>();
    EXPECT_TRUE(a.inverter);
    EXPECT_TRUE(a.charger);
    EXPECT_TRUE(a.ready);
    EXPECT_EQ(a.runtime, 7200);
    EXPECT_NEAR(a.V_in, 231.5, 1e-9);
    std::vector<std::string> rec = st_.record_at("a", 1500000060.0);
    ASSERT_EQ(rec.size(), 13u);
    EXPECT_EQ(rec[0], "0000");
    EXPECT_EQ(rec[1], "0006") << "inverter on in one read, charger on";
    EXPECT_EQ(rec[2], "231.5");
    EXPECT_EQ(rec[11], "007200");
    ASSERT_EQ(st_.headers("colhdr;UPSa").size(), 1u);
    EXPECT_NE(st_.headers("colhdr;UPSa")[0].find(";F1_UPS;F2_UPS;V1_UPS;V2_UPS;V3_UPS;A1_UPS;A2_UPS;C_UPS;VA1_UPS;"
                                                 "VA2_UPS;PCT_UPS;S_UPS;T_UPS"),
              std::string::npos)
        << st_.headers("colhdr;UPSa")[0];
    EXPECT_EQ(st_.headers("revision"),
              (std::vector<std::string>{"!fil;vak2;revision,$Revision: 3210 $ Aug 21 2014 14:24:03"}));

    for (const std::string &t : st_.probe.monitor_texts())
        EXPECT_EQ(t.find("4817"), std::string::npos) << t;
    for (const std::string &r : log_lines(st_.log_dir, "UPS"))
        EXPECT_EQ(r.find("4817"), std::string::npos) << r;
    EXPECT_EQ(st_.client.err().find("4817"), std::string::npos);
    EXPECT_EQ(st_.client.err().find("AccessCode"), std::string::npos);
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}

// Without AccessCode: one note at start and no log-in; a page without a
// single tag loses comms.
TEST_F(BestUpsTest, SlowNoAccessCodeAndPageWithoutTags)
{
    start("");
    // The status can come before the last start command is in.
    ASSERT_TRUE(sim_.wait_lines(2)) << sim_.received();
    std::vector<std::string> l = sim_.received_lines();
    EXPECT_EQ(l[0], "PR 79 1");
    EXPECT_EQ(l[1], "S");
    EXPECT_NE(st_.client.err().find("No AccessCode set"), std::string::npos) << st_.client.err();
    UpsSim::Model m;
    m.no_tags = true;
    sim_.set_model(m);
    ASSERT_TRUE(st_.probe.wait_monitor("UPS: Comms lost", 40.0)) << st_.client.err();
    ASSERT_TRUE(st_.wait_status("MSG_BESTUPS_STATUS", false)) << st_.client.err();
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}

} // namespace

namespace {

// The time of the n-th log-in line heard after index from, and of the last
// status request before it; false when there is none.
bool login_after(const std::vector<UpsSim::Heard> &h, size_t from, size_t *at, double *t_login, double *t_request)
{
    for (size_t i = from; i < h.size(); i++) {
        if (h[i].line != "PW4817")
            continue;
        for (size_t j = i; j-- > 0;)
            if (h[j].line == "S") {
                *at = i;
                *t_login = h[i].t;
                *t_request = h[j].t;
                return true;
            }
    }
    return false;
}

} // namespace

// A lost UPS is logged in again only after the 10 s pause that follows a
// good attempt, and after a failed restore only after 30 s. Each gap runs
// from the request of the page that failed: 5 s of silence end that page,
// then the pause, then the log-in's 2 s flush, so only lower bounds hold.
TEST_F(BestUpsTest, SlowRetryPausesAfterLossAndFailedRestore)
{
    start("UPS;AccessCode,4817\n");
    UpsSim::Model bad;
    bad.no_tags = true;
    sim_.set_model(bad);
    ASSERT_TRUE(st_.probe.wait_monitor("UPS: Comms lost", 60.0)) << st_.client.err();
    size_t first = 0, second = 0;
    double t_login = 0, t_request = 0;
    ASSERT_TRUE(wait_until([&] { return login_after(sim_.heard(), 1, &first, &t_login, &t_request); }, 60.0));
    EXPECT_GE(t_login - t_request, 5.0 + 10.0) << "logged in again before the client's pause";

    ASSERT_TRUE(st_.probe.wait_monitor("UPS: Comms restore failed", 60.0)) << st_.client.err();
    sim_.set_model(UpsSim::Model{});
    ASSERT_TRUE(st_.probe.wait_monitor("UPS: Comms restored", 120.0)) << st_.client.err();
    ASSERT_TRUE(login_after(sim_.heard(), first + 1, &second, &t_login, &t_request));
    EXPECT_GE(t_login - t_request, 5.0 + 30.0) << "tried again before the retry wait";
    EXPECT_TRUE(st_.stop()) << st_.client.err();
}
