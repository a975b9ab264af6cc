// The cut-point and humidograph builtins in the real daemon: the console's
// commands from a probe, a kept span-check phase at start, a span check of
// the TSI nephelometer client, and the idle cost of a humidograph entry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

#include "busprobe.h"
#include "control_fixture.h"
#include "net_ds/common.h"
#include "net_ds/cutpoints.h"
#include "net_ds/humidograph.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "net_ds/neph.h"
#include "nephtsi_sim.h"
#include "station.h"
#include "util.h"

using namespace vaktest;

namespace {

constexpr const char *kCtl = "VAK-CONTROL";

// Both the sender and the name must match, because the probe also receives messages from other
// clients, such as NEPH's own span-check phases.
bool from_ctl(const ProbeMsg &m, const char *name)
{
    return m.src == kCtl && m.name == name;
}

class ControlSchedules : public ::testing::Test {
protected:
    // The configuration is written before the server starts, and the probe connects before
    // start_ctl() runs, so the probe is already listening when the daemon sends its first
    // messages.
    void launch(const std::string &conf)
    {
        ASSERT_TRUE(write_control_conf(conf));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
    }
    void start_ctl()
    {
        // Taken before the process is started, so it is a lower bound for the times the daemon
        // reports about itself.
        t_launch_ = UTIL_ftime();
        ASSERT_TRUE(start_control(ctl_));
    }
    Process server_, ctl_;
    BusProbe probe_;
    FTIME t_launch_ = 0;
};

TEST_F(ControlSchedules, CutpointCommandsFromTheConsole)
{
    launch("Control;Cut;Type,CUTPOINTS\nControl;Cut;Cutpoint;00:00,coarse\nControl;Cut;Chan;Impactor,Imp1;Imp2\n");
    start_ctl();
    // The scanning announcement shows that the builtin is up; a command sent earlier could find no
    // daemon to take it.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_CUTPOINTS_SCANNING"); }));
    probe_.clear();
    NET_CUTPOINTS_Cutpoint cp{};
    cp.val = 1;
    probe_.send_struct("MSG_CUTPOINTS_CHANGE_CUTPOINT", 0, kCtl, cp);
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_IO_SET_DIGITAL"); }, kDeadline, &m));
    // Both channels of "Imp1;Imp2" travel in one message, in the order of the configuration, and
    // cut-point 1 sets all 32 bits of the value for them.
    auto d = m.as<NET_IO_DigitalOut>();
    EXPECT_STREQ(d.info[0].name, "Imp1");
    EXPECT_STREQ(d.info[1].name, "Imp2");
    EXPECT_EQ(d.val, 0xFFFFFFFFu);
    // The predicate looks at the value as well as the name, since a status that still shows the
    // scheduled cut-point may arrive too.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_CUTPOINTS_STATUS") && m.as<NET_CUTPOINTS_Status>().cp_cur.val == 1;
    }, kDeadline, &m));
    EXPECT_EQ(m.flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    // The schedule's only entry is the coarse one at 00:00, so the next cut-point reads 0 while
    // the commanded one is 1.
    EXPECT_EQ(m.as<NET_CUTPOINTS_Status>().cp_next.val, 0);

    NET_CUTPOINTS_Scanning sc{};
    sc.enable = FALSE;
    probe_.send_struct("MSG_CUTPOINTS_SET_SCANNING", 0, kCtl, sc);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_CUTPOINTS_SCANNING") && !m.as<NET_CUTPOINTS_Scanning>().enable;
    }));
    // The next periodic status names no change.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        // A time_next of -1 stands for no change ahead. The wait is 30 s because this status comes
        // on the daemon's own period, not as an answer to the command.
        return from_ctl(m, "MSG_CUTPOINTS_STATUS") && m.as<NET_CUTPOINTS_Status>().time_next == -1;
    }, 30.0, &m));
    // Switching the scanning off keeps the cut-point set by hand; it does not go back to the
    // schedule.
    EXPECT_EQ(m.as<NET_CUTPOINTS_Status>().cp_cur.val, 1);
}

TEST_F(ControlSchedules, KeptPhaseZeroLeavesTheInitialSetpointForTheStartup)
{
    // The initial 50;50 should hold for the 3 s of StartupTime and then give way to the scheduled
    // 20;20.
    launch("Control;Humi;Type,HUMIDOGRAPH\nControl;Humi;StartupTime,3\nControl;Humi;Setpoint;Init,50;50\n"
           "Control;Humi;Setpoint;00:00,20;20\n");
    // A nephelometer's last phase, kept by the server and replayed to the
    // daemon when it connects.
    BusProbe neph;
    ASSERT_TRUE(neph.connect("NEPH"));
    NET_COMMON_Neph_SpancheckPhase ph{};
    ph.phase = NET_COMMON_NEPH_SC_NONE;
    ph.next_time = -1;
    neph.send_struct("MSG_COMMON_NEPH_SPANCHECK_PHASE", MSGFLAG_BROADCAST | MSGFLAG_SAVE, nullptr, ph);
    // Once the probe has the phase, the server has handled it, so the daemon started next connects
    // to a server that already keeps it.
    ASSERT_TRUE(probe_.wait_for_type("MSG_COMMON_NEPH_SPANCHECK_PHASE"));
    start_ctl();
    ProbeMsg m;
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_HUMIDOGRAPH_STATUS") && m.as<NET_HUMIDOGRAPH_Status>().sp_cur.a == 20;
    }, kDeadline, &m));
    // The loop takes the time of the first status at 50. If there was none, t_init stays -1 and
    // the check against t_launch_ below fails.
    FTIME t_init = -1;
    for (const ProbeMsg &x : probe_.received()) {
        if (!from_ctl(x, "MSG_HUMIDOGRAPH_STATUS"))
            continue;
        NET_HUMIDOGRAPH_Status st = x.as<NET_HUMIDOGRAPH_Status>();
        if (st.sp_cur.a == 50 && t_init < 0)
            t_init = st.time_cur;
    }
    ASSERT_GE(t_init, t_launch_ - 0.01);
    // Had the replayed phase counted as the end of a span check, the set-point would have gone to
    // 20 before the 3 s were over. The 0.01 s allows for rounding of the times, and the upper
    // bound leaves 2 s for a slow machine.
    EXPECT_GE(m.as<NET_HUMIDOGRAPH_Status>().time_cur - t_init, 3.0 - 0.01);
    EXPECT_LT(m.as<NET_HUMIDOGRAPH_Status>().time_cur - t_init, 3.0 + 2.0);
}

TEST_F(ControlSchedules, IdleWithAHumidographEntry)
{
    launch("Control;Humi;Type,HUMIDOGRAPH\nControl;Humi;Setpoint;00:00,20;20\nControl;Humi;StartupTime,1\n");
    start_ctl();
    // The measurement begins only after the builtin has announced itself, so the cost of loading
    // and connecting is not counted.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return from_ctl(m, "MSG_HUMIDOGRAPH_SCANNING"); }));
    double cpu0 = ctl_.cpu_seconds(), t0 = mono_now();
    probe_.pump(2.0);
    double cpu = ctl_.cpu_seconds() - cpu0, wall = mono_now() - t0;
    // The limit is a quarter of one processor, about 0.5 s of CPU over the 2 s window. A main loop
    // that spins instead of sleeping would use close to the whole window.
    EXPECT_LT(cpu, 0.25 * wall) << cpu << " s of CPU in " << wall << " s";
}

// A span check of the nephelometer client with phases of a few seconds:
// the contamination builtin bypasses and contaminates in the CO2 phases,
// the humidograph holds its span-check set-point, and both come back.
TEST_F(ControlSchedules, NephelometerSpanCheck)
{
    NephTsiSim sim;
    ASSERT_TRUE(sim.start("ttyNEPH"));
    const std::string log_dir = test_path("nephlog");
    ASSERT_EQ(mkdir(log_dir.c_str(), 0755), 0);
    launch(fixture_conf("NEPH", sim.link_path(), log_dir) + "NEPH;Config;UnpolledDelay,0.2\n" +
           "Control;Contam;Type,CONTAMINATION\n"
           "Control;Humi;Type,HUMIDOGRAPH\nControl;Humi;StartupTime,1\nControl;Humi;Setpoint;00:00,20;20\n"
           "Control;Humi;Setpoint;Spancheck,5;5\n");
    Process seriald, client;
    // The serial daemon comes before the client, which reaches the simulated instrument through
    // it.
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    ASSERT_TRUE(client.start("vak2.neph", {"NEPH"}));
    ASSERT_TRUE(probe_.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_NEPH_STATUS" && m.as<NET_NEPH_Status>().have_comms; }, 30.0))
        << client.err();
    // The control daemon starts only when the client talks to the instrument, and the wait for
    // set-point 20 then sees its 1 s start-up through. A later change to 5 can therefore only come
    // from the span check.
    start_ctl();
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_HUMIDOGRAPH_STATUS") && m.as<NET_HUMIDOGRAPH_Status>().sp_cur.a == 20;
    }));
    // The tally below walks received(), so it must begin with the span check and not with the
    // start-up messages.
    probe_.clear();

    NET_COMMON_Neph_SpancheckIssue r{};
    // time() cuts off the fraction, so the first phase ends between 1 and 2 s from now; the later
    // ones last 2 s each.
    const double t0 = (double)time(nullptr);
    r.end_init_air_flush = t0 + 2;
    r.end_init_co2_flush = t0 + 4;
    r.end_co2_sample = t0 + 6;
    r.end_sample_air_flush = t0 + 8;
    r.end_air_sample = t0 + 10;
    probe_.send_struct("MSG_COMMON_NEPH_SPANCHECK_ISSUE", 0, "NEPH", r);
    // The client returns to no phase when the check is over. The five phases take about 10 s, and
    // the 60 s leave room for the instrument's own delays.
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.src == "NEPH" && m.name == "MSG_COMMON_NEPH_SPANCHECK_PHASE" &&
               m.as<NET_COMMON_Neph_SpancheckPhase>().phase == NET_COMMON_NEPH_SC_NONE;
    }, 60.0)) << client.err();
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_HUMIDOGRAPH_STATUS") && m.as<NET_HUMIDOGRAPH_Status>().sp_cur.a == 20;
    }));
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return from_ctl(m, "MSG_LOG_AVG_BYPASS") && !m.as<NET_LOG_AVG_Bypass>().bypassed;
    }));

    // The daemon's answers in the order they came (each set-point once),
    // and where each came against the client's phases.
    std::vector<std::string> seq;
    std::map<std::string, size_t> at;
    std::string last_sp;
    size_t n = 0;
    auto note = [&](const std::string &e) {
        // Only the first position of a name is kept, while n counts repeats as well, so positions
        // compare as order of arrival.
        if (!at.count(e))
            at[e] = n;
        n++;
    };
    for (const ProbeMsg &m : probe_.received()) {
        if (m.src == "NEPH" && m.name == "MSG_COMMON_NEPH_SPANCHECK_PHASE") {
            // Phases enter the position map but not seq, which holds the daemon's answers alone.
            note("phase" + std::to_string((int)m.as<NET_COMMON_Neph_SpancheckPhase>().phase));
            continue;
        }
        std::string e;
        if (from_ctl(m, "MSG_LOG_AVG_BYPASS"))
            e = m.as<NET_LOG_AVG_Bypass>().bypassed ? "bypassed" : "unbypassed";
        else if (from_ctl(m, "MSG_LOG_AVG_CONTAMINATION"))
            e = m.as<NET_LOG_AVG_Contamination>().contaminated ? "contaminated" : "clean";
        else if (from_ctl(m, "MSG_HUMIDOGRAPH_STATUS")) {
            e = "sp" + std::to_string((int)m.as<NET_HUMIDOGRAPH_Status>().sp_cur.a);
            // The status is repeated while nothing changes; only a new set-point is an event.
            if (e == last_sp)
                continue;
            last_sp = e;
        } else {
            continue;
        }
        seq.push_back(e);
        note(e);
    }
    EXPECT_EQ(seq, (std::vector<std::string>{"sp5", "bypassed", "contaminated", "unbypassed", "clean", "sp20"}));
    // Positions are unique, so each comparison is a strict order: bypass between phases 1 and 3,
    // release between phases 3 and 5, and the scheduled set-point only after phase 0 has ended the
    // check.
    EXPECT_GT(at["sp5"], at["phase1"]);
    EXPECT_GT(at["bypassed"], at["phase1"]);
    EXPECT_LT(at["bypassed"], at["phase3"]);
    EXPECT_GT(at["unbypassed"], at["phase3"]);
    EXPECT_LT(at["unbypassed"], at["phase5"]);
    EXPECT_GT(at["sp20"], at["phase0"]);
}

} // namespace
