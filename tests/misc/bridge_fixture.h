// A bridge process serving a simulated device on a private loopback port.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "proc.h"
#include "ptysim.h"
#include "sock.h"

namespace bridge_test {

// Says nothing unless told to; records what arrives.
struct Device : vaktest::PtySim {
    ~Device() override { stop(); }
};

constexpr uint16_t kPort = 4001;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.start("ttyBRIDGE"));
        start_bridge(dev.link_path());
    }
    void start_bridge(const std::string &device)
    {
        ASSERT_TRUE(bridge.start("vak2.remoteserial", {device, "9600", "n", "8", "1", std::to_string(kPort)}));
        ASSERT_TRUE(bridge.wait_stdout("Listening on port " + std::to_string(kPort) + " for connections to " + device +
                                       "\n"))
            << bridge.err();
    }
    // A client, once the bridge has taken it into its table.
    vaktest::Fd client(const std::string &addr = "127.0.0.1")
    {
        size_t before = vaktest::count_of(bridge.out(), "Accepted connection");
        vaktest::Fd c = vaktest::tcp_connect(addr, kPort);
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE(vaktest::wait_until(
            [&] { return vaktest::count_of(bridge.out(), "Accepted connection") > before; }));
        return c;
    }
    static bool got(int fd, std::string &buf, const std::string &text, double timeout = vaktest::kDeadline)
    {
        return vaktest::read_until(
            fd, buf, [&](const std::string &b) { return b.find(text) != std::string::npos; }, timeout);
    }

    Device dev;
    vaktest::Process bridge;
};

} // namespace bridge_test
