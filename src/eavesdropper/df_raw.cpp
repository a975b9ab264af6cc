// The Raw filter: the byte stream as it comes, keys sent one by one.
#include <cstring>
#include <curses.h>

#include "cursdialog.h"
#include "datafilter.h"
#include "eavesdropper.h"

namespace {

// Shows traffic byte by byte without looking for lines or frames, and sends keys or file bytes
// unchanged. Everything shown goes through show_byte, which picks the attribute by source. Typed
// and replayed bytes share the send buffer: they appear on screen when queued but are logged only
// when raw_generate hands them out.
struct {
    BOOL highlight = TRUE;
    BOOL escape = TRUE;
    DF_screen screen{};
    BYTE send[DF_BUFFER_SIZE];
    size_t n_send = 0;
} g_raw;

void show_byte(int ch, int source)
{
    int attr = A_NORMAL;
    if (g_raw.highlight)
        attr = source == DISK_SOURCE_ECHO ? A_BOLD : source == DISK_SOURCE_LOCAL_ECHO ? A_UNDERLINE : A_NORMAL;
    DF_screen *s = &g_raw.screen;
    // Traffic can arrive before the first redraw, so the screen is made on demand; 80 columns and
    // 1 row stand in while curses reports no size.
    if (s->cells == NULL)
        DF_screen_resize(s, COLS > 0 ? COLS : 80, LINES > 1 ? LINES - 1 : 1);
    DF_screen_putbyte(s, ch, attr, g_raw.escape);
}

// Both the init and the destroy callback; the highlight and escape settings survive.
void raw_init(void)
{
    DF_screen_free(&g_raw.screen);
    g_raw.n_send = 0;
}

void raw_configure(void)
{
    CURSDIALOG_type *d =
        CURSDIALOG_create(A_NORMAL, A_REVERSE, "Raw data filter configuration", 32, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    DF_add_toggle(d, 1, 1, &g_raw.highlight, "Highlight from traffic source ");
    DF_add_toggle(d, 1, 2, &g_raw.escape, "Escape non-printable characters ");
    CURSDIALOG_add_button(d, 1, 4, 0, CURSDIALOG_BUTTON_CLOSING, 0, "OK", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

void raw_redraw(void)
{
    if (!DF_screen_resize(&g_raw.screen, COLS, LINES - 1))
        return;
    DF_screen_draw(&g_raw.screen);
    DF_screen_cursor(&g_raw.screen);
}

BOOL raw_keypress(int key)
{
    // Keys are refused during a replay so they do not mix with the file's bytes. Curses function
    // keys lie above the range and are left to the caller.
    if (DISK_readingfile() || key < 1 || key > 254)
        return FALSE;
    // A full send buffer drops the key, which still counts as taken.
    if (g_raw.n_send < DF_BUFFER_SIZE) {
        g_raw.send[g_raw.n_send++] = (BYTE)key;
        show_byte(key, DISK_SOURCE_LOCAL_ECHO);
    }
    return TRUE;
}

void raw_accept(BOOL echoed, const BYTE *bytes, size_t count)
{
    int source = echoed ? DISK_SOURCE_ECHO : DISK_SOURCE_REMOTE;
    for (size_t i = 0; i < count; i++)
        show_byte(bytes[i], source);
    DISK_accept_data(bytes, count, source);
}

size_t raw_generate(BYTE *buffer, size_t max)
{
    size_t n = DF_take_bytes(g_raw.send, &g_raw.n_send, buffer, max);
    DISK_accept_data(buffer, n, DISK_SOURCE_LOCAL_ECHO);
    return n;
}

BOOL raw_diskproc(FILE *f)
{
    // A full buffer returns before reading, so no file bytes are lost.
    if (g_raw.n_send >= DF_BUFFER_SIZE)
        return TRUE;
    // Reads only what fits behind the waiting bytes: with 500 queued, at most 12.
    size_t got = fread(g_raw.send + g_raw.n_send, 1, DF_BUFFER_SIZE - g_raw.n_send, f);
    for (size_t i = 0; i < got; i++)
        show_byte(g_raw.send[g_raw.n_send + i], DISK_SOURCE_LOCAL_ECHO);
    // Advanced after the loop, which uses the old n_send as the start of the new bytes.
    g_raw.n_send += got;
    return TRUE;
}

} // namespace

const DATAFILTER_DEF g_df_raw = {"Raw",        raw_init,     raw_init,   raw_configure, raw_redraw,
                                 raw_keypress, raw_accept,   raw_generate, raw_diskproc};
