// A curses screen on a pseudo-terminal, for tests of the dialog library and
// the console frame without a real terminal: keys are written to the
// master, what the program drew is read back from curscr. A thread drains
// the master so that drawing never blocks.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <curses.h>

namespace vaktest {

class CursPty {
public:
    explicit CursPty(int rows = 24, int cols = 80);
    ~CursPty();
    CursPty(const CursPty &) = delete;
    CursPty &operator=(const CursPty &) = delete;

    bool ok() const { return out_ != nullptr; }
    FILE *in() const { return in_; }
    FILE *out() const { return out_; }
    static const char *term_type() { return "xterm"; }

    // newterm with the window manager's terminal settings, for tests that
    // do not start it; ended by end_curses or the destructor.
    bool start_curses();
    void end_curses();

    // Writes bytes as typed keys in one write and waits until the program
    // side can read them.
    bool keys(const std::string &bytes);
    // The terminal's new size, as a window change does it.
    void resize(int rows, int cols);

    // Refreshes the panels and the screen.
    static void paint();
    // The screen as the terminal shows it.
    static std::string row(int y);
    static chtype cell(int y, int x);
    static bool find(const std::string &text, int *y = nullptr, int *x = nullptr);
    static std::string screen_text();

private:
    int master_ = -1, slave_ = -1;
    FILE *in_ = nullptr, *out_ = nullptr;
    SCREEN *screen_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

} // namespace vaktest
