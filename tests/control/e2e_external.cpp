// External programs of the control daemon, with the test child as the
// program: arguments, the header and message lines it reads, the lines it
// writes, its end, a child that stops reading and one that writes without
// line ends.
#include <gtest/gtest.h>

#include <csignal>

#include "busprobe.h"
#include "control_fixture.h"
#include "net_ds/io.h"
#include "net_ds/log.h"
#include "netpack.h"
#include "rawpeer.h"
#include "station.h"

using namespace vaktest;

namespace {

constexpr const char *kCtl = "VAK-CONTROL";

class External : public ::testing::Test {
protected:
    // Without the start-up handshake, so that the daemon's diagnostics stay
    // readable; it is up once its children have read their header lines.
    void start(const std::string &conf, std::vector<TestChild *> children)
    {
        ASSERT_TRUE(write_control_conf(conf));
        ASSERT_TRUE(start_server(server_)) << server_.err();
        ASSERT_TRUE(probe_.connect("PROBE"));
        ASSERT_TRUE(start_control(ctl_, false));
        for (TestChild *c : children)
            ASSERT_TRUE(c->wait_line("MSG_SERVER_TERMINATE,SOURCE")) << ctl_.err();
    }
    // A broadcast from the probe, and its line at the child.
    void mark(const TestChild &c, double v)
    {
        NET_LOG_SetInterval si{};
        si.interval = v;
        probe_.send_struct("MSG_LOG_SET_INTERVAL_MON", MSGFLAG_BROADCAST, nullptr, si);
        char want[128];
        snprintf(want, sizeof want, "MSG_LOG_SET_INTERVAL_MON,PROBE,,0x00000001,%+E", v);
        ASSERT_TRUE(c.wait_line(want)) << want << "\nlast line: " << (c.lines().empty() ? "" : c.lines().back());
    }
    // The same, sent again each second until it gets through: a child that
    // has only just started reading again has its line buffer full, and the
    // daemon drops what does not fit.
    void mark_again(const TestChild &c, double v)
    {
        NET_LOG_SetInterval si{};
        si.interval = v;
        char want[128];
        snprintf(want, sizeof want, "MSG_LOG_SET_INTERVAL_MON,PROBE,,0x00000001,%+E", v);
        for (int i = 0; i < 30; i++) {
            probe_.send_struct("MSG_LOG_SET_INTERVAL_MON", MSGFLAG_BROADCAST, nullptr, si);
            if (c.wait_line(want, 1.0))
                return;
        }
        ADD_FAILURE() << want << "\nlast line: " << (c.lines().empty() ? "" : c.lines().back());
    }
    // Broadcasts n instant messages of about 4 KiB a line at the child, in
    // batches that the reading child takes before the next one comes: on a
    // loaded machine it could fall a whole bound behind and rightly lose
    // lines too.
    void send_in_batches(const TestChild &reader, int n)
    {
        NET_IO_MultiReal mr{};
        mr.n = 64;
        for (int i = 0; i < 64; i++) {
            snprintf(mr.chans[i].name, sizeof mr.chans[i].name, "channel_with_a_long_name_%02d", i);
            mr.chans[i].val = 1.0 / (i + 3);
        }
        const int kBatch = 100;
        for (int i = 0; i < n; i++) {
            mr.curtime = i;
            probe_.send_struct("MSG_IO_INSTANT", MSGFLAG_BROADCAST, nullptr, mr);
            if (i % kBatch == kBatch - 1 || i == n - 1) {
                ASSERT_TRUE(wait_until([&] {
                    probe_.pump(0.01);
                    return reader.count_lines(kInstantLine) >= (size_t)i + 1;
                })) << reader.count_lines(kInstantLine) << " of " << i + 1 << " lines\n" << ctl_.err();
            }
        }
    }
    static constexpr const char *kInstantLine = "MSG_IO_INSTANT,PROBE,,0x00000001,";
    Process server_, ctl_;
    BusProbe probe_;
};

TEST_F(External, ArgumentsAndHeaderLines)
{
    TestChild a("a"), b("b");
    start(a.conf() + "Control;a;Threshold,5\n" + "Control;b;Type,external\nControl;b;Command," +
              bin_path("vak2.testchild") + "\t" + b.dir() + "  fixed\n",
          {&a, &b});
    const std::string prog = bin_path("vak2.testchild");
    EXPECT_EQ(a.argv(), (std::vector<std::string>{prog, a.dir(), "Command," + prog + " " + a.dir(), "Threshold,5",
                                                  "Type,External"}));
    EXPECT_EQ(b.argv(), (std::vector<std::string>{prog, b.dir(), "fixed",
                                                  "Command," + prog + "\t" + b.dir() + "  fixed",
                                                  "Type,external"}));

    // One header line per catalogue row with a described payload or none,
    // in catalogue order, before any message line.
    std::vector<std::string> want;
    for (uint32_t i = 0; i < _nmsg_list_count_ext; i++) {
        const NETMSG_entry *e = &_nmsg_list_ext[i];
        if (e->ds_tie == nullptr || NETPACK_find_ds(e->ds_tie) != nullptr)
            want.push_back(std::string(e->name) + ",SOURCE,DESTINATION,FLAGS");
    }
    std::vector<std::string> lines = a.lines();
    ASSERT_GE(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const std::string &l = lines[i];
        EXPECT_TRUE(l == want[i] || l.rfind(want[i] + ",", 0) == 0) << i << ": " << l;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MSG_LOG_SET_INTERVAL_AVG,SOURCE,DESTINATION,FLAGS,interval"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MSG_LOG_FLUSH,SOURCE,DESTINATION,FLAGS"), lines.end());
    EXPECT_EQ(a.count_lines("MSG_VELOCICALC_INFO"), 0u);

    // Message lines: a broadcast with a payload, one without.
    mark(a, 2.5);
    probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    ASSERT_TRUE(a.wait_line("MSG_LOG_FLUSH,PROBE,,0x00000003"));
    EXPECT_EQ(a.count_lines("MSG_LOG_FLUSH,PROBE,,0x00000003"), 1u);
    ASSERT_TRUE(b.wait_line("MSG_LOG_FLUSH,PROBE,,0x00000003"));
}

TEST_F(External, LinesFromTheChild)
{
    TestChild a("a"), b("b");
    start(a.conf() + b.conf(), {&a, &b});
    BusProbe other;
    ASSERT_TRUE(other.connect("OTHER"));

    // A broadcast, seen by the probe and by both children (as the daemon's).
    a.request("out MSG_LOG_FLUSH,ignored,,0");
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) { return m.name == "MSG_LOG_FLUSH" && m.src == kCtl; }));
    ASSERT_TRUE(b.wait_line("MSG_LOG_FLUSH,VAK-CONTROL,,0x00000001"));
    ASSERT_TRUE(a.wait_line("MSG_LOG_FLUSH,VAK-CONTROL,,0x00000001"));

    // Directed: only the named program gets it.
    a.request("out MSG_LOG_SET_INTERVAL_ROT,,OTHER,0,77");
    a.request("out MSG_LOG_SET_INTERVAL_ROT,,,0,78");
    ProbeMsg got;
    ASSERT_TRUE(other.wait_for([](const ProbeMsg &m) { return m.name == "MSG_LOG_SET_INTERVAL_ROT" && m.dest == "OTHER"; },
                               kDeadline, &got));
    EXPECT_EQ(got.src, kCtl);
    EXPECT_EQ(got.flags, 0u);
    EXPECT_EQ(got.as<NET_LOG_SetInterval>().interval, 77.0);
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_LOG_SET_INTERVAL_ROT" && m.as<NET_LOG_SetInterval>().interval == 78.0;
    }));
    for (const ProbeMsg &m : probe_.received())
        EXPECT_FALSE(m.name == "MSG_LOG_SET_INTERVAL_ROT" && m.dest == "OTHER");

    // Standard error: "-" marks a text for the operators.
    a.request("err quietly logged");
    a.request("err -hello");
    ASSERT_TRUE(probe_.wait_monitor("hello"));
    for (const std::string &t : probe_.monitor_texts())
        EXPECT_EQ(t.find("quietly"), std::string::npos) << t;
    EXPECT_TRUE(wait_until([&] {
        probe_.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        for (const std::string &l : monitor_log_lines(test_path("log")))
            if (l.find("quietly logged") != std::string::npos)
                return true;
        return false;
    }, kDeadline, 0.2));

    // Refused lines are reported; the child keeps running.
    a.request("out MSG_NOSUCH,a,b,0");
    a.request("out MSG_LOG_FLUSH,x");
    EXPECT_TRUE(ctl_.wait_stderr("Unable to find message MSG_NOSUCH, from string: MSG_NOSUCH,a,b,0"));
    EXPECT_TRUE(ctl_.wait_stderr("Error parsing message: MSG_LOG_FLUSH,x"));

    // A line longer than the first buffer arrives whole.
    std::string text(5000 - 40, 'z'), values;
    const std::string head = "MSG_LOG_MONITOR,SOURCE,DESTINATION,FLAGS,";
    for (const std::string &l : a.lines()) {
        if (l.rfind(head, 0) != 0)
            continue;
        // The values in the header's column order.
        std::string cols = l.substr(head.size()) + ",";
        for (size_t p = 0, q; (q = cols.find(',', p)) != std::string::npos; p = q + 1) {
            std::string c = cols.substr(p, q - p);
            values += std::string(values.empty() ? "" : ",") + (c == "flags" ? "1" : c == "msg" ? text : "1800000000");
        }
    }
    a.request("out MSG_LOG_MONITOR,,,0," + values);
    ASSERT_TRUE(probe_.wait_monitor(text)) << ctl_.err();
}

TEST_F(External, NamesWithLineBreaks)
{
    TestChild a("a");
    start(a.conf(), {&a});
    RawPeer peer;
    ASSERT_TRUE(peer.connect_unix());
    ASSERT_TRUE(peer.handshake("EVIL\nMSG_LOG_FLUSH,x,,0"));
    ASSERT_TRUE(peer.send(msg_type("MSG_LOG_FLUSH"), 0, "A\r\nMSG_LOG_FLUSH,y,,0"));
    ASSERT_TRUE(peer.send(msg_type("MSG_LOG_FLUSH"), MSGFLAG_BROADCAST, "B\nC"));
    ASSERT_TRUE(a.wait_line("MSG_LOG_FLUSH,EVIL MSG_LOG_FLUSH,x,,0,B C,0x00000001"));
    mark(a, 3);
    for (const std::string &l : a.lines()) {
        EXPECT_NE(l.rfind("MSG_LOG_FLUSH,x", 0), 0u) << l;
        EXPECT_NE(l.rfind("MSG_LOG_FLUSH,y", 0), 0u) << l;
    }
}

TEST_F(External, ADyingChildIsRemovedOnce)
{
    TestChild a("a"), b("b");
    start(a.conf() + b.conf(), {&a, &b});
    a.request("exit 3");
    ASSERT_TRUE(ctl_.wait_stderr("Child exited prematurely; deleted"));
    mark(b, 4);
    mark(b, 5);
    EXPECT_EQ(count_of(ctl_.err(), "Child exited prematurely; deleted"), 1u);
    EXPECT_EQ(a.count_lines("MSG_LOG_SET_INTERVAL_MON,PROBE"), 0u);
    EXPECT_TRUE(ctl_.running());
}

// What a child wrote just before it ended still goes out, in order, also
// more than the daemon takes in one pass; a trailing piece without a line
// end does not.
TEST_F(External, AnEndingChildsLastLinesAllArrive)
{
    TestChild a("a"), b("b");
    start(a.conf() + b.conf(), {&a, &b});
    std::string last;
    std::vector<double> want;
    for (int i = 1; i <= 5; i++) {
        last += "out MSG_LOG_SET_INTERVAL_ROT,,,0," + std::to_string(i) + "\n";
        want.push_back(i);
    }
    const int kBurst = 5000;
    last += "burst " + std::to_string(kBurst) + " MSG_LOG_SET_INTERVAL_ROT,,PROBE,0,\n";
    for (int i = 0; i < kBurst; i++)
        want.push_back(i);
    last += "err -last words 1\nerr -last words 2\nbulk out 10\nexit 0";
    a.request(last);
    ASSERT_TRUE(ctl_.wait_stderr("Child exited prematurely; deleted"));
    auto intervals = [&] { return rotate_intervals(probe_); };
    ASSERT_TRUE(probe_.wait_monitor("last words 2")) << ctl_.err();
    EXPECT_TRUE(wait_until([&] {
        probe_.pump(0.01);
        return intervals().size() >= want.size();
    })) << intervals().size() << " of " << want.size() << "\n" << ctl_.err();
    mark(b, 9);
    EXPECT_TRUE(intervals() == want);
    std::vector<std::string> texts;
    for (const std::string &t : probe_.monitor_texts())
        if (t.find("last words") != std::string::npos)
            texts.push_back(t);
    EXPECT_EQ(texts, (std::vector<std::string>{"last words 1", "last words 2"}));
    EXPECT_EQ(count_of(ctl_.err(), "Unable to find message"), 0u) << ctl_.err();
    EXPECT_EQ(count_of(ctl_.err(), "Child exited prematurely; deleted"), 1u);
}

// A child that ends while a program it started still writes on its
// output, a line every half second for longer than the wait for the
// pipes' end: the daemon waits as long as lines come, and goes with the
// child once the pipes end.
TEST_F(External, AnEndedChildsPipesAreWaitedForWhileLinesCome)
{
    ASSERT_TRUE(write_test_file("slow-writer.sh", "(for i in 1 2 3 4 5 6 7 8; do "
                                                  "echo MSG_LOG_SET_INTERVAL_ROT,,PROBE,0,$i; sleep 0.5; done) &\n"
                                                  "exit 0\n"));
    TestChild b("b");
    start("Control;a;Type,External\nControl;a;Command,/bin/sh " + test_path("slow-writer.sh") + "\n" + b.conf(), {&b});
    ASSERT_TRUE(ctl_.wait_stderr("Child exited prematurely; deleted", 3 * kDeadline)) << ctl_.err();
    auto intervals = [&] { return rotate_intervals(probe_); };
    EXPECT_TRUE(wait_until([&] {
        probe_.pump(0.01);
        return intervals().size() >= 8;
    }));
    EXPECT_EQ(intervals(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8})) << ctl_.err();
}

long rss_kib(pid_t pid)
{
    return status_kib(pid, "VmRSS:");
}

// Resident memory within a few MiB of what it was. The sanitizer's
// allocator keeps what was freed resident, so only the normal build can
// tell the held bytes from the passing ones.
void expect_grown_little(pid_t pid, long rss0)
{
#ifndef __SANITIZE_ADDRESS__
    long rss = rss_kib(pid);
    EXPECT_LT(rss - rss0, 8 * 1024) << rss0 << " KiB before, " << rss << " KiB after";
#else
    (void)pid;
    (void)rss0;
#endif
}

TEST_F(External, AChildThatStopsReading)
{
    TestChild deaf("deaf"), ear("ear");
    start(deaf.conf() + ear.conf(), {&deaf, &ear});
    deaf.request("stop");
    mark(ear, 6);
    long rss0 = rss_kib(ctl_.pid());

    // Some 16 MiB for a child that never takes it.
    const int kFlood = 4000;
    ASSERT_NO_FATAL_FAILURE(send_in_batches(ear, kFlood));
    mark(ear, 7);
    EXPECT_EQ(ear.count_lines(kInstantLine), (size_t)kFlood);
    EXPECT_TRUE(ctl_.wait_stderr("is not reading; message lines dropped"));
    EXPECT_EQ(count_of(ctl_.err(), "is not reading; message lines dropped"), 1u) << ctl_.err();
    expect_grown_little(ctl_.pid(), rss0);

    // Reading again, it gets what was kept and then new lines.
    deaf.request("read");
    mark_again(deaf, 8);
    EXPECT_GT(deaf.count_lines("MSG_IO_INSTANT"), 0u);
    EXPECT_LT(deaf.count_lines("MSG_IO_INSTANT"), (size_t)kFlood);
}

// A child that writes a burst of short lines is not held on its pipe: it
// goes on reading, so every message meant for it arrives, and all its
// lines reach the bus in order.
TEST_F(External, AChildWritingABurstOfLinesKeepsReading)
{
    TestChild a("a");
    start(a.conf(), {&a});
    mark(a, 6);
    // Not its own broadcasts back: the lines come to it by name.
    probe_.accept_groups("log");
    const int kLines = 60000;
    a.request("burst " + std::to_string(kLines) + " MSG_LOG_SET_INTERVAL_ROT,,PROBE,0,");

    // Each batch is less than what may wait for the child: a child held on
    // its pipe until the daemon has taken most of its lines gets none of it.
    const int kMsgs = 1000;
    ASSERT_NO_FATAL_FAILURE(send_in_batches(a, kMsgs));
    EXPECT_TRUE(wait_until([&] {
        probe_.pump(0.05);
        return probe_.count("MSG_LOG_SET_INTERVAL_ROT", kCtl) >= (size_t)kLines;
    }, 6 * kDeadline)) << probe_.count("MSG_LOG_SET_INTERVAL_ROT", kCtl) << " of " << kLines;
    std::vector<double> got;
    for (const ProbeMsg &m : probe_.received())
        if (m.src == kCtl && m.name == "MSG_LOG_SET_INTERVAL_ROT")
            got.push_back(m.as<NET_LOG_SetInterval>().interval);
    ASSERT_EQ(got.size(), (size_t)kLines);
    for (int i = 0; i < kLines; i++)
        ASSERT_EQ(got[i], (double)i) << i;
    EXPECT_EQ(a.count_lines(kInstantLine), (size_t)kMsgs);
    EXPECT_EQ(count_of(ctl_.err(), "is not reading; message lines dropped"), 0u) << ctl_.err();
    EXPECT_EQ(count_of(ctl_.err(), "Input line of more than"), 0u) << ctl_.err();
}

// A line without its end is held up to a bound and then dropped to its end,
// once reported; the child's later lines still arrive.
TEST_F(External, AChildWritingWithoutLineEnds)
{
    TestChild a("a");
    start(a.conf(), {&a});
    mark(a, 6);
    long rss0 = rss_kib(ctl_.pid());

    a.request("bulk out 16777216");
    a.request("out ");
    a.request("out MSG_LOG_SET_INTERVAL_ROT,,,0,77");
    ASSERT_TRUE(probe_.wait_for([](const ProbeMsg &m) {
        return m.src == kCtl && m.name == "MSG_LOG_SET_INTERVAL_ROT" && m.as<NET_LOG_SetInterval>().interval == 77.0;
    }, 3 * kDeadline)) << ctl_.err();
    a.request("bulk err 4194304");
    a.request("err ");
    a.request("err -after the flood");
    ASSERT_TRUE(probe_.wait_monitor("after the flood", 3 * kDeadline)) << ctl_.err();

    // One report for each line, none for its pieces or its end.
    EXPECT_EQ(count_of(ctl_.err(), "Input line of more than 1048576 bytes on file"), 2u) << ctl_.err();
    EXPECT_EQ(count_of(ctl_.err(), "Unable to find message"), 0u);
    EXPECT_EQ(count_of(ctl_.err(), "Error parsing message"), 0u);
    expect_grown_little(ctl_.pid(), rss0);
    EXPECT_TRUE(ctl_.running());
}

} // namespace
