// The raw line recorder and the generic serial logger as real processes:
// the server, the serial daemon, the program and a device on a
// pseudo-terminal that sends lines and keeps what it is sent.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "busprobe.h"
#include "client_station.h"
#include "fixture_sim.h"
#include "harness.h"
#include "net_ds/rawdatarec.h"
#include "net_ds/server.h"
#include "proc.h"
#include "sock.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// Each test writes a configuration, starts the processes and then plays the device: it sends lines
// over the pseudo-terminal and watches what comes out on the bus, in the log records, in a text
// file or on stderr. The simulated device has to exist before start() is called, because its link
// path becomes the client's port. Results arrive asynchronously, so the tests wait for a visible
// effect before the next step; fixed pumps are used where something must not happen or is counted
// over time.
class SerlogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.start("ttyDEV")); }

    // Tests that end the client themselves leave nothing running here to stop.
    void TearDown() override
    {
        if (st_.client.running())
            st_.stop();
    }

    // Returns void because the ASSERT macros of gtest can only be used in void functions. All
    // settings must be in extra, since the programs are started before this returns.
    void start(const char *program, const std::string &prefix, const std::string &extra)
    {
        ASSERT_TRUE(st_.start(program, prefix, sim_.link_path(), extra)) << st_.client.err();
    }

    // The last lines message of the recorder that holds line, waited for.
    bool wait_lines_with(const std::string &line, NET_RAWDATAREC_Lines *out)
    {
        ProbeMsg m;
        bool ok = st_.probe.wait_for(
            [&](const ProbeMsg &p) {
                if (p.name != "MSG_RAWDATAREC_LINES")
                    return false;
                // Every slot is compared, because the place of a line depends on how many came
                // before it.
                NET_RAWDATAREC_Lines l = p.as<NET_RAWDATAREC_Lines>();
                for (const auto &s : l.lines)
                    if (line == s.line)
                        return true;
                return false;
            },
            kDeadline, &m);
        // The caller's copy is written only on success and is left as it was after a timeout.
        if (ok)
            *out = m.as<NET_RAWDATAREC_Lines>();
        return ok;
    }

    size_t count_from(const char *name, const std::string &src) { return st_.probe.count(name, src); }

    // Declared before the station, so it is destroyed after it and the device outlives the
    // processes that use it.
    FixtureSim sim_;
    ClientStation st_;
};

} // namespace

TEST_F(SerlogTest, RecorderQuotesItsRecordsAndKeepsARing)
{
    start("vak2.rawdatarec", "RAW", "RAW;Config;ReadTimeout,0.5\n");
    ProbeMsg info;
    ASSERT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_RAWDATAREC_INFO"; }, kDeadline, &info))
        << st_.client.err();
    EXPECT_EQ(info.flags & MSGFLAG_SAVE, (DWORD)MSGFLAG_SAVE);
    // The port name in the message holds at most 63 characters, so a longer link path is compared
    // by its first 63.
    EXPECT_EQ(std::string(info.as<NET_RAWDATAREC_Info>().portname), sim_.link_path().substr(0, 63));
    EXPECT_TRUE(st_.probe.wait_for([](const ProbeMsg &m) {
        return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "RAW" &&
               std::string(m.as<NET_SERVER_InstrumentInfo>().type) == "rawdatarec";
    }));

    // Five lines for four slots: the last one has to wrap round to slot 0. The first two hold
    // quotes, so the records must show them doubled.
    const std::vector<std::string> lines = {"a,b\"c", "x\"y", "plain text", "four", "five"};
    NET_RAWDATAREC_Lines ring{};
    for (const std::string &l : lines) {
        sim_.send(l + "\r\n");
        // Waiting for each line before the next is sent keeps their order and lets the report
        // times differ. After the loop, ring is the message that holds "five".
        ASSERT_TRUE(wait_lines_with(l, &ring)) << l << st_.client.err();
    }
    // Slot 0 overwritten by the fifth line; the others in slot order.
    const char *const slots[] = {"five", "x\"y", "plain text", "four"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(ring.lines[i].line, slots[i]) << i;
    // The times prove the age order that the slot order no longer shows: slot 0 is now newer than
    // slot 3.
    EXPECT_LT(ring.lines[1].reptime, ring.lines[2].reptime);
    EXPECT_LT(ring.lines[3].reptime, ring.lines[0].reptime);

    std::vector<std::string> recs;
    // The condition also stores the records, so recs holds the set that satisfied it.
    ASSERT_TRUE(wait_until([&] { return (recs = st_.records("r")).size() == 5; })) << recs.size();
    const char *const forms[] = {",\"a,b\"\"c\"", ",\"x\"\"y\"", ",plain text", ",four", ",five"};
    for (size_t i = 0; i < 5; i++) {
        // Tests that the form is the end of the record: for ",four" the last match must begin
        // exactly 5 characters before the end.
        EXPECT_EQ(recs[i].size() - recs[i].rfind(forms[i]), strlen(forms[i])) << recs[i];
        // The flags column comes first.
        EXPECT_TRUE(std::regex_search(recs[i], std::regex("^RAWr,[^,]*,[^,]*,[^,]*,[0-9A-F]{4},"))) << recs[i];
    }
    std::vector<std::string> rev = st_.headers("!fil;vak2;revision,$Revision: 2119 $ Aug 21 2014 14:24:09");
    EXPECT_EQ(rev.size(), 1u);
    EXPECT_FALSE(st_.headers("!row;colhdr;RAWr,").empty());
}

TEST_F(SerlogTest, RecorderPollsEveryPassAndSendsItsStartStringsOnce)
{
    // The doubled backslashes reach the configuration as single ones, and the recorder turns \r
    // and \n into control characters. In the second string the pair of backslashes before x is no
    // known escape and is sent unchanged, which is why the pattern below asks for two. The empty
    // third entry must not hold up the passes.
    start("vak2.rawdatarec", "RAW",
          "RAW;Config;ReadTimeout,0.3\n"
          "RAW;Poll;1,P1\\r\n"
          "RAW;Poll;2,Q\\\\x\\n\n"
          "RAW;Poll;3,\n"
          "RAW;InitSend;1,AT\\r\n");
    // Q follows P1 in each pass: wait for both, the third pass may be under way.
    ASSERT_TRUE(wait_until([&] {
        return sim_.command_count("^P1$") >= 3 && sim_.command_count("^Q\\\\\\\\x$") >= 3;
    })) << st_.client.err() << sim_.received();
    EXPECT_EQ(sim_.command_count("^AT$"), 1u);
    std::vector<std::string> got = sim_.received_lines();
    ASSERT_FALSE(got.empty());
    // The start string must precede the first poll, not merely be sent once.
    EXPECT_EQ(got.front(), "AT");
    EXPECT_EQ(got[1], "P1");
}

TEST_F(SerlogTest, RecorderPassesWaitOnceForASilentDevice)
{
    start("vak2.rawdatarec", "RAW", "RAW;Config;ReadTimeout,1\nRAW;Config;LinesPerBurst,3\n");
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_RAWDATAREC_LINES")) << st_.client.err();
    // Counting starts after the first message, so the start-up time of the processes does not fall
    // into the six seconds.
    size_t n0 = count_from("MSG_RAWDATAREC_LINES", "RAW");
    st_.probe.pump(6.0);
    size_t n = count_from("MSG_RAWDATAREC_LINES", "RAW") - n0;
    // One 1 s wait a pass (about 6 passes), not three (2 passes); the lower
    // bound leaves a loaded machine half a second of its own a pass.
    EXPECT_GE(n, 4u);
    EXPECT_LE(n, 7u);
    // A reptime of -1 marks a slot that has never held a line; a timeout must not fill one.
    for (const ProbeMsg &m : st_.of("MSG_RAWDATAREC_LINES"))
        for (const auto &l : m.as<NET_RAWDATAREC_Lines>().lines)
            EXPECT_EQ(l.reptime, -1);
}

TEST_F(SerlogTest, RecorderWithoutBufferPollsButReadsNothing)
{
    // A buffer size of 0 turns reading off. With no read to wait in, SleepTime is what paces the
    // passes.
    start("vak2.rawdatarec", "RAW",
          "RAW;Config;ReadBufferSize,0\nRAW;Config;SleepTime,0.2\nRAW;Poll;1,P\\r\n");
    ASSERT_TRUE(wait_until([&] { return sim_.command_count("^P$") >= 3; })) << st_.client.err();
    sim_.send("ignored\r\n");
    st_.probe.pump(1.0);
    // The info message is still sent once; only the lines messages and the records depend on
    // reading.
    EXPECT_EQ(count_from("MSG_RAWDATAREC_LINES", "RAW"), 0u);
    EXPECT_EQ(count_from("MSG_RAWDATAREC_INFO", "RAW"), 1u);
    EXPECT_TRUE(st_.records("r").empty());
}

TEST_F(SerlogTest, RecorderEchoesItsRecordsToTheOutputPort)
{
    FixtureSim out;
    // The second device is started first because its link path goes into the configuration.
    ASSERT_TRUE(out.start("ttyOUT"));
    start("vak2.rawdatarec", "RAW", "RAW;Config;ReadTimeout,0.5\nRAW;OutPort," + out.link_path() + ":9600n81\n");
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_RAWDATAREC_LINES")) << st_.client.err();
    sim_.send("hello,echo\r\n");
    // The echo is the whole record, with its prefix and with quotes because the line has a comma,
    // and not the raw line.
    EXPECT_TRUE(out.wait_for_command("^RAWr,.*,\"hello,echo\"$")) << out.received();
}

TEST_F(SerlogTest, LoggerWritesStampedLinesAndSaysOnceWhenItCannot)
{
    // The directory is only named here and not created, so opening the file fails until mkdir
    // below.
    std::string dir = test_path("out");
    std::string file = dir + "/ser.txt";
    start("vak2.generic_serlogger", "GEN", "GEN;File," + file + "\nGEN;Config;ReadTimeout,0.3\n");
    // The logger answers nothing on the bus; its lines show it is reading.
    sim_.send("one\r\n");
    ASSERT_TRUE(st_.client.wait_stderr("Unable to open")) << st_.client.err();
    sim_.send("two\r\n");
    // "two" fails as well but must add no second message. The pump gives the logger several read
    // timeouts to handle it.
    st_.probe.pump(1.0);
    EXPECT_EQ(count_of(st_.client.err(), "Unable to open"), 1u) << st_.client.err();
    // From here the open can succeed, and the running logger has to notice without a restart.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    sim_.send("three,with \"quotes\"\r\n");
    ASSERT_TRUE(wait_until([&] { return !read_file(file).empty(); })) << st_.client.err();
    sim_.send("four\r\n");
    ASSERT_TRUE(wait_until([&] { return read_file(file).find("four") != std::string::npos; }));
    // The match covers the whole file: "one" and "two" are lost and not written later. Quotes and
    // commas stay as received, because the logger does not use the recorder's quoted form.
    EXPECT_TRUE(std::regex_match(read_file(file),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,I,three,with \"quotes\"\n"
                                            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,I,four\n")))
        << read_file(file);
    // The return to working order is reported once too, and "four" adds no further message.
    EXPECT_EQ(count_of(st_.client.err(), "again"), 1u) << st_.client.err();
    // Only the library's own connect notice.
    for (const ProbeMsg &m : st_.probe.received())
        if (m.src == "GEN") {
            EXPECT_EQ(m.name, "MSG_NOTIFY_CLIENT_CONNECT");
        }
}

// The file on a disk that fills and gets space again: a line cut short is
// taken back, so the file holds whole lines only, and writing resumes.
TEST_F(SerlogTest, LoggerLeavesNoCutLineOnAFullDisk)
{
    ASSERT_TRUE(mount_small_disk("disk", "512k")) << strerror(errno);
    std::string disk = test_path("disk");
    std::string file = disk + "/ser.txt";
    start("vak2.generic_serlogger", "GEN", "GEN;File," + file + "\nGEN;Config;ReadTimeout,0.3\n");
    // A line in the file is 332 bytes: 20 for the time, 3 for ",I,", 8 for the number, 300 of
    // padding and the newline. No block size that is a power of two holds a whole number of them,
    // so space can run out inside a line.
    const std::string pad(300, 'x');
    int next = 0;
    // Sends the next line and waits until the file took it or the logger
    // reported that it cannot.
    auto send_one = [&](const char *report) {
        size_t before = read_file(file).size();
        char id[16];
        snprintf(id, sizeof id, "S%06d,", next++);
        sim_.send(id + pad + "\r\n");
        // Any change of size ends the wait, and so does a report made at any earlier time, since
        // stderr is searched from its start.
        return wait_until([&] {
            return read_file(file).size() != before || st_.client.err().find(report) != std::string::npos;
        });
    };
    // Five lines written while there is space, the first half of the ten expected at the end.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(send_one("Unable to write")) << st_.client.err();

    std::string filler = disk + "/filler";
    ASSERT_TRUE(fill_disk(filler));
    // Lines may still fit into space the file already has, so they are sent until the first
    // failure. The limit of 200 ends the loop if none comes, and the assertion after it then
    // fails.
    while (st_.client.err().find("Unable to write") == std::string::npos && next < 200)
        ASSERT_TRUE(send_one("Unable to write")) << st_.client.err();
    ASSERT_NE(st_.client.err().find("Unable to write"), std::string::npos);
    ASSERT_EQ(unlink(filler.c_str()), 0);
    // The old "Unable to write" would end each wait at once. A text not expected on stderr is
    // passed instead, so that only the file itself can show success.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(send_one("never")) << st_.client.err();
    EXPECT_EQ(count_of(st_.client.err(), "Unable to write"), 1u) << st_.client.err();
    EXPECT_EQ(count_of(st_.client.err(), "again"), 1u) << st_.client.err();

    const std::string text = read_file(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::regex whole("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,I,S(\\d{6}),x{300}");
    int last = -1;
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string l = text.substr(at, nl - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << "line " << n << ": " << l;
        // The numbers may have gaps, for the lines lost while the disk was full, but may not
        // repeat or go back.
        EXPECT_GT(std::stoi(m[1]), last) << l;
        last = std::stoi(m[1]);
        n++;
        at = nl + 1;
    }
    // The lines before the disk filled and the last ones after it emptied.
    EXPECT_GE(n, 10u);
    // The last line sent must be in the file, which shows that writing really resumed.
    EXPECT_EQ(last, next - 1);
}

// A file system that reports a lost write only at close: the line counts as
// not written, is taken back, and the run of failures is reported once;
// writing resumes when closing works again.
TEST_F(SerlogTest, LoggerCountsAFailedCloseAsAFailedWrite)
{
    const std::string dir = test_path("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    char real[PATH_MAX];
    // realpath needs an existing directory, hence the mkdir before it. The resolved path goes both
    // to the logger and to the preloaded library, so that the two name the same file.
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    const std::string file = std::string(real) + "/ser.txt";
    // This file is the switch: while it exists, closing the log file fails with EIO.
    const std::string fail = file + ".fail";
    const char *asan = getenv("ASAN_OPTIONS");
    SpawnOptions opt;
    // Options already in ASAN_OPTIONS are kept, and the new one is added after a colon.
    opt.env = {std::string("LD_PRELOAD=") + VAK_BIN_DIR + "/libvaktest_closefail.so", "VAKTEST_CLOSE_FAIL=" + file,
               // The preloaded library comes before the sanitizer's.
               std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                   "verify_asan_link_order=0"};
    ASSERT_TRUE(st_.start("vak2.generic_serlogger", "GEN", sim_.link_path(),
                          "GEN;File," + file + "\nGEN;Config;ReadTimeout,0.3\n", opt))
        << st_.client.err();
    sim_.send("one\r\n");
    ASSERT_TRUE(wait_until([&] { return read_file(file).find("one") != std::string::npos; })) << st_.client.err();

    FILE *f = fopen(fail.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    sim_.send("two\r\n");
    sim_.send("three\r\n");
    // Both lines must have failed before the switch is removed, or "three" could still be written.
    // The count also shows one failed close for each line.
    ASSERT_TRUE(wait_until([&] { return count_of(st_.client.err(), "closefail: EIO") == 2; })) << st_.client.err();
    ASSERT_EQ(unlink(fail.c_str()), 0);
    sim_.send("four\r\n");
    ASSERT_TRUE(wait_until([&] { return read_file(file).find("four") != std::string::npos; })) << st_.client.err();
    // "two" and "three" must leave no trace, although their writes had come as far as the close.
    EXPECT_TRUE(std::regex_match(read_file(file),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,I,one\n"
                                            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,I,four\n")))
        << read_file(file);
    EXPECT_EQ(count_of(st_.client.err(), "Unable to close"), 1u) << st_.client.err();
    EXPECT_EQ(count_of(st_.client.err(), "again"), 1u) << st_.client.err();
}

TEST_F(SerlogTest, LoggerWithoutFileStaysIdle)
{
    start("vak2.generic_serlogger", "GEN", "");
    // The handshake shows that the program is up, so its start does not count in the processor
    // time measured next.
    ASSERT_TRUE(st_.client.wait_stderr("Received handshake")) << st_.client.err();
    st_.probe.pump(0.5);
    double before = st_.client.cpu_seconds();
    st_.probe.pump(2.0);
    // At most 0.3 s of processor time in 2 s: the logger must wait and not spin when it has no
    // file.
    EXPECT_LT(st_.client.cpu_seconds() - before, 0.3);
    EXPECT_TRUE(sim_.received().empty());
}

TEST_F(SerlogTest, BothEndWithZeroWhenTheSerialDaemonGoes)
{
    FixtureSim other;
    ASSERT_TRUE(other.start("ttyOTHER"));
    // start() is given the configuration of both programs, as the logger is started by hand
    // afterwards and needs its own port and file.
    start("vak2.rawdatarec", "RAW",
          "RAW;Config;ReadTimeout,0.5\nGEN;Port," + other.link_path() + ":9600n81\nGEN;File," + test_path("g.txt") +
              "\n");
    Process gen;
    ASSERT_TRUE(gen.start("vak2.generic_serlogger", {"GEN"}));
    ASSERT_TRUE(st_.probe.wait_for_type("MSG_RAWDATAREC_LINES")) << st_.client.err();
    other.send("line\r\n");
    // Each client has shown that it is reading before the daemon is stopped, so both lose a
    // connection that was in use.
    ASSERT_TRUE(wait_until([&] { return !read_file(test_path("g.txt")).empty(); })) << gen.err();
    ASSERT_TRUE(st_.seriald.signal(SIGTERM));
    ASSERT_TRUE(st_.seriald.wait_exit());
    ASSERT_TRUE(st_.client.wait_exit());
    EXPECT_EQ(st_.client.exit_code(), 0) << st_.client.err();
    ASSERT_TRUE(gen.wait_exit());
    EXPECT_EQ(gen.exit_code(), 0) << gen.err();
}

TEST_F(SerlogTest, NoValidPortEndsWithThree)
{
    // One program gets a port that cannot be parsed and the other gets none. No server is started,
    // so the port alone must lead to status 3.
    ASSERT_TRUE(write_vak_conf("GEN;Port,nonsense\nRAW;File,x\n"));
    for (const char *p : {"vak2.generic_serlogger", "vak2.rawdatarec"}) {
        Process c;
        // Character 5 is the first after "vak2.": 'g' for the logger and 'r' for the recorder.
        ASSERT_TRUE(c.start(p, {p[5] == 'g' ? "GEN" : "RAW"}));
        ASSERT_TRUE(c.wait_exit());
        EXPECT_EQ(c.exit_code(), 3) << p;
        if (p[5] == 'g') {
            EXPECT_NE(c.err().find("No/invalid port specified, aborting"), std::string::npos) << c.err();
        }
    }
}

TEST_F(SerlogTest, RecorderNamesANetworkPortByItsWholeString)
{
    // Something must listen at the address before the serial daemon tries to connect to it.
    Fd listener = tcp_listen("127.0.0.1", 47311);
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + test_path("") + "\nNET;Port,=127.0.0.1:47311\n"
                               "NET;fil;name,NET\nNET;Config;ReadTimeout,0.5\n"));
    Process server, seriald, client;
    ASSERT_TRUE(start_server(server));
    ASSERT_TRUE(start_seriald(seriald));
    BusProbe probe;
    // The probe joins before the client starts, so that it cannot miss the info message.
    ASSERT_TRUE(probe.connect("PROBE"));
    ASSERT_TRUE(client.start("vak2.rawdatarec", {"NET"}));
    ProbeMsg info;
    ASSERT_TRUE(probe.wait_for([](const ProbeMsg &m) { return m.name == "MSG_RAWDATAREC_INFO"; }, kDeadline, &info))
        << client.err();
    EXPECT_STREQ(info.as<NET_RAWDATAREC_Info>().portname, "=127.0.0.1:47311");
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
    EXPECT_EQ(client.exit_code(), 0) << client.err();
}
