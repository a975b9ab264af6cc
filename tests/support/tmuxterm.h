// A program in a real terminal: a tmux session of fixed size on a private
// socket in the test directory, with its own configuration (no status
// line, the pane kept after the program ends). The screen is read with
// capture-pane, as text or as cells with colour and bold, polled to a
// deadline; keys go in with send-keys.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wait_until.h"

namespace vaktest {

struct TermCell {
    std::string ch; // one UTF-8 character
    int fg = -1;    // colour number, -1 the default
    int bg = -1;
    bool bold = false;
};

typedef std::vector<std::vector<TermCell>> TermScreen;

class TmuxTerm {
public:
    TmuxTerm() = default;
    ~TmuxTerm();
    TmuxTerm(const TmuxTerm &) = delete;
    TmuxTerm &operator=(const TmuxTerm &) = delete;

    // Runs argv (argv[0] a program of the build's bin directory, or a path
    // with '/') in a new session of cols by rows, in the test directory.
    // env: "NAME=value" sets, a bare "NAME" removes; HOME is the test
    // directory unless env says otherwise.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}, int cols = 100,
               int rows = 40);
    // The screen as text, one string a row.
    std::vector<std::string> lines();
    std::string text();
    // The screen with attributes (capture-pane -e).
    TermScreen cells();
    bool wait_text(const std::string &needle, double timeout_s = kDeadline);
    bool wait_no_text(const std::string &needle, double timeout_s = kDeadline);
    bool wait_screen(const std::function<bool(const std::vector<std::string> &)> &pred,
                     double timeout_s = kDeadline);
    // tmux key names ("Enter", "Escape", "M-d", "F5", "C-c") or, literal,
    // the characters of a text.
    bool keys(const std::vector<std::string> &names);
    bool type(const std::string &text);
    bool resize(int cols, int rows);
    // The pane's program has ended; its exit status (-1 unknown).
    bool wait_dead(double timeout_s = kDeadline);
    int exit_status();
    // The program's process id (0 once it has gone).
    int pane_pid();
    // Closes the terminal under the program as a hang-up does (the tmux
    // server ends); the pane's shell ignores the hang-up, so the program
    // gets no SIGHUP. wait_dead and exit_status still work; the program's
    // id, taken before, is returned.
    int hang_up();
    bool alternate_screen();
    // Where the text first shows, as row and column; false when it does not.
    bool find(const std::string &needle, int *row, int *col);
    void stop();

    // Capture text with escape sequences to cells (exposed for the tests).
    static TermScreen parse(const std::string &captured);
    // Where the text first shows in a screen of cells, as row and cell
    // column; false when it does not.
    static bool find_cells(const TermScreen &s, const std::string &needle, int *row, int *col);
    // The cell where the text begins, as drawn now (false when absent).
    bool cell_of(const std::string &needle, TermCell *out);

private:
    bool tmux(const std::vector<std::string> &args, std::string *out = nullptr);
    std::string query(const std::string &format);
    std::string sock_;
    std::string conf_;
    std::string status_path_;
    bool up_ = false;
    int server_pid_ = 0;
    int hung_shell_ = 0, hung_pid_ = 0; // kept for stop after a hang-up
};

} // namespace vaktest
