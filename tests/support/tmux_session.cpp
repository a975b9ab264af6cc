/*
 * Drives a tmux server on a socket of its own by building shell command lines and reading their
 * output. The start method launches the program under a wrapper script, which writes the exit
 * status to a file once the program ends. That file, rather than tmux, decides whether the program
 * is dead, so the process id and exit status both depend on it. The screen methods capture the
 * pane afresh on each call and keep no copy. The socket and status paths are set by start, so it
 * must come before the other calls.
 */
#include "tmux_session.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace vaktest {

namespace {

// Closes the quote, adds an escaped quote and opens it again for each single quote inside: it's
// becomes 'it'\''s'. An empty string becomes '', which still counts as one argument.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace

TmuxSession::~TmuxSession()
{
    stop();
}

// Returns only standard output. A failed command mostly shows as an empty string, since its exit
// status is not passed on, so callers test for emptiness.
std::string TmuxSession::tmux(const std::string &args) const
{
    std::string cmd = "tmux -S " + quote(socket_) + " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == NULL)
        return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool TmuxSession::start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int cols,
                        int rows)
{
    // Shared by all sessions in the process, so two of them do not get the same socket, script or
    // status file; the first uses tmux0.
    static int counter = 0;
    std::string n = std::to_string(counter++);
    socket_ = test_path("tmux" + n + ".sock");
    // The program runs under a small shell that notes its exit status.
    rc_path_ = test_path("tmux" + n + ".rc");
    std::string wrapper = test_path("tmux" + n + ".sh");
    // The wrapper catches INT, HUP and TERM so that it outlives them and can still write the
    // status. A caught signal, unlike an ignored one, returns to its default in the program it
    // starts.
    if (!write_test_file("tmux" + n + ".sh", "#!/bin/sh\ntrap : INT HUP TERM\n\"$@\"\necho $? > " + quote(rc_path_) + "\n") ||
        chmod(wrapper.c_str(), 0755) != 0)
        return false;
    // Each word is quoted here for the shell that tmux runs, and the whole line is quoted again
    // below for the shell behind system(). Dropping either layer would split arguments that
    // contain spaces.
    std::string cmd = "exec " + quote(wrapper) + " env";
    for (const std::string &e : env)
        cmd += " " + quote(e);
    for (const std::string &a : argv)
        cmd += " " + quote(a);
    // The escaped semicolons reach tmux as command separators, so one invocation creates the
    // session and sets its options. The pane then remains after the program ends and no status
    // line takes a row.
    std::string args = "-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
                       " -c " + quote(test_dir()) + " " + quote(cmd) + " \\; set-option -g remain-on-exit on \\; set-option -g status off";
    std::string full = "tmux -S " + quote(socket_) + " " + args + " >/dev/null 2>&1";
    if (system(full.c_str()) != 0)
        return false;
    // Set as soon as the server exists, because stop does nothing without it.
    started_ = true;
    // The size is fixed whatever clients attach.
    tmux("set-option -g window-size manual");
    tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    return true;
}

void TmuxSession::stop()
{
    if (!started_)
        return;
    // Both ids are asked for before kill-server, as the server is what supplies them.
    pid_t p = pid();
    std::string s = tmux("display-message -p '#{pane_pid}'");
    pid_t shell = s.empty() ? -1 : (pid_t)atoi(s.c_str());
    tmux("kill-server");
    // The hang-up does not always reach the program: end it by its id, first
    // gently so that it can stop what it started.
    auto gone = [](pid_t q) { return q <= 0 || kill(q, 0) != 0; };
    // The probe with signal 0 sends nothing and only tests for existence. Ids of 0 or below count
    // as gone, because kill would take them as a process group or as every process it may signal.
    if (!gone(p)) {
        kill(p, SIGTERM);
        if (!wait_until([&] { return gone(p); }, 5))
            kill(p, SIGKILL);
    }
    // The wrapper catches the gentler signals, so only SIGKILL is sure to end it.
    if (!gone(shell))
        kill(shell, SIGKILL);
    started_ = false;
}

// With -l tmux types the characters as they are, so "Enter" arrives as five letters; send_key
// would press the key instead. The -- lets the text begin with a dash.
bool TmuxSession::send_text(const std::string &text)
{
    return system(("tmux -S " + quote(socket_) + " send-keys -l -- " + quote(text)).c_str()) == 0;
}

bool TmuxSession::send_key(const std::string &key)
{
    return system(("tmux -S " + quote(socket_) + " send-keys -- " + quote(key)).c_str()) == 0;
}

bool TmuxSession::send_byte(unsigned char b)
{
    char hex[8];
    // Byte 27 becomes 0x1b, which -H takes as a character code rather than a key name.
    snprintf(hex, sizeof hex, "0x%02x", b);
    return system(("tmux -S " + quote(socket_) + " send-keys -H " + hex).c_str()) == 0;
}

std::vector<std::string> TmuxSession::lines() const
{
    std::vector<std::string> out;
    std::string s = tmux("capture-pane -p");
    size_t start = 0;
    // A final newline ends the last row without adding an empty one: "a\n\nb\n" gives three rows,
    // the middle one empty.
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos)
            nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::string TmuxSession::screen() const
{
    return tmux("capture-pane -p");
}

// Walks the capture with a pen holding the current attributes, which carry over from row to row
// until a sequence changes them. Each byte that is drawn becomes one cell. A capture that ends in
// a newline leaves an empty row at the end.
std::vector<std::vector<TmuxCell>> TmuxSession::cells() const
{
    std::string s = tmux("capture-pane -p -e");
    std::vector<std::vector<TmuxCell>> rows(1);
    TmuxCell pen;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\n') {
            rows.emplace_back();
            continue;
        }
        if (c == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t end = s.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string::npos)
                break;
            if (s[end] == 'm') {
                std::string params = s.substr(i + 2, end - i - 2);
                // A sequence without parameters means a reset, the same as 0.
                if (params.empty())
                    params = "0";
                size_t p = 0;
                while (p <= params.size()) {
                    size_t semi = params.find(';', p);
                    if (semi == std::string::npos)
                        semi = params.size();
                    int v = atoi(params.substr(p, semi - p).c_str());
                    if (v == 38 || v == 48) // extended colour: skip its arguments
                        break;
                    if (v == 0)
                        pen = TmuxCell();
                    else if (v == 1)
                        pen.bold = true;
                    else if (v == 4)
                        pen.underline = true;
                    else if (v == 7)
                        pen.reverse = true;
                    else if (v == 22)
                        pen.bold = false;
                    else if (v == 24)
                        pen.underline = false;
                    else if (v == 27)
                        pen.reverse = false;
                    p = semi + 1;
                }
            }
            i = end;
            continue;
        }
        if (c == '\x1b' || c == '\x0e' || c == '\x0f')
            continue;
        TmuxCell cell = pen;
        cell.ch = c;
        rows.back().push_back(cell);
    }
    return rows;
}

bool TmuxSession::wait_screen(const std::string &text, double timeout_s) const
{
    return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout_s, 0.05);
}

bool TmuxSession::wait_gone(const std::string &text, double timeout_s) const
{
    return wait_until([&] { return screen().find(text) == std::string::npos; }, timeout_s, 0.05);
}

// Goes from the pane's shell to its child through Linux's /proc. The result is also -1 while the
// wrapper has not yet started the program.
pid_t TmuxSession::pid() const
{
    if (dead())
        return -1;
    std::string s = tmux("display-message -p '#{pane_pid}'");
    if (s.empty())
        return -1;
    // The wrapper's only child.
    std::string shell = std::to_string(atoi(s.c_str()));
    std::string kids = read_file("/proc/" + shell + "/task/" + shell + "/children");
    return kids.empty() ? -1 : (pid_t)atoi(kids.c_str());
}

bool TmuxSession::dead() const
{
    // The shell's redirection creates the file before echo fills it, so existence alone would
    // report an end with no status to read.
    return access(rc_path_.c_str(), F_OK) == 0 && !read_file(rc_path_).empty();
}

int TmuxSession::exit_status() const
{
    if (!dead())
        return -1;
    int rc = atoi(read_file(rc_path_).c_str());
    // Shells report death by signal n as 128 + n: SIGTERM gives 143 and so -1 here, while a plain
    // exit with 3 stays 3.
    return rc > 128 ? -1 : rc;
}

bool TmuxSession::alternate_on() const
{
    // A prefix test, because the answer ends in a newline.
    return tmux("display-message -p '#{alternate_on}'").rfind("1", 0) == 0;
}

} // namespace vaktest
