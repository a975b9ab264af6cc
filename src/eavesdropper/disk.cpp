// The traffic log and the replay file.
#include <cstring>
#include <curses.h>

#include "cursdialog.h"
#include "datafilter.h"
#include "eavesdropper.h"
#include "util.h"

namespace {

// Keeps an append-only traffic log and a replay file, both driven from curses dialogs and sharing
// one state struct. The log dialog edits a wanted name and an enable flag, and the log is opened
// or closed to match when APPLY is pressed. Traffic handed in is filtered by its source and
// written while the log is open. A replay started from its own dialog advances one step per
// DISK_frame call until the filter or the end of the file stops it. A NULL file pointer means that
// side is off.
struct {
    FILE *log = NULL;
    FILE *replay = NULL;
    BOOL enabled = FALSE;
    BOOL log_echo = FALSE;
    BOOL log_local = FALSE;
    char log_name[256] = "eavesdropper.log";
    char applied_name[256] = "/dev/null";
    char replay_name[256] = "";
} g_disk;

// Resetting the pointer makes a second close harmless and turns the matching state query to FALSE.
void close_file(FILE **f)
{
    if (*f != NULL)
        fclose(*f);
    *f = NULL;
}

void take_log_name(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *)
{
    UTIL_strncpynt(g_disk.log_name, text, 64);
}

void take_replay_name(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *)
{
    UTIL_strncpynt(g_disk.replay_name, text, 64);
}

void replay_start(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // A running replay is closed first, so START with an empty name just stops it. A name that
    // cannot be opened leaves the pointer NULL, which also means no replay.
    close_file(&g_disk.replay);
    if (g_disk.replay_name[0] != 0)
        g_disk.replay = fopen(g_disk.replay_name, "r");
}

void open_replay(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *)
{
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, "Replay file", 48, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    CURSDIALOG_add_entry(d, 1, 1, 40, 0, 0, "File: ", g_disk.replay_name, 63, take_replay_name, NULL, 0, NULL);
    CURSDIALOG_add_button(d, 1, 3, 0, CURSDIALOG_BUTTON_CLOSING, 0, "CANCEL", CURSDIALOG_DEFAULT_button_close, NULL,
                          0, NULL);
    CURSDIALOG_add_button(d, 1, 4, 0, CURSDIALOG_BUTTON_CLOSING, 0, "START", replay_start, NULL, 0, NULL);
}

void apply(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    BOOL open = g_disk.log != NULL;
    // Reopens only if the name or the open state differs from what is wanted. After a failed fopen
    // the log is still closed while enabled is TRUE, so pressing APPLY again retries even with the
    // same name.
    if (strcmp(g_disk.log_name, g_disk.applied_name) == 0 && open == g_disk.enabled)
        return;
    close_file(&g_disk.log);
    if (g_disk.enabled)
        g_disk.log = fopen(g_disk.log_name, "a");
    UTIL_strncpynt(g_disk.applied_name, g_disk.log_name, sizeof g_disk.applied_name);
}

} // namespace

unsigned long g_tick = 1;

BOOL DISK_init(void)
{
    return TRUE;
}

void DISK_cleanup(void)
{
    close_file(&g_disk.log);
    close_file(&g_disk.replay);
}

void DISK_accept_data(const BYTE *bytes, size_t count, int source)
{
    if (g_disk.log == NULL || count == 0)
        return;
    // Remote data is logged whenever the log is open; the two echo kinds each need their own flag
    // as well.
    if (source == DISK_SOURCE_ECHO && !g_disk.log_echo)
        return;
    if (source == DISK_SOURCE_LOCAL_ECHO && !g_disk.log_local)
        return;
    fwrite(bytes, 1, count, g_disk.log);
    // Flushing on every call lets another program follow the log as it grows.
    fflush(g_disk.log);
}

BOOL DISK_readingfile(void)
{
    return g_disk.replay != NULL;
}

BOOL DISK_logging(void)
{
    return g_disk.log != NULL;
}

BOOL DISK_frame(void)
{
    if (g_disk.replay == NULL)
        return FALSE;
    // feof turns true only after a read has hit the end, so it is tested after the step. The step
    // that closes the file still returns TRUE and counts as activity.
    if (!DATAFILTER_diskproc(g_disk.replay) || feof(g_disk.replay))
        close_file(&g_disk.replay);
    return TRUE;
}

void DISK_show_options(void)
{
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, "Disk options", 64, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    DF_add_toggle(d, 1, 1, &g_disk.enabled, "Enable logging");
    CURSDIALOG_add_entry(d, 1, 2, 48, 0, 0, "     Log file: ", g_disk.log_name, 63, take_log_name, NULL, 0, NULL);
    DF_add_toggle(d, 1, 3, &g_disk.log_echo, " Log external echo");
    DF_add_toggle(d, 1, 4, &g_disk.log_local, " Log local echo");
    CURSDIALOG_add_button(d, 1, 6, 0, CURSDIALOG_BUTTON_LINE, 0, " -> Replay file", open_replay, NULL, 0, NULL);
    CURSDIALOG_add_button(d, 1, 8, 0, CURSDIALOG_BUTTON_CLOSING, 0, "APPLY", apply, NULL, 0, NULL);
}
