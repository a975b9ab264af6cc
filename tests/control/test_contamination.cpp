// The contamination and bypass builtin on in-memory configurations: locks,
// overrides, flag words, the automatic checks, spin-up and the valve.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "builtin_fixture.h"
#include "contamination.h"
#include "net_ds/common.h"
#include "net_ds/log.h"

using namespace vaktest;

namespace {

constexpr DWORD k_all = 0xFFFFFFFFu;
const FTIME T0 = utc(12, 0, 0);

class Contam : public BuiltinTable {
protected:
    Contam() : BuiltinTable("Contam", "CONTAMINATION") {}
    // Only the id is filled in; the builtin takes the other half of the key, the source, from the
    // sender of the message.
    void lock(const char *type, const char *src, int id, FTIME now = T0)
    {
        NET_IO_LockID l{};
        l.id = id;
        deliver(type, src, l, now);
    }
    // Sends no payload at all, which the builtin takes as lock id 0.
    void plain(const char *type, const char *src, FTIME now = T0) { deliver(type, src, nullptr, now); }
    std::vector<NET_LOG_AVG_Bypass> bypass() const { return rec_.payloads<NET_LOG_AVG_Bypass>("MSG_LOG_AVG_BYPASS"); }
    std::vector<NET_LOG_AVG_Contamination> contam() const { return rec_.payloads<NET_LOG_AVG_Contamination>("MSG_LOG_AVG_CONTAMINATION"); }
    std::vector<int> flags() const
    {
        std::vector<int> r;
        for (const Sent &s : rec_.of("MSG_LOG_AVG_CONTAM_FLAGS"))
            r.push_back(s.as<NET_LOG_AVG_ContamFlags>().flags);
        return r;
    }
    // Reads the builtin's private state directly, for what no message shows, such as the held
    // locks and pending clean-up times.
    const CONTAMINATION_prv_data &pd() const { return *(const CONTAMINATION_prv_data *)prv(); }
    // Only the concentration carries a value that matters here; ra is set to missing.
    void cnc(const char *src, double in, FTIME now)
    {
        NET_COMMON_CNC_Instant c{};
        c.start_time = now;
        c.in = in;
        c.ra = MVC;
        deliver("MSG_COMMON_CNC_INSTANT", src, c, now);
    }
};

TEST_F(Contam, StartAnnouncesTheCleanStateAndThinksOnlyWhenSomethingIsConfigured)
{
    start(T0, T0);
    ASSERT_EQ(bypass().size(), 1u);
    EXPECT_FALSE(bypass()[0].bypassed);
    EXPECT_EQ(bypass()[0].flush_until, -1);
    ASSERT_EQ(contam().size(), 1u);
    EXPECT_FALSE(contam()[0].contaminated);
    EXPECT_EQ(rec_.of("MSG_LOG_AVG_BYPASS")[0].flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    EXPECT_FALSE(rec_.of("MSG_LOG_AVG_BYPASS")[0].has_dest);
    // No spin-up anywhere: post-init drives not-bypassed.
    ASSERT_EQ(digital().size(), 1u);
    EXPECT_EQ(digital()[0].dest, "AnalyzerBypass");
    EXPECT_EQ(digital()[0].val, (double)k_all);
    EXPECT_EQ(digital()[0].mask, k_all);
    // A negative next run time means that no think is wanted. With no check and no spin-up
    // configured, the builtin acts on messages alone.
    EXPECT_LT(g_next_runable, 0);
}

TEST_F(Contam, BypassLocksAreKeyedByIdAndSource)
{
    set("FlushTime", "1:30");
    set("Bypass", "ValveA;ValveB");
    start(T0, T0);
    rec_.sent.clear();
    // One id from two sources: two locks.
    lock("MSG_CONTAMINATION_BYPASSMULTI", "NEPH1", 5);
    lock("MSG_CONTAMINATION_BYPASSMULTI", "NEPH2", 5);
    // NEPH1's release leaves NEPH2's lock with the same id, so the bypass stays. One message in
    // all is expected, because the second lock and the first release do not change the state.
    lock("MSG_CONTAMINATION_UNBYPASSMUTLI", "NEPH1", 5);
    ASSERT_EQ(bypass().size(), 1u);
    EXPECT_TRUE(bypass()[0].bypassed);
    // While bypassed there is no flush end to name yet, so the field is -1; it gets a time on
    // release.
    EXPECT_EQ(bypass()[0].flush_until, -1);
    // The nephelometer's id 7 and the console's lock without data.
    lock("MSG_CONTAMINATION_BYPASSMULTI", "NEPH1", 7);
    plain("MSG_CONTAMINATION_BYPASS", "CONSOLE");
    lock("MSG_CONTAMINATION_UNBYPASSMUTLI", "NEPH2", 5);
    plain("MSG_CONTAMINATION_UNBYPASS", "CONSOLE");
    // NEPH1's id 7 is still held, so the two releases before this send nothing.
    EXPECT_EQ(bypass().size(), 1u);
    lock("MSG_CONTAMINATION_UNBYPASSMUTLI", "NEPH1", 0); // not held
    EXPECT_EQ(bypass().size(), 1u);
    lock("MSG_CONTAMINATION_UNBYPASSMUTLI", "NEPH1", 7, T0 + 10);
    ASSERT_EQ(bypass().size(), 2u);
    EXPECT_FALSE(bypass()[1].bypassed);
    // The flush time of 1:30 is 90 s and counts from the release: T0 + 10 + 90 = T0 + 100.
    EXPECT_EQ(bypass()[1].flush_until, T0 + 100);

    auto filt = rec_.of("MSG_FILTER_BYPASSMULTI");
    ASSERT_EQ(filt.size(), 1u);
    // The filters are locked with the builtin's own id 1, not with the id of whoever asked, and
    // the message is broadcast without being kept.
    EXPECT_EQ(filt[0].as<NET_IO_LockID>().id, 1);
    EXPECT_EQ(filt[0].flags, MSGFLAG_BROADCAST);
    ASSERT_EQ(rec_.of("MSG_FILTER_UNBYPASSMUTLI").size(), 1u);
    ASSERT_EQ(digital().size(), 2u);
    EXPECT_EQ(digital()[0].dest, "ValveA;ValveB");
    // The outputs are written 0 for bypass and all ones for normal flow.
    EXPECT_EQ(digital()[0].val, 0.0);
    EXPECT_EQ(digital()[1].val, (double)k_all);
    // The filter message leads the kept state.
    std::vector<std::string> order;
    for (const Sent &s : rec_.sent)
        if (s.kind == Sent::MSG)
            order.push_back(s.name());
    EXPECT_EQ(order, (std::vector<std::string>{"MSG_FILTER_BYPASSMULTI", "MSG_LOG_AVG_BYPASS",
                                               "MSG_FILTER_UNBYPASSMUTLI", "MSG_LOG_AVG_BYPASS"}));
}

TEST_F(Contam, OverridesAndAReleaseAfterAnOnOverride)
{
    start(T0, T0);
    rec_.sent.clear();
    plain("MSG_CONTAMINATION_BYPASSOVERRIDE", "CONSOLE");
    plain("MSG_CONTAMINATION_CONTAMINATEOVERRIDE", "CONSOLE");
    ASSERT_EQ(bypass().size(), 1u);
    EXPECT_TRUE(bypass()[0].bypassed);
    ASSERT_EQ(contam().size(), 1u);
    EXPECT_TRUE(contam()[0].contaminated);
    // Overrides do not touch the flag word.
    EXPECT_TRUE(flags().empty());
    // Any release with no lock held ends an on-override.
    lock("MSG_CONTAMINATION_UNCONTAMINATEMUTLI", "ELSEWHERE", 9);
    // The source and id match no lock, yet the release counts, since the override was all that
    // kept the state on. With other locks held, an unmatched release changes nothing.
    ASSERT_EQ(contam().size(), 2u);
    EXPECT_FALSE(contam()[1].contaminated);
    // This is the first flag word of the test: the override sent none, but the release goes the
    // normal way and reports 0.
    EXPECT_EQ(flags(), std::vector<int>{0});
    // An empty source name is enough for a release as well.
    plain("MSG_CONTAMINATION_UNBYPASS", "");
    ASSERT_EQ(bypass().size(), 2u);
    EXPECT_FALSE(bypass()[1].bypassed);

    // An off-override drops every lock.
    lock("MSG_CONTAMINATION_CONTAMINATEMULTI", "NEPH1", 1);
    lock("MSG_CONTAMINATION_CONTAMINATEMULTI", "NEPH2", 1);
    plain("MSG_CONTAMINATION_UNCONTAMINATEOVERRIDE", "CONSOLE");
    // Override, release, first lock and off-override make four messages; NEPH2's lock adds none
    // because the state was already on.
    ASSERT_EQ(contam().size(), 4u);
    EXPECT_FALSE(contam()[3].contaminated);
    EXPECT_TRUE(pd().contam_locks.empty());
}

TEST_F(Contam, FlagWordGoesOutOnChangeOnly)
{
    set("BypassOnContam", "TRUE");
    set("BypassFiltersOnContam", "1");
    start(T0, T0);
    rec_.sent.clear();
    lock("MSG_CONTAMINATION_CONTAMINATEMULTI", "NEPH1", 3); // a foreign id 3 is not the CNC check
    plain("MSG_CONTAMINATION_CONTAMINATE", "CONSOLE");
    // Two contamination locks give the same word 1, so it is sent once.
    EXPECT_EQ(flags(), std::vector<int>{1});
    EXPECT_EQ(rec_.of("MSG_LOG_AVG_CONTAM_FLAGS")[0].flags, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    // Contamination took the own bypass lock 2 and bypassed the filters (id 0).
    ASSERT_EQ(bypass().size(), 1u);
    EXPECT_TRUE(bypass()[0].bypassed);
    ASSERT_EQ(pd().bypass_locks.size(), 1u);
    EXPECT_EQ(pd().bypass_locks[0].id, 2);
    EXPECT_EQ(pd().bypass_locks[0].name, "VAK-CONTROL");
    std::vector<int> ids;
    for (const Sent &s : rec_.of("MSG_FILTER_BYPASSMULTI"))
        ids.push_back(s.as<NET_IO_LockID>().id);
    // Id 1 comes from the bypass that contamination caused and id 0 from the contamination itself.
    // They are separate locks on the filters, so each can be released without the other.
    EXPECT_EQ(ids, (std::vector<int>{1, 0}));
    lock("MSG_CONTAMINATION_UNCONTAMINATEMUTLI", "NEPH1", 3);
    plain("MSG_CONTAMINATION_UNCONTAMINATE", "CONSOLE");
    // The 0 goes out only after the second release, when no contamination lock is left.
    EXPECT_EQ(flags(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(bypass().back().bypassed);
}

TEST_F(Contam, ImpactorAboveBetweenAndBelowNinetyPercent)
{
    set("dP_NephImpactor;Max", "10");
    // With a limit of 10 the check trips above 10 and lets go below 9. A reading of 9.5 or a
    // missing one leaves things as they are, so a pressure hovering near the limit does not make
    // the state flip.
    start(T0, T0);
    rec_.sent.clear();
    io("Pd_P11", 11);
    think(T0);
    ASSERT_EQ(bypass().size(), 1u);
    EXPECT_TRUE(bypass()[0].bypassed);
    ASSERT_EQ(monitor_texts(), std::vector<std::string>{"Neph impactor dP too high, analyzers bypassed.  Check the manual ball valve"});
    // The valve is moved before anything is announced.
    EXPECT_EQ(rec_.sent[0].kind, Sent::IO_DIGITAL);
    io("Pd_P11", 9.5); // between 90 % and the limit
    think(T0 + 1);
    io("Pd_P11", MVC);
    think(T0 + 2);
    EXPECT_EQ(monitor_texts().size(), 1u);
    io("Pd_P11", 8.9);
    think(T0 + 3);
    ASSERT_EQ(monitor_texts().size(), 2u);
    EXPECT_EQ(monitor_texts()[1], "Neph impactor dP contam lock released, manual override requried for complete unbypass");
    for (const Sent &s : rec_.sent) {
        if (s.kind == Sent::MONITOR) {
            EXPECT_EQ(s.flags, 1u);
            // For a monitor record val is the record time, so this checks that each text carries
            // the time of the think that raised it.
            EXPECT_EQ(s.val, s.dest.find("too high") != std::string::npos ? T0 : T0 + 3);
        }
    }
    // Lock 1 holds the bypass until the operator's override.
    EXPECT_EQ(bypass().size(), 1u);
    ASSERT_EQ(pd().bypass_locks.size(), 1u);
    EXPECT_EQ(pd().bypass_locks[0].id, 1);
    plain("MSG_CONTAMINATION_UNBYPASSOVERRIDE", "CONSOLE", T0 + 4);
    ASSERT_EQ(bypass().size(), 2u);
    EXPECT_FALSE(bypass()[1].bypassed);
}

struct SectorCase {
    const char *sector;
    double dir;
    bool contaminated;
};

class Sectors : public Contam, public ::testing::WithParamInterface<SectorCase> {};

// One think with a single configured sector; the contamination state afterwards says whether the
// direction counted as inside.
TEST_P(Sectors, Direction)
{
    const SectorCase &c = GetParam();
    set("Sector;WindDirection;S1", c.sector);
    set("dP_NephImpactor;Max", "100"); // keeps the think running with no sector
    start(T0, T0);
    io("WDRaw", c.dir);
    think(T0);
    EXPECT_EQ(pd().contamed, c.contaminated) << c.sector << " at " << c.dir;
}

// A sector whose start is above its end runs through north: 300;60 takes 300.5 and 10. Directions
// are folded into the circle first, so 370 counts as 10 and -50 as 310. A reading of 0, or 720
// folded to 0, is not taken as inside, and neither is the end limit 60. An end above 360 is folded
// too, so 350;370 covers 355 and 5 but not 15. Equal limits, a negative limit or a single number
// make no sector.
INSTANTIATE_TEST_SUITE_P(Contam, Sectors,
                         ::testing::Values(SectorCase{"300;60", 300.5, true}, SectorCase{"300;60", 10, true},
                                           SectorCase{"300;60", 0, false}, SectorCase{"300;60", 60, false},
                                           SectorCase{"300;60", 180, false}, SectorCase{"300;60", 370, true},
                                           SectorCase{"300;60", -50, true}, SectorCase{"300;60", 720, false},
                                           SectorCase{"300-60", 310, true}, SectorCase{"90-90", 90, false},
                                           SectorCase{"90;90", 45, false}, SectorCase{"350;370", 355, true},
                                           SectorCase{"350;370", 5, true}, SectorCase{"350;370", 15, false},
                                           SectorCase{"-10;20", 5, false}, SectorCase{"-10;20", 355, false},
                                           SectorCase{"10;-20", 15, false}, SectorCase{"10", 5, false},
                                           SectorCase{"100;200", 150, true}));

// Chan names the input channel and is not read as a sector; A has equal limits and B a negative
// one, so the list stays empty and no think is scheduled.
TEST_F(Contam, IgnoredSectorsLeaveNothingToThinkAbout)
{
    set("Sector;WindDirection;A", "90-90");
    set("Sector;WindDirection;B", "-5;30");
    set("Sector;WindDirection;Chan", "WD2");
    start(T0, T0);
    EXPECT_TRUE(pd().contam_sectors.empty());
    EXPECT_LT(g_next_runable, 0);
}

TEST_F(Contam, SectorAndWindSpeedWithCleanupDelays)
{
    set("Sector;WindDirection;Chan", "WD2");
    set("Sector;WindDirection;N", "350;370");
    set("Sector;CleanupTime", "30");
    set("Sector;WindSpeed;Min", "2");
    set("Sector;WindSpeed;CleanupTime", "0");
    start(T0, T0);
    rec_.sent.clear();
    io("WD2", 5);
    // A wind speed above the minimum of 2 keeps that check quiet, so the flag word 5 is due to the
    // direction alone.
    io("WSRaw", 3);
    think(T0);
    EXPECT_EQ(flags(), std::vector<int>{5});
    io("WD2", 90);
    // The wind has left the sector at T0 + 1, and the 30 s of clean-up run from there: still
    // contaminated at T0 + 30, released at T0 + 31.
    think(T0 + 1);
    think(T0 + 30);
    EXPECT_TRUE(pd().contamed);
    think(T0 + 31);
    EXPECT_FALSE(pd().contamed);
    // The value -1 marks that no clean-up is pending.
    EXPECT_EQ(pd().sector_cleanup_done, -1);
    // Wind speed below the limit: own lock 1; no delay, released at once.
    io("WSRaw", 1.5);
    think(T0 + 32);
    EXPECT_TRUE(pd().contamed);
    io("WSRaw", MVC);
    think(T0 + 33);
    EXPECT_TRUE(pd().contamed);
    // Exactly 2 is not below the minimum, so this releases; the missing value before it neither
    // released nor started a clean-up.
    io("WSRaw", 2);
    think(T0 + 34);
    EXPECT_FALSE(pd().contamed);
    // Sector and wind speed share the flag word 5, so the word does not tell which of them
    // tripped.
    EXPECT_EQ(flags(), (std::vector<int>{5, 0, 5, 0}));
}

TEST_F(Contam, CncRiskAgainstTheAverage)
{
    struct Case {
        const char *clean;
        const char *dirty;
        double sample;
        bool contaminated;
    };
    // Four samples of 500, then the sample: with 3000 the average is 1000.
    const Case cases[] = {
        {nullptr, nullptr, 3000, true},
        {"5000", nullptr, 3000, false}, // Clean wins
        {nullptr, nullptr, 2900, false},
        {nullptr, "2000", 2500, true},
        {"5000", "2000", 2500, false},
        {nullptr, nullptr, MVC, false},
    };
    // Each case tears down the builtin and starts from an empty configuration, so the ring of the
    // case before cannot affect the average. That is also why Type has to be set again.
    for (const Case &c : cases) {
        BUILTIN_cleanup();
        CONF_free(conf_);
        conf_ = CONF_alloc();
        set("Type", "CONTAMINATION");
        set("CNC;Samples", "5");
        set("CNC;Risk", c.dirty ? "-1" : "3");
        if (c.clean)
            set("CNC;Clean", c.clean);
        if (c.dirty)
            set("CNC;Dirty", c.dirty);
        start(T0, T0);
        for (int i = 0; i < 4; i++)
            cnc("CPC", 500, T0 + i);
        EXPECT_FALSE(pd().contamed);
        cnc("CPC", c.sample, T0 + 4);
        // The new sample is part of its own average. For 3000 the average is (4 * 500 + 3000) / 5
        // = 1000, and the sample reaches 3 times that. For 2900 it is 980, and 3 * 980 = 2940 is
        // not reached. Clean is looked at before both the risk and the Dirty limit, and a missing
        // sample is not judged.
        EXPECT_EQ(pd().contamed, c.contaminated) << c.sample << " clean " << (c.clean ? c.clean : "-");
    }
}

TEST_F(Contam, CncSampleCountBeyondTheRingIsRefused)
{
    // 36854775809 wrapped to 2495004673 samples: a ring of 20 GB.
    set("CNC;Samples", "36854775809");
    set("CNC;Dirty", "1000");
    start(T0, T0);
    EXPECT_FALSE(pd().cnc_enable);
    cnc("CPC", 5000, T0);
    EXPECT_FALSE(pd().contamed);
}

TEST_F(Contam, CncTagAndUntaggedSources)
{
    set("CNC;Samples", "1");
    set("CNC;Dirty", "1000");
    set("CNC;Tag", "cnc");
    rec_.tags.push_back({"CPC1", "cnc"});
    rec_.tags.push_back({"CPC2", "other"});
    start(T0, T0);
    cnc("CPC2", 5000, T0);
    cnc(nullptr, 5000, T0);
    // CPC2 carries another tag and the second sample has no source, so neither is judged. With one
    // sample to the ring, the first accepted one decides at once.
    EXPECT_FALSE(pd().contamed);
    cnc("CPC1", 5000, T0);
    EXPECT_TRUE(pd().contamed);
}

TEST_F(Contam, CncStartupAndFirstAverageTimeline)
{
    set("CNC;Samples", "3");
    set("CNC;Dirty", "1000");
    set("CNC;StartupTime", "10:00");
    set("CNC;FirstAvg", "5:00");
    start(T0, T0);
    EXPECT_TRUE(pd().contamed);
    // The start-up holds contamination from the beginning under the same word 3 that a dirty
    // sample gives, as the last check of this test shows.
    EXPECT_EQ(flags(), std::vector<int>{3});
    // Before minute 10 samples do not count; from minute 10 they fill the
    // ring; judging starts after minute 15.
    think(T0 + 60);
    cnc("CPC", 100000, T0 + 300);
    EXPECT_EQ(AVG_fixed_n_full(&pd().cnc_avg), 0u);
    think(T0 + 600);
    cnc("CPC", 100000, T0 + 601);
    cnc("CPC", 100, T0 + 602);
    EXPECT_EQ(AVG_fixed_n_full(&pd().cnc_avg), 2u);
    think(T0 + 899);
    // Start-up ends at 600 s and the first average takes another 300 s, so the hold lasts until T0
    // + 900 and not a second less.
    EXPECT_TRUE(pd().contamed);
    think(T0 + 900);
    EXPECT_FALSE(pd().contamed);
    EXPECT_EQ(flags(), (std::vector<int>{3, 0}));
    cnc("CPC", 100, T0 + 901);
    // Dirty is compared with the sample itself: the ring's average is still (100000 + 100 + 100) /
    // 3 = 33400, far above 1000, but the sample is 100.
    EXPECT_FALSE(pd().contamed);
    cnc("CPC", MVC, T0 + 902);
    EXPECT_EQ(AVG_fixed_n_full(&pd().cnc_avg), 3u);
    cnc("CPC", 2000, T0 + 903);
    EXPECT_TRUE(pd().contamed);
    EXPECT_EQ(flags(), (std::vector<int>{3, 0, 3}));
}

TEST_F(Contam, CncCleanupReleasesOnceAndKeepsAnOverride)
{
    set("CNC;Samples", "1");
    set("CNC;Dirty", "1000");
    set("CNC;CleanupTime", "10");
    set("Sector;WindDirection;N", "10;20"); // the think runs
    start(T0, T0);
    cnc("CPC", 5000, T0);
    // The first clean sample starts the 10 s of clean-up, so the release is due at T0 + 11.
    cnc("CPC", 10, T0 + 1);
    think(T0 + 5);
    EXPECT_TRUE(pd().contamed);
    think(T0 + 11);
    EXPECT_FALSE(pd().contamed);
    // The pending time must be cleared on release. If it stayed, the next think would release
    // again, and a release with no lock held ends an on-override, such as the one set below.
    EXPECT_EQ(pd().cnc_cleanup_done, -1);
    plain("MSG_CONTAMINATION_CONTAMINATEOVERRIDE", "CONSOLE", T0 + 12);
    think(T0 + 13);
    think(T0 + 14);
    EXPECT_TRUE(pd().contamed);
    EXPECT_EQ(contam().size(), 4u); // start, on, off, override
}

TEST_F(Contam, SpinupHoldsTheValve)
{
    set_root("Global;SpinupTime", "30");
    // The spin-up counts from the first time given here, T0, and not from the second: the valve is
    // freed at T0 + 30.
    start(T0, T0 + 1);
    ASSERT_EQ(digital().size(), 1u);
    EXPECT_EQ(digital()[0].val, 0.0); // the bypass position
    lock("MSG_CONTAMINATION_BYPASSMULTI", "NEPH1", 7, T0 + 2);
    lock("MSG_CONTAMINATION_UNBYPASSMUTLI", "NEPH1", 7, T0 + 3);
    // The start, the lock and its release are each announced, while the outputs wait for the end
    // of the spin-up.
    EXPECT_EQ(bypass().size(), 3u); // announced, valve untouched
    EXPECT_EQ(digital().size(), 1u);
    think(T0 + 29);
    EXPECT_EQ(digital().size(), 1u);
    think(T0 + 30);
    ASSERT_EQ(digital().size(), 2u);
    EXPECT_EQ(digital()[1].val, (double)k_all);
    // Acts once.
    think(T0 + 31);
    EXPECT_EQ(digital().size(), 2u);
    lock("MSG_CONTAMINATION_BYPASSMULTI", "NEPH1", 7, T0 + 32);
    // After the spin-up a lock moves the valve directly again.
    EXPECT_EQ(digital().size(), 3u);
}

TEST_F(Contam, SpinupEndAfterAnOverrideKeepsTheBypassPosition)
{
    set("SpinupTime", "30");
    // The entry's own 30 s win over the global 1000 s; otherwise the think at T0 + 30 would do
    // nothing.
    set_root("Global;SpinupTime", "1000");
    start(T0, T0);
    plain("MSG_CONTAMINATION_BYPASSOVERRIDE", "CONSOLE", T0 + 5);
    think(T0 + 30);
    ASSERT_EQ(digital().size(), 2u);
    // The end of the spin-up writes the state that holds at that moment. The override still
    // stands, so the valve is written 0 a second time instead of being opened.
    EXPECT_EQ(digital()[1].val, 0.0);
}

TEST_F(Contam, PostInitFollowsABypassTakenAtInit)
{
    set("CNC;StartupTime", "60");
    set("BypassOnContam", "t");
    start(T0, T0);
    // The CNC start-up contaminates during init, and BypassOnContam turns that into a bypass.
    // Post-init has to write that state; writing the normal position regardless would open the
    // valve under a held bypass.
    EXPECT_TRUE(pd().bypassed);
    ASSERT_FALSE(digital().empty());
    EXPECT_EQ(digital().back().val, 0.0);
    think(T0 + 60);
    EXPECT_FALSE(pd().bypassed);
    EXPECT_EQ(digital().back().val, (double)k_all);
}

TEST_F(Contam, FilterStateRepeatsEverySecond)
{
    set("Sector;WindDirection;N", "10;20");
    set("BypassFiltersOnContam", "T");
    start(T0, T0);
    plain("MSG_CONTAMINATION_CONTAMINATE", "CONSOLE", T0);
    rec_.sent.clear();
    think(T0);
    think(T0 + 0.5); // not due
    // The think that came too early leaves the next run at T0 + 1, so extra calls do not push the
    // repeat back.
    EXPECT_DOUBLE_EQ(g_next_runable, T0 + 1);
    think(T0 + 1);
    std::vector<std::string> names;
    for (const Sent &s : rec_.sent)
        names.push_back(s.name() + ":" + std::to_string(s.as<NET_IO_LockID>().id));
    // Each repeat states both filter locks: id 1 released, because contamination does not bypass
    // the analyzers in this configuration, and id 0 held for the contamination.
    EXPECT_EQ(names, (std::vector<std::string>{"MSG_FILTER_UNBYPASSMUTLI:1", "MSG_FILTER_BYPASSMULTI:0",
                                               "MSG_FILTER_UNBYPASSMUTLI:1", "MSG_FILTER_BYPASSMULTI:0"}));
}

TEST_F(Contam, BypassRowIsTheSameBuiltin)
{
    set("Type", "bypass");
    start(T0, T0);
    plain("MSG_CONTAMINATION_BYPASS", "CONSOLE");
    EXPECT_TRUE(pd().bypassed);
}

// Messages that are no lock messages are not read as lock numbers (a
// two-byte payload on the heap shows a read past it under the sanitizer).
TEST_F(Contam, OtherPayloadsAreNotLockNumbers)
{
    start(T0, T0);
    std::unique_ptr<NET_LOG_AVG_ContamFlags> f(new NET_LOG_AVG_ContamFlags{7});
    deliver("MSG_LOG_AVG_CONTAM_FLAGS", "ELSEWHERE", (const void *)f.get(), T0);
    plain("MSG_CONTAMINATION_BYPASS", "CONSOLE");
    // Only the console's lock is there. The 7 from the flag word was not taken as a lock, and a
    // bypass message without data is held under id 0.
    ASSERT_EQ(pd().bypass_locks.size(), 1u);
    EXPECT_EQ(pd().bypass_locks[0].id, 0);
}

} // namespace
