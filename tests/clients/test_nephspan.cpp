// The span check's phases, locks, messages and hooks, with an injected time
// and a recording bus and make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nephspan.h"
#include "net_ds/io.h"

namespace {

// Kept at namespace scope because make.bsg_air stores a pointer to it, so the array has to outlive
// every rig.
const double kBsgAir[3] = {2.789e-05, 1.226e-05, 4.605e-06};

// One message as the bus received it. The bytes are copied into data, so a test can read them
// after the sender's own buffer is gone.
struct Sent {
    NETMSG_type type;
    DWORD flags;
    std::vector<char> data;
};

// Records what the check does and plays the part of the timed events. The bus and make carry this
// object's address as their param, so a Rig must stay where it was constructed: a copy would still
// report into the original.
struct Rig {
    NEPHSPAN_state sc;
    std::vector<Sent> sent;
    std::vector<std::string> calls; // hooks and event operations, in order
    std::vector<std::string> monitor;
    BOOL comms = TRUE;
    FTIME event_at = -2; // -2: no event pending
    // A step named here fails its exchange and drops comms.
    std::string fail_in;

    // The hooks are plain function pointers, so the lambdas capture nothing and find the rig again
    // through param.
    Rig()
    {
        NEPHSPAN_bus bus = {};
        bus.param = this;
        bus.send = [](void *p, NETMSG_type t, DWORD f, const void *d, size_t n) {
            Sent s{t, f, {}};
            // A message without a payload leaves data empty instead of doing pointer arithmetic on
            // null.
            if (d)
                s.data.assign((const char *)d, (const char *)d + n);
            static_cast<Rig *>(p)->sent.push_back(s);
        };
        bus.monitor = [](void *p, const char *text) { static_cast<Rig *>(p)->monitor.push_back(text); };
        // The event operations go into the same list as the make's hooks, so one comparison checks
        // their order relative to each other.
        bus.event_add = [](void *p, FTIME at) {
            Rig *r = static_cast<Rig *>(p);
            r->event_at = at;
            r->calls.push_back("event_add");
        };
        bus.event_delete = [](void *p) {
            Rig *r = static_cast<Rig *>(p);
            r->event_at = -2;
            r->calls.push_back("event_delete");
        };
        // Hooks not assigned below, such as rates, stay null; the numbers in the results are
        // tested separately with a make that has them.
        NEPHSPAN_make make = {};
        make.param = this;
        make.bsg_air = kBsgAir;
        make.with_calibration = TRUE;
        // Asking for comms is not recorded, so the expected call lists need not know how often the
        // check asks.
        make.have_comms = [](void *p) { return static_cast<Rig *>(p)->comms; };
        // The exchanges go through step(), where they can be made to fail; forget, resume and
        // log_results are just recorded.
        make.prepare = [](void *p) { static_cast<Rig *>(p)->step("prepare"); };
        make.start = [](void *p) { static_cast<Rig *>(p)->step("start"); };
        make.switch_valve = [](void *p, BOOL toco2) { static_cast<Rig *>(p)->step(toco2 ? "valve_co2" : "valve_air"); };
        make.stop = [](void *p, BOOL abort) { static_cast<Rig *>(p)->step(abort ? "stop_abort" : "stop"); };
        make.forget = [](void *p) { static_cast<Rig *>(p)->calls.push_back("forget"); };
        make.resume = [](void *p) { static_cast<Rig *>(p)->calls.push_back("resume"); };
        make.log_results = [](void *p, const NET_COMMON_Neph_SpancheckResults *, const NET_NEPH_SpancheckCalibration *) {
            static_cast<Rig *>(p)->calls.push_back("log");
        };
        NEPHSPAN_init(&sc, &bus, &make, "NEPH1");
    }

    // What the make's drop_comms does.
    void drop()
    {
        // Comms must read as lost before the check is told, since it can ask have_comms while it
        // is dropping.
        comms = FALSE;
        NEPHSPAN_drop_comms(&sc);
    }

    // Stands in for one exchange with the instrument. On failure it calls drop() from inside the
    // hook, so NEPHSPAN_drop_comms runs while NEPHSPAN_advance is still on the stack, and advance
    // must cope with a check that ended under it.
    void step(const std::string &name)
    {
        // Recorded before the failure, so the failing step comes ahead of the forget it causes.
        calls.push_back(name);
        if (name == fail_in)
            drop();
    }

    // Fires the pending event the way the timed events do; the event's next
    // due time, or -2 once it has ended.
    FTIME fire(FTIME now)
    {
        // -3 is neither a due time nor the "no event" mark, so an advance that asks to go on
        // without setting the next time shows up in event_at.
        FTIME next = -3;
        // The assignment happens after advance returns and so overrides whatever event_delete did
        // to event_at during the pass; a false return means the event has ended.
        event_at = NEPHSPAN_advance(&sc, now, &next) ? next : -2;
        return event_at;
    }

    // Runs the event until it ends or the phase is reached.
    void run_to(NET_COMMON_Neph_SpancheckPhaseID phase)
    {
        // Each pass uses the due time as the clock, so the event is neither early nor late. The
        // loop also stops when the event ends before the phase is reached, so a caller that
        // depends on the phase should check it.
        while (event_at != -2 && sc.phase != phase)
            fire(event_at);
    }

    // Runs the event until it ends.
    void run_all()
    {
        // There is no limit on the passes here; tests whose end times might keep the event alive
        // count their passes themselves.
        while (event_at != -2)
            fire(event_at);
    }

    // The messages sent after a point the caller noted as sent.size(); from must not exceed the
    // current count.
    std::vector<std::string> names_from(size_t from) const
    {
        std::vector<std::string> all = names();
        return std::vector<std::string>(all.begin() + (long)from, all.end());
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Sent &s : sent)
            out.push_back(name(s.type));
        return out;
    }

    // Short names for comparing message sequences: + takes a lock and - releases it.
    static std::string name(NETMSG_type t)
    {
        switch (t) {
        case MSG_COMMON_NEPH_SPANCHECK_PHASE:
            return "phase";
        case MSG_COMMON_NEPH_SPANCHECK_RESULTS:
            return "results";
        case MSG_NEPH_SPANCALIBRATION:
            return "calibration";
        case MSG_FILTER_BYPASSMULTI:
            return "filter+";
        case MSG_FILTER_UNBYPASSMUTLI:
            return "filter-";
        case MSG_CONTAMINATION_BYPASSMULTI:
            return "bypass+";
        case MSG_CONTAMINATION_CONTAMINATEMULTI:
            return "contam+";
        case MSG_CONTAMINATION_UNBYPASSMUTLI:
            return "bypass-";
        case MSG_CONTAMINATION_UNCONTAMINATEMUTLI:
            return "contam-";
        // A message the tests do not expect still takes a place in the list, so it breaks the
        // comparison instead of vanishing.
        default:
            return "other";
        }
    }

    std::vector<NET_COMMON_Neph_SpancheckPhase> phases() const
    {
        std::vector<NET_COMMON_Neph_SpancheckPhase> out;
        for (const Sent &s : sent)
            if (s.type == MSG_COMMON_NEPH_SPANCHECK_PHASE) {
                NET_COMMON_Neph_SpancheckPhase p;
                // Copied out because a char buffer must not be read through a pointer to the
                // struct; the payload has to hold a whole phase record.
                memcpy(&p, s.data.data(), sizeof p);
                out.push_back(p);
            }
        return out;
    }
};

// Adding whole seconds to this value is exact in a double, so the tests can compare times with
// EXPECT_EQ.
const FTIME T0 = 1.7e9;

// A request whose five end times rise from t0: the phases last 180, 600, 300, 180 and 600 s, and
// the check ends at t0 + 1860.
NET_COMMON_Neph_SpancheckIssue request(FTIME t0)
{
    return {t0 + 180, t0 + 780, t0 + 1080, t0 + 1260, t0 + 1860};
}

using Names = std::vector<std::string>;

// Follows one undisturbed check through six firings: the first starts phase 1, the next four each
// move on one phase, and the last finishes.
TEST(NephSpan, CompleteCheckStepsThePhasesAtTheRequestTimesWithLocksInOrder)
{
    Rig r;
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    ASSERT_TRUE(NEPHSPAN_issue(&r.sc, &req, T0));
    EXPECT_EQ(r.event_at, T0) << "the first step is due at once";
    EXPECT_TRUE(r.sent.empty());

    std::vector<FTIME> fired;
    while (r.event_at != -2) {
        fired.push_back(r.event_at);
        r.fire(r.event_at);
    }
    // Each phase's end time is when the next firing is due, so no firing falls between two phase
    // changes.
    EXPECT_EQ(fired, (std::vector<FTIME>{T0, req.end_init_air_flush, req.end_init_co2_flush, req.end_co2_sample,
                                         req.end_sample_air_flush, req.end_air_sample}));

    // By firing: filter+ and phase 1; bypass+, contam+ and phase 2; phase 3; bypass-, contam- and
    // phase 4; phase 5; then results, calibration, filter- and phase 0. Locks are taken or
    // released before the phase that goes with them is announced.
    EXPECT_EQ(r.names(), (Names{"filter+", "phase", "bypass+", "contam+", "phase", "phase", "bypass-", "contam-",
                                "phase", "phase", "results", "calibration", "filter-", "phase"}));
    // Each announcement carries the end of the phase it announces; phase 0 has no end and carries
    // -1.
    std::vector<std::pair<int, FTIME>> want = {{1, req.end_init_air_flush},  {2, req.end_init_co2_flush},
                                               {3, req.end_co2_sample},      {4, req.end_sample_air_flush},
                                               {5, req.end_air_sample},      {0, -1}};
    auto ph = r.phases();
    ASSERT_EQ(ph.size(), want.size());
    for (size_t i = 0; i < ph.size(); i++) {
        EXPECT_EQ((int)ph[i].phase, want[i].first) << i;
        EXPECT_EQ(ph[i].next_time, want[i].second) << i;
    }
    for (const Sent &s : r.sent) {
        if (s.type == MSG_COMMON_NEPH_SPANCHECK_PHASE) {
            EXPECT_EQ(s.flags, 3u);
            continue;
        }
        EXPECT_EQ(s.flags, 1u) << Rig::name(s.type);
        // What remains after phase, results and calibration is lock traffic, which must carry a
        // lock ID and nothing else.
        if (s.type != MSG_COMMON_NEPH_SPANCHECK_RESULTS && s.type != MSG_NEPH_SPANCALIBRATION) {
            // Asserted before the copy, since memcpy would read past a shorter payload.
            ASSERT_EQ(s.data.size(), sizeof(NET_IO_LockID));
            NET_IO_LockID id;
            memcpy(&id, s.data.data(), sizeof id);
            EXPECT_EQ(id.id, 0);
        }
    }
    // There is no event_delete here: a check that runs to its end stops its event by the return
    // value of advance, not through the bus. Resume comes before stop, as it does in an abort.
    EXPECT_EQ(r.calls, (Names{"event_add", "prepare", "start", "valve_co2", "valve_air", "log", "resume", "stop"}));
    EXPECT_FALSE(NEPHSPAN_running(&r.sc));
}

TEST(NephSpan, RunsAreAccumulatedOnlyInTheSamplePhases)
{
    Rig r;
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    NEPHSPAN_issue(&r.sc, &req, T0);
    // Left unset on purpose: they are read only after NEPHSPAN_current_run returns true.
    NET_COMMON_Neph_SpancheckRun *sum, *cnt;
    std::vector<int> acc;
    while (r.event_at != -2) {
        r.fire(r.event_at);
        // Codes the target after each firing: 2 for the CO2 sums, 1 for the air sums, 0 for no
        // accumulation, and -1 for a pointer to anything else.
        if (NEPHSPAN_current_run(&r.sc, &sum, &cnt))
            acc.push_back(sum == &r.sc.co2_sum ? 2 : sum == &r.sc.air_sum ? 1 : -1);
        else
            acc.push_back(0);
    }
    // The firings enter phases 1, 2, 3, 4, 5 and 0, so CO2 is summed in phase 3 and air in phase
    // 5, while the flushes stay out of both.
    EXPECT_EQ(acc, (std::vector<int>{0, 0, 2, 0, 1, 0}));
}

TEST(NephSpan, OnePhaseEventPerClient)
{
    Rig r;
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    ASSERT_TRUE(NEPHSPAN_issue(&r.sc, &req, T0));
    // The phase has not moved yet, so the pending event alone must be enough to refuse; a second
    // event would step the phases twice as fast.
    EXPECT_FALSE(NEPHSPAN_issue(&r.sc, &req, T0)) << "a second request before the first step";
    EXPECT_EQ(r.calls, (Names{"event_add"}));
    r.fire(T0);
    EXPECT_FALSE(NEPHSPAN_issue(&r.sc, &req, T0 + 1)) << "a request while a check runs";
    r.run_all();
    EXPECT_EQ(r.phases().size(), 6u) << "every phase stepped once";
    // The end times in req are past by now, as the last was T0 + 1860; what counts here is that
    // the request is accepted.
    EXPECT_TRUE(NEPHSPAN_issue(&r.sc, &req, T0 + 2000)) << "a new check once the last ended";
}

TEST(NephSpan, RequestWithoutCommsIsIgnored)
{
    Rig r;
    r.comms = FALSE;
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    // Refused before an event is added, so no step is left to fire without comms.
    EXPECT_FALSE(NEPHSPAN_issue(&r.sc, &req, T0));
    EXPECT_TRUE(r.calls.empty());
}

TEST(NephSpan, AbortBeforeTheFirstStepIsIgnored)
{
    Rig r;
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    NEPHSPAN_issue(&r.sc, &req, T0);
    // The request is accepted but no phase has begun, so there is nothing to undo. The event
    // survives the abort and the next firing starts the check as usual.
    NEPHSPAN_abort(&r.sc);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.event_at, T0);
    r.fire(T0);
    EXPECT_EQ(r.sc.phase, NET_COMMON_NEPH_SC_FLUSH_AIR_INIT);
}

// A check ended in every running phase, by an abort or by comms lost from
// outside the check (the report reader): the event goes, all three locks
// are released, phase 0 is announced, no results. An abort restores the
// settings through the stop step; lost comms put the saved settings back
// into the stored configuration instead.
TEST(NephSpan, EndingACheckEarly)
{
    // The messages and calls expected from the ending alone. The two ways differ in order: an
    // abort releases the filter before announcing phase 0, lost comms announce it first.
    struct Case {
        const char *how;
        Names sent, calls;
    } cases[] = {
        {"abort", {"filter-", "phase", "bypass-", "contam-"}, {"event_delete", "resume", "stop_abort"}},
        {"comms lost", {"phase", "filter-", "bypass-", "contam-"}, {"event_delete", "forget"}},
    };
    for (const Case &c : cases)
        for (int phase = 1; phase <= 5; phase++) {
            SCOPED_TRACE(testing::Message() << c.how << " in phase " << phase);
            Rig r;
            NET_COMMON_Neph_SpancheckIssue req = request(T0);
            NEPHSPAN_issue(&r.sc, &req, T0);
            r.run_to((NET_COMMON_Neph_SpancheckPhaseID)phase);
            // Noted so that the comparisons below see what the ending added and not the run up to
            // it.
            size_t sent0 = r.sent.size(), calls0 = r.calls.size();
            // Compared as a string, because == on two char pointers would compare addresses.
            if (c.how == std::string("abort"))
                NEPHSPAN_abort(&r.sc);
            else
                r.drop();
            // The same releases are expected in each phase, though bypass and contaminate are held
            // only in phases 2 and 3; in the others they are released without being held.
            EXPECT_EQ(r.names_from(sent0), c.sent);
            EXPECT_EQ(Names(r.calls.begin() + (long)calls0, r.calls.end()), c.calls);
            EXPECT_EQ(r.phases().back().phase, NET_COMMON_NEPH_SC_NONE);
            EXPECT_EQ(r.phases().back().next_time, -1);
            EXPECT_EQ(r.event_at, -2);
            EXPECT_FALSE(NEPHSPAN_running(&r.sc));
            NET_COMMON_Neph_SpancheckRun *s, *cnt;
            EXPECT_FALSE(NEPHSPAN_current_run(&r.sc, &s, &cnt));
            EXPECT_EQ(std::ranges::count(r.names(), "results"), 0);
            // After an abort the settings are back: a later loss of comms
            // has nothing to put back.
            r.drop();
            // The count covers the whole run, so after lost comms it also shows that a second loss
            // does not put the settings back twice.
            EXPECT_EQ(std::ranges::count(r.calls, "forget"), c.how == std::string("abort") ? 0 : 1);
        }
}

// A step whose exchange fails: the phase machine stops without a phase
// message of its own, and the settings saved in this check go back. A start
// whose first exchange fails has taken no lock and saved nothing.
TEST(NephSpan, FailingStepEndsTheCheck)
{
    // The row for start marks the boundary: by then the filter lock is taken and the settings are
    // saved, while a failing prepare comes before both.
    struct Case {
        const char *step;
        int phases_before; // phase messages before the failure
        bool saved;
    } cases[] = {{"prepare", 0, false}, {"start", 0, true}, {"valve_co2", 1, true}, {"valve_air", 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        Rig r;
        r.fail_in = c.step;
        NET_COMMON_Neph_SpancheckIssue req = request(T0);
        NEPHSPAN_issue(&r.sc, &req, T0);
        r.run_all();
        auto ph = r.phases();
        // The extra message is the phase 0 from the drop. With valve_air failing, phases 1, 2 and
        // 3 were announced, so four are expected.
        ASSERT_EQ(ph.size(), (size_t)c.phases_before + 1);
        EXPECT_EQ(ph.back().phase, NET_COMMON_NEPH_SC_NONE);
        EXPECT_EQ(std::ranges::count(r.calls, "forget"), c.saved ? 1 : 0);
        EXPECT_EQ(std::ranges::count(r.names(), "filter+"), c.saved ? 1 : 0);
        EXPECT_EQ(r.event_at, -2);
        // The drop's last release is also the last message, which shows that advance sent nothing
        // after the failed step returned.
        EXPECT_EQ(r.names().back(), "contam-");
        EXPECT_FALSE(NEPHSPAN_running(&r.sc));
    }
}

TEST(NephSpan, FailedRestoreAtTheEndPutsTheSavedSettingsBack)
{
    Rig r;
    // The name must match in full, so this fails the restore of a finished check and not the
    // "stop_abort" of an abort.
    r.fail_in = "stop";
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    NEPHSPAN_issue(&r.sc, &req, T0);
    r.run_all();
    EXPECT_EQ(r.calls.back(), "forget");
}

TEST(NephSpan, ContaminatedStartIsReported)
{
    Rig r;
    // Set before the request, because the warning is given at the first step.
    NEPHSPAN_set_contaminated(&r.sc, TRUE);
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    NEPHSPAN_issue(&r.sc, &req, T0);
    r.fire(T0);
    // Asserted so that the index below is valid, and to show that the warning is given once.
    ASSERT_EQ(r.monitor.size(), 1u);
    EXPECT_EQ(r.monitor[0], "NEPH1: Spancheck started with analyzers contaminated, this may result in incorrect results");
    EXPECT_EQ(r.sc.phase, NET_COMMON_NEPH_SC_FLUSH_AIR_INIT) << "the check runs on";
}

TEST(NephSpan, EndTimesInThePastStepOncePerPass)
{
    Rig r;
    // The latest end time is T0 - 5000 + 1860, so each phase is overdue from the start.
    NET_COMMON_Neph_SpancheckIssue req = request(T0 - 5000);
    NEPHSPAN_issue(&r.sc, &req, T0);
    int passes = 0;
    // The clock stands still at T0. A late check must not skip phases or run several in one pass,
    // so it takes the same six passes as one on time; the limit of ten keeps a stuck check from
    // hanging the test.
    while (r.event_at != -2 && passes < 10) {
        r.fire(T0);
        passes++;
    }
    EXPECT_EQ(passes, 6);
    EXPECT_EQ(std::ranges::count(r.names(), "results"), 1);
}

// End times are outside input: past, the missing time that tolerant
// unpacking fills in, or no number at all, each is due at the next pass and
// announced as such; the check still steps through and ends, releasing its
// locks, and a later abort has no event left to touch.
TEST(NephSpan, EndTimesThatArePastMissingOrNotFiniteAreDueAtTheNextPass)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Positive infinity matters most here: taken as a time it would never come due, and the check
    // would hold its locks for good. NaN compares false with everything, so a plain "is it past"
    // test would not catch it.
    for (double bad : {-1.0, -1e300, nan, -inf, inf, T0 - 1}) {
        SCOPED_TRACE(bad);
        Rig r;
        NET_COMMON_Neph_SpancheckIssue req = {bad, bad, bad, bad, bad};
        ASSERT_TRUE(NEPHSPAN_issue(&r.sc, &req, T0));
        int passes = 0;
        FTIME now = T0;
        while (r.event_at != -2 && passes < 10) {
            FTIME next = r.fire(now);
            if (next != -2) {
                // With the clock at T0 + 2, say, the next step must be due at T0 + 2, whatever the
                // request held.
                EXPECT_EQ(next, now);
            }
            now += 1;
            passes++;
        }
        EXPECT_EQ(passes, 6);
        for (const auto &p : r.phases()) {
            if (p.phase != NET_COMMON_NEPH_SC_NONE) {
                // Receivers are told a usable time, never the bad value from the request.
                EXPECT_TRUE(std::isfinite(p.next_time) && p.next_time >= T0) << p.phase;
            }
        }
        EXPECT_FALSE(NEPHSPAN_running(&r.sc));
        EXPECT_EQ(std::ranges::count(r.names(), "results"), 1);
        EXPECT_EQ(std::ranges::count(r.names(), "filter-"), 1);
        // An abort after the end must not delete an event or restore settings again, so the call
        // list may not grow.
        size_t calls = r.calls.size();
        NEPHSPAN_abort(&r.sc);
        EXPECT_EQ(r.calls.size(), calls);
        EXPECT_TRUE(NEPHSPAN_issue(&r.sc, &req, now)) << "a new request is taken";
    }
}

// Only some end times bad: the good ones still hold.
TEST(NephSpan, AMissingEndTimeDoesNotFreezeTheCheck)
{
    Rig r;
    NET_COMMON_Neph_SpancheckIssue req = request(T0);
    req.end_co2_sample = -1;
    NEPHSPAN_issue(&r.sc, &req, T0);
    r.run_to(NET_COMMON_NEPH_SC_SAMPLE_CO2);
    // run_to also returns when the event ends early, so the phase is confirmed before the times
    // are looked at.
    ASSERT_EQ(r.sc.phase, NET_COMMON_NEPH_SC_SAMPLE_CO2);
    FTIME now = req.end_init_co2_flush;
    // The CO2 sample began at T0 + 780 and has no valid end, so it is due at that same moment.
    EXPECT_EQ(r.event_at, now);
    // The pass half a second later leaves the sample and picks up the next good end time, T0 +
    // 1260.
    EXPECT_EQ(r.fire(now + 0.5), req.end_sample_air_flush);
    r.run_all();
    EXPECT_FALSE(NEPHSPAN_running(&r.sc));
    EXPECT_EQ(std::ranges::count(r.names(), "results"), 1);
}

TEST(NephSpan, DropWithoutACheckStillAnnouncesPhaseZeroAndReleases)
{
    Rig r;
    // The announcement and releases are the same as for a running check, so other parties can rely
    // on them whatever state the client was in.
    r.drop();
    EXPECT_EQ(r.names(), (Names{"phase", "filter-", "bypass-", "contam-"}));
    EXPECT_TRUE(r.calls.empty()) << "nothing to forget, no event";
}

TEST(NephSpan, MissingValuesStayOutOfTheSums)
{
    double sum = 0, cnt = 0;
    // 1 and 2 are added; the missing value, NaN and infinity change neither the sum nor the count,
    // so the average stays 3 / 2.
    for (double v : {1.0, MVC, 2.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL})
        NEPHSPAN_add(&sum, &cnt, v);
    EXPECT_EQ(sum, 3.0);
    EXPECT_EQ(cnt, 2.0);
}

} // namespace
