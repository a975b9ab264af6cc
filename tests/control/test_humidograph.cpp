// The humidograph scheduler on in-memory configurations with an injected
// clock: set-point texts, pump volts, start-up, steps, span checks, the
// operator's commands and the low-flow stop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "builtin_fixture.h"
#include "humidograph.h"
#include "net_ds/common.h"
#include "net_ds/humidograph.h"

using namespace vaktest;

namespace {

// Lies between the 30:00 step passed at 12:30 and the 00:00 step due at 13:00.
const FTIME T0 = utc(12, 40, 0);

// Fields are A, B, pump and range, split by semicolon or comma, and one given field is enough for
// success. Missing ones become MVC, or -1 for the range.
TEST(HumidographText, SetpointsAndPumpVolts)
{
    struct Case {
        const char *text;
        bool ok;
        double a, b, pump;
        int range;
    } cases[] = {
        {";;50", true, MVC, MVC, 50, -1},  {"40;60", true, 40, 60, MVC, -1}, {";;;H", true, MVC, MVC, MVC, 1},
        {",,,low", true, MVC, MVC, MVC, 0}, {";;;0", true, MVC, MVC, MVC, 0}, {";;;1", true, MVC, MVC, MVC, 1},
        {"1,2,3,h", true, 1, 2, 3, 1},      {"", false, MVC, MVC, MVC, -1},  {";;", false, MVC, MVC, MVC, -1},
        {nullptr, false, MVC, MVC, MVC, -1},
    };
    for (const Case &c : cases) {
        // Starts as zeros, and the fields are checked after a failed parse too, so the parser has
        // to write its missing marks even then.
        HUMIDOGRAPH_setpoint sp{};
        EXPECT_EQ(HUMIDOGRAPH_setpoint_parse(c.text, &sp), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(sp.a, c.a) << c.text;
        EXPECT_EQ(sp.b, c.b) << c.text;
        EXPECT_EQ(sp.pump, c.pump) << c.text;
        EXPECT_EQ(sp.range, c.range) << c.text;
    }
    // The pairs fit 5 V plus 0.04 V per unit, held between 1.2 and 8.8 V. So 50 gives 7.0, while
    // 100 would give 9.0 and is cut to 8.8.
    const std::pair<double, double> volts[] = {{0, 5.0}, {100, 8.8}, {-100, 1.2}, {50, 7.0}, {-95, 1.2}, {300, 8.8}};
    for (const auto &v : volts)
        EXPECT_DOUBLE_EQ(HUMIDOGRAPH_pump_volts(v.first), v.second) << v.first;
}

class Humidograph : public BuiltinTable {
protected:
    Humidograph() : BuiltinTable("Humi", "HUMIDOGRAPH") {}
    // The last value written to each real output.
    std::map<std::string, double> outputs() const
    {
        // Later writes replace earlier ones under the same name. An output not written since the
        // last clear has no key at all.
        std::map<std::string, double> r;
        for (const Sent &s : rec_.sent)
            if (s.kind == Sent::IO_REAL)
                r[s.dest] = s.val;
        return r;
    }
    // Returns MVC when A was never driven, so a missing write cannot pass for a set-point of 0.
    double a() const
    {
        auto o = outputs();
        return o.count("HumidographA") ? o["HumidographA"] : MVC;
    }
    std::vector<NET_HUMIDOGRAPH_Status> status() const { return rec_.payloads<NET_HUMIDOGRAPH_Status>("MSG_HUMIDOGRAPH_STATUS"); }
    // The whole history of announcements, oldest first, so tests can check the first as well as
    // the latest.
    std::vector<bool> scanning() const
    {
        std::vector<bool> r;
        for (const Sent &s : rec_.of("MSG_HUMIDOGRAPH_SCANNING"))
            r.push_back(s.as<NET_HUMIDOGRAPH_Scanning>().enable);
        return r;
    }
    // Gives read access to state such as startup, spancheck_scanning and sp_last, which tests
    // check directly.
    const HUMIDOGRAPH_prv_data &pd() const { return *(const HUMIDOGRAPH_prv_data *)prv(); }
    // Takes the phase as an int so that a test can loop over the numbers. Phase 0 reports that no
    // check is running, and 1 to 5 are used as running phases.
    void phase(const char *src, int ph, FTIME now)
    {
        NET_COMMON_Neph_SpancheckPhase p{};
        p.phase = (NET_COMMON_Neph_SpancheckPhaseID)ph;
        p.next_time = now + 10;
        deliver("MSG_COMMON_NEPH_SPANCHECK_PHASE", src, p, now);
    }
    // Plays the operator's client switching the scheduler on or off.
    void set_scanning(bool on, FTIME now)
    {
        NET_HUMIDOGRAPH_Scanning s{};
        s.enable = on;
        deliver("MSG_HUMIDOGRAPH_SET_SCANNING", "CONSOLE", s, now);
    }
    // Steps at 00:00 (A = B = 20) and 30:00 (80), the usual special
    // set-points, and a short start-up.
    void standard(const char *startup = "60")
    {
        set("Setpoint;00:00", "20;20");
        set("Setpoint;30:00", "80;80");
        set("Setpoint;Init", "50;50;0;h");
        set("Setpoint;Idle", "10;10");
        set("Setpoint;Spancheck", "5;5;-100;0");
        set("StartupTime", startup);
    }
};

// Start-up drives the Init set-point, whose pump 0 becomes 5.0 V and whose range h sets all 32
// bits of the digital output.
TEST_F(Humidograph, StartAtTwentyToOne)
{
    standard();
    start(T0);
    auto o = outputs();
    EXPECT_EQ(o["HumidographA"], 50);
    EXPECT_EQ(o["HumidographB"], 50);
    EXPECT_EQ(o["HumidographPump"], 5.0);
    ASSERT_EQ(digital().size(), 1u);
    EXPECT_EQ(digital()[0].dest, "PumpRange");
    EXPECT_EQ(digital()[0].val, (double)0xFFFFFFFFu);
    EXPECT_EQ(scanning(), std::vector<bool>{true});
    EXPECT_EQ(rec_.of("MSG_HUMIDOGRAPH_STATUS")[0].flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    // The 30:00 step is current, but only recorded during start-up.
    EXPECT_EQ(pd().sp_last.a, 80);
    EXPECT_DOUBLE_EQ(status().back().time_next, utc(13, 0, 0));
    EXPECT_EQ(status().back().sp_next.a, 20);
    // Start-up lasts 60 s. Just before its end A is still 50, and at the end the recorded 30:00
    // step is driven.
    run(T0, T0 + 59.9);
    EXPECT_EQ(a(), 50);
    run(T0 + 60, T0 + 60);
    EXPECT_EQ(a(), 80);
    EXPECT_EQ(outputs()["HumidographPump"], 5.0); // the merged step leaves the pump
    // Steps take effect at their nominal time, with no lead: A is still 80 a tenth of a second
    // before 13:00.
    run(utc(12, 59, 59.9), utc(12, 59, 59.9));
    EXPECT_EQ(a(), 80);
    run(utc(13, 0, 0), utc(13, 0, 0));
    EXPECT_EQ(a(), 20);
    EXPECT_DOUBLE_EQ(status().back().time_cur, utc(13, 0, 0));
    EXPECT_DOUBLE_EQ(status().back().time_next, utc(13, 30, 0));
}

// The span-check set-point holds through all running phases with scanning off. Its pump value -100
// comes out as 1.2 V.
TEST_F(Humidograph, SpanCheckPhasesThenBack)
{
    standard("5");
    start(T0);
    // Lets the 5 s start-up finish first, so that the check interrupts ordinary scanning.
    run(T0, T0 + 6);
    for (int ph = 1; ph <= 5; ph++) {
        phase("NEPH1", ph, T0 + 10 * ph);
        EXPECT_EQ(a(), 5) << ph;
        EXPECT_FALSE(pd().scanning);
    }
    EXPECT_EQ(outputs()["HumidographPump"], 1.2);
    // Remembers that scanning was on when the check began. Phase 0 uses this to decide between the
    // current step and idle.
    EXPECT_TRUE(pd().spancheck_scanning);
    phase("NEPH1", 0, T0 + 60);
    EXPECT_EQ(a(), 80);
    EXPECT_TRUE(pd().scanning);
    EXPECT_EQ(scanning().back(), true);
}

// Checks are tracked by source, and the schedule resumes when the last one has ended. NEPH2
// leaving counts as the end of its check, while OTHER leaving has no effect because it had none.
TEST_F(Humidograph, OverlappingChecksAndAClientLeaving)
{
    standard("5");
    start(T0);
    run(T0, T0 + 6);
    phase("NEPH1", 1, T0 + 10);
    phase("NEPH2", 1, T0 + 11);
    phase("NEPH1", 0, T0 + 20);
    EXPECT_EQ(a(), 5);
    deliver("MSG_NOTIFY_CLIENT_TERMINATE", "OTHER", nullptr, T0 + 21);
    EXPECT_EQ(a(), 5);
    deliver("MSG_NOTIFY_CLIENT_TERMINATE", "NEPH2", nullptr, T0 + 22);
    EXPECT_EQ(a(), 80);
    EXPECT_TRUE(pd().scanning);
    // Both by phase 0.
    phase("NEPH1", 2, T0 + 30);
    phase("NEPH2", 3, T0 + 31);
    phase("NEPH2", 0, T0 + 32);
    EXPECT_EQ(a(), 5);
    phase("NEPH1", 0, T0 + 33);
    EXPECT_EQ(a(), 80);
}

// With scanning off at start the idle set-point is driven instead of Init. Switching on during a
// check wins over the check and drives the current step at once, and the later phase 0 then
// changes nothing.
TEST_F(Humidograph, OperatorOnDuringACheck)
{
    standard("5");
    set("Scanning", "0");
    start(T0);
    EXPECT_EQ(a(), 10); // idle
    EXPECT_EQ(scanning(), std::vector<bool>{false});
    phase("NEPH1", 1, T0 + 10);
    EXPECT_EQ(a(), 5);
    set_scanning(true, T0 + 11);
    EXPECT_EQ(a(), 80);
    EXPECT_DOUBLE_EQ(status().back().time_next, utc(13, 0, 0));
    phase("NEPH1", 0, T0 + 20);
    EXPECT_TRUE(pd().scanning);
    EXPECT_EQ(a(), 80);
    set_scanning(false, T0 + 30);
    EXPECT_EQ(a(), 10);
    // With scanning off no step is coming, which the status shows as -1.
    EXPECT_EQ(status().back().time_next, -1);
    EXPECT_EQ(scanning().back(), false);
}

// The check has already stopped scanning, so the command just changes what follows it: phase 0
// leads to idle, 10, instead of back to 80.
TEST_F(Humidograph, ScanningOffThroughACheckReturnsToIdle)
{
    standard("5");
    start(T0);
    run(T0, T0 + 6);
    phase("NEPH1", 1, T0 + 10);
    set_scanning(false, T0 + 11);
    EXPECT_EQ(a(), 5); // it was not running: nothing driven
    phase("NEPH1", 0, T0 + 20);
    EXPECT_EQ(a(), 10);
    EXPECT_FALSE(pd().scanning);
}

TEST_F(Humidograph, MinimumFlowStopsOnceAfterTenSecondsOrTheStartup)
{
    for (const char *startup : {"5", "20"}) {
        // Takes down the table from the pass before. The configuration stays, and standard()
        // overwrites its StartupTime.
        BUILTIN_cleanup();
        EVENTAT_cleanup();
        rec_.sent.clear();
        standard(startup);
        set("Chan;Flow", "Qsample");
        set("MinimumFlow", "1.0");
        start(T0);
        io("Qsample", 0.5);
        // Low flow is tolerated for ten seconds or the start-up, whichever is longer: 10 s for a
        // start-up of 5, and 20 s for one of 20.
        FTIME stop = std::max(10.0, atof(startup));
        run(T0, T0 + stop - 0.2);
        EXPECT_TRUE(pd().scanning) << startup;
        // Running on for five seconds with the flow still low shows that the message is not
        // repeated.
        run(T0 + stop, T0 + stop + 5);
        EXPECT_FALSE(pd().scanning) << startup;
        EXPECT_EQ(a(), 10);
        EXPECT_EQ(monitor_texts(), std::vector<std::string>{"Low analyzer flow, setpoint scanning disabled"});
        EXPECT_EQ(scanning().back(), false);
    }
}

// MVC means the flow is unknown, which must not count as below the minimum of 1.0.
TEST_F(Humidograph, MissingFlowNeverStops)
{
    standard("5");
    set("Chan;Flow", "Qsample");
    set("MinimumFlow", "1.0");
    start(T0);
    io("Qsample", MVC);
    run(T0, T0 + 15);
    EXPECT_TRUE(pd().scanning);
    think(T0 + 16);
    EXPECT_DOUBLE_EQ(g_next_runable, 1.0);
}

// With no check known to be running, phase 0 has nothing to end. It must send no status and must
// not cut the start-up short by driving the 80.
TEST_F(Humidograph, KeptPhaseZeroAtStartKeepsTheInitialSetpoint)
{
    standard();
    start(T0);
    size_t n = status().size();
    phase("NEPH1", 0, T0 + 0.5);
    EXPECT_EQ(status().size(), n);
    run(T0, T0 + 59.9);
    EXPECT_EQ(a(), 50);
    run(T0 + 60, T0 + 60);
    EXPECT_EQ(a(), 80);
}

// A check takes effect even during start-up. When start-up ends at 30 s the check keeps its
// set-point, and the current step waits for phase 0.
TEST_F(Humidograph, CheckRunningWhenStartupEnds)
{
    standard("30");
    start(T0);
    phase("NEPH1", 3, T0 + 1); // replayed after a restart
    EXPECT_EQ(a(), 5);
    run(T0, T0 + 31);
    EXPECT_FALSE(pd().startup);
    EXPECT_EQ(a(), 5);
    phase("NEPH1", 0, T0 + 40);
    EXPECT_EQ(a(), 80);
    EXPECT_TRUE(pd().scanning);
}

TEST_F(Humidograph, SingleStepNamesItselfAsTheNext)
{
    set("Setpoint;15:00", "30;30");
    set("StartupTime", "1");
    start(utc(13, 14, 50));
    // Gets the start-up, which ends after 1 s, out of the way before clearing, so that the one
    // status counted belongs to the step at 13:15.
    run(utc(13, 14, 50), utc(13, 14, 55));
    rec_.sent.clear();
    run(utc(13, 15, 0), utc(13, 15, 0));
    ASSERT_EQ(status().size(), 1u);
    EXPECT_EQ(status()[0].sp_next.a, 30);
    EXPECT_DOUBLE_EQ(status()[0].time_next, utc(14, 15, 0));
}

// A and the pump are not finite and the range is -1, so B is the one output driven. In the status
// the missing fields keep their current Init values, 50 and 0.
TEST_F(Humidograph, NonFiniteChangeCountsAsMissing)
{
    standard("1");
    start(T0);
    rec_.sent.clear();
    NET_HUMIDOGRAPH_Setpoint sp{};
    sp.a = std::numeric_limits<double>::quiet_NaN();
    sp.b = 33;
    sp.pump = std::numeric_limits<double>::infinity();
    sp.range = -1;
    deliver("MSG_HUMIDOGRAPH_CHANGE_SETPOINT", "CONSOLE", sp, T0 + 1);
    auto o = outputs();
    EXPECT_EQ(o.size(), 1u);
    EXPECT_EQ(o["HumidographB"], 33);
    ASSERT_EQ(status().size(), 1u);
    EXPECT_EQ(status()[0].sp_cur.a, 50);
    EXPECT_EQ(status()[0].sp_cur.pump, 0);
    // A direct change leaves sp_last.
    EXPECT_EQ(pd().sp_last.b, 80);
}

} // namespace
