// The Line by line filter: text lines in both directions.
#include <cstring>
#include <curses.h>

#include "cursdialog.h"
#include "datafilter.h"
#include "eavesdropper.h"

namespace {

// Splits port traffic into text lines for the screen and turns typed or replayed lines into bytes
// to send. Received and echoed bytes gather in separate buffers inside g_line, so traffic arriving
// interleaved does not mix, and a line may span several line_accept calls. Typed and replayed
// lines meet in send_line, which shows them and queues them with the chosen newline bytes until
// line_generate hands them out. The settings dialog writes straight into g_line, so a change
// applies from the next line on.
enum DFLINE_NEWLINE_STYLE { DFLINENS_CR = 0, DFLINENS_LF = 1, DFLINENS_CRLF = 2, DFLINENS_LFCR = 3 };

struct LineBuf {
    char text[DF_BUFFER_SIZE];
    size_t n;
};

struct {
    BOOL escape = TRUE;
    BOOL print_empty = FALSE;
    int newline = DFLINENS_CRLF;
    DF_lines lines{};
    LineBuf rx{}, echo{};
    BYTE send[DF_BUFFER_SIZE];
    size_t n_send = 0;
} g_line;

// The result is walked as a C string, so a style outside the enum gives an empty string and
// send_line appends nothing.
const char *newline_bytes(int style)
{
    switch (style) {
    case DFLINENS_CR:
        return "\r";
    case DFLINENS_LF:
        return "\n";
    case DFLINENS_CRLF:
        return "\r\n";
    case DFLINENS_LFCR:
        return "\n\r";
    }
    return "";
}

const char *newline_name(int style)
{
    switch (style) {
    case DFLINENS_CR:
        return "<CR>";
    case DFLINENS_LF:
        return "<LF>";
    case DFLINENS_CRLF:
        return "<CR><LF>";
    case DFLINENS_LFCR:
        return "<LF><CR>";
    }
    return "BAD";
}

// Serves as both the init and the destroy callback. Half-gathered lines and unsent bytes are
// dropped, while escape, print_empty and newline keep their values.
void line_init(void)
{
    DF_lines_reset(&g_line.lines);
    g_line.rx.n = g_line.echo.n = 0;
    g_line.n_send = 0;
}

// Shows a line as local and queues it with the newline style.
void send_line(const char *text, size_t n)
{
    DF_lines_show(&g_line.lines, text, n, DISK_SOURCE_LOCAL_ECHO, g_line.escape);
    // Cut to the room left, so memcpy stays inside send: with 500 bytes waiting, a 20-character
    // line gives 12.
    size_t take = n < DF_BUFFER_SIZE - g_line.n_send ? n : DF_BUFFER_SIZE - g_line.n_send;
    memcpy(g_line.send + g_line.n_send, text, take);
    g_line.n_send += take;
    for (const char *p = newline_bytes(g_line.newline); *p; p++)
        if (g_line.n_send <= DF_BUFFER_SIZE - 2)
            g_line.send[g_line.n_send++] = (BYTE)*p;
}

void relabel_newline(CURSDIALOG_widget *w)
{
    char label[64];
    snprintf(label, sizeof label, " -> TX new line style: %s", newline_name(g_line.newline));
    CURSDIALOG_setlabel(w, label);
}

void newline_changed(void *data)
{
    relabel_newline((CURSDIALOG_widget *)data);
}

void open_newline_menu(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    // Both arrays run in parallel, and the 4 passed below is their length; a new style needs an
    // entry in each, and a case in newline_bytes and newline_name.
    static const int values[] = {DFLINENS_CR, DFLINENS_LF, DFLINENS_CRLF, DFLINENS_LFCR};
    static const char *const names[] = {"<CR>", "<LF>", "<CR><LF>", "<LF><CR>"};
    MENUVALUE_create(values, names, &g_line.newline, sizeof(int), 4, newline_changed, w, "Newline style");
}

void line_configure(void)
{
    CURSDIALOG_type *d =
        CURSDIALOG_create(A_NORMAL, A_REVERSE, "Line by line data filter configuration", 32, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    DF_add_toggle(d, 1, 1, &g_line.escape, "Escape non-printable characters ");
    DF_add_toggle(d, 1, 2, &g_line.print_empty, "Print non-local empty lines ");
    // Created without a label because relabel_newline writes the text, here and again after each
    // menu choice.
    CURSDIALOG_widget *w = CURSDIALOG_add_button(d, 1, 3, 0, CURSDIALOG_BUTTON_LINE, 0, "", open_newline_menu, NULL, 0, NULL);
    relabel_newline(w);
    CURSDIALOG_add_button(d, 1, 5, 0, CURSDIALOG_BUTTON_CLOSING, 0, "OK", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

void line_redraw(void)
{
    DF_lines_redraw(&g_line.lines);
}

BOOL line_keypress(int key)
{
    return DF_lines_key(&g_line.lines, key, send_line);
}

void line_accept(BOOL echoed, const BYTE *bytes, size_t count)
{
    LineBuf *b = echoed ? &g_line.echo : &g_line.rx;
    int source = echoed ? DISK_SOURCE_ECHO : DISK_SOURCE_REMOTE;
    for (size_t i = 0; i < count; i++) {
        // CR and LF each end a line, whatever newline style is set for sending. For "AB\r\n" the
        // CR shows "AB" and the LF meets an empty buffer, which shows a line only with print_empty
        // on.
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (b->n > 0 || g_line.print_empty)
                DF_lines_show(&g_line.lines, b->text, b->n, source, g_line.escape);
            // Cleared even when nothing was shown. Bytes past 512 in one line are dropped until
            // this reset.
            b->n = 0;
        } else if (b->n < DF_BUFFER_SIZE) {
            b->text[b->n++] = (char)bytes[i];
        }
    }
}

size_t line_generate(BYTE *buffer, size_t max)
{
    return DF_take_bytes(g_line.send, &g_line.n_send, buffer, max);
}

BOOL line_diskproc(FILE *f)
{
    // One replayed line at a time: the next is read only once the last has been handed out in
    // full, so send_line starts with an empty buffer.
    if (g_line.n_send > 0)
        return TRUE;
    char line[DF_BUFFER_SIZE];
    while (DF_read_replay_line(f, line, sizeof line)) {
        if (strncmp(line, "=> ", 3) == 0)
            continue;
        const char *text = line;
        if (strncmp(line, "<= ", 3) == 0 || strncmp(line, "<- ", 3) == 0)
            text += 3;
        // A blank replay line is sent too, as newline bytes alone.
        send_line(text, strlen(text));
        break;
    }
    return TRUE;
}

} // namespace

const DATAFILTER_DEF g_df_line = {"Line by line", line_init,   line_init,     line_configure, line_redraw,
                                  line_keypress,  line_accept, line_generate, line_diskproc};
