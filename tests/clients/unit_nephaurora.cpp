// The Aurora clients' shared exchange and conversions, and the Aurora 4000
// reply parsers, on a fake port with no real waits.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "aurora3000zero.h"
#include "aurora4000parse.h"
#include "client.h"
#include "nephaurora.h"

namespace {

// Drives the Aurora client code through a table of port callbacks whose answers come from a script
// held in FakePort. A test fills the replies, takes an NEPHAURORA_io from io(), runs one exchange
// and then checks both the result and the commands that were written. The conversions and text
// parsers need no port and are called directly on tables of values. Results that could not be had
// are expected as kMVC, and the zero command also depends on the global g_have_comms.
constexpr double kMVC = 9.999e-99;

// A port that answers each read from a script; "T" is a timed-out read.
struct FakePort {
    // The last entry is not removed when read, so a script of one reply answers any number of
    // reads with it.
    std::deque<std::string> replies;
    std::vector<std::string> written;
    int reads = 0, sleeps = 0, flushes = 0;
    bool exited = false;

    NEPHAURORA_io io()
    {
        NEPHAURORA_io o;
        // The callbacks capture nothing and find their port through this pointer, so the FakePort
        // must outlive the NEPHAURORA_io and stay where it is.
        o.param = this;
        o.flush = [](void *p, double, double) {
            static_cast<FakePort *>(p)->flushes++;
            return (BOOL)TRUE;
        };
        o.burst = [](void *) { return 0.1; };
        o.write = [](void *p, const char *t) {
            static_cast<FakePort *>(p)->written.push_back(t);
            return (BOOL)TRUE;
        };
        o.read = [](void *p, const char *, BOOL, double, double, char *buf, size_t sz) -> long {
            FakePort *f = static_cast<FakePort *>(p);
            f->reads++;
            // The buffer is emptied before a timeout is reported, so a caller that looks at it
            // after -1 finds an empty string and not the previous reply.
            buf[0] = '\0';
            if (f->replies.empty())
                return -1;
            std::string r = f->replies.front();
            // Keeping the final entry is what makes {"T"} mean endless timeouts and {""} endless
            // empty replies.
            if (f->replies.size() > 1)
                f->replies.pop_front();
            if (r == "T")
                return -1;
            snprintf(buf, sz, "%s", r.c_str());
            // The length is taken from the buffer, so it is right even if snprintf cut the reply.
            // An empty reply gives 0, which differs from the -1 of a timeout.
            return (long)strlen(buf);
        };
        o.sleep = [](void *p, double) {
            static_cast<FakePort *>(p)->sleeps++;
            return (BOOL)TRUE;
        };
        o.exit_now = [](void *p) { static_cast<FakePort *>(p)->exited = true; };
        return o;
    }
};

} // namespace

// The retry rule: a reply on the first read, an empty reply then a number,
// timeouts beyond five, and only empty replies for 300 passes.
TEST(NephAuroraRetry, RepliesTimeoutsAndEmptyPasses)
{
    struct Case {
        const char *name;
        std::vector<std::string> script;
        bool ok;
        const char *reply;
        // Counts the first send and the resends. Five timeouts are each followed by another send
        // and the sixth ends the exchange, giving 6; empty replies cost two sends in each of the
        // 300 passes, giving 600.
        size_t writes;
    } cases[] = {
        {"first read", {"12.5"}, true, "12.5", 1},
        {"empty then the resend answers", {"", "7"}, true, "7", 2},
        {"a timeout then the resend answers", {"T", "8"}, true, "8", 2},
        {"timeouts only", {"T"}, false, "", 6},
        // Only empty replies: no value, the exchange fails.
        {"empty only", {""}, false, "", 600},
    };
    for (const Case &c : cases) {
        FakePort f;
        f.replies.assign(c.script.begin(), c.script.end());
        NEPHAURORA_io io = f.io();
        char rep[256];
        EXPECT_EQ((bool)NEPHAURORA_response_retry(&io, rep, sizeof rep, "VI%01d%02d\r", 0, 17), c.ok) << c.name;
        EXPECT_STREQ(rep, c.reply) << c.name;
        EXPECT_EQ(f.written.size(), c.writes) << c.name;
        EXPECT_EQ(f.written.front(), "VI017\r") << c.name;
        // Giving up on a silent port is reported through the return value and must not ask the
        // program to exit.
        EXPECT_FALSE(f.exited) << c.name;
    }
}

TEST(NephAuroraRetry, OkayCommandNeedsExactlyOk)
{
    for (auto [reply, ok] : {std::pair{"OK", true}, {"OK2", false}, {"ERROR", false}}) {
        FakePort f;
        f.replies = {reply};
        NEPHAURORA_io io = f.io();
        EXPECT_EQ((bool)NEPHAURORA_okay_command(&io, "DO%d011\r", 0), ok) << reply;
        EXPECT_EQ(f.written.front(), "DO0011\r");
    }
}

// Replies without a number are missing; the status word and the major
// state without one fail.
TEST(NephAuroraReplies, NumbersAndFlags)
{
    struct Case {
        const char *reply;
        double v;
    } cases[] = {{"12.5", 12.5}, {" -9999", -9999}, {"3abc", 3}, {"ERR", kMVC}, {"", kMVC}, {"nan", kMVC},
                 {"inf", kMVC}};
    for (const Case &c : cases)
        EXPECT_EQ(NEPHAURORA_number(c.reply), c.v) << c.reply;

    struct Flags {
        const char *status, *major;
        bool ok;
        // The status is read as hex and its top digit is replaced by one made from the major
        // state: "F012" with state 0 gives 0x0012, and "0001" with state 2 gives 0x2000 + 0x0001.
        // States 2, 4 and 5 give 0x2000, 1 and 7 give 0x8000, 0 and 8 add nothing.
        WORD flags;
    } fl[] = {{"F012", "0", true, 0x0012}, {"0001", "2", true, 0x2001}, {"0", "4", true, 0x2000},
              {"0", "5", true, 0x2000},    {"0", "1", true, 0x8000},    {"0", "7", true, 0x8000},
              {"0", "8", true, 0},         {"NOVALUE", "0", false, 0},  {"0", "NOVALUE", false, 0}};
    for (const Flags &f : fl) {
        WORD w = 0;
        EXPECT_EQ((bool)NEPHAURORA_state_flags(f.status, f.major, &w), f.ok) << f.status << " " << f.major;
        if (f.ok) {
            EXPECT_EQ(w, f.flags) << f.status << " " << f.major;
        }
    }
}

TEST(NephAuroraReplies, BackoutStp)
{
    struct Case {
        double T, P;
        // At 1013.25 the pressure term is 1, which leaves 273.15/293.15, about 0.9318, so 10
        // becomes about 9.318. The row with 293.15 expects the same factor because a temperature
        // in kelvin is first turned into Celsius.
        double factor; // < 0: all missing
    } cases[] = {{20, 1013.25, 273.15 / 293.15}, {293.15, 1013.25, 273.15 / 293.15}, {20, 2001, -1},
                 {20, 9, -1},                     {kMVC, 1000, -1},                   {401, 1000, -1},
                 {-180, 1000, -1}};
    for (const Case &c : cases) {
        // The missing middle value must stay missing while its neighbours are scaled; multiplying
        // it would yield a tiny number that no longer equals kMVC.
        double bs[3] = {10, kMVC, 30}, bbs[3] = {5, 6, 7};
        NEPHAURORA_backout_stp(bs, bbs, c.T, c.P);
        if (c.factor < 0) {
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(bs[i] == kMVC && bbs[i] == kMVC) << c.T << " " << c.P;
            continue;
        }
        EXPECT_NEAR(bs[0], 10 * c.factor, 1e-9);
        EXPECT_EQ(bs[1], kMVC);
        EXPECT_NEAR(bbs[2], 7 * c.factor, 1e-9);
    }
    EXPECT_NEAR(NEPHAURORA_temperature(298.15), 25.0, 1e-9);
    // 150 is not taken for kelvin and comes back unchanged.
    EXPECT_EQ(NEPHAURORA_temperature(150), 150);
}

TEST(NephAurora4000, AngleLists)
{
    struct Case {
        const char *reply;
        bool ok;
        // The first number is the count and that many angles must follow, so "3,0,90" fails for
        // want of a third. The limits have some slack below zero: -0.5 passes and -1 does not,
        // while 180 passes and 181 does not.
        int n;
    } cases[] = {{"3,0,90,170", true, 3}, {"2 0\t90", true, 2}, {"0", false, 0},      {"19,1", false, 0},
                 {"3,0,90", false, 0},    {"2,0,x", false, 0},   {"x,0,90", false, 0}, {"", false, 0},
                 // Angles outside a scattering angle's range are no angles.
                 {"2,0,1e300", false, 0}, {"2,-1e300,90", false, 0}, {"2,0,181", false, 0},
                 {"2,-1,90", false, 0},   {"3,-0.5,90,180", true, 3}};
    for (const Case &c : cases) {
        int n = -1;
        double a[A4K_ANGLES];
        EXPECT_EQ((bool)A4K_parse_angle_list(c.reply, &n, a), c.ok) << c.reply;
        if (!c.ok)
            continue;
        EXPECT_EQ(n, c.n);
        // The accepted rows all have 90 as their second angle, so one check serves them.
        EXPECT_EQ(a[1], 90);
        // The slot after the last angle is marked missing, so n has to stay below A4K_ANGLES for
        // this read.
        EXPECT_EQ(a[n], kMVC);
    }
}

// Dump lines: keywords, colours, counts, temperature and pressure, and the
// lines that fail the dump or are ignored.
TEST(NephAurora4000, DumpLines)
{
    struct Case {
        const char *line;
        bool ok;
    } cases[] = {
        {"Last Zero Checks 2 = 1.5, 2.5", true},  {"  last zero checks 1=3", true},
        {"Last Zero Checks 4 = 9, 9", true},      {"Last Zero Checks 0 = 9", true},
        {"Last Zero Checks -1 = 9", true},        {"Last Zero Checks = 9", false},
        {"Angle Count = 12", true},               {"Angle Count = 19", false},
        {"Angle Count = -1", false},              {"Angle Count = x", false},
        {"Angle List", true},                     {"Angle List =", false},
        {"Angle List 0, 90", false},              {"Cal ZeroAdj Temp = 290", true},
        {"Something else", true},
    };
    for (const Case &c : cases) {
        // A fresh dump for each line keeps a result from resting on what an earlier row stored.
        A4K_dump d;
        A4K_dump_begin(&d);
        EXPECT_EQ((bool)A4K_dump_line(&d, c.line), c.ok) << c.line;
    }

    A4K_dump d;
    A4K_dump_begin(&d);
    for (const char *l : {"Angle List = 0, 90, 45", "Last Zero Checks 2 = 1.5, 2.5", "Last Zero Checks 3 = 4, x, 6",
                          "Last Zero Checks 4 = 99, 99", "Cal ZeroAdj Temp = 273.15",
                          "Cal ZeroAdj Pressure = 1013.25"})
        ASSERT_TRUE(A4K_dump_line(&d, l)) << l;
    // The first index is the position in the angle list and the second the colour, which is 3
    // minus the number in the line: "Last Zero Checks 2" fills colour 1 and "Last Zero Checks 3"
    // colour 0. Number 4 has no colour, so its 99s are dropped.
    EXPECT_EQ(d.value[0][1], 1.5);
    EXPECT_EQ(d.value[1][1], 2.5);
    EXPECT_EQ(d.value[2][1], kMVC);
    EXPECT_EQ(d.value[0][0], 4);
    EXPECT_EQ(d.value[1][0], kMVC); // no number
    NET_NEPHAURORA4000_Zero z;
    for (int c = 0; c < 3; c++)
        z.bspBK[c] = z.bbspBK[c] = kMVC;
    // The shift is the new value less the one already in z, so the old values must be set before
    // A4K_dump_end. Here 1.5 - 1.0 gives 0.5, while colour 0 has a new value but no old one and
    // its shift is missing.
    z.bspBK[1] = 1.0;
    A4K_dump_end(&d, &z);
    EXPECT_NEAR(z.bspBK[1], 1.5, 1e-9);
    EXPECT_NEAR(z.bspBKshift[1], 0.5, 1e-9);
    EXPECT_EQ(z.bspBKshift[0], kMVC);
    // The value at angle 0 becomes bspBK and the one at 90 becomes bbspBK. At 273.15 and 1013.25
    // the dump is already at standard conditions, so both come through unscaled.
    EXPECT_NEAR(z.bbspBK[1], 2.5, 1e-9);
    EXPECT_EQ(z.angleZero[2].angle, 45);
    EXPECT_EQ(z.angleZero[3].angle, kMVC);

    // A count of 2 invalidates the third angle.
    ASSERT_TRUE(A4K_dump_line(&d, "Angle Count = 2"));
    // Ending a dump does not clear it: the angles from the first pass are still there, now limited
    // by the count.
    A4K_dump_end(&d, &z);
    EXPECT_EQ(z.angleZero[2].angle, kMVC);
    EXPECT_EQ(z.angleZero[2].scat[0], kMVC);
    EXPECT_EQ(z.angleZero[1].angle, 90);
}

// A zero is refused before the first poll, while a zero runs and without
// comms; otherwise "**0J5" and the zero bit in the averaged flags.
TEST(NephAurora, IssueZero)
{
    struct Case {
        WORD modes;
        BOOL comms;
        // 0xFFFF stands for the time before the first poll and 0x2000 is the bit of a running
        // zero. The refusal must come from modes, since avg_flags is cleared for each row.
        bool ok;
    } cases[] = {{0xFFFF, TRUE, false}, {0x2000, TRUE, false}, {0, FALSE, false}, {0x0012, TRUE, true}};
    for (const Case &c : cases) {
        FakePort f;
        f.replies = {"OK"};
        NEPHAURORA_io io = f.io();
        // Being static, the fields that the loop does not set start as zero. The io pointer is set
        // on each pass because the object it refers to lives for one pass.
        static NEPHAURORA_client cl;
        cl.io = &io;
        cl.id = 0;
        cl.modes = c.modes;
        cl.avg_flags = 0;
        g_have_comms = c.comms;
        EXPECT_EQ((bool)NEPHAURORA_issue_zero(&cl), c.ok) << c.modes;
        // A refusal must come before anything is sent, so the port sees no command at all.
        EXPECT_EQ(f.written.size(), c.ok ? 1u : 0u);
        EXPECT_EQ(cl.avg_flags, c.ok ? 0x2000 : 0);
    }
    // The flag is global, so it is put back to keep later tests from finding comms switched on.
    g_have_comms = FALSE;
}

TEST(NephAurora3000, BackscatterKey)
{
    struct Case {
        const char *v;
        // An absent key means on, and a number other than zero also counts as on, but "yes" does
        // not.
        bool on;
    } cases[] = {{nullptr, true}, {"TRUE", true}, {"true", true}, {"2", true},
                 {"yes", false},  {"0", false},   {"false", false}};
    for (const Case &c : cases)
        EXPECT_EQ((bool)A3K_backscatter(c.v), c.on) << (c.v ? c.v : "(absent)");
}

TEST(NephAurora3000, RayleighAndAdjustZero)
{
    const double nm[3] = {450, 525, 635};
    double r[3];
    A3K_rayleigh_stp(nm, r);
    EXPECT_NEAR(r[0], 27.89, 1e-9);
    // Scaled by the fourth power of the wavelength ratio from 12.26 at 550, which gives about
    // 14.77 at 525.
    EXPECT_NEAR(r[1], 12.26 * pow(550.0 / 525, 4), 1e-9);
    EXPECT_NEAR(r[2], 4.605 * pow(700.0 / 635, 4), 1e-9);

    struct Case {
        double T, P;
        bool valid;
    } cases[] = {{20, 1000, true}, {101, 1000, false}, {-101, 1000, false}, {20, 5, false},
                 {20, 2001, false}, {kMVC, 1000, false}, {20, kMVC, false}};
    for (const Case &c : cases) {
        double bs[3] = {10, kMVC, 5}, bbs[3] = {4, 3, 2};
        A3K_adjust_zero(bs, bbs, c.T, c.P, r);
        if (!c.valid) {
            for (int i = 0; i < 3; i++)
                EXPECT_TRUE(bs[i] == kMVC && bbs[i] == kMVC) << c.T << " " << c.P;
            continue;
        }
        // For 20 and 1000 this is about 0.9196, so the first channel becomes 10 - 27.89 * 0.9196,
        // about -15.65. Negative results are kept and not turned into missing.
        const double f = 273.15 / (c.T + 273.15) * c.P / 1013.25;
        EXPECT_NEAR(bs[0], 10 - r[0] * f, 1e-9);
        EXPECT_EQ(bs[1], kMVC);
        // Backscatter loses half of the Rayleigh value that total scatter loses.
        EXPECT_NEAR(bbs[2], 2 - r[2] * f / 2, 1e-9);
    }
}

// A block: the first line given, twelve more from the port; a missing line
// stops it with what was read kept; a line without a number is missing.
TEST(NephAurora3000, ParameterBlocks)
{
    FakePort f;
    // Reply k belongs in row k, since row 0 comes from the line passed in; the values of k * 10
    // would show any shift by a row.
    for (int k = 1; k < 13; k++)
        f.replies.push_back(k == 4 ? "NOVALUE" : std::to_string(k * 10));
    NEPHAURORA_io io = f.io();
    double t[A3K_PARAMS][3];
    for (auto &row : t)
        row[0] = row[1] = row[2] = -1;
    EXPECT_TRUE(A3K_read_single_parameter(&io, "5", t, 2));
    EXPECT_EQ(t[0][2], 5);
    EXPECT_EQ(t[6][2], 60);
    EXPECT_EQ(t[4][2], kMVC);
    // The last argument selects the column, and the other columns must keep their fill of -1.
    EXPECT_EQ(t[6][0], -1);

    FakePort cut;
    cut.replies = {"1", "2", "T"};
    io = cut.io();
    EXPECT_FALSE(A3K_read_single_parameter(&io, "7", t, 0));
    EXPECT_EQ(t[0][0], 7);
    EXPECT_EQ(t[2][0], 2);
    // Rows after the break are left as they were, not set to missing, so a caller has to look at
    // the return value.
    EXPECT_EQ(t[3][0], -1);
}
