// The device goes away and comes back while clients stay connected.
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixture.h"

using namespace vaktest;
using namespace bridge_test;

namespace {

TEST_F(BridgeTest, UnplugAndReplugRecoverWithoutSpinning)
{
    Fd c = client();
    const std::string err_read = "Error reading from " + dev.link_path() + ": end of file";
    const std::string err_open = "Can't open " + dev.link_path() + ": No such file or directory";

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        dev.unplug();
        ASSERT_TRUE(bridge.wait_stderr(err_read)) << bridge.err();
        ASSERT_TRUE(wait_until([&] { return count_of(bridge.err(), err_open) == (size_t)round; })) << bridge.err();
        double cpu0 = bridge.cpu_seconds();
        // A measuring window, not a wait for a condition.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(bridge.cpu_seconds() - cpu0, 0.2) << "spinning while the device is away";

        // Waiting in the new terminal until the bridge opens it.
        ASSERT_TRUE(dev.replug());
        double t0 = mono_now();
        dev.send("back " + std::to_string(round) + "\r\n");
        std::string g;
        ASSERT_TRUE(read_until(
            c.get(), g, [&](const std::string &b) { return b.find("back " + std::to_string(round)) != std::string::npos; },
            30));
        EXPECT_LT(mono_now() - t0, 12.0);
        ASSERT_TRUE(send_all(c.get(), "hello\r"));
        EXPECT_TRUE(dev.wait_for_command("^hello$"));
        dev.clear_transcript();
        // Once per outage.
        EXPECT_EQ(count_of(bridge.err(), err_read), (size_t)round);
        EXPECT_EQ(count_of(bridge.err(), err_open), (size_t)round);
    }
    EXPECT_TRUE(bridge.running());
}

} // namespace
