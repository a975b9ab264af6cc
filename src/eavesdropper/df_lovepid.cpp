// The Love PID filter: requests in the echo and replies in the received
// data as their command and data text; typed text becomes a request frame.
// The frame is the Love frame module's.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>

#include "cursdialog.h"
#include "datafilter.h"
#include "eavesdropper.h"
#include "loveframe.h"
#include "util.h"

namespace {

// Finds Love frames in both directions of the traffic, shows their text, and builds request frames
// from typed or replayed text. Incoming bytes go one by one into a buffer for their direction, and
// scan then looks for whole frames with the extract function for that side. Outgoing text passes
// through finish_line, which leaves a single frame in send for DF_LOVEPID_generate_data. The
// address and ident in g_love steer the parsing, and the responded flag links a found reply to the
// replay, which can wait for it.
constexpr unsigned k_max_address = 0x3FF;

struct {
    unsigned address = 0;
    char ident = 'L';
    BOOL wait_responses = FALSE;
    // Starts TRUE so that the first replay line is not held back. finish_line clears it, and scan
    // sets it when a reply is found.
    BOOL responded = TRUE;
    BYTE echo[DF_BUFFER_SIZE];
    size_t n_echo = 0;
    BYTE rx[DF_BUFFER_SIZE];
    size_t n_rx = 0;
    DF_lines lines{};
    BYTE send[DF_BUFFER_SIZE];
    size_t n_send = 0;
} g_love;

// Built anew for each parse, so a changed address applies from the next attempt. The first member
// is true only for address 0.
LOVE_match match()
{
    return LOVE_match{g_love.address == 0, g_love.ident, g_love.address};
}

void show_line(const char *text, size_t n, int source)
{
    DF_lines_show(&g_love.lines, text, n, source, TRUE);
}

// Fewer than two data characters show as "<NULL>".
void DF_LOVEPID_printcommand(const LOVE_frame *f, int source)
{
    if (f->n_data >= 2)
        show_line((const char *)f->data, (size_t)f->n_data, source);
    else
        show_line("<NULL>", 6, source);
}

void DF_LOVEPID_printerror(const char *text)
{
    char line[160];
    // A long error text is cut to fit, so the length below is taken from the finished line.
    snprintf(line, sizeof line, "LovePID Error: %s", text);
    show_line(line, strlen(line), DF_SOURCE_ERROR);
}

BOOL DF_LOVEPID_extractcommand(const BYTE *bytes, size_t count, LOVE_frame *f)
{
    const LOVE_match m = match();
    return LOVE_parse_request(&m, bytes, count, f) == LOVE_P_GOOD;
}

// Any result but LOVE_P_NONE counts as found, so scan also removes an error reply and ends the
// wait for a response. The error line is shown here, before scan shows the frame itself.
BOOL DF_LOVEPID_extractresponse(const BYTE *bytes, size_t count, LOVE_frame *f)
{
    const LOVE_match m = match();
    int r = LOVE_parse_reply(&m, bytes, count, f);
    if (r == LOVE_P_ERROR_REPLY)
        DF_LOVEPID_printerror(f->error);
    return r != LOVE_P_NONE;
}

// Every frame found from the start of the buffer, each removed with what
// came before it.
void scan(BYTE *buf, size_t *n, BOOL (*extract)(const BYTE *, size_t, LOVE_frame *), int source)
{
    BOOL found = TRUE;
    while (found) {
        found = FALSE;
        // Tries each start position, since a frame may follow noise or the tail of another. With 3
        // stray bytes before a 12-byte frame, p is 3 and 15 bytes go. The search then restarts,
        // because the remaining bytes have moved to the front. Without a match the bytes stay for
        // the next call.
        for (size_t p = 0; p < *n; p++) {
            LOVE_frame f;
            if (!extract(buf + p, *n - p, &f))
                continue;
            DF_LOVEPID_printcommand(&f, source);
            DF_drop_front(buf, n, p + f.used);
            if (source == DISK_SOURCE_REMOTE)
                g_love.responded = TRUE;
            found = TRUE;
            break;
        }
    }
}

// Only text that makes a valid frame is shown as sent; otherwise an error line appears and send
// and responded stay as they were.
void finish_line(const char *text, size_t n)
{
    BYTE frame[DF_BUFFER_SIZE];
    size_t len = 0;
    if (DF_LOVEPID_translateto(text, frame, &len, sizeof frame)) {
        show_line(text, n, DISK_SOURCE_LOCAL_ECHO);
        g_love.responded = FALSE;
        // frame and send have the same size, so the copy fits. A replayed line gets here only when
        // send is empty, as DF_LOVEPID_diskproc reports busy until then.
        memcpy(g_love.send, frame, len);
        g_love.n_send = len;
    } else {
        const char *err = "Syntax error in command";
        show_line(err, strlen(err), DF_SOURCE_ERROR);
    }
}

void DF_LOVEPID_init(void)
{
    DF_lines_reset(&g_love.lines);
    g_love.n_echo = g_love.n_rx = g_love.n_send = 0;
}

// Runs on the entered text and applies a good address at once, without waiting for the OK button.
// A bad one is reverted and the old address stays in force.
void verify_address(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *act)
{
    unsigned a;
    if (!DF_LOVEPID_address_ok(text, &a)) {
        act->revert_value = TRUE;
        return;
    }
    DF_LOVEPID_set_address(a);
    // Puts the entry into its three-digit form: "1f" becomes "01F".
    snprintf(text, CURSDIALOG_VERIFY_TEXT_SIZE, "%03hX", (unsigned short)a);
}

void DF_LOVEPID_configure(void)
{
    CURSDIALOG_type *d =
        CURSDIALOG_create(A_NORMAL, A_REVERSE, "Love PID data filter configuration", 32, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    char addr[8];
    snprintf(addr, sizeof addr, "%03hx", (unsigned short)g_love.address);
    CURSDIALOG_add_entry(d, 1, 1, 0, 0, 0, "Address: ", addr, 4, verify_address, NULL, 0, NULL);
    DF_add_toggle(d, 1, 2, &g_love.wait_responses, "Wait for command responses ");
    CURSDIALOG_add_button(d, 1, 3, 0, CURSDIALOG_BUTTON_CLOSING, 0, "OK", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

void DF_LOVEPID_redraw(void)
{
    DF_lines_redraw(&g_love.lines);
}

BOOL DF_LOVEPID_keypress(int key)
{
    return DF_lines_key(&g_love.lines, key, finish_line);
}

void DF_LOVEPID_accept_data(BOOL echoed, const BYTE *bytes, size_t count)
{
    // Scanning after every byte finds a frame as soon as its last byte is in, before later bytes
    // can push its start out of the full buffer.
    for (size_t i = 0; i < count; i++) {
        if (echoed) {
            DF_push_byte(g_love.echo, &g_love.n_echo, bytes[i]);
            scan(g_love.echo, &g_love.n_echo, DF_LOVEPID_extractcommand, DISK_SOURCE_ECHO);
        } else {
            DF_push_byte(g_love.rx, &g_love.n_rx, bytes[i]);
            scan(g_love.rx, &g_love.n_rx, DF_LOVEPID_extractresponse, DISK_SOURCE_REMOTE);
        }
    }
}

size_t DF_LOVEPID_generate_data(BYTE *buffer, size_t max)
{
    return DF_take_bytes(g_love.send, &g_love.n_send, buffer, max);
}

BOOL DF_LOVEPID_diskproc(FILE *f)
{
    // With wait_responses off, only an unsent frame holds up the next line; with it on, the reply
    // must have been seen as well.
    return DF_replay_step(f, g_love.n_send > 0 || (g_love.wait_responses && !g_love.responded), finish_line);
}

} // namespace

BOOL DF_LOVEPID_translateto(const char *text, BYTE *out, size_t *out_len, size_t max)
{
    size_t n = strlen(text);
    // Leaves 7 bytes beyond the text: a 512-byte buffer takes at most 505 characters. out_len is
    // written only on success.
    if (n + 7 > max)
        return FALSE;
    size_t len = LOVE_build_request(out, max, g_love.address, text, n);
    if (len == 0)
        return FALSE;
    *out_len = len;
    return TRUE;
}

BOOL DF_LOVEPID_address_ok(const char *text, unsigned *address)
{
    size_t n = strlen(text);
    if (n == 0 || n > 4)
        return FALSE;
    // Checking each character keeps out the sign, blanks and "0x" prefix that strtoul would
    // accept. The cast matters because isxdigit is undefined for negative char values.
    for (size_t i = 0; i < n; i++)
        if (!isxdigit((unsigned char)text[i]))
            return FALSE;
    unsigned long v = strtoul(text, NULL, 16);
    // Four digits can still be too large: "03FF" passes, "0400" does not. The caller's address is
    // untouched on failure.
    if (v > k_max_address)
        return FALSE;
    *address = (unsigned)v;
    return TRUE;
}

// The address and ident must change together, as match hands both to the parser. Higher bits are
// masked off first, so 0x400 becomes 0.
void DF_LOVEPID_set_address(unsigned address)
{
    g_love.address = address & k_max_address;
    g_love.ident = get_ident_char(g_love.address);
}

const DATAFILTER_DEF g_df_lovepid = {"Love PID",           DF_LOVEPID_init,         DF_LOVEPID_init,
                                     DF_LOVEPID_configure, DF_LOVEPID_redraw,       DF_LOVEPID_keypress,
                                     DF_LOVEPID_accept_data, DF_LOVEPID_generate_data, DF_LOVEPID_diskproc};
