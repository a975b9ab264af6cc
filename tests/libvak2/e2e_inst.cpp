// The instrument link in this process against the real server and serial
// daemon: sleeping while connected and after a link went, and extra serial
// links that take part in the wait for the handshakes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "harness.h"
#include "inst.h"
#include "proc.h"
#include "ptysim.h"
#include "serialcom.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// A port that only listens.
class QuietPort : public PtySim {
public:
    ~QuietPort() override { stop(); }
};

class InstLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port_.start("ttyINST"));
        ASSERT_TRUE(extra_.start("ttyEXTRA"));
        // The server keeps its monitor log in a writable place.
        ASSERT_EQ(mkdir(test_path("log").c_str(), 0755), 0);
        ASSERT_TRUE(write_vak_conf("Disk;LogDir," + test_path("log") + "\n"));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(start_seriald(seriald_)) << seriald_.err();
        VAKMSG_init_params(&mp_);
        mp_.id_str = "INSTTEST";
        memset(&lnk_, 0, sizeof lnk_);
    }
    void TearDown() override
    {
        if (connected_)
            INST_disconnect(&lnk_);
    }

    SERIALD_connect_params params(const std::string &path)
    {
        SERIALD_connect_params cp;
        SERIALD_port_params pp;
        memset(&cp, 0, sizeof cp);
        memset(&pp, 0, sizeof pp);
        EXPECT_TRUE(SERIALCOM_breakdown_port_string((path + ":9600n81").c_str(), &cp, &pp));
        return cp;
    }

    // The instrument port and, when given, one extra link.
    bool connect(const SERIALD_connect_params *extra = nullptr)
    {
        SERIALD_connect_params sc = params(port_.link_path());
        connected_ = extra ? INST_connect(&lnk_, &mp_, &sc, nullptr, &extra_lnk_, extra, (SERIALCOM_link *)nullptr)
                           : INST_connect(&lnk_, &mp_, &sc, nullptr, (SERIALCOM_link *)nullptr);
        return connected_;
    }

    QuietPort port_, extra_;
    Process server_, seriald_;
    VAKMSG_connect_params mp_;
    INST_link lnk_;
    SERIALCOM_link extra_lnk_;
    bool connected_ = false;
};

} // namespace

TEST_F(InstLink, SleepWithoutTimeAnswersAtOnce)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(INST_wait_connected(&lnk_));
    // A wrong form would sleep one 0.25 s step at least.
    for (double t : {0.0, -1.0, -1e9})
        EXPECT_LT(least_time([&] { EXPECT_TRUE(INST_sleep(&lnk_, t)) << t; }), 0.2) << t;

    // The serial daemon goes: every sleep answers FALSE at once.
    ASSERT_TRUE(seriald_.signal(SIGKILL));
    ASSERT_TRUE(seriald_.wait_exit());
    ASSERT_TRUE(wait_until([&] { return !INST_test_connected(&lnk_); }));
    for (double t : {0.0, -1.0, 30.0})
        EXPECT_LT(least_time([&] { EXPECT_FALSE(INST_sleep(&lnk_, t)) << t; }), 0.2) << t;
}

TEST_F(InstLink, ExtraSerialLinksTakePartInTheWait)
{
    struct Case {
        const char *what;
        bool good_port;
        bool optional;
        bool connected;
    } cases[] = {
        {"a port the daemon opens", true, false, true},
        {"a port the daemon cannot open", false, false, false},
        {"an optional port the daemon cannot open", false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SERIALD_connect_params extra = params(c.good_port ? extra_.link_path() : test_path("no-such-tty"));
        ASSERT_TRUE(connect(&extra));
        if (c.optional) {
            ASSERT_TRUE(INST_set_link_optional(&lnk_, &extra_lnk_));
        }
        EXPECT_EQ(INST_wait_connected(&lnk_) != 0, c.connected);
        EXPECT_EQ(INST_test_connected(&lnk_) != 0, c.connected);
        INST_disconnect(&lnk_);
        connected_ = false;
    }
}
