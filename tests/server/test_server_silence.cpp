// The 30 s silence rule, on the real clock.
#include "server_fixture.h"

using namespace vaktest;

namespace {

class Silence : public ServerTest {};

TEST_F(Silence, SilentConnectionIsClosedAndAnnounced)
{
    start_server();
    auto watcher = peer("WATCHER");
    RawPeer silent;
    ASSERT_TRUE(silent.connect_unix());
    ASSERT_TRUE(silent.handshake("SILENT"));
    silent.echo_heartbeats = false;
    RxMsg notice;
    double t0 = mono_now();
    // Read the silent peer's socket too, but never answer from it.
    ASSERT_TRUE(watcher->wait_for([](const RxMsg &m) { return m.name == "MSG_NOTIFY_CLIENT_TERMINATE"; }, 45,
                                  &notice));
    EXPECT_GT(mono_now() - t0, 29.0);
    EXPECT_EQ(notice.src, "SILENT");
    EXPECT_TRUE(server().wait_stderr("timed out - closing"));
    EXPECT_TRUE(silent.wait_closed(5));
}

} // namespace
