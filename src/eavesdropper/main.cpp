// vak2.eavesdropper: watch and talk to a serial port shared by the serial
// daemon. Reads no arguments; not on the message bus.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <panel.h>
#include <unistd.h>

#include "conf.h"
#include "cursdialog.h"
#include "datafilter.h"
#include "diag.h"
#include "eavesdropper.h"
#include "libvak2.h"
#include "util.h"



namespace {

// Runs the curses front end: it brings the subsystems up in a fixed order, then loops over keys,
// port traffic, replay and redraw until an exit is requested. The stage number records how far
// start-up got, so the exit handler undoes just the steps that succeeded, in reverse order. Keys
// go to an open dialog first, then to the control shortcuts, and what is left goes to the active
// data filter. Each pass also reports whether anything happened, and that decides between yielding
// and sleeping.
enum STAGE {
    STAGE_NONE = 0,
    STAGE_SIGNALS,
    STAGE_LIBRARY,
    STAGE_CONF,
    STAGE_STDERR,
    STAGE_CURSES,
    STAGE_DIALOGS,
    STAGE_FILTERS,
    STAGE_DISK,
    STAGE_SER,
};

int g_stage = STAGE_NONE;
// Passes that only yield after the last activity.
constexpr int k_busy_passes = 9;
// An idle pass sleeps this long so that an idle eavesdropper neither holds a
// core nor floods the daemon with fetches.
constexpr double k_idle_sleep = 0.01;
constexpr double k_tick_period = 0.2;

// Runs on a return from main as well as on exit(), so a failed start-up is unwound by the same
// code. Clearing g_stage at the end makes a repeated call do nothing.
void atexit_cleanup(void)
{
    UTIL_atexit_set_signal_mask();
    if (g_stage >= STAGE_SER)
        SER_cleanup();
    if (g_stage >= STAGE_DISK)
        DISK_cleanup();
    if (g_stage >= STAGE_FILTERS)
        DATAFILTER_cleanup();
    if (g_stage >= STAGE_DIALOGS)
        CURSDIALOG_cleanup();
    if (g_stage >= STAGE_CURSES)
        endwin();
    if (g_stage >= STAGE_LIBRARY)
        LIBVAK_cleanup();
    g_stage = STAGE_NONE;
}

void show_help(void)
{
    static const char *const lines[] = {
        "Press ENTER, CTRL-H, or CTRL-W to close this window",
        "      CTRL-C, to quit",
        "      CTRL-P to change serial port",
        "      CTRL-O to change serial port options",
        "      CTRL-F to change data filter",
        "      CTRL-R to reset the serial port",
        "      CTRL-N to reconnect",
        "      CTRL-X to toggle exclusive mode",
        "      CTRL-D to show disk config",
    };
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, "Help", 32, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    // The bound must match the number of entries in lines; the labels fill rows 1 to 9 and the
    // button sits at row 11.
    for (int i = 0; i < 9; i++)
        CURSDIALOG_add_label(d, 1, 1 + i, 0, 0, lines[i]);
    // The only button has the focus, so ENTER presses it; CTRL-W closes any
    // dialog.
    CURSDIALOG_add_button(d, 1, 11, 0, CURSDIALOG_BUTTON_CLOSING, 8, "CLOSE", CURSDIALOG_DEFAULT_button_close, NULL,
                          0, NULL);
}

BOOL g_key_read = FALSE;

void distribute_key(int key)
{
    // Set before the dialogs see the key, so a key they consume still counts as activity in the
    // main loop.
    g_key_read = TRUE;
    if (CURSDIALOG_keypress(key))
        return;
    // A control key arrives as its letter's place in the alphabet: CTRL-D is 4 and CTRL-X is 24.
    // CTRL-C has no case because cbreak mode leaves it to raise SIGINT.
    switch (key) {
    case 4:
        DISK_show_options();
        break;
    case 6:
        DATAFILTER_showselection(NULL, NULL);
        break;
    case 8:
    case KEY_F(1):
        show_help();
        break;
    case 14:
        SER_reconnect();
        break;
    case 15:
        SER_show_port_options();
        break;
    case 16:
        SER_show_port_selector();
        break;
    case 18:
        SER_reset_port();
        break;
    case 24:
        SER_toggle_exclusive();
        break;
    default:
        DATAFILTER_keypress(key);
        break;
    }
}

void draw_bottom_bar(void)
{
    int y = LINES - 1;
    attrset(A_REVERSE);
    move(y, 0);
    for (int x = 0; x < COLS; x++)
        addch(' ');
    char left[256];
    snprintf(left, sizeof left, "Port: %s | Mode: %s%s%s%s", SER_getopenport(), DATAFILTER_getselectedname(),
             SER_getexclusive() ? " | Exclusive" : "", DISK_logging() ? " | Logging" : "",
             DISK_readingfile() ? " | Replaying" : "");
    mvaddnstr(y, 0, left, COLS);
    const char *right = "Help: CTRL-H";
    // With 80 columns the 12-character hint starts at 67 and leaves the last column blank. It is
    // drawn after the left text and so covers its end on a narrow screen; below 13 columns it is
    // dropped.
    int x = COLS - 1 - (int)strlen(right);
    if (x >= 0)
        mvaddstr(y, x, right);
    attrset(A_NORMAL);
}

} // namespace

int main(int, char **)
{
    atexit(atexit_cleanup);
    UTIL_exit_signal_poll_setup_hup();
    g_tick = 1;
    g_stage = STAGE_SIGNALS;

    VAK_STAGE(LIBVAK_init("EAVESDROPPER"), "LIBVAK_init(\"EAVESDROPPER\")", 1);
    g_stage = STAGE_LIBRARY;

    CONF_node *conf = CONF_get_default();
    g_stage = STAGE_CONF;

    // Done before curses starts, so that text written to stderr cannot spoil the screen. Child
    // processes inherit the redirection.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    g_stage = STAGE_STDERR;

    if (initscr() == NULL)
        return 2;
    g_stage = STAGE_CURSES;
    cbreak();
    noecho();
    // Lets curses report ENTER as a carriage return instead of translating it to a newline.
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    curs_set(0);
    attrset(A_NORMAL);
    // Reading a key must not wait, because the same loop also serves the port and the replay.
    nodelay(stdscr, TRUE);

    BOOL ok = CURSDIALOG_init();
    if (ok)
        g_stage = STAGE_DIALOGS;
    // The && skips every later init once one has failed, and g_stage then stays at the last step
    // that worked.
    ok = ok && DATAFILTER_init();
    if (ok)
        g_stage = STAGE_FILTERS;
    ok = ok && DISK_init();
    if (ok)
        g_stage = STAGE_DISK;
    ok = ok && SER_init(conf);
    if (ok)
        g_stage = STAGE_SER;
    // SER_init has copied the ports it needs by now, and freeing before the ok test covers the
    // failure path too.
    if (conf != NULL)
        CONF_free(conf);
    if (!ok)
        return 2;

    int quiet = 0;
    FTIME last_tick = UTIL_ftime();
    while (!UTIL_exit_poll()) {
        g_key_read = FALSE;
        CURSKEYS_handle_keys(NULL, distribute_key);
        BOOL activity = g_key_read;
        if (SER_think())
            activity = TRUE;
        if (DISK_frame())
            activity = TRUE;

        erase();
        DATAFILTER_redraw();
        draw_bottom_bar();
        // The base screen is staged before the panels that lie over it, and one doupdate sends the
        // combined change, so the erase never shows.
        wnoutrefresh(stdscr);
        CURSDIALOG_update();
        update_panels();
        doupdate();

        if (activity)
            quiet = 0;
        else if (quiet <= k_busy_passes)
            quiet++;
        if (quiet <= k_busy_passes)
            UTIL_sched_yield();
        else
            UTIL_fsleep(k_idle_sleep);

        FTIME now = UTIL_ftime();
        if (now - last_tick >= k_tick_period) {
            g_tick++;
            // Restarting from now rather than adding the period means a long pass yields one tick,
            // not a burst to catch up.
            last_tick = now;
        }
    }
    return 0;
}
