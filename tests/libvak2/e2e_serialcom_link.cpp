// The client link against a fake daemon that the test drives byte by byte:
// heartbeats, silence, short replies and the orderly close.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "netmsg.h"
#include "serialcom.h"
#include "sock.h"
#include "stderr_capture.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Listens where the daemon would; frames and unframes by hand.
class FakeDaemon {
public:
    FakeDaemon()
    {
        NETMSG_init_buffer(&rx_);
        mkdir("/var/run/vak", 0755);
        unlink(SERIALCOM_SOCKET);
        listen_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_un a;
        memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, SERIALCOM_SOCKET, sizeof a.sun_path - 1);
        ok_ = listen_.ok() && bind(listen_.get(), (struct sockaddr *)&a, sizeof a) == 0 &&
              ::listen(listen_.get(), 4) == 0;
    }
    ~FakeDaemon() { NETMSG_delete_buffer(&rx_); }
    bool ok() const { return ok_; }
    bool accept_client()
    {
        conn_.reset(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        return conn_.ok();
    }
    void close_client() { conn_.reset(); }
    // One framed reply of the bytes as they stand.
    bool reply(const std::string &bytes)
    {
        void *p = malloc(bytes.size() ? bytes.size() : 1);
        memcpy(p, bytes.data(), bytes.size());
        std::string out(bytes.size() + NETMSG_HEADER_SIZE, '\0');
        size_t n = NETMSG_frame_one(p, bytes.size(), out.data(), out.size());
        return n > 0 && send_all(conn_.get(), out.substr(0, n));
    }
    static std::string resp(DWORD type, const std::string &data = "")
    {
        return std::string((const char *)&type, 4) + data;
    }
    // Frames the client sent so far (read within quiet_s).
    void pump(double quiet_s = 0.05)
    {
        std::string buf;
        read_quiet(conn_.get(), buf, quiet_s);
        if (!buf.empty())
            NETMSG_accept_data(buf.data(), buf.size(), &rx_, on_frame, this);
    }
    bool wait_frames(size_t n, double timeout_s = kDeadline)
    {
        return wait_until([&] {
            pump();
            return frames.size() >= n;
        }, timeout_s);
    }
    // Request frames of a type (the hand-shake is not one).
    size_t count(DWORD type) const
    {
        size_t n = 0;
        for (size_t i = 1; i < frames.size(); i++)
            n += frames[i].size() == sizeof(SERIALD_request_header) && type_of(frames[i]) == type;
        return n;
    }
    static DWORD type_of(const std::string &f)
    {
        DWORD t = 0xFFFFFFFFu;
        if (f.size() >= 4)
            memcpy(&t, f.data(), 4);
        return t;
    }

    std::vector<std::string> frames;

private:
    static void on_frame(const void *payload, size_t len, void *param)
    {
        ((FakeDaemon *)param)->frames.emplace_back((const char *)payload, len);
    }
    Fd listen_, conn_;
    NETMSG_buffer rx_{};
    bool ok_ = false;
};

class SerialcomLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon_.ok()) << strerror(errno);
        SERIALD_connect_params cps;
        memset(&cps, 0, sizeof cps);
        strcpy(cps.port_name, "/dev/ttyFAKE0");
        ASSERT_TRUE(SERIALCOM_connect(&cps, &lnk_));
        ASSERT_TRUE(daemon_.accept_client());
        ASSERT_TRUE(daemon_.wait_frames(1));
        ASSERT_EQ(daemon_.frames[0].size(), sizeof(SERIALD_connect_params));
        EXPECT_STREQ(daemon_.frames[0].c_str(), "/dev/ttyFAKE0");
        ASSERT_TRUE(daemon_.reply(FakeDaemon::resp(SERIALD_RESP_SUCCESS)));
        ASSERT_TRUE(SERIALCOM_wait_connected(&lnk_));
    }
    void TearDown() override { SERIALCOM_disconnect(&lnk_); }

    int state()
    {
        pthread_mutex_lock(&lnk_.mtx);
        int s = lnk_.stat;
        pthread_mutex_unlock(&lnk_.mtx);
        return s;
    }

    FakeDaemon daemon_;
    SERIALCOM_link lnk_{};
};

TEST_F(SerialcomLink, AnIdleLinkSendsOneHeartbeatASecond)
{
    double t0 = mono_now();
    while (mono_now() - t0 < 3.5) {
        // The daemon's own heartbeats keep the link up and are ignored.
        ASSERT_TRUE(daemon_.reply(FakeDaemon::resp(SERIALD_RESP_HEARTBEAT)));
        daemon_.pump(0.25);
    }
    size_t hb = daemon_.count(SERIALD_REQUEST_HEARTBEAT);
    EXPECT_GE(hb, 2u);
    EXPECT_LE(hb, 4u);
    for (size_t i = 1; i < daemon_.frames.size(); i++) {
        const std::string &f = daemon_.frames[i];
        ASSERT_EQ(f.size(), sizeof(SERIALD_request_header));
        SERIALD_request_header h;
        memcpy(&h, f.data(), sizeof h);
        // Copied out of the packed header before the checks take references.
        const DWORD type = h.type;
        const double timeout = h.timeout, burst = h.burst_timeout;
        EXPECT_EQ(type, (DWORD)SERIALD_REQUEST_HEARTBEAT);
        EXPECT_EQ(timeout, 0.0);
        EXPECT_EQ(burst, 0.0);
    }
    EXPECT_EQ(SERIALCOM_test_connected_ext(&lnk_), 1);
}

TEST_F(SerialcomLink, AReplyOfThreeBytesIsIgnoredAndOneOfFourIsSuccessWithoutData)
{
    auto request = [&](size_t nth) {
        SERIALCOM_issue_read_burst(&lnk_, 1, 0.1);
        return wait_until([&] {
            daemon_.pump();
            return daemon_.count(SERIALD_REQUEST_READBURST) == nth;
        });
    };
    // A first reply with data, so that "no data" below is seen to replace it.
    ASSERT_TRUE(request(1));
    ASSERT_TRUE(daemon_.reply(FakeDaemon::resp(SERIALD_RESP_SUCCESS, "abc")));
    ASSERT_TRUE(wait_until([&] { return SERIALCOM_poll_request_done(&lnk_); }));
    BYTE buf[16];
    EXPECT_EQ(SERIALCOM_retrive_request_data(&lnk_, buf, sizeof buf), 3u);

    ASSERT_TRUE(request(2));
    std::string err = capture_stderr([&] {
        ASSERT_TRUE(daemon_.reply(std::string("\x01\x00\x00", 3)));
        // Still waiting: the short frame was not an answer.
        EXPECT_FALSE(wait_until([&] { return SERIALCOM_poll_request_done(&lnk_); }, 0.5));
    });
    EXPECT_NE(err.find("Serial server reply to small: 3"), std::string::npos) << err;
    ASSERT_TRUE(daemon_.reply(FakeDaemon::resp(SERIALD_RESP_SUCCESS)));
    ASSERT_TRUE(wait_until([&] { return SERIALCOM_poll_request_done(&lnk_); }));
    EXPECT_TRUE(SERIALCOM_poll_request_success(&lnk_));
    EXPECT_EQ(SERIALCOM_retrive_request_data(&lnk_, buf, sizeof buf), 0u);
    EXPECT_EQ(SERIALCOM_test_connected_ext(&lnk_), 1);
}

TEST_F(SerialcomLink, DisconnectSendsOneCloseFrameAndReturnsOnceItLeft)
{
    daemon_.pump();
    size_t before = daemon_.frames.size();
    double t0 = mono_now();
    SERIALCOM_multi_disconnect(&lnk_);
    double took = mono_now() - t0;
    // The daemon keeps its socket open; the link does not wait for it.
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(state(), SERIALCOM_S_CLOSE_DONE);
    daemon_.pump(0.5);
    ASSERT_EQ(daemon_.count(SERIALD_REQUEST_CLOSE), 1u);
    const std::string &last = daemon_.frames.back();
    EXPECT_EQ(last.size(), sizeof(SERIALD_request_header));
    EXPECT_EQ(FakeDaemon::type_of(last), (DWORD)SERIALD_REQUEST_CLOSE);
    EXPECT_GT(daemon_.frames.size(), before);
    // Nothing more follows the close, not even heartbeats.
    size_t after = daemon_.frames.size();
    daemon_.pump(1.5);
    EXPECT_EQ(daemon_.frames.size(), after);
}

TEST_F(SerialcomLink, DisconnectOfALinkAlreadyDownReturnsAtOnceWithoutSending)
{
    daemon_.close_client();
    ASSERT_TRUE(wait_until([&] { return state() == SERIALCOM_S_UNLINKED; }));
    // A wrong form would wait out the 2 s for the close.
    EXPECT_LT(least_time([&] { SERIALCOM_multi_disconnect(&lnk_); }, 3), 0.2);
    EXPECT_EQ(state(), SERIALCOM_S_UNLINKED);
}

TEST_F(SerialcomLink, SlowASilentDaemonClosesTheLinkAfterThirtySeconds)
{
    double t0 = mono_now();
    std::string err = capture_stderr([&] {
        // The daemon reads what comes but never answers.
        EXPECT_TRUE(wait_until([&] {
            daemon_.pump(0.2);
            return SERIALCOM_test_connected_ext(&lnk_) == -1;
        }, 45));
    });
    // Not before its 30 s; the wait's own deadline bounds how late.
    EXPECT_GE(mono_now() - t0, 29.5);
    EXPECT_NE(err.find("Serial server socket timeout - closing"), std::string::npos) << err;
    EXPECT_GE(daemon_.count(SERIALD_REQUEST_HEARTBEAT), 25u);
}

} // namespace
