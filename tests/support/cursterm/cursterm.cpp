/*
 * Gives curses a pseudo-terminal in place of a real one, so a test can type keys and read the
 * screen back. The constructor opens the pair and starts a thread that discards what curses sends
 * to the master. The screen readers use curscr instead, so paint has to run before they see new
 * drawing. They are static and follow whichever curses screen is current.
 */
#include "cursterm.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <panel.h>

#include <vector>

namespace vaktest {

CursPty::CursPty(int rows, int cols)
{
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    // A failure here leaves out_ null and the thread unstarted, which ok() reports and the
    // destructor copes with.
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
        return;
    in_ = fdopen(slave_, "r");
    // Each stream gets a descriptor of its own, so closing one does not close the other's.
    int out_fd = dup(slave_);
    out_ = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
    drain_ = std::thread([this] {
        char buf[4096];
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            // The 50 ms limit lets the loop notice stop_ when nothing is being drawn.
            if (poll(&p, 1, 50) > 0 && read(master_, buf, sizeof buf) <= 0)
                break;
        }
    });
}

CursPty::~CursPty()
{
    // The order matters: endwin still writes to the terminal, so the thread must be draining then,
    // and the master is closed after the join because the thread reads it.
    end_curses();
    stop_ = true;
    if (drain_.joinable())
        drain_.join();
    if (out_)
        fclose(out_);
    if (in_)
        fclose(in_);
    else if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

bool CursPty::start_curses()
{
    if (!ok())
        return false;
    screen_ = newterm(term_type(), out_, in_);
    if (!screen_)
        return false;
    set_term(screen_);
    start_color();
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    return true;
}

void CursPty::end_curses()
{
    if (!screen_)
        return;
    // As the window manager does: no delscreen, which loses a block of the
    // panel library; curses keeps the screen listed until the exit.
    endwin();
    screen_ = nullptr;
}

bool CursPty::keys(const std::string &bytes)
{
    if (write(master_, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        return false;
    // Without cbreak mode the terminal holds typed bytes back until a line end, and this would
    // wait its full ten seconds. Input left unread from before also counts as ready.
    struct pollfd p = {slave_, POLLIN, 0};
    return poll(&p, 1, 10000) > 0;
}

void CursPty::resize(int rows, int cols)
{
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    ioctl(master_, TIOCSWINSZ, &ws);
}

void CursPty::paint()
{
    // This prepares the virtual screen alone; doupdate then brings curscr up to date.
    update_panels();
    doupdate();
}

std::string CursPty::row(int y)
{
    int w = getmaxx(curscr);
    // One cell more than the width, for the 0 that ends the copy. A row off the screen gives a
    // negative count and so an empty string.
    std::vector<chtype> cells((size_t)w + 1, 0);
    int n = mvwinchnstr(curscr, y, 0, cells.data(), w);
    std::string s;
    for (int i = 0; i < n; i++) {
        chtype c = cells[(size_t)i];
        // Line drawing shows as '+', '-', '|', as the tests want plain text.
        if (c & A_ALTCHARSET) {
            char a = (char)(c & A_CHARTEXT);
            s += a == 'x' ? '|' : (a == 'q' ? '-' : '+');
        } else {
            s += (char)(c & A_CHARTEXT);
        }
    }
    return s;
}

chtype CursPty::cell(int y, int x)
{
    // The zeros are also the answer for a place off the screen.
    chtype c[2] = {0, 0}; // the call ends what it copies with a 0
    mvwinchnstr(curscr, y, x, c, 1);
    return c[0];
}

bool CursPty::find(const std::string &text, int *y, int *x)
{
    for (int r = 0; r < getmaxy(curscr); r++) {
        // Each cell gives one character, so the index in the string is the screen column. Text
        // that runs over two rows is not found.
        size_t at = row(r).find(text);
        if (at != std::string::npos) {
            if (y)
                *y = r;
            if (x)
                *x = (int)at;
            return true;
        }
    }
    return false;
}

std::string CursPty::screen_text()
{
    std::string s;
    for (int r = 0; r < getmaxy(curscr); r++)
        s += row(r) + "\n";
    return s;
}

} // namespace vaktest
