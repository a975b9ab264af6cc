// The flask client as a real process with the server, the serial daemon,
// the package simulator and a bus probe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_station.h"
#include "flask_sim.h"
#include "harness.h"
#include "net_ds/flask.h"
#include "net_ds/gps.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// What a package line starts with here. The bad-line test puts it before a text so that the line
// fails for its content and not for a lacking name.
const std::string kBanner = "DRN Programmable Flask Package: ";

class FlaskTest : public ::testing::Test {
protected:
    // The simulator is set up completely before the client starts, because the client runs the
    // system test while it brings up comms and would meet a later setting too late. On return the
    // first start dialogue is over.
    void start(bool checksum_error = false)
    {
        ASSERT_TRUE(sim_.start("ttyFLASK"));
        sim_.set_period(0.1);
        sim_.set_checksum_error(checksum_error);
        ASSERT_TRUE(st_.start("vak2.flask", "FLASK", sim_.link_path())) << st_.client.err();
        ASSERT_TRUE(st_.wait_status("MSG_FLASK_STATUS", true)) << st_.client.err();
    }

    // Without a status this gives a zeroed struct, so a check fails on its content instead of
    // reading the end of an empty vector.
    NET_FLASK_Status last_status()
    {
        std::vector<ProbeMsg> v = st_.of("MSG_FLASK_STATUS");
        return v.empty() ? NET_FLASK_Status{} : v.back().as<NET_FLASK_Status>();
    }

    // Counts from 0, while the package counts from 1: sample 4 shows up in samples_started() as 5.
    void start_sample(int sample)
    {
        NET_FLASK_StartSample s{sample};
        st_.probe.send_struct("MSG_FLASK_START_SAMPLE", 0, "FLASK", s);
    }

    // Waits for the info that shows flask index i filled.
    bool wait_filled(int i, NET_FLASK_Info *out = nullptr)
    {
        ProbeMsg m;
        bool ok = st_.probe.wait_for(
            [&](const ProbeMsg &pm) {
                return pm.name == "MSG_FLASK_INFO" && pm.src == "FLASK" &&
                       pm.as<NET_FLASK_Info>().fill_times[i] > 0;
            },
            kDeadline, &m);
        // The caller's struct is written on success alone and keeps its old content after a
        // timeout.
        if (ok && out)
            *out = m.as<NET_FLASK_Info>();
        return ok;
    }

    // Comes before the station so that it is destroyed after it and outlives the client on its
    // link.
    FlaskSim sim_;
    ClientStation st_;
};

} // namespace

// Comms start: the system test and the serial number, without memory
// repair; a fill cycle started by message gives the info states and one
// record per flask, with the last fix received (missing without one).
TEST_F(FlaskTest, StartAndFillCycles)
{
    start();
    EXPECT_STREQ(last_status().sernum, "Serial Number 0042");
    EXPECT_FALSE(sim_.memory_fixed());
    const std::string rx = sim_.received();
    EXPECT_NE(rx.find("Q\rQ\r\rT\rS\rQ\rQ\rH\rN\rQ\rQ\r"), std::string::npos) << rx;
    EXPECT_EQ(st_.of("MSG_FLASK_STATUS").front().flags, 3u);

    start_sample(4);
    NET_FLASK_Info info;
    ASSERT_TRUE(wait_filled(4, &info)) << st_.client.err();
    EXPECT_EQ(info.active_flask, 4);
    EXPECT_EQ(info.active_state, FLASK_IDLE);
    EXPECT_DOUBLE_EQ(info.flows[4], 2.9);
    EXPECT_DOUBLE_EQ(info.pressures[4], 30.5);
    std::vector<NET_FLASK_FlaskState> states;
    // Repeated reports of one state are folded into one, so the result does not depend on how many
    // infos arrive. The leading idle is flask 4 already selected but not yet flushing.
    for (const ProbeMsg &m : st_.of("MSG_FLASK_INFO"))
        if (m.as<NET_FLASK_Info>().active_flask == 4 &&
            (states.empty() || states.back() != m.as<NET_FLASK_Info>().active_state))
            states.push_back(m.as<NET_FLASK_Info>().active_state);
    EXPECT_EQ(states, (std::vector<NET_FLASK_FlaskState>{FLASK_IDLE, FLASK_FLUSH_MANIFOLD, FLASK_FLUSH_FLASK,
                                                         FLASK_PRESSURIZE_FLASK, FLASK_IDLE}));
    EXPECT_EQ(sim_.samples_started(), std::vector<int>{5});

    // The fill time in the info is also the time of the log record, which makes it the key for
    // finding the line.
    std::vector<std::string> s = st_.record_at("s", info.fill_times[4]);
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0], "Serial Number 0042");
    EXPECT_EQ(s[1], "04");
    EXPECT_DOUBLE_EQ(atof(s[2].c_str()), 2.9);
    EXPECT_DOUBLE_EQ(atof(s[3].c_str()), 30.5);
    // A missing position is logged as nines. Looking for any character other than 9 and the point
    // accepts that at whatever width the column has.
    for (int c = 4; c < 7; c++)
        EXPECT_EQ(s[c].find_first_not_of("9."), std::string::npos) << "no fix yet: " << s[c];

    NET_GPS_Fixinfo fix{40.125, 105.25, 1650.5, 0, 0, 1.0e9};
    st_.probe.send_struct("MSG_GPS_INSTANT", MSGFLAG_BROADCAST, nullptr, fix);
    // The record takes the last fix received, so the fix gets time to arrive before the next
    // sample starts.
    st_.probe.pump(0.3);
    start_sample(0);
    ASSERT_TRUE(wait_filled(0, &info)) << st_.client.err();
    EXPECT_GT(info.fill_times[4], 0) << "the earlier fill stays";
    s = st_.record_at("s", info.fill_times[0]);
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[1], "00");
    EXPECT_DOUBLE_EQ(atof(s[4].c_str()), 40.125);
    EXPECT_DOUBLE_EQ(atof(s[5].c_str()), 105.25);
    EXPECT_DOUBLE_EQ(atof(s[6].c_str()), 1650.5);
    EXPECT_EQ(st_.records("s").size(), 2u);
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}

TEST_F(FlaskTest, AChecksumErrorIsRepairedBeforeTheTest)
{
    start(true);
    EXPECT_TRUE(sim_.memory_fixed());
    const std::string rx = sim_.received();
    size_t fix = rx.find("F\rF\rY\r"), test = rx.find("T\rS\r");
    ASSERT_NE(fix, std::string::npos) << rx;
    EXPECT_LT(fix, test) << rx;
}

// Sample numbers 0 and 11 select the package's 1 and 12, 12 is ignored;
// the default plan takes twelve rounds; a prompt that never comes ends its
// sequence there.
TEST_F(FlaskTest, CommandsFromMessages)
{
    start();
    sim_.mute_prompt("MANUAL>");
    // Makes the start of the transcript the first command after this point, which the prefix
    // comparison below needs.
    sim_.clear_transcript();
    start_sample(2);
    st_.probe.send("MSG_FLASK_RESET_PLAN", 0, "FLASK");
    ASSERT_TRUE(wait_until([&] { return sim_.plan_rounds() == 12; })) << st_.client.err();
    const std::string rx = sim_.received();
    // After M the prompt stays away, and the bytes that follow are the opening of the plan
    // sequence. The request behind a stuck sequence is therefore still carried out.
    EXPECT_EQ(rx.rfind("Q\rQ\r\rM\rQ\rQ\r\rS\rS\r", 0), 0u) << "the sample sequence ended at its missing prompt: " << rx;
    EXPECT_TRUE(sim_.samples_started().empty());

    sim_.mute_prompt("MANUAL>", false);
    // The two numbers out of range go first. Had either started a sample, it would stand in the
    // list ahead of the 1 that sample 0 gives.
    start_sample(12);
    start_sample(-1);
    start_sample(0);
    ASSERT_TRUE(wait_until([&] { return !sim_.samples_started().empty(); })) << st_.client.err();
    EXPECT_EQ(sim_.samples_started(), std::vector<int>{1});
}

TEST_F(FlaskTest, BadLinesEndCommsAndKeepTheFills)
{
    start();
    start_sample(11);
    ASSERT_TRUE(wait_filled(11)) << st_.client.err();
    EXPECT_EQ(sim_.samples_started(), std::vector<int>{12});
    const char *bad[] = {"a line without the package's name\r\n", "flow is 3.0\r\n"};
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        st_.probe.clear();
        // Comparing the pointers is enough, since line is a copy of an element of bad. The second
        // text gets the banner and so tests the content, the first tests the missing name.
        sim_.send(line == bad[1] ? kBanner + line : std::string(line));
        ASSERT_TRUE(st_.probe.wait_monitor("FLASK: Comms lost")) << st_.client.err();
        ProbeMsg m;
        ASSERT_TRUE(st_.probe.wait_for_type("MSG_FLASK_INFO", kDeadline, &m));
        // No flask is active after the loss, yet the fill time of flask 11 has to survive both
        // rounds.
        EXPECT_EQ(m.as<NET_FLASK_Info>().active_flask, -1);
        EXPECT_GT(m.as<NET_FLASK_Info>().fill_times[11], 0);
        ASSERT_TRUE(st_.probe.wait_monitor("FLASK: Comms restored")) << st_.client.err();
    }
    ASSERT_TRUE(st_.stop()) << st_.client.err();
}
