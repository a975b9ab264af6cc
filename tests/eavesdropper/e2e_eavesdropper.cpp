// The eavesdropper as a real program in tmux, beside the real serial daemon,
// a simulated device on a pseudo-terminal and a second serial client on the
// same port.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "busprobe.h"
#include "harness.h"
#include "proc.h"
#include "ptysim.h"
#include "serialcom.h"
#include "station.h"
#include "tmux_session.h"
#include "love_sim.h"
#include "umac_sim.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

// A device that records what arrives and sends what the test tells it.
class Device : public PtySim {
public:
    ~Device() override { stop(); }

protected:
    std::string on_line(const std::string &) override { return ""; }
};

// The port's other client.
struct Peer {
    SERIALCOM_link lnk{};
    ~Peer()
    {
        if (lnk.stat != SERIALCOM_S_UNINITIALIZED)
            SERIALCOM_disconnect(&lnk);
    }
    bool connect(const std::string &port)
    {
        SERIALD_connect_params cps;
        memset(&cps, 0, sizeof cps);
        strncpy(cps.port_name, port.c_str(), sizeof cps.port_name - 1);
        return SERIALCOM_connect(&cps, &lnk) && SERIALCOM_wait_connected(&lnk);
    }
    bool write(const std::string &s) { return SERIALCOM_issue_write(&lnk, (const BYTE *)s.data(), s.size()); }
    // Waits for the daemon's answer, which exclusivity holds back.
    bool write_blocking(const std::string &s)
    {
        return SERIALCOM_write_blocking(&lnk, (const BYTE *)s.data(), s.size(), 5.0);
    }
    void exclusive(BOOL on)
    {
        SERIALD_int_params ips;
        memset(&ips, 0, sizeof ips);
        ips.max_buffer_size = 8192;
        ips.exclusive_mode = on;
        SERIALCOM_set_int_params(&lnk, &ips);
    }
};

// Children of a process with the given program name.
std::vector<pid_t> children_named(pid_t parent, const std::string &name)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (d == NULL)
        return out;
    while (dirent *e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
        size_t close = stat.rfind(')');
        size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2)
            continue;
        if (ppid == parent && name.compare(0, comm.size(), comm) == 0 && state != 'Z')
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

// Disk options: logging and both echo toggles on, then APPLY.
void enable_log(TmuxSession &t, bool local_echo = true);

class Eavesdropper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev_.start("ttyDEV")); }

    void TearDown() override { term_.stop(); }

    // conf: the station configuration, the device's by default.
    void start(bool with_daemon = true, const std::string &conf = "")
    {
        ASSERT_TRUE(write_vak_conf(conf.empty() ? "Dev;Port," + dev_.link_path() + ":9600n81\nDev;DisplayName,Device\n"
                                                : conf));
        if (with_daemon) {
            ASSERT_TRUE(start_seriald(daemon_)) << daemon_.err();
        }
        std::string path = std::string("PATH=") + bin_dir() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        ASSERT_TRUE(term_.start({bin_path("vak2.eavesdropper")}, {path, "TERM=screen"}, 80, 24));
        ASSERT_TRUE(term_.wait_screen("Select port")) << term_.screen();
    }

    // The port list's only entry, then the selector closed.
    void choose_device() { choose_port("Device", dev_.link_path()); }
    void choose_port(const std::string &display, const std::string &path)
    {
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen(display + ": " + path)) << term_.screen();
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_gone(display + ": ")) << term_.screen();
        term_.send_key("Escape");
        ASSERT_TRUE(term_.wait_screen("Port: " + path + " | Mode:")) << term_.screen();
    }

    // CTRL-F, the type list, the filter at that row, OK.
    void choose_filter(int row, const std::string &name)
    {
        term_.send_byte(6);
        ASSERT_TRUE(term_.wait_screen("Data filter setup")) << term_.screen();
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen("Line by line")) << term_.screen();
        for (int i = 0; i < row; i++)
            term_.send_key("Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen("Type: " + name)) << term_.screen();
        term_.send_key("Down");
        term_.send_key("Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_gone("Data filter setup")) << term_.screen();
        ASSERT_TRUE(term_.wait_screen("Mode: " + name)) << term_.screen();
    }

    // ESC, then the dialog gone before the next key: ESC and a key at once
    // read as ALT and that key.
    void escape(const std::string &dialog)
    {
        term_.send_key("Escape");
        ASSERT_TRUE(term_.wait_gone(dialog)) << term_.screen();
    }

    // The active filter's configuration: its second row toggled on, both
    // dialogs closed.
    void toggle_second_option(const std::string &label, const std::string &dialog)
    {
        term_.send_byte(6);
        ASSERT_TRUE(term_.wait_screen("Data filter setup"));
        term_.send_key("Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen("[ ] " + label));
        term_.send_key("Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen("[*] " + label));
        escape(dialog);
        escape("Data filter setup");
    }

    // The row of the screen holding text, -1 when none does.
    int row_of(const std::string &text)
    {
        std::vector<std::string> l = term_.lines();
        for (size_t i = 0; i < l.size(); i++)
            if (l[i].find(text) != std::string::npos)
                return (int)i;
        return -1;
    }

    // The eavesdropper with a filter and its log beside the client of
    // section prefix on the simulator's link, once the screen shows `shown`.
    void start_beside_client(const std::string &prefix, const std::string &link, const std::string &extra,
                             int filter_row, const std::string &filter, const std::string &program,
                             const std::string &shown, Process &server, Process &client)
    {
        std::string log_dir = test_path("log");
        ASSERT_EQ(mkdir(log_dir.c_str(), 0755), 0);
        std::string conf = "Disk;StationID,tst\n" + fixture_conf(prefix, link, log_dir) + extra;
        ASSERT_TRUE(write_vak_conf(conf));
        ASSERT_TRUE(start_server(server)) << server.err();
        start(true, conf);
        choose_port(prefix, link);
        choose_filter(filter_row, filter);
        enable_log(term_);
        ASSERT_TRUE(client.start(program, {prefix}));
        ASSERT_TRUE(term_.wait_screen(shown, 30.0)) << term_.screen() << client.err();
    }

    // The uMAC client on the simulator (inputs 1.25 and 2.5), comms up.
    void start_beside_umac_client(UmacSim &sim, Process &server, Process &client)
    {
        ASSERT_TRUE(sim.start("ttyUMAC"));
        sim.set_input(0, 1.25f);
        sim.set_input(1, 2.5f);
        start_beside_client("UMAC", sim.link_path(), "UMAC;CountAIChannels,2\nUMAC;InitAO,1.5;2.5\nUMAC;InitDO,0F\n",
                            2, "uMAC", "vak2.umac", "=> AIN 1.250000 2.500000", server, client);
    }

    bool device_got(const std::string &bytes)
    {
        return wait_until([&] { return dev_.received().find(bytes) != std::string::npos; });
    }

    Device dev_;
    Process daemon_;
    TmuxSession term_;
};

TEST_F(Eavesdropper, RawTrafficKeysAndEcho)
{
    start();
    choose_device();
    dev_.send("ab\x01\tz\r\ncd");
    ASSERT_TRUE(term_.wait_screen("ab\\01\\09z")) << term_.screen();
    int r = row_of("ab\\01");
    // CR and LF each start a row: one empty row between.
    ASSERT_GE(r, 0);
    EXPECT_EQ(term_.lines()[r + 1].find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(term_.lines()[r + 2].rfind("cd", 0), 0u) << term_.screen();

    term_.send_text("hey");
    EXPECT_TRUE(device_got("hey"));

    Peer peer;
    ASSERT_TRUE(peer.connect(dev_.link_path()));
    ASSERT_TRUE(peer.write("PEER"));
    ASSERT_TRUE(term_.wait_screen("PEER")) << term_.screen();
    // Echo bold, typed keys underlined, received plain.
    auto cells = term_.cells();
    int pr = row_of("PEER");
    size_t pc = term_.lines()[pr].find("PEER");
    EXPECT_TRUE(cells[pr][pc].bold);
    EXPECT_FALSE(cells[pr][pc].underline);
    size_t hc = term_.lines()[pr].find("hey");
    ASSERT_NE(hc, std::string::npos) << term_.screen();
    EXPECT_TRUE(cells[pr][hc].underline);
    EXPECT_FALSE(cells[r][0].bold || cells[r][0].underline);
}

TEST_F(Eavesdropper, WithoutConfigurationThePortIsTypedIn)
{
    // The daemon needs a configuration; the eavesdropper finds none.
    ASSERT_TRUE(write_vak_conf("Global;RepeaterFS,fifos\n"));
    ASSERT_TRUE(start_seriald(daemon_)) << daemon_.err();
    ASSERT_EQ(unlink((vak2_dir() + "/etc/vak.conf").c_str()), 0);
    std::string path = std::string("PATH=") + bin_dir() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    ASSERT_TRUE(term_.start({bin_path("vak2.eavesdropper")}, {path, "TERM=screen"}, 80, 24));
    ASSERT_TRUE(term_.wait_screen("Select port")) << term_.screen();
    term_.send_key("Enter");
    // The manual entry, already editing.
    ASSERT_TRUE(term_.wait_screen("Port: /dev/ttyUSB0")) << term_.screen();
    for (int i = 0; i < 12; i++)
        term_.send_key("BSpace");
    term_.send_text(dev_.link_path());
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen(" -> Port: " + dev_.link_path())) << term_.screen();
    escape("Select port");
    ASSERT_TRUE(term_.wait_screen("Port: " + dev_.link_path() + " | Mode: Raw")) << term_.screen();
    term_.send_text("typed");
    EXPECT_TRUE(device_got("typed"));
}

TEST_F(Eavesdropper, HelpClosesWithEnterCtrlHAndCtrlW)
{
    start();
    choose_device();
    for (std::string how : {"Enter", "C-w", "C-h"}) {
        SCOPED_TRACE(how);
        term_.send_byte(8);
        ASSERT_TRUE(term_.wait_screen("CTRL-D to show disk config")) << term_.screen();
        if (how == "C-h")
            term_.send_byte(8);
        else
            term_.send_key(how);
        EXPECT_TRUE(term_.wait_gone("CTRL-D to show disk config")) << term_.screen();
    }
}

TEST_F(Eavesdropper, RawKeysBeyond512WaitingAreDropped)
{
    start();
    choose_device();
    Peer peer;
    ASSERT_TRUE(peer.connect(dev_.link_path()));
    peer.exclusive(TRUE);
    // The eavesdropper's next fetch waits behind the other client's
    // exclusivity, and so does its loop: the keys pile up in the terminal.
    // Whether "a" was read before the loop stopped does not show (the
    // screen is drawn after the fetch); the b's come after it stopped.
    term_.send_text("a");
    EXPECT_FALSE(wait_until([&] { return term_.lines()[0].rfind("a", 0) == 0; }, 1.0));
    term_.send_text(std::string(600, 'b'));
    EXPECT_FALSE(wait_until([&] { return term_.lines()[0].find('b') != std::string::npos; }, 1.0));
    peer.exclusive(FALSE);
    // One pass reads the whole pile and takes 512 of it.
    ASSERT_TRUE(device_got(std::string(511, 'b')));
    term_.send_text("c");
    ASSERT_TRUE(device_got("c"));
    std::string got = dev_.received();
    EXPECT_TRUE(got == "a" + std::string(511, 'b') + "c" || got == "a" + std::string(512, 'b') + "c")
        << got.size() << " bytes";
}

TEST_F(Eavesdropper, ExclusiveHoldsTheOtherClientBack)
{
    start();
    choose_device();
    Peer peer;
    ASSERT_TRUE(peer.connect(dev_.link_path()));
    term_.send_byte(24);
    ASSERT_TRUE(term_.wait_screen(" | Exclusive")) << term_.screen();
    // Settled once a typed key has gone through with the new settings.
    term_.send_text("k");
    ASSERT_TRUE(device_got("k"));

    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    std::thread writer([&] {
        ok = peer.write_blocking("HELD");
        done = true;
    });
    // Held past its own 5 s timeout, which exclusivity suspends.
    EXPECT_FALSE(wait_until([&] { return done.load(); }, 6.0));
    term_.send_byte(24);
    EXPECT_TRUE(term_.wait_gone(" | Exclusive"));
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    writer.join();
    EXPECT_TRUE(ok.load());

    // Exclusive again; the peer takes it over and gives it up: nobody holds
    // the port until the selector, closed unchanged, sends the settings anew.
    term_.send_byte(24);
    ASSERT_TRUE(term_.wait_screen(" | Exclusive"));
    term_.send_text("m");
    ASSERT_TRUE(device_got("m"));
    peer.exclusive(TRUE);
    peer.exclusive(FALSE);
    ASSERT_TRUE(peer.write_blocking("FREE"));
    term_.send_byte(16);
    ASSERT_TRUE(term_.wait_screen("Select port"));
    term_.send_key("Escape");
    ASSERT_TRUE(term_.wait_gone("Select port"));
    term_.send_text("n");
    ASSERT_TRUE(device_got("n"));
    done = false;
    std::thread writer2([&] {
        peer.write_blocking("AGAIN");
        done = true;
    });
    EXPECT_FALSE(wait_until([&] { return done.load(); }, 1.5));
    term_.send_byte(24);
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    writer2.join();
}

speed_t device_speed(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    termios t;
    speed_t s = tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
    close(fd);
    return s;
}

TEST_F(Eavesdropper, LineByLine)
{
    start();
    choose_device();
    choose_filter(1, "Line by line");
    dev_.send("first\r\nsecond\n");
    ASSERT_TRUE(term_.wait_screen("=> second")) << term_.screen();
    int r = row_of("=> first");
    ASSERT_GE(r, 0);
    EXPECT_EQ(row_of("=> second"), r + 1) << term_.screen();

    term_.send_text("cmd 1");
    ASSERT_TRUE(term_.wait_screen("cmd 1"));
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen("<- cmd 1"));
    EXPECT_TRUE(device_got("cmd 1\r\n"));

    // Each newline style on the wire.
    struct Style {
        int down; // from <CR><LF>
        const char *name;
        const char *bytes;
    } styles[] = {{1, "<LF><CR>", "\n\r"}, {-3, "<CR>", "\r"}, {1, "<LF>", "\n"}};
    int n = 0;
    for (const Style &s : styles) {
        SCOPED_TRACE(s.name);
        term_.send_byte(6);
        ASSERT_TRUE(term_.wait_screen("Data filter setup"));
        term_.send_key("Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen("TX new line style"));
        term_.send_key("Down");
        term_.send_key("Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen("Newline style"));
        for (int i = 0; i < (s.down < 0 ? -s.down : s.down); i++)
            term_.send_key(s.down < 0 ? "Up" : "Down");
        term_.send_key("Enter");
        ASSERT_TRUE(term_.wait_screen(std::string("TX new line style: ") + s.name)) << term_.screen();
        escape("Line by line data filter configuration");
        escape("Data filter setup");
        std::string text = "s" + std::to_string(n++);
        term_.send_text(text);
        term_.send_key("Enter");
        EXPECT_TRUE(device_got(text + s.bytes));
    }

    // Port options reach the daemon only by APPLY.
    ASSERT_EQ(device_speed(dev_.link_path()), B9600);
    term_.send_byte(15);
    ASSERT_TRUE(term_.wait_screen("Baud rate: 9600"));
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen("115200"));
    term_.send_key("Down");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen("Baud rate: 19200")) << term_.screen();
    term_.send_key("Escape");
    ASSERT_TRUE(term_.wait_gone("Port options"));
    dev_.send("sync\n");
    ASSERT_TRUE(term_.wait_screen("=> sync"));
    EXPECT_EQ(device_speed(dev_.link_path()), B9600);
    term_.send_byte(15);
    ASSERT_TRUE(term_.wait_screen("Baud rate: 19200"));
    for (int i = 0; i < 5; i++)
        term_.send_key("Down");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_gone("Port options"));
    EXPECT_TRUE(wait_until([&] { return device_speed(dev_.link_path()) == B19200; }));
}

TEST_F(Eavesdropper, LineByLineEmptyLinesOption)
{
    start();
    choose_device();
    choose_filter(1, "Line by line");
    toggle_second_option("Print non-local empty lines", "Line by line data filter configuration");
    dev_.send("one\r\ntwo\r\n");
    ASSERT_TRUE(term_.wait_screen("=> two"));
    int r = row_of("=> one");
    EXPECT_EQ(term_.lines()[r + 1].rfind("=>", 0), 0u);
    EXPECT_EQ(row_of("=> two"), r + 2) << term_.screen();
}

void enable_log(TmuxSession &t, bool local_echo)
{
    t.send_byte(4);
    ASSERT_TRUE(t.wait_screen("Disk options"));
    t.send_key("Enter"); // enable logging
    t.send_key("Down");
    t.send_key("Down");
    t.send_key("Enter"); // external echo
    t.send_key("Down");
    if (local_echo)
        t.send_key("Enter");
    ASSERT_TRUE(t.wait_screen("[*]  Log external echo"));
    t.send_key("Down");
    t.send_key("Down");
    t.send_key("Enter"); // APPLY
    ASSERT_TRUE(t.wait_screen(" | Logging")) << t.screen();
}

void start_replay(TmuxSession &t, const std::string &file)
{
    t.send_byte(4);
    ASSERT_TRUE(t.wait_screen("Disk options"));
    for (int i = 0; i < 4; i++)
        t.send_key("Down");
    t.send_key("Enter");
    ASSERT_TRUE(t.wait_screen("Replay file"));
    t.send_key("Enter");
    t.send_text(file);
    t.send_key("Enter");
    t.send_key("Down");
    t.send_key("Down");
    t.send_key("Enter"); // START
    ASSERT_TRUE(t.wait_gone("File: ")) << t.screen();
    t.send_key("Escape");
    ASSERT_TRUE(t.wait_gone("Disk options")) << t.screen();
}

TEST_F(Eavesdropper, LogAndReplay)
{
    start();
    choose_device();
    choose_filter(1, "Line by line");
    enable_log(term_);
    Peer peer;
    ASSERT_TRUE(peer.connect(dev_.link_path()));
    dev_.send("rx1\r\n");
    ASSERT_TRUE(term_.wait_screen("=> rx1"));
    ASSERT_TRUE(peer.write("ec1\r\n"));
    ASSERT_TRUE(term_.wait_screen("<= ec1"));
    term_.send_text("tx1");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen("<- tx1"));
    // The log is in the eavesdropper's working directory: the test's.
    std::string log = test_path("eavesdropper.log");
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("<- tx1\n") != std::string::npos; })) << read_file(log);
    EXPECT_EQ(read_file(log), "=> rx1\n<= ec1\n<- tx1\n");

    dev_.clear_transcript();
    ASSERT_TRUE(write_test_file("replay.txt", "=> rx1\n<= ec1\n<- tx1\nplain\n"));
    start_replay(term_, test_path("replay.txt"));
    EXPECT_TRUE(device_got("ec1\r\ntx1\r\nplain\r\n"));
    EXPECT_EQ(dev_.received(), "ec1\r\ntx1\r\nplain\r\n");
}

TEST_F(Eavesdropper, DiskOptionsApply)
{
    start();
    choose_device();
    choose_filter(1, "Line by line");
    enable_log(term_, false);
    dev_.send("a1\n");
    ASSERT_TRUE(term_.wait_screen("=> a1"));
    // APPLY unchanged keeps the open file.
    term_.send_byte(4);
    ASSERT_TRUE(term_.wait_screen("Disk options"));
    for (int i = 0; i < 5; i++)
        term_.send_key("Down");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_gone("Disk options"));
    dev_.send("a2\n");
    ASSERT_TRUE(term_.wait_screen("=> a2"));
    std::string log = test_path("eavesdropper.log");
    ASSERT_TRUE(wait_until([&] { return read_file(log) == "=> a1\n=> a2\n"; })) << read_file(log);
    // A new name closes the old file and appends to the new one.
    ASSERT_TRUE(write_test_file("second.log", "old\n"));
    term_.send_byte(4);
    ASSERT_TRUE(term_.wait_screen("Disk options"));
    term_.send_key("Down");
    term_.send_key("Enter");
    for (int i = 0; i < 20; i++)
        term_.send_key("BSpace");
    term_.send_text("second.log");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen("Log file: second.log"));
    for (int i = 0; i < 4; i++)
        term_.send_key("Down");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_gone("Disk options"));
    dev_.send("a3\n");
    ASSERT_TRUE(term_.wait_screen("=> a3"));
    EXPECT_TRUE(wait_until([&] { return read_file(test_path("second.log")) == "old\n=> a3\n"; }))
        << read_file(test_path("second.log"));
    EXPECT_EQ(read_file(log), "=> a1\n=> a2\n");
    // Logging off closes it.
    term_.send_byte(4);
    ASSERT_TRUE(term_.wait_screen("Disk options"));
    term_.send_key("Enter");
    for (int i = 0; i < 5; i++)
        term_.send_key("Down");
    term_.send_key("Enter");
    EXPECT_TRUE(term_.wait_gone(" | Logging"));
}

TEST_F(Eavesdropper, UmacBesideTheClient)
{
    UmacSim sim;
    Process server, client;
    ASSERT_NO_FATAL_FAILURE(start_beside_umac_client(sim, server, client));
    std::string log = test_path("eavesdropper.log");
    // Requests and replies may come in batches, so each line on its own.
    for (const char *line : {"<= RESET\n", "=> RESET\n", "<= CNFGLD 1\n", "=> CNFGLD\n", "<= AOT 0 0 1.500000\n",
                             "<= AOT 1 1 2.500000\n", "=> AOT\n", "<= DOT 0 0 255 15\n", "=> DOT\n",
                             "<= AIN 0 1\n", "=> AIN 1.250000 2.500000\n"})
        EXPECT_TRUE(wait_until([&] { return read_file(log).find(line) != std::string::npos; })) << line << read_file(log);

    // A typed request reaches the module byte for byte; its error reply
    // shows the code, then the reply's name.
    sim.clear_requests();
    term_.send_text("aotr 1 1");
    term_.send_key("Enter");
    ASSERT_TRUE(wait_until([&] {
        for (const UmacFrame &f : sim.requests())
            if (f.code == 35)
                return true;
        return false;
    }));
    for (const UmacFrame &f : sim.requests())
        if (f.code == 35) {
            EXPECT_EQ(f.address, 0);
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.length, 6);
            EXPECT_EQ(f.data, std::string("\x01\x01", 2));
        }
    EXPECT_TRUE(wait_until([&] {
        return read_file(log).find("<- aotr 1 1\n** uMAC Error: 16\n=> AOTR\n") != std::string::npos;
    })) << read_file(log);
    EXPECT_TRUE(term_.wait_screen("** uMAC Error: 16")) << term_.screen();
    client.signal(SIGINT);
    EXPECT_TRUE(client.wait_exit());
}

// Waiting, the replay sends a line only once the reply to the one before
// came (within the module's reply time).
// The module ignores one AIN: the client gives up after its reply time and
// restarts comms with a RESET of the same sequence number, whose reply is
// shown as the RESET's, not as the forgotten AIN's.
TEST_F(Eavesdropper, UmacReplyAfterAnUnansweredRequest)
{
    UmacSim sim;
    Process server, client;
    ASSERT_NO_FATAL_FAILURE(start_beside_umac_client(sim, server, client));
    const std::string log = test_path("eavesdropper.log");
    const size_t first_reset = read_file(log).find("<= RESET\n");
    ASSERT_NE(first_reset, std::string::npos) << read_file(log);
    sim.set_fault(UmacFault::NO_REPLY, 1, 9);
    // The replies shown from the unanswered AIN to the next CNFGLD.
    std::string replies;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string text = read_file(log);
            const size_t reset = text.find("<= RESET\n", first_reset + 1);
            const size_t cnfgld = reset == std::string::npos ? reset : text.find("<= CNFGLD 1\n", reset);
            if (cnfgld == std::string::npos)
                return false;
            replies.clear();
            for (size_t at = text.rfind("<= AIN", reset), end; at < cnfgld; at = end + 1) {
                end = text.find('\n', at);
                if (text.compare(at, 3, "=> ") == 0)
                    replies += text.substr(at, end + 1 - at);
            }
            return true;
        },
        60.0))
        << read_file(log) << client.err();
    EXPECT_EQ(replies, "=> RESET\n") << read_file(log);
    client.signal(SIGINT);
    EXPECT_TRUE(client.wait_exit());
}

TEST_F(Eavesdropper, UmacReplayWaitsForTheReply)
{
    UmacSim sim;
    ASSERT_TRUE(sim.start("ttyUMAC"));
    start(true, "UMAC;Port," + sim.link_path() + "\n");
    choose_port("UMAC", sim.link_path());
    choose_filter(2, "uMAC");
    toggle_second_option("Wait for command responses", "uMAC data filter configuration");

    sim.set_delay(1.0);
    ASSERT_TRUE(write_test_file("replay.txt", "# a comment\n=> AIN 1.0\n\n<- AIN 0 1\n** uMAC Error: 3\nRESET\n"));
    start_replay(term_, test_path("replay.txt"));
    ASSERT_TRUE(wait_until([&] { return sim.requests().size() == 1; }));
    EXPECT_EQ(sim.requests()[0].code, 9);
    EXPECT_TRUE(term_.wait_screen(" | Replaying"));
    // Typed keys are ignored while replaying.
    term_.send_text("zz");
    ASSERT_TRUE(term_.wait_screen("=> RESET")) << term_.screen();
    ASSERT_EQ(sim.requests().size(), 2u);
    EXPECT_EQ(sim.requests()[1].code, 0xB1);
    // The RESET line is taken only after the AIN's reply.
    const std::string s = term_.screen();
    EXPECT_NE(s.find("<- AIN 0 1"), std::string::npos) << s;
    EXPECT_LT(s.find("<- AIN 0 1"), s.find("=> AIN")) << s;
    EXPECT_LT(s.find("=> AIN"), s.find("<- RESET")) << s;
    EXPECT_LT(s.find("<- RESET"), s.find("=> RESET")) << s;
    EXPECT_TRUE(term_.wait_gone(" | Replaying"));
    EXPECT_EQ(term_.screen().find("zz"), std::string::npos) << term_.screen();
}

// Without waiting the replay sends its lines before the slow module
// answers the first: they share a sequence number, and every reply is
// still decoded with its own request's layout.
TEST_F(Eavesdropper, UmacReplayWithoutWaitingDecodesEveryReply)
{
    UmacSim sim;
    ASSERT_TRUE(sim.start("ttyUMAC"));
    sim.set_input(0, 1.25f);
    sim.set_input(1, 2.5f);
    start(true, "UMAC;Port," + sim.link_path() + "\n");
    choose_port("UMAC", sim.link_path());
    choose_filter(2, "uMAC");
    enable_log(term_);
    sim.set_delay(0.3);
    ASSERT_TRUE(write_test_file("replay.txt", "AIN 0 1\nRESET\nCNFGLD 1\nAIN 1 1\nAOT 0 0 1.5\nDOT 0 0 255 15\n"));
    start_replay(term_, test_path("replay.txt"));
    ASSERT_TRUE(wait_until([&] { return sim.requests().size() == 6; })) << term_.screen();
    for (const UmacFrame &f : sim.requests())
        EXPECT_EQ(f.seq, sim.requests()[0].seq) << "all sent before the first reply";
    std::string log = test_path("eavesdropper.log");
    const std::string want = "=> AIN 1.250000 2.500000\n=> RESET\n=> CNFGLD\n=> AIN 2.500000\n=> AOT\n=> DOT\n";
    EXPECT_TRUE(wait_until([&] {
        std::string got, text = read_file(log);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (text.compare(at, 3, "=> ") == 0)
                got += text.substr(at, end + 1 - at);
        return got == want;
    })) << read_file(log);
}

// The Love PID filter beside the running client: its requests and the
// controllers' replies as text, then one controller only, the address
// entry's limits, a typed request answered, an error reply, the log and a
// replay.
TEST_F(Eavesdropper, LovePidBesideTheClient)
{
    LoveSim sim;
    ASSERT_TRUE(sim.start("ttyLOVE"));
    sim.add(0x31, 1);
    sim.add(0x32, 1);
    sim.with_ctl(0x31, [](LoveCtl &c) { c.pv = 1.0; });
    sim.with_ctl(0x32, [](LoveCtl &c) { c.pv = 2.0; });
    Process server, client;
    ASSERT_NO_FATAL_FAILURE(start_beside_client("LP", sim.link_path(), "LP;Controls,31;32\n", 3, "Love PID",
                                                "vak2.lovepid", "=> 40100010", server, client));
    ASSERT_TRUE(term_.wait_screen("=> 40100020")) << term_.screen();
    std::string log = test_path("eavesdropper.log");
    for (const char *line : {"<= 00\n", "<= 032C\n", "=> <NULL>\n", "<= 0100\n", "=> 100000\n", "=> 40100010\n"})
        EXPECT_TRUE(wait_until([&] { return read_file(log).find(line) != std::string::npos; })) << line << read_file(log);

    // The address: 3ff shows as 3FF, 400 and a non-digit are refused, 32 is
    // taken as 032.
    term_.send_byte(6);
    ASSERT_TRUE(term_.wait_screen("Data filter setup"));
    term_.send_key("Down");
    term_.send_key("Enter");
    ASSERT_TRUE(term_.wait_screen("Address: 000")) << term_.screen();
    for (const char *entry : {"3ff", "400", "3g", "32"}) {
        term_.send_key("Enter");
        for (int i = 0; i < 4; i++)
            term_.send_key("BSpace");
        term_.send_text(entry);
        term_.send_key("Enter");
        if (std::string(entry) == "3ff") {
            ASSERT_TRUE(term_.wait_screen("Address: 3FF")) << term_.screen();
        }
    }
    ASSERT_TRUE(term_.wait_screen("Address: 032")) << term_.screen();
    escape("Love PID data filter configuration");
    escape("Data filter setup");
    size_t from = read_file(log).size();
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("=> 40100020", from) != std::string::npos; }));
    size_t later = read_file(log).size();
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("=> 40100020", later) != std::string::npos; }));
    EXPECT_EQ(read_file(log).find("=> 40100010", later), std::string::npos) << read_file(log).substr(later);

    // A typed request reaches controller 32; its error reply shows the text.
    size_t n = sim.count(0x32, "031A");
    sim.with_ctl(0x32, [](LoveCtl &c) {
        c.errors = 1;
        c.error_text = "OOPS";
    });
    term_.send_text("031A");
    term_.send_key("Enter");
    ASSERT_TRUE(wait_until([&] { return sim.count(0x32, "031A") > n || sim.count(0x32, "00") > 0; }));
    EXPECT_TRUE(term_.wait_screen("** LovePID Error: OOPS")) << term_.screen();
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("** LovePID Error: OOPS\n=> <NULL>\n") != std::string::npos; }))
        << read_file(log);
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("<- 031A\n") != std::string::npos; }));

    // A replay sends its request lines as typed.
    ASSERT_TRUE(write_test_file("replay.txt", "# comment\n=> 100000\n** LovePID Error: OOPS\n<- 0441\n<= 0408\n"));
    size_t n441 = sim.count(0x32, "0441"), n408 = sim.count(0x32, "0408");
    start_replay(term_, test_path("replay.txt"));
    EXPECT_TRUE(wait_until([&] { return sim.count(0x32, "0441") > n441 && sim.count(0x32, "0408") > n408; }));
    client.signal(SIGINT);
    EXPECT_TRUE(client.wait_exit());
}

TEST_F(Eavesdropper, StartsTheDaemonAndStopsItAtExit)
{
    start(false);
    choose_device();
    pid_t me = term_.pid();
    std::vector<pid_t> d = children_named(me, "vak2.seriald");
    ASSERT_EQ(d.size(), 1u);
    term_.send_text("up");
    EXPECT_TRUE(device_got("up"));
    term_.send_key("C-c");
    ASSERT_TRUE(wait_until([&] { return term_.dead(); })) << term_.screen();
    EXPECT_EQ(term_.exit_status(), 0) << term_.tmux("display-message -p '#{pane_dead_status}|#{pane_dead_signal}'");
    EXPECT_TRUE(wait_until([&] { return kill(d[0], 0) != 0; }));
}

TEST_F(Eavesdropper, KilledDaemonIsNotStartedAgain)
{
    start(false);
    choose_device();
    pid_t me = term_.pid();
    std::vector<pid_t> d = children_named(me, "vak2.seriald");
    ASSERT_EQ(d.size(), 1u);
    kill(d[0], SIGKILL);
    ASSERT_TRUE(term_.wait_screen("Port: *NONE*")) << term_.screen();
    term_.send_byte(14);
    // No second daemon: the reconnect stays without a port.
    EXPECT_FALSE(wait_until([&] { return !children_named(me, "vak2.seriald").empty(); }, 3.0));
    EXPECT_TRUE(term_.wait_screen("Port: *NONE*"));
    EXPECT_FALSE(term_.dead());
}

TEST_F(Eavesdropper, HangupEndsWithTheTerminalRestored)
{
    start();
    choose_device();
    ASSERT_TRUE(term_.alternate_on());
    kill(term_.pid(), SIGHUP);
    ASSERT_TRUE(wait_until([&] { return term_.dead(); })) << term_.screen();
    EXPECT_EQ(term_.exit_status(), 0) << term_.tmux("display-message -p '#{pane_dead_status}|#{pane_dead_signal}'");
    EXPECT_FALSE(term_.alternate_on());
}

TEST_F(Eavesdropper, IdleCostsLittleCpu)
{
    start();
    choose_device();
    pid_t me = term_.pid();
    double e0 = proc_cpu_seconds(me), d0 = daemon_.cpu_seconds();
    double t0 = mono_now();
    // Idle for a while, measured without a bare sleep: wait for a change
    // that never comes.
    EXPECT_FALSE(term_.wait_screen("never shown", 4.0));
    double elapsed = mono_now() - t0;
    double e = proc_cpu_seconds(me) - e0, d = daemon_.cpu_seconds() - d0;
    EXPECT_LT(e, 0.15 * elapsed) << e << " s of " << elapsed;
    EXPECT_LT(d, 0.15 * elapsed) << d << " s of " << elapsed;
}

} // namespace
