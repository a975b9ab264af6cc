// The TSI simulator on its pseudo-terminal: the protocol as the client uses
// it, and the span physics read back through the report parser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "nephspan.h"
#include "nephtsi.h"
#include "nephtsi_sim.h"
#include "sock.h"

using namespace vaktest;

namespace {

class NephTsiSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.set_report_period(0.05);
        sim.set_zero_duration(0.2);
        ASSERT_TRUE(sim.start("ttyNEPH"));
        dev = Fd(open(sim.link_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(dev.ok());
        struct termios t;
        tcgetattr(dev.get(), &t);
        cfmakeraw(&t);
        tcsetattr(dev.get(), TCSANOW, &t);
    }

    // The next complete line, terminator removed.
    std::string line()
    {
        size_t e;
        while ((e = buf.find_first_of("\r\n")) == std::string::npos || e == 0) {
            if (e == 0) {
                buf.erase(0, 1);
                continue;
            }
            if (!read_until(dev.get(), buf, [](const std::string &b) { return b.find('\n') != std::string::npos; }))
                return "<none>";
        }
        std::string l = buf.substr(0, e);
        buf.erase(0, e + 1);
        return l;
    }

    std::string ask(const std::string &cmd)
    {
        EXPECT_TRUE(send_all(dev.get(), cmd + "\r"));
        return line();
    }

    // Ends unpolled mode and drops the reports that were on their way, as
    // the client's flushes do.
    void stop_unpolled()
    {
        ASSERT_TRUE(send_all(dev.get(), "UE\r"));
        ASSERT_TRUE(wait_until([&] { return !sim.unpolled(); }));
        read_quiet(dev.get(), buf, 0.2);
        buf.clear();
    }

    // Skips reports until a line of the letter comes.
    std::string next_of(char letter)
    {
        for (int i = 0; i < 200; i++) {
            std::string l = line();
            if (l == "<none>" || l[0] == letter)
                return l;
        }
        return "<none>";
    }

    NephTsiSim sim;
    Fd dev;
    std::string buf;
};

TEST_F(NephTsiSimTest, CommandsAndReadBacks)
{
    struct Case {
        const char *cmd, *reply;
    } cases[] = {
        {"UE", "OK"},      {"SD0", "OK"},    {"SB0,0", "OK"},  {"UD1", "OK"},     {"UZ1", "OK"},
        {"UY1", "OK"},     {"UT0", "OK"},    {"UP3", "OK"},    {"PU", "OK"},      {"STT2024,3,5,10,20,0", "OK"},
        {"SMZ0", "OK"},    {"STA1", "OK"},   {"STB62", "OK"},  {"STP30600", "OK"}, {"STZ300", "OK"},
        {"SMB1", "OK"},    {"SP71", "OK"},   {"L1", "OK"},     {"SX0", "OK"},     {"B255", "OK"},
        {"SVB", "1000"},   {"SVG900", "OK"}, {"SVG", "900"},   {"VZ", "OK"},      {"VN", "OK"},
        {"SKB", "20000, 2.000e-03, 8.740e-01, 0.500"},
        {"SKB20000,2.500e-03,8.740e-01,0.450", "OK"},
        {"SKB", "20000, 2.500e-03, 8.740e-01, 0.450"},
        {"XYZ", "ERROR"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.cmd), c.reply) << c.cmd;
    NephTsiModel m = sim.model();
    EXPECT_EQ(m.s.smz, 0);
    EXPECT_EQ(m.s.sp, 71);
    EXPECT_EQ(sim.clock(), "2024,3,5,10,20,0");

    double cal[4];
    EXPECT_TRUE(NEPHTSI_parse_calibration(ask("SKG").c_str(), cal));
    EXPECT_EQ(NEPHTSI_parse_echo_int(ask("SVR").c_str()), 990);
    for (const char *rq : {"RY", "RD", "RZ"}) {
        NEPHTSI_report r;
        std::string l = ask(rq);
        EXPECT_TRUE(NEPHTSI_parse_report(l.c_str(), &r)) << rq << ": " << l;
        EXPECT_EQ(l[0], rq[1]);
    }
}

TEST_F(NephTsiSimTest, UnpolledReportsAllParse)
{
    EXPECT_EQ(ask("UT1"), "OK");
    EXPECT_EQ(ask("UB"), "OK");
    EXPECT_TRUE(sim.unpolled());
    std::string seen;
    for (int i = 0; i < 30; i++) {
        std::string l = line();
        NEPHTSI_report r;
        ASSERT_TRUE(NEPHTSI_parse_report(l.c_str(), &r)) << l;
        if (seen.find(l[0]) == std::string::npos)
            seen += l[0];
    }
    EXPECT_EQ(seen.size(), 6u) << seen; // D, Y, B, G, R, T
    // The answer comes behind the reports already on their way, then
    // nothing more.
    ASSERT_TRUE(send_all(dev.get(), "UE\r"));
    std::string l;
    for (int i = 0; i < 200 && l != "OK" && l != "<none>"; i++)
        l = line();
    EXPECT_EQ(l, "OK");
    EXPECT_FALSE(sim.unpolled());
    read_quiet(dev.get(), buf, 0.3);
    EXPECT_EQ(buf.find_first_not_of("\r\n"), std::string::npos) << buf;
}

TEST_F(NephTsiSimTest, ZeroRunsInZeroModeAndEndsWithAZeroReport)
{
    EXPECT_EQ(ask("UB"), "OK");
    ASSERT_TRUE(send_all(dev.get(), "Z\r"));
    std::string d;
    do
        d = next_of('D');
    while (d != "<none>" && d.rfind("D,Z", 0) != 0);
    EXPECT_EQ(d.substr(0, 3), "D,Z") << "mode text during the zero";
    std::string z = next_of('Z');
    NEPHTSI_report r;
    ASSERT_TRUE(NEPHTSI_parse_report(z.c_str(), &r)) << z;
    EXPECT_EQ(r.kind, NEPHTSI_R_ZERO);
    EXPECT_EQ(next_of('D').substr(0, 3), "D,N") << "back to normal";
}

// The span physics as the chain sees it: the reports of the CO2 and the air
// runs, read from the terminal and summed, give back the model's K2 and K4,
// also with aerosol in the station's air: the check samples through the
// zero valve, particle-free, until it is set back.
TEST_F(NephTsiSimTest, SpanRunsRecoverTheTrueConstants)
{
    NephTsiModel with_aerosol = sim.model();
    with_aerosol.station_aerosol();
    sim.set_model(with_aerosol);
    EXPECT_EQ(ask("VZ"), "OK");
    const double bsg_air[3] = {2.789e-05, 1.226e-05, 4.605e-06};
    // The counts carry each colour's dead time; the rates correct it.
    double k1[3];
    for (int c = 0; c < 3; c++)
        k1[c] = sim.model().s.k[c][0];
    NET_COMMON_Neph_SpancheckRun sum[2], cnt[2];
    for (int run = 0; run < 2; run++) {
        NEPHSPAN_run_fill(&sum[run], 0);
        NEPHSPAN_run_fill(&cnt[run], 0);
    }
    // Run 0 on CO2 as the span check switches to it, run 1 back on air.
    const char *switches[2][2] = {{"B0", "SX5000"}, {"SX0", "B255"}};
    for (int run = 0; run < 2; run++) {
        stop_unpolled();
        for (const char *c : switches[run])
            EXPECT_EQ(ask(c), "OK");
        EXPECT_EQ(ask("UB"), "OK");
        next_of('D'); // what was already on its way
        WORD flags = 0;
        for (int n = 0; n < 40; n++) {
            std::string l = line();
            NEPHTSI_report r;
            ASSERT_TRUE(NEPHTSI_parse_report(l.c_str(), &r)) << l;
            if (r.kind == NEPHTSI_R_DATA)
                NEPHTSI_span_add_data(&sum[run], &cnt[run], &r.d, flags);
            else if (r.kind == NEPHTSI_R_STATUS) {
                flags = r.y.flags;
                NEPHTSI_span_add_status(&sum[run], &cnt[run], r.y.T_sample_K - 273.15, r.y.RH, r.y.P, r.y.lamp_V,
                                        r.y.lamp_I);
            } else if (r.kind == NEPHTSI_R_COUNTS)
                NEPHTSI_span_add_counts(&sum[run], &cnt[run], &r.c);
        }
    }
    NEPHSPAN_make make = {};
    make.bsg_air = bsg_air;
    make.with_calibration = TRUE;
    make.param = (void *)k1;
    make.rates = [](void *p, NET_COMMON_Neph_SpancheckRun *avg, const NET_COMMON_Neph_SpancheckRun *,
                    const NET_COMMON_Neph_SpancheckRun *) { NEPHTSI_span_rates(avg, (const double *)p); };
    NET_COMMON_Neph_SpancheckRun co2, air;
    NEPHSPAN_calc_avg(&make, &co2, &sum[0], &cnt[0]);
    NEPHSPAN_calc_avg(&make, &air, &sum[1], &cnt[1]);
    NET_COMMON_Neph_SpancheckResults res;
    NET_NEPH_SpancheckCalibration cal;
    NEPHSPAN_populate(&make, &res, &cal, &air, &co2);
    NephTsiModel m = sim.model();
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(res.pcterrTS[i], 0, 0.01) << i;
        EXPECT_NEAR(cal.k2[i] / m.true_k2[i], 1, 1e-4) << i;
        EXPECT_NEAR(cal.k4[i] / m.true_k4[i], 1, 1e-4) << i;
    }

    // Back to normal sampling, the aerosol shows again.
    stop_unpolled();
    EXPECT_EQ(ask("VN"), "OK");
    EXPECT_EQ(ask("UB"), "OK");
    next_of('D');
    NEPHTSI_report r;
    std::string d = next_of('D');
    ASSERT_TRUE(NEPHTSI_parse_report(d.c_str(), &r)) << d;
    EXPECT_NEAR(r.d.bsp[0], m.aerosol[0], 1e-9) << d;
}

} // namespace
