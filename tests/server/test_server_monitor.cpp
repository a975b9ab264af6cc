// The monitor log: every monitor message is logged, only those with bit 0
// of their flags are passed on, and the log follows the log control
// messages like every program's data log.
#include <cmath>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sstream>

#include "server_fixture.h"

using namespace vaktest;

namespace {

// Sends monitor messages to a running server and compares what it passes on, its output and the
// log files it writes. A test sends with monitor(), calls sync() on the same connection so that
// the server has routed what went before, and then polls the files through all_monitor_text() or
// monitor_files(). The absence of a text is checked once a later one has been found. The later
// tests bring about a file switch, a reused descriptor number, unusable times and a full disk.
class Monitor : public ServerTest {
protected:
    // A directory that can't be opened gives an empty list, so callers can poll before the log
    // exists. readdir() has no fixed order; the sort gives the series one, and the tests take
    // back() as its newest file.
    std::vector<std::string> monitor_files()
    {
        std::vector<std::string> v;
        if (DIR *d = opendir(test_path("log").c_str())) {
            while (dirent *e = readdir(d))
                if (strncmp(e->d_name, "RUZEDU_", 7) == 0)
                    v.push_back(test_path("log/") + e->d_name);
            closedir(d);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string all_monitor_text()
    {
        std::string s;
        for (const std::string &f : monitor_files())
            s += read_file(f);
        return s;
    }
    // The message starts zeroed and at most sizeof m.msg - 1 bytes are copied, so a long text is
    // cut but stays terminated. The default time is 2025-12-21T12:00:00Z. A failed ASSERT here
    // leaves this helper, not the calling test.
    void monitor(RawPeer &p, BYTE flags, const char *text, FTIME t = 1766318400.0)
    {
        NET_LOG_MonitorMessage m{};
        m.flags = flags;
        m.msgtime = t;
        strncpy(m.msg, text, sizeof m.msg - 1);
        ASSERT_TRUE(p.send_struct(msg_type("MSG_LOG_MONITOR"), MSGFLAG_BROADCAST, nullptr, m));
    }
    // A broadcast that returns to its sender marks everything before it as handled.
    void sync(RawPeer &p)
    {
        // One counter serves the whole test process, so an echo of an earlier sync() can't be
        // taken for this one.
        static int n = 0;
        NET_TEST_MsgTest1 t{};
        t.i = ++n;
        ASSERT_TRUE(p.send_struct(msg_type("MSG_TEST_ONE"), MSGFLAG_BROADCAST, nullptr, t));
        ASSERT_TRUE(p.wait_for([&](const RxMsg &m) {
            return m.name == "MSG_TEST_ONE" && m.as<NET_TEST_MsgTest1>().i == t.i;
        }));
    }
};

TEST_F(Monitor, LoggedAlwaysPassedOnOnlyWithBit0)
{
    start_server();
    auto a = peer("A");
    monitor(*a, 0, "quiet note");
    monitor(*a, 1, "loud note");
    RxMsg got;
    ASSERT_TRUE(a->wait_for([](const RxMsg &m) { return m.name == "MSG_LOG_MONITOR"; }, kDeadline, &got));
    sync(*a);
    // The quiet note was sent first, so had it been passed on, it would be counted here and would
    // be the one in got.
    ASSERT_EQ(a->count_type("MSG_LOG_MONITOR"), 1u);
    EXPECT_STREQ(got.as<NET_LOG_MonitorMessage>().msg, "loud note");
    EXPECT_TRUE(server().wait_stdout("Monitor: quiet note\n"));
    EXPECT_TRUE(server().wait_stdout("Monitor: loud note\n"));
    ASSERT_TRUE(wait_until([&] { return all_monitor_text().find("loud note") != std::string::npos; }));
    const std::string log = all_monitor_text();
    EXPECT_NE(log.find("!row"), std::string::npos) << log;
    EXPECT_NE(log.find(",quiet note\n"), std::string::npos) << log;
}

TEST_F(Monitor, TextsAreQuotedAndCannotForgeLines)
{
    start_server();
    auto a = peer("A");
    struct Case {
        const char *text, *logged;
    } cases[] = {
        {"plain", ",plain\n"},
        {"a, b", ",\"a, b\"\n"},
        {"say \"hi\"", ",\"say \"\"hi\"\"\"\n"},
        {"two\nX,lines\r", ",\"two X,lines \"\n"},
    };
    for (const Case &c : cases)
        monitor(*a, 0, c.text);
    sync(*a);
    ASSERT_TRUE(wait_until([&] { return all_monitor_text().find("lines") != std::string::npos; }));
    const std::string log = all_monitor_text();
    for (const Case &c : cases)
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.text << "\n" << log;
    // Records begin with X, so a line break copied from the text would let its remainder pass for
    // a record.
    EXPECT_EQ(log.find("\nX,lines"), std::string::npos) << "a text started a record line of its own";
}

TEST_F(Monitor, FollowsSetStateAndSwitchFiles)
{
    start_server();
    auto a = peer("A");
    monitor(*a, 0, "before off");
    NET_LOG_SetState off{};
    off.enable = FALSE;
    ASSERT_TRUE(a->send_struct(msg_type("MSG_LOG_SET_STATE"), MSGFLAG_BROADCAST, nullptr, off));
    monitor(*a, 0, "while off");
    NET_LOG_SetState on{};
    on.enable = TRUE;
    ASSERT_TRUE(a->send_struct(msg_type("MSG_LOG_SET_STATE"), MSGFLAG_BROADCAST, nullptr, on));
    monitor(*a, 0, "after on");
    // New-average and monitor-record requests change nothing here.
    NET_LOG_NewAverage na{};
    ASSERT_TRUE(a->send_struct(msg_type("MSG_LOG_NEW_AVERAGE"), MSGFLAG_BROADCAST, nullptr, na));
    sync(*a);
    ASSERT_TRUE(wait_until([&] { return all_monitor_text().find("after on") != std::string::npos; }));
    EXPECT_EQ(all_monitor_text().find("while off"), std::string::npos);
    EXPECT_NE(all_monitor_text().find("before off"), std::string::npos);

    // A switch one second later opens the next file of the series.
    const size_t before = monitor_files().size();
    // Each try carries the current time, so a first try within the old file's second is followed
    // by one in a later second. Tries may open more than one file, hence the test for growth and
    // not for an exact count.
    ASSERT_TRUE(wait_until([&] {
        NET_LOG_SwitchFiles sw{};
        sw.switchtime = (TIME32)time(nullptr);
        a->send_struct(msg_type("MSG_LOG_SWITCHFILES"), MSGFLAG_BROADCAST, nullptr, sw);
        sync(*a);
        return monitor_files().size() > before;
    }, 10, 0.5));
    monitor(*a, 0, "in the new file");
    sync(*a);
    ASSERT_TRUE(wait_until([&] { return read_file(monitor_files().back()).find("in the new file") != std::string::npos; }));
    EXPECT_NE(read_file(monitor_files().back()).find("!row"), std::string::npos);
}

// A connection closed in the same pass in which the next monitor file is
// opened hands its number to the file; the server must not keep trying to
// unwatch it.
TEST_F(Monitor, AFileReusingAClosedConnectionsNumber)
{
    start_server();
    auto a = peer("A");
    auto b = peer("B");
    sync(*b);
    const size_t before = monitor_files().size();
    // The switch must fall in a later second than the first file's.
    const time_t first = time(nullptr);
    ASSERT_TRUE(wait_until([&] { return time(nullptr) > first; }));
    // While the server is stopped, the close and the switch request both pile up, so it finds them
    // together when it goes on. A newly opened file gets the lowest free descriptor number, which
    // can be the one A's connection has just given up.
    ASSERT_TRUE(server().signal(SIGSTOP));
    a->close();
    NET_LOG_SwitchFiles sw{};
    sw.switchtime = (TIME32)time(nullptr);
    ASSERT_TRUE(b->send_struct(msg_type("MSG_LOG_SWITCHFILES"), MSGFLAG_BROADCAST, nullptr, sw));
    ASSERT_TRUE(server().signal(SIGCONT));
    sync(*b);
    ASSERT_TRUE(wait_until([&] { return monitor_files().size() > before; }));
    b->drain(0.5);
    sync(*b);
    b.reset();
    stop_server();
    EXPECT_EQ(server().err().find("Unable to watch descriptor"), std::string::npos) << server().err();
}

// A sender's time that no record can show is replaced by the time of
// arrival; the record's epoch and date always agree.
TEST_F(Monitor, UnshowableTimesAreRecordedAtArrival)
{
    start_server();
    auto a = peer("A");
    struct Case {
        const char *text;
        // 4294967295 is 2^32 - 1, the last second an unsigned 32-bit number holds; 253402300800 is
        // the first second of the year 10000.
        FTIME t;
        bool kept; // false: written at arrival
    } cases[] = {
        {"good time", 1766318400.0, true},
        {"epoch start", 0.0, true},
        {"not a number", NAN, false},
        {"infinite", INFINITY, false},
        {"before 1970", -1.0, false},
        {"far past", -6.9e15, false},
        {"last epoch second", 4294967295.0, true},
        {"past the epoch column", 4294967296.0, false},
        {"after 9999", 253402300800.0, false},
    };
    // t0 is taken before the first send and t1 after the last record is seen, so a time of arrival
    // must lie between them, ends included.
    const time_t t0 = time(nullptr);
    for (const Case &c : cases)
        monitor(*a, 0, c.text, c.t);
    sync(*a);
    ASSERT_TRUE(wait_until([&] { return all_monitor_text().find("after 9999") != std::string::npos; }));
    const time_t t1 = time(nullptr);
    const std::string log = all_monitor_text();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t at = log.find(std::string(",") + c.text + "\n");
        ASSERT_NE(at, std::string::npos) << log;
        // If the record is on the first line, rfind() returns npos and adding 1 wraps to 0, the
        // start of the log.
        size_t bol = log.rfind('\n', at) + 1;
        std::vector<std::string> f;
        std::stringstream line(log.substr(bol, at - bol));
        for (std::string x; std::getline(line, x, ',');)
            f.push_back(x);
        // The comma before the text is left out, so four fields remain, as in
        // X,NIL,1766318400,2025-12-21T12:00:00Z; the epoch is f[2] and the date f[3].
        ASSERT_EQ(f.size(), 4u) << log.substr(bol, at - bol);
        time_t epoch = (time_t)std::stoll(f[2]);
        struct tm tm;
        gmtime_r(&epoch, &tm);
        char date[32];
        strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &tm);
        EXPECT_EQ(f[3], date);
        if (c.kept) {
            EXPECT_EQ(epoch, (time_t)c.t);
        } else {
            EXPECT_GE(epoch, t0);
            EXPECT_LE(epoch, t1);
        }
    }
}

} // namespace

namespace {

// The monitor log on a disk that fills and gets room again goes on in a new
// file of its series, with its header block, once the retry interval
// (shortened here) allows.
TEST_F(Monitor, GoesOnInANewFileOnceTheDiskHasRoomAgain)
{
    ASSERT_TRUE(mount_small_disk("log", "128k")) << strerror(errno);
    const std::string disk = test_path("log");
    start_server("Disk;LogRetryInterval,1\n");
    auto a = peer("A");
    ASSERT_TRUE(wait_until([&] { return !monitor_files().empty(); }));
    const std::string first = monitor_files().front();
    const std::string filler = disk + "/filler";
    ASSERT_TRUE(fill_disk(filler));
    const std::string pad(200, 'p');
    int n = 0;
    auto note = [&] {
        monitor(*a, 0, ("note " + std::to_string(n++) + " " + pad).c_str());
        sync(*a);
    };
    ASSERT_TRUE(wait_until([&] {
        note();
        return server().err().find("Log file " + first.substr(first.rfind('/') + 1) + " failed") != std::string::npos;
    })) << server().err();
    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(wait_until([&] {
        note();
        return server().err().find("Log records written again, to RUZEDU_") != std::string::npos;
    }, 2 * kDeadline)) << server().err();
    // n is the number the next note will get: after notes 0 to 11 it is 12. The search below
    // includes the space behind the number so that 12 doesn't match 120.
    const int last = n;
    note();
    const std::vector<std::string> files = monitor_files();
    ASSERT_GE(files.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return read_file(files.back()).find("note " + std::to_string(last) + " ") != std::string::npos; }));
    const std::string text = read_file(files.back());
    // rfind() with position 0 matches at the very start or not at all, so nothing may precede the
    // file name line.
    EXPECT_EQ(text.rfind("!fil;FileName," + files.back().substr(files.back().rfind('/') + 1) + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n!row;colhdr;X,X;STN;EPOCH;DateTime;Z_Monitor\n"), std::string::npos) << text;
    // After the header block only whole records.
    std::stringstream lines(text);
    bool in_records = false;
    for (std::string l; std::getline(lines, l);) {
        if (l[0] == '!') {
            EXPECT_FALSE(in_records) << l;
            continue;
        }
        in_records = true;
        EXPECT_EQ(l.find("X,NIL,1766318400,2025-12-21T12:00:00Z,note "), 0u) << l;
        // The last 201 characters must be a space and the 200 of the padding, so a record cut
        // short on the full disk is noticed.
        EXPECT_EQ(l.substr(l.size() - pad.size() - 1), " " + pad) << l;
    }
    EXPECT_TRUE(in_records);
}

} // namespace
