/*
 * Starts the console client in numbered stages, runs its single-threaded loop and undoes the
 * completed stages on exit. Each pass of the loop takes bus messages, then keys, then redraws the
 * whole screen and waits. Messages go to the debug window and the displays, while a key is offered
 * to one module after another until one takes it. The configuration lives in g_conf: it is loaded
 * before the modules start, and a save gathers their settings into a file that replaces the old
 * one in one step.
 */
#include "console.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <curses.h>
#include <panel.h>

#include "cursdialog.h"
#include "debugwin.h"
#include "diag.h"
#include "display.h"
#include "frame.h"
#include "io.h"
#include "libvak2.h"
#include "mainmenu.h"
#include "passwd.h"
#include "status.h"
#include "util.h"
#include "vakmsg.h"
#include "wins.h"

namespace {

// The number of start stages completed, raised after a stage succeeds, or earlier where a failure
// already leaves something to undo.
int g_sys_init = 0;
std::string g_conffile_path;
// This and g_hostoverride point into the strings of g_args or are NULL, so g_args must not change
// after they are set.
const char *g_conffile = NULL;
const char *g_hostoverride = NULL;
CONSOLE_args g_args;

const char kUsage[] = "Usage: vak2.cursclient [-h] [-c FILENAME] [HOSTNAME]\n"
                      "\t-c FILENAME\tLoad configuration from FILENAME\n"
                      "\t\t\t(default: $HOME/.vak2cursclient.conf)\n"
                      "\t-h\t\tDisplay this message\n"
                      "\tHOSTNAME\tHostname to connect to (default: local unix socket)\n";

void exit_handler()
{
    UTIL_atexit_set_signal_mask();
    // Undoes the stages from the last to the first. At 6, for example, the status line goes first,
    // then the dialogs, the windows, the shared I/O, the link and the library.
    if (g_sys_init > 9)
        DEBUG_cleanup();
    if (g_sys_init > 8)
        DISPLAY_cleanup();
    if (g_sys_init > 7)
        MAINMENU_cleanup();
    if (g_sys_init > 6)
        PASSWD_cleanup();
    if (g_sys_init > 5)
        STATUS_cleanup();
    if (g_sys_init > 4)
        CURSDIALOG_cleanup();
    if (g_sys_init > 3)
        WINS_cleanup();
    if (g_sys_init > 2) {
        // Curses has ended: what went into the pipe is readable again.
        DEBUG_release_stderr();
        IO_cleanup();
    }
    if (g_sys_init > 1)
        INST_disconnect(&g_lnk);
    if (g_sys_init > 0)
        LIBVAK_cleanup();
    g_sys_init = 0;
    if (g_conf) {
        CONF_free(g_conf);
        g_conf = NULL;
    }
}

// Does not return: exit runs exit_handler, which restores the terminal if curses was started.
void stage_failed(const char *what)
{
    VAK_NOTE("%s failed to start", what);
    exit(2);
}

} // namespace

// The first word that is not an option is the host and ends the scan: "-c my.conf station -h"
// gives the file and the host but no help. A "-c" with nothing after it is ignored, and of several
// the last one counts.
CONSOLE_args CONSOLE_parse_args(int argc, const char *const *argv)
{
    CONSOLE_args a;
    a.help = FALSE;
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (strcmp(w, "-h") == 0 || strcmp(w, "--help") == 0) {
            a.help = TRUE;
            break;
        }
        if (strcmp(w, "-c") == 0) {
            if (i + 1 < argc)
                a.conffile = argv[++i];
            continue;
        }
        a.host = w;
        break;
    }
    return a;
}

std::string CONSOLE_conf_path(const CONSOLE_args &a)
{
    if (!a.conffile.empty())
        return a.conffile;
    const char *home = getenv("HOME");
    // Without HOME the file is looked for in the current directory.
    return std::string(home ? home : ".") + "/.vak2cursclient.conf";
}

void CONSOLE_advance_tick(FTIME now, FTIME *next_tick)
{
    if (now >= *next_tick) {
        *next_tick = now + 0.2;
        g_tick++;
    }
}

// g_conf is set after the load; when the file cannot be opened or the allocation fails, it keeps
// its old value.
BOOL load_conf_file(void)
{
    FILE *f = fopen(g_conffile_path.c_str(), "r");
    if (!f)
        return FALSE;
    CONF_node *root = CONF_alloc();
    if (!root) {
        fclose(f);
        return FALSE;
    }
    CONF_load(root, f);
    fclose(f);
    g_conf = root;
    return TRUE;
}

// Writes a temporary file beside the target and renames it over it, so a reader finds either the
// old file or the complete new one.
BOOL CONSOLE_write_conf_atomic(const char *path)
{
    // Through a link the file it names is replaced, not the link.
    char resolved[PATH_MAX];
    // realpath fails for a file that does not exist yet; the path is then used as given.
    std::string target = realpath(path, resolved) ? std::string(resolved) : std::string(path);
    struct stat st;
    mode_t mode;
    if (stat(target.c_str(), &st) == 0) {
        // An existing file keeps its permissions; the mask drops the file type bits.
        mode = st.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once. With 022 a new file
        // gets 0644.
        mode_t um = umask(0);
        umask(um);
        mode = 0666 & ~um;
    }
    // In the target's own directory, because rename does not work across file systems.
    std::string tmpl = target + ".XXXXXX";
    // mkstemp writes the chosen name into the template, so it needs a writable, terminated buffer.
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        VAK_NOTE("Unable to write %s: %s", target.c_str(), strerror(errno));
        return FALSE;
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        // A failed fdopen leaves the descriptor open, so it is closed here.
        close(fd);
        unlink(tmp.data());
        return FALSE;
    }
    CONF_write(g_conf, f);
    // The buffer must reach the kernel before fsync can put it on the disk, and both come before
    // the rename so that the new name does not refer to unwritten data. fchmod is needed because
    // mkstemp creates the file with 0600.
    bool ok = fflush(f) == 0 && !ferror(f) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // fclose stands on the left so that it runs even after an earlier failure; its own error
    // counts too.
    ok = (fclose(f) == 0) && ok;
    if (ok && rename(tmp.data(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        VAK_NOTE("Unable to write %s: %s", target.c_str(), strerror(errno));
        unlink(tmp.data());
        return FALSE;
    }
    return TRUE;
}

BOOL save_conf_file(void)
{
    // Without a loaded file there may be no tree yet, so an empty one is made for the modules to
    // save into before it is written.
    if (!g_conf && !(g_conf = CONF_alloc()))
        return FALSE;
    MAINMENU_save_config();
    WINS_save_window_setup();
    PASSWD_save_config();
    return CONSOLE_write_conf_atomic(g_conffile_path.c_str());
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    DEBUG_record_message(pm);
    DISPLAY_handle_message(pm);
}

void distribute_key(int key)
{
    // Sees each key before anyone can take it. After that the order is the priority: an open
    // dialog comes before the windows, and the main menu gets what is left.
    DEBUG_interp_key(key);
    if (CURSDIALOG_keypress(key))
        return;
    if (WINS_keypress(key))
        return;
    if (DEBUG_keypress(key))
        return;
    if (DISPLAY_distribute_keypress(key))
        return;
    MAINMENU_keypress(key);
}

int CONSOLE_main(int argc, char **argv)
{
    g_args = CONSOLE_parse_args(argc, argv);
    if (g_args.help) {
        fputs(kUsage, stderr);
        return 1;
    }
    g_conffile = g_args.conffile.empty() ? NULL : g_args.conffile.c_str();
    g_hostoverride = g_args.host.empty() ? NULL : g_args.host.c_str();
    g_conffile_path = CONSOLE_conf_path(g_args);
    g_tick = 1;
    FTIME next_tick = UTIL_ftime();
    g_sys_init = 0;
    atexit(exit_handler);
    UTIL_exit_signal_poll_setup_hup();

    if (!LIBVAK_init("CURSCLIENT")) {
        VAK_ASSERT_FAILED("LIBVAK_init(\"CURSCLIENT\")");
        exit(1);
    }
    g_sys_init = 1;

    VAKMSG_connect_params mp;
    VAKMSG_init_params(&mp);
    mp.id_str = "CLIENT";
    mp.host_override = g_hostoverride;
    if (!INST_connect(&g_lnk, &mp, NULL, NULL, (SERIALCOM_link *)NULL)) {
        fputs("\n\n *** Failed to connect to server\n\n", stderr);
        exit(1);
    }
    // Raised before the wait, so that the exit handler also disconnects a link that does not come
    // up.
    g_sys_init = 2;
    if (!INST_wait_connected(&g_lnk)) {
        fputs("\n\n *** Failed to connect to server\n\n", stderr);
        exit(1);
    }

    if (!DEBUG_preinit())
        exit(2);
    if (!IO_init()) {
        // Standard error is the pipe now; the exit handler copies it out.
        g_sys_init = 3;
        stage_failed("Shared I/O");
    }
    IO_register_link(&g_lnk.msg_lnk);
    g_sys_init = 3;

    // A missing file is not an error, so the result is ignored. The load comes before the modules
    // start so that they can find their settings.
    load_conf_file();
    MAINMENU_set_save_hook(save_conf_file);

    if (!WINS_init())
        stage_failed("Window manager");
    g_sys_init = 4;
    if (!CURSDIALOG_init())
        stage_failed("Dialog library");
    g_sys_init = 5;
    if (!STATUS_init())
        stage_failed("Status line");
    g_sys_init = 6;
    if (!PASSWD_init())
        stage_failed("Password");
    g_sys_init = 7;
    if (!MAINMENU_init())
        stage_failed("Root menu");
    g_sys_init = 8;
    if (!DISPLAY_init())
        stage_failed("Display framework");
    g_sys_init = 9;
    if (!DEBUG_init())
        stage_failed("Debug window");
    g_sys_init = 10;

    // A lost link or an exit signal ends the loop; returning from main then runs exit_handler.
    while (VAKMSG_test_connected(&g_lnk.msg_lnk) && !UTIL_exit_poll()) {
        VAKMSG_process_messages(&g_lnk.msg_lnk, message_proc, NULL);
        BOOL had_key = CURSKEYS_handle_keys(DEBUG_raw_key, distribute_key);
        erase();
        STATUS_update();
        WINS_update();
        MAINMENU_update();
        DISPLAY_update();
        DEBUG_update();
        CURSDIALOG_update();
        // Puts the panels in stacking order into curses' virtual screen; doupdate then sends just
        // the differences to the terminal, so the full redraw of each pass does not flicker.
        update_panels();
        doupdate();
        // After a key the loop goes round at once to take the next one; otherwise it waits for
        // input, with the same 0.2 as the tick.
        if (had_key)
            UTIL_sched_yield();
        else
            WINS_wait_input(0.2);
        CONSOLE_advance_tick(UTIL_ftime(), &next_tick);
    }
    return 0;
}
