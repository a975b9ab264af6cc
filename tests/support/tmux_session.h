// A full-screen program in a tmux session of fixed size on a private socket:
// keys in with send-keys, the screen back with capture-pane (text, and the
// bold, underline and reverse attributes of every cell). The pane stays
// after the program ends, so its exit status and the terminal state can be
// read.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "wait_until.h"

namespace vaktest {

struct TmuxCell {
    char ch = ' ';
    bool bold = false, underline = false, reverse = false;
};

class TmuxSession {
public:
    TmuxSession() = default;
    ~TmuxSession();
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    // Runs argv (under a small shell that notes its exit status) with the
    // extra "NAME=value" variables, in a cols x rows pane, in the test
    // directory, where the socket lives too.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int cols = 80,
               int rows = 24);
    void stop();

    // Literal text, or tmux key names ("C-c", "Enter", "F1") with literal=false.
    bool send_text(const std::string &text);
    bool send_key(const std::string &key);
    // Raw bytes in hexadecimal, one key each, for control codes.
    bool send_byte(unsigned char b);

    std::vector<std::string> lines() const;
    std::string screen() const;
    std::vector<std::vector<TmuxCell>> cells() const;
    bool wait_screen(const std::string &text, double timeout_s = kDeadline) const;
    bool wait_gone(const std::string &text, double timeout_s = kDeadline) const;

    // The program's process id, -1 once it ended.
    pid_t pid() const;
    bool dead() const;
    // Exit status of the ended program; -1 when a signal ended it or it runs.
    int exit_status() const;
    // The program left the terminal's alternate screen.
    bool alternate_on() const;

    std::string tmux(const std::string &args) const;

private:
    std::string socket_;
    std::string rc_path_;
    bool started_ = false;
};

} // namespace vaktest
