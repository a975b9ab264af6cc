/*
 * Brings up a server, a bus probe and a terminal console for a test, then drives the console by
 * keys and judges it by its screen. The station must come up before the console, and a step that
 * fails returns false at once, so that the following ones do not run. The helpers below either
 * poll the terminal with wait_until or look at one capture. The frame helpers take lines already
 * captured, so a box and the rows read from it belong to the same capture.
 */
#include "console_station.h"

#include <algorithm>
#include <cstring>

#include "harness.h"
#include "station.h"
#include "wait_until.h"

#include <csignal>
#include <sys/stat.h>
#include "vakmsg.h"

namespace vaktest {

bool ConsoleStation::start_station(const std::string &server_conf, const std::string &probe_name)
{
    log_dir = test_path("log");
    // The result is not checked, so a directory that already exists is no error; a log_dir that
    // could not be made does not stop the start here.
    mkdir(log_dir.c_str(), 0755);
    if (!write_vak_conf("Disk;StationID,tst\nDisk;LogDir," + log_dir + "\n" + server_conf))
        return false;
    if (!start_server(server))
        return false;
    return probe.connect(probe_name);
}

std::string ConsoleStation::conf_path() const
{
    return test_path("console.conf");
}

bool ConsoleStation::start_console(const std::string &console_conf, const std::vector<std::string> &args,
                                   const std::vector<std::string> &env)
{
    if (!write_test_file("console.conf", console_conf))
        return false;
    std::vector<std::string> argv = {"vak2.cursclient", "-c", conf_path()};
    // The caller's arguments come after -c, and the clock text in the last step means the console
    // has drawn its status line, so keys sent after a true return meet a running screen.
    argv.insert(argv.end(), args.begin(), args.end());
    return term.start(argv, env) && term.wait_text(kConsoleClock);
}

bool ConsoleStation::start(const std::string &console_conf, const std::string &server_conf)
{
    return start_station(server_conf) && start_console(console_conf);
}

bool ConsoleStation::stop_console()
{
    int pid = term.pane_pid();
    // kill with 0 would signal the test's own process group and with -1 every process it may
    // signal, so a pane without a pid is skipped.
    if (pid > 0)
        kill(pid, SIGTERM);
    return term.wait_dead();
}

bool ConsoleStation::status_cell(char c, TermCell *out)
{
    TermScreen s = term.cells();
    if (s.empty())
        return false;
    // The status line is the last screen row. The leftmost cell with that character wins, and *out
    // is left alone when there is none.
    for (const TermCell &cell : s.back())
        if (cell.ch == std::string(1, c)) {
            *out = cell;
            return true;
        }
    return false;
}

void ConsoleStation::register_instrument(BusProbe &p, const char *type, const char *display_name, char id_ch)
{
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    strncpy(ii.type, type, sizeof ii.type - 1);
    strncpy(ii.display_name, display_name, sizeof ii.display_name - 1);
    ii.id_ch = id_ch;
    VAKMSG_register_instrument(p.link(), &ii);
}

bool console_menu_choose(TmuxTerm &term, const std::string &label)
{
    if (!term.keys({"Enter"}) || !term.wait_text(label))
        return false;
    return console_focus_and_press(term, label);
}

bool console_looks(TmuxTerm &term, const std::string &text, int fg, int bg)
{
    // Each poll finds the text again, so position and colours come from the same look even when
    // the text moves between polls.
    return wait_until([&] {
        TermCell c;
        return term.cell_of(text, &c) && c.fg == fg && c.bg == bg;
    });
}

bool console_blinks(TmuxTerm &term, const std::string &text)
{
    constexpr int red = 1, blue = 4;
    bool bold = false, plain = false;
    wait_until([&] {
        TermCell c;
        // Each look adds to one of the two flags, and they outlive the polls: the text has to be
        // seen once in each state, in either order.
        if (term.cell_of(text, &c) && c.fg == red && c.bg == blue)
            (c.bold ? bold : plain) = true;
        return bold && plain;
    });
    return bold && plain;
}

namespace {

// Gives 0 for a place outside the capture. As 0 matches no frame letter, the walks along a border
// end at the screen's edge without checks of their own.
char at(const std::vector<std::string> &lines, int r, int c)
{
    if (r < 0 || r >= (int)lines.size() || c < 0 || c >= (int)lines[r].size())
        return 0;
    return lines[r][c];
}

bool box_from(const std::vector<std::string> &lines, int r, int left, int right, ConsoleBox *out)
{
    // Side lines, or a rule across the window joined to them by tees.
    int y = r + 1;
    // With the top border on row 2, sides on rows 3 and 4 and the bottom on row 5, the loop stops
    // at y = 5 and the box has 5 - 2 + 1 = 4 rows. A 't' on the left needs a 'u' on the right.
    for (char c = at(lines, y, left); c == 'x' || c == 't'; c = at(lines, ++y, left))
        if (at(lines, y, right) != (c == 'x' ? 'x' : 'u'))
            return false;
    if (at(lines, y, left) != 'm' || at(lines, y, right) != 'j')
        return false;
    *out = {r, left, right - left + 1, y - r + 1};
    return true;
}

} // namespace

bool console_box(const std::vector<std::string> &lines, const std::string &title, ConsoleBox *out)
{
    for (int r = 0; r < (int)lines.size(); r++) {
        const std::string &l = lines[r];
        // The title may also stand in plain text, so each place it occurs is tried until one lies
        // in a whole border. In "lqqMenuqk" it is found at 3; left walks from 2 to 0, right from 7
        // to 8, which gives 9 columns.
        for (size_t p = l.find(title); p != std::string::npos; p = l.find(title, p + 1)) {
            int left = (int)p - 1, right = (int)(p + title.size());
            while (at(lines, r, left) == 'q')
                left--;
            while (at(lines, r, right) == 'q')
                right++;
            if (at(lines, r, left) == 'l' && at(lines, r, right) == 'k' && box_from(lines, r, left, right, out))
                return true;
        }
    }
    return false;
}

std::string console_box_row(const std::vector<std::string> &lines, const ConsoleBox &b, int r)
{
    // Row 0 is the top border, so the first inside row is 1. A row off the capture or too short to
    // reach the inside gives an empty string.
    int y = b.row + r;
    if (y < 0 || y >= (int)lines.size() || b.col + 1 >= (int)lines[y].size())
        return "";
    return lines[y].substr((size_t)b.col + 1, (size_t)std::max(0, b.cols - 2));
}

std::string console_line_with(TmuxTerm &term, const std::string &label)
{
    for (const std::string &l : term.lines())
        if (l.find(label) != std::string::npos)
            return l;
    return "";
}

NET_IO_MultiReal console_io_values(const std::vector<std::pair<const char *, double>> &v)
{
    NET_IO_MultiReal m;
    // Zeroing first ends each name with a 0 even when strncpy fills all the bytes it may, and
    // leaves unused channels at zero.
    memset(&m, 0, sizeof m);
    for (size_t i = 0; i < v.size() && i < sizeof m.chans / sizeof m.chans[0]; i++) {
        strncpy(m.chans[i].name, v[i].first, sizeof m.chans[i].name - 1);
        m.chans[i].val = v[i].second;
    }
    m.n = (DWORD)v.size();
    return m;
}

bool console_focus_and_press(TmuxTerm &term, const std::string &label)
{
    // The focused button is drawn bold: walk down until it is the label's.
    for (int i = 0; i < 64; i++) {
        TermCell c;
        // The first look waits longer, as the dialog may still be opening; each later one gives
        // the screen time to follow a Down. After 64 places without a bold label the search gives
        // up.
        if (wait_until([&] { return term.cell_of(label, &c) && c.bold; }, i == 0 ? 1.0 : 0.6, 0.05))
            return term.keys({"Enter"});
        if (!term.keys({"Down"}))
            return false;
    }
    return false;
}

} // namespace vaktest
