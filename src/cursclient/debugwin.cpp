/*
 * Gathers what helps to watch the running console and draws it in one 72 by 19 curses window.
 * DEBUG_preinit makes descriptor 2 the write end of a pipe; DEBUG_update moves lines from that
 * pipe into a ring and then redraws the window, while the key and message recorders fill their own
 * buffers between redraws. DEBUG_preinit also clears these buffers, so it has to run before
 * anything is recorded. DEBUG_release_stderr ends the redirection and prints what was still
 * waiting in the pipe.
 */
#include "debugwin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <curses.h>

#include "cursdialog.h"
#include "diag.h"
#include "frame.h"
#include "util.h"
#include "vakfile.h"

namespace {

// The read end of the pipe. It stays -1 until the redirection is complete, and drain_stderr does
// nothing while it is.
int g_stderr_fh = -1;
// Duplicate of the descriptor 2 the console was started with; -1 means there is nothing to give
// back.
int g_saved_stderr = -1;
char g_stderr_buffer[DEBUG_RING][DEBUG_LINE];
// Slot the next line goes into, which in a full ring is also the one holding the oldest line.
int g_stderr_buffer_next = 0;
char g_dmsg_buffer[DEBUG_RING][DEBUG_LINE];
int g_dmsg_buffer_next = 0;
// Not a ring: entry 0 is the newest key and DEBUG_raw_key shifts the older ones up.
DEBUG_key g_debug_keys[DEBUG_RING];
DEBUG_key g_debug_last_interp_key;
WINS_window *g_debug_window = NULL;

// Looks at the low seven bits only, so key 0x141 shows as 'A' (0x41) and 0x109 as a blank (0x09).
// The full code is printed beside the character.
char printable(int key)
{
    int c = key & 0x7F;
    return (c >= 0x20 && c < 0x7F) ? (char)c : ' ';
}

// Standard error taken in one pass: at most these bytes (a longer line
// still goes whole), and no more lines once this time has gone on them, as
// long as a line costs more than its own length to take. What a flood
// holds is taken over later passes, so the frame keeps being drawn and
// keys taken.
constexpr size_t kStderrPassBytes = 256 * 1024;
constexpr double kStderrPassSeconds = 0.02;

void drain_stderr()
{
    if (g_stderr_fh < 0)
        return;
    const FTIME until = UTIL_ftime() + kStderrPassSeconds;
    // The first line is taken whatever the clock says, so a slow pass still makes progress.
    for (size_t taken = 0; taken < kStderrPassBytes && (taken == 0 || UTIL_ftime() < until);) {
        // Only finished lines are taken; a part without its newline waits for a later pass. For
        // "abc\n" the offset is 3, so 4 bytes are read and the newline is then cut off, leaving 3.
        size_t off = VAKFILE_read_offsetof(g_stderr_fh, "\n");
        if (off == (size_t)-1) {
            // Drained: what a full pipe lost is said now.
            DIAG_report_lost();
            return;
        }
        std::string line(off + 1, '\0');
        size_t n = VAKFILE_read_atmost(g_stderr_fh, &line[0], off + 1);
        taken += n;
        line.resize(n > 0 ? n - 1 : 0);
        if (line.empty())
            return;
        DEBUG_ring_push(g_stderr_buffer, &g_stderr_buffer_next, line.c_str());
    }
}

// Draws over the side borders, so it must come after WINS_window_border. In a width of 72 the
// title "Messages" starts at column 36 - 4 = 32.
void separator(WINDOW *w, int y, int width, const char *title)
{
    mvwaddch(w, y, 0, ACS_LTEE);
    mvwhline(w, y, 1, ACS_HLINE, width - 2);
    mvwaddch(w, y, width - 1, ACS_RTEE);
    int x = width / 2 - (int)strlen(title) / 2;
    mvwaddstr(w, y, x < 0 ? 0 : x, title);
}

// Starts at next to print from oldest to newest. After five pushes next is 1, so slots 1, 2, 3, 0
// are shown and the fifth line, in slot 0, comes last.
void ring_rows(WINDOW *w, int y0, char ring[DEBUG_RING][DEBUG_LINE], int next)
{
    for (int i = 0; i < DEBUG_RING; i++)
        mvwaddnstr(w, y0 + i, 1, ring[(next + i) % DEBUG_RING], 69);
}

} // namespace

void DEBUG_ring_push(char ring[DEBUG_RING][DEBUG_LINE], int *next, const char *line)
{
    // Names and texts from the bus: one cell each, inside the row.
    char *dst = ring[*next];
    // 69 characters and the terminator fill the DEBUG_LINE bytes of a slot exactly.
    size_t i = 0;
    for (; line[i] && i < 69; i++)
        dst[i] = (char)CURSDIALOG_shown((unsigned char)line[i]);
    dst[i] = '\0';
    *next = (*next + 1) % DEBUG_RING;
}

// A message without a data description gives something like "12.3,NAME,dest,src,0x00000001"; with
// one, its name and the payload's address follow. Null names print as empty fields.
void DEBUG_format_message(FTIME now, const VAKMSG_proc_msg *pm, char *out, size_t sz)
{
    char buf[512];
    const char *name = pm->msg && pm->msg->name ? pm->msg->name : "";
    const char *dest = pm->dest_name ? pm->dest_name : "";
    const char *src = pm->src_name ? pm->src_name : "";
    if (pm->dsd)
        snprintf(buf, sizeof buf, "%0.1f,%s,%s,%s,0x%08X,(%s)0x%08lx", now, name, dest, src, (unsigned)pm->flags,
                 pm->dsd->name ? pm->dsd->name : "", (unsigned long)(uintptr_t)pm->pds);
    else
        snprintf(buf, sizeof buf, "%0.1f,%s,%s,%s,0x%08X", now, name, dest, src, (unsigned)pm->flags);
    // Cut to 69 characters, the width of a ring row, even if out is larger.
    UTIL_strncpynt(out, buf, sz < 70 ? sz : 70);
}

// Time 0 marks a slot no key has reached yet, as DEBUG_preinit leaves it, and gives an empty text.
// out needs room for at least one byte.
void DEBUG_format_key(const DEBUG_key *k, char *out, size_t sz)
{
    if (k->time <= 0)
        out[0] = '\0';
    else if (k->masked)
        snprintf(out, sz, "%.4f - (masked entry)", k->time);
    else
        snprintf(out, sz, "%.4f - '%c' - 0x%08X %d", k->time, printable(k->key), (unsigned)k->key, k->key);
}

// Newest key first. This is the live array, so its contents move with the next DEBUG_raw_key.
const DEBUG_key *DEBUG_key_history(void)
{
    return g_debug_keys;
}

BOOL DEBUG_preinit(void)
{
    memset(g_stderr_buffer, 0, sizeof g_stderr_buffer);
    memset(g_dmsg_buffer, 0, sizeof g_dmsg_buffer);
    memset(g_debug_keys, 0, sizeof g_debug_keys);
    memset(&g_debug_last_interp_key, 0, sizeof g_debug_last_interp_key);
    g_stderr_buffer_next = g_dmsg_buffer_next = 0;
    int fds[2];
    if (pipe(fds) != 0) {
        VAK_NOTE("Failed to create pipe: %s", strerror(errno));
        return FALSE;
    }
    // The link's dispatcher thread drains the pipe and writes diagnostics
    // into it too: a full pipe must lose lines, never stop that thread.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // Text still buffered belongs to the old standard error and must leave before descriptor 2
    // changes.
    fflush(stderr);
    g_saved_stderr = dup(2);
    if (g_saved_stderr < 0 || dup2(fds[1], 2) < 0) {
        VAK_NOTE("Failed to redirect stderr: %s", strerror(errno));
        if (g_saved_stderr >= 0)
            close(g_saved_stderr);
        g_saved_stderr = -1;
        close(fds[0]);
        close(fds[1]);
        return FALSE;
    }
    // Keeps the saved descriptor from being inherited by programs the console executes.
    fcntl(g_saved_stderr, F_SETFD, FD_CLOEXEC);
    // Descriptor 2 is now the write end, so the first one is no longer needed.
    close(fds[1]);
    if (!VAKFILE_associate_fh(fds[0], VAKFILE_READ)) {
        // Standard error is given back before the note, so that the note reaches the old standard
        // error and not a pipe nobody reads.
        DEBUG_release_stderr();
        close(fds[0]);
        VAK_NOTE("Error associating stderr");
        return FALSE;
    }
    g_stderr_fh = fds[0];
    return TRUE;
}

void DEBUG_release_stderr(void)
{
    if (g_saved_stderr < 0)
        return;
    std::string rest;
    // A write end stays open to the end of the process, so that the
    // dispatcher never sees the pipe's end; nothing writes to it any more.
    int keep = dup(2);
    (void)keep;
    // Descriptor 2 goes back first: from here on new output bypasses the pipe, and emptying it can
    // come to an end.
    dup2(g_saved_stderr, 2);
    close(g_saved_stderr);
    g_saved_stderr = -1;
    if (g_stderr_fh >= 0) {
        // The dispatcher may still read a part into the registry's buffer
        // (under the registry's lock): both are emptied until the pipe is.
        fcntl(g_stderr_fh, F_SETFL, fcntl(g_stderr_fh, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (;;) {
            size_t n;
            while ((n = VAKFILE_read_atmost(g_stderr_fh, buf, sizeof buf)) > 0 && n != (size_t)-1)
                rest.append(buf, n);
            ssize_t r;
            // With a write end still open and the read end non-blocking, an empty pipe ends this
            // loop with an error rather than by waiting.
            while ((r = read(g_stderr_fh, buf, sizeof buf)) > 0)
                rest.append(buf, (size_t)r);
            // Bytes that arrived since the last read call for another round.
            int pending = 0;
            if (ioctl(g_stderr_fh, FIONREAD, &pending) != 0 || pending == 0)
                break;
        }
        // The dispatcher may have moved the last bytes into the registry between the first read
        // there and the check of the pipe, so the registry is emptied once more.
        size_t n;
        while ((n = VAKFILE_read_atmost(g_stderr_fh, buf, sizeof buf)) > 0 && n != (size_t)-1)
            rest.append(buf, n);
        // The registry closes it in its own thread, which may still be
        // selecting on it.
        VAKFILE_close(g_stderr_fh);
        g_stderr_fh = -1;
    }
    // write may take only part of the text; the loop goes on from there and gives up on an error.
    size_t off = 0;
    while (off < rest.size()) {
        ssize_t w = write(2, rest.data() + off, rest.size() - off);
        if (w <= 0)
            break;
        off += (size_t)w;
    }
}

BOOL DEBUG_init(void)
{
    g_debug_window = WINS_create(NULL, 72, 19);
    if (!g_debug_window)
        return FALSE;
    WINS_center(g_debug_window);
    return TRUE;
}

void DEBUG_cleanup(void)
{
    if (g_debug_window)
        WINS_delete(g_debug_window);
    g_debug_window = NULL;
}

WINS_window *DEBUG_window(void)
{
    return g_debug_window;
}

void DEBUG_update(void)
{
    // Comes before the window check, so the pipe is emptied even when there is no window.
    drain_stderr();
    if (!g_debug_window)
        return;
    WINDOW *w = g_debug_window->win;
    int normal = FRAME_attr_normal();
    // While a dialog is open the window is drawn as unfocused even if it holds the focus.
    int border = g_debug_window->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : normal;
    wattrset(w, normal);
    WINS_blank_window(g_debug_window);
    WINS_window_border(g_debug_window, border);
    wattrset(w, border);
    WINS_center_string(g_debug_window, "Debug", 0);
    wattrset(w, normal);
    char line[128];
    FTIME now = UTIL_ftime();
    time_t secs = (time_t)now;
    struct tm tm;
    localtime_r(&secs, &tm);
    // The last field is the fraction of the second in four digits: .25 gives 2500.
    snprintf(line, sizeof line, "Time: %.4f - %04d-%02d-%02d %02d:%02d:%02d.%04d", now, tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)((now - (double)secs) * 10000.0));
    mvwaddstr(w, 1, 1, line);
    if (g_debug_last_interp_key.masked)
        snprintf(line, sizeof line, "Last interpreted keystoke: (masked entry)");
    else
        snprintf(line, sizeof line, "Last interpreted keystoke: '%c' - 0x%08X %d",
                 printable(g_debug_last_interp_key.key), (unsigned)g_debug_last_interp_key.key,
                 g_debug_last_interp_key.key);
    mvwaddstr(w, 2, 1, line);
    // The fixed rows fit four entries per section: rules on 3, 8 and 13, entries on 4-7, 9-12 and
    // 14-17, bottom border on 18. A change of DEBUG_RING has to move them and the window height.
    int width = getmaxx(w);
    separator(w, 3, width, "Keystokes");
    for (int i = 0; i < DEBUG_RING; i++) {
        // Read backwards so that the newest key stands at the bottom, as in the two rings below.
        DEBUG_format_key(&g_debug_keys[DEBUG_RING - 1 - i], line, sizeof line);
        mvwaddstr(w, 4 + i, 1, line);
    }
    separator(w, 8, width, "Messages");
    ring_rows(w, 9, g_dmsg_buffer, g_dmsg_buffer_next);
    separator(w, 13, width, "Standard Error");
    ring_rows(w, 14, g_stderr_buffer, g_stderr_buffer_next);
}

BOOL DEBUG_keypress(int key)
{
    return g_debug_window && g_debug_window->focused && WINS_default_keyhandler(g_debug_window, key);
}

// Shifts the history by one and drops the oldest key. During masked input the code is stored as 0,
// so a typed password gets neither on the screen nor into DEBUG_key_history. F5 focuses the window
// whether input is masked or not.
void DEBUG_raw_key(int key)
{
    memmove(&g_debug_keys[1], &g_debug_keys[0], sizeof(DEBUG_key) * (DEBUG_RING - 1));
    BOOL masked = CURSDIALOG_masked_input_active();
    g_debug_keys[0].key = masked ? 0 : key;
    g_debug_keys[0].time = UTIL_ftime();
    g_debug_keys[0].masked = masked;
    if (key == KEY_F(5) && g_debug_window)
        WINS_focus_window(g_debug_window);
}

void DEBUG_interp_key(int key)
{
    BOOL masked = CURSDIALOG_masked_input_active();
    g_debug_last_interp_key.key = masked ? 0 : key;
    g_debug_last_interp_key.masked = masked;
}

void DEBUG_record_message(const VAKMSG_proc_msg *pm)
{
    char line[DEBUG_LINE];
    DEBUG_format_message(UTIL_ftime(), pm, line, sizeof line);
    DEBUG_ring_push(g_dmsg_buffer, &g_dmsg_buffer_next, line);
}
