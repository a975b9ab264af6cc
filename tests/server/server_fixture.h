// Starts the message server as a real process inside the test's namespaces.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

#include "harness.h"
#include "proc.h"
#include "rawpeer.h"

namespace vaktest {

inline bool socket_exists(const char *path = VAK_MAIN_SOCKET)
{
    struct stat st;
    return stat(path, &st) == 0;
}

class ServerTest : public ::testing::Test {
protected:
    // Writes the configuration (the monitor log under $VAK2/log, plus what
    // is given) and starts vak2.
    void start_server(const std::string &conf = "", std::vector<std::string> args = {})
    {
        mkdir(test_path("log").c_str(), 0755);
        ASSERT_TRUE(write_vak_conf("Disk;LogDir,log\n" + conf));
        server_ = std::make_unique<Process>();
        ASSERT_TRUE(server_->start("vak2", args, {.name = "vak2-" + std::to_string(++starts_)}));
        ASSERT_TRUE(wait_until([] { return socket_exists(); })) << server_->err();
    }
    void stop_server(int sig = SIGTERM)
    {
        ASSERT_TRUE(server_->signal(sig));
        ASSERT_TRUE(server_->wait_exit());
        if (sig == SIGTERM) {
            ASSERT_EQ(server_->exit_code(), 0) << server_->err();
        }
        // A killed server leaves its socket file behind.
        unlink(VAK_MAIN_SOCKET);
    }
    // A peer that has hand-shaken with the given name.
    std::unique_ptr<RawPeer> peer(const std::string &name)
    {
        auto p = std::make_unique<RawPeer>();
        EXPECT_TRUE(p->connect_unix()) << name;
        EXPECT_TRUE(p->handshake(name)) << name << "\n" << server().err();
        return p;
    }
    Process &server() { return *server_; }

private:
    std::unique_ptr<Process> server_;
    int starts_ = 0;
};

} // namespace vaktest
