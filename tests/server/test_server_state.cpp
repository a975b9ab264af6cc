// Kept messages: replay order and replacement, the state file across
// restarts, damaged files, and crashes while the file is rewritten.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server_fixture.h"

using namespace vaktest;

namespace {

class State : public ServerTest {
protected:
    std::string state_path() { return vak2_dir() + "/etc/vakstate"; }
    // The names beside the state file, sorted.
    std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        DIR *d = opendir((vak2_dir() + "/etc").c_str());
        if (d == nullptr)
            return out;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "vak.conf" && n != "vakstate")
                out.push_back(n);
        }
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> out;
        for (const std::string &n : entries())
            if (n.rfind("vakstate.", 0) == 0)
                out.push_back(n);
        return out;
    }
};

NET_TEST_MsgTest1 test1(int i)
{
    NET_TEST_MsgTest1 t{};
    t.i = i;
    return t;
}

std::vector<int> replayed_test1(RawPeer &p)
{
    p.drain(0.5);
    std::vector<int> v;
    for (const RxMsg &m : p.received)
        if (m.name == "MSG_TEST_ONE")
            v.push_back(m.as<NET_TEST_MsgTest1>().i);
    return v;
}

TEST_F(State, ReplayOldestFirstOneCopyPerKey)
{
    start_server();
    auto a = peer("A"), b = peer("B");
    const NETMSG_type one = msg_type("MSG_TEST_ONE");
    // Each broadcast returns to its sender, which orders sends of two sockets.
    auto send = [&](RawPeer &p, DWORD flags, int i) {
        ASSERT_TRUE(p.send_struct(one, flags, nullptr, test1(i)));
        ASSERT_TRUE(p.wait_for(
            [&](const RxMsg &m) { return m.name == "MSG_TEST_ONE" && m.as<NET_TEST_MsgTest1>().i == i; }));
    };
    send(*a, MSGFLAG_BROADCAST | MSGFLAG_SAVE, 1);
    send(*b, MSGFLAG_BROADCAST | MSGFLAG_SAVE, 2);
    // Same type, flags and source as the first: replaces it and moves to the end.
    send(*a, MSGFLAG_BROADCAST | MSGFLAG_SAVE, 3);
    // Flags 15 then 7: the write-state bit plays no part in the key.
    send(*a, 15, 4);
    send(*a, 7, 5);
    auto late = peer("LATE");
    EXPECT_EQ(replayed_test1(*late), (std::vector<int>{2, 3, 5}));
}

// No state file is the normal first start and says nothing; a state file
// that cannot be opened for another reason is reported.
TEST_F(State, AMissingStateFileSaysNothingOtherOpenFailuresAreReported)
{
    const std::string report = "assertion failed (msgsave.cpp:";
    struct Case {
        const char *what;
        std::string conf;
        const char *text; // null: no report of the state file at all
    } cases[] = {
        {"first start", "", nullptr},
        {"beyond a plain file", "Global;StateFile,etc/vak.conf/vakstate\n",
         "(svf=fopen(file_path, \"rb\")) != NULL: Not a directory"},
    };
    for (const Case &c : cases) {
        unlink(state_path().c_str());
        start_server(c.conf);
        auto a = peer("A");
        a.reset();
        stop_server();
        const std::string err = server().err();
        if (c.text) {
            EXPECT_NE(err.find(c.text), std::string::npos) << c.what << "\n" << err;
        } else {
            EXPECT_EQ(err.find(report), std::string::npos) << c.what << "\n" << err;
        }
    }
}

TEST_F(State, PersistentMessagesSurviveRestartAndKill)
{
    start_server();
    const NETMSG_type one = msg_type("MSG_TEST_ONE");
    {
        auto a = peer("A");
        ASSERT_TRUE(a->send_struct(one, MSGFLAG_BROADCAST | MSGFLAG_PERSIST, nullptr, test1(1)));
        ASSERT_TRUE(a->send_struct(one, MSGFLAG_PERSIST, "B", test1(2)));
        ASSERT_TRUE(a->send_struct(one, MSGFLAG_BROADCAST | MSGFLAG_SAVE | 0x10, nullptr, test1(3)));
        ASSERT_TRUE(a->wait_for([](const RxMsg &m) { return m.name == "MSG_TEST_ONE" && m.as<NET_TEST_MsgTest1>().i == 3; }));
    }
    stop_server(SIGTERM);
    start_server();
    EXPECT_EQ(replayed_test1(*peer("X")), (std::vector<int>{1}));
    EXPECT_EQ(replayed_test1(*peer("B")), (std::vector<int>{1, 2}));

    // After SIGKILL only what was written survives: the write-state flag
    // writes at once.
    {
        auto a = peer("A");
        ASSERT_TRUE(a->send_struct(one, MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE, "Y", test1(7)));
        ASSERT_TRUE(a->send(msg_type("MSG_TEST_THREE"), MSGFLAG_BROADCAST | MSGFLAG_PERSIST));
        ASSERT_TRUE(a->wait_for_type("MSG_TEST_THREE"));
    }
    stop_server(SIGKILL);
    start_server();
    auto y = peer("Y");
    EXPECT_EQ(replayed_test1(*y), (std::vector<int>{1, 7}));
    EXPECT_EQ(y->count_type("MSG_TEST_THREE"), 0u);
}

// One record of the state file as the server writes it.
std::string record(DWORD flags, const char *dest, const char *src, const std::string &name, const std::string &ds,
                   const std::string &pkg)
{
    std::string r;
    auto u16 = [&](size_t v) { r.push_back((char)(v & 0xFF)); r.push_back((char)(v >> 8)); };
    auto u32 = [&](size_t v) { for (int i = 0; i < 4; i++) r.push_back((char)((v >> (8 * i)) & 0xFF)); };
    u32(flags);
    std::string d(32, '\0'), s(32, '\0');
    memcpy(d.data(), dest, strlen(dest));
    memcpy(s.data(), src, strlen(src));
    r += d + s;
    u16(name.size());
    r += name;
    u16(ds.size());
    if (!ds.empty()) {
        r += ds;
        u32(pkg.size());
        r += pkg;
    }
    return r;
}

std::string test1_package(int i)
{
    NET_TEST_MsgTest1 t = test1(i);
    size_t len = 0;
    void *p = NETPACK_package_ds(&t, "NET_TEST_MsgTest1", sizeof t, &len);
    std::string s((const char *)p, len);
    free(p);
    return s;
}

TEST_F(State, DamagedStateFileKeepsWhatCameBefore)
{
    const std::string good1 = record(5, "", "A", "MSG_TEST_ONE", "NET_TEST_MsgTest1", test1_package(1));
    const std::string good2 = record(5, "", "B", "MSG_TEST_ONE", "NET_TEST_MsgTest1", test1_package(2));
    std::string unterminated = record(5, "", "C", "MSG_TEST_ONE", "NET_TEST_MsgTest1", test1_package(3));
    memset(&unterminated[36], 'Z', 32); // a source name without terminator
    struct Case {
        const char *what;
        std::string file;
        std::vector<int> want;
        const char *warning;
    } cases[] = {
        {"truncated inside a record", good1 + good2.substr(0, good2.size() - 3), {1}, nullptr},
        {"unknown message name", record(5, "", "X", "MSG_NO_SUCH", "", "") + good2, {2},
         "WARNING: State file contains an unknown message type, ignored"},
        {"record without persist flag", record(3, "", "X", "MSG_TEST_ONE", "NET_TEST_MsgTest1", test1_package(9)) + good2,
         {2}, "WARNING: State file contains a message without the persist flag, ignored"},
        {"huge claimed package", good1 + record(5, "", "D", "MSG_TEST_ONE", "NET_TEST_MsgTest1", "").substr(0, 108) +
                                     std::string("\xff\xff\xff\x7f", 4),
         {1}, nullptr},
        {"unterminated name", unterminated + good2, {3, 2}, nullptr},
        {"package with trailing bytes", record(5, "", "E", "MSG_TEST_ONE", "NET_TEST_MsgTest1", test1_package(6) + "xx"),
         {6}, "didn't use all avaiable data"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_test_file("etc/vakstate", c.file));
        start_server();
        EXPECT_EQ(replayed_test1(*peer("R")), c.want) << c.what;
        if (c.warning) {
            EXPECT_TRUE(server().wait_stderr(c.warning, 2)) << c.what << "\n" << server().err();
        }
        stop_server(SIGKILL);
    }
}

TEST_F(State, KilledDuringRewriteAlwaysLeavesAWholeFile)
{
    start_server();
    auto a = peer("A");
    const NETMSG_type one = msg_type("MSG_TEST_ONE");
    // Many persistent messages make every rewrite take a while.
    for (int i = 0; i < 200; i++) {
        NET_TEST_MsgTest1 t = test1(i);
        char dest[16];
        snprintf(dest, sizeof dest, "D%03d", i);
        ASSERT_TRUE(a->send_struct(one, MSGFLAG_PERSIST, dest, t));
    }
    ASSERT_TRUE(a->send_struct(one, MSGFLAG_BROADCAST | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE, nullptr, test1(-1)));
    ASSERT_TRUE(a->wait_for([](const RxMsg &m) { return m.name == "MSG_TEST_ONE" && m.as<NET_TEST_MsgTest1>().i == -1; }));
    const std::string whole = read_file(state_path());
    ASSERT_GT(whole.size(), 200u * 70);

    for (int round = 0; round < 20; round++) {
        // Keep it rewriting, then kill it at some moment.
        for (int k = 0; k < 20; k++)
            a->send_struct(one, MSGFLAG_BROADCAST | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE, nullptr, test1(-1));
        usleep((useconds_t)(round * 700));
        stop_server(SIGKILL);
        const std::string now = read_file(state_path());
        EXPECT_EQ(now.size(), whole.size()) << "round " << round;
        start_server();
        // Answered from the main loop, which starts after the clean-up.
        a = peer("A");
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "round " << round;
    }
}

// A temporary left by a killed writer goes at the next start; other files
// beside the state file stay.
TEST_F(State, StaleTemporariesGoAtStart)
{
    for (const char *f : {"etc/vakstate.Ab3xYz", "etc/vakstate.000000", "etc/vakstate.keep", "etc/vakstate.Ab3xYz9",
                          "etc/other.Ab3xYz"})
        ASSERT_TRUE(write_test_file(f, "x"));
    start_server();
    auto a = peer("A");
    const std::vector<std::string> want = {"other.Ab3xYz", "vakstate.Ab3xYz9", "vakstate.keep"};
    EXPECT_EQ(entries(), want);
    a.reset();
    stop_server();
}

// The rewritten file keeps the old file's mode; a first file gets what a
// plain open would give.
TEST_F(State, RewriteKeepsTheMode)
{
    mode_t um = umask(0);
    umask(um);
    struct Case {
        const char *what;
        int old_mode; // -1: no old file
        mode_t want;
    };
    const Case cases[] = {
        {"first file", -1, (mode_t)(0666 & ~um)},
        {"group readable", 0640, 0640},
        {"world writable", 0666, 0666},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(state_path().c_str());
        if (c.old_mode >= 0) {
            ASSERT_TRUE(write_test_file("etc/vakstate", ""));
            ASSERT_EQ(chmod(state_path().c_str(), (mode_t)c.old_mode), 0);
        }
        start_server();
        auto a = peer("A");
        ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE,
                                   nullptr, test1(1)));
        ASSERT_TRUE(a->wait_for_type("MSG_TEST_ONE"));
        struct stat st;
        ASSERT_TRUE(wait_until([&] { return stat(state_path().c_str(), &st) == 0 && st.st_size > 0; }));
        EXPECT_EQ(st.st_mode & 07777, c.want);
        a.reset();
        stop_server();
    }
}

// A second instance refused at its network stage leaves the running
// instance's state file alone.
TEST_F(State, RefusedSecondInstanceLeavesTheStateFile)
{
    start_server();
    auto a = peer("A");
    ASSERT_TRUE(a->send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST | MSGFLAG_PERSIST | MSGFLAG_WRITE_STATE,
                               nullptr, test1(1)));
    ASSERT_TRUE(a->wait_for_type("MSG_TEST_ONE"));
    struct stat before, after;
    ASSERT_EQ(stat(state_path().c_str(), &before), 0);

    Process second;
    ASSERT_TRUE(second.start("vak2", {}, {.name = "vak2-second"}));
    ASSERT_TRUE(second.wait_exit());
    EXPECT_EQ(second.exit_code(), 4) << second.err();
    ASSERT_EQ(stat(state_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the state file was rewritten";
    a.reset();
    stop_server();
}

} // namespace
