/*
 * Runs a program in a tmux session named t and reads the screen back as text or as styled cells.
 * Every tmux command is a child process with an argument list, so no quoting for a shell is needed
 * on the way. The start method holds the program behind a FIFO until the session is set up, and a
 * shell around it records the exit status in a file. Waiting for the end and reading the status
 * use that file alone and so work without the server. The ids needed for the final kill come from
 * the server and must be taken before it goes.
 */
#include "tmuxterm.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "proc.h"

namespace vaktest {

namespace {

// Raised before use, so the first session is number 1; the number keeps the file names of sessions
// in one process apart.
int g_session_no = 0;

// Searches PATH once and keeps the answer for the life of the process, so a later change of PATH
// has no effect.
std::string tmux_path()
{
    static std::string path = [] {
        const char *p = getenv("PATH");
        std::string dirs = p ? p : "/usr/bin:/bin";
        size_t k = 0;
        // The bound includes the end of the string so that the last directory is handled like the
        // rest; k then becomes size + 1 and the loop stops.
        while (k <= dirs.size()) {
            size_t e = dirs.find(':', k);
            if (e == std::string::npos)
                e = dirs.size();
            std::string c = dirs.substr(k, e - k) + "/tmux";
            if (access(c.c_str(), X_OK) == 0)
                return c;
            k = e + 1;
        }
        return std::string("/usr/bin/tmux");
    }();
    return path;
}

// One tmux command as a child process, its output read back.
bool run(const std::vector<std::string> &args, std::string *out)
{
    Process p;
    SpawnOptions o;
    o.name = "tmux-command";
    if (!p.start(tmux_path(), args, o) || !p.wait_exit())
        return false;
    if (out)
        *out = p.out();
    return p.exit_code() == 0;
}

// Reads the length from the lead byte: 0xE2 has the top bits 1110 and gives 3. A stray
// continuation byte counts as 1, so parse moves forward on malformed text too.
int utf8_len(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Changes only what the codes name, so colour and bold build up over several sequences. Codes it
// does not know are passed over.
void apply_sgr(const std::vector<int> &ps, TermCell &st)
{
    if (ps.empty()) {
        st = TermCell{};
        return;
    }
    for (size_t i = 0; i < ps.size(); i++) {
        int p = ps[i];
        if (p == 0) {
            st.fg = st.bg = -1;
            st.bold = false;
        } else if (p == 1) {
            st.bold = true;
        } else if (p == 22) {
            st.bold = false;
        } else if (p >= 30 && p <= 37) {
            st.fg = p - 30;
        } else if (p == 39) {
            st.fg = -1;
        } else if (p >= 40 && p <= 47) {
            st.bg = p - 40;
        } else if (p == 49) {
            st.bg = -1;
        } else if (p >= 90 && p <= 97) {
            // Bright colours follow the eight plain ones: 91 becomes 9, where 31 gives 1.
            st.fg = p - 90 + 8;
        } else if (p >= 100 && p <= 107) {
            st.bg = p - 100 + 8;
        } else if ((p == 38 || p == 48) && i + 2 < ps.size() && ps[i + 1] == 5) {
            (p == 38 ? st.fg : st.bg) = ps[i + 2];
            // Steps over the arguments of an indexed colour. For 38;5;1 the foreground becomes 1;
            // without the skip that last 1 would be read again as bold.
            i += 2;
        }
    }
}

} // namespace

// Turns a capture into rows of cells, each a copy of the running style with its character added.
// The style is not reset at a newline, since a sequence on one row can still hold on the next.
TermScreen TmuxTerm::parse(const std::string &s)
{
    TermScreen screen(1);
    TermCell st;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\n') {
            screen.emplace_back();
            i++;
        } else if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            // A control sequence ends at the first byte from @ to ~. Only those ending in m change
            // the style; others are consumed whole. If the capture stops inside one, i passes the
            // end and the loop finishes.
            while (j < s.size() && !((s[j] >= '@' && s[j] <= '~')))
                j++;
            if (j < s.size() && s[j] == 'm') {
                std::vector<int> ps;
                std::string body = s.substr(i + 2, j - i - 2);
                size_t k = 0;
                // An empty body leaves the list empty, which apply_sgr takes as a reset; "1;31"
                // gives 1 and 31.
                while (k <= body.size() && !body.empty()) {
                    size_t e = body.find(';', k);
                    if (e == std::string::npos)
                        e = body.size();
                    ps.push_back(atoi(body.substr(k, e - k).c_str()));
                    k = e + 1;
                }
                apply_sgr(ps, st);
            }
            i = j + 1;
        } else if (c == 0x1B) {
            // Charset or other short sequences carry no cell.
            i += 2;
        } else {
            int l = utf8_len(c);
            TermCell cell = st;
            cell.ch = s.substr(i, (size_t)l);
            screen.back().push_back(cell);
            i += (size_t)l;
        }
    }
    // The capture's last newline opens a row that is not on the screen. Just that one is removed,
    // so blank rows above it stay, and an empty capture gives an empty screen.
    if (!screen.empty() && screen.back().empty())
        screen.pop_back();
    return screen;
}

// Searches row by row, so text that runs over a row's end is not found. The outputs are set only
// on success.
bool TmuxTerm::find_cells(const TermScreen &s, const std::string &needle, int *row, int *col)
{
    for (size_t r = 0; r < s.size(); r++) {
        std::string line;
        std::vector<int> at; // byte offset -> cell
        for (size_t c = 0; c < s[r].size(); c++) {
            // One entry per byte turns a byte offset back into a cell. For a row "éx" the table is
            // 0, 0, 1, so x, found at byte 2, is reported in column 1.
            for (size_t k = 0; k < s[r][c].ch.size(); k++)
                at.push_back((int)c);
            line += s[r][c].ch;
        }
        size_t p = line.find(needle);
        if (p != std::string::npos) {
            *row = (int)r;
            *col = at[p];
            return true;
        }
    }
    return false;
}

bool TmuxTerm::cell_of(const std::string &needle, TermCell *out)
{
    TermScreen s = cells();
    int r, c;
    if (!find_cells(s, needle, &r, &c))
        return false;
    *out = s[(size_t)r][(size_t)c];
    return true;
}

bool TmuxTerm::tmux(const std::vector<std::string> &args, std::string *out)
{
    // The socket picks the server. The configuration matters only for the command that starts it,
    // which is new-session in start.
    std::vector<std::string> a = {"-f", conf_, "-S", sock_};
    a.insert(a.end(), args.begin(), args.end());
    return run(a, out);
}

// Returns the value without its line end, so that callers can compare it exactly. A failure gives
// an empty string, which atoi turns into 0.
std::string TmuxTerm::query(const std::string &format)
{
    std::string out;
    if (!tmux({"display-message", "-p", "-t", "t", format}, &out))
        return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool TmuxTerm::start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int cols, int rows)
{
    // One session at a time: stop must run before another start. The check for an empty argv also
    // guards the uses of its first element below.
    if (argv.empty() || up_)
        return false;
    int no = ++g_session_no;
    sock_ = test_path("tmux" + std::to_string(no) + ".sock");
    conf_ = test_path("tmux" + std::to_string(no) + ".conf");
    if (!write_test_file("tmux" + std::to_string(no) + ".conf",
                         "set -g status off\n"
                         "set -g remain-on-exit on\n"
                         "set -g default-terminal tmux-256color\n"
                         "set -g history-limit 0\n"))
        return false;
    // env takes its options before the settings.
    std::vector<std::string> cmd = {"env"}, sets = {"HOME=" + test_dir()};
    // A bare HOME drops the default as well as unsetting the variable. HOME=/x instead follows the
    // default in the list, and env lets the later setting win.
    for (const std::string &e : env) {
        if (e.find('=') == std::string::npos) {
            cmd.push_back("-u");
            cmd.push_back(e);
            if (e == "HOME")
                sets[0].clear();
        } else {
            sets.push_back(e);
        }
    }
    for (const std::string &e : sets)
        if (!e.empty())
            cmd.push_back(e);
    cmd.push_back(argv[0].find('/') == std::string::npos ? bin_path(argv[0]) : argv[0]);
    cmd.insert(cmd.end(), argv.begin() + 1, argv.end());
    // A shell around the program waits on a gate that opens once the
    // session is there, writes the program's exit status down (tmux does
    // not always learn it) and keeps the pane: a dead pane's notice would
    // scroll the screen by a line.
    std::string gate = test_path("tmux" + std::to_string(no) + ".gate");
    status_path_ = gate + ".status";
    // The FIFO must exist before the session, because the pane's shell opens it first of all.
    if (mkfifo(gate.c_str(), 0600) != 0)
        return false;
    // The word after the script becomes $0, here the gate, and the rest become "$@", the env
    // command with the program. The script can thus name its files without having paths pasted
    // into it.
    std::vector<std::string> a = {"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                                  std::to_string(rows), "-c", test_dir(), "sh", "-c",
                                  "trap true INT TERM HUP; read _ < \"$0\"; \"$@\"; echo $? > \"$0.status\"; exec sleep infinity",
                                  gate};
    a.insert(a.end(), cmd.begin(), cmd.end());
    if (!tmux(a))
        return false;
    // From here stop has a server to end, even if opening the gate fails below.
    up_ = true;
    // A window's size follows its clients otherwise; there are none.
    tmux({"set-option", "-g", "window-size", "manual"});
    server_pid_ = atoi(query("#{pid}").c_str());
    // Opening for writing blocks until the shell has opened the FIFO for reading, so the newline
    // has a reader. The program starts only after the window size is fixed.
    int fd = open(gate.c_str(), O_WRONLY);
    bool ok = fd >= 0 && write(fd, "\n", 1) == 1;
    if (fd >= 0)
        close(fd);
    // Both sides have opened the FIFO by now, so its name is no longer needed. The status file has
    // a name of its own and is not touched.
    unlink(gate.c_str());
    return ok;
}

std::vector<std::string> TmuxTerm::lines()
{
    std::string out;
    std::vector<std::string> v;
    if (!tmux({"capture-pane", "-p", "-t", "t"}, &out))
        return v;
    size_t k = 0;
    while (k < out.size()) {
        size_t e = out.find('\n', k);
        if (e == std::string::npos)
            e = out.size();
        v.push_back(out.substr(k, e - k));
        k = e + 1;
    }
    return v;
}

// Ends each row with a newline, so a needle may span rows if it contains the line break.
std::string TmuxTerm::text()
{
    std::string s;
    for (const std::string &l : lines())
        s += l + "\n";
    return s;
}

TermScreen TmuxTerm::cells()
{
    std::string out;
    // -e keeps the styles as escape sequences and -N keeps trailing spaces, so coloured blanks at
    // the end of a row become cells too.
    if (!tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}, &out))
        return {};
    return parse(out);
}

// Captures anew for each poll, so the predicate may run many times and should depend only on the
// rows it is given.
bool TmuxTerm::wait_screen(const std::function<bool(const std::vector<std::string> &)> &pred, double timeout_s)
{
    return wait_until([&] { return pred(lines()); }, timeout_s, 0.05);
}

bool TmuxTerm::wait_text(const std::string &needle, double timeout_s)
{
    return wait_until([&] { return text().find(needle) != std::string::npos; }, timeout_s, 0.05);
}

bool TmuxTerm::wait_no_text(const std::string &needle, double timeout_s)
{
    return wait_until([&] { return text().find(needle) == std::string::npos; }, timeout_s, 0.05);
}

// The column is a byte offset here, not a cell: in "éx" the x is at 2, while find_cells gives 1.
bool TmuxTerm::find(const std::string &needle, int *row, int *col)
{
    std::vector<std::string> ls = lines();
    for (size_t r = 0; r < ls.size(); r++) {
        size_t c = ls[r].find(needle);
        if (c != std::string::npos) {
            *row = (int)r;
            *col = (int)c;
            return true;
        }
    }
    return false;
}

// Without -l, tmux looks each string up as a key name; text meant literally goes through type.
bool TmuxTerm::keys(const std::vector<std::string> &names)
{
    std::vector<std::string> a = {"send-keys", "-t", "t"};
    a.insert(a.end(), names.begin(), names.end());
    return tmux(a);
}

bool TmuxTerm::type(const std::string &text)
{
    // "--": text that begins with '-' is no option.
    return tmux({"send-keys", "-t", "t", "-l", "--", text});
}

bool TmuxTerm::resize(int cols, int rows)
{
    return tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

bool TmuxTerm::wait_dead(double timeout_s)
{
    return wait_until([&] { return !read_file(status_path_).empty(); }, timeout_s, 0.05);
}

// Allows five seconds for the status to appear. The predicate stores what it read, so the value
// returned is the very text that passed the test. A death by signal shows as the shell's 128 + n,
// such as 143 for SIGTERM.
int TmuxTerm::exit_status()
{
    std::string st;
    if (!wait_until([&] { return !(st = read_file(status_path_)).empty(); }, 5.0, 0.05))
        return -1;
    return atoi(st.c_str());
}

int TmuxTerm::pane_pid()
{
    // Once the status is written the shell turns into sleep under the same id and has no program
    // left to report.
    if (!read_file(status_path_).empty())
        return 0;
    // The program is the only child of the pane's shell.
    std::string sh = query("#{pane_pid}");
    std::string kids = read_file("/proc/" + sh + "/task/" + sh + "/children");
    return atoi(kids.c_str());
}

bool TmuxTerm::alternate_screen()
{
    return query("#{alternate_on}") == "1";
}

// Leaves the session marked as up, so that stop still has to run and can kill whatever survived.
int TmuxTerm::hang_up()
{
    if (!up_)
        return 0;
    // Both ids are saved before the server ends, as neither can be asked for afterwards.
    hung_shell_ = atoi(query("#{pane_pid}").c_str());
    hung_pid_ = pane_pid();
    tmux({"kill-server"});
    return hung_pid_;
}

void TmuxTerm::stop()
{
    if (!up_)
        return;
    // The pane's shell (or what it became) and the program, by their ids:
    // the server may be gone before it hangs up on them.
    int shell = hung_shell_ ? hung_shell_ : atoi(query("#{pane_pid}").c_str());
    int pid = hung_pid_ ? hung_pid_ : pane_pid();
    tmux({"kill-server"});
    // SIGKILL, since the shell traps the gentler signals. An id of 0 means unknown and is left
    // out, because kill would apply it to the test's own process group.
    for (int p : {pid, shell, server_pid_})
        if (p > 0)
            kill(p, SIGKILL);
    // Clears the saved ids so that a later session on this object does not kill by old ones.
    hung_shell_ = hung_pid_ = 0;
    up_ = false;
}

TmuxTerm::~TmuxTerm()
{
    stop();
}

} // namespace vaktest
