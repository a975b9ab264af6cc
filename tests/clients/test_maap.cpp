// The MAAP poll and start-up with an injected port and clock: the port
// answers each command as a table says and keeps what was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "maap_core.h"
#include "sent_log.h"

namespace {

using vaktest::Sent;

// Bench for driving a MAAP without hardware. The fake port queues an answer on each write and
// hands it out on read_line, time moves only through poll and sleep, and sent, mon, logs and
// written record the effects. Set cfg before init; answers may change at any time because they are
// looked up on each write.
class MaapBench : public ::testing::Test {
protected:
    // Builds a fresh MAAP and may be called again within a test. The clock, the answers and the
    // recorded output carry over, so loops that count messages clear sent themselves.
    void init()
    {
        PSAP_ops ops;
        ops.now = [this] { return t; };
        ops.send = [this](NETMSG_type ty, DWORD f, const void *d, size_t sz, const char *dest) {
            sent.push_back(Sent::of(ty, f, d, sz, dest));
        };
        ops.monitor = [this](int f, const std::string &s) { mon.push_back(std::to_string(f) + " " + s); };
        ops.log = [this](const char *code, FTIME) { logs.push_back(code); };
        ops.averaging = [] { return (BOOL)TRUE; };
        ops.system_flags = [] { return (WORD)0; };
        MAAP_port port;
        // Looks the command up without its line end and queues the answer. A command that is not
        // in the table queues nothing, which the reader later sees as silence.
        port.write = [this](const char *text) {
            written.push_back(text);
            std::string c(text);
            c = c.substr(0, c.find('\r'));
            auto it = answers.find(c);
            if (it != answers.end() && !(c == "#" && status_lines.size() > 0))
                queue.push_back(it->second);
            // Scripted status lines take the place of the "#" answer and are used up one per
            // query. The last one stays, so any number of further polls can follow.
            if (c == "#" && !status_lines.empty()) {
                queue.push_back(status_lines.front());
                if (status_lines.size() > 1)
                    status_lines.erase(status_lines.begin());
            }
            if (c == "v")
                queue.insert(queue.end(), version.begin(), version.end());
            return (BOOL)TRUE;
        };
        // An empty queue fails at once and stands for a timeout; the waiting time asked for is
        // ignored and the clock does not move.
        port.read_line = [this](double, char *buf, size_t size) {
            if (queue.empty())
                return (BOOL)FALSE;
            snprintf(buf, size, "%s", queue.front().c_str());
            queue.erase(queue.begin());
            return (BOOL)TRUE;
        };
        port.flush = [this](double) {
            queue.clear();
            return (BOOL)TRUE;
        };
        // Waiting only advances the clock, so the start-up delays can be checked exactly and cost
        // no real time.
        port.sleep = [this](double s) {
            t += s;
            return (BOOL)TRUE;
        };
        // The marker in written shows where messages are handled relative to the commands. The
        // hook lets a test deliver a message at just that point.
        port.process_messages = [this] {
            written.push_back("<messages>");
            if (on_messages)
                on_messages();
        };
        // The old instance must be cleaned up before make_unique replaces it and destroys it.
        if (m)
            MAAP_cleanup(m.get());
        m = std::make_unique<MAAP>();
        MAAP_init(m.get(), cfg, ops, port, "MAAP");
    }
    void TearDown() override
    {
        if (m)
            MAAP_cleanup(m.get());
    }
    // Moves the clock before polling, so the report's time equals t afterwards and dt is the
    // interval since the previous poll.
    BOOL poll(double dt = 2.0)
    {
        t += dt;
        return MAAP_poll(m.get());
    }
    std::vector<Sent> of(NETMSG_type ty) const
    {
        std::vector<Sent> out;
        for (const Sent &s : sent)
            if (s.type == ty)
                out.push_back(s);
        return out;
    }
    // Delivers a filter state the way the server replays a kept one: broadcast, saved and under
    // the instrument's own name.
    void keep(FTIME ft, double length, double volume)
    {
        NET_MAAP_Filter f{ft, length, volume};
        MAAP_message(m.get(), MSG_MAAP_FILTER, MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST, "MAAP", &f);
    }

    MAAP_config cfg;
    std::unique_ptr<MAAP> m;
    FTIME t = 1.7e9;
    static std::map<std::string, std::string> default_answers()
    {
        return {
        {"JD", "1200.5"}, {"JB", "830.25"}, {"JC", "640.75"}, {"JA", "2000"},  {"C", "2.5"},
        {"m1", "1.2"},    {"J0", "90.5"},   {"J1", "31.2"},   {"J2", "35.4"},  {"J3", "21.5"},
        {"J4", "600.25"}, {"J5", "1003.5"}, {"JN", "0.25"},   {"JK", "1000"},  {"#", "0 0 0 0 0"},
        };
    }
    static std::vector<std::string> default_version() { return {"MAAP v 1.32", "SN 147  "}; }
    std::map<std::string, std::string> answers = default_answers();
    std::vector<std::string> status_lines;
    std::vector<std::string> version = default_version();
    std::vector<std::string> queue, written, mon, logs;
    std::vector<Sent> sent;
    std::function<void()> on_messages;
};

// Every answer lands in its field; the flow goes from l/h through Cal;Q; the
// absorption is SigmaBC times the concentration; the common payloads carry
// it on red from the previous poll's time.
TEST_F(MaapBench, PollConversions)
{
    // The calibration is offset first, then slope. 1000 l/h is 16.667 l/min, which gives 0.5 + 2.0
    // * 16.667 = 33.83. The configuration has to be in place before init.
    cfg.cal_q = "0.5,2.0";
    cfg.sigma_bc = 10.0;
    init();
    ASSERT_TRUE(poll());
    const NET_MAAP_Report r = m->last;
    EXPECT_EQ(t, r.start_time);
    EXPECT_DOUBLE_EQ(25.0, r.abs);
    EXPECT_DOUBLE_EQ(2.5, r.C);
    EXPECT_DOUBLE_EQ(1200.5, r.S0);
    EXPECT_DOUBLE_EQ(830.25, r.S135);
    EXPECT_DOUBLE_EQ(640.75, r.S165);
    EXPECT_DOUBLE_EQ(2000, r.Sref);
    EXPECT_DOUBLE_EQ(90.5, r.P_orifice);
    EXPECT_DOUBLE_EQ(600.25, r.P_pump);
    EXPECT_DOUBLE_EQ(1003.5, r.P_amb);
    EXPECT_DOUBLE_EQ(21.5, r.T_amb);
    EXPECT_DOUBLE_EQ(31.2, r.T_measure);
    EXPECT_DOUBLE_EQ(35.4, r.T_system);
    EXPECT_DOUBLE_EQ(0.5 + 2.0 * 1000 / 60, r.Q);
    // The poll has no answer for these fields, so they must be missing and not zero.
    for (double v : {r.tr, r.ssa, r.Szref, r.Sz135, r.Sz165, r.Sz0})
        EXPECT_TRUE(IS_MVC(v));
    ASSERT_EQ(1u, of(MSG_MAAP_REPORT).size());
    EXPECT_EQ((DWORD)MSGFLAG_BROADCAST, of(MSG_MAAP_REPORT)[0].flags);
    // First poll: the previous time is taken as one second before.
    NET_COMMON_PSAP_Avg a = of(MSG_COMMON_PSAP_AVERAGE)[0].as<NET_COMMON_PSAP_Avg>();
    EXPECT_EQ(t - 1, a.start_time);
    // Index 2 is red. The absorption of 25 is scaled by 1e-6 for the common payload, and the other
    // two colours stay missing.
    EXPECT_DOUBLE_EQ(25e-6, a.avg.bap[2]);
    EXPECT_TRUE(IS_MVC(a.avg.bap[0]) && IS_MVC(a.avg.bap[1]));
    // The second interval has to begin exactly where the first poll ended, leaving no gap or
    // overlap.
    const FTIME first = t;
    ASSERT_TRUE(poll(3.0));
    a = of(MSG_COMMON_PSAP_AVERAGE)[1].as<NET_COMMON_PSAP_Avg>();
    EXPECT_EQ(first, a.start_time);
    const NET_COMMON_PSAP_Instant in = of(MSG_COMMON_PSAP_INSTANT)[1].as<NET_COMMON_PSAP_Instant>();
    EXPECT_EQ(first, in.start_time);
    EXPECT_DOUBLE_EQ(25e-6, in.in.bap[2]);
    EXPECT_DOUBLE_EQ(25e-6, in.ra.bap[2]);
    EXPECT_TRUE(IS_MVC(in.in.bap[1]) && IS_MVC(in.ra.bap[0]));
    // Reading the running mean does not reset it. MAAP_write_avg logs one record and starts the
    // average anew, so the next read is missing.
    EXPECT_DOUBLE_EQ(25.0, AVG_shift_avg(&m->avg[0]));
    MAAP_write_avg(m.get(), t);
    EXPECT_EQ(std::vector<std::string>{"a"}, logs);
    EXPECT_TRUE(IS_MVC(AVG_shift_avg(&m->avg[0])));
}

// The poll's commands in their order, after a flush.
TEST_F(MaapBench, PollTranscript)
{
    init();
    ASSERT_TRUE(poll());
    const std::vector<std::string> want = {"JD\r\n", "JB\r\n", "JC\r\n", "JA\r\n", "C\r\n",  "m1\r\n",
                                           "J0\r\n", "J1\r\n", "J2\r\n", "J3\r\n", "J4\r\n", "J5\r\n",
                                           "JN\r\n", "JK\r\n", "#\r\n"};
    // The comparison is exact, so an added, dropped or reordered command fails here. The status
    // query comes last.
    EXPECT_EQ(want, written);
}

// Answers that convert to nothing usable.
TEST_F(MaapBench, PollBadAnswers)
{
    // Each field is judged alone. A bad "m1" or an overflowing product loses only the absorption
    // and a bad "JK" only the flow, while an infinite "C" loses both the concentration and the
    // absorption that depends on it.
    struct Case {
        const char *cmd, *answer;
        bool abs_missing, c_missing, q_missing;
        double c;
    } cases[] = {
        {"m1", "nan", true, false, false, 2.5},
        {"C", "inf", true, true, false, 0},
        {"C", "none", false, false, false, 0},  // no number: 0
        {"JK", "nan", false, false, true, 2.5},
        {"C", "1e308", true, false, false, 1e308},  // SigmaBC times it overflows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.answer);
        init();
        answers[c.cmd] = c.answer;
        ASSERT_TRUE(poll());
        EXPECT_EQ(c.abs_missing, (bool)IS_MVC(m->last.abs));
        EXPECT_EQ(c.c_missing, (bool)IS_MVC(m->last.C));
        EXPECT_EQ(c.q_missing, (bool)IS_MVC(m->last.Q));
        if (!c.c_missing) {
            EXPECT_DOUBLE_EQ(c.c, m->last.C);
        }
        answers = default_answers();
    }
}

// A flow or volume answer so large that the filter length would overflow
// leaves that growth out: the length is kept and sent for good.
TEST_F(MaapBench, FilterLengthStaysFinite)
{
    // With the default area, a volume of 1e305 gives 1e305 / 0.0002 = 5e308, above the largest
    // double of about 1.8e308.
    struct Case {
        const char *cmd, *answer;
    } cases[] = {{"JK", "1e305"}, {"JK", "-1e305"}, {"JN", "1e305"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.answer);
        sent.clear();
        init();
        answers[c.cmd] = c.answer;
        // Without a kept state the filter is first sent at the third poll, so fewer rounds would
        // leave nothing to check.
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(poll());
        EXPECT_TRUE(std::isfinite(m->filter.length)) << m->filter.length;
        const std::vector<Sent> f = of(MSG_MAAP_FILTER);
        ASSERT_FALSE(f.empty());
        for (const Sent &s : f)
            EXPECT_TRUE(std::isfinite(s.as<NET_MAAP_Filter>().length));
        answers = default_answers();
    }
}

// A missing answer or status field fails the poll and keeps the last report.
TEST_F(MaapBench, PollFailures)
{
    // First command, last measurement and status query. The failing "#" shows that the stored
    // report is replaced only once the status has been read as well, although every measurement
    // had arrived by then.
    for (const char *cmd : {"JD", "JK", "#"}) {
        SCOPED_TRACE(cmd);
        init();
        ASSERT_TRUE(poll());
        const FTIME before = m->last.start_time;
        answers.erase(cmd);
        EXPECT_FALSE(poll());
        EXPECT_EQ(before, m->last.start_time);
        answers = default_answers();
    }
    // Drops the reports of the successful polls above, so the empty check below sees only the
    // short status line.
    sent.clear();
    init();
    answers["#"] = "0 0 0 0";
    EXPECT_FALSE(poll());
    EXPECT_TRUE(of(MSG_MAAP_REPORT).empty());
}

TEST(MaapStatus, Fields)
{
    // Five hex words: the third and fourth form d1, the first and second d2, high half first, and
    // the fifth is g. Fields are split at a single blank or tab, so a double blank makes an empty
    // field and fails the line.
    struct Case {
        const char *line;
        bool ok;
        DWORD d1, d2, g;
    } cases[] = {
        {"0000 0000 0000 0000 0000", true, 0, 0, 0},
        {"1234 ABCD 00FF 0001 0041", true, 0x00FF0001u, 0x1234ABCDu, 0x41u},
        {"1\t2\t3\t4\t5", true, 0x00030004u, 0x00010002u, 5},
        {"ffff ffff ffff ffff 1", true, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
        {"1 2 3 4", false, 0, 0, 0},
        {"1  2 3 4 5", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"1 2 3 4 x", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The starting value 99 makes an output that was never written stand out.
        DWORD d1 = 99, d2 = 99, g = 99;
        ASSERT_EQ(c.ok, (bool)MAAP_parse_status(c.line, &d1, &d2, &g)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.d1, d1) << c.line;
            EXPECT_EQ(c.d2, d2) << c.line;
            EXPECT_EQ(c.g, g) << c.line;
        }
    }
}

// The status goes out only when a word changes.
TEST_F(MaapBench, StatusOnChange)
{
    init();
    // All-zero words match the state after init and send nothing. Only the third and the fifth
    // line bring a change, hence two messages for five polls.
    status_lines = {"0 0 0 0 0", "0 0 0 0 0", "0 0 0 1 0", "0 0 0 1 0", "0 0 0 1 4"};
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(poll());
    const std::vector<Sent> s = of(MSG_MAAP_STATUS);
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ((DWORD)(MSGFLAG_BROADCAST | MSGFLAG_SAVE), s[0].flags);
    // The 1 is the fourth word, which is the low half of detailed_errors1.
    EXPECT_EQ(1u, s[0].as<NET_MAAP_Status>().detailed_errors1);
    EXPECT_EQ(4u, s[1].as<NET_MAAP_Status>().global_errors);
}

TEST(MaapText, TrailingNumber)
{
    // Blanks and tabs at the end are skipped, then digits and dots are collected backwards. A
    // minus sign ends the number, so "x-5" gives 5.
    const char *cases[][2] = {
        {"MAAP v 1.32", "1.32"}, {"SN 147  \t", "147"}, {"no number", "Unknown"}, {"", "Unknown"},
        {"12", "12"},            {"v1.2.3", "1.2.3"},   {"x-5", "5"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c[1], MAAP_trailing_number(c[0])) << c[0];
    // The result is limited to 63 characters, however long the number is.
    EXPECT_EQ(63u, MAAP_trailing_number(std::string(80, '7').c_str()).size());
}

// The spot-advance and flow settings as the instrument gets them.
TEST(MaapSettings, KCommands)
{
    // Hours count from 1 to 99, otherwise 100 is sent; the hour of day counts from 1 to 24,
    // otherwise 0. The transmittance is sent in percent and cut, not rounded (0.555 gives 55),
    // with 0 for values outside 0 to 1. The flow goes from l/min to l/h, and without a positive
    // flow there is no K4 command.
    struct Case {
        double hours, at, tr, flow;
        const char *k2, *k3, *k1, *k4;
    } cases[] = {
        {0, 0, 0.7, 16.66667, "K2 100\r\n", "K3 0\r\n", "K1 70\r\n", "K4 1000\r\n"},
        {1, 1, 1.0, 1, "K2 1\r\n", "K3 1\r\n", "K1 100\r\n", "K4 60\r\n"},
        {99, 24, 0.555, 0.5, "K2 99\r\n", "K3 24\r\n", "K1 55\r\n", "K4 30\r\n"},
        {100, 25, 1.5, 0, "K2 100\r\n", "K3 0\r\n", "K1 0\r\n", ""},
        {-3, -1, -0.2, -1, "K2 100\r\n", "K3 0\r\n", "K1 0\r\n", ""},
        {6, 0, MVC, 2, "K2 6\r\n", "K3 0\r\n", "K1 0\r\n", "K4 120\r\n"},
    };
    for (const Case &c : cases) {
        CONF_node *root = CONF_alloc();
        // MVC is written as "nan", so a missing value goes through the same text parsing as a
        // configured one.
        auto num = [](double v) { return IS_MVC(v) ? std::string("nan") : std::to_string(v); };
        CONF_set(root, "SpotAdvance;Hours", num(c.hours).c_str());
        CONF_set(root, "SpotAdvance;AtHour", num(c.at).c_str());
        CONF_set(root, "SpotAdvance;Tr", num(c.tr).c_str());
        CONF_set(root, "Flow", num(c.flow).c_str());
        MAAP_config cfg;
        MAAP_read_config(&cfg, root);
        // The tree is gone before the settings are used, so cfg must not hold pointers into it.
        CONF_free(root);
        SCOPED_TRACE(c.k2);
        EXPECT_EQ(c.k2, MAAP_k2(cfg));
        EXPECT_EQ(c.k3, MAAP_k3(cfg));
        EXPECT_EQ(c.k1, MAAP_k1(cfg));
        EXPECT_EQ(c.k4, MAAP_k4(cfg));
    }
    MAAP_config def;
    EXPECT_EQ("670;MAAP", def.wavelength);
    EXPECT_EQ(0.0002, def.area);
    EXPECT_EQ(6.6, def.sigma_bc);
}

// The whole start: instrument settings, the kept state taken before the
// first poll, the monitor text and the status.
TEST_F(MaapBench, StartTranscript)
{
    cfg.advance_hours = 6;
    init();
    const FTIME t0 = t;
    ASSERT_TRUE(MAAP_start_comms(m.get()));
    // The instrument clock is set in UTC as yymmddhhmmss, after the waits so that the time is
    // current. The message marker stands before "JD", because a kept filter state must be in place
    // before the first poll decides about the spot.
    const std::vector<std::string> want = {
        "d1 0\r\n", "d2 0\r\n", "d3 0\r\n", "#\r\n", "#\r\n", "v\r\n",
        "Z231114221334\r\n",  // 1.7e9 + 14 s of waits
        "K0 0\r\n", "K2 6\r\n", "K3 0\r\n", "K1 70\r\n", "K4 1000\r\n", "KN 0\r\n", "KM 1\r\n", "<messages>",
        "JD\r\n"};
    // Guards the range below: begin() + want.size() would run past the end of a shorter list.
    ASSERT_GE(written.size(), want.size());
    EXPECT_EQ(want, std::vector<std::string>(written.begin(), written.begin() + want.size()));
    EXPECT_EQ(t0 + 22, m->last.start_time);  // 10 + 1 + 1 + 1 + 1 + 7 + 1 s of waits
    ASSERT_EQ(1u, mon.size());
    // Both numbers come from the end of the version lines, with the blanks after the serial number
    // dropped. The leading 0 is the flag passed to monitor.
    EXPECT_EQ("0 MAAP serial number 147 with firmware 1.32 started comms", mon[0]);
    const std::vector<Sent> s = of(MSG_MAAP_STATUS);
    ASSERT_EQ(1u, s.size());
    // Comms are announced once, after the first poll, and dropping them sends a second status with
    // the flag off.
    EXPECT_TRUE(s[0].as<NET_MAAP_Status>().have_comms);
    MAAP_drop_comms(m.get());
    ASSERT_EQ(2u, of(MSG_MAAP_STATUS).size());
    EXPECT_FALSE(of(MSG_MAAP_STATUS)[1].as<NET_MAAP_Status>().have_comms);
}

TEST_F(MaapBench, StartFailures)
{
    // Whichever step fails, neither status nor monitor text may go out. The last case gets through
    // the whole set-up and fails only in the first poll, so success must not be announced before
    // that.
    struct Case {
        const char *what;
        std::function<void(std::map<std::string, std::string> &, std::vector<std::string> &)> set;
    } cases[] = {
        {"status not hexadecimal", [](auto &a, auto &) { a["#"] = "0 0 0 0 Z"; }},
        {"no status", [](auto &a, auto &) { a.erase("#"); }},
        {"one version line", [](auto &, auto &v) { v = {"v 1"}; }},
        {"first poll fails", [](auto &a, auto &) { a.erase("JN"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answers = default_answers();
        version = default_version();
        c.set(answers, version);
        sent.clear();
        mon.clear();
        init();
        EXPECT_FALSE(MAAP_start_comms(m.get()));
        EXPECT_TRUE(of(MSG_MAAP_STATUS).empty());
        EXPECT_TRUE(mon.empty());
    }
    answers = default_answers();
    // Two lines have to arrive, but they need not hold numbers.
    version = {"no version", "no serial"};
    init();
    ASSERT_TRUE(MAAP_start_comms(m.get()));
    EXPECT_EQ("0 MAAP serial number Unknown with firmware Unknown started comms", mon[0]);
}

// The filter spot across polls: identifier, length and when it is sent.
TEST_F(MaapBench, SpotCases)
{
    cfg.area = 0.0002;
    init();
    // No kept state: length from the volume, the identifier at the second
    // poll, sent from the third.
    answers["JN"] = "0.5";
    ASSERT_TRUE(poll());
    // -1 means that the spot has no identifier yet.
    EXPECT_EQ(-1, m->filter.filter_time);
    const double q = 1000.0 / 60;
    // The starting length is the volume over the area, 0.5 / 0.0002 = 2500 m, plus 60 s of flow,
    // as there is no earlier poll to measure from: 16.667 / 0.0002 / 1000 = 83.3 m.
    EXPECT_NEAR(0.5 / 0.0002 + q / 0.0002 * 60 / 60000, m->filter.length, 1e-9);
    EXPECT_TRUE(of(MSG_MAAP_FILTER).empty());
    ASSERT_TRUE(poll(2));
    EXPECT_EQ(t, m->filter.filter_time);
    EXPECT_TRUE(of(MSG_MAAP_FILTER).empty());
    const FTIME id = t;
    const double L = m->filter.length;
    answers["JN"] = "0.51";
    ASSERT_TRUE(poll(2));
    ASSERT_EQ(1u, of(MSG_MAAP_FILTER).size());
    const Sent f = of(MSG_MAAP_FILTER)[0];
    EXPECT_EQ((DWORD)(MSGFLAG_BROADCAST | MSGFLAG_SAVE | MSGFLAG_PERSIST), f.flags);
    EXPECT_EQ("MAAP", f.dest);
    EXPECT_EQ(id, f.as<NET_MAAP_Filter>().filter_time);
    // From now on only the flow adds length: 16.667 l/min for 2 s over 0.0002 is about 2.78 m. The
    // reported volume no longer enters it.
    EXPECT_NEAR(L + q / 0.0002 * 2 / 60000, f.as<NET_MAAP_Filter>().length, 1e-9);
    EXPECT_DOUBLE_EQ(0.51, f.as<NET_MAAP_Filter>().volume);
    // A smaller volume: a new spot at once, sent.
    answers["JN"] = "0.01";
    ASSERT_TRUE(poll(2));
    ASSERT_EQ(2u, of(MSG_MAAP_FILTER).size());
    EXPECT_EQ(t, m->filter.filter_time);
    // A new spot starts from this poll's growth alone, about 2.78 m, and not from 0.01 / 0.0002 =
    // 50 m as a first poll would.
    EXPECT_NEAR(q / 0.0002 * 2 / 60000, m->filter.length, 1e-9);
    // Global bit 0: a new spot on every poll while it stays set.
    answers["#"] = "0 0 0 0 1";
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(poll(2));
        EXPECT_EQ(t, m->filter.filter_time);
        EXPECT_NEAR(q / 0.0002 * 2 / 60000, m->filter.length, 1e-9);
    }
    // Two messages from before plus one for each poll with the bit set.
    EXPECT_EQ(4u, of(MSG_MAAP_FILTER).size());
    // A missing flow adds no length; a missing volume keeps the stored one.
    answers["#"] = "0 0 0 0 0";
    answers["JK"] = "nan";
    answers["JN"] = "nan";
    // With the bit cleared and no usable volume there is no sign of a new spot, so the old one has
    // to continue unchanged.
    const double L2 = m->filter.length;
    ASSERT_TRUE(poll(2));
    EXPECT_EQ(L2, m->filter.length);
    EXPECT_DOUBLE_EQ(0.01, m->filter.volume);
}

// The kept filter state replayed by the server, taken in comms start before
// the first poll: the same spot continues, a larger kept volume starts a new
// one.
TEST_F(MaapBench, KeptStateAtStart)
{
    // The instrument answers 0.25. The volume on one spot can only grow, so a kept 0.2 or 0.25
    // fits the same spot, while 0.3 means the filter has advanced since.
    struct Case {
        double kept_volume;
        bool same;
    } cases[] = {{0.2, true}, {0.25, true}, {0.3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kept_volume);
        sent.clear();
        init();
        on_messages = [&] { keep(1.6e9, 123.0, c.kept_volume); };
        ASSERT_TRUE(MAAP_start_comms(m.get()));
        // A single poll is enough here, because the kept state already brings an identifier.
        ASSERT_EQ(1u, of(MSG_MAAP_FILTER).size());
        const NET_MAAP_Filter f = of(MSG_MAAP_FILTER)[0].as<NET_MAAP_Filter>();
        if (c.same) {
            EXPECT_EQ(1.6e9, f.filter_time);
            // The first poll adds 60 s of flow to the kept length, 83.3 m, since the time of the
            // last poll is unknown.
            EXPECT_NEAR(123.0 + (1000.0 / 60) / 0.0002 / 1000, f.length, 1e-9);
        } else {
            EXPECT_EQ(t, f.filter_time);
        }
        EXPECT_DOUBLE_EQ(0.25, f.volume);
        ASSERT_TRUE(poll());
        // The next poll must keep the identifier chosen at the start, whether it was kept or new.
        EXPECT_EQ(f.filter_time, m->filter.filter_time);
    }
    // The hook holds a reference to the loop's case, which no longer exists here.
    on_messages = nullptr;
}

// Which received filter states are taken.
TEST_F(MaapBench, FilterMessage)
{
    init();
    NET_MAAP_Filter other{1.5e9, 5, 0.1};
    // A broadcast counts only under the instrument's own name; without the broadcast flag the
    // sender does not matter.
    MAAP_message(m.get(), MSG_MAAP_FILTER, MSGFLAG_BROADCAST, "OTHER", &other);
    EXPECT_EQ(-1, m->filter.filter_time);
    MAAP_message(m.get(), MSG_MAAP_FILTER, MSGFLAG_SAVE, "OTHER", &other);  // addressed to us
    EXPECT_EQ(1.5e9, m->filter.filter_time);
    // Only a strictly later filter time replaces the current state. An equal one is ignored as
    // well, so a replay of our own message cannot reset the length.
    keep(1.4e9, 1, 0.1);  // older than the current one
    EXPECT_EQ(1.5e9, m->filter.filter_time);
    keep(1.5e9, 1, 0.1);  // the same
    EXPECT_EQ(5.0, m->filter.length);
    keep(1.6e9, 7, 0.2);
    EXPECT_EQ(1.6e9, m->filter.filter_time);
    EXPECT_EQ(7.0, m->filter.length);
    EXPECT_EQ(0.2, m->filter.volume);
    // A message without data must leave the state alone.
    MAAP_message(m.get(), MSG_MAAP_FILTER, 0, "MAAP", nullptr);
    EXPECT_EQ(1.6e9, m->filter.filter_time);
}

// The spot advance goes to the instrument only while comms are up.
TEST_F(MaapBench, Advance)
{
    init();
    MAAP_message(m.get(), MSG_MAAP_ADVANCE, 0, "CLIENT", nullptr);
    EXPECT_TRUE(written.empty());
    ASSERT_TRUE(MAAP_start_comms(m.get()));
    // Clears the start-up commands, so that only the advance command remains to be seen.
    written.clear();
    MAAP_message(m.get(), MSG_MAAP_ADVANCE, 0, "CLIENT", nullptr);
    EXPECT_EQ(std::vector<std::string>{"F\r\n"}, written);
    MAAP_drop_comms(m.get());
    MAAP_message(m.get(), MSG_MAAP_ADVANCE, 0, "CLIENT", nullptr);
    // Still one entry: after the drop the request is discarded, not kept for the next start.
    EXPECT_EQ(1u, written.size());
}

} // namespace
