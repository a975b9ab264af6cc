// vak2.cursclient as a real process in a tmux terminal, with the server and
// a bus probe: command line, root menu, disk operations, password, the
// debug window and every way of ending.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "console_station.h"
#include "harness.h"
#include "net_ds/log.h"
#include "rawpeer.h"
#include "station.h"
#include "wait_until.h"

using namespace vaktest;

namespace {

std::string dir_listing(const std::string &dir)
{
    std::string out;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            out += std::string(e->d_name) + "\n";
        closedir(d);
    }
    return out;
}

class Console : public ::testing::Test {
protected:
    ConsoleStation st;

    void start(const std::string &console_conf = "")
    {
        ASSERT_TRUE(st.start_station()) << st.server.err();
        ASSERT_TRUE(st.start_console(console_conf)) << st.term.text();
    }
    void open_disk_ops()
    {
        ASSERT_TRUE(st.menu_choose("Disk operations"));
        ASSERT_TRUE(st.term.wait_text("Flush buffers"));
    }
    void start_new_files()
    {
        open_disk_ops();
        ASSERT_TRUE(st.focus_and_press("Start new files"));
    }
    void flush()
    {
        open_disk_ops();
        ASSERT_TRUE(st.focus_and_press("Flush buffers"));
    }
    void give_password(const std::string &pw)
    {
        ASSERT_TRUE(st.term.wait_text("Enter password")) << st.term.text();
        ASSERT_TRUE(st.term.type(pw));
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    }
    size_t from_console(const char *name) { return st.probe.count(name, "CLIENT"); }
    // A flush that arrives proves that nothing sent before it is on its way.
    void flush_and_see(size_t nth)
    {
        flush();
        ASSERT_TRUE(wait_until([&] {
            st.probe.pump(0.05);
            return from_console("MSG_LOG_FLUSH") >= nth;
        }));
    }
    void expect_switch_now()
    {
        ProbeMsg m;
        ASSERT_TRUE(st.probe.wait_for(
            [](const ProbeMsg &p) { return p.name == "MSG_LOG_SWITCHFILES" && p.src == "CLIENT"; }, kDeadline, &m));
        EXPECT_EQ(m.flags, MSGFLAG_BROADCAST);
        EXPECT_NEAR((double)m.as<NET_LOG_SwitchFiles>().switchtime, (double)time(nullptr), 10.0);
    }
};

TEST_F(Console, NoInstrumentsMenuInOrderEscapeHidesTheFocusedWindowFirst)
{
    start();
    ASSERT_TRUE(st.term.keys({"Enter"}));
    ASSERT_TRUE(st.term.wait_text("Save configuration")) << st.term.text();
    std::string t = st.term.text();
    // Character 0 newest first (the log entry comes after the frame's own),
    // then character 1, then Quit.
    const char *order[] = {"Online log entry", "Client options", "Disk operations", "Save configuration",
                           "Messaging", "Quit"};
    size_t prev = 0;
    for (const char *label : order) {
        size_t at = t.find(label);
        ASSERT_NE(at, std::string::npos) << label << "\n" << t;
        EXPECT_LE(prev, at) << label;
        prev = at;
    }
    TermCell cell;
    ASSERT_TRUE(st.term.cell_of("Online log entry", &cell));
    EXPECT_TRUE(cell.bold);
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Quit"));

    // A focused window takes ESC; then ESC opens the menu.
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.term.wait_text("Keystokes"));
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Keystokes"));
    // That ESC went to the window, not to the menu.
    EXPECT_EQ(st.term.text().find("Quit"), std::string::npos) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_text("Quit"));
}

// A lone ESC followed by another key stays an ESC; ESC and a key in one
// write are ALT with that key.
TEST_F(Console, EscapeThenAKeyIsNoAltKey)
{
    start();
    // Apart by the time a quick typist leaves between two keys: that gap is
    // what the console must tell from a real ALT key.
    auto apart = [&](const char *first, const char *second) {
        EXPECT_TRUE(st.term.keys({first}));
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_TRUE(st.term.keys({second}));
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(st.menu_choose("Client options"));
        ASSERT_TRUE(st.term.wait_text("Set Password"));
        apart("Escape", "Down");
        ASSERT_TRUE(st.term.wait_no_text("Set Password")) << st.term.text();
    }
    // ESC, ESC: the dialog closes, then the root menu opens.
    ASSERT_TRUE(st.menu_choose("Client options"));
    ASSERT_TRUE(st.term.wait_text("Set Password"));
    apart("Escape", "Escape");
    ASSERT_TRUE(st.term.wait_no_text("Set Password")) << st.term.text();
    ASSERT_TRUE(st.term.wait_text("Save configuration")) << st.term.text();
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Save configuration"));

    // One write: ALT-k opens the entry with that hot key.
    ConsoleStation::register_instrument(st.probe, "inst_skel", "Skel K", 'k');
    TermCell c;
    ASSERT_TRUE(wait_until([&] { return st.status_cell('k', &c); })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"M-k"}));
    ASSERT_TRUE(st.term.wait_text("Skel K")) << st.term.text();
}

TEST_F(Console, HelpAndNoServer)
{
    struct Case {
        std::vector<std::string> args;
        const char *text;
    } cases[] = {
        {{"-h"}, "Usage: vak2.cursclient [-h] [-c FILENAME] [HOSTNAME]"},
        {{"--help"}, "(default: $HOME/.vak2cursclient.conf)"},
        {{}, "*** Failed to connect to server"},
    };
    for (const Case &c : cases) {
        TmuxTerm term;
        std::vector<std::string> argv = {"vak2.cursclient"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(term.start(argv));
        ASSERT_TRUE(term.wait_dead()) << term.text();
        EXPECT_EQ(term.exit_status(), 1) << c.text;
        EXPECT_NE(term.text().find(c.text), std::string::npos) << term.text();
    }
}

TEST_F(Console, CommandLineDecidesHostAndWhereTheSaveWrites)
{
    ASSERT_TRUE(st.start_station("Global;IP;Authorize;127.0.0.1,255.255.255.255\n"
                                 "Global;IP;ListenAddress;127.0.0.1,8567\n"))
        << st.server.err();
    ASSERT_EQ(mkdir(test_path("h1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(test_path("h2").c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args, env;
        std::string written; // empty: the console does not connect
    } cases[] = {
        // "-c" without a word: the default file, the local socket.
        {{"-c"}, {"HOME=" + test_path("h1")}, test_path("h1/.vak2cursclient.conf")},
        // A host ends the options: "-c" and its file are ignored.
        {{"127.0.0.1", "-c", test_path("ignored.conf")}, {"HOME=" + test_path("h2")},
         test_path("h2/.vak2cursclient.conf")},
        {{"127.0.0.2"}, {}, ""},
        // Without HOME: the working directory.
        {{}, {"HOME"}, test_path(".vak2cursclient.conf")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        TmuxTerm term;
        std::vector<std::string> argv = {"vak2.cursclient"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(term.start(argv, c.env));
        if (c.written.empty()) {
            ASSERT_TRUE(term.wait_dead());
            EXPECT_EQ(term.exit_status(), 1);
            EXPECT_NE(term.text().find("*** Failed to connect to server"), std::string::npos) << term.text();
            continue;
        }
        ASSERT_TRUE(term.wait_text(kConsoleClock)) << term.text();
        ASSERT_TRUE(console_menu_choose(term, "Save configuration"));
        ASSERT_TRUE(wait_until([&] { return read_file(c.written).find("Settings;EnableColor") != std::string::npos; }))
            << term.text();
        ASSERT_TRUE(console_menu_choose(term, "Quit"));
        ASSERT_TRUE(term.wait_dead());
        EXPECT_EQ(term.exit_status(), 0);
    }
    struct stat sb;
    EXPECT_NE(stat(test_path("ignored.conf").c_str(), &sb), 0);
}

TEST_F(Console, DiskOperationsAndThePasswordGate)
{
    start("Settings;Password,sesame\n");
    flush_and_see(1);
    ProbeMsg m;
    ASSERT_TRUE(st.probe.wait_for_type("MSG_LOG_FLUSH", kDeadline, &m));
    EXPECT_EQ(m.flags, MSGFLAG_BROADCAST);
    EXPECT_TRUE(m.payload.empty());

    // A wrong password, and ESC, send nothing.
    start_new_files();
    give_password("wrong");
    start_new_files();
    ASSERT_TRUE(st.term.wait_text("Enter password"));
    ASSERT_TRUE(st.term.keys({"Escape"}));
    ASSERT_TRUE(st.term.wait_no_text("Enter password"));
    flush_and_see(2);
    EXPECT_EQ(from_console("MSG_LOG_SWITCHFILES"), 0u);

    // The plain password of an earlier installation lets in.
    start_new_files();
    give_password("sesame");
    expect_switch_now();
}

TEST_F(Console, NoPasswordNoPrompt)
{
    start();
    start_new_files();
    expect_switch_now();
    EXPECT_EQ(st.term.text().find("Enter password"), std::string::npos);
}

TEST_F(Console, SavedPasswordIsOnlyAHashAndTheChangeDialogSetsAndEmptiesIt)
{
    start("Settings;Password,sesame\n");
    ASSERT_TRUE(st.menu_choose("Save configuration"));
    ASSERT_TRUE(wait_until([&] { return read_file(st.conf_path()).find("Settings;Password,$") != std::string::npos; }))
        << read_file(st.conf_path());
    EXPECT_EQ(read_file(st.conf_path()).find("sesame"), std::string::npos);
    ASSERT_TRUE(st.stop_console());
    st.term.stop();

    // The hash lets in after a restart; typed with the debug window open,
    // nothing of it shows.
    std::string saved = read_file(st.conf_path());
    ASSERT_TRUE(st.term.start({"vak2.cursclient", "-c", st.conf_path()}));
    ASSERT_TRUE(st.term.wait_text(kConsoleClock));
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.term.wait_text("Keystokes"));
    start_new_files();
    ASSERT_TRUE(st.term.wait_text("Enter password"));
    ASSERT_TRUE(st.term.type("sesa"));
    ASSERT_TRUE(st.term.wait_text("(masked entry)")) << st.term.text();
    std::string t = st.term.text();
    for (const char *code : {"0x00000073", "0x00000065", "0x00000061", "'s'", "'e'", "'a'"})
        EXPECT_EQ(t.find(code), std::string::npos) << code << "\n" << t;
    ASSERT_TRUE(st.term.type("me"));
    ASSERT_TRUE(st.term.keys({"Enter"}));
    expect_switch_now();
    t = st.term.text();
    EXPECT_EQ(t.find("0x00000073"), std::string::npos) << t;
    EXPECT_EQ(t.find("0x0000006D"), std::string::npos) << t;

    // Client options, "Set Password": the old one first, then the new.
    auto change = [&](const std::string &current, const std::string &next) {
        ASSERT_TRUE(st.menu_choose("Client options"));
        ASSERT_TRUE(st.term.wait_text("Set Password"));
        ASSERT_TRUE(st.focus_and_press("Set Password"));
        if (!current.empty())
            give_password(current);
        ASSERT_TRUE(st.term.wait_text("Set password")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Enter"}));
        if (!next.empty()) {
            ASSERT_TRUE(st.term.type(next));
        }
        ASSERT_TRUE(st.term.keys({"Enter"}));
        ASSERT_TRUE(st.focus_and_press("OK"));
        ASSERT_TRUE(st.term.wait_no_text("Set password")) << st.term.text();
        ASSERT_TRUE(st.term.keys({"Escape"}));
        ASSERT_TRUE(st.term.wait_no_text("Set Password"));
    };
    change("sesame", "opensesame");
    st.probe.clear();
    start_new_files();
    give_password("sesame");
    flush_and_see(1);
    EXPECT_EQ(from_console("MSG_LOG_SWITCHFILES"), 0u);
    start_new_files();
    give_password("opensesame");
    expect_switch_now();

    change("opensesame", "");
    st.probe.clear();
    start_new_files();
    expect_switch_now();
    // In memory only until saved.
    EXPECT_EQ(read_file(st.conf_path()), saved);
}

TEST_F(Console, EveryEndIsCodeZeroWithTheTerminalRestored)
{
    ASSERT_TRUE(st.start_station()) << st.server.err();
    const char *ends[] = {"SIGTERM", "C-c", "Quit", "server killed"};
    for (const char *end : ends) {
        SCOPED_TRACE(end);
        TmuxTerm term;
        ASSERT_TRUE(term.start({"vak2.cursclient", "-c", st.conf_path()}));
        ASSERT_TRUE(term.wait_text(kConsoleClock)) << term.text();
        EXPECT_TRUE(term.alternate_screen());
        std::string e = end;
        if (e == "SIGTERM") {
            kill(term.pane_pid(), SIGTERM);
        } else if (e == "C-c") {
            term.keys({"C-c"});
        } else if (e == "Quit") {
            ASSERT_TRUE(console_menu_choose(term, "Quit"));
        } else {
            st.server.signal(SIGKILL);
        }
        ASSERT_TRUE(term.wait_dead()) << term.text();
        EXPECT_EQ(term.exit_status(), 0);
        EXPECT_FALSE(term.alternate_screen());
    }
}

TEST_F(Console, AStageThatFailsEndsWithCodeTwoAndItsReasonShows)
{
    // The reason was written into the standard-error pipe; it comes out
    // once curses has ended.
    ASSERT_TRUE(st.start_station()) << st.server.err();
    // curses keeps a block of the terminal it could not start; that one only
    // is left to the leak checker of a sanitizer build.
    ASSERT_TRUE(write_test_file("lsan.supp", "leak:new_prescr\n"));
    ASSERT_TRUE(st.term.start({"vak2.cursclient", "-c", st.conf_path()},
                              {"TERM=no-such-terminal", "LSAN_OPTIONS=suppressions=" + test_path("lsan.supp")}));
    ASSERT_TRUE(st.term.wait_dead()) << st.term.text();
    EXPECT_EQ(st.term.exit_status(), 2) << st.term.text();
    EXPECT_NE(st.term.text().find("Cannot start curses on this terminal"), std::string::npos) << st.term.text();
    EXPECT_NE(st.term.text().find("Window manager failed to start"), std::string::npos) << st.term.text();
    EXPECT_EQ(st.term.text().find("Bad file descriptor"), std::string::npos) << st.term.text();
}

TEST_F(Console, SaveToAFullDiskKeepsTheFile)
{
    std::string dir = test_path("full");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
    std::string conf = dir + "/console.conf";
    std::string content = "Settings;Password,sesame\nSettings;ErrorDisplayTime,7.0\n";
    ASSERT_TRUE(write_test_file("full/console.conf", content));
    // Fill the rest.
    std::string fill(4096, 'x');
    FILE *f = fopen((dir + "/fill").c_str(), "w");
    ASSERT_NE(f, nullptr);
    while (fwrite(fill.data(), 1, fill.size(), f) == fill.size() && fflush(f) == 0) {
    }
    fclose(f);
    ASSERT_TRUE(st.start_station());
    ASSERT_TRUE(st.term.start({"vak2.cursclient", "-c", conf}));
    ASSERT_TRUE(st.term.wait_text(kConsoleClock));
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.menu_choose("Save configuration"));
    ASSERT_TRUE(st.term.wait_text("Unable to write")) << st.term.text();
    EXPECT_EQ(read_file(conf), content);
    // No temporary file is left beside it.
    EXPECT_EQ(count_of(std::string(dir_listing(dir)), "console.conf"), 1u);
    ASSERT_TRUE(st.stop_console());
    EXPECT_EQ(st.term.exit_status(), 0);
    umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(Console, DebugWindowShowsKeysMessagesAndStandardError)
{
    start();
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.term.wait_text("Standard Error"));
    ASSERT_TRUE(st.term.type("x"));
    ASSERT_TRUE(st.term.wait_text("'x' - 0x00000078 120")) << st.term.text();
    EXPECT_NE(st.term.text().find("Last interpreted keystoke: 'x' - 0x00000078 120"), std::string::npos);
    // F5 itself is in the history.
    EXPECT_NE(st.term.text().find("0x0000010D 269"), std::string::npos) << st.term.text();

    st.probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    ASSERT_TRUE(st.term.wait_text(",MSG_LOG_FLUSH,,PROBE,0x00000001")) << st.term.text();
    NET_LOG_Info on{TRUE};
    st.probe.send_struct("MSG_LOG_INFO", MSGFLAG_BROADCAST, nullptr, on);
    ASSERT_TRUE(st.term.wait_text(",MSG_LOG_INFO,,PROBE,0x00000001,(NET_LOG_Info)0x")) << st.term.text();

}

// Bus text with control characters and high bytes, in a source name on the
// Messages rows and in a field name that a warning quotes on the Standard
// Error rows: one blank cell each, inside the window's borders.
TEST_F(Console, BusTextInTheDebugWindowStaysInsideItsBorders)
{
    start();
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.term.wait_text("Standard Error"));
    // The window's rows from its first text row: all whole while the text
    // shows on one of those rows.
    auto whole_with = [&](int first, const std::string &text) {
        ConsoleBox b;
        bool found = false;
        bool ok = st.term.wait_screen([&](const std::vector<std::string> &l) {
            if (!console_box(l, "Debug", &b) || b.cols != 72 || b.rows != 19)
                return false;
            for (int r = first; r < first + 4; r++)
                found = found || console_box_row(l, b, r).find(text) != std::string::npos;
            return found;
        });
        return ok ? std::string() : "not whole with \"" + text + "\":\n" + st.term.text();
    };

    const std::string name = std::string("PR\t\n") + std::string(25, '\x9b') + "BE";
    const std::string name_shown = "PR  " + std::string(25, ' ') + "BE";
    BusProbe odd;
    ASSERT_TRUE(odd.connect(name));
    odd.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    EXPECT_EQ(whole_with(9, ",MSG_LOG_FLUSH,," + name_shown + ",0x"), "");

    NET_LOG_SetInterval v{60.0};
    const std::string pkg = package_renamed(package_of(&v, "NET_LOG_SetInterval", sizeof v), "interval",
                                            std::string(7, '\x9b') + "\t");
    RawPeer peer;
    ASSERT_TRUE(peer.connect_unix());
    ASSERT_TRUE(peer.handshake("ODDPEER"));
    ASSERT_TRUE(peer.send_raw(
        frame_package(msg_type("MSG_LOG_SET_INTERVAL_MON"), MSGFLAG_BROADCAST, nullptr, "NET_LOG_SetInterval", pkg)));
    EXPECT_EQ(whole_with(14, "\"" + std::string(8, ' ') + "\""), "");
}

// Writes into a pipe held by another process (its /proc entry opened
// anew): numbered lines without pause, as fast as the pipe takes them, in
// a thread, up to a count or until ended.
class PipeFlood {
public:
    explicit PipeFlood(const std::string &path) : fd_(open(path.c_str(), O_WRONLY | O_NONBLOCK)) {}
    ~PipeFlood()
    {
        end();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void begin(unsigned count)
    {
        thread_ = std::thread([this, count] {
            char line[80];
            std::string chunk;
            for (unsigned n = 1; n <= count && !stop_; n++) {
                snprintf(line, sizeof line, "flood %08u ........................................\n", n);
                chunk += line;
                if (chunk.size() >= 60000 || n == count) {
                    put(chunk);
                    chunk.clear();
                    written_ = n;
                }
            }
        });
    }
    void end()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    unsigned written() const { return written_; }

private:
    void put(const std::string &text)
    {
        for (size_t off = 0; off < text.size() && !stop_;) {
            ssize_t w = write(fd_, text.data() + off, text.size() - off);
            if (w > 0) {
                off += (size_t)w;
            } else {
                struct pollfd p = {fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> written_{0};
    std::thread thread_;
};

// A flood on the console's standard-error pipe: it goes on drawing and
// taking keys, and the Standard Error rows move on, during the flood and
// after it, showing lines in the order written with none left out between
// them.
TEST_F(Console, AFloodOnStandardErrorLeavesItDrawingAndTakingKeys)
{
    start();
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.term.wait_text("Standard Error"));
    const int pid = st.term.pane_pid();
    ASSERT_GT(pid, 0);
    PipeFlood flood("/proc/" + std::to_string(pid) + "/fd/2");
    ASSERT_TRUE(flood.ok()) << strerror(errno);
    flood.begin(500000); // about 32 MB
    ASSERT_TRUE(wait_until([&] { return flood.written() > 20000; }));

    // The flood's numbers on the four Standard Error rows, oldest first.
    auto rows = [&](const std::vector<std::string> &l, std::vector<unsigned> *nums) {
        ConsoleBox b;
        nums->clear();
        if (!console_box(l, "Debug", &b))
            return false;
        for (int r = 14; r < 18; r++) {
            unsigned n;
            if (sscanf(console_box_row(l, b, r).c_str(), "flood %u", &n) == 1)
                nums->push_back(n);
        }
        return nums->size() == 4;
    };
    auto in_order = [](const std::vector<unsigned> &v) {
        for (size_t i = 1; i < v.size(); i++)
            if (v[i] != v[0] + i)
                return false;
        return true;
    };
    std::string clock = console_line_with(st.term, kConsoleClock);
    ASSERT_TRUE(wait_until([&] { return console_line_with(st.term, kConsoleClock) != clock; })) << st.term.text();
    ASSERT_TRUE(st.term.type("q"));
    EXPECT_TRUE(st.term.wait_text("Last interpreted keystoke: 'q'")) << st.term.text();
    std::vector<unsigned> first, later;
    EXPECT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) { return rows(l, &first); }))
        << st.term.text();
    EXPECT_TRUE(in_order(first)) << st.term.text();
    EXPECT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
        return rows(l, &later) && later[0] > first[0];
    })) << st.term.text();
    EXPECT_TRUE(in_order(later)) << st.term.text();

    // What the console holds once the flood ends is taken on later passes.
    flood.end();
    std::vector<unsigned> after;
    EXPECT_TRUE(st.term.wait_screen([&](const std::vector<std::string> &l) {
        return rows(l, &after) && after[0] > later[0];
    })) << st.term.text();
    EXPECT_TRUE(in_order(after)) << st.term.text();
}

// A terminal that hangs up without a SIGHUP reaching the console (the
// pane's shell traps it), whether the console reads its keys from it or
// from /dev/null (then it idles until then): the console never spins on an
// input that gives no key, and it notices the hang-up on the terminal it
// draws on, ends with code 0 and leaves the bus.
TEST_F(Console, AHungUpTerminalEndsItWhereverItsInputComesFrom)
{
    ASSERT_TRUE(st.start_station()) << st.server.err();
    // CPU seconds used over a few seconds, or until the process ends; -1
    // when it ended.
    auto cpu_used = [](int pid) {
        double c0 = proc_cpu_seconds(pid);
        wait_until([&] { return kill(pid, 0) != 0; }, 3.0, 0.1);
        double c1 = proc_cpu_seconds(pid);
        return c0 < 0 || c1 < 0 ? -1.0 : c1 - c0;
    };
    const std::string console = bin_path("vak2.cursclient");
    struct Case {
        const char *what;
        std::vector<std::string> argv;
    } cases[] = {
        {"input from the terminal", {"vak2.cursclient", "-c", st.conf_path()}},
        {"input from /dev/null", {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", console, "-c", st.conf_path()}},
        // Drawn into a pipe to the terminal: the pipe fails once the
        // reader's writes to the terminal do.
        {"output through a pipe",
         {"/bin/bash", "-c", "exec \"$0\" \"$@\" </dev/null > >(exec cat)", console, "-c", st.conf_path()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TmuxTerm term;
        ASSERT_TRUE(term.start(c.argv));
        ASSERT_TRUE(term.wait_text(kConsoleClock)) << term.text();
        int pid = term.pane_pid();
        ASSERT_GT(pid, 0);
        double idle = cpu_used(pid);
        EXPECT_GE(idle, 0.0) << "it idles";
        EXPECT_LT(idle, 1.0);
        st.probe.clear();
        ASSERT_EQ(term.hang_up(), pid);
        EXPECT_LT(cpu_used(pid), 1.0);
        EXPECT_TRUE(st.probe.wait_for(
            [](const ProbeMsg &m) { return m.name == "MSG_NOTIFY_CLIENT_TERMINATE" && m.src == "CLIENT"; }));
        ASSERT_TRUE(term.wait_dead());
        EXPECT_EQ(term.exit_status(), 0);
    }
}

// Packages whose fields differ from the local description make every
// receiver warn, the console into its standard-error pipe, which only the
// link's own thread drains. A burst of far more warnings than the pipe
// holds must stop neither that thread nor the console.
TEST_F(Console, ABurstOfOddPackagesNeverFreezesIt)
{
    start();
    NET_LOG_SetInterval v{60.0};
    const std::string pkg = package_of(&v, "NET_LOG_SetInterval", sizeof v);
    // ... u16 field count, u16 name length, "interval", u16 type, the value.
    const size_t at = pkg.find("interval");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(pkg[at + 8], (char)NETDSD_FT_DOUBLE);
    auto renamed = [&](const char *name) { return package_renamed(pkg, "interval", name); };
    std::string retyped = pkg; // the same width
    retyped[at + 8] = (char)NETDSD_FT_FTIME;
    std::string missing = pkg.substr(0, at - 4) + std::string(2, '\0');
    const std::string odd[] = {renamed("intervaX"), retyped, missing};
    const NETMSG_type type = msg_type("MSG_LOG_SET_INTERVAL_MON");
    std::string burst;
    const size_t n = 300;
    for (size_t i = 0; i < n; i++)
        burst += frame_package(type, MSGFLAG_BROADCAST, nullptr, "NET_LOG_SetInterval", odd[i % 3]);

    RawPeer peer;
    ASSERT_TRUE(peer.connect_unix());
    ASSERT_TRUE(peer.handshake("ODDPEER"));
    std::string clock = console_line_with(st.term, kConsoleClock);
    ASSERT_TRUE(peer.send_raw(burst)); // one write
    ASSERT_TRUE(wait_until([&] {
        st.probe.pump(0.05);
        return st.probe.count("MSG_LOG_SET_INTERVAL_MON", "ODDPEER") >= n;
    }));
    // Still drawing, still taking keys, still reading its standard error.
    EXPECT_TRUE(wait_until([&] { return console_line_with(st.term, kConsoleClock) != clock; })) << st.term.text();
    ASSERT_TRUE(st.term.keys({"F5"}));
    ASSERT_TRUE(st.term.wait_text("Standard Error")) << st.term.text();
    ASSERT_TRUE(peer.send_raw(frame_package(type, MSGFLAG_BROADCAST, nullptr, "NET_LOG_SetInterval", renamed("markerXY"))));
    EXPECT_TRUE(st.term.wait_text("\"markerXY\"")) << st.term.text();
    ASSERT_TRUE(st.stop_console()) << st.term.text();
    EXPECT_EQ(st.term.exit_status(), 0);
}

} // namespace
