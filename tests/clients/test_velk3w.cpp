// The velk report processing and state machine with an injected clock and an
// in-process instrument model standing behind the command seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absorb.h"
#include "client.h"
#include "velk_core.h"
#include "velk_sim.h"
#include "sent_log.h"

using vaktest::VelkModel;

namespace {

using vaktest::Sent;

// Ties one client to one instrument model. Every effect of the client goes through the callbacks
// set in init() and ends up in a list the tests can inspect. Time is the member t, which moves
// only when a test or feed() moves it, so delays and timeouts are exact and cost no real waiting.
class VelkBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Equal minimum and maximum fix the windows at 4 reports for stability and 3 for
        // normalisation, which lets the tests count reports to the next state. The transmittance
        // limit of 0.99 makes a spot advance due after a loss of about 1 %.
        cfg.stab_max = cfg.stab_min = 4;
        cfg.norm_max = cfg.norm_min = 3;
        cfg.norm_delay = 0;
        for (double &x : cfg.spot_tr)
            x = 0.99;
    }

    // May be called again to imitate a client restart: the client is new, but the model, the clock
    // and the recorded lists carry on. Changes to cfg have to be made before this call, which
    // hands it to the client.
    void init()
    {
        VELK_ops ops;
        ops.now = [this] { return t; };
        ops.spot_command = [this](int s) {
            // The command is recorded first and then carried out by the model, so the following
            // report already shows its effect.
            cmds.push_back("spot=" + std::to_string(s));
            m.command(cmds.back());
            return (BOOL)spot_ok;
        };
        ops.change_command = [this](BOOL stop) {
            cmds.push_back(stop ? "stop" : "go");
            m.command(cmds.back());
            return (BOOL)TRUE;
        };
        ops.send = [this](NETMSG_type ty, DWORD f, const void *d, size_t sz, const char *dest) {
            sent.push_back(Sent::of(ty, f, d, sz, dest));
        };
        ops.monitor = [this](int f, const std::string &s) { mon.push_back(std::to_string(f) + " VELK: " + s); };
        ops.log = [this](const char *code, FTIME) { logs.push_back(code); };
        ops.averaging = [this] { return (BOOL)averaging; };
        ops.system_flags = [] { return (WORD)0; };
        ops.comms_lost = [this] { lost++; };
        // Replacing the pointer would only destroy the old object, so its cleanup has to be called
        // by hand first.
        if (v)
            VELK_cleanup(v.get());
        v = std::make_unique<VELK>();
        VELK_init(v.get(), cfg, ops, "VELK");
        strcpy(v->serial, m.serial.c_str());
        memcpy(v->qcal, m.cal, sizeof v->qcal);  // as read back at comms start-up
        v->have_comms = TRUE;
    }

    void TearDown() override
    {
        if (v)
            VELK_cleanup(v.get());
    }

    // Each report advances the clock by one second, then the model, and only then is the record
    // made, so its time matches the client's clock. The result is that of the last report alone;
    // earlier refusals do not show.
    BOOL feed(int n = 1)
    {
        BOOL ok = TRUE;
        for (int i = 0; i < n; i++) {
            t += 1;
            m.tick();
            ok = VELK_process_report(v.get(), m.report((unsigned)t).c_str());
        }
        return ok;
    }

    void msg(NETMSG_type ty, const char *src = "CONSOLE", const void *pds = nullptr, DWORD flags = 0)
    {
        VELK_message(v.get(), ty, flags, src, pds);
    }

    // Searches everything recorded since the list was last cleared, so a match may come from an
    // earlier step of the test. The number in front of the text is the first argument of the
    // monitor callback.
    bool monitored(const std::string &text) const
    {
        for (const std::string &s : mon)
            if (s.find(text) != std::string::npos)
                return true;
        return false;
    }

    int count(NETMSG_type ty) const
    {
        int n = 0;
        for (const Sent &s : sent)
            n += s.type == ty;
        return n;
    }

    // Searches from the newest message back. The pointer refers into the vector, so it must not be
    // used after another message has been sent.
    const Sent *last(NETMSG_type ty) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == ty)
                return &*it;
        return nullptr;
    }

    // Needs at least one such message to have been sent, since the result of last() is used
    // without a check.
    NET_VELK3W_Instant instant() const { return last(MSG_VELK3W_INSTANT)->as<NET_VELK3W_Instant>(); }
    NET_VELK3W_FilterStatus status() const
    {
        return last(MSG_VELK3W_FILTERSTATUS)->as<NET_VELK3W_FilterStatus>();
    }

    // From the initial state through a white filter check into ST_RUN on
    // spot 1.
    void white_check_to_run()
    {
        // The number of reports per step follows from the configured windows: 4 stable ones end
        // the white wait and select spot 1, then 3 for the normalisation and one more reach
        // ST_RUN. A failed ASSERT leaves only this helper, so the calling test carries on after
        // it.
        init();
        feed();
        msg(MSG_VELK3W_WHITECHANGE);
        ASSERT_EQ(v->state, ST_IN_WHITE_CHANGE);
        feed(2);
        msg(MSG_VELK3W_FILTERCHANGE);
        ASSERT_EQ(v->state, ST_WHITE_END_WAIT_STABLITY);
        feed(cfg.stab_min);
        ASSERT_EQ(v->state, ST_WAIT_SPOT_STABLITY);
        feed(cfg.norm_min + 1);
        ASSERT_EQ(v->state, ST_RUN);
        ASSERT_EQ(m.spot, 1);
    }

    // Advances to spot s in ST_RUN by operator spot advances.
    void run_on(int s)
    {
        // The model's spot drives the loop, so a spot at or below the current one sends no
        // advance. The ASSERT inside also ends the loop when an advance does not get back to
        // ST_RUN.
        white_check_to_run();
        while (m.spot < s) {
            msg(MSG_VELK3W_SPOTADVANCE);
            feed(cfg.norm_min + 1);
            ASSERT_EQ(v->state, ST_RUN);
        }
        t += 3;  // past the check time
    }

    VELK_config cfg;
    std::unique_ptr<VELK> v;
    VelkModel m;
    double t = 1.7e9;
    bool spot_ok = true, averaging = true;
    int lost = 0;
    std::vector<std::string> cmds, mon, logs;
    std::vector<Sent> sent;
};

} // namespace

TEST(VelkLine, UnpackIntensity)
{
    auto bits = [](uint32_t b) {
        float f;
        memcpy(&f, &b, sizeof f);
        return (double)f;
    };
    // Eight hex digits are read as the bits of a float. Leading blanks and trailing characters are
    // tolerated, but seven digits give the missing value, and so do infinity and NaN. A character
    // that is no hex digit counts as 0, so 4048G5C3 reads as 404805C3.
    struct Case {
        const char *text;
        double want;
    } cases[] = {
        {"4048F5C3", (double)3.14f}, {"  4048f5c3", (double)3.14f}, {"4048F5C3zz", (double)3.14f},
        {"7F800000", MVC},           {"7FC00000", MVC},             {"4048F5C", MVC},
        {"", MVC},                   {"00000000", 0.0},             {"4048G5C3", bits(0x404805C3)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VELK_unpack_int(c.text), c.want) << c.text;
}

TEST(VelkLine, RelativeBand)
{
    // The band is a ratio, not a difference: around 1.0 with 0.1 it runs from 1 / 1.1, about
    // 0.909, up to 1.1, which puts 0.9 outside. Values of opposite sign never match here, however
    // wide the band, while zero matches zero.
    struct Case {
        double value, around, band;
        bool in;
    } cases[] = {
        {1.0, 1.0, 0.1, true},   {1.1, 1.0, 0.1, true},   {1.11, 1.0, 0.1, false}, {1 / 1.1, 1.0, 0.1, true},
        {0.9, 1.0, 0.1, false},  {-1.05, -1.0, 0.1, true}, {-1.2, -1.0, 0.1, false}, {1.0, -1.0, 0.5, false},
        {-1.0, 1.0, 0.5, false}, {0.0, 0.0, 0.0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ((bool)VELK_in_relative_band(c.value, c.around, c.band), c.in) << c.value << " " << c.around;
}

// Roots of the inverted flow calibration.
TEST(VelkLine, BackoutCal)
{
    // Cubic (V-0.5)(V-2.4)(V-6) = V^3 - 8.9 V^2 + 18.6 V - 7.2, the reported
    // flow Q added to c0.
    const double Q = 3.0;
    // Coefficients are in rising powers of V, and zeros at the end lower the degree. The linear
    // case solves 0.5 + 2 V = 4.5, giving 2. The quadratic with no real root asks for V^2 = -4. In
    // the first cubic only 2.4 of the roots 0.5, 2.4 and 6 lies within 0.9 to 4.1.
    struct Case {
        const char *name;
        double c[4];
        double q, want;
    } cases[] = {
        {"linear", {0.5, 2.0, 0, 0}, 4.5, 2.0},
        {"quadratic, root in range", {-6.0 + 0, 1.0, 1.0, 0}, 0.0, 2.0},  // V^2 + V - 6: roots 2, -3
        {"quadratic, none real", {5.0, 0.0, 1.0, 0}, 1.0, MVC},
        {"cubic, one root in range", {-7.2 + Q, 18.6, -8.9, 1.0}, Q, 2.4},
        // (V-1.0)(V-2.6)(V-7): 1.0 and 2.6 in range, 2.6 nearer 2.5.
        {"cubic, two in range", {-18.2, 27.8, -10.6, 1.0}, 0.0, 2.6},
        {"no slope", {1.0, 0.0, 0, 0}, 2.0, MVC},
        {"missing flow", {0.0, 1.0, 0, 0}, MVC, MVC},
    };
    for (const Case &c : cases) {
        double got = VELK_backout_cal(c.q, c.c, 0.9, 4.1);
        // The missing value is a marker and must come back exactly; only computed roots get a
        // tolerance.
        if (c.want == MVC)
            EXPECT_EQ(got, MVC) << c.name;
        else
            EXPECT_NEAR(got, c.want, 1e-6) << c.name;
    }
    // A cubic with a single real root: V^3 + V = 10.
    const double one[4] = {-10.0, 1.0, 0.0, 1.0};
    EXPECT_NEAR(VELK_backout_cal(0.0, one, 0.9, 4.1), 2.0, 1e-9);
}

TEST(VelkLine, PickRoot)
{
    // The range 0.9 to 4.1 has its middle at 2.5. A root inside it wins over one outside. When all
    // lie outside, the nearest is still returned: 6.0 is 3.5 away and 7.0 is 4.5 away. The missing
    // value comes back only if there is no root at all.
    const double r1[] = {5.0, 3.0};
    EXPECT_EQ(VELK_pick_root(0.9, 4.1, 2, r1), 3.0);  // out of range replaced
    const double r2[] = {2.0, 5.0};
    EXPECT_EQ(VELK_pick_root(0.9, 4.1, 2, r2), 2.0);  // in range kept
    const double r3[] = {MVC, 7.0, 6.0};
    EXPECT_EQ(VELK_pick_root(0.9, 4.1, 3, r3), 6.0);  // nearer the middle
    const double r4[] = {MVC};
    EXPECT_EQ(VELK_pick_root(0.9, 4.1, 1, r4), MVC);
}

TEST(VelkLine, CalFactor)
{
    // No text and a negative factor both fall back to 1. In a list, the zero is passed over and
    // the next entry is used.
    EXPECT_EQ(VELK_cal_factor(nullptr), 1.0);
    EXPECT_EQ(VELK_cal_factor("1.2"), 1.2);
    EXPECT_EQ(VELK_cal_factor("0;1.05"), 1.05);
    EXPECT_EQ(VELK_cal_factor("-2"), 1.0);
}

TEST_F(VelkBench, RecordTypeLengthAndFields)
{
    init();
    const std::string good = m.report((unsigned)t);
    ASSERT_EQ(good.size(), 459u);
    // The return value and the messages are checked separately, because a record starting with 04
    // is accepted and yet yields no data message. The counts must stay at zero until the complete
    // record at the end.
    EXPECT_FALSE(VELK_process_report(v.get(), ("1" + good.substr(1)).c_str()));
    EXPECT_TRUE(VELK_process_report(v.get(), ("04" + good.substr(2)).c_str()));
    EXPECT_EQ(count(MSG_VELK3W_INSTANT), 0);
    EXPECT_FALSE(VELK_process_report(v.get(), good.substr(0, 458).c_str()));
    EXPECT_TRUE(monitored("1 VELK: Supposedly valid record does not match expected length (got 458, expected 459); "
                          "discarding"));
    EXPECT_FALSE(VELK_process_report(v.get(), (good + "0").c_str()));
    EXPECT_TRUE(monitored("(got 460, expected 459)"));
    EXPECT_FALSE(VELK_process_report(v.get(), good.substr(0, good.rfind(',')).c_str()));
    EXPECT_EQ(count(MSG_VELK3W_INSTANT), 0);
    EXPECT_TRUE(VELK_process_report(v.get(), good.c_str()));
    EXPECT_EQ(count(MSG_VELK3W_INSTANT), 1);
    EXPECT_EQ(count(MSG_COMMON_PSAP_INSTANT), 1);
}

// Odd spots against set 9, even spots against set 0; a reference equal to
// its dark makes In missing.
TEST_F(VelkBench, NormalisedIntensityReferences)
{
    init();
    m.spot = 1;
    // With no volume added per report the filter does not darken, so the normalised intensity must
    // equal the model's white value.
    m.step = 0;
    feed();
    NET_VELK3W_Instant in = instant();
    EXPECT_NEAR(in.in.InB[0], m.white, 1e-6);
    EXPECT_NEAR(in.in.InB[1], m.white, 1e-6);
    EXPECT_EQ(in.in.IB[9], 50000);
    EXPECT_EQ(in.in.IB[0], 40000);
    EXPECT_NEAR(in.Iref[0], 50000 - 100, 1e-3);  // spot 1: set 9
    // Signal minus dark is now zero for one blue reference, so dividing by it has no meaning. Only
    // the blue spots of even index lose their value; the odd ones and green use other references
    // and must be unaffected.
    m.ref[1][0] = m.dark;
    feed();
    in = instant();
    EXPECT_EQ(in.in.InB[0], MVC);
    EXPECT_EQ(in.in.InB[2], MVC);
    EXPECT_NE(in.in.InB[1], MVC);
    EXPECT_NE(in.in.InG[0], MVC);
}

// The whole cycle: white check, snapshot, spot 1, normalisation, known
// absorption, then the advance after the check time.
TEST_F(VelkBench, WhiteCheckRunAndAdvance)
{
    white_check_to_run();
    EXPECT_TRUE(monitored("0 VELK: White filter change start (manual)"));
    EXPECT_TRUE(monitored("0 VELK: White filter change end (manual)"));
    EXPECT_EQ(count(MSG_VELK3W_WHITEFILTER), 1);
    EXPECT_EQ(last(MSG_VELK3W_WHITEFILTER)->flags, 7u);
    EXPECT_EQ(count(MSG_VELK3W_LASTSTABLITY), 1);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "w"), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "n"), logs.end());
    // The full list is compared, so a repeated or additional command fails the test too.
    EXPECT_EQ(cmds, (std::vector<std::string>{"stop", "go", "spot=1"}));
    feed(2);
    NET_VELK3W_Instant in = instant();
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(in.bap[c], m.bap[c], m.bap[c] * 2e-3) << c;
    EXPECT_EQ(in.spot_index, 1);
    EXPECT_NEAR(in.VQ, m.voltage, 1e-6);
    const Sent *st = last(MSG_VELK3W_FILTERSTATUS);
    EXPECT_EQ(st->dest, "VELK");
    EXPECT_EQ(st->as<NET_VELK3W_FilterStatus>().status, ST_RUN);
    EXPECT_EQ(st->as<NET_VELK3W_FilterStatus>().active_spot, 1);
    // Blue falls below 0.99 at about 0.01 m3: the advance waits for the check time.
    int n = 0;
    // The count limits the loop to 200 reports, so a client that never advances fails the next
    // check instead of hanging the test.
    while (m.spot == 1 && n++ < 200)
        feed();
    EXPECT_EQ(m.spot, 2);
    EXPECT_EQ(v->state, ST_WAIT_SPOT_STABLITY);
    EXPECT_LT(m.transmittance(1, 0) / 1.0, 0.99 + 0.001);
}

// On spot 8 nothing more is selected; the warning bits show instead.
TEST_F(VelkBench, Spot8WarningBits)
{
    run_on(8);
    const size_t ncmds = cmds.size();
    // Transmittance falls as exp(-bap * volume / area), so this is the volume at which blue has
    // dropped to 0.6. That is far below the configured limit of 0.99, where any earlier spot would
    // have been left. At 0.6 one warning bit is set, at 0.45 both.
    m.volume[8] = -log(0.6) * m.area / m.bap[0];
    feed();
    EXPECT_EQ(cmds.size(), ncmds);
    EXPECT_EQ(v->state, ST_RUN);
    EXPECT_EQ(instant().flags & 0x000C, 0x0004);
    m.volume[8] = -log(0.45) * m.area / m.bap[0];
    feed();
    EXPECT_EQ(instant().flags & 0x000C, 0x000C);
    EXPECT_EQ(cmds.size(), ncmds);
}

// The instrument's change bit starts a change; its end waits for stability.
TEST_F(VelkBench, InstrumentChangeBit)
{
    run_on(2);
    // Sets the model's own state, as when someone starts the change at the instrument, so the
    // client learns of it only from the next report.
    m.changing = m.change_mode = true;
    feed();
    EXPECT_EQ(v->state, ST_IN_FILTER_CHANGE);
    EXPECT_TRUE(monitored("0 VELK: Filter change start (instrument)"));
    EXPECT_EQ(status().status, ST_IN_FILTER_CHANGE);
    t += 3;
    // Goes straight to the model and not through the client's callback, so the end of the change
    // also comes from the instrument.
    m.command("go");
    feed();
    EXPECT_EQ(v->state, ST_FILTER_END_WAIT_STABLITY);
    EXPECT_TRUE(monitored("0 VELK: Filter change end (instrument)"));
    feed(cfg.stab_min);
    EXPECT_EQ(v->state, ST_WAIT_SPOT_STABLITY);
    EXPECT_EQ(m.spot, 1);
    EXPECT_FALSE(monitored("New filter does not appear to be white"));
}

// BOTH: a removed filter starts a change, a white one back ends it.
TEST_F(VelkBench, AutodetectBoth)
{
    // Has to precede run_on(), which creates the client from cfg.
    cfg.autodetect = AD_BOTH;
    run_on(3);
    m.changing = true;
    // The transmittance collapses first: the next spot, then the start.
    feed(2);
    EXPECT_EQ(v->state, ST_IN_FILTER_CHANGE);
    EXPECT_TRUE(monitored("Filter change start (autodetect)"));
    EXPECT_EQ(cmds.back(), "stop");
    // More than enough reports for a stable window, but steadiness alone must not end the change:
    // the intensities also have to look like a white filter.
    feed(cfg.stab_min + 1);
    EXPECT_EQ(v->state, ST_IN_FILTER_CHANGE) << "not within the white band";

    m.changing = false;
    // Zero volume on every spot makes the model's filter clean again, and the new filter number
    // makes it a different one.
    for (double &x : m.volume)
        x = 0;
    m.filter++;
    feed(cfg.stab_min);
    EXPECT_TRUE(monitored("Filter change end (autodetect)"));
    EXPECT_EQ(v->state, ST_WAIT_SPOT_STABLITY);
    EXPECT_EQ(m.spot, 1);
}

TEST_F(VelkBench, WhiteChangeTimeout)
{
    // Five reports are more than the stability window needs, yet an operator's white change stays
    // open. Only the jump of 100 s takes it past the limit, and the change then ends as if the
    // operator had ended it.
    cfg.end_timeout = 100;
    init();
    feed();
    msg(MSG_VELK3W_WHITECHANGE);
    feed(5);
    EXPECT_EQ(v->state, ST_IN_WHITE_CHANGE);
    t += 100;
    feed();
    EXPECT_TRUE(monitored("0 VELK: White filter change end (timeout)"));
    EXPECT_EQ(cmds.back(), "spot=1");
    EXPECT_EQ(v->state, ST_WAIT_SPOT_STABLITY);
}

// A client without a saved status sits in ST_REQUIRE_WHITE; after 30 s the
// default status goes out and spot 0 is commanded.
TEST_F(VelkBench, NoSavedStatus)
{
    init();
    m.spot = 4;
    feed();
    // Only about a second has passed since the start, so the client must still be waiting for a
    // saved status and send nothing.
    VELK_loop_step(v.get());
    EXPECT_TRUE(cmds.empty());
    t += 30;
    VELK_loop_step(v.get());
    EXPECT_EQ(cmds, (std::vector<std::string>{"spot=0"}));
    EXPECT_EQ(status().status, ST_REQUIRE_WHITE);
    // Steady reports alone do not lead out of this state.
    feed(5);
    EXPECT_EQ(v->state, ST_REQUIRE_WHITE);
}

namespace {

// A saved status and what the next report does with it.
struct ResumeCase {
    const char *name;
    // Alters copies of the saved status, the model and the clock before the new client starts, so
    // each case describes what happened while the client was down.
    std::function<void(NET_VELK3W_FilterStatus &, VelkModel &, double &t)> change;
    int state;
    std::vector<std::string> cmds;
    const char *monitor;
};

} // namespace

TEST_F(VelkBench, Resume)
{
    run_on(3);
    feed(4);
    const NET_VELK3W_FilterStatus saved = status();
    // Every case starts again from this copy of the model and the clock, so no case sees what an
    // earlier one changed.
    const VelkModel at = m;
    const double t0 = t;
    ASSERT_EQ(saved.active_spot, 3);
    ASSERT_EQ(saved.status, ST_RUN);
    // When the filter can no longer be trusted to be the one saved, the client moves on from spot
    // 3 to 4. The offset of -100 wraps as an unsigned number, and adding it to an unsigned time
    // takes 100 s off.
    const ResumeCase cases[] = {
        {"same filter and spot", [](auto &, auto &, double &) {}, ST_RUN, {}, nullptr},
        {"instrument on spot 0", [](auto &, VelkModel &mm, double &) { mm.spot = 0; }, ST_RUN, {"spot=3"},
         "0 VELK: Restored active spot to 3"},
        {"filter changed", [](auto &, VelkModel &mm, double &) { mm.filter++; }, ST_WAIT_SPOT_STABLITY, {"spot=4"},
         "1 VELK: Advancing to spot 4 because the VELK filter ID changed from 2 to 3"},
        {"filter changed on spot 8",
         [](NET_VELK3W_FilterStatus &s, VelkModel &mm, double &) {
             // Status and model are both put on spot 8, so the filter number is the only
             // difference. There is no next spot to advance to, so a filter change is required and
             // the flow goes to spot 0.
             s.active_spot = 8;
             mm.spot = 8;
             mm.filter++;
         },
         ST_REQUIRE_CHANGE, {"spot=0"}, "1 VELK: Filter change required because the VELK filter ID changed"},
        {"down too long", [](auto &, auto &, double &tt) { tt += 1801; }, ST_WAIT_SPOT_STABLITY, {"spot=4"},
         "because the system was down for too long"},
        {"time decreased", [](auto &, VelkModel &mm, double &) { mm.time_offset = (unsigned)-100; },
         ST_WAIT_SPOT_STABLITY, {"spot=4"}, "because the VELK time decreased"},
        {"spot moved", [](auto &, VelkModel &mm, double &) { mm.spot = 5; }, ST_WAIT_SPOT_STABLITY, {"spot=4"},
         "because the VELK spot changed unexpected to 5"},
        {"serial changed", [](auto &, VelkModel &mm, double &) { mm.serial = "VK-00043"; }, ST_REQUIRE_WHITE,
         {"spot=0"}, "0 VELK: White filter check required because VELK serial number changed from VK-00042 to "
                     "VK-00043"},
        {"saved in a filter change, instrument not",
         [](NET_VELK3W_FilterStatus &s, auto &, double &) { s.status = ST_IN_FILTER_CHANGE; },
         ST_IN_FILTER_CHANGE, {"stop"}, "Filter change start (resume)"},
        {"saved in a filter change, instrument too",
         [](NET_VELK3W_FilterStatus &s, VelkModel &mm, double &) {
             // The instrument is already in its change mode, so no command may be repeated.
             s.status = ST_IN_WHITE_CHANGE;
             mm.changing = mm.change_mode = true;
         },
         ST_IN_WHITE_CHANGE, {}, "White filter change start (resume)"},
        {"saved after a change",
         [](NET_VELK3W_FilterStatus &s, VelkModel &mm, double &) {
             // The saved change had ended, but the instrument is still in change mode, so it has
             // to be told to go on.
             s.status = ST_FILTER_END_WAIT_STABLITY;
             mm.change_mode = true;
         },
         ST_FILTER_END_WAIT_STABLITY, {"go"}, "Filter change end (resume)"},
        {"saved paused, instrument on spot 0",
         [](NET_VELK3W_FilterStatus &s, VelkModel &mm, double &) {
             // A paused client left the instrument on spot 0. Finding it there shows that nothing
             // was sampled meanwhile, so spot 3 can continue. In the next case it is still on spot
             // 3, so an unknown volume went through and the spot is given up.
             s.status = ST_PAUSE_RUN;
             s.paused = 1;
             s.pause_Qt = 0.25;
             mm.spot = 0;
         },
         ST_RUN, {"spot=3"}, nullptr},
        {"saved paused, instrument sampling",
         [](NET_VELK3W_FilterStatus &s, auto &, double &) {
             s.status = ST_PAUSE_RUN;
             s.paused = 1;
         },
         ST_WAIT_SPOT_STABLITY, {"spot=4"}, "because the VELK did not stay on spot zero"},
    };
    for (const ResumeCase &c : cases) {
        SCOPED_TRACE(c.name);
        NET_VELK3W_FilterStatus s = saved;
        m = at;
        t = t0;
        c.change(s, m, t);
        init();
        v->check_time = t + cfg.detect_delay;  // as comms start-up leaves it
        // init() keeps the lists, which still hold the commands and messages of the run before the
        // restart.
        cmds.clear();
        mon.clear();
        // The sender is the client's own name, since a status from anyone else is not taken. One
        // report afterwards is enough for the decision.
        msg(MSG_VELK3W_FILTERSTATUS, "VELK", &s, 0);
        EXPECT_TRUE(feed());
        EXPECT_EQ(v->state, c.state);
        EXPECT_EQ(cmds, c.cmds);
        if (c.monitor) {
            EXPECT_TRUE(monitored(c.monitor)) << (mon.empty() ? "" : mon.back());
        }
    }
}

// The status holds 15 characters of the serial number; a longer one must
// still match itself after a restart.
TEST_F(VelkBench, ResumeWithLongSerial)
{
    // These 23 characters are cut to VK-0123456789AB in the status. Compared in full, the two
    // would look like a changed instrument and demand a white check.
    m.serial = "VK-0123456789ABCDEFGHIJ";
    run_on(2);
    feed(2);
    NET_VELK3W_FilterStatus s = status();
    EXPECT_EQ(std::string(s.serial_number), m.serial.substr(0, 15));
    init();
    cmds.clear();
    msg(MSG_VELK3W_FILTERSTATUS, "VELK", &s, 0);
    feed();
    EXPECT_EQ(v->state, ST_RUN);
    EXPECT_TRUE(cmds.empty());
}

// Another sender's status is not ours; snapshots broadcast by others are
// ignored, addressed ones taken from anyone.
TEST_F(VelkBench, SenderRules)
{
    init();
    NET_VELK3W_FilterStatus s{};
    s.status = ST_RUN;
    msg(MSG_VELK3W_FILTERSTATUS, "OTHER", &s, 0);
    EXPECT_FALSE(v->pending_status);
    NET_VELK3W_Intensities snap{};
    snap.InB[0] = 0.5;
    msg(MSG_VELK3W_WHITEFILTER, "VELK2", &snap, MSGFLAG_BROADCAST);
    EXPECT_EQ(v->last_white.InB[0], MVC);
    msg(MSG_VELK3W_WHITEFILTER, "VELK2", &snap, 0);
    EXPECT_EQ(v->last_white.InB[0], 0.5);
    snap.InB[0] = 0.6;
    // The same broadcast flag that ruled out the other sender's snapshot is accepted here, because
    // the sender is the client itself.
    msg(MSG_VELK3W_LASTSTABLITY, "VELK", &snap, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    EXPECT_EQ(v->last_stab.InB[0], 0.6);
    msg(MSG_VELK3W_FILTERSTATUS, "VELK", &s, 0);
    EXPECT_TRUE(v->pending_status);
}

// Console lock plus span-check lock: the flow returns only when both are gone.
TEST_F(VelkBench, FlowLocks)
{
    run_on(4);
    feed(3);
    // Kept for comparison: the volume on the spot must neither grow during the pause nor start
    // from zero after it.
    const double vol = v->volume;
    NET_IO_LockID span = {0};
    msg(MSG_VELK3W_NOFLOW, "CONSOLE");
    EXPECT_EQ(v->state, ST_PAUSE_RUN);
    EXPECT_EQ(cmds.back(), "spot=0");
    EXPECT_EQ(status().active_spot, 4);
    EXPECT_EQ(status().paused, 1);
    msg(MSG_CONTAMINATION_BYPASSMULTI, "NEPH", &span, MSGFLAG_BROADCAST);
    EXPECT_EQ(v->locks.size(), 2u);
    feed(2);
    EXPECT_EQ(instant().Q, 0);
    EXPECT_EQ(v->volume, vol);
    // Releases the console's lock only. The one held for NEPH remains, so the instrument must stay
    // on spot 0.
    msg(MSG_VELK3W_FLOW, "CONSOLE");
    EXPECT_EQ(v->state, ST_PAUSE_RUN);
    msg(MSG_CONTAMINATION_UNBYPASSMUTLI, "NEPH", &span, MSGFLAG_BROADCAST);
    EXPECT_EQ(v->state, ST_RUN);
    EXPECT_EQ(cmds.back(), "spot=4");
    feed();
    // Exactly one report's volume is added; the two reports fed during the pause contribute
    // nothing.
    EXPECT_NEAR(v->volume, vol + m.step, 1e-12) << "volume carried across the pause";
    VELK_write_avg(v.get(), t);
    EXPECT_EQ(v->f1_log & 1, 1) << "within the flush time";
    t += 31;
    feed();
    VELK_write_avg(v.get(), t);
    EXPECT_EQ(v->f1_log & 1, 0);

    // Override then any release; bypass overrides drop every lock.
    msg(MSG_VELK3W_NOFLOWOVERRIDE, "CONSOLE");
    EXPECT_EQ(v->state, ST_PAUSE_RUN);
    // This sender holds no lock, yet its release ends an override.
    msg(MSG_VELK3W_FLOWMULTI, "SOMEONE", &span);
    EXPECT_EQ(v->state, ST_RUN);
    msg(MSG_VELK3W_NOFLOW, "CONSOLE");
    // Clearing the locks does not bring the flow back; that takes the matching override release
    // below.
    msg(MSG_CONTAMINATION_BYPASSOVERRIDE, "CONTROL", nullptr, MSGFLAG_BROADCAST);
    EXPECT_TRUE(v->locks.empty());
    EXPECT_EQ(v->state, ST_PAUSE_RUN);
    msg(MSG_CONTAMINATION_UNBYPASSOVERRIDE, "CONTROL", nullptr, MSGFLAG_BROADCAST);
    EXPECT_EQ(v->state, ST_RUN);
}

TEST_F(VelkBench, BypassIgnoredWithoutDisableWithBypass)
{
    // Both the ordinary bypass and its override must be without effect, leaving no lock behind
    // that could block the flow later.
    cfg.disable_with_bypass = false;
    run_on(2);
    msg(MSG_CONTAMINATION_BYPASS, "CONSOLE", nullptr, MSGFLAG_BROADCAST);
    msg(MSG_CONTAMINATION_BYPASSOVERRIDE, "CONSOLE", nullptr, MSGFLAG_BROADCAST);
    EXPECT_EQ(v->state, ST_RUN);
    EXPECT_TRUE(v->locks.empty());
}

// A spot advance while paused only raises the pause spot; enabling the flow
// goes through the new spot's stability wait from ST_PAUSE_SPOT_WAIT_STABLITY.
TEST_F(VelkBench, SpotAdvanceWhilePaused)
{
    run_on(2);
    msg(MSG_VELK3W_NOFLOW, "CONSOLE");
    // The instrument stays on spot 0 during a pause, so the advance may not send a command. It
    // moves the remembered spot from 2 to 3 and clears the remembered volume, which belonged to
    // spot 2.
    const size_t n = cmds.size();
    msg(MSG_VELK3W_SPOTADVANCE);
    EXPECT_EQ(cmds.size(), n);
    EXPECT_EQ(v->pause_spot, 3);
    EXPECT_EQ(v->pause_Qt, 0);
    msg(MSG_VELK3W_FLOW, "CONSOLE");
    EXPECT_EQ(cmds.back(), "spot=3");
    EXPECT_EQ(v->state, ST_RUN);
}

// An average that ends while averaging is suspended takes its absorption
// from what was captured when the suspension began.
TEST_F(VelkBench, HandOffAverage)
{
    run_on(1);
    feed(2);
    // Closes the average so far, so the one checked below starts here: ten reports with averaging
    // on, then five with it off. The absorption must come from the first ten and match the model
    // within 0.2 %.
    VELK_write_avg(v.get(), t);
    feed(10);
    averaging = false;
    feed(5);
    VELK_write_avg(v.get(), t);
    const NET_VELK3W_Avg a = last(MSG_VELK3W_AVERAGE)->as<NET_VELK3W_Avg>();
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(a.bap[c], m.bap[c], m.bap[c] * 2e-3) << c;
    const NET_COMMON_PSAP_Avg ca = last(MSG_COMMON_PSAP_AVERAGE)->as<NET_COMMON_PSAP_Avg>();
    EXPECT_EQ(ca.avg.bap[1], a.bap[1]);
    EXPECT_EQ(ca.start_time, t);
}

// 3239 reports in a full hour warn, again only after 600 s; none in the
// first 70 minutes of comms.
TEST(VelkRate, RecordRateCheck)
{
    ABS_rate_check rc;
    ABS_rate_init(&rc, 3600);
    // An hour holds 3238.5 steps, so the reports at steps 0 to 3238 fall within it, which makes
    // 3239. The half step keeps the end of the hour midway between two reports, where rounding
    // cannot change the count.
    const double step = 3600.0 / 3238.5;
    double t = 1000;
    int n = 0, warnings = 0;
    double first = -1;
    // Covers about two hours, so the first full hour is followed by enough time for repeated
    // warnings.
    for (int i = 0; i < 3239 * 2; i++, t += step)
        if (ABS_rate_add(&rc, t, &n)) {
            if (warnings++ == 0)
                first = t;
            else
                EXPECT_GE(t - first, 600.0);
        }
    EXPECT_GT(warnings, 1);
    EXPECT_EQ(n, 3239);
    ABS_rate_delete(&rc);

    // Right count: silent.
    ABS_rate_init(&rc, 3600);
    // One report a second is exactly 3600 an hour, the expected number.
    for (int i = 0; i < 3600 * 2; i++)
        EXPECT_FALSE(ABS_rate_add(&rc, 5000 + i, &n));
    ABS_rate_delete(&rc);

    // Held off at comms start-up.
    ABS_rate_init(&rc, 3600);
    ABS_rate_hold_off(&rc, 0, 3600);
    // Stays at -1 if no warning comes in the two hours, so the check below fails for a missing
    // warning as well as for one before 4200 s, which is 70 minutes.
    double w = -1;
    for (int i = 0; i < 2 * 3239 && w < 0; i++)
        if (ABS_rate_add(&rc, i * step, &n))
            w = i * step;
    EXPECT_GE(w, 4200.0);
    ABS_rate_delete(&rc);
}

// Record "i" only with LogRTIntensities, with its 177 columns; "w" with 64.
TEST(VelkRecords, TablesAndLists)
{
    // Entries are separated by semicolons, so there is one more entry than separators.
    auto columns = [](const char *list) {
        size_t n = 1;
        for (const char *p = list; *p; p++)
            n += *p == ';';
        return n;
    };
    // The table ends with an entry whose code is null; a code that is not found gives nullptr.
    auto find = [](const CLIENT_record *r, const char *code) -> const CLIENT_record * {
        for (; r->code; r++)
            if (!strcmp(r->code, code))
                return r;
        return nullptr;
    };
    VELK_config cfg;
    const CLIENT_record *r = VELK_records(cfg);
    EXPECT_EQ(find(r, "i"), nullptr);
    ASSERT_NE(find(r, "w"), nullptr);
    EXPECT_EQ(columns(find(r, "w")->lrd), 64u);
    EXPECT_EQ(columns(find(r, "a")->lrd), 11u);
    cfg.log_rt = true;
    // The table depends on the configuration, so it is fetched again after the switch is set.
    r = VELK_records(cfg);
    ASSERT_NE(find(r, "i"), nullptr);
    EXPECT_EQ(columns(find(r, "i")->lrd), 177u);
    size_t rows = 0;
    // The table of values ends with LVT_END. Its rows must equal the names in the column list, or
    // logged values would stand under the wrong headings.
    for (const LOG_map_defn *m = find(r, "i")->lmd; m->type != LVT_END; m++)
        rows++;
    EXPECT_EQ(rows, 177u);
}
