// The operator console under test: the server in the namespace harness, a
// bus probe, and vak2.cursclient in a tmux session (100 by 40) with its own
// configuration file, so that a display test is a few lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "busprobe.h"
#include "net_ds/io.h"
#include "net_ds/server.h"
#include "proc.h"
#include "tmuxterm.h"

namespace vaktest {

// Opens the console's root menu and chooses an entry by its label.
bool console_menu_choose(TmuxTerm &term, const std::string &label);
// In the open dialog: moves the focus down to the button with that label
// and presses it.
bool console_focus_and_press(TmuxTerm &term, const std::string &label);

// Waits until the text shows in those colours.
bool console_looks(TmuxTerm &term, const std::string &text, int fg, int bg);
// Waits until the text has been seen blinking: red on blue, both bold and
// plain.
bool console_blinks(TmuxTerm &term, const std::string &text);

// A window's frame as the screen shows it; the capture gives the
// line-drawing characters as their letters (l q k / x, t u / m j).
struct ConsoleBox {
    int row = -1, col = -1; // the top left corner
    int cols = 0, rows = 0;
};
// The window whose top border holds title, when its corners and both side
// lines are whole.
bool console_box(const std::vector<std::string> &lines, const std::string &title, ConsoleBox *out);
// The inside of row r of the box (between its side lines).
std::string console_box_row(const std::vector<std::string> &lines, const ConsoleBox &b, int r);

// The first screen line that holds label, empty when none does.
std::string console_line_with(TmuxTerm &term, const std::string &label);
// An I/O message payload of named values, as a publisher sends it.
NET_IO_MultiReal console_io_values(const std::vector<std::pair<const char *, double>> &v);

class ConsoleStation {
public:
    // Writes vak.conf (server_conf added), starts the server and the probe.
    bool start_station(const std::string &server_conf = "", const std::string &probe_name = "PROBE");
    // Starts the console with "-c <test dir>/console.conf" (holding
    // console_conf) and args after it, and waits for its status line.
    bool start_console(const std::string &console_conf = "", const std::vector<std::string> &args = {},
                       const std::vector<std::string> &env = {});
    // Both.
    bool start(const std::string &console_conf = "", const std::string &server_conf = "");
    // Ends the console with SIGTERM and waits for the dead pane.
    bool stop_console();

    // Registers an instrument on a link, as a client's skeleton does.
    static void register_instrument(BusProbe &p, const char *type, const char *display_name, char id_ch);
    bool menu_choose(const std::string &label) { return console_menu_choose(term, label); }
    bool focus_and_press(const std::string &label) { return console_focus_and_press(term, label); }

    std::string conf_path() const;
    // The status line's cell of that character, with its colour.
    bool status_cell(char c, TermCell *out);

    std::string log_dir; // the server's monitor log
    Process server;
    BusProbe probe;
    TmuxTerm term;
};

// The console's own wait: the UTC clock of the status line.
constexpr const char *kConsoleClock = "UTC: ";

} // namespace vaktest
